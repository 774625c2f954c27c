// The benchmark's result-file name: what marks a file as a run's, and when the run was made.
#pragma once

#include <string_view>

namespace compare {

bool is_result_file_name(std::string_view name);

// What a result file's name says between its fixed prefix and its ending ("UTC time Fri Dec
// 18 22:55:09 2026"); the name itself when it is not a result file's.
std::string_view result_name_stamp(std::string_view name);

// When a run named by its result file ran: the name holds the zone and the asctime text
// ("... @ UTC time Fri Dec 18 22:55:09 2026"), in the path or in a transcript's closing
// line. Only a time in UTC (or GMT) says an instant; in any other zone the abbreviation is
// ambiguous (CST is three zones), so it is missing.
double time_in_result_name(std::string_view text);

// The UTC time a collection's name says (YYYYMMDDTHHMMSSZ, a real date and time of day), in
// seconds since the epoch; missing otherwise.
double collection_time(std::string_view name);

// The UTC time a collection's directory is named by (YYYYMMDDTHHMMSSZ, a real date and time
// of day), for a file right inside one; missing otherwise. A run whose own name keeps no
// time (renamed, or a transcript) takes its collection's.
double time_of_collection(std::string_view path);

// "2027-01-04T02:36:21Z", as a run record says when it started, in seconds since the epoch;
// missing when it is not such a time.
double iso_utc_time(std::string_view text);

}  // namespace compare
