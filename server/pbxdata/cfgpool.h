// A PBX configuration in memory: a header that says which PBX it belongs to
// and a table of configuration elements keyed by (group, subgroup, index).
#pragma once

#include <cstdint>

#include "server/base/hashtabc.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgdata.h"

struct user_object;
struct pbx_description;
struct cfg_pool;

constexpr int CFGP_BUCKETS = 1571;
constexpr int CFGP_MODULE_SLOTS = 15;
constexpr int CFGP_NO_MODULE = 63;

// Origin kinds.
enum { CFGP_ORIGIN_NONE = 0, CFGP_ORIGIN_PBX = 1, CFGP_ORIGIN_FILE = 2 };

// Error codes of a failed file read.
enum { CFGP_ERROR_FORMAT = 20, CFGP_ERROR_NEWER = 26 };

// mode 1 asks for reading, 0 for changing; 1 when allowed.
typedef int (*cfgp_access_callback)(cfg_pool *pool, user_object *user, int mode, int ogrp, int ugrp,
                                    int index);

struct cfg_pool {
    char *name;
    char *origin_name;
    char *owner;
    char *sync_source; // name of the pool this one mirrors, or none
    std::uint32_t change_time;
    std::uint32_t read_time; // a read of the PBX last filled it; 0: none since start
    int origin_kind;
    std::int32_t tag_a;
    std::int16_t tag_b;
    hashtabc *elements;
    std::int16_t locked; // being filled by a read of the PBX
    std::int16_t loaded; // content complete
    std::int16_t module_ids[CFGP_MODULE_SLOTS];
    std::int16_t module_count;
    char model_id[32];
    std::uint8_t fw_major;
    std::uint8_t fw_minor;
    variables *pbx_features;
    variables *pbx_values;
    variables *page_state;
    pbx_description *description;
    int reset_required;
    int ok;
    const char *error_origin;
    int error_position;
    user_object *user;
    int outside_changed;
    safestring *description_text;
    safestring *remote_number;
    cfgp_access_callback access;
    int error_code;
};

// Walks the elements in table order; the element last returned may be
// removed before the next step.
struct cfgp_iter {
    cfg_pool *pool;
    int bucket;
    hashtabc_link *next; // next link to look at in the bucket; none before the first
};

cfg_pool *cfgp_new(const char *name, const char *owner, std::int32_t tag_a, std::int16_t tag_b);
void cfgp_free(cfg_pool *pool);
void cfgp_reset(cfg_pool *pool);
void cfgp_clear(cfg_pool *pool);
int cfgp_count(const cfg_pool *pool);
cfg_data *cfgp_find(cfg_pool *pool, int ogrp, int ugrp, int index);
void cfgp_insert(cfg_pool *pool, cfg_data *element);
int cfgp_remove(cfg_pool *pool, int ogrp, int ugrp, int index);

cfgp_iter cfgp_iterate(cfg_pool *pool);
// The next element, or none at the end.
cfg_data *cfgp_iter_next(cfgp_iter *iter);

void cfgp_clean(cfg_pool *pool);
int cfgp_is_dirty(cfg_pool *pool);
cfg_data *cfgp_touch(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *cfgp_mark_readonly(cfg_pool *pool, int ogrp, int ugrp, int index);
// Stores bytes the PBX sent; 1, or 0 for a length above 255 (nothing stored).
int cfgp_set_data(cfg_pool *pool, int ogrp, int ugrp, int index, int length, const void *bytes);

// Moving elements between pools.  The five differ in what they replace,
// which flags travel and what they leave behind:
//
// cfgp_copy      replaces the destination's elements with copies of the
//                source's, flags with them when with_flags is set, else clean.
//                The header (model, firmware, modules) stays.
// cfgp_copy_all  cfgp_copy plus cfgp_copy_header: the destination becomes
//                a full copy of the source (a saved or loaded configuration).
// cfgp_merge     takes only the source's dirty or outside-changed elements,
//                as dirty elements of the destination (the changes of a
//                working copy going back into the pool it mirrors); those
//                elements become clean in the source.  Elements the source
//                lacks stay in the destination; the header is copied and the
//                change time set.
// cfgp_sync      makes the mirror equal to its source (a working copy
//                catching up with its pool): each changed element is copied
//                and flagged outside-changed, elements the source lacks go,
//                and the mirror takes the source's model and firmware and is
//                marked outside_changed.  The mirror's own
//                dirty elements are kept unless force is set; those the
//                source lacks only while the source is of the mirror's
//                model.
// cfgp_accept_outside_changes
//                works on one pool: the user has seen the changes, so the
//                outside-changed elements become clean and outside_changed is
//                reset.  1 when elements the user changed remain dirty.
int cfgp_copy(cfg_pool *destination, cfg_pool *source, int with_flags);
int cfgp_copy_header(cfg_pool *destination, const cfg_pool *source);
int cfgp_copy_all(cfg_pool *destination, cfg_pool *source, int with_flags);
int cfgp_merge(cfg_pool *destination, cfg_pool *source);
int cfgp_sync(cfg_pool *mirror, cfg_pool *source, int force);
int cfgp_accept_outside_changes(cfg_pool *pool);

int cfgp_access_allowed(cfg_pool *pool, user_object *user, int mode, int ogrp, int ugrp, int index);

void cfgp_set_origin_name(cfg_pool *pool, const char *text);
const char *cfgp_origin_name(const cfg_pool *pool);
void cfgp_set_sync_source(cfg_pool *pool, const char *name);
void cfgp_set_remote_number(cfg_pool *pool, const char *text);
const char *cfgp_remote_number(const cfg_pool *pool);
// True when the pool belongs to a remote PBX (remote-PBX edition only).
int pool_from_remote_pbx(const cfg_pool *pool);
void cfgp_reset_modules(cfg_pool *pool);
void cfgp_set_error(cfg_pool *pool, const char *origin, int position);
