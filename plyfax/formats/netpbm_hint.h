// The netpbm pipelines that plyfax's messages offer for an image it cannot take as a fax page
// as it stands: the words of a shell command line, and the pipeline's end in plyfax frompbm.
#pragma once

#include <string>

namespace plyfax {

// A file name as one word for the shell: as it stands when that is safe, else in single
// quotes; a name that starts with "-" gets "./" so that a tool does not take it for an option.
std::string shell_word(const std::string& name);

// " | plyfax frompbm - [--fine] -o OUT": the end of a pipeline that writes `output` ("OUT.fax"
// when empty).
std::string frompbm_tail(bool fine, const std::string& output);

// The pipeline that makes fax pages of the netpbm image `input` ("-": standard input):
// `format` is its kind ('1' or '4' PBM, '2' or '5' PGM, '3' or '6' PPM, '7' PAM), `width` its
// width (0 when not known). A wider image is scaled to the fax width with its pixels taken to
// be square, at Fine's rows; grey or colour is cut to black and white at half brightness.
std::string netpbm_pipeline(char format, int width, const std::string& input,
                            const std::string& output);

}  // namespace plyfax
