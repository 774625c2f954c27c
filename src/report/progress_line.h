// The progress line: one line on standard error, rewritten in place a few times a second
// while the run works, only when standard error is a terminal. It is erased before every
// line of the report, so the screen ends up holding the report alone, and it never
// reaches the result file or a standard error that is not a terminal.
#pragma once

// The process that draws the line is this program, started with a name of its own:
// main hands over to paint_progress, which never returns, when is_progress_painter.
bool is_progress_painter(int argc, char** argv);
[[noreturn]] void paint_progress(char** argv);

// Starts the process that draws the line when standard error is a terminal; nothing
// otherwise.
void start_progress();

// Stops that process, which erases the line; a no-op when there is none.
void stop_progress();

// Erases the line if it is shown and holds it off until release_progress_line: called
// around every write of the report to the console.
void hold_progress_line();
void release_progress_line();
