// Where runs come from: paths, directories searched for result files, standard input, and
// in a fleet the machines found, with or without a result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace compare {

struct source {
    std::string path;  // "-" is standard input
    std::string label;
    bool walked = false;   // found in a directory, not named by the user: never read through a link
    std::string machine;   // in a fleet, the directory below the argument that holds it
    bool earlier = false;  // of a collection before its machine's newest: read for the machine's noise
};

// Of a machine's collections before its newest, the fleet reads this many, newest first.
constexpr std::size_t earlier_collections_read = 7;

// A machine of a fleet directory that holds no result file that could be read: the reason
// is why its first one could not, or else the first line of a file named "failed" in its
// directory, when there is one.
struct machine_without_result {
    std::string label;
    std::string reason;
};

struct found_inputs {
    std::vector<source> sources;
    std::vector<machine_without_result> without_result;
    std::vector<std::string> errors;  // paths that could not be searched or are not there
    std::size_t passed_over = 0;      // files in directories of renamed runs that are not runs
    std::vector<std::string> notes;   // what was left out and why, for standard error
};

// How the regular file `name` in the directory `directory` (a descriptor) begins: with the
// benchmark's banner, as a result file does whatever it is called (people rename them: the
// benchmark's names hold a newline) and a console transcript after its blank line; as a JSON
// object (a run record, found so); or neither. Opened without following a link and without
// waiting on a FIFO, and no more of it read than the banner's head.
enum class file_start { banner, json_object, other };
file_start start_of(int directory, const char* name);

// In a directory, a file is a run when it has the benchmark's result name, or, in a directory
// that holds none of those, when it begins with the benchmark's banner (a renamed result file).
// The i-th label, when not empty, names every run found from the i-th argument; without one a run is named
// by the directory that holds it, else by its file name (a result file's: its time stamp).
// With machines, every subdirectory of a directory argument is a machine, found or not, and
// names the runs below it. With newest_only too, a machine whose runs are kept in collections
// (directories named by their UTC time, YYYYMMDDTHHMMSSZ) is its newest collection: its runs,
// or its `failed`; so is a labelled directory argument, which is one machine. The runs of the
// earlier_collections_read collections before it come after all the others, marked earlier.
// A collection named by a time later than a day from now, or by no real time, is no week of
// a machine's: a host could pin its newest so. It is left out, with a note. A directory
// argument that keeps collections is one machine too, labelled by its own name when no
// label is given, in every view.

struct search_for {
    bool machines = false;     // the fleet's and the history's: each directory below an argument
    bool newest_only = false;  // the fleet's: of a machine's collections, its newest (and its few before)
};
found_inputs find_inputs(const std::vector<std::string>& arguments, const std::vector<std::string>& labels,
                         search_for searched = {});

}  // namespace compare
