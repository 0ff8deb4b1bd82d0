// Console printer: one line per text, optionally prefixed with the local date
// and time ("2024/01/15 19:05:07: text"), to standard output when echo is on
// and to a capture file and a callback when they are set.
//
// Lines are buffered, not written one system call each: the server's event
// loop calls jx_console_flush before it waits, so a request's lines go out
// together, and exit() writes what is left.  A line never waits longer than
// JX_CONSOLE_FLUSH_MS however busy the loop is: the next line printed after
// that time writes the buffers, and the loop calls jx_console_flush_due at
// every turn for a line that no other follows.  Lines of a kind that outside
// requests can repeat at will go through jx_console_print_repeating, which
// writes the first of a minute and counts the rest.
#pragma once

#include <string>

// The longest a printed line waits in the buffers (ms).
constexpr long JX_CONSOLE_FLUSH_MS = 1000;

typedef void (*jx_console_fn)(const char *line);

// Prefix each line with date and time (on) or print texts bare (off).
void jx_console_set_stamp(bool on);
// Standard output on or off (on by default).
void jx_console_set_echo(bool on);
// Also append every line to a file; none stops capturing.  0 when the file
// cannot be opened, else 1.
int jx_console_capture(const char *path);
// The capture file's bound (0: none): before a line that would take it past
// bytes, the file is closed, its path handed to cycle (which moves it aside
// or removes it, and returns a line to print, or the empty text) and opened
// anew, so every line after a cycle is in the new file.  A file opened past
// its bound already is cycled at once; a line alone longer than the bound
// gets a file of its own.  A cycle that leaves the file in place (it could
// not move it) keeps its lines there; the next try comes once another
// bound's worth was written.
typedef std::string (*jx_console_cycle_fn)(const char *path);
void jx_console_set_bound(long bytes, jx_console_cycle_fn cycle);
// Also hand every line (without its newline) to a function; none removes it.
void jx_console_set_callback(jx_console_fn fn);
// Prints the text literally as one line.
void jx_console_print(const char *text);
// The same, on standard output also while echo is off: the few lines a
// terminal always shows (the banner, the stop).
void jx_console_print_always(const char *text);
// The same, never on standard output: a line the terminal had already.
void jx_console_print_captured(const char *text);
// Writes the buffered lines (and the counts that are due) out.
void jx_console_flush();
// Writes the buffered lines out when the oldest has waited
// JX_CONSOLE_FLUSH_MS; else only reads the clock, and only while a line
// waits.  The event loop calls it at every turn.
void jx_console_flush_due();

// Prints the text unless a line of the kind was printed less than a window
// (60 s) ago; such lines are only counted, and once the window has passed
// one line "KIND ... 1,234 more like this" gives their number.  A flood so
// writes a line of its kind a minute.
void jx_console_print_repeating(const char *kind, const char *text);
// A count as the console's lines write it, in groups of three ("1,234").
std::string jx_console_count(unsigned long n);
// Milliseconds until a count is due (jx_console_flush writes it), -1 when
// none waits: the event loop does not sleep past it.
long jx_console_due_ms();
// The window in milliseconds and the clock (monotonic milliseconds) that
// measures it and the lines' wait; tests shorten the one or drive the other.
// A null clock is the system's.  Forgets the counts.
void jx_console_set_repeat_window(long ms, long (*clock_ms)());
