// The libtiff table built for a soname that no system has: the error a user gets when libtiff
// cannot be loaded.
#include <gtest/gtest.h>

#include <string>

#include "plyfax/formats/tiff_library.h"
#include "plyfax/io/failure.h"

namespace {

TEST(PlyfaxTiffLibrary, AMissingLibraryIsToldAndTriedAgain) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            plyfax::libtiff();
            FAIL() << "loaded " << PLYFAX_LIBTIFF_SONAME;
        } catch (const plyfax::ToolError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("cannot load libtiff: ", 0), 0U) << text;
            EXPECT_NE(text.find(PLYFAX_LIBTIFF_SONAME), std::string::npos) << text;
        }
    }
}

}  // namespace
