/*
 * Sorts the runs' indices by directory and marks where each directory's stretch starts, so that
 * runs_in can copy out one stretch.
 */
#include "compare/reading/directories.h"

#include <algorithm>

namespace compare {

std::string_view directory_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // A slash at 0 is kept, so "/a" gives "/" and not an empty name; "x/y/a" gives "x/y".
    return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// d must be below count(), since starts[d + 1] is read too.
std::vector<std::size_t> runs_by_directory::runs_in(std::size_t d) const {
    return {order.begin() + static_cast<std::ptrdiff_t>(starts[d]),
            order.begin() + static_cast<std::ptrdiff_t>(starts[d + 1])};
}

runs_by_directory group_by_directory(const std::vector<run>& runs) {
    runs_by_directory grouped;
    grouped.order.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].path != "-") {
            grouped.order.push_back(i);
        }
    }
    const auto directory = [&](std::size_t i) { return directory_of(runs[i].path); };
    // Stable, so one directory's runs keep their input order.
    std::stable_sort(grouped.order.begin(), grouped.order.end(),
                     [&](std::size_t a, std::size_t b) { return directory(a) < directory(b); });
    for (std::size_t k = 0; k < grouped.order.size(); ++k) {
        if (k == 0 || directory(grouped.order[k]) != directory(grouped.order[k - 1])) {
            grouped.starts.push_back(k);
        }
    }
    // Directories a, a, b give starts 0, 2, 3; with no runs it stays empty and count() is 0.
    if (!grouped.order.empty()) {
        grouped.starts.push_back(grouped.order.size());
    }
    return grouped;
}

}  // namespace compare
