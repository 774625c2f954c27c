// The one read of an input: bounded, and never through a link or into a FIFO the walk found.
#pragma once

#include <cstddef>
#include <string>

#include "state/names.h"

namespace compare {

// The largest input read: a run of the largest team the benchmark runs (4096 threads) is
// about 3 MiB, so anything much larger is not a run, and a device that never ends (/dev/zero)
// stops here instead of taking all memory.
constexpr std::size_t largest_input = 16 * mebibyte;

// The whole input into buffer, which is reused from one file to the next; false with the
// system's reason in error. A walked path is opened only when it is not a link.
// At most `most` bytes: larger is an error.
bool read_whole(const std::string& path, std::string& buffer, std::string& error, bool walked,
                std::size_t most = largest_input);

// Whether the JSON text nests at most `most` deep: a description is one flat object, a record
// three levels, and neither is parsed when deeper.
bool nested_at_most(const std::string& text, int most);

}  // namespace compare
