// The progress line: one line on standard error, rewritten in place a few times a second
// while the run works, only when standard error is a terminal. It is erased before every
// line of the report, so the screen ends up holding the report alone, and it never
// reaches the result file or a standard error that is not a terminal.
#pragma once

// Starts the process that draws the line when standard error is a terminal; nothing
// otherwise.
void start_progress();

// Stops that process, which erases the line; a no-op when there is none.
void stop_progress();

// Erases the line if it is shown and holds it off until release_progress_line: called
// around every write of the report to the console.
void hold_progress_line();
void release_progress_line();
