// Making a new fax data file from inputs one after another.
#include "plyfax/commands/fax_output.h"

#include <cerrno>
#include <memory>

#include "faxdata/t4.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/commands/messages.h"
#include "plyfax/io/output_file.h"

namespace plyfax {

// Makes a fax data file in stages: the header, each input's pages through the caller's callback,
// then the commit. The two small writers turn a failed write into OutputError, so a callback that
// lets it through has it told under the output's name, not the input's. Each stage returns a
// status, and the next runs only on exit_ok.
void write_coded_line(std::FILE* out, std::uint8_t* line, int left_margin, int right_margin) {
    std::uint8_t code[t4_max_encoded_line];
    const int n = t4_encode_line(code, line, left_margin, right_margin);
    if (std::fwrite(code, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
        throw OutputError("write error: " + system_message(errno));
    }
}

void write_page_end(std::FILE* out) {
    if (t4_write_rtc(out) != 1) {
        throw OutputError("write error: " + system_message(errno));
    }
}

int write_fax_file(const std::string& output, const FaxInfo& info,
                   const std::vector<std::string>& inputs,
                   const std::function<void(const std::string& input, std::FILE* out)>& code) {
    const std::string out_name = output_name(output);
    // Lives outside the lambdas because all three stages use it. It is filled only if the first
    // stage succeeds, so the later ones may dereference it.
    std::unique_ptr<OutputFile> out;
    int status = report_failures(out_name, out_name, [&] {
        refuse_outputs_that_are_inputs({output}, inputs);
        out = std::make_unique<OutputFile>(output);
        if (write_fax_header(info, out->stream()) != 1) {
            throw OutputError("write error: " + system_message(errno));
        }
        return exit_ok;
    });
    for (std::size_t i = 0; i < inputs.size() && status == exit_ok; ++i) {
        status = report_failures(input_name(inputs[i]), out_name, [&] {
            code(inputs[i], out->stream());
            return exit_ok;
        });
    }
    // A failed header or input returns here, before commit() is reached.
    if (status != exit_ok) {
        return status;
    }
    return report_failures(out_name, out_name, [&] {
        out->commit();
        return exit_ok;
    });
}

}  // namespace plyfax
