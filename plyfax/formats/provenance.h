// What a made document says of where it came from: the program and version, and the time it
// was made. The time is SOURCE_DATE_EPOCH when that is set (seconds since 1970, as the
// reproducible-builds convention has it), so that two runs on the same input give the same
// bytes; else the clock. Times are written in UTC.
#pragma once

#include <ctime>
#include <string>

namespace plyfax {

// "plyfax 1.3"
std::string producer_name();

// Throws ToolError when SOURCE_DATE_EPOCH is set but is not a whole number of seconds (the
// message does not name the variable).
std::time_t output_time();

// "D:20260101120000Z", a PDF date.
std::string pdf_date(std::time_t when);

// "2026:01:01 12:00:00", a TIFF DateTime.
std::string tiff_date(std::time_t when);

}  // namespace plyfax
