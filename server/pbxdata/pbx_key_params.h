// Shared key-parameter entries: key functions whose parameter is longer
// than a byte keep it in a shared table of the PBX (elements (49,0,i)), and
// the key holds only the entry's index.
#pragma once

#include <cstdint>

struct cfg_pool;

// Bytes of an entry: in use, tag, then the parameter bytes.
enum { MPS_IN_USE = 0, MPS_TAG = 1, MPS_PARAMS = 2, MPS_SIZE = 10 };

// Takes the free entry with the highest number, marks it in use with the
// tag and dirty, stores its number in index (when given) and returns its
// data; none when every entry is in use.
std::uint8_t *pbx_info_create_mps(cfg_pool *pool, int tag, std::uint16_t *index);
// Frees an existing entry that is in use; its tag stays.
void pbx_info_release_mps(cfg_pool *pool, int index);
// The data of entry index (created when missing).
std::uint8_t *mps_record_data(cfg_pool *pool, int index);
void mps_mark_dirty(cfg_pool *pool, int index);
// Frees every entry that no key of a phone or key box refers to.
void mps_table_cleanup(cfg_pool *pool);
