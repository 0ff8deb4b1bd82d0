// The download application: a file that a page of another application of
// the session produces (a pool file, a CSV export, ...).
#pragma once

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_download_init();

// A file name fit for a Content-disposition header: letters, digits, ".",
// "-" and "_", not empty.
int wsx_safe_filename(const char *name);
