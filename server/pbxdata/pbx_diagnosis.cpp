/*
 * Builds the diagnosis fragment of one subscriber by appending to the caller's string. It first
 * walks the line table of the pool's description; append_line prints a line only when one of its
 * two variants lists the subscriber, along with the active diversions and a mark on the selected
 * variant. A list of the subscriber's own settings follows, read from configuration elements. PBX
 * texts pass through pbx_text and then append_escaped, while language texts are inserted as they
 * are.
 */
#include "server/pbxdata/pbx_diagnosis.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr int VARIANT_SUBSCRIBERS = 5;

// Expects text already converted by pbx_text: escaping first would miss a character that only the
// conversion turns into markup.
void append_escaped(safestring *out, const std::string &text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            safestring_append(out, "&amp;");
            break;
        case '<':
            safestring_append(out, "&lt;");
            break;
        case '>':
            safestring_append(out, "&gt;");
            break;
        case '"':
            safestring_append(out, "&quot;");
            break;
        case '\'':
            safestring_append(out, "&#39;");
            break;
        default:
            safestring_append_char(out, c);
        }
    }
}

// Language texts are the system's own and may carry markup.
void append_text(safestring *out, const char *key)
{
    safestring_append(out, localize(setup_texts(), key));
}

// A Latin-1 copy of a PBX text of at most length bytes, up to its NUL.
std::string pbx_text(const std::uint8_t *bytes, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length && bytes[i]; ++i)
        text += static_cast<char>(pbx_char_to_latin1(bytes[i]));
    return text;
}

int element_byte(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    int value = 0;
    pool_get_byte(pool, ogrp, ugrp, index, &value, 0);
    return value;
}

// The number of an active diversion element (bit 7 of its first byte set,
// the number from its second byte on); false when it is not active.
bool active_diversion(cfg_pool *pool, int ogrp, int ugrp, int index, std::string *number)
{
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    // Two bytes are the minimum, the flag byte and one byte of text, which also keeps dl - 1u at 1
    // or more. When the result is false, number is left as it was.
    if (!e || e->dl < 2 || !(cfgdata_bytes(e)[0] & 0x80))
        return false;
    *number = pbx_text(cfgdata_bytes(e) + 1, e->dl - 1u);
    return true;
}

// Subscriber 0 is "none": an empty place of a variant never matches it.
bool in_variant(const std::uint8_t *subscribers, int subscriber)
{
    if (subscriber == 0)
        return false;
    for (int i = 0; i < VARIANT_SUBSCRIBERS; ++i)
        if (subscribers[i] == subscriber)
            return true;
    return false;
}

// Appends nothing for a line that does not ring the subscriber, so the caller can pass every line
// unchecked. The record holds two lists of five subscribers, and one line can have the subscriber
// in both.
void append_line(cfg_pool *pool, int line, const std::uint8_t *record, int subscriber, safestring *out)
{
    const bool first = in_variant(record + LINE_OPT11, subscriber);
    const bool second = in_variant(record + LINE_OPT16, subscriber);
    if (!first && !second)
        return;
    // One byte decides for the whole line which variant is selected: zero means the first,
    // anything else the second.
    const bool second_selected = record[LINE_OPT5] != 0;

    safestring_append(out, "<span class=\"diagb\">");
    append_escaped(out, pbx_text(record + LINE_NUMBER, LINE_NUMBER_LENGTH));
    const std::string description = pbx_text(record + LINE_NAME, LINE_NAME_LENGTH);
    if (!description.empty()) {
        safestring_append(out, " - ");
        append_escaped(out, description);
    }
    safestring_append(out, "</span>");

    const int diversions = variables_get_int(pool->pbx_values, "#div_isdn");
    for (int j = 0; j < diversions; ++j) {
        std::string number;
        if (element_byte(pool, CFG_ISDN_DIVERSION_LINE(j)) != line ||
            !active_diversion(pool, CFG_ISDN_DIVERSION(j), &number))
            continue;
        safestring_append(out, " -> ");
        append_text(out, "page_profi_div_ext");
        safestring_append(out, " [");
        append_escaped(out, number);
        safestring_append(out, "]");
    }
    safestring_append(out, "<br>");

    if (first) {
        append_text(out, "text_ava_1");
        safestring_append(out, " [");
        // X marks the selected variant: with LINE_OPT5 at 0, a subscriber in both lists gets [X]
        // after the first text and [ ] after the second.
        safestring_append(out, second_selected ? " ]" : "X] ");
        safestring_append(out, " ");
    } else {
        for (int i = 0; i < 9; ++i)
            safestring_append(out, "&nbsp;");
    }
    if (second) {
        append_text(out, "text_ava_2");
        safestring_append(out, " [");
        safestring_append(out, second_selected ? "X]" : " ] ");
        safestring_append(out, " ");
    }
    safestring_append(out, "<br>");
}

} // namespace

void pbx_diagnosis_text(cfg_pool *pool, int subscriber, safestring *out)
{
    const int port = subscriber_port(pool, subscriber);

    // A pool without description has no line table, so only the settings list is written.
    if (pool->description) {
        for (int line = 0; line < PBX_LINES; ++line)
            append_line(pool, line, pool->description->lines[line], subscriber, out);
    }

    safestring_append(out, "<ul>");
    if (element_byte(pool, CFG_PHONE_MUTE_RING(port))) {
        safestring_append(out, "<li>");
        append_text(out, "cfg_phone_opt_phone_mute_ring");
    }
    if (element_byte(pool, CFG_PHONE_LOCKED(port))) {
        safestring_append(out, "<li>");
        // The phone's code is a secret: the page tells only that it is locked.
        append_text(out, "cfg_phone_lock");
    }
    const int first = pool->description ? pool->description->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
    std::string number;
    // Diversion elements are counted from the first subscriber: with 11 as the first, subscriber
    // 14 reads element 3. Comparing first keeps a negative index from being looked up.
    if (subscriber >= first &&
        active_diversion(pool, CFG_SUBSCRIBER_DIVERSION(subscriber - first), &number)) {
        safestring_append(out, "<li>");
        append_text(out, "page_profi_div_user");
        safestring_append(out, " [");
        append_escaped(out, number);
        safestring_append(out, "]");
    }
    safestring_append(out, "</ul>");
}
