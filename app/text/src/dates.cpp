/*
 * Turns 32-bit Unix seconds into day-count date-times and back into calendar fields and
 * "dd.mm.yyyy" text.
 */
#include "certdesk/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace certdesk {
namespace {

constexpr double kUnixEpochDateTime = 25569.0;  // 1970-01-01 in days since 1899-12-30

}  // namespace

double UnixToDateTime(std::uint32_t seconds) {
    // Rounds down to an even second: 3 becomes 2, while 4 stays 4.
    seconds -= seconds % 2;
    // Example: 86401 seconds becomes 86400, which gives 25569 + 1 + 0 = 25570.0.
    return kUnixEpochDateTime + static_cast<double>(seconds / 86400) +
           static_cast<double>(seconds % 86400) / 86400.0;
}

CalendarTime DecodeDateTime(double dateTime) {
    double whole = std::floor(dateTime);
    // Rounding to the nearest millisecond can reach a whole day. That is carried into the date, so
    // 23:59:59.9996 becomes midnight of the next day, not hour 24.
    auto ms = static_cast<long long>(std::llround((dateTime - whole) * 86400000.0));
    if (ms >= 86400000) {
        whole += 1;
        ms -= 86400000;
    }
    // Civil date from a day count (H. Hinnant's algorithm), days counted from 1970-01-01.
    const long long z = static_cast<long long>(whole) - 25569 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    CalendarTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

std::string DateText(double dateTime) {
    const CalendarTime t = DecodeDateTime(dateTime);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", t.day, t.month, t.year);
    return text;
}

}  // namespace certdesk
