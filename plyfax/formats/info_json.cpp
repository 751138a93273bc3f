// Building the JSON report of `plyfax info --json` from the page index.
#include "plyfax/formats/info_json.h"

#include <nlohmann/json.hpp>

namespace plyfax {

namespace {

// Keys of the bad-line kinds, in BadLine's order: names a script can use as they stand.
constexpr const char* kind_keys[bad_line_kinds] = {
    "bad_eol", "code_error", "too_long", "past_buffer", "wrong_length", "cut_off",
};

nlohmann::ordered_json offset_or_null(long offset) {
    return offset < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(offset);
}

// Invalid UTF-8 in a file name (a Shift-JIS name, say) is replaced, not an exception.
std::string dump(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void write_info_json(std::FILE* out, const std::string& file, const FaxScan& scan) {
    nlohmann::ordered_json j;
    j["file"] = file;
    j["fax"] = static_cast<bool>(scan.info.is_fax);
    if (!scan.info.is_fax) {
        j["header_bytes"] = scan.header_bytes;
        std::fprintf(out, "%s\n", dump(j).c_str());
        return;
    }
    j["resolution"] = resolution_names[scan.info.resolution];
    j["paper"] = paper_names[scan.info.paper];
    j["data_bytes"] = scan.data_bytes;
    j["page_count"] = scan.pages.size();
    j["finished"] = !scan.unfinished();
    j["bad_lines"] = scan.bad.total;
    // The object without its closing brace, then the pages one by one: the same bytes as the
    // whole object dumped at once.
    std::string head = dump(j);
    head.pop_back();
    std::fprintf(out, "%s,\"pages\":[", head.c_str());
    for (std::size_t i = 0; i < scan.pages.size(); ++i) {
        const PageSummary& p = scan.pages[i];
        nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
        for (int k = 0; k < bad_line_kinds; ++k) {
            kinds[kind_keys[k]] = p.bad.by_kind[static_cast<std::size_t>(k)];
        }
        const nlohmann::ordered_json page = {
            {"number", i + 1},
            {"lines", p.lines},
            {"finished", p.finished},
            {"data_start", p.data_start},
            {"end", p.end},
            {"bad_lines", p.bad.total},
            {"bad_by_kind", kinds},
            {"first_bad_offset", offset_or_null(p.bad.first_offset)},
            {"longest_bad_run", p.longest_bad_run},
        };
        std::fprintf(out, "%s%s", i == 0 ? "" : ",", dump(page).c_str());
    }
    std::fputs("]}\n", out);
}

void write_info_json_error(std::FILE* out, const std::string& file, const std::string& error) {
    std::fprintf(out, "%s\n", dump({{"file", file}, {"error", error}}).c_str());
}

}  // namespace plyfax
