// The runs read, grouped by the directory each came from: what a directory keeps beside its
// runs (an environment.json, run records) is read once for all of them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "compare/ground/run.h"

namespace compare {

// The directory of a path as given: "." for a bare name, "/" for a file at the root.
std::string_view directory_of(std::string_view path);

// Places in the runs, a directory's together, in order of the directories' names; standard
// input is in none. A fleet of a hundred thousand directories takes no copy of their names.
struct runs_by_directory {
    std::vector<std::size_t> order;
    std::vector<std::size_t> starts;  // where each directory's runs begin in order, then its end

    std::size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
    std::vector<std::size_t> runs_in(std::size_t d) const;
};

// The runs must not move while the grouping is in use: it points into their paths.
runs_by_directory group_by_directory(const std::vector<run>& runs);

}  // namespace compare
