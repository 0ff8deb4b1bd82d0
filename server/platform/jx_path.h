// Path texts: normalisation and confinement of paths that come from outside
// to the directory they must stay in.
#pragma once

#include <cstddef>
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
