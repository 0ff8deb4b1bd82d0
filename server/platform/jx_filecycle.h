// Dated file cycles: a file is moved aside under a name made of the first two
// characters of its base name, its modification date as yymmdd and its
// extension ("server.log" -> "se240115.log").  When that name is taken, the
// part after the last dot becomes the first free number 000 to 999.
#pragma once

// The name the file would be moved to (new text, caller frees), or none when
// the file does not exist or every numbered name is taken.
char *jx_file_cycle_name(const char *filename);
// Moves the file aside: 1 moved, 0 no such file, -1 failed.
int jx_file_cycle(const char *filename);
