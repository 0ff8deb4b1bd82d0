// Pool files ("RI-Dir web" text header, then one binary record per
// element; format version 13 written, 10 to 13 read) and extra-data files
// that hold only the elements' extra texts.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/base/safestring.h"
#include "server/pbxdata/cfgpool.h"

constexpr int POOL_FILE_VERSION = 13;
constexpr int POOL_FILE_OLDEST_VERSION = 10;

// Where cfgp_read_header puts what it reads; every pointer may be none.
struct cfgp_header {
    int version;
    int fw_major;
    int fw_minor;
    char *first_line;
    int first_line_size;
    char *model_id; // left unchanged when the file's model id does not fit
    int model_id_size;
    safestring *description;   // appended to
    safestring *remote_number; // appended to
    int module_count;
    std::int16_t *module_ids;
    int module_capacity;
    int element_count;
    safestring *pbx_version; // appended to, version 13 only
    safestring *writer;      // appended to, version 13 only
};

// Results of cfgp_read_header.
enum {
    CFGP_HEADER_OK = 0,
    CFGP_HEADER_READ_ERROR = -1,
    CFGP_HEADER_NOT_POOL = -2,
    CFGP_HEADER_TOO_NEW = -3,
    CFGP_HEADER_TOO_OLD = -4,
};

// 1 when every byte was written, else 0.
int cfgp_write(cfg_pool *pool, std::FILE *file);
// Replaces the pool's content by the file's: 1, or 0 with the pool's error
// code 20 (not a readable pool file) or 26 (newer format).  A failed read
// changes nothing else in the pool.
int cfgp_read(cfg_pool *pool, std::FILE *file);
// Reads lines 1 to 12 and leaves the file at the first element record.
int cfgp_read_header(std::FILE *file, cfgp_header *header);

int cfgp_write_extra(cfg_pool *pool, std::FILE *file);
// Attaches the file's extra texts to existing elements: 1, or 0 on a
// format error, which attaches nothing.
int cfgp_read_extra(cfg_pool *pool, std::FILE *file);

// Saving to a path: written to a temporary file (mode 0600) beside it and
// renamed over the old file only when every write succeeded; 1, or 0 with
// the old file left as it was.
int cfgp_write_file(cfg_pool *pool, const char *path);
int cfgp_write_extra_file(cfg_pool *pool, const char *path);
