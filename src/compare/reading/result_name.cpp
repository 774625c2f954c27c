#include "compare/reading/result_name.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "compare/ground/run.h"
#include "state/names.h"

namespace compare {
namespace {

// The name's format: its text before the zone, and after the asctime text, which ends in a
// newline.
constexpr std::string_view result_format = result_name_format;
constexpr std::string_view result_prefix = result_format.substr(0, result_format.find("%s"));
constexpr std::string_view result_extension = result_format.substr(result_format.rfind("%s") + 2);
constexpr std::size_t result_suffix_size = 1 + result_extension.size();  // the newline, then ".txt"

}  // namespace

bool is_result_file_name(std::string_view name) {
    return name.size() > result_prefix.size() + result_suffix_size &&
           name.substr(0, result_prefix.size()) == result_prefix && name[name.size() - result_suffix_size] == '\n' &&
           name.substr(name.size() - result_extension.size()) == result_extension;
}

std::string_view result_name_stamp(std::string_view name) {
    if (!is_result_file_name(name)) {
        return name;
    }
    return name.substr(result_prefix.size(), name.size() - result_prefix.size() - result_suffix_size);
}

namespace {

bool digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (Howard Hinnant's
// days_from_civil), with nothing normalised: the caller checks the date first.
long long days_from_civil(int year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int era = year / 400;
    const int of_era = year - era * 400;
    const int of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return static_cast<long long>(era) * 146097 + of_cycle - 719468;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The days a leap second ended in UTC (23:59:60), as IERS announced them.
bool leap_second_on(int year, int month, int day) {
    struct date {
        int year, month, day;
    };
    static constexpr date dates[] = {
        {1972, 6, 30},  {1972, 12, 31}, {1973, 12, 31}, {1974, 12, 31}, {1975, 12, 31}, {1976, 12, 31}, {1977, 12, 31},
        {1978, 12, 31}, {1979, 12, 31}, {1981, 6, 30},  {1982, 6, 30},  {1983, 6, 30},  {1985, 6, 30},  {1987, 12, 31},
        {1989, 12, 31}, {1990, 12, 31}, {1992, 6, 30},  {1993, 6, 30},  {1994, 6, 30},  {1995, 12, 31}, {1997, 6, 30},
        {1998, 12, 31}, {2005, 12, 31}, {2008, 12, 31}, {2012, 6, 30},  {2015, 6, 30},  {2016, 12, 31},
    };
    return std::any_of(std::begin(dates), std::end(dates),
                       [&](const date& d) { return d.year == year && d.month == month && d.day == day; });
}

// Whether a date and time read from a name is one that was: a four-digit year from 1970, a
// day of that month, a time of that day (a second of 60 only where a leap second was).
struct civil_time {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

bool real_time(const civil_time& c) {
    const auto [year, month, day, hour, minute, second] = c;
    constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const int days_in_month = month_days[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
    const bool leap_second = second == 60 && hour == 23 && minute == 59 && leap_second_on(year, month, day);
    return day <= days_in_month && hour <= 23 && minute <= 59 && (second <= 59 || leap_second);
}

// POSIX time of a real date and time: a leap second's is the next day's first, as the clock
// shows it twice.
double posix_seconds(const civil_time& c) {
    return static_cast<double>(days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600LL + c.minute * 60LL +
                               c.second);
}

// The asctime text, "Fri Dec 18 22:55:09 2026", read exactly: the weekday of that date, a
// day of that month, a time of that day (a second of 60 only where a leap second was), a
// four-digit year from 1970, and nothing after it but the end of the name or of the line.
double read_asctime(std::string_view stamp) {
    constexpr std::string_view weekdays = "ThuFriSatSunMonTueWed";  // from 1970-01-01, a Thursday
    constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    constexpr std::size_t length = 24;
    if (stamp.size() < length || (stamp.size() > length && stamp[length] != '\n') || stamp[3] != ' ' ||
        stamp[7] != ' ' || stamp[10] != ' ' || stamp[13] != ':' || stamp[16] != ':' || stamp[19] != ' ') {
        return missing;
    }
    const std::size_t month_at = months.find(stamp.substr(4, 3));
    civil_time c;
    const bool day_read = stamp[8] == ' ' ? digits(stamp, 9, 1, c.day) : digits(stamp, 8, 2, c.day);
    if (month_at == std::string_view::npos || month_at % 3 != 0 || !day_read || !digits(stamp, 11, 2, c.hour) ||
        !digits(stamp, 14, 2, c.minute) || !digits(stamp, 17, 2, c.second) || !digits(stamp, 20, 4, c.year)) {
        return missing;
    }
    c.month = static_cast<int>(month_at / 3) + 1;
    if (!real_time(c)) {
        return missing;
    }
    const long long days = days_from_civil(c.year, c.month, c.day);
    if (weekdays.substr(static_cast<std::size_t>(days % 7) * 3, 3) != stamp.substr(0, 3)) {
        return missing;
    }
    return posix_seconds(c);
}

}  // namespace

double collection_time(std::string_view name) {
    civil_time c;
    if (name.size() != 16 || name[8] != 'T' || name[15] != 'Z' || !digits(name, 0, 4, c.year) ||
        !digits(name, 4, 2, c.month) || !digits(name, 6, 2, c.day) || !digits(name, 9, 2, c.hour) ||
        !digits(name, 11, 2, c.minute) || !digits(name, 13, 2, c.second) || !real_time(c)) {
        return missing;
    }
    return posix_seconds(c);
}

double iso_utc_time(std::string_view text) {
    civil_time c;
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z' || !digits(text, 0, 4, c.year) || !digits(text, 5, 2, c.month) ||
        !digits(text, 8, 2, c.day) || !digits(text, 11, 2, c.hour) || !digits(text, 14, 2, c.minute) ||
        !digits(text, 17, 2, c.second) || !real_time(c)) {
        return missing;
    }
    return posix_seconds(c);
}

double time_of_collection(std::string_view path) {
    // The directory holding the file: ".../20261019T030000Z/run.txt".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return missing;
    }
    const std::string_view holder = path.substr(0, slash);
    const std::size_t above = holder.rfind('/');
    return collection_time(holder.substr(above == std::string_view::npos ? 0 : above + 1));
}

double time_in_result_name(std::string_view text) {
    constexpr std::string_view between = " time ";
    const std::size_t at = text.rfind(result_prefix);
    if (at == std::string_view::npos) {
        return missing;
    }
    const std::string_view rest = text.substr(at + result_prefix.size());
    const std::size_t zone_end = rest.find(between);
    if (zone_end == std::string_view::npos) {
        return missing;
    }
    const std::string_view zone = rest.substr(0, zone_end);
    if (zone != "UTC" && zone != "GMT") {
        return missing;
    }
    return read_asctime(rest.substr(zone_end + between.size()));
}

}  // namespace compare
