// Writing a report where it was asked for.
#pragma once

#include <string>

namespace compare {

// Writes text to path through a temporary file beside it and a rename, so that a reader
// sees the old file or the whole new one, never half of one. False with the reason.
bool replace_file(const std::string& path, const std::string& text, std::string& error);

// All of text to standard output; false when it could not be written.
bool write_standard_output(const std::string& text);

}  // namespace compare
