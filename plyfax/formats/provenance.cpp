// The producer and the time of a made document.
#include "plyfax/formats/provenance.h"

#include <cerrno>
#include <cstdlib>

#include "plyfax/io/failure.h"

#ifndef PLYFAX_VERSION
// Stands in when the build defines no version; it must be a string literal, since producer_name()
// joins it to "plyfax " at compile time, here giving "plyfax 0".
#define PLYFAX_VERSION "0"
#endif

namespace plyfax {

namespace {

std::string format_utc(std::time_t when, const char* format) {
    std::tm parts = {};
    if (::gmtime_r(&when, &parts) == nullptr) {
        throw ToolError("the time cannot be written as a date");
    }
    char text[64];
    // strftime returns 0 when the text does not fit, which would make the result empty; the two
    // formats used below need 17 and 19 characters for a four-digit year.
    const std::size_t n = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

}  // namespace

std::string producer_name() {
    return "plyfax " PLYFAX_VERSION;
}

std::time_t output_time() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) {
        return std::time(nullptr);
    }
    char* end = nullptr;
    // strtoll reports overflow through errno but does not reset it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    // For "12x", end stops at the x and the value is refused; an empty value also leaves end at
    // the terminator, hence its own test.
    const long long seconds = std::strtoll(epoch, &end, 10);
    // Years up to 9999 keep the dates' four digits.
    if (*epoch == '\0' || *end != '\0' || errno != 0 || seconds < 0 || seconds > 253402300799LL) {
        throw ToolError("not a number of seconds since 1970: '" + std::string(epoch) + "'");
    }
    return static_cast<std::time_t>(seconds);
}

std::string pdf_date(std::time_t when) {
    // The Z is copied as it stands, and is true only because format_utc() splits the time in UTC.
    return format_utc(when, "D:%Y%m%d%H%M%SZ");
}

std::string tiff_date(std::time_t when) {
    return format_utc(when, "%Y:%m:%d %H:%M:%S");
}

}  // namespace plyfax
