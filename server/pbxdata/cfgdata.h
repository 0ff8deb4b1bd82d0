// One configuration element: the PBX's bytes of one (group, subgroup, index)
// key, with the change-tracking flags and an optional extra text that only
// this system keeps.
#pragma once

#include <cstdint>

#include "server/base/class_descriptor.h"
#include "server/base/hashtabc.h"

enum : std::uint8_t {
    CFGDATA_DIRTY = 1,    // to be sent to the PBX
    CFGDATA_OUTSIDE = 2,  // changed by a synchronisation from another pool
    CFGDATA_READONLY = 4, // owned by the PBX, never sent
};

// Data up to this size lives inside the element.
constexpr int CFGDATA_INLINE = 4;

struct cfg_data {
    hashtabc_link link; // links of the pool's element table
    std::uint16_t index;
    std::uint8_t ogrp;
    std::uint8_t ugrp;
    std::uint8_t dl;
    std::uint8_t flags;
    std::uint8_t extra_length;
    union {
        std::uint8_t inline_data[CFGDATA_INLINE];
        std::uint8_t *heap_data; // dl > CFGDATA_INLINE
    };
    char *extra; // extra_length bytes, no terminator; none when 0
};

cfg_data *cfgdata_new(int ogrp, int ugrp, int index, int length, const void *bytes, int add_terminator);
void cfgdata_free(cfg_data *element);
void cfgdata_set_data(cfg_data *element, const void *bytes, int length, int add_terminator);
void cfgdata_copy(cfg_data *destination, const cfg_data *source);
void cfgdata_set_extra(cfg_data *element, const void *text, int length);

// The element's bytes (dl of them); never null.
std::uint8_t *cfgdata_bytes(cfg_data *element);
const std::uint8_t *cfgdata_bytes(const cfg_data *element);

// The key's hash: index << 16 | ugrp << 8 | ogrp.
std::uint32_t cfgdata_hash(int ogrp, int ugrp, int index);

// Elements that hold access codes or personal codes; their bytes stay out
// of the debug log.
int cfgdata_is_secret(int ogrp, int ugrp);

// Descriptor "cfg_data": destroy cfgdata_free, compare and hash by key.
const class_descriptor *cfg_data_descriptor();
