// The progress line: one line on standard error, rewritten in place a few times a second
// while the run works, only when standard error is a terminal. It is erased before every
// line of the report, so the screen ends up holding the report alone, and it never
// reaches the result file or a standard error that is not a terminal.
#pragma once

// Starts the line's thread when standard error is a terminal; nothing otherwise.
void start_progress();

// Stops the thread and erases the line.
void stop_progress();

// Erases the line if it is shown and holds it off until release_progress_line: called
// around every write of the report to the console.
void hold_progress_line();
void release_progress_line();
