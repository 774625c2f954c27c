// Prints the blocks of a run, the messages and the closing lines from the definitions in
// report/lines.h. The figures come in as values: nothing here reads the measurements.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "report/lines.h"
#include "state/measurements.h"
#include "state/recording.h"

// The block's lines on the console, then on the result file (file). values holds the
// block's figures in the order its lines number them; count is the banner's thread count
// or, in a per-thread block, the number of the thread that prints it.
void print_block(block number, std::ostream& file, std::initializer_list<figures> values = {}, int count = 0);

// The same lines on one sink only: for the unit tests, and for the streams a test gives.
void print_block_to(std::ostream& out, bool console, block number, const figures* values, int count);

// The message of each thing that went wrong in a test, each on its own sink.
void print_failures(const test_failures& failed);

// Drive mode's line after the banner, and a blank line, on the console and the result file.
void print_drive_mode_line(std::ostream& file);

// What drive mode could not show to have reached the drive, a line each, on the console
// after the last block.
void print_drive_doubts(const std::vector<drive_doubt>& doubts);

// Block 20, console only. saved says whether every line reached the result file; if not,
// the path line goes to the error console with the wording that says so.
void print_closing(bool saved, const std::string& filepath);
