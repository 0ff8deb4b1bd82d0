// Helpers shared by the option-list files of pbx_services.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "server/base/localizer.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/visual_list.h"

namespace services_detail
{

// Entry texts hold at most 127 characters.
constexpr int TEXT_LIMIT = 127;

// The pool is the first member of every binding the lists get.
inline cfg_pool *pool_of(void *binding)
{
    return binding ? *static_cast<cfg_pool **>(binding) : nullptr;
}

inline int arg_int(const void *argument)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
}

inline int scratch(const visual_list_entry *entry)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(entry->cursor));
}

inline void set_scratch(visual_list_entry *entry, int value)
{
    entry->cursor = reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

// A count of the PBX's tables; data from the pool, so never negative.
inline int count_of(cfg_pool *pool, const char *name)
{
    return pool ? std::max(0, variables_get_int(pool->pbx_values, name)) : 0;
}

inline bool has(cfg_pool *pool, const char *name)
{
    return pool && variables_get_int(pool->pbx_features, name) != 0;
}

inline const char *text_of(const char *key)
{
    return localize(setup_texts(), key);
}

// Copies a text into an entry's text, cut at 127 characters.
inline void put_text(char *destination, const char *text)
{
    std::snprintf(destination, TEXT_LIMIT + 1, "%s", text ? text : "");
}

inline int first_subscriber(cfg_pool *pool)
{
    return pool && pool->description ? pool->description->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
}

inline int subscriber_count(cfg_pool *pool)
{
    return pool && pool->description ? std::clamp(pool->description->subscriber_count, 0, PBX_SUBSCRIBERS)
                                     : 0;
}

// The pool's user may use the subscriber's extension number (right
// "phone"); the server's own calls carry no user.
inline bool may_use_extension(cfg_pool *pool, int subscriber)
{
    if (!pool || !pool->user)
        return true;
    const int offset = pool->description ? pool->description->number_offset : 0;
    return user_right_has_value(pool->user, "phone", subscriber_to_extension(pool, subscriber) + offset) != 0;
}

// The first byte of an element, def when it is missing or empty.
inline int byte_at(cfg_pool *pool, int ogrp, int ugrp, int index, int def)
{
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    return e && e->dl >= 1 ? cfgdata_bytes(e)[0] : def;
}

// A Latin-1 copy of a text element, empty when missing.
inline std::string element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    std::string s = text ? text : "";
    jx_free(text);
    return s;
}

} // namespace services_detail
