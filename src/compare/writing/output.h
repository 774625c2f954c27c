// Writing the output where it was asked for, as it is formatted: a large one is never held
// whole in memory.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace compare {

using content_writer = std::function<void(std::ostream&)>;

// Writes to path through a temporary file beside it and a rename, so that a reader sees
// the old file or the whole new one, never half of one. False with the reason.
bool replace_file(const std::string& path, const content_writer& write, std::string& error);

// To standard output; false when it could not be written.
bool write_standard_output(const content_writer& write);

}  // namespace compare
