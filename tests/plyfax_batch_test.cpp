// The names a batch gives its outputs: the input's last component without its extension, with
// the output's suffix, in the directory.
#include <gtest/gtest.h>

#include <string>

#include "plyfax/commands/batch.h"

namespace {

TEST(PlyfaxBatchNames, TheInputsNameWithTheOutputsSuffix) {
    struct Case {
        const char* dir;
        const char* input;
        const char* suffix;
        const char* want;
    };
    const Case cases[] = {
        {"out", "in/a.fax", ".pdf", "out/a.pdf"},
        {"out/", "a.fax", ".pdf", "out/a.pdf"},
        {"/", "a.fax", ".tif", "/a.tif"},
        {"out", "a.b.fax", ".pbm", "out/a.b.pbm"},  // only the last extension goes
        {"out", "noext", ".pdf", "out/noext.pdf"},
        {"out", ".fax", ".pdf", "out/.fax.pdf"},       // a dot file keeps its name
        {"out", "in.d/page", ".fax", "out/page.fax"},  // a dot in a folder's name is not one
        {"out", "../x/a.FAX", ".fax", "out/a.fax"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plyfax::batch_output_name(c.dir, c.input, c.suffix), c.want) << c.input;
    }
}

}  // namespace
