// Opening a file the run writes: the work files and the result file.
#pragma once

#include <fstream>

// Opens out on name as a file created here and now, never through a symbolic link and
// never onto a FIFO, a device, a directory or a file that is there already. A name that is
// there (what an earlier run left) is unlinked and created again; in a sticky directory
// the kernel refuses to unlink another user's name, and out then stays unopened, which
// every test already treats as a failed open. Costs nothing when the name is free.
void open_fresh(std::ofstream& out, const char* name, std::ios::openmode mode);

// Opens in on name only while writer, the stream that created the file in this run, still
// holds it: when the writer could not create it the name is not the test's (a planted link,
// a FIFO whose open would never return), and in stays unopened, the read test's existing
// failure.
void open_created(std::ifstream& in, const char* name, const std::ofstream& writer);
