// Dates of certificates: seconds since 1970 as the program's date-time values and their text.
#pragma once

#include <cstdint>
#include <string>

namespace certdesk {

// Days since 1899-12-30, the fraction being the time of day (UTC, no zone conversion), at the
// 2-second resolution of the packed date and time: odd seconds are dropped. Every time the
// 32-bit seconds hold is shown as it is, 1970 to 2106.
double UnixToDateTime(std::uint32_t seconds);

struct CalendarTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
CalendarTime DecodeDateTime(double dateTime);
// "dd.mm.yyyy"
std::string DateText(double dateTime);

}  // namespace certdesk
