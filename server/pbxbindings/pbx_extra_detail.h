// Helpers shared by the converter files of pbx_extra: pool values and
// features, dirty marking, the access check and the widget value forms.
#pragma once

#include <cstdint>

#include "server/base/localizer.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace extra_detail
{

// Gives the setting converters one way to read pool values, check access and move data between
// untyped widget storage and typed values. A setter takes its binding through kp, asks may_change,
// reads the post with int_of or text_in and marks the altered element. A getter answers through
// put_int or put_text, and the latter hands out a heap copy.
inline int value_of(cfg_pool *pool, const char *name)
{
    if (variables_get(pool->pbx_values, name))
        return variables_get_int(pool->pbx_values, name);
    return variables_get_int(pool->pbx_features, name);
}

inline int has(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_features, name) != 0;
}

inline const char *text_of(const char *key)
{
    return localize(setup_texts(), key);
}

inline void mark_dirty(cfg_data *element)
{
    // One assignment sets the dirty bit and drops the outside bit, so an element is no longer
    // refused as outside once it is marked.
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

// The pool's user (a session) may change the element; the server's own
// calls carry no user and are not checked.
inline bool may_change(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return !pool->user || cfgp_access_allowed(pool, pool->user, 0, ogrp, ugrp, index);
}

inline bool may_change(const key_param_binding *b)
{
    return may_change(b->pool, b->ogrp, b->ugrp, b->index);
}

inline int int_of(const void *value)
{
    return *static_cast<const int *>(value);
}

// A null post reads as an empty text, which lets callers use strlen and atoi without a null check
// of their own.
inline const char *text_in(const void *value)
{
    return value ? static_cast<const char *>(value) : "";
}

inline void put_text(void *out, const char *text)
{
    *static_cast<char **>(out) = jx_strdup(text);
}

inline void put_int(void *out, int value)
{
    *static_cast<int *>(out) = value;
}

inline key_param_binding *kp(void *binding)
{
    JX_ASSERT(binding);
    return static_cast<key_param_binding *>(binding);
}

inline int byte_of(cfg_pool *pool, int ogrp, int ugrp, int index, int def = 0)
{
    // Starting from def keeps the result defined even where the pool call leaves v alone.
    int v = def;
    pool_get_byte(pool, ogrp, ugrp, index, &v, def);
    return v;
}

inline int word_of(cfg_pool *pool, int ogrp, int ugrp, int index, int def = 0)
{
    int v = def;
    pool_get_word(pool, ogrp, ugrp, index, &v, def);
    return v;
}

inline std::uint32_t dword_of(cfg_pool *pool, int ogrp, int ugrp, int index, std::uint32_t def = 0)
{
    std::uint32_t v = def;
    pool_get_dword(pool, ogrp, ugrp, index, &v, def);
    return v;
}

inline int pool_decimals(cfg_pool *pool)
{
    return byte_of(pool, CFG_CURRENCY_DIGITS, 2);
}

inline std::int64_t power_of_ten(int n)
{
    // The loop stops after nine factors, so the result is at most 1000000000; n of zero or less
    // gives 1.
    std::int64_t p = 1;
    for (int i = 0; i < n && i < 9; i++)
        p *= 10;
    return p;
}

} // namespace extra_detail
