/*
 * Reads, writes and creates configuration elements in a pool under a three-part key. Getters check
 * the stored length and fall back to a default. Setters ask may_set first, compare with the stored
 * bytes, and return 1 only when they changed the pool, leaving the element dirty. The record
 * functions return an element of at least a required length, which the caller can edit in place;
 * they go through fixed_record or pool_ensure_record, both ending in replace_record. Numbers are
 * little-endian, and the number, string and record writers add a trailing 0 that counts in dl.
 * Text is converted between the pool's character set and Latin-1 on the way.
 */
#include "server/pbxdata/pool_access.h"

#include <algorithm>
#include <cstring>

#include "server/base/scron.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

struct charset_pair {
    unsigned char pbx;
    unsigned char latin1;
};

// Each code appears once per column, so the table works in both directions: 0x81 becomes 0xFC and
// 0xFC becomes 0x81. Codes not listed pass unchanged.
constexpr charset_pair charset_pairs[] = {
    {0x81, 0xFC}, {0x84, 0xE4}, {0x8E, 0xC4}, {0x94, 0xF6}, {0x99, 0xD6}, {0x9A, 0xDC}, {0xE1, 0xDF},
};

// Steps 1 and 2 of every setter: 1 when the setter may go on.
bool may_set(cfg_pool *pool, const cfg_data *element, int ogrp, int ugrp, int index, int only_if_missing)
{
    (void)pool;
    // A missing element can always be created; the checks below protect existing ones.
    if (!element)
        return true;
    if (only_if_missing)
        return false;
    // An element with this flag is not overwritten: the attempt is logged and the setter returns
    // 0, which its caller cannot tell from "nothing changed".
    if (element->flags & CFGDATA_OUTSIDE) {
        log_message("OUTSIDE CHANGE: %i %i %i\n", ogrp, ugrp, index);
        return false;
    }
    return true;
}

// A new dirty element of exactly these bytes in place of the old one.
void store_new(cfg_pool *pool, int ogrp, int ugrp, int index, const std::uint8_t *bytes, int dl)
{
    cfg_data *fresh = cfgdata_new(ogrp, ugrp, index, dl, bytes, 0);
    // Assigned rather than ORed, so the flags of the replaced element are not carried over.
    fresh->flags = CFGDATA_DIRTY;
    cfgp_insert(pool, fresh);
}

int set_number(cfg_pool *pool, int ogrp, int ugrp, int index, std::uint32_t value, int width,
               int only_if_missing)
{
    JX_ASSERT(pool);
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!may_set(pool, element, ogrp, ugrp, index, only_if_missing))
        return 0;
    // One byte more than the widest number, zeroed, so the trailing 0 is already there: 0x1234
    // with width 2 becomes 34 12 00 with dl 3.
    std::uint8_t bytes[5] = {};
    // Bits above the width are dropped: 300 with width 1 is stored as 44.
    for (int i = 0; i < width; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    // An equal number stored without the trailing 0 does not match here and is rewritten in the
    // full form.
    if (element && element->dl == width + 1 && std::memcmp(cfgdata_bytes(element), bytes, width) == 0)
        return 0;
    store_new(pool, ogrp, ugrp, index, bytes, width + 1);
    return 1;
}

// The format must take four integers: the key and the actual dl. A missing element gives null
// silently, a wrong length gives null with a log line.
const cfg_data *get_checked(cfg_pool *pool, int ogrp, int ugrp, int index, int min_dl, int max_dl,
                            const char *wrong_dl_format)
{
    JX_ASSERT(pool);
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!element)
        return nullptr;
    if (element->dl < min_dl || element->dl > max_dl) {
        log_message(wrong_dl_format, ogrp, ugrp, index, element->dl);
        return nullptr;
    }
    return element;
}

std::uint32_t little_endian(const std::uint8_t *bytes, int width)
{
    // Starts at the highest byte, so 34 12 is built as 0x12, then 0x1234.
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Replaces the element by length bytes plus the trailing 0, made of the
// given start bytes (count of them) and fill after them; not dirty.  A
// read-only mark and the extra text stay with the key.
cfg_data *replace_record(cfg_pool *pool, int ogrp, int ugrp, int index, int length, const std::uint8_t *start,
                         int count, std::uint8_t fill)
{
    JX_ASSERT(length > 0 && length < 256);
    // Room for the longest allowed length, 255, plus the trailing 0.
    std::uint8_t bytes[256];
    std::memset(bytes, fill, static_cast<std::size_t>(length));
    count = std::min(count, length);
    // start may point into the element being replaced, so its bytes are copied to the local buffer
    // before cfgp_insert.
    if (start && count > 0)
        std::memcpy(bytes, start, static_cast<std::size_t>(count));
    bytes[length] = 0;
    cfg_data *fresh = cfgdata_new(ogrp, ugrp, index, length + 1, bytes, 0);
    // The extra text has to be taken over before the insert as well, while the old element is
    // still the one in the pool.
    if (const cfg_data *old = cfgp_find(pool, ogrp, ugrp, index))
        cfgdata_set_extra(fresh, old->extra, old->extra_length);
    cfgp_insert(pool, fresh);
    return fresh;
}

// A record kept as it is when keep(dl), padded from its old bytes when
// pad(dl), else made from the default bytes (length of them).
template <typename Keep, typename Pad>
cfg_data *fixed_record(cfg_pool *pool, int ogrp, int ugrp, int index, int length, Keep keep, Pad pad,
                       const std::uint8_t *defaults)
{
    JX_ASSERT(pool);
    cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    // An accepted element is returned itself, not a copy, so edits by the caller go straight into
    // the pool.
    if (element && keep(element->dl))
        return element;
    if (element && pad(element->dl))
        return replace_record(pool, ogrp, ugrp, index, length, cfgdata_bytes(element), element->dl, 0);
    // Reached for a missing element and for any length neither test accepts; in the second case
    // the old content is discarded. Null defaults give an all-zero record.
    return replace_record(pool, ogrp, ugrp, index, length, defaults, length, 0);
}

// Pad test for records that are not extended from their old bytes: a length that keep refuses
// leads to the defaults.
bool never(int)
{
    return false;
}

cfg_data *ensured(cfg_pool *pool, int ogrp, int ugrp, int index, int length)
{
    return pool_ensure_record(pool, ogrp, ugrp, index, length, nullptr);
}

} // namespace

unsigned char pbx_char_to_latin1(unsigned char c)
{
    for (const auto &p : charset_pairs)
        if (p.pbx == c)
            return p.latin1;
    return c;
}

unsigned char latin1_char_to_pbx(unsigned char c)
{
    for (const auto &p : charset_pairs)
        if (p.latin1 == c)
            return p.pbx;
    return c;
}

// One byte in, one byte out, so n is also the converted length. No terminator is written; callers
// provide it.
int pbx_to_latin1(char *destination, const char *source, int n)
{
    for (int i = 0; i < n; ++i)
        destination[i] = static_cast<char>(pbx_char_to_latin1(static_cast<unsigned char>(source[i])));
    return n;
}

int latin1_to_pbx(char *destination, const char *source, int n)
{
    for (int i = 0; i < n; ++i)
        destination[i] = static_cast<char>(latin1_char_to_pbx(static_cast<unsigned char>(source[i])));
    return n;
}

namespace
{

char *convert_dup(int (*convert)(char *, const char *, int), const char *text, int length, char *buffer,
                  int size, int *source_length)
{
    if (!text)
        text = "";
    // A negative length means "up to the terminator"; otherwise exactly length bytes are taken,
    // which suits stored data that may lack one.
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    // Without a buffer, size is ignored and a new block of length + 1 is allocated, which then
    // belongs to the caller.
    if (!buffer) {
        size = length + 1;
        buffer = static_cast<char *>(jx_alloc(static_cast<std::size_t>(size)));
    }
    if (size <= 0)
        return buffer;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    // Copies at most size - 1 bytes into the zeroed buffer, so the result is terminated.
    // source_length still reports the full length: 300 bytes into a buffer of 256 convert 255 and
    // report 300, which lets a caller notice the cut.
    convert(buffer, text, std::min(length, size - 1));
    if (source_length)
        *source_length = length;
    return buffer;
}

} // namespace

char *pbx_to_latin1_dup(const char *text, int length, char *buffer, int size, int *source_length)
{
    return convert_dup(pbx_to_latin1, text, length, buffer, size, source_length);
}

char *latin1_to_pbx_dup(const char *text, int length, char *buffer, int size, int *source_length)
{
    return convert_dup(latin1_to_pbx, text, length, buffer, size, source_length);
}

// The result lives in one static buffer that the next call overwrites, so copy it before calling
// again. A null text or an n outside 1 to 254 gives an empty string, not a shortened one.
const char *pbx_to_latin1_static(const char *text, int n)
{
    static char shared[256];
    std::memset(shared, 0, sizeof shared);
    if (text && n > 0 && n <= 254)
        pbx_to_latin1(shared, text, n);
    return shared;
}

// *value is written in every case, so the return value is needed only to tell a stored number from
// the default.
int pool_get_byte(cfg_pool *pool, int ogrp, int ugrp, int index, int *value, int def)
{
    const cfg_data *e =
        get_checked(pool, ogrp, ugrp, index, 2, 255, "%i %i %i %i wrong dl, at least two bytes expected\n");
    *value = e ? cfgdata_bytes(e)[0] : def;
    return e ? 1 : 0;
}

// Accepts dl 3 or 4, but only the first two bytes form the number.
int pool_get_word(cfg_pool *pool, int ogrp, int ugrp, int index, int *value, int def)
{
    const cfg_data *e =
        get_checked(pool, ogrp, ugrp, index, 3, 4, "error: %i %i %i %i wrong dl, jxword expected\n");
    *value = e ? static_cast<int>(little_endian(cfgdata_bytes(e), 2)) : def;
    return e ? 1 : 0;
}

// The lower limit 4 also admits a number stored without the trailing 0, while pool_set_dword
// writes dl 5.
int pool_get_dword(cfg_pool *pool, int ogrp, int ugrp, int index, std::uint32_t *value, std::uint32_t def)
{
    const cfg_data *e =
        get_checked(pool, ogrp, ugrp, index, 4, 6, "error: %i %i %i %i wrong dl, jxdword expected\n");
    *value = e ? little_endian(cfgdata_bytes(e), 4) : def;
    return e ? 1 : 0;
}

int pool_get_string(cfg_pool *pool, int ogrp, int ugrp, int index, char **text)
{
    JX_ASSERT(pool && text);
    // The previous string is released first, so *text must be initialised before the call.
    // Afterwards it holds a new string owned by the caller, empty when the element is missing.
    jx_free(*text);
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    if (!e) {
        *text = jx_strdup("");
        return 0;
    }
    *text = pbx_to_latin1_dup(reinterpret_cast<const char *>(cfgdata_bytes(e)), e->dl, nullptr, 0, nullptr);
    return 1;
}

int pool_get_block(cfg_pool *pool, int ogrp, int ugrp, int index, void *buffer, int size)
{
    JX_ASSERT(pool && buffer && size >= 0);
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    if (!e) {
        std::memset(buffer, 0, static_cast<std::size_t>(size));
        return 0;
    }
    // A different length is logged but does not fail the call; the smaller of the two lengths is
    // copied. size + 1 passes quietly because of the trailing 0.
    if (e->dl != size && e->dl != size + 1)
        log_message("%i %i %i: %i wrong dl, %i expected\n", ogrp, ugrp, index, e->dl, size);
    std::memcpy(buffer, cfgdata_bytes(e), static_cast<std::size_t>(std::min<int>(e->dl, size)));
    return 1;
}

int pool_set_byte(cfg_pool *pool, int ogrp, int ugrp, int index, int value, int only_if_missing)
{
    return set_number(pool, ogrp, ugrp, index, static_cast<std::uint32_t>(value), 1, only_if_missing);
}

int pool_set_word(cfg_pool *pool, int ogrp, int ugrp, int index, int value, int only_if_missing)
{
    return set_number(pool, ogrp, ugrp, index, static_cast<std::uint32_t>(value), 2, only_if_missing);
}

int pool_set_dword(cfg_pool *pool, int ogrp, int ugrp, int index, std::uint32_t value, int only_if_missing)
{
    return set_number(pool, ogrp, ugrp, index, value, 4, only_if_missing);
}

int pool_set_string(cfg_pool *pool, int ogrp, int ugrp, int index, const char *text, int only_if_missing)
{
    JX_ASSERT(pool);
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!may_set(pool, element, ogrp, ugrp, index, only_if_missing))
        return 0;
    if (!text)
        text = "";
    // The cut at 254 characters leaves room for the terminator in the 255-byte work buffer and is
    // not reported to the caller.
    const int length = static_cast<int>(std::min<std::size_t>(std::strlen(text), 254));
    // Converted character by character; the comparison stops at the first difference.
    static std::uint8_t work[255];
    // The length test comes first, so stored[i] is read only when the element holds length + 1
    // bytes.
    bool same = element && element->dl == length + 1;
    const std::uint8_t *stored = element ? cfgdata_bytes(element) : nullptr;
    // The comparison uses converted characters, because the stored bytes are in the pool's
    // character set. Conversion goes on after a difference, since work is then stored.
    for (int i = 0; i < length; ++i) {
        work[i] = latin1_char_to_pbx(static_cast<unsigned char>(text[i]));
        if (same && stored[i] != work[i])
            same = false;
    }
    if (same)
        return 0;
    work[length] = 0;
    store_new(pool, ogrp, ugrp, index, work, length + 1);
    return 1;
}

int pool_set_block(cfg_pool *pool, int ogrp, int ugrp, int index, const void *bytes, int length,
                   int only_if_missing)
{
    JX_ASSERT(pool && length >= 0);
    if (!bytes)
        length = 0;
    cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!may_set(pool, element, ogrp, ugrp, index, only_if_missing))
        return 0;
    // A stored byte after the block is accepted without being compared. The length test before
    // memcmp keeps a null bytes pointer away from it.
    if (element && (element->dl == length || element->dl == length + 1) &&
        (length == 0 || std::memcmp(cfgdata_bytes(element), bytes, static_cast<std::size_t>(length)) == 0))
        return 0;
    if (!element) {
        element = cfgdata_new(ogrp, ugrp, index, length, bytes, 1);
        cfgp_insert(pool, element);
    } else {
        // The element stays the same object here, unlike in the number and string setters, which
        // insert a new one; pointers to it held by callers keep naming the pool's element.
        cfgdata_set_data(element, bytes, length, 1);
    }
    // The other flags are kept, again unlike store_new, which resets them.
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
    return 1;
}

cfg_data *pool_ensure_record(cfg_pool *pool, int ogrp, int ugrp, int index, int length, int *existed)
{
    JX_ASSERT(pool && length > 0 && length < 256);
    cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    // A longer element is kept at its own length; only shorter ones are rebuilt.
    if (element && element->dl >= length) {
        if (existed)
            *existed = 1;
        return element;
    }
    // Also 0 for an element that was present but too short. For length 48 and a stored dl of 40,
    // the 40 bytes are kept, 8 zeros follow, and the new dl is 49.
    if (existed)
        *existed = 0;
    return replace_record(pool, ogrp, ugrp, index, length, element ? cfgdata_bytes(element) : nullptr,
                          element ? element->dl : 0, 0);
}

// The third key part is ignored and 0 used instead. Lengths 40 and 44 are extended with zeros to
// 47; lengths other than these and 47 or 48 give an all-zero record.
cfg_data *pool_timer_record(cfg_pool *pool, int ogrp, int, int index)
{
    return fixed_record(
        pool, ogrp, 0, index, 47, [](int dl) { return dl == 47 || dl == 48; },
        [](int dl) { return dl == 40 || dl == 44; }, nullptr);
}

// Also uses 0 for the third key part. Every dl from 37 up is kept, where a timer record that is
// too long would be replaced; 29 and 30 are padded with zeros.
cfg_data *pool_event_record(cfg_pool *pool, int ogrp, int, int index)
{
    return fixed_record(
        pool, ogrp, 0, index, 37, [](int dl) { return dl > 36; }, [](int dl) { return dl == 29 || dl == 30; },
        nullptr);
}

// A new row is filled with 0xFF rather than 0, and a row of any length but 24 or 25 is reset to
// that.
cfg_data *pool_lcr_profile_row(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    std::uint8_t defaults[24];
    std::memset(defaults, 0xFF, sizeof defaults);
    return fixed_record(
        pool, ogrp, ugrp, index, 24, [](int dl) { return dl == 24 || dl == 25; }, never, defaults);
}

cfg_data *pool_lan_access_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return ensured(pool, ogrp, ugrp, index, 48);
}

cfg_data *pool_registry_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return ensured(pool, ogrp, ugrp, index, 8);
}

cfg_data *pool_extension_options_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    std::uint8_t defaults[13] = {};
    // Byte 0 takes the low byte of the index, so the defaults differ from record to record. An
    // existing record of dl 13 or 14 is not checked against its index.
    defaults[0] = static_cast<std::uint8_t>(index);
    defaults[3] = 1;
    defaults[11] = 1;
    return fixed_record(
        pool, ogrp, ugrp, index, 13, [](int dl) { return dl == 13 || dl == 14; }, never, defaults);
}

cfg_data *pool_diversion_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    std::uint8_t defaults[30] = {};
    defaults[2] = 0x01; // the word 0x0901: a free record
    defaults[3] = 0x09;
    return fixed_record(
        pool, ogrp, ugrp, index, 30, [](int dl) { return dl == 30 || dl == 31; }, never, defaults);
}

cfg_data *pool_vxp_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    std::uint8_t defaults[32] = {};
    defaults[2] = 1;
    return fixed_record(
        pool, ogrp, ugrp, index, 32, [](int dl) { return dl == 32 || dl == 33; }, never, defaults);
}

cfg_data *pool_relay_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    std::uint8_t defaults[10] = {};
    defaults[0] = 0xFF;
    return fixed_record(
        pool, ogrp, ugrp, index, 10, [](int dl) { return dl == 10 || dl == 11; }, never, defaults);
}

cfg_data *pool_mps_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *element = fixed_record(
        pool, ogrp, ugrp, index, 10, [](int dl) { return dl == 10 || dl == 11; }, never, nullptr);
    // Runs on every call, so byte 9 is cleared in a kept record too, without marking it dirty. The
    // index is in range because fixed_record returns at least 10 bytes.
    cfgdata_bytes(element)[9] = 0;
    return element;
}

cfg_data *pool_eib_object_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    JX_ASSERT(pool);
    // When "eib_v2" is on, a record made with length 37 has dl 38 and is padded to 39 on the next
    // access. With the feature off, a longer record is kept uncut.
    const int length = variables_get_int(pool->pbx_features, "eib_v2") ? 39 : 37;
    return ensured(pool, ogrp, ugrp, index, length);
}

cfg_data *pool_eib_short_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return ensured(pool, ogrp, ugrp, index, 6);
}

cfg_data *pool_eib_actor_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return ensured(pool, ogrp, ugrp, index, 35);
}

cfg_data *pool_batch_dial_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return ensured(pool, ogrp, ugrp, index, 12);
}

cfg_data *pool_phonebook_link_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    JX_ASSERT(pool);
    // Must be asked before ensured, which creates the element. A new record starts as FF FF 00 00,
    // while one that was merely too short keeps its own bytes and gets zeros after them.
    const bool missing = cfgp_find(pool, ogrp, ugrp, index) == nullptr;
    cfg_data *element = ensured(pool, ogrp, ugrp, index, 4);
    if (missing) {
        cfgdata_bytes(element)[0] = 0xFF;
        cfgdata_bytes(element)[1] = 0xFF;
    }
    return element;
}

cfg_data *pool_phonebook_short_record(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return ensured(pool, ogrp, ugrp, index, 3);
}
