// The update check of the desktop client, answered from the variable
// directory: update.xml holds per operating system the file-name pattern
// of the update files, the update mode and an information text; the
// directory "updates" holds the files, which the HTTP server offers under
// the alias "updates".  A fixed address per operating system in the
// setting "update:url_<os>" takes the place of the directory.
#pragma once

struct safestring;

// Result codes of update_xml_match.
enum {
    UPDATE_MATCH_FOUND = 0,
    UPDATE_MATCH_UNREADABLE = 1,
    UPDATE_MATCH_NO_ROOT = 2,
    UPDATE_MATCH_NONE = 3,
};
// Result codes of update_find_newer.
enum {
    UPDATE_NEWER_FOUND = 4,
    UPDATE_NOTHING_NEWER = 5,
    UPDATE_BAD_VERSION = 6,
    UPDATE_FIXED_ADDRESS = 100,
};

// The first "match" of update.xml for the operating system that has a
// pattern: on 0 the pattern and the information text (in the language when
// there is one for it) are appended.  mode ("auto" 2, "autoinfo" 1, else 0)
// is written whenever a "mode" was read in a match for the system.  The
// edition key is not consulted.
int update_xml_match(const char *edition, const char *os, const char *language, safestring *pattern,
                     safestring *info, int *mode);

// On 100 the fixed address, on 4 the base address followed by "updates/"
// and the URL-escaped name of the newest file above the client's version
// (with its version "VMAJ.VMIN.VREV" appended to version).
int update_find_newer(const char *os, const char *pattern, const char *client_version, const char *base,
                      safestring *address, safestring *version);

// VMAJ * 100000 + VMIN * 1000 + VREV.
int update_version_number(int major, int minor, int revision);
