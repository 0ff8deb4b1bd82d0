/*
 * Connects the fields of web forms with the configuration data of a telephone system. A binding
 * holds the pool, an address and a few parameters; a getter reads the pool and fills the form's
 * value, and the matching setter checks access, converts the posted value, stores it and reports
 * whether something changed. Item bindings map one value to one element, key parameter bindings
 * encode a part of an element, and field bindings edit bytes in the pool's door, port, slot and
 * line records. Setters for a part read the old content first, so that neighbouring parts survive.
 */
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_extra_detail.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/tools_date.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_answering.h"
#include "server/pbxdata/pbx_button_templates.h"
#include "server/pbxdata/pbx_conversion.h"
#include "server/pbxdata/pbx_date.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_eib_addresses.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"

using namespace extra_detail;

// ---------------------------------------------------------------- bindings

item_binding *new_item_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_kind value_type, int clamp,
                               std::uint32_t range, int reset_required, item_after_set after_set)
{
    // Allocated with jx_calloc and released by item_binding_free. The initializer follows the
    // order of the struct's fields, which differs from the order of the parameters. Group numbers
    // are cut to 8 bits and the index to 16.
    auto *b = static_cast<item_binding *>(jx_calloc(sizeof(item_binding)));
    *b = {pool,
          static_cast<std::uint8_t>(ogrp),
          static_cast<std::uint8_t>(ugrp),
          static_cast<std::uint16_t>(index),
          clamp,
          range,
          value_type,
          reset_required,
          after_set};
    return b;
}

namespace
{

// Shared by the plain factories below. With clamp at 0, item_binding_set never looks at the range,
// so its 0 does not limit anything.
item_binding *unclamped(cfg_pool *pool, int ogrp, int ugrp, int index, item_kind kind, item_options options)
{
    return new_item_binding(pool, ogrp, ugrp, index, kind, 0, 0, options.reset_required, options.after_set);
}

} // namespace

item_binding *byte_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options)
{
    return unclamped(pool, ogrp, ugrp, index, item_kind::byte, options);
}

item_binding *flag_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options)
{
    return unclamped(pool, ogrp, ugrp, index, item_kind::flag, options);
}

item_binding *word_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options)
{
    return unclamped(pool, ogrp, ugrp, index, item_kind::word, options);
}

item_binding *signed_word_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options)
{
    return unclamped(pool, ogrp, ugrp, index, item_kind::signed_word, options);
}

item_binding *text_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options)
{
    return unclamped(pool, ogrp, ugrp, index, item_kind::text, options);
}

item_binding *dword_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options)
{
    return unclamped(pool, ogrp, ugrp, index, item_kind::dword, options);
}

item_binding *block_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options)
{
    return unclamped(pool, ogrp, ugrp, index, item_kind::block, options);
}

item_binding *reversed_block_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options)
{
    return unclamped(pool, ogrp, ugrp, index, item_kind::reversed_block, options);
}

key_param_binding *new_key_param_binding(cfg_pool *pool, int ogrp, int ugrp, int index, int part, int param_a,
                                         int param_b)
{
    // What param_a, param_b and part mean is up to the setter and getter used with the binding.
    // For durations they are minimum, maximum and format bits; for phone keys param_a is the
    // expected function code and part selects the parameter.
    auto *b = static_cast<key_param_binding *>(jx_calloc(sizeof(key_param_binding)));
    *b = {pool,
          static_cast<std::uint8_t>(ogrp),
          static_cast<std::uint8_t>(ugrp),
          static_cast<std::uint16_t>(index),
          param_a,
          param_b,
          part};
    return b;
}

field_binding *new_field_binding(cfg_pool *pool, int a, int b, int c)
{
    // The three numbers are interpreted by the record functions further down: usually a selects
    // the record, b the position in it and c the kind of field.
    auto *f = static_cast<field_binding *>(jx_calloc(sizeof(field_binding)));
    *f = {pool, a, b, c};
    return f;
}

// Each session's pool is found by the session id. The result is null without a navigator, a
// session or a pool manager, so callers have to check it.
cfg_pool *session_pool(navigator_object *navigator)
{
    if (!navigator || !navigator->session || !cfg_pools)
        return nullptr;
    return cfgpool_manager_find(cfg_pools, navigator->session->id);
}

session_var_binding *new_session_var_binding(cfg_pool *pool, navigator_object *navigator,
                                             const char *field_name, const char *variable_name, int kind)
{
    // Both names are copied and belong to the binding, so the caller's strings may go away. Null
    // names become empty ones. The navigator is only referenced and must outlive the binding.
    auto *b = static_cast<session_var_binding *>(jx_calloc(sizeof(session_var_binding)));
    *b = {pool, navigator, jx_strdup(field_name ? field_name : ""),
          jx_strdup(variable_name ? variable_name : ""), kind};
    return b;
}

// A null binding is a programming error here and in key_param_binding_free, whereas the field and
// session variable versions accept null.
void item_binding_free(void *binding)
{
    JX_ASSERT(binding);
    jx_free(binding);
}

void key_param_binding_free(void *binding)
{
    JX_ASSERT(binding);
    jx_free(binding);
}

void field_binding_free(void *binding)
{
    if (binding)
        jx_free(binding);
}

void session_var_binding_free(void *binding)
{
    if (!binding)
        return;
    // The two copied names go first, as the struct holding their pointers is gone after the last
    // call.
    auto *b = static_cast<session_var_binding *>(binding);
    jx_free(b->field_name);
    jx_free(b->variable_name);
    jx_free(b);
}

const char *item_binding_field_name(void *binding)
{
    // The name lives in a static buffer that the next call overwrites, so it has to be used or
    // copied before asking for another. Group 3, 2 and index 7 give "cfg_3_2_7".
    static char name[64];
    const auto *b = static_cast<const item_binding *>(binding);
    std::snprintf(name, sizeof name, "cfg_%u_%u_%u", b->ogrp, b->ugrp, b->index);
    return name;
}

const char *key_param_binding_field_name(void *binding)
{
    // The part is added to the name because several fields of a form may edit the same element;
    // without it their names would collide.
    static char name[64];
    const auto *b = static_cast<const key_param_binding *>(binding);
    std::snprintf(name, sizeof name, "cfg_%u_%u_%u_%i", b->ogrp, b->ugrp, b->index, b->part);
    return name;
}

const char *field_binding_field_name(void *binding)
{
    // Returned from a static buffer as well. The "wt" keeps these names apart from those of
    // elements: an item with the same three numbers has the plain "cfg_" prefix.
    static char name[64];
    const auto *b = static_cast<const field_binding *>(binding);
    std::snprintf(name, sizeof name, "cfg_wt_%i_%i_%i", b->a, b->b, b->c);
    return name;
}

const char *session_var_binding_field_name(void *binding)
{
    return static_cast<const session_var_binding *>(binding)->field_name;
}

// Returns what the pool setter reports, or 0 when access is refused or the kind is unknown. The
// steps after the switch run in those cases too.
int item_binding_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<item_binding *>(binding);
    JX_ASSERT(b && b->pool);
    cfg_pool *pool = b->pool;
    int result = 0;
    if (may_change(pool, b->ogrp, b->ugrp, b->index)) {
        switch (b->value_type) {
        case item_kind::byte:
        case item_kind::flag:
            JX_ASSERT(size == 4);
            result = pool_set_byte(pool, b->ogrp, b->ugrp, b->index, int_of(value) & 0xFF, 0);
            break;
        case item_kind::word:
        case item_kind::signed_word: {
            JX_ASSERT(size == 4);
            // The value is cut to 16 bits before it is clamped, and compared unsigned. The range
            // holds the minimum in its upper and the maximum in its lower half: with 0x00010064
            // the limits are 1 and 100, so 0 is stored as 1 and 500 as 100.
            unsigned v = static_cast<unsigned>(int_of(value)) & 0xFFFF;
            if (b->clamp)
                v = std::min(std::max(v, static_cast<unsigned>(b->range >> 16)),
                             static_cast<unsigned>(b->range & 0xFFFF));
            result = pool_set_word(pool, b->ogrp, b->ugrp, b->index, static_cast<int>(v), 0);
            break;
        }
        case item_kind::text:
            JX_ASSERT(size == 4);
            result = pool_set_string(pool, b->ogrp, b->ugrp, b->index, text_in(value), 0);
            break;
        case item_kind::block:
            result = pool_set_block(pool, b->ogrp, b->ugrp, b->index, value, size, 0);
            break;
        // The form's last byte is stored first: 01 02 03 becomes 03 02 01. The copy is needed
        // because the posted value is constant, and at least one byte is allocated so that size 0
        // does not ask for nothing.
        case item_kind::reversed_block: {
            auto *reversed =
                static_cast<std::uint8_t *>(jx_alloc(static_cast<std::size_t>(std::max(size, 1))));
            for (int i = 0; i < size; i++)
                reversed[i] = static_cast<const std::uint8_t *>(value)[size - 1 - i];
            result = pool_set_block(pool, b->ogrp, b->ugrp, b->index, reversed, size, 0);
            jx_free(reversed);
            break;
        }
        case item_kind::dword:
            JX_ASSERT(size == 4);
            result = pool_set_dword(pool, b->ogrp, b->ugrp, b->index,
                                    static_cast<std::uint32_t>(int_of(value)), 0);
            break;
        default:
            break;
        }
    }
    // A restart of the system is requested only for a change that was really stored, so posting an
    // unchanged form does not cause one.
    if (b->reset_required && result)
        pool->reset_required = 1;
    // Called after refused and unchanged values as well; the callback must look at the result it
    // is given before acting on it.
    if (b->after_set)
        b->after_set(b, result);
    return result;
}

// Counterpart of item_binding_set, without an access check. Out must have room for the given size;
// an unknown kind leaves it as it was.
void item_binding_get(void *binding, void *out, int size)
{
    auto *b = static_cast<item_binding *>(binding);
    JX_ASSERT(b && b->pool);
    cfg_pool *pool = b->pool;
    switch (b->value_type) {
    case item_kind::byte:
    case item_kind::flag:
        JX_ASSERT(size == 4);
        put_int(out, byte_of(pool, b->ogrp, b->ugrp, b->index, 0));
        break;
    case item_kind::word:
        JX_ASSERT(size == 4);
        put_int(out, word_of(pool, b->ogrp, b->ugrp, b->index, -1));
        break;
    case item_kind::text: {
        JX_ASSERT(size == 4);
        // If the pool has no text, an empty heap string is handed out instead of a literal, so the
        // receiver can treat both outcomes alike.
        char *text = nullptr;
        pool_get_string(pool, b->ogrp, b->ugrp, b->index, &text);
        *static_cast<char **>(out) = text ? text : jx_strdup("");
        break;
    }
    case item_kind::signed_word:
        JX_ASSERT(size == 4);
        // The cast extends the sign: a stored 0xFFFF is given as -1 here, while the plain word
        // kind gives 65535.
        put_int(out, static_cast<std::int16_t>(word_of(pool, b->ogrp, b->ugrp, b->index, 0)));
        break;
    case item_kind::block:
        // Cleared first, so bytes that the pool does not fill are zero and not left over from the
        // caller.
        std::memset(out, 0, static_cast<std::size_t>(size));
        pool_get_block(pool, b->ogrp, b->ugrp, b->index, out, size);
        break;
    case item_kind::reversed_block: {
        // Read into a zeroed buffer and then turned round, undoing the order that item_binding_set
        // stored: 03 02 01 comes out as 01 02 03.
        auto *buffer = static_cast<std::uint8_t *>(jx_calloc(static_cast<std::size_t>(std::max(size, 1))));
        pool_get_block(pool, b->ogrp, b->ugrp, b->index, buffer, size);
        for (int i = 0; i < size; i++)
            static_cast<std::uint8_t *>(out)[i] = buffer[size - 1 - i];
        jx_free(buffer);
        break;
    }
    case item_kind::dword:
        JX_ASSERT(size == 4);
        put_int(out, static_cast<int>(dword_of(pool, b->ogrp, b->ugrp, b->index, 0)));
        break;
    default:
        break;
    }
}

// Keeps a form value in the session's variables instead of the pool. Kind 0 is text and kind 1 an
// integer written as decimal text. It returns 0 even after storing, because no configuration data
// changed.
int session_var_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<session_var_binding *>(binding);
    JX_ASSERT(b && size == 4);
    if (!b->navigator || !b->navigator->vars)
        return 0;
    if (b->kind == 0) {
        variables_set(b->navigator->vars, b->variable_name, text_in(value));
    } else if (b->kind == 1) {
        char text[32];
        std::snprintf(text, sizeof text, "%i", int_of(value));
        variables_set(b->navigator->vars, b->variable_name, text);
    }
    return 0;
}

void session_var_get(void *binding, void *out, int size)
{
    auto *b = static_cast<session_var_binding *>(binding);
    JX_ASSERT(b && size == 4);
    // A missing navigator, variable set or variable all end up as null, which is then shown as an
    // empty text or 0. Other kinds leave out untouched.
    const char *text =
        b->navigator && b->navigator->vars ? variables_get(b->navigator->vars, b->variable_name) : nullptr;
    if (b->kind == 0)
        put_text(out, text ? text : "");
    else if (b->kind == 1)
        put_int(out, text ? std::atoi(text) : 0);
}

// Setter for fields that are shown but not stored: whatever is posted is dropped and reported as
// unchanged.
int ignore_set(void *, const void *, int)
{
    return 0;
}

int apply_part_setter(cfg_pool *pool, int ogrp, int ugrp, int index, int part, int param_a, int param_b,
                      const void *value, int size, pbx_binding_setter setter)
{
    // Lets a setter run without an allocated binding. The temporary one is gone on return, so the
    // setter must not keep its address. Only the low byte of part is passed on.
    key_param_binding b{pool,
                        static_cast<std::uint8_t>(ogrp),
                        static_cast<std::uint8_t>(ugrp),
                        static_cast<std::uint16_t>(index),
                        param_a,
                        param_b,
                        part & 0xFF};
    return setter(&b, value, size);
}

// ---------------------------------------------------------------- money

char *cost_to_text(cfg_pool *pool, std::int32_t amount, int decimals)
{
    // -1 is the mark for "no amount" and not a debt of one unit, so it is handled before the sign.
    if (amount == -1)
        return jx_strdup("-");
    // 255 asks for the pool's own number of decimals, or 2 without a pool. The limits 0 to 9 keep
    // the power of ten within a range where the digits below fit.
    const int d = std::clamp(decimals == 255 ? (pool ? pool_decimals(pool) : 2) : decimals, 0, 9);
    const std::int64_t p = power_of_ten(d);
    // The sign is written once, before the whole part: -5 with two decimals is "-0,05".
    const std::int64_t size = amount < 0 ? -static_cast<std::int64_t>(amount) : amount;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld", amount < 0 ? "-" : "", static_cast<long long>(size / p));
    if (d > 0) {
        // The remainder with d digits, leading zeros kept.
        std::string whole = text;
        std::string fraction(static_cast<std::size_t>(d), '0');
        // With two decimals, 12345 has the whole part 123 and the remainder 45, giving "123,45".
        // For 7 the digits are filled from the right into "00", giving "0,07".
        std::int64_t r = size % p;
        for (int i = d - 1; i >= 0; i--, r /= 10)
            fraction[static_cast<std::size_t>(i)] = static_cast<char>('0' + r % 10);
        whole += "," + fraction;
        // The longest result, a ten-digit amount with sign and comma, takes 12 characters, so a
        // 32-bit amount stays within the 15.
        if (whole.size() <= 15)
            std::snprintf(text, sizeof text, "%s", whole.c_str());
    }
    text[15] = '\0';
    return jx_strdup(text);
}

namespace
{
// The amount a text says, sign included and not held to any range.
std::int64_t typed_cost(cfg_pool *pool, const char *text, int decimals)
{
    // Reads "1,5" with two decimals as 150: the whole part gives 100, and the single digit 5 is
    // scaled by 10. The result is in the smallest unit and 64 bits wide, so callers can compare it
    // with their limit before narrowing it.
    const int d = std::min(decimals == 255 ? (pool ? pool_decimals(pool) : 2) : decimals, 9);
    while (*text == ' ')
        text++;
    // The sign is remembered apart from the number because "-0,05" has a whole part of 0, which
    // carries no sign; the result is still -5.
    bool negative = *text == '-';
    if (negative)
        text++;
    const char *comma = std::strchr(text, ',');
    // The whole part is held below 3e9: more fits no element, and times
    // 10^9 it still fits the 64 bits.  A second sign ("--5") keeps the
    // amount negative, so that it is refused rather than taken as 5.
    long long whole = std::strtoll(text, nullptr, 10);
    if (whole < 0) {
        negative = true;
        whole = whole < -3000000000LL ? 3000000000LL : -whole;
    }
    std::int64_t amount = std::min<long long>(whole, 3000000000LL) * power_of_ten(d);
    if (comma) {
        // A fraction of more digits than the decimals is dropped whole.
        int n = 0;
        // Digits beyond the decimals are counted but not added. The count then shows that the
        // fraction is too long: "1,055" with two decimals gives 100.
        std::int64_t fraction = 0;
        for (const char *c = comma + 1; *c >= '0' && *c <= '9'; c++, n++)
            if (n < d)
                fraction = fraction * 10 + (*c - '0');
        if (n > 0 && n <= d)
            amount += fraction * power_of_ten(d - n);
    }
    // The sign is applied last, to whole part and fraction together.
    return negative ? -amount : amount;
}
} // namespace

// Holds the amount within 0 to 0x7FFFFFFF instead of refusing it as cost_set does. With
// no_entry_allowed, an empty text or one containing "-" gives -1; without it, "-5" ends up as 0.
std::int32_t cost_from_text(cfg_pool *pool, const char *text, int no_entry_allowed, int decimals)
{
    if (!text)
        text = "";
    if (no_entry_allowed && (!*text || std::strchr(text, '-')))
        return -1;
    const std::int64_t amount = typed_cost(pool, text, decimals);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(amount, 0, 0x7FFFFFFF));
}

namespace
{
// A typed amount the element cannot hold (negative, or above maximum) is
// refused with a warning instead of being stored as another amount.
bool cost_fits(cfg_pool *pool, const char *text, std::int64_t amount, std::int64_t maximum, int decimals)
{
    if (amount >= 0 && amount <= maximum)
        return true;
    // The limit is formatted with the same decimals as the typed text, so the warning speaks the
    // user's units: 65535 with two decimals is shown as "655,35". The callers' limits fit 32 bits.
    char *top = cost_to_text(pool, static_cast<std::int32_t>(maximum), decimals);
    char detail[256];
    localize_snprintf(setup_texts(), "text_cost_out_of_range", detail, sizeof detail, text, top);
    jx_free(top);
    error_log_add(current_error_log, ERROR_LOG_INFO, text_of("warning"), detail, 0);
    return false;
}
} // namespace

// The element's group decides width and scale: 3 holds words, 16 and 61 hold double words. A
// refused amount leaves the stored one as it is and returns 0, after cost_fits has logged the
// warning. Other addresses are ignored.
int cost_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (!may_change(b))
        return 0;
    const char *text = text_in(value);
    // Without "floatcost" amounts are whole units with no decimals; with it the pool's number of
    // decimals applies.
    const bool floatcost = has(pool, "floatcost");
    if (b->ogrp == 3 && (b->ugrp == 2 || b->ugrp == 5)) {
        // A word: an amount beyond it would be stored as another one.
        const std::int64_t v = typed_cost(pool, text, floatcost ? 255 : 0);
        // The check works on the 64-bit amount before it is narrowed. With two decimals "700,00"
        // is 70000, more than the word's 65535, and is refused.
        if (!cost_fits(pool, text, v, 0xFFFF, floatcost ? 255 : 0))
            return 0;
        return pool_set_word(pool, b->ogrp, b->ugrp, b->index, static_cast<int>(v), 0);
    }
    if (b->ogrp == 16 && b->ugrp == 1) {
        // A "-" or nothing is no limit, so no typed limit is negative.
        const int mode = has(pool, "limit_mode") ? byte_of(pool, CFG_COST_LIMIT_MODE, 0) : 1;
        const int decimals = floatcost && mode ? 255 : 0;
        // No limit is kept as -1, stored as 0xFFFFFFFF, which cost_get turns back into "-".
        std::int64_t v = -1;
        if (*text && !std::strchr(text, '-')) {
            v = typed_cost(pool, text, decimals);
            if (!cost_fits(pool, text, v, 0x7FFFFFFF, decimals))
                return 0;
        }
        return pool_set_dword(pool, b->ogrp, b->ugrp, b->index, static_cast<std::uint32_t>(v), 0);
    }
    if (b->ogrp == 61) {
        // Same mark for no amount, but this group has a fixed scale of two decimals, independent
        // of the pool's settings.
        std::int64_t v = -1;
        if (*text && !std::strchr(text, '-')) {
            v = typed_cost(pool, text, 2);
            if (!cost_fits(pool, text, v, 0x7FFFFFFF, 2))
                return 0;
        }
        return pool_set_dword(pool, b->ogrp, b->ugrp, b->index, static_cast<std::uint32_t>(v), 0);
    }
    return 0;
}

void cost_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    // The scale has to be chosen as in cost_set. A missing limit in group 16 falls back to
    // 0xFFFFFFFF and shows "-", while a missing amount in group 61 falls back to 0 and shows
    // "0,00".
    const bool floatcost = has(pool, "floatcost");
    if (b->ogrp == 3 && (b->ugrp == 2 || b->ugrp == 5)) {
        const int w = word_of(pool, b->ogrp, b->ugrp, b->index, 0);
        if (floatcost) {
            *static_cast<char **>(out) = cost_to_text(pool, w, 255);
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "%i", w);
            put_text(out, text);
        }
    } else if (b->ogrp == 16 && b->ugrp == 1) {
        const int mode = has(pool, "limit_mode") ? byte_of(pool, CFG_COST_LIMIT_MODE, 0) : 1;
        const auto v = static_cast<std::int32_t>(dword_of(pool, b->ogrp, b->ugrp, b->index, 0xFFFFFFFFu));
        if (floatcost && mode) {
            *static_cast<char **>(out) = cost_to_text(pool, v, 255);
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "%i", v);
            put_text(out, v == -1 ? "-" : text);
        }
    } else if (b->ogrp == 61) {
        *static_cast<char **>(out) =
            cost_to_text(pool, static_cast<std::int32_t>(dword_of(pool, b->ogrp, b->ugrp, b->index, 0)), 2);
    }
}

// ---------------------------------------------------------------- durations, codes, dates

int duration_set(void *binding, const void *value, int size)
{
    // param_a and param_b are the limits of the duration. In part, bit 8 selects a byte instead of
    // a word; bit 2 only chooses the unit that duration_get shows, so nothing is converted here.
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    const int minimum = b->param_a, maximum = b->param_b;
    // The number is read up to the first other character, so the text that duration_get produced,
    // such as "90 s", can be posted back and gives 90.
    int v = static_cast<int>(static_cast<unsigned>(std::atoi(text_in(value))) & 0xFFFF);
    v = std::max(v, minimum);
    v = std::min(v, maximum);
    if (b->part & 8)
        return pool_set_byte(b->pool, b->ogrp, b->ugrp, b->index, v & 0xFF, 0);
    return pool_set_word(b->pool, b->ogrp, b->ugrp, b->index, v & 0xFFFF, 0);
}

void duration_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    // The width must be chosen by the same bit 8 as in duration_set, since a byte and a word are
    // read by different pool functions.
    const int v = b->part & 8 ? byte_of(b->pool, b->ogrp, b->ugrp, b->index, 0)
                              : word_of(b->pool, b->ogrp, b->ugrp, b->index, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%i %s", v, text_of(b->part & 2 ? "text_m_short" : "text_s_short"));
    put_text(out, text);
}

// What a set code shows in place of its digits; posted back unchanged it
// keeps the stored code.
static constexpr const char *CODE_MASK = "****";

int code_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    const char *text = text_in(value);
    // The mask is tested before anything is parsed. Without this, saving a form whose code was not
    // touched would replace the code by 0000.
    if (std::strcmp(text, CODE_MASK) == 0 || !may_change(b))
        return 0;
    // Stays all zero for an empty text or one with "-", which clears the code. Five bytes are
    // stored: four digits and a zero.
    char code[5] = {};
    if (*text && !std::strchr(text, '-')) {
        char digits[16];
        // Short codes are filled with leading zeros, so "12" becomes "0012"; of a longer number
        // the first four digits are kept. Masking off the sign bit limits the output to ten
        // digits, within the buffer.
        std::snprintf(digits, sizeof digits, "%04i", std::atoi(text) & 0x7FFFFFFF);
        std::memcpy(code, digits, 4);
    }
    return pool_set_block(b->pool, b->ogrp, b->ugrp, b->index, code, 5, 0);
}

// The digits themselves are not given out. Both possible texts fit code_set: the mask keeps the
// stored code, and "-" leaves an unset code unset.
void code_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    char code[5] = {};
    const int found = pool_get_block(b->pool, b->ogrp, b->ugrp, b->index, code, 4);
    put_text(out, found && code[0] ? CODE_MASK : "-");
}

void date_value_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    // Zero means that nothing was recorded and gives an empty text, whatever the format in
    // param_a.
    const std::uint32_t v = dword_of(b->pool, b->ogrp, b->ugrp, b->index, 0);
    char text[128] = "";
    if (v != 0) {
        if (b->param_a == 0 || b->param_a == 1) {
            pbx_date d{};
            seconds_to_pbx_time(v, &d);
            // Two-digit years from 96 on belong to the 1900s and smaller ones to the 2000s: 97 is
            // 1997 and 24 is 2024.
            const int year = d.year < 96 ? 2000 + d.year : 1900 + d.year;
            if (b->param_a == 0)
                std::snprintf(text, sizeof text, "%02i.%02i.%02i", d.day, d.month, year);
            else
                std::snprintf(text, sizeof text, "%02i.%02i.%02i %.2i:%.2i:%.2i", d.day, d.month, year,
                              d.hour, d.minute, d.second);
        } else if (b->param_a == 2) {
            // Format 2 is a length of time, not a date. 93784 seconds give 1 day, 2 hours and 3
            // minutes; the remaining 4 seconds are not shown.
            std::snprintf(text, sizeof text, "%u %s %u %s %u %s", v / 86400, text_of("text_d"), v / 3600 % 24,
                          text_of("text_h"), v / 60 % 60, text_of("text_m"));
        }
    }
    put_text(out, text);
}

// ---------------------------------------------------------------- markers, masks, three-state words

int port_marker_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (!may_change(b))
        return 0;
    // The form posts on or off, but the element holds a particular marker value: param_a for on, 0
    // for off.
    const int next = int_of(value) ? b->param_a : 0;
    int stored = 0;
    const int exists = pool_get_byte(pool, b->ogrp, b->ugrp, b->index, &stored, 0);
    // A marker may not be taken away from the port that the settings name as "tfe_voice_port" or
    // "moh_port" while its value is below the respective bound. The variable's presence is tested
    // first, so an absent setting cannot match a port number.
    if (exists && next == 0) {
        const bool voice = variables_get(pool->pbx_values, "tfe_voice_port") &&
                           b->index == value_of(pool, "tfe_voice_port") && stored < 9;
        const bool hold = variables_get(pool->pbx_values, "moh_port") &&
                          b->index == value_of(pool, "moh_port") && stored < 10;
        if (voice || hold)
            return 0;
    }
    // Creating the element counts as a change even when 0 is stored. The flag is set before the
    // write because afterwards the old state can no longer be compared.
    if (!exists || stored != next)
        pool->reset_required = 1;
    return pool_set_byte(pool, b->ogrp, b->ugrp, b->index, next, 0);
}

void port_marker_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    int stored = -1;
    // On means that exactly this binding's marker is stored. A port carrying a different marker is
    // shown as off.
    const int exists = pool_get_byte(b->pool, b->ogrp, b->ugrp, b->index, &stored, -1);
    put_int(out, exists && stored == b->param_a ? 1 : 0);
}

int mask_and_byte_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    // The element holds four mask bytes and one extra byte; part 0 edits the mask, other parts the
    // byte. It is changed in place, so elements flagged as outside have to be refused here.
    cfg_data *element = cfgp_find(pool, b->ogrp, b->ugrp, b->index);
    if ((element && (element->flags & CFGDATA_OUTSIDE)) || !may_change(b))
        return 0;
    // A missing element is created with five zero bytes and one of unexpected length is reset to
    // that. Length 6 is accepted, and its sixth byte is kept because the code below writes the
    // first five at most.
    if (!element || (element->dl != 5 && element->dl != 6)) {
        const std::uint8_t zeros[5] = {};
        if (!element) {
            element = cfgdata_new(b->ogrp, b->ugrp, b->index, 5, zeros, 0);
            cfgp_insert(pool, element);
        } else {
            cfgdata_set_data(element, zeros, 5, 0);
        }
    }
    // Fetched only now, since the branch above may have created the element or replaced its data.
    std::uint8_t *bytes = cfgdata_bytes(element);
    if (b->part == 0) {
        const auto *set = static_cast<const std::uint8_t *>(value);
        if (std::memcmp(bytes, set, 4) == 0)
            return 0;
        std::memcpy(bytes, set, 4);
    } else {
        const int v = int_of(value) & 0xFF;
        if (bytes[4] == v)
            return 0;
        bytes[4] = static_cast<std::uint8_t>(v);
    }
    // The bytes were written directly and not through a pool setter, so the element has to be
    // marked as changed by hand.
    mark_dirty(element);
    return 1;
}

void mask_and_byte_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    const cfg_data *element = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index);
    // Without a well-formed element out keeps what the caller put there, so the caller should
    // preset it.
    if (!element || (element->dl != 5 && element->dl != 6))
        return;
    if (b->part == 0)
        std::memcpy(out, cfgdata_bytes(element), 4);
    else
        put_int(out, cfgdata_bytes(element)[4]);
}

int masked_dword_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    // part is the mask of the bits that belong to this field. The posted value is added as it is
    // and so has to lie within the mask: with mask 0x0F, an old 0xA5 and a posted 3 give 0xA3.
    const auto mask = static_cast<std::uint32_t>(b->part);
    const std::uint32_t v = (dword_of(b->pool, b->ogrp, b->ugrp, b->index, 0) & ~mask) |
                            static_cast<std::uint32_t>(int_of(value));
    return pool_set_dword(b->pool, b->ogrp, b->ugrp, b->index, v, 0);
}

void masked_dword_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    put_int(out, static_cast<int>(dword_of(b->pool, b->ogrp, b->ugrp, b->index, 0) &
                                  static_cast<std::uint32_t>(b->part)));
}

// One word holds a state and a number. Mode 0 gives the state: 0 for 0xFFFF, otherwise 2 with bit
// 15 set and 1 without. Mode 1 gives the lower 15 bits. So 0x8005 is state 2 with number 5.
int tristate_decode(int word, int mode)
{
    word &= 0xFFFF;
    if (mode == 0)
        return word == 0xFFFF ? 0 : (word & 0x8000) ? 2 : 1;
    if (mode == 1)
        return word & 0x7FFF;
    return 0;
}

// Inverse of tristate_decode, working on the old word because the state and the number are posted
// separately. Mode 1 keeps bit 15 and replaces the rest: 0x8005 with the value 7 becomes 0x8007.
// An unknown mode or state returns the word unchanged.
int tristate_encode(int word, int mode, int value)
{
    word &= 0xFFFF;
    if (mode == 1)
        return (word & 0x8000) | (value & 0x7FFF);
    if (mode != 0)
        return word;
    switch (value) {
    case 0:
        return 0xFFFF;
    case 1:
        // Choosing the state that already holds keeps the number; a real switch starts again from
        // number 0. From 0x0005 the word stays, from 0x8005 it becomes 0.
        return word == 0xFFFF || (word & 0x8000) ? 0 : word;
    case 2:
        return word == 0xFFFF || !(word & 0x8000) ? 0x8000 : word;
    default:
        return word;
    }
}

int tristate_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    // A missing element is taken as 0xFFFF, which is state 0, the same starting point as in
    // tristate_get. part carries the mode.
    const int word = word_of(b->pool, b->ogrp, b->ugrp, b->index, 0xFFFF);
    return pool_set_word(b->pool, b->ogrp, b->ugrp, b->index, tristate_encode(word, b->part, int_of(value)),
                         0);
}

void tristate_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    put_int(out, tristate_decode(word_of(b->pool, b->ogrp, b->ugrp, b->index, 0xFFFF), b->part));
}

int tam_option_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    // The options are in group 81, and the second number decides how each is stored: as a bit, a
    // word, a three-state word or a whole byte. tam_option_get has to follow the same table.
    if (b->ogrp != 81 || !may_change(b))
        return 0;
    cfg_pool *pool = b->pool;
    switch (b->ugrp) {
    case 1: {
        if (b->part < 0 || b->part > 2)
            return 0;
        // Three switches share one byte, so the other bits are carried over: with 5 stored,
        // switching part 1 on gives 7, and switching part 0 off gives 4.
        const int bit = 1 << b->part;
        const int old = byte_of(pool, b->ogrp, b->ugrp, b->index, 0);
        return pool_set_byte(pool, b->ogrp, b->ugrp, b->index, int_of(value) ? old | bit : old & ~bit, 0);
    }
    case 4:
        return pool_set_word(pool, b->ogrp, b->ugrp, b->index, int_of(value) & 0xFFFF, 0);
    case 5:
        return tristate_set(binding, value, size);
    case 0:
    case 2:
    case 3:
        return pool_set_byte(pool, b->ogrp, b->ugrp, b->index, int_of(value) & 0xFF, 0);
    default:
        return 0;
    }
}

void tam_option_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (b->ogrp != 81)
        return;
    cfg_pool *pool = b->pool;
    switch (b->ugrp) {
    case 1:
        // A part outside 0 to 2 has no bit in this byte and leaves out unchanged.
        if (b->part >= 0 && b->part <= 2)
            put_int(out, byte_of(pool, b->ogrp, b->ugrp, b->index, 0) >> b->part & 1);
        break;
    case 4:
        put_int(out, word_of(pool, b->ogrp, b->ugrp, b->index, 0));
        break;
    case 5:
        tristate_get(binding, out, size);
        break;
    case 0:
    case 2:
    case 3:
        put_int(out, byte_of(pool, b->ogrp, b->ugrp, b->index, 0));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- member lists

int member_list_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    const auto *list = static_cast<const multilist_value *>(value);
    // Ten entries and a closing zero; unused places are zero too, which the getter takes as empty.
    // The flag in bit 31 of an entry moves to bit 7 of the byte, so 0x80000005 is stored as 0x85.
    std::uint8_t block[11] = {};
    const int n = std::clamp(list->count, 0, 10);
    for (int i = 0; i < n; i++)
        block[i] = static_cast<std::uint8_t>((list->entries[i] & 0x7F) |
                                             ((static_cast<unsigned>(list->entries[i]) >> 31) ? 0x80 : 0));
    return pool_set_block(b->pool, b->ogrp, b->ugrp, b->index, block, sizeof block, 0);
}

void member_list_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    auto *list = static_cast<multilist_value *>(jx_calloc(sizeof(multilist_value)));
    // Empty places are skipped, so the list comes out without gaps. Elements shorter than ten
    // bytes are read up to their own length, and a missing one gives an empty list. Out receives a
    // newly allocated list.
    if (const cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index))
        for (int i = 0; i < 10 && i < e->dl; i++) {
            const int v = cfgdata_bytes(e)[i];
            if (v)
                list->entries[list->count++] = static_cast<int>((v & 0x7F) | ((v & 0x80) ? 0x80000000u : 0));
        }
    *static_cast<multilist_value **>(out) = list;
}

int acl_list_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    const auto *list = static_cast<const multilist_value *>(value);
    std::uint8_t block[11];
    // 0xFF marks a free place here, unlike the member list, because 0 is an ordinary entry. The
    // eleventh byte stays zero.
    std::memset(block, 0xFF, 10);
    block[10] = 0;
    int n = 0;
    bool all = false;
    for (int i = 0; i < std::clamp(list->count, 0, 10); i++) {
        const int v = list->entries[i] & 0xFF;
        // 254 is held back and written once after the other entries: 254, 3, 7 is stored as 3, 7,
        // 254. As at most ten entries are read, there is still room for it.
        if (v == 254)
            all = true;
        else if (n < 10)
            block[n++] = static_cast<std::uint8_t>(v);
    }
    if (all && n < 10)
        block[n] = 254;
    return pool_set_block(b->pool, b->ogrp, b->ugrp, b->index, block, sizeof block, 0);
}

void acl_list_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    auto *list = static_cast<multilist_value *>(jx_calloc(sizeof(multilist_value)));
    // 254 is passed on like other values; only free places are dropped. The fresh list starts with
    // a count of zero, which serves as the write position.
    if (const cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index))
        for (int i = 0; i < 10 && i < e->dl; i++)
            if (cfgdata_bytes(e)[i] != 0xFF)
                list->entries[list->count++] = cfgdata_bytes(e)[i];
    *static_cast<multilist_value **>(out) = list;
}

// ---------------------------------------------------------------- announcement channels and pairs

int channel_owner_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (!may_change(b))
        return 0;
    const int v = int_of(value) & 0xFF;
    // Part 0 replaces the subscriber, and param_a is the one who held the place before.
    // Subscribers of kind 0x80 are refused, but 0 is accepted to clear the place.
    if (b->part == 0) {
        if (v == 0 || subscriber_kind_of(pool, v) != 0x80) {
            // The first of the two attendant channels held by the old subscriber passes to the new
            // one, or becomes free with 0. Otherwise the channel would still point to the
            // subscriber who left.
            if (b->param_a)
                for (int c = 0; c < 2; c++)
                    if (byte_of(pool, CFG_ATTENDANT_SUBSCRIBER(c), -1) == b->param_a) {
                        pool_set_byte(pool, CFG_ATTENDANT_SUBSCRIBER(c), v, 0);
                        break;
                    }
            // Without a subscriber the announcement of this entry has no use, so it is reset
            // together with it.
            if (v == 0)
                pool_set_byte(pool, CFG_GROUP_ANNOUNCEMENT(b->index), 0, 0);
            return pool_set_byte(pool, b->ogrp, b->ugrp, b->index, v, 0);
        }
        return 0;
    }
    const int old = byte_of(pool, b->ogrp, b->ugrp, b->index, 255);
    // For other parts, param_a is the subscriber and 2 is the mode that needs a channel. It keeps
    // a channel it finds first or takes a free one, the latter only when the old mode was not 2.
    // Every other mode releases the channels it holds. If both belong to others, the mode is
    // stored all the same.
    for (int c = 0; c < 2; c++) {
        const int holder = byte_of(pool, CFG_ATTENDANT_SUBSCRIBER(c), 0);
        if (v == 2) {
            if (holder == b->param_a)
                break;
            if (holder == 0 && old != 2) {
                pool_set_byte(pool, CFG_ATTENDANT_SUBSCRIBER(c), b->param_a, 0);
                break;
            }
        } else if (holder == b->param_a) {
            pool_set_byte(pool, CFG_ATTENDANT_SUBSCRIBER(c), 0, 0);
        }
    }
    return pool_set_byte(pool, b->ogrp, b->ugrp, b->index, v, 0);
}

void channel_owner_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (b->part == 0 || b->part == 1)
        put_int(out, byte_of(b->pool, b->ogrp, b->ugrp, b->index, 0));
}

int byte_pair_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4 && b->part >= 0 && b->part <= 1);
    if (!may_change(b))
        return 0;
    std::uint8_t pair[2] = {};
    // The other half of the pair is read first, because the element is written as a whole.
    pool_get_block(b->pool, b->ogrp, b->ugrp, b->index, pair, 2);
    pair[b->part] = static_cast<std::uint8_t>(int_of(value));
    // In group 9 the first byte is forced to 1 while the menu entry is 0. This comes after the
    // posted byte is put in, so it also overrides a value posted for part 0.
    if (b->ugrp == 9 && byte_of(b->pool, CFG_ATTENDANT_MENU_7(b->index), 0) == 0)
        pair[0] = 1;
    return pool_set_block(b->pool, b->ogrp, b->ugrp, b->index, pair, 2, 0);
}

void byte_pair_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4 && b->part >= 0 && b->part <= 1);
    std::uint8_t pair[2] = {};
    pool_get_block(b->pool, b->ogrp, b->ugrp, b->index, pair, 2);
    put_int(out, pair[b->part]);
}

// ---------------------------------------------------------------- S0 columns

int s0_column_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (!may_change(b))
        return 0;
    const int v = int_of(value) & 0xFF;
    // Sixteen fixed columns where 255 means none. The block is preset to 255 before reading, so
    // columns missing in the pool count as none, and a posted 0 is turned into 255 as well.
    if (b->ugrp == 16) {
        if (b->part < 0 || b->part >= 16)
            return 0;
        std::uint8_t block[16];
        std::memset(block, 0xFF, sizeof block);
        pool_get_block(pool, b->ogrp, b->ugrp, b->index, block, 16);
        block[b->part] = static_cast<std::uint8_t>(v == 0 ? 255 : v);
        return pool_set_block(pool, b->ogrp, b->ugrp, b->index, block, 16, 0);
    }
    if (b->ugrp == 17) {
        // The number of columns is the smaller of what the port type allows and the system's "#s0"
        // value. It must be 1 to 19 to fit the buffer and must exceed part.
        const int n = std::min(port_phone_type_allowed(pool, b->index, 14), value_of(pool, "#s0"));
        if (n <= 0 || n >= 20 || b->part < 0 || b->part >= n)
            return 0;
        std::uint8_t block[20];
        std::memset(block, 0xFF, sizeof block);
        // Copies the old columns, no further than either length, and leaves the rest at 255. The
        // element is then written with exactly n bytes, so it follows a changed number of columns.
        // Here a posted 0 stays 0.
        if (const cfg_data *e = cfgp_find(pool, b->ogrp, b->ugrp, b->index))
            std::memcpy(block, cfgdata_bytes(e), static_cast<std::size_t>(std::min<int>(n, e->dl)));
        block[b->part] = static_cast<std::uint8_t>(v);
        return pool_set_block(pool, b->ogrp, b->ugrp, b->index, block, n, 0);
    }
    return 0;
}

void s0_column_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    const cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index);
    if (b->ugrp == 16) {
        int v = 255;
        // An element shorter than sixteen bytes is taken as having no entries. For group 17 a
        // shorter element is normal, so there the single column is checked against the length.
        if (e && e->dl >= 16 && b->part >= 0 && b->part < 16)
            v = cfgdata_bytes(e)[b->part];
        put_int(out, v == 0 ? 255 : v);
    } else if (b->ugrp == 17) {
        put_int(out, e && b->part >= 0 && b->part < e->dl ? cfgdata_bytes(e)[b->part] : 255);
    }
}

// ---------------------------------------------------------------- internet addresses, radio identity

const char *ip_to_text(std::uint32_t address)
{
    // Static, so the next call overwrites the text; copy it before converting a second address.
    // The address is expected in network byte order.
    static char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

void ip_text_filter(const char *text, safestring *out)
{
    unsigned parts[4];
    // Catches anything after the fourth number: sscanf then returns 5 instead of 4 and the text is
    // refused. An accepted text is written anew from its numbers, which removes leading zeros;
    // everything else gives the address with all bits set.
    char tail = 0;
    if (text && std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) == 4 &&
        parts[0] < 256 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256) {
        char quad[INET_ADDRSTRLEN];
        std::snprintf(quad, sizeof quad, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
        safestring_append(out, quad);
    } else {
        safestring_append(out, "255.255.255.255");
    }
}

std::uint32_t derive_range_address(std::uint32_t netmask, std::uint32_t address, std::uint32_t current,
                                   int first)
{
    // An end of the range that already lies in the own network and is not the own address was
    // chosen on purpose or is still valid, so it stays.
    if (current != address && (current & netmask) == (address & netmask))
        return current;
    // The sums need host byte order. With a mask of 24 bits and own host number 10, the first end
    // becomes 11 and the last 254, one below the broadcast number 255.
    const std::uint32_t host = ntohl(address), mask = ntohl(netmask);
    const std::uint32_t result = first ? host + 1 : ((host & mask) | ~mask) - 1;
    return htonl(result);
}

namespace
{

// The text of a typed setting (type byte, then the text).
std::uint32_t setting_address(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // Missing, empty or unreadable text gives 0. At most 39 characters are copied into a zeroed
    // buffer of 40, so the text is terminated although the element stores no zero.
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    char text[40] = {};
    if (e && e->dl > 1)
        std::memcpy(text, cfgdata_bytes(e) + 1, static_cast<std::size_t>(std::min<int>(e->dl - 1, 39)));
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1)
        return 0;
    return a.s_addr;
}

} // namespace

void refresh_range_address(cfg_pool *pool, int which, int ogrp, int ugrp)
{
    // Works on the stored settings: subgroup 2 holds the own address and 3 the netmask. Changes to
    // those must be in the pool before this is called. which 0 is the first end of the range,
    // other values the last.
    const std::uint32_t current = setting_address(pool, ogrp, ugrp, which);
    const std::uint32_t address = setting_address(pool, ogrp, 2, 0);
    const std::uint32_t netmask = setting_address(pool, ogrp, 3, 0);
    const std::uint32_t next = derive_range_address(netmask, address, current, which == 0);
    // The first byte is the type that setting_address skips, and the text follows. The length
    // counts the type byte and the characters, but not the closing zero.
    std::uint8_t block[32] = {1};
    std::snprintf(reinterpret_cast<char *>(block + 1), 31, "%s", ip_to_text(next));
    pool_set_block(pool, ogrp, ugrp, which, block,
                   1 + static_cast<int>(std::strlen(reinterpret_cast<char *>(block + 1))), 0);
}

char *rfpi_text(const std::uint8_t *bytes, int length)
{
    if (!bytes || length != 5)
        return jx_strdup("?");
    // Joins the five bytes into one 40-bit number, first byte highest, and writes its lower 39
    // bits as 13 octal digits from the right. Four zero bytes followed by 9 give eleven zeros and
    // "11".
    std::uint64_t v = 0;
    for (int i = 0; i < 5; i++)
        v = v << 8 | bytes[i];
    char text[16];
    for (int i = 12; i >= 0; i--) {
        text[i] = static_cast<char>('0' + (v & 7));
        v >>= 3;
    }
    text[13] = '\0';
    return jx_strdup(text);
}

void rfpi_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    const cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index);
    // The first five bytes of an element of at least five.
    *static_cast<char **>(out) = e && e->dl >= 5 ? rfpi_text(cfgdata_bytes(e), 5) : jx_strdup("?");
}

int eib_address_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    const char *text = text_in(value);
    // part 1 selects the physical address form, other parts the group form. eib_address_get uses
    // the same test, so the word is shown in the notation in which it was typed.
    const int word = b->part == 1 ? eib_parse_physical_address(text) : eib_parse_group_address(text);
    return pool_set_word(b->pool, b->ogrp, b->ugrp, b->index, word, 0);
}

void eib_address_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    const int word = word_of(b->pool, b->ogrp, b->ugrp, b->index, 0);
    *static_cast<char **>(out) =
        b->part == 1 ? eib_physical_address_text(b->pool, word) : eib_group_address_text(b->pool, word);
}

// ---------------------------------------------------------------- virtual I/O items

namespace
{

// The bits of the option byte that a part may touch. Parts 1 and 3 cover the same two bits and
// part 4 the higher of them, so they are different views of one place. 0 means there is no such
// part, and the setter and getter then do nothing.
int vio_mask(int part)
{
    switch (part) {
    case 0:
        return 0x1F;
    case 1:
    case 3:
        return 0xC0;
    case 2:
        return 0x20;
    case 4:
        return 0x80;
    default:
        return 0;
    }
}

// Leaves the number of the changed item in the page state of the pool. The jump variable is added
// when the item's type or first option changed, not for the bits of the option byte.
void vio_mark(cfg_pool *pool, int index, bool jump)
{
    char text[16];
    std::snprintf(text, sizeof text, "%i", index);
    variables_set(pool->page_state, "vio_index_modified", text);
    if (jump)
        variables_set(pool->page_state, "vio_index_jump", text);
}

} // namespace

int vio_item_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (!may_change(b))
        return 0;
    const auto v = static_cast<unsigned>(int_of(value));
    if (b->ogrp == 69 && b->ugrp == 2) {
        // Two elements travel in one number: 0x05030000 means type 5 and option 3. The single |
        // makes sure both are written; with || a changed type would skip the option.
        const int changed =
            pool_set_byte(pool, CFG_VIO_TYPE(b->index), static_cast<int>(v >> 24 & 0xFF), 0) |
            pool_set_byte(pool, CFG_VIO_OPTION_1(b->index), static_cast<int>(v >> 16 & 0xFF), 0);
        if (changed)
            vio_mark(pool, b->index, true);
        return changed;
    }
    if (b->ogrp == 69 && b->ugrp == 5) {
        const int mask = vio_mask(b->part);
        if (!mask)
            return 0;
        // Only the part's bits are exchanged. With 0x25 stored, part 0 and the value 3 give 0x23:
        // bit 5 belongs to part 2 and stays.
        const int old = byte_of(pool, b->ogrp, b->ugrp, b->index, 0);
        const int changed =
            pool_set_byte(pool, b->ogrp, b->ugrp, b->index, (old & ~mask) | (static_cast<int>(v) & mask), 0);
        if (changed)
            vio_mark(pool, b->index, false);
        return changed;
    }
    // Two separate fields share this element, so the pair is read, one byte replaced and both
    // written. No page state is left for it.
    if (b->ogrp == 71 && b->ugrp == 5 && (b->part == 0 || b->part == 1)) {
        std::uint8_t pair[2] = {};
        pool_get_block(pool, b->ogrp, b->ugrp, b->index, pair, 2);
        pair[b->part] = static_cast<std::uint8_t>(v);
        return pool_set_block(pool, b->ogrp, b->ugrp, b->index, pair, 2, 0);
    }
    return 0;
}

void vio_item_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (b->ogrp == 69 && b->ugrp == 2) {
        // Puts the two elements back into the layout that vio_item_set takes apart, so an
        // unchanged choice posts the number it was given.
        put_int(out,
                static_cast<int>(static_cast<unsigned>(byte_of(pool, CFG_VIO_TYPE(b->index), 0)) << 24 |
                                 static_cast<unsigned>(byte_of(pool, CFG_VIO_OPTION_1(b->index), 0)) << 16));
    } else if (b->ogrp == 69 && b->ugrp == 5) {
        if (const int mask = vio_mask(b->part))
            put_int(out, byte_of(pool, b->ogrp, b->ugrp, b->index, 0) & mask);
    } else if (b->ogrp == 71 && b->ugrp == 5 && (b->part == 0 || b->part == 1)) {
        std::uint8_t pair[2] = {};
        pool_get_block(pool, b->ogrp, b->ugrp, b->index, pair, 2);
        put_int(out, pair[b->part]);
    }
}

// ---------------------------------------------------------------- key parameters

namespace
{

// Size of the working copy in cfgid_key_set_func; longer keys are left alone there. The largest
// layout written, for kind 6, needs 45.
constexpr int KEY_DATA_MAX = 64;

// Editor kinds whose single parameter is the whole second byte of the key data. Reading and
// writing both ask here, so a kind added to the list changes both at once.
bool single_byte_kind(int kind)
{
    switch (kind) {
    case 2:
    case 9:
    case 13:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22:
    case 24:
    case 25:
    case 28:
    case 29:
        return true;
    default:
        return false;
    }
}

// Key data that the editor kind needs: 45 bytes for kind 6, 3 for 12, 2 else.
int needed_length(int kind)
{
    return kind == 6 ? 45 : kind == 12 ? 3 : 2;
}

// Notes the key's address in the page state after the setter has dealt with the label itself. It
// goes to the pool that holds the key, which need not be the binding's own.
void ignore_label(cfg_pool *key_pool, const key_param_binding *b)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u_%u_%u", b->ogrp, b->ugrp, b->index);
    variables_set(key_pool->page_state, "ignore_label", text);
}

} // namespace

void cfgid_key_get_func(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    // The key may live in another pool than the binding's. The key data come from there, but the
    // function lookup and the shared records below use the binding's pool.
    cfg_pool *key_pool = button_template_pool(b->pool, b->ogrp);
    const cfg_data *key = key_pool ? cfgp_find(key_pool, b->ogrp, b->ugrp, b->index) : nullptr;
    if (!key)
        return;
    const std::uint8_t *data = cfgdata_bytes(key);
    const int code = key->dl > 0 ? data[0] : 0;
    if (b->part == 0) {
        put_int(out, code);
        return;
    }
    const key_function row = key_function_for_port(code, b->pool, b->ogrp, b->index);
    // param_a is the function the form was built for. The meaning of the following bytes depends
    // on the function, so after a change they would be misread; out is left as it was.
    if (code != b->param_a) {
        log_message("cfgid_key_get_func: unexpected key type");
        return;
    }
    const int kind = row.editor_kind;
    // A key shorter than its kind needs is not well formed: nothing to show.
    if (kind != 0 && key->dl < needed_length(kind))
        return;
    if (single_byte_kind(kind)) {
        put_int(out, data[1]);
    } else if (kind == 6) {
        // Kind 6 has 16 characters from offset 4 in the system's character set and 25 from offset
        // 20 taken as they are, which explains its length of 45. The buffer's 26th byte terminates
        // a full field.
        char text[26] = {};
        if (b->part == 1)
            pbx_to_latin1(text, reinterpret_cast<const char *>(data + 4), 16);
        else
            std::memcpy(text, data + 20, 25);
        put_text(out, text);
    } else if (kind == 8) {
        // With "sec_ext_no" the byte holds two numbers of four bits: 0x21 gives 1 for part 1 and 2
        // for part 2. Without it the whole byte is one value.
        if (has(b->pool, "sec_ext_no")) {
            if (b->part == 1)
                put_int(out, data[1] & 0x0F);
            else if (b->part == 2)
                put_int(out, data[1] >> 4);
        } else {
            put_int(out, data[1]);
        }
    } else if (kind == 12) {
        // Low byte first: 0x34 followed by 0x12 gives 0x1234.
        put_int(out, data[1] | data[2] << 8);
    } else if (kind == 14) {
        put_int(out, b->part == 1 ? data[1] & 0x3F : data[1] >> 6);
    } else if (kind == 26 || kind == 27) {
        // For these kinds the second byte is not the value but the number of a separate record
        // that holds it. Without that record there is nothing to show.
        const std::uint8_t *entry = mps_record_data(b->pool, data[1]);
        if (!entry)
            return;
        if (kind == 26) {
            char text[9] = {};
            std::memcpy(text, entry + MPS_PARAMS, 8);
            put_text(out, text);
        } else if (b->part == 1 || b->part == 2) {
            put_int(out, entry[MPS_PARAMS + b->part - 1]);
        }
    }
}

int cfgid_key_set_func(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    cfg_pool *key_pool = button_template_pool(pool, b->ogrp);
    if (!key_pool || !may_change(b))
        return 0;
    cfg_data *key = cfgp_find(key_pool, b->ogrp, b->ugrp, b->index);
    if (key && (key->flags & CFGDATA_OUTSIDE))
        return 0;
    // Zeroed, so that a key shorter than its kind needs is extended by zeros when it is stored
    // below.
    std::uint8_t data[KEY_DATA_MAX] = {};
    if (!key) {
        key = cfgdata_new(b->ogrp, b->ugrp, b->index, 0, nullptr, 0);
        cfgp_insert(key_pool, key);
    } else if (key->dl > KEY_DATA_MAX) {
        return 0; // no key is that long; leave it as it is
    } else {
        std::memcpy(data, cfgdata_bytes(key), key->dl);
    }
    const int old_length = key->dl;
    if (b->part == 0) {
        const int code = int_of(value) & 0xFF;
        // The record of the old function is released while the key still names it in its data.
        // After store_key the reference would be lost.
        key_release_mps(pool, b->ogrp, b->ugrp, b->index);
        if (key->dl == 0) {
            const std::uint8_t zero = 0;
            cfgdata_set_data(key, &zero, 1, 0);
        }
        store_key(pool, code, b->ogrp, b->ugrp, b->index);
        // The new function starts with an empty label in the colours the user set for this type,
        // or black on white without such a setting. Part 0 then reports a change even if the same
        // function was chosen again.
        const char *fg = nullptr, *bg = nullptr;
        if (pool->user && pool->user->settings) {
            char name[64];
            std::snprintf(name, sizeof name, "jxset:btn_style:type_%i:fg", code);
            fg = variables_get(pool->user->settings, name);
            std::snprintf(name, sizeof name, "jxset:btn_style:type_%i:bg", code);
            bg = variables_get(pool->user->settings, name);
        }
        key_label_set(pool, b->ogrp, b->ugrp, b->index, "", fg ? fg : "000000", bg ? bg : "ffffff", 0);
        ignore_label(key_pool, b);
        return 1;
    }
    // The form was built for another function than the key now has. Storing the parameter would
    // damage data with a different layout.
    if (data[0] != b->param_a) {
        log_message("cfgid_key_set_func: unexpected key type");
        return 0;
    }
    const key_function row = key_function_for_port(data[0], pool, b->ogrp, b->index);
    const int kind = row.editor_kind;
    int length = 2;
    bool entry_changed = false;
    if (single_byte_kind(kind)) {
        data[1] = static_cast<std::uint8_t>(int_of(value));
    } else if (kind == 6) {
        length = 45;
        const char *text = text_in(value);
        if (b->part == 1) {
            // Cleared before copying, so the end of a longer old text does not remain behind a
            // shorter one.
            std::memset(data + 4, 0, 16);
            char converted[17] = {};
            const int n = static_cast<int>(std::min<std::size_t>(std::strlen(text), 16));
            latin1_to_pbx(converted, text, n);
            std::memcpy(data + 4, converted, static_cast<std::size_t>(n));
        } else if (b->part == 2) {
            std::memset(data + 20, 0, 25);
            // A text of 25 characters fills the field without a closing zero; the getter adds one
            // in its own buffer.
            std::memcpy(data + 20, text, std::min<std::size_t>(std::strlen(text), 25));
        }
    } else if (kind == 8) {
        const int v = int_of(value);
        // Part 1 replaces the low four bits and part 2 the high four. With 0x21 stored, 5 for part
        // 2 gives 0x51.
        if (!has(pool, "sec_ext_no"))
            data[1] = static_cast<std::uint8_t>(v);
        else if (b->part == 1)
            data[1] = static_cast<std::uint8_t>((data[1] & 0xF0) | (v & 0x0F));
        else if (b->part == 2)
            data[1] = static_cast<std::uint8_t>((data[1] & 0x0F) | (v & 0x0F) << 4);
    } else if (kind == 12) {
        length = 3;
        const int v = int_of(value);
        data[1] = static_cast<std::uint8_t>(v);
        data[2] = static_cast<std::uint8_t>(v >> 8);
    } else if (kind == 14) {
        const int v = int_of(value);
        // Part 1 owns the lower six bits and part 2 the upper two, so 0xC5 with the value 1 for
        // part 2 becomes 0x45.
        if (b->part == 1)
            data[1] = static_cast<std::uint8_t>((data[1] & 0xC0) | (v & 0x3F));
        else if (b->part == 2)
            data[1] = static_cast<std::uint8_t>((data[1] & 0x3F) | (v & 0x03) << 6);
    } else if (kind == 26 || kind == 27) {
        // A key shorter than two bytes has no record number; the zero in the working copy would
        // otherwise be taken for one.
        std::uint8_t *entry = old_length >= 2 ? mps_record_data(pool, data[1]) : nullptr;
        if (entry && kind == 26 && b->part == 1) {
            char text[9] = {};
            std::snprintf(text, sizeof text, "%.8s", text_in(value));
            if (std::strncmp(reinterpret_cast<const char *>(entry + MPS_PARAMS), text_in(value), 8) != 0) {
                std::memcpy(entry + MPS_PARAMS, text, 8);
                // The last of the eight bytes is set to zero, so seven characters of the text
                // remain.
                entry[MPS_PARAMS + 7] = 0;
                // The record is changed in place, apart from the key, so it needs its own mark.
                // entry_changed carries the change to the result, since the key's data stay the
                // same.
                mps_mark_dirty(pool, data[1]);
                entry_changed = true;
            }
        } else if (entry && kind == 27 && (b->part == 1 || b->part == 2)) {
            const int v = int_of(value) & 0xFF;
            if (entry[MPS_PARAMS + b->part - 1] != v) {
                entry[MPS_PARAMS + b->part - 1] = static_cast<std::uint8_t>(v);
                mps_mark_dirty(pool, data[1]);
                entry_changed = true;
            }
        }
    } else {
        return 0; // no parameter for this kind
    }
    // The lengths are compared first. The bytes are compared only when they agree, so nothing
    // beyond the stored key is read.
    const bool changed =
        length != old_length || std::memcmp(cfgdata_bytes(key), data, static_cast<std::size_t>(length)) != 0;
    if (changed || entry_changed) {
        char fg[7], bg[7];
        // After a changed parameter the label's text is emptied but its colours are read back and
        // kept, unlike after a change of function, which also resets the colours.
        key_label_get(pool, b->ogrp, b->ugrp, b->index, nullptr, fg, bg);
        key_label_set(pool, b->ogrp, b->ugrp, b->index, "", fg, bg, 0);
        ignore_label(key_pool, b);
    }
    // Written with the length of the kind, which also brings a key of another length to the right
    // size. Storing and marking happen even without a change; only the return value tells the
    // difference.
    cfgdata_set_data(key, data, length, 0);
    mark_dirty(key);
    return changed || entry_changed ? 1 : 0;
}

// ---------------------------------------------------------------- derived tables

namespace
{

field_binding *fb(void *binding)
{
    JX_ASSERT(binding);
    return static_cast<field_binding *>(binding);
}

// Without a description, numbering is taken to start at 11. Both conversions below use this base,
// so that bit 0 means the same subscriber in each direction.
int first_subscriber_of(cfg_pool *pool)
{
    return pool->description ? pool->description->first_subscriber : 11;
}

// A multi-choice set of subscribers from up to five subscriber bytes; a
// subscriber outside the widget's set is left out.
void subscribers_to_set(cfg_pool *pool, const std::uint8_t *list, void *out, int size)
{
    auto *set = static_cast<std::uint8_t *>(out);
    std::memset(set, 0, static_cast<std::size_t>(size));
    const int first = first_subscriber_of(pool);
    for (int i = 0; i < 5; i++) {
        // With 11 as the first subscriber, 13 becomes entry 2 and sets bit 2 of the first byte,
        // 0x04. Zero marks an unused place in the list.
        const int entry = list[i] - first;
        if (list[i] != 0 && entry >= 0 && entry < size * 8)
            set[entry / 8] = static_cast<std::uint8_t>(set[entry / 8] | 1 << (entry % 8));
    }
}

void set_to_subscribers(cfg_pool *pool, const void *value, int size, std::uint8_t *list)
{
    const auto *set = static_cast<const std::uint8_t *>(value);
    std::memset(list, 0, 5);
    const int first = first_subscriber_of(pool);
    int n = 0;
    // Goes through the bits from the lowest and stops after five, so further choices are dropped
    // and the list comes out in ascending order. Unused places remain zero.
    for (int i = 0; i < size * 8 && n < 5; i++)
        if (set[i / 8] >> (i % 8) & 1)
            list[n++] = static_cast<std::uint8_t>(first + i);
}

// The value is cut to 8 bits before comparing, so 256 equals a stored 0. The 1 or 0 returned
// serves directly as the setter's answer to whether something changed.
int put_byte(std::uint8_t &field, int value)
{
    const auto v = static_cast<std::uint8_t>(value);
    if (field == v)
        return 0;
    field = v;
    return 1;
}

} // namespace

int door_field_set(void *binding, const void *value, int size)
{
    field_binding *f = fb(binding);
    cfg_pool *pool = f->pool;
    // In these bindings a is the door device, b the unit from 0 to 3 and c the kind of field. The
    // bounds are checked before b is used as an index into the record's arrays.
    if (f->b < 0 || f->b > 3 || !may_change(pool, CFG_DOOR_ADDRESS(f->a)))
        return 0;
    door_device *d = door_device_record(pool, f->a);
    if (!d)
        return 0;
    const int u = f->b;
    // Kinds 10 and 11 post a bit set, which must not be read as a number. For the others a value
    // can be a single byte or an int, and the size tells which.
    const int v = f->c == 10 || f->c == 11 ? 0
                  : size == 1              ? *static_cast<const std::uint8_t *>(value)
                                           : int_of(value);
    if (f->c != 10 && f->c != 11 && f->c != 5 && f->c != 21 && f->c != 22 && f->c != 26)
        JX_ASSERT(size == 4);
    switch (f->c) {
    // The function belongs to the whole device, not to one unit, and counts as changed each time.
    // Function 256 also resets the unit's link, to 0 for module 40 and to 255 for others.
    case 1:
        d->function = static_cast<std::int16_t>(v);
        if (v == 256)
            d->linked[u] = d->module_id == 40 ? 0 : 255;
        return 1;
    case 2:
        return put_byte(d->subscriber[u], v);
    case 3:
        return put_byte(d->subscriber2[u], v);
    case 4:
    case 5:
        return put_byte(d->linked[u], v);
    // Kinds 16 and 17 split the byte that 4 and 5 write whole: the low five bits and the high
    // three. 0x45 is 5 in the lower part and 2 in the upper.
    case 16:
        return put_byte(d->linked[u], (d->linked[u] & ~0x1F) | (v & 0x1F));
    case 17:
        return put_byte(d->linked[u], (d->linked[u] & 0x1F) | v << 5);
    case 10:
    case 11: {
        std::uint8_t list[5];
        set_to_subscribers(pool, value, size, list);
        std::uint8_t *field = f->c == 10 ? d->opt5[u] : d->opt11[u];
        // Compared before copying, because afterwards the old list is gone. Choices are first
        // reduced to at most five by set_to_subscribers.
        const int changed = std::memcmp(field, list, 5) != 0;
        std::memcpy(field, list, 5);
        return changed;
    }
    case 12:
        return put_byte(d->opt10[u], v);
    case 13:
        return put_byte(d->opt19[u], v);
    case 14:
        return put_byte(d->opt20[u], v);
    case 15:
        return put_byte(d->opt21[u], v);
    case 18: {
        int h = 0, m = 0, s = 0;
        parse_time_hms(text_in(value), &h, &m, &s);
        // Everything from 18 hours on becomes exactly 18 hours, 64800 seconds, which still fits
        // the 16-bit field. A time of zero is raised to one second.
        int seconds = h > 17 ? 18 * 3600 : h * 3600 + m * 60 + s;
        if (seconds == 0)
            seconds = 1;
        d->opt23[u] = static_cast<std::uint16_t>(seconds);
        return 1;
    }
    case 19:
        // Uses the same field as kind 18, but as plain seconds from 0 to 180. Characters after the
        // number, such as the unit the getter shows, are ignored.
        d->opt23[u] = static_cast<std::uint16_t>(std::clamp(std::atoi(text_in(value)), 0, 180));
        return 1;
    case 20:
        return put_byte(d->opt25[u], v);
    case 21:
        return put_byte(d->opt24[u], v);
    case 22:
        // One byte serves three kinds: 22 has the low four bits, 24 has bit 0x10 and 26 the bits
        // 0xA0. Each clears its own bits and keeps the rest. Kinds 24 and 26 add the value
        // unmasked, so it must already be in position, for example 0x10 and not 1.
        return put_byte(d->opt27[u], (d->opt27[u] & 0xF0) | (v & 0x0F));
    case 23:
        return put_byte(d->opt28[u], v);
    case 24:
        return put_byte(d->opt27[u], (d->opt27[u] & 0xEF) | v);
    case 25:
        return put_byte(d->opt29[u], v);
    case 26:
        return put_byte(d->opt27[u], (d->opt27[u] & 0x5F) | v);
    case 27:
        return put_byte(d->opt30[u], v);
    default:
        return 0;
    }
}

void door_field_get(void *binding, void *out, int size)
{
    field_binding *f = fb(binding);
    cfg_pool *pool = f->pool;
    if (f->b < 0 || f->b > 3)
        return;
    door_device *d = door_device_record(pool, f->a);
    if (!d)
        return;
    const int u = f->b;
    // Writes a byte or an int to match the widget's size; writing an int into a one-byte value
    // would overwrite what follows it.
    auto give = [&](int v) {
        if (size == 1)
            *static_cast<std::uint8_t *>(out) = static_cast<std::uint8_t>(v);
        else
            put_int(out, v);
    };
    switch (f->c) {
    case 1:
        give(d->function);
        break;
    case 2:
        give(d->subscriber[u]);
        break;
    case 3:
        give(d->subscriber2[u]);
        break;
    case 4:
    case 5:
        give(d->linked[u]);
        break;
    case 16:
        give(d->linked[u] & 0x1F);
        break;
    case 17:
        give(d->linked[u] >> 5);
        break;
    case 10:
        subscribers_to_set(pool, d->opt5[u], out, size);
        break;
    case 11:
        subscribers_to_set(pool, d->opt11[u], out, size);
        break;
    case 12:
        give(d->opt10[u]);
        break;
    case 13:
        give(d->opt19[u]);
        break;
    case 14:
        give(d->opt20[u]);
        break;
    case 15:
        give(d->opt21[u]);
        break;
    case 18: {
        char text[32];
        seconds_to_hms_text(text, sizeof text, d->opt23[u]);
        put_text(out, text);
        break;
    }
    case 19: {
        // The field can hold up to 64800 from kind 18. Reading it as kind 19 brings a larger value
        // down to 180 in the record itself, not just in the text.
        if (d->opt23[u] > 180)
            d->opt23[u] = 180;
        char text[64];
        std::snprintf(text, sizeof text, "%i %s", d->opt23[u], text_of("text_s_short"));
        put_text(out, text);
        break;
    }
    case 20:
        give(d->opt25[u]);
        break;
    case 21:
        give(d->opt24[u]);
        break;
    case 22:
        give(d->opt27[u] & 0x0F);
        break;
    case 23:
        give(d->opt28[u]);
        break;
    case 24:
        give(d->opt27[u] & 0x10);
        break;
    case 25:
        give(d->opt29[u]);
        break;
    case 26:
        give(d->opt27[u] & 0xA0);
        break;
    case 27:
        give(d->opt30[u]);
        break;
    default:
        break;
    }
}

namespace
{

// Each field kind has its own row in the bus record, with one byte for each device, so row plus
// device gives the place. The result is -1 for an unknown kind and must be checked before adding.
int bus_row(int kind)
{
    switch (kind) {
    case 1:
        return BUS_SUBSCRIBER;
    case 4:
        return BUS_OPT4;
    case 3:
        return BUS_OPT3;
    case 2:
        return BUS_OPT2;
    default:
        return -1;
    }
}

} // namespace

int internal_s0_field_set(void *binding, const void *value, int size)
{
    field_binding *f = fb(binding);
    JX_ASSERT(size == 4);
    const int row = bus_row(f->c);
    // Access is checked only when the pool has a user; a pool without one may be changed freely. b
    // is the device on the bus a.
    if (row < 0 || f->b < 0 || f->b >= BUS_DEVICES ||
        (f->pool->user && !may_change(f->pool, CFG_S0_INT_SUBSCRIBER(f->a))))
        return 0;
    std::uint8_t *bus = internal_s0_record(f->pool, f->a);
    return bus ? put_byte(bus[row + f->b], int_of(value)) : 0;
}

void internal_s0_field_get(void *binding, void *out, int size)
{
    field_binding *f = fb(binding);
    JX_ASSERT(size == 4);
    const int row = bus_row(f->c);
    if (row < 0 || f->b < 0 || f->b >= BUS_DEVICES)
        return;
    if (std::uint8_t *bus = internal_s0_record(f->pool, f->a))
        put_int(out, bus[row + f->b]);
}

namespace
{

// Reading and writing share this table, so a kind reaches the same byte both ways. Kind 21 is
// missing because the terminal is 16 bits wide and has side effects. b must already be checked to
// be 0 to 15.
std::uint8_t *port_field(port_group *g, int kind, int b)
{
    switch (kind) {
    case 1:
        return &g->primary[b];
    case 2:
        return &g->secondary[b];
    case 22:
        return &g->opt14[b];
    case 31:
        return &g->opt7[b];
    case 32:
        return &g->opt4[b];
    case 33:
        return &g->opt3[b];
    case 34:
        return &g->opt6[b];
    case 35:
        return &g->opt18[b];
    case 36:
        return &g->opt19[b];
    default:
        return nullptr;
    }
}

// Capability numbers asked of phone_type_supports, and a mask for the bits of phone_type_mask,
// where one common bit is enough.
constexpr int CAP_ANSWERING_MACHINE = 5;
constexpr int CAP_FIXED_OPTIONS = 20;
constexpr std::uint32_t PHONES_WITH_KEYS = 0x1300;

} // namespace

int module_port_field_set(void *binding, const void *value, int size)
{
    field_binding *f = fb(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = f->pool;
    if (f->b < 0 || f->b >= 16)
        return 0;
    port_group *g = module_record(pool, f->a);
    if (!g)
        return 0;
    // The record counts ports within the module, while access and options use the system-wide
    // number: first port 20 and position 3 give port 23. The record therefore has to be found
    // before access can be checked.
    const int p = g->first_port + f->b;
    if (!may_change(pool, CFG_PORT_PHONE_TYPE(p)))
        return 0;
    const int v = int_of(value);
    if (f->c == 21) {
        const int old_terminal = g->terminal[f->b];
        // The phone type is the low byte of the terminal. The value can change while the type
        // stays the same, which is why type and whole value are compared separately below.
        const int old_type = old_terminal & 0xFF, new_type = v & 0xFF;
        g->terminal[f->b] = static_cast<std::uint16_t>(v);
        const bool old_tam = phone_type_supports(pool, old_type, CAP_ANSWERING_MACHINE);
        const bool new_tam = phone_type_supports(pool, new_type, CAP_ANSWERING_MACHINE);
        // Acts only when the capability appears or disappears. Posting the same type again neither
        // adds a second answering machine nor removes the existing one.
        if (new_tam && !old_tam) {
            pool_set_byte(pool, CFG_PHONE_TAM_FLAGS(p), byte_of(pool, CFG_PHONE_TAM_FLAGS(p), 0) | 1, 0);
            tam_add_for_port(pool, p);
        } else if (old_tam && !new_tam) {
            tam_remove_for_port(pool, p);
        }
        // These types have prescribed options, which are put in place each time the type is
        // posted; opt19 is preset only if the terminal value changed, so that a later choice
        // survives.
        if (phone_type_supports(pool, new_type, CAP_FIXED_OPTIONS)) {
            g->opt7[f->b] = 1;
            g->opt4[f->b] = 20;
            if (old_terminal != v)
                g->opt19[f->b] = 1;
            if (!has(pool, "costs_orbelg"))
                g->opt3[f->b] = 0;
        }
        // Keys are laid out anew only for a really different type. Doing it on each save would
        // discard the assignments made since.
        if (old_type != new_type && (phone_type_mask(new_type) & PHONES_WITH_KEYS))
            default_key_layout(pool, p, 0);
        return old_terminal != v;
    }
    std::uint8_t *field = port_field(g, f->c, f->b);
    if (!field)
        return 0;
    // Kinds 31, 32 and 33 are the three options prescribed above. For such phone types they cannot
    // be edited, or the fixed values would be lost.
    if ((f->c == 31 || f->c == 32 || f->c == 33) &&
        phone_type_supports(pool, g->terminal[f->b] & 0xFF, CAP_FIXED_OPTIONS))
        return 0;
    return put_byte(*field, v);
}

void module_port_field_get(void *binding, void *out, int size)
{
    field_binding *f = fb(binding);
    JX_ASSERT(size == 4);
    if (f->b < 0 || f->b >= 16)
        return;
    port_group *g = module_record(f->pool, f->a);
    if (!g)
        return;
    if (f->c == 21)
        put_int(out, g->terminal[f->b]);
    else if (std::uint8_t *field = port_field(g, f->c, f->b))
        put_int(out, *field);
}

int slot_field_set(void *binding, const void *value, int size)
{
    field_binding *f = fb(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = f->pool;
    pbx_description *d = pool->description;
    // The slot is used as an index into the description's arrays, so both the description and the
    // range are checked first. A wrong slot is recorded as a pool error, unlike a refused access.
    if (!d || f->a < 0 || f->a >= PBX_SLOTS) {
        cfgp_set_error(pool, "pbx_extra", f->a);
        return 0;
    }
    if (pool->user && !cfgp_access_allowed(pool, pool->user, 0, CFG_SLOT_PORT_MODES(f->a)))
        return 0;
    const int v = int_of(value);
    switch (f->c) {
    case 1:
        // The early return keeps the options when the same module is posted again. A different
        // module starts with options 0, because the old bits were meant for its predecessor.
        if (d->slot_module_ids[f->a] == v)
            return 0;
        d->slot_module_ids[f->a] = static_cast<std::uint16_t>(v);
        set_slot_module(pool, f->a, v);
        d->slot_module_options[f->a] = 0;
        return 1;
    case 2: {
        if (f->b < 0 || f->b > 7)
            return 0;
        // b is a bit from 0 to 7 of the option byte that kind 3 replaces as a whole. With 0x05
        // stored, switching bit 1 on gives 0x07.
        const int bit = 1 << f->b;
        return put_byte(d->slot_module_options[f->a],
                        v ? d->slot_module_options[f->a] | bit : d->slot_module_options[f->a] & ~bit);
    }
    case 3:
        return put_byte(d->slot_module_options[f->a], v);
    case 4:
        // For LAN ports b is the port in the slot. A changed mode takes effect with a restart, so
        // the pool is flagged.
        if (lan_port_mode_set(pool, f->a, f->b, v)) {
            pool->reset_required = 1;
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

void slot_field_get(void *binding, void *out, int size)
{
    field_binding *f = fb(binding);
    JX_ASSERT(size == 4);
    pbx_description *d = f->pool->description;
    if (!d || f->a < 0 || f->a >= PBX_SLOTS)
        return;
    switch (f->c) {
    case 1:
        put_int(out, d->slot_module_ids[f->a]);
        break;
    case 2:
        // The same limits as in the setter: other bit numbers have no meaning in the option byte
        // and leave out unchanged.
        if (f->b >= 0 && f->b <= 7)
            put_int(out, d->slot_module_options[f->a] >> f->b & 1);
        break;
    case 3:
        put_int(out, d->slot_module_options[f->a]);
        break;
    case 4:
        put_int(out, lan_port_mode(f->pool, f->a, f->b));
        break;
    default:
        break;
    }
}

namespace
{

// Option bytes 1 to 6 of a line by field kind.
int line_option(int kind)
{
    // Kinds 9 and 99 lead to the same byte, so two differently named fields can edit one option.
    // -1 tells the caller that the kind is not an option.
    switch (kind) {
    case 8:
        return LINE_OPT4;
    case 9:
    case 99:
        return LINE_OPT5;
    case 11:
        return LINE_OPT26;
    case 10:
        return LINE_OPT6;
    case 12:
        return LINE_OPT27;
    case 13:
        return LINE_OPT29;
    default:
        return -1;
    }
}

int line_list(int kind)
{
    // Start of one of the three lists of five subscribers, or -1 for kinds that are not lists.
    return kind == 5 ? LINE_OPT11 : kind == 6 ? LINE_OPT16 : kind == 7 ? LINE_OPT21 : -1;
}

void set_text_field(std::uint8_t *field, int length, const char *text)
{
    // The field has room for length characters and a zero. Clearing it all first removes old
    // characters and guarantees the end mark; longer texts are cut.
    std::memset(field, 0, static_cast<std::size_t>(length) + 1);
    std::memcpy(field, text, std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(length)));
}

// Lines of a point-to-point group share their subscriber lists and options.
void copy_to_group(cfg_pool *pool, const std::uint8_t *line)
{
    for (int l = 0; l < PBX_LINES; l++) {
        if (!(line[LINE_GROUP_MASK + l / 8] >> (l % 8) & 1))
            continue;
        std::uint8_t *other = line_record(pool, l);
        if (!other || other == line)
            continue;
        // Fifteen bytes are the three lists of five in one go, which relies on them lying one
        // after another from LINE_OPT11. Of the options, LINE_OPT29 is not in the loop and stays
        // individual to each line.
        std::memcpy(other + LINE_OPT11, line + LINE_OPT11, 15);
        for (int o : {LINE_OPT4, LINE_OPT5, LINE_OPT26, LINE_OPT6, LINE_OPT27})
            other[o] = line[o];
    }
}

} // namespace

int line_field_set(void *binding, const void *value, int size)
{
    field_binding *f = fb(binding);
    cfg_pool *pool = f->pool;
    if (pool->user && !cfgp_access_allowed(pool, pool->user, 0, CFG_LINE_NAME(f->b < 0 ? 0 : f->b)))
        return 0;
    if (f->c == 1) {
        JX_ASSERT(size == 4);
        std::uint8_t *port = line_port_record(pool, f->a);
        if (!port)
            return 0;
        const int mode = int_of(value) & 0xFF;
        // The old mode's state is cleared before the new one is set, so the port does not keep
        // what it had before. Posting the same mode again therefore also starts afresh.
        if (port[LP_MODE] != 0)
            line_port_clear(pool, f->a);
        port[LP_MODE] = static_cast<std::uint8_t>(mode);
        // Mode 0 switches the port off: its group is reset and no line is claimed. The restart
        // flag is set only for the other modes.
        if (mode == 0) {
            pool_set_byte(pool, CFG_S0_EXT_PTP_GROUP(port[LP_S0]), 0, 0);
            return 1;
        }
        pool->reset_required = 1;
        std::uint8_t *line = line_free_record(pool);
        // With no free line left the port keeps its new mode without a line, which still counts as
        // a change.
        if (!line)
            return 1;
        line[LINE_IN_USE] = 1;
        const int number = line[LINE_INDEX];
        if (number < PBX_LINES) {
            // The line is entered in the port's mask, one bit per line, and becomes its main line.
            // Number 9, for example, sets bit 1 of the second byte.
            port[LP_MASK + number / 8] =
                static_cast<std::uint8_t>(port[LP_MASK + number / 8] | 1 << (number % 8));
            port[LP_MAIN] = static_cast<std::uint8_t>(number);
        }
        // In point-to-point modes the new line gets a default name in the user's language and the
        // port the external number "0", so neither starts empty.
        if (mode == LINE_MODE_PTP || mode == LINE_MODE_PTP_GROUP) {
            set_text_field(line + LINE_NAME, LINE_NAME_LENGTH, text_of("text_reception"));
            if (const std::uint8_t *s0 = s0_port_record(pool, port[LP_S0]))
                pool_set_string(pool, CFG_S0_EXT_NUMBER(s0[S0_NUMBER]), "0", 0);
        }
        return 1;
    }
    std::uint8_t *line = line_record(pool, f->b);
    if (!line)
        return 0;
    int result = 0;
    if (f->c == 2 || f->c == 3 || f->c == 4) {
        JX_ASSERT(size == 4);
        const int at = f->c == 2 ? LINE_NUMBER : f->c == 3 ? LINE_NAME : LINE_SUFFIX;
        const int length = f->c == 2 ? LINE_NUMBER_LENGTH : f->c == 3 ? LINE_NAME_LENGTH : LINE_SUFFIX_LENGTH;
        // Texts return at once: they are reported as changed without a comparison and are not
        // copied to the other lines of a group.
        set_text_field(line + at, length, text_in(value));
        return 1;
    }
    if (const int list = line_list(f->c); list >= 0) {
        std::uint8_t subscribers[5];
        set_to_subscribers(pool, value, size, subscribers);
        // The comparison has to come before the copy that overwrites the old list. Selections
        // beyond five were already dropped by the conversion.
        result = std::memcmp(line + list, subscribers, 5) != 0;
        std::memcpy(line + list, subscribers, 5);
    } else if (const int option = line_option(f->c); option >= 0) {
        JX_ASSERT(size == 4);
        result = put_byte(line[option], int_of(value));
    } else {
        return 0;
    }
    // A negative a means that the port is not known, and the group is then left alone. Otherwise
    // the whole shared part is copied, even if this field did not change, so the lines of a group
    // are brought into line again.
    const std::uint8_t *port = f->a >= 0 ? line_port_record(pool, f->a) : nullptr;
    if (port && (port[LP_MODE] == LINE_MODE_PTP || port[LP_MODE] == LINE_MODE_PTP_GROUP))
        copy_to_group(pool, line);
    return result;
}

void line_field_get(void *binding, void *out, int size)
{
    field_binding *f = fb(binding);
    cfg_pool *pool = f->pool;
    if (f->c == 1) {
        JX_ASSERT(size == 4);
        // Kind 1 belongs to the port, so it is answered before a line is looked up; its b need not
        // name one.
        if (const std::uint8_t *port = line_port_record(pool, f->a))
            put_int(out, port[LP_MODE]);
        return;
    }
    const std::uint8_t *line = line_record(pool, f->b);
    if (!line)
        return;
    if (f->c == 2 || f->c == 3 || f->c == 4) {
        JX_ASSERT(size == 4);
        const int at = f->c == 2 ? LINE_NUMBER : f->c == 3 ? LINE_NAME : LINE_SUFFIX;
        const int length = f->c == 2 ? LINE_NUMBER_LENGTH : f->c == 3 ? LINE_NAME_LENGTH : LINE_SUFFIX_LENGTH;
        // The field is taken at full length and then cut at its first zero by c_str. A field
        // filled to the end gets its terminator from the string.
        std::string text(reinterpret_cast<const char *>(line + at), static_cast<std::size_t>(length));
        put_text(out, text.c_str());
    } else if (const int list = line_list(f->c); list >= 0) {
        // Gives the stored list as a bit set of the widget's size, the form that line_field_set
        // turns back into a list.
        subscribers_to_set(pool, line + list, out, size);
    } else if (const int option = line_option(f->c); option >= 0) {
        JX_ASSERT(size == 4);
        put_int(out, line[option]);
    }
}
