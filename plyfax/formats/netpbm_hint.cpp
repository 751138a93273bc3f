// The netpbm pipelines of plyfax's messages.
#include "plyfax/formats/netpbm_hint.h"

#include <cstdio>

#include "faxdata/fax_header.h"

namespace plyfax {

std::string shell_word(const std::string& name) {
    // The length test leaves a lone "-" alone, as it stands for standard input; "-a.pbm" becomes
    // "./-a.pbm".
    const std::string path = name.size() > 1 && name[0] == '-' ? "./" + name : name;
    if (!path.empty() &&
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_./+-,:=@%") == std::string::npos) {
        return path;
    }
    std::string quoted = "'";
    for (char c : path) {
        // Single quotes cannot hold a single quote, so each one closes the word, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'. An empty name comes out as ''.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string frompbm_tail(bool fine, const std::string& output) {
    return std::string(" | plyfax frompbm -") + (fine ? " --fine" : "") + " -o " +
           shell_word(output.empty() ? "OUT.fax" : output);
}

std::string netpbm_pipeline(char format, int width, const std::string& input,
                            const std::string& output) {
    const std::string file = input == "-" ? "" : " " + shell_word(input);
    const bool scale = width > fax_line_pixels;
    const bool bitmap = format == '1' || format == '4';
    // Each step reads the file, or standard input when it is given none, and the next reads
    // the one before it.
    std::string pipeline;
    auto step = [&](const std::string& tool) {
        pipeline += (pipeline.empty() ? tool + file : " | " + tool);
    };
    if (format == '7') {
        step("pamtopnm");
    }
    if (format == '3' || format == '6' || format == '7') {
        step("ppmtopgm");
    }
    if (scale) {
        // The first factor shrinks the rows as much as the width, 0.5 for an image twice the fax
        // width; the second allows for rows and pixels of different density. Without the cast the
        // integer division would give 0.
        const double y_scale = static_cast<double>(fax_line_pixels) / width *
                               fax_lines_per_inch[resolution_fine] / fax_pixels_per_inch;
        char text[96];
        std::snprintf(text, sizeof text, "pamscale -quiet -width %d -yscale %.4g", fax_line_pixels,
                      y_scale);
        step(text);
    }
    // Scaling a bitmap makes greys, so it needs the threshold too. pamthreshold writes PAM, which
    // the second step turns into PBM.
    if (scale || !bitmap) {
        step("pamthreshold -simple");
        step("pamtopnm");
    }
    // `scale` also serves as the --fine flag, to match the Fine rows used in y_scale.
    return pipeline + frompbm_tail(scale, output);
}

}  // namespace plyfax
