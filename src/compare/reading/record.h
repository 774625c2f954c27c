// The run records (dunmere-drives --record) kept beside runs, read as untrusted as the runs
// are: found by their content whatever their names, bounded, regular files never reached
// through a link, only the known keys kept.
#pragma once

#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/reading/directories.h"

namespace compare {

// The largest record read: a record of 64 threads is about 60 KiB.
constexpr std::size_t largest_record = std::size_t{1} << 20;

// Each run's served_by from the record in its directory that started when it did (within
// two seconds of the time its name says), or, in a directory of one run and one record, from
// that one. A file that begins as a JSON object and is not a record that can be read gives a
// note (its path and why); its run reads as without one.
// Their latencies are kept only with keep_latencies. grouped: the runs by their directories
// (group_by_directory).
void read_records(std::vector<run>& runs, const runs_by_directory& grouped, bool keep_latencies,
                  std::vector<std::string>& notes);

}  // namespace compare
