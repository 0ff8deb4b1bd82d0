/*
 * Manages answering machines and the voice boxes they draw from a shared supply, all stored as
 * pool elements. A machine refers to its boxes by number in a block of six position bytes, while a
 * flag in each box tells whether it is taken, so assigning and releasing must update both sides.
 * Adding a machine claims a place and then assigns a box; removing one releases its boxes and then
 * frees the place. Display names start from the box's own name and fall back to the subscriber at
 * the machine's port.
 */
#include "server/pbxdata/pbx_answering.h"

#include <array>
#include <cstdint>
#include <string>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr const char *ORIGIN = "pbx_tam";
constexpr std::uint32_t VOICEBOX_IN_USE = 0x8000;
constexpr std::uint32_t VOICEBOX_FRESH = 0xA500;

using positions = std::array<std::uint8_t, TAM_POSITIONS>;

int machines(cfg_pool *pool)
{
    return variables_get_int(pool->pbx_values, "#tam");
}

int voiceboxes(cfg_pool *pool)
{
    return variables_get_int(pool->pbx_values, "#tam_voicebox");
}

// The caller chooses how an absent port element reads. tam_count passes 0, so such a place counts
// as used; tam_add_for_port passes TAM_NONE, so it can be claimed.
int port_byte(cfg_pool *pool, int t, int missing)
{
    int value = missing;
    pool_get_byte(pool, CFG_TAM_PORT(t), &value, missing);
    return value;
}

// The machine's six position bytes, fill where the element is missing.
positions read_positions(cfg_pool *pool, int t, std::uint8_t fill, bool *exists = nullptr)
{
    positions p;
    p.fill(fill);
    const bool found = cfgp_find(pool, CFG_TAM_VOICEBOXES(t)) != nullptr;
    if (found)
        pool_get_block(pool, CFG_TAM_VOICEBOXES(t), p.data(), TAM_POSITIONS);
    if (exists)
        *exists = found;
    return p;
}

std::string voicebox_name(cfg_pool *pool, int v)
{
    char *text = nullptr;
    pool_get_string(pool, CFG_VOICEBOX_NAME(v), &text);
    std::string name = text ? text : "";
    // The string handed out belongs to the caller and is freed once copied. No text and an empty
    // text both give an empty name, which callers treat as unnamed.
    jx_free(text);
    return name;
}

} // namespace

int tam_count(cfg_pool *pool)
{
    const int n = machines(pool);
    int used = 0;
    for (int t = 0; t < n; ++t)
        if (port_byte(pool, t, 0) != TAM_NONE)
            ++used;
    return used;
}

int tam_find_by_port(cfg_pool *pool, int port)
{
    // Only a machine whose port element exists: a missing one reads as
    // port 0 and would be taken for the machine of port 0.
    const int n = machines(pool);
    for (int t = 0; t < n; ++t)
        if (cfgp_find(pool, CFG_TAM_PORT(t)) && port_byte(pool, t, 0) == port)
            return t;
    return -1;
}

int tam_add_for_port(cfg_pool *pool, int port)
{
    const int n = machines(pool);
    for (int t = 0; t < n; ++t) {
        if (port_byte(pool, t, TAM_NONE) != TAM_NONE)
            continue;
        pool_set_byte(pool, CFG_TAM_PORT(t), port, 0);
        pool_set_byte(pool, CFG_TAM_IN_USE(t), 1, 0);
        return tam_voicebox_assign(pool, t, 0);
    }
    return 0;
}

int tam_remove_for_port(cfg_pool *pool, int port)
{
    const int t = tam_find_by_port(pool, port);
    if (t < 0)
        return 0;
    // Positions without a box make the release return 0, which is ignored here, so a partly filled
    // machine is emptied as well.
    for (int position = 0; position < TAM_POSITIONS; ++position)
        tam_voicebox_release(pool, t, position);
    pool_set_byte(pool, CFG_TAM_PORT(t), TAM_NONE, 0);
    return 1;
}

int tam_voicebox_free(cfg_pool *pool)
{
    const int n = voiceboxes(pool);
    for (int v = 0; v < n; ++v) {
        std::uint32_t flags = 0;
        pool_get_dword(pool, CFG_VOICEBOX_FLAGS(v), &flags, 0);
        // Finding a box does not reserve it. It stays free until tam_voicebox_assign writes its
        // flags, so two searches in a row return the same number.
        if (!(flags & VOICEBOX_IN_USE))
            return v;
    }
    return -1;
}

// Looks for a box before writing anything, so a failed call leaves the machine's positions as they
// were. The position should be empty beforehand: its byte is replaced without clearing the in-use
// flag of a box already there.
int tam_voicebox_assign(cfg_pool *pool, int t, int position)
{
    if (position < 0 || position >= TAM_POSITIONS) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return 0;
    }
    const int v = tam_voicebox_free(pool);
    if (v < 0)
        return 0;
    // Filling with TAM_NONE makes the other five positions empty when the machine has no block
    // yet; with zeros they would all refer to box 0.
    positions p = read_positions(pool, t, TAM_NONE);
    p[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(v);
    pool_set_block(pool, CFG_TAM_VOICEBOXES(t), p.data(), TAM_POSITIONS, 0);
    pool_set_string(pool, CFG_VOICEBOX_NAME(v), "", 0);
    pool_set_byte(pool, CFG_VOICEBOX_OPTION_0(v), 255, 0);
    pool_set_byte(pool, CFG_VOICEBOX_OPTION_3(v), 255, 0);
    // VOICEBOX_FRESH contains the in-use bit (0xA500 & 0x8000 is 0x8000), so this write is what
    // takes the box out of the free supply.
    pool_set_dword(pool, CFG_VOICEBOX_FLAGS(v), VOICEBOX_FRESH, 0);
    return 1;
}

int tam_voicebox_release(cfg_pool *pool, int t, int position)
{
    if (position < 0 || position >= TAM_POSITIONS) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return 0;
    }
    positions p = read_positions(pool, t, 0);
    const int v = p[static_cast<std::size_t>(position)];
    if (v == TAM_NONE)
        return 0;
    p[static_cast<std::size_t>(position)] = TAM_NONE;
    pool_set_block(pool, CFG_TAM_VOICEBOXES(t), p.data(), TAM_POSITIONS, 0);
    std::uint32_t flags = 0;
    pool_get_dword(pool, CFG_VOICEBOX_FLAGS(v), &flags, 0);
    // Only the in-use bit is cleared and the others stay: 0xA500 becomes 0x2500. The next
    // assignment overwrites the whole value.
    pool_set_dword(pool, CFG_VOICEBOX_FLAGS(v), flags & ~VOICEBOX_IN_USE, 0);
    pool_set_string(pool, CFG_VOICEBOX_NAME(v), "", 0);
    return 1;
}

int tam_display_name(cfg_pool *pool, int v, safestring *text)
{
    const std::string name = voicebox_name(pool, v);
    if (!name.empty()) {
        safestring_append(text, name.c_str());
        return 1;
    }
    const int n = machines(pool);
    for (int t = 0; t < n; ++t) {
        const int port = port_byte(pool, t, 0);
        if (port == TAM_NONE)
            continue;
        bool exists = false;
        const positions p = read_positions(pool, t, 0, &exists);
        // A missing block was filled with zeros and would look like six references to box 0, so
        // the machine is skipped.
        if (!exists)
            continue;
        for (int position = 0; position < TAM_POSITIONS; ++position)
            if (p[static_cast<std::size_t>(position)] == v)
                tam_position_name(pool, port, position, text);
    }
    // The result is 1 even when no machine holds the box and nothing was appended.
    return 1;
}

int tam_position_name(cfg_pool *pool, int port, int position, safestring *text)
{
    if (position < 0 || position >= TAM_POSITIONS)
        return 0;
    const int t = tam_find_by_port(pool, port);
    if (t < 0)
        return 0;
    const positions p = read_positions(pool, t, 0);
    const int v = p[static_cast<std::size_t>(position)];
    if (v == TAM_NONE)
        return 0;
    const std::string name = voicebox_name(pool, v);
    if (!name.empty()) {
        safestring_append(text, name.c_str());
        return 1;
    }
    extension_display_name(pool, port_subscriber(pool, port), text, 0);
    safestring_append_char(text, ' ');
    // Positions count from 0 inside the block but from 1 for the reader, so position 2 of an
    // unnamed box shows the subscriber's name followed by 3.
    safestring_append_int(text, position + 1);
    return 1;
}
