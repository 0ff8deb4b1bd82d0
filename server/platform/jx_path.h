// Path texts: normalisation and confinement of paths that come from outside
// to the directory they must stay in.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

// Normalises a path in place: repeated "/" become one, "." segments vanish
// and a segment of n dots (n >= 2) removes the n-1 segments before it.
// Returns 1, or 0 when a dot segment would climb above the start (the text
// is then left normalised as far as the start).
int jx_path_normalise(char *path);

// 1 when the file (which need not exist) lies inside the root directory once
// every symbolic link of both is resolved; the comparison is on a whole path
// component.  A root that does not exist contains nothing.
int jx_path_inside(const char *root, const char *file);
// The same for a caller that has just seen (lstat) that the file's last
// segment is no symbolic link: that segment is not looked at again.
int jx_path_inside_plain_leaf(const char *root, const char *file);

// Opens a file that comes from outside only when it lies inside the root as
// jx_path_inside decides (a link that stays inside is followed), and opens
// what was checked: the resolved path, with no link followed on the way, so
// a link swapped in after the check fails the open instead of leading out.
// Flags and mode as open(2) takes them; close-on-exec is always added.
// Returns the descriptor, or -1 with errno: EACCES outside the root, ELOOP
// for a link swapped in, else the open's own.  real, when given, receives
// the resolved path (which jx_path_open_resolved opens again safely).
int jx_path_open_inside(const char *root, const char *file, int flags, mode_t mode,
                        std::string *real = nullptr);

// Opens a path that holds no symbolic link in any segment, as a resolved
// path does: ELOOP (never the link's target) when one was swapped in since.
int jx_path_open_resolved(const char *path, int flags, mode_t mode);

// Writes all the bytes to the descriptor, again after an interruption or
// a short write: false (errno set) when a write fails.
bool jx_path_write_all(int fd, const char *data, std::size_t length);

// Replaces the file with the bytes, whole or not at all: written to a
// temporary file beside it with the mode, synced, then renamed into place,
// so a reader never sees half a file.  1 on success, 0 (the old file
// stays, errno tells why) on failure.
int jx_path_write_file(const char *path, const char *data, std::size_t length, mode_t mode);
// The same with a stop in the middle, for tests that end the process while
// a write is under way: midway runs once half of the bytes are in the
// temporary file.
int jx_path_write_file_midway(const char *path, const char *data, std::size_t length, mode_t mode,
                              void (*midway)());

// The bound of a file the server reads at start that holds a list or a
// table (users, known addresses, lost trusts, the password and FTP files,
// pools, key templates, language and help texts): far beyond what any of
// them holds, so that a file put in place by mistake costs the start
// nothing.  Settings files have their own, smaller bound (jx_ini.h).
constexpr long long JX_PATH_LIST_MAX_BYTES = 64LL * 1024 * 1024;

// A state file the server rewrites by a rename replaces a link in its place
// by a private file of its own at its first write, and leaves what the
// link led to as it is: the line its reader says of it, or the empty text
// when path is no link.
std::string jx_path_link_line(const char *path);

// Opens a file the server reads at start or on reload (its settings, its
// variable data, its tables) for reading, only when it is a regular file: a
// pipe put in its place would stop the reader for good, and a directory or
// a device reads as no data (or endless data).  A file with a bound
// (max_size >= 0) is refused when it holds more bytes, before any is read.
// Returns the descriptor (blocking, close-on-exec), or -1 with errno:
// ENOENT when there is none, EISDIR for a directory, EINVAL for any other
// kind of file, EFBIG beyond the bound (jx_path_open_error says so for the
// operator), else the open's own.
int jx_path_open_regular(const char *path, long long max_size = -1);
// The same as a stream of the C library (nullptr with errno).
std::FILE *jx_path_fopen_regular(const char *path, long long max_size = -1);
// The reason jx_path_open_regular gave, as the operator reads it.
const char *jx_path_open_error(int error);

// The next line of a file of rows, without its end, into line: false at
// the end.  Only max bytes are kept: a longer line is read to its end (it is
// no row, and none of it may pass for one) and told by too_long.  A file
// far beyond its bounds so costs its reader one line's memory at most.
bool jx_path_read_line(std::FILE *file, std::string &line, std::size_t max, bool &too_long);
