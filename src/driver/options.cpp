/*
 * Recognises the command-line options of the benchmark and holds the text that two of them print.
 * Each function makes its own pass over argv from index 1, past the program name, and changes
 * nothing in it, so no parsed state is shared between them. One answers the options that replace a
 * run, one reports a mode, and one takes a file name and prepares recording. Answers go to
 * standard output, complaints to standard error.
 */
#include "driver/options.h"

#include <cstring>
#include <iostream>

#include "record/describe.h"
#include "record/record.h"

namespace {

// The two adjacent literals are joined at compile time, so DUNMERE_VERSION has to expand to a
// string literal; a bare number would not compile.
constexpr char version_text[] = "dunmere-drives " DUNMERE_VERSION;

// One literal built from adjacent pieces, so each line needs its own \n. The sizes and counts in
// it are plain text: a change to the tests must be carried over by hand. The work directory
// options described here are parsed by answer_work_directory.
constexpr char usage_text[] =
    "Usage: dunmere-drives [--help | --version | --describe]\n"
    "\n"
    "Measures the storage behind the current directory: small files handled per second,\n"
    "one-byte flushed writes and synced reads per second on a 16 MiB file, and how fast\n"
    "that file is read and written whole; first on one thread, then on one thread per\n"
    "processor. It needs no arguments and reads no configuration.\n"
    "\n"
    "It writes into the current directory: 32 MiB of work files, 32 MiB more per\n"
    "processor (left there after the run), and a result file named\n"
    "\"results_drives_Linux_x86 @ <zone> time <date>\" + newline + \".txt\".\n"
    "A run takes from about a minute on memory-backed storage to much longer on a slow\n"
    "drive; on a terminal a progress line on standard error says how far it is. At the\n"
    "end it waits for Enter.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --describe     print the environment of the drive behind the current directory\n"
    "                 (kernel, OS, processors, memory, file system, mount, device) as\n"
    "                 one JSON object, and exit: nothing is measured or written\n"
    "\n"
    "Beyond the benchmark itself, which it runs unchanged:\n"
    "  --record FILE  also write FILE at the end: one JSON object that gives, for every\n"
    "                 figure and every thread's test, the bytes that reached the storage\n"
    "                 and the drive (the kernel's counters), whether the drive or the\n"
    "                 page cache served it, and its latencies (man dunmere-drives)\n"
    "\n"
    "Beyond the benchmark itself, a mode of its own:\n"
    "  --drive        the same tests, counts and files, each reaching the drive: a write\n"
    "                 test ends with its file made durable (fdatasync) inside its time, a\n"
    "                 read test starts with its file out of the page cache, and each small\n"
    "                 file's byte is made durable before its mapping. On a disk with memory\n"
    "                 to spare the default run's high-speed figures are the page cache's;\n"
    "                 these are the drive's. A line after the banner says the mode, and\n"
    "                 the end says any figure the kernel's counters do not show reached\n"
    "                 the drive (tmpfs has none). Slower: a drive's sync a file\n"
    "\n"
    "Beyond the benchmark itself, for the scheduled run and the fleet recipes:\n"
    "  --work-directory PREFIX [--records DIR] [--remove] -- COMMAND [ARGUMENT...]\n"
    "                 run COMMAND in a fresh directory PREFIX?????? made inside the\n"
    "                 current one and proven to be the one made; --remove removes it\n"
    "                 afterwards, --records DIR records it there while COMMAND runs\n"
    "  --remove-killed DIR\n"
    "                 remove the work directories DIR records of runs that were killed\n"
    "\n"
    "The manual page: man dunmere-drives\n";

}  // namespace

// All three options are tested on one argument before the next is looked at. Separate passes would
// let the order of the code, not of the command line, pick the winner.
bool answer_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << usage_text << std::flush;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::cout << version_text << std::endl;
            return true;
        }
        if (std::strcmp(argv[i], "--describe") == 0) {
            describe_environment(std::cout);
            std::cout << std::flush;
            return true;
        }
    }
    return false;
}

// Compares whole arguments, so "--drive=1" does not count, and repeating the option changes
// nothing.
bool has_drive_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--drive") == 0) {
            return true;
        }
    }
    return false;
}

int take_record_option(int argc, char** argv, std::string& file) {
    for (int i = 1; i < argc; ++i) {
        // 9 is the length of "--record=", so "--record=run.json" matches and argv[i] + 9 points at
        // "run.json". "--records" matches neither form: its ninth character is not '=', and the
        // strcmp below needs the whole word.
        const bool joined = std::strncmp(argv[i], "--record=", 9) == 0;
        if (!joined && std::strcmp(argv[i], "--record") != 0) {
            continue;
        }
        // With argc 2 and "--record" at index 1, 2 >= 2 stops here. Going on would build a string
        // from argv[argc], which is null.
        if (!joined && i + 1 >= argc) {
            std::cerr << "dunmere-drives: --record needs a file name; nothing was measured\n";
            return 2;
        }
        // Set before the check so that the message below can name it; it therefore stays set when
        // 2 is returned.
        file = joined ? argv[i] + 9 : argv[i + 1];
        std::string error;
        if (!prepare_record(file, error)) {
            std::cerr << "dunmere-drives: cannot record the run in " << file << ": " << error
                      << "; nothing was measured\n";
            return 2;
        }
        // The first record option settles it: in "--record a --record b", b is never looked at.
        return -1;
    }
    // No record option was found, and file still holds what the caller put in it.
    return -1;
}
