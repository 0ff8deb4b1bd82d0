/*
 * Answers the web pages' selection widgets and number fields from the PBX configuration pool. Box
 * and list functions are steppers: called once per entry, they advance entry->position or
 * entry->counter from -1, fill one entry and return 1, or return 0 to end the pass. Records that
 * exist but are not offered still return 1, marked by unavailable or kind 1, so the walk goes on
 * past them. All state between calls lives in the entry itself, in the counter and sometimes a
 * scratch word. The typed-number functions translate both ways between a stored value and what a
 * field shows or receives.
 */
#include "server/pbxbindings/pbx_services.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_services_detail.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_answering.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_line_access.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_list.h"

using namespace services_detail;

// The filter travels to the box functions as an untyped pointer, so it carries USER_FILTER_MAGIC,
// which checked_user_filter tests on arrival. The word is cut to 16 bits; a selector of -1
// switches the phone type test off.
user_filter *new_user_filter(int kind_mask, int word, int selector)
{
    auto *f = static_cast<user_filter *>(jx_calloc(sizeof(user_filter)));
    *f = {USER_FILTER_MAGIC, kind_mask, static_cast<std::uint16_t>(word), selector};
    return f;
}

// Counterpart of new_user_filter for subscriber_list and the typed-number functions. The flags are
// cut to 16 bits, so only NF_ values within that range survive. The predicate may be null, in
// which case subscriber_list skips that test.
number_filter *new_number_filter(int kind_mask, int flags, number_predicate predicate)
{
    auto *f = static_cast<number_filter *>(jx_calloc(sizeof(number_filter)));
    *f = {NUMBER_FILTER_MAGIC, kind_mask, static_cast<std::uint16_t>(flags), predicate};
    return f;
}

namespace
{

// The widget hands the filter back as void *, so the type system cannot catch a number_filter
// passed to a user box; the magic word does. Callers use the result without a null test of their
// own.
const user_filter *checked_user_filter(const void *argument)
{
    const auto *f = static_cast<const user_filter *>(argument);
    JX_ASSERT(f && f->magic == USER_FILTER_MAGIC);
    return f;
}

const number_filter *checked_number_filter(const void *argument)
{
    const auto *f = static_cast<const number_filter *>(argument);
    JX_ASSERT(f && f->magic == NUMBER_FILTER_MAGIC);
    return f;
}

// A subscriber's display text with its number into an entry's text.
void subscriber_text(cfg_pool *pool, int subscriber, char *text)
{
    // The name is built in a growing safestring and then copied into the fixed text, so the string
    // can be freed here and the entry keeps no pointer into it. Callers in this code pass an
    // entry's text or a local buffer of TEXT_LIMIT + 1 characters.
    safestring *s = safestring_new(64, 64);
    extension_display_name(pool, subscriber, s, 1);
    put_text(text, s->buffer);
    safestring_free(s);
}

// A line's display text into an entry's text; a line without one (no
// number, no description) is shown by its line number, never blank, and
// false tells so.
bool line_text(cfg_pool *pool, int line, char *text)
{
    safestring *s = safestring_new(64, 64);
    line_display_name(pool, line, s, 1);
    const bool shown = s->buffer[0] != 0;
    if (!shown && line >= 0 && line < 100)
        safestring_append_int(s, line);
    put_text(text, s->buffer);
    safestring_free(s);
    return shown;
}

bool has_port(cfg_pool *pool, int subscriber)
{
    // A port number of PBX_PORTS or above stands for having no port, so this test also tells
    // whether the result may be used as a port index.
    return subscriber_port(pool, subscriber) < PBX_PORTS;
}

// The subscriber an element names, 0 for none.
int named_subscriber(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // The CFG_ macros passed by the callers expand to the three arguments ogrp, ugrp and index. A
    // missing element reads as 0, the same as one that names nobody.
    const int s = byte_at(pool, ogrp, ugrp, index, 0);
    // A subscriber without an extension counts as none, so callers need only test for 0 and need
    // not look up the extension again.
    return s && subscriber_to_extension(pool, s) ? s : 0;
}

} // namespace

// ---------------------------------------------------------------- boxes

int subscriber_box(bingobox_entry *entry, void *filter, void *binding)
{
    // Positions count from 0 within the pool's subscribers and are not subscriber numbers. With a
    // first subscriber of 11, position 5 stands for subscriber 16.
    const user_filter *f = checked_user_filter(filter);
    cfg_pool *pool = pool_of(binding);
    if (!pool || !pool->description)
        return 0;
    const int i = entry->position + 1;
    if (i >= std::min(subscriber_count(pool), PBX_SUBSCRIBERS))
        return 0;
    entry->position = i;
    const int s = first_subscriber(pool) + i;
    const std::uint32_t kind = subscriber_kind_of(pool, s);
    // The entry is offered only if the subscriber has an extension, shares at least one kind bit
    // with the mask and, unless the selector is -1, sits on a port that allows that phone type.
    // Text and icon are filled in either way.
    entry->unavailable =
        !subscriber_to_extension(pool, s) || !(kind & static_cast<std::uint32_t>(f->kind_mask)) ||
        (f->selector != -1 && !port_phone_type_allowed(pool, subscriber_port(pool, s), f->selector));
    subscriber_text(pool, s, entry->text);
    entry->image = user_kind_icon(kind);
    return 1;
}

// Walks the ports and not the subscribers, so the position chosen is a port number. Unlike
// subscriber_box, it leaves text and icon untouched for an entry that is not offered.
int port_subscriber_box(bingobox_entry *entry, void *filter, void *binding)
{
    const user_filter *f = checked_user_filter(filter);
    cfg_pool *pool = pool_of(binding);
    const int port = entry->position + 1;
    if (!pool || port >= PBX_PORTS)
        return 0;
    entry->position = port;
    // Set before the tests so that each early return 1 below leaves the port refused while the
    // pass goes on; only a port that passes them all gets it cleared.
    entry->unavailable = 1;
    if (f->selector != -1 && !port_phone_type_allowed(pool, port, f->selector))
        return 1;
    const int s = port_subscriber(pool, port);
    if (!s || !subscriber_to_extension(pool, s))
        return 1;
    const std::uint32_t kind = subscriber_kind_of(pool, s);
    if (!(kind & static_cast<std::uint32_t>(f->kind_mask)))
        return 1;
    entry->unavailable = 0;
    subscriber_text(pool, s, entry->text);
    entry->image = user_kind_icon(kind);
    return 1;
}

// The second argument is an integer carried in a pointer: nonzero also offers lines whose group
// state is 1, zero refuses them. Lines that are not in use or have no record are refused in both
// cases.
int line_box(bingobox_entry *entry, void *all, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int line = entry->position + 1;
    if (!pool || line >= std::min(count_of(pool, "#lines"), PBX_LINES))
        return 0;
    entry->position = line;
    const std::uint8_t *r = line_record(pool, line);
    entry->unavailable = !r || !r[LINE_IN_USE] || (!arg_int(all) && r[LINE_GROUP_STATE] == 1);
    // The result is ignored on purpose of the box: a line without display text stays selectable
    // here and shows its number, while line_list hides it.
    line_text(pool, line, entry->text);
    return 1;
}

// Walks the ports 0 to 3 of one slot, which the caller packs into the top byte of the argument:
// 0x02000000 means slot 2. Port 0 is shown as 1, but the position stays zero-based.
int internal_s0_box(bingobox_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int port = entry->position + 1;
    if (!pool || port >= 4)
        return 0;
    entry->position = port;
    const int slot = (arg_int(argument) >> 24) & 0xFF;
    entry->unavailable = !s0_port_exists(pool, slot, port, 0x22);
    std::snprintf(entry->text, TEXT_LIMIT + 1, "%s %i", text_of("text_s0_int"), port + 1);
    return 1;
}

// The text is made of the slot's name, its role if it has one, and then either "USB" or the port
// number with external or internal. A stored port of 1 on an external bus thus ends in 2 and the
// external text.
int s0_port_box(bingobox_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int n = entry->position + 1;
    if (!pool || n >= std::min(count_of(pool, "#s0"), PBX_S0_PORTS))
        return 0;
    entry->position = n;
    const std::uint8_t *r = s0_port_record(pool, n);
    // The position has already moved on, so a number without a record yields an entry without text
    // instead of ending the pass before later records.
    if (!r)
        return 1;
    const int flags = s0_port_flags(r);
    safestring *s = safestring_new(64, 64);
    slot_display_name(pool, r[S0_SLOT], s);
    safestring *role = safestring_new(32, 64);
    slot_role_text(pool, r[S0_SLOT], role);
    if (*role->buffer) {
        safestring_append(s, " ");
        safestring_append(s, role->buffer);
    }
    safestring_free(role);
    safestring_append(s, " ");
    // USB is tested first because such an entry shows neither a port number nor a direction; the
    // external and no-bus flags matter only in the other branch.
    if (flags & S0_USB) {
        safestring_append(s, "USB");
    } else {
        char tail[160];
        std::snprintf(tail, sizeof tail, "%s %i %s", text_of("cfg_s0"), r[S0_PORT] + 1,
                      text_of(flags & S0_EXTERNAL ? "text_external" : "text_internal"));
        safestring_append(s, tail);
        if (flags & S0_NO_BUS)
            safestring_append(s, " UP0");
    }
    put_text(entry->text, s->buffer);
    safestring_free(s);
    return 1;
}

// Offers 19 groups. Positions run from 0 to 18 while the configuration elements are numbered from
// 1, so position 0 reads group 1.
int call_group_box(bingobox_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int i = entry->position + 1;
    if (!pool || i >= 19)
        return 0;
    entry->position = i;
    const int s = named_subscriber(pool, CFG_GROUP_SUBSCRIBER(i + 1));
    // A group that names no subscriber with an extension keeps its position and icon but gets no
    // text and cannot be chosen.
    entry->unavailable = !s;
    if (s)
        subscriber_text(pool, s, entry->text);
    entry->image = user_kind_icon(SUBSCRIBER_GROUP);
    return 1;
}

int external_group_box(bingobox_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const bool menu = has(pool, "qza_menu");
    const int n = entry->position + 1;
    // With the menu feature there are two entries per channel, capped at 255; 8 channels give
    // positions 0 to 15. Without it there are exactly two entries, 0 and 1.
    if (!pool || n >= (menu ? std::min(2 * count_of(pool, "#qza_channels"), 0xFF) : 2))
        return 0;
    entry->position = n;
    const int s = named_subscriber(pool, CFG_ATTENDANT_SUBSCRIBER(n));
    entry->unavailable = !s;
    if (s)
        subscriber_text(pool, s, entry->text);
    entry->image = user_kind_icon(menu ? SUBSCRIBER_ATTENDANT : SUBSCRIBER_GROUP);
    return 1;
}

int diversion_box(bingobox_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int n = entry->position + 1;
    if (!pool || n >= std::min(count_of(pool, "#div"), 0xFFFF))
        return 0;
    entry->position = n;
    const cfg_data *e = cfgp_find(pool, CFG_DIVERSION_RECORD(n));
    // A usable record has at least two bytes: byte 0 is nonzero when it is in use, byte 1 holds
    // the subscriber it belongs to. The length test must come first, as it guards both reads,
    // including that of byte 1 below.
    entry->unavailable = !e || e->dl < 2 || !cfgdata_bytes(e)[0];
    // A top argument byte of 1 limits the offer to diversions whose subscriber the user may use;
    // other values leave out this test.
    if (!entry->unavailable && ((arg_int(argument) >> 24) & 0xFF) == 1 &&
        !may_use_extension(pool, cfgdata_bytes(e)[1]))
        entry->unavailable = 1;
    safestring *s = safestring_new(64, 64);
    diversion_display_name(pool, n, 0, s);
    put_text(entry->text, s->buffer);
    safestring_free(s);
    return 1;
}

// ---------------------------------------------------------------- line list

int line_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool)
        return 0;
    // The argument packs two things: flags in the low 16 bits, and in bits 16 to 23 a subscriber
    // whose line rights apply, with 0xFF for no such restriction.
    const int arg = arg_int(argument);
    // A counter of -2 is not a step of the pass but a request for the text of the value already in
    // the entry. It must not touch the counter or the scratch word.
    if (entry->counter == -2) {
        if (entry->value == 254)
            put_text(entry->text, text_of("text_others"));
        else
            line_text(pool, entry->value, entry->text);
        return 1;
    }
    // The pass's remaining extra entries live in the scratch word.
    if (entry->counter == -1)
        set_scratch(entry, (arg & 0xFFFF) | 0x10000);
    // From the second call on the flags come from the scratch word and not from the argument,
    // because the extra entries already given have been struck out there.
    int flags = scratch(entry) & 0xFFFF;
    entry->value = 0xFFFF;
    entry->counter++;
    const int lines = std::min(count_of(pool, "#lines"), PBX_LINES);
    if (entry->counter >= lines) {
        // Table order is display order. The values must agree with what the stored setting uses,
        // and 254 also with the text lookup for a counter of -2 above.
        static constexpr struct {
            int flag;
            const char *key;
            int value;
        } extras[] = {{0x01, "text_none", 255},
                      {0x08, "text_select", 101},
                      {0x02, "text_all", 100},
                      {0x10, "text_others", 254}};
        for (const auto &x : extras) {
            if (flags & x.flag) {
                flags &= ~x.flag;
                set_scratch(entry, flags | 0x10000);
                // Steps back so that the next call lands on the same counter and finds the next
                // flag. With 8 lines and flags 0x03, counter 8 gives "none" and drops to 7, then 8
                // again gives "all", and only the third call reaches door relay 0.
                entry->counter--;
                put_text(entry->text, text_of(x.key));
                entry->value = x.value;
                return 1;
            }
        }
        // Relays start once all extras are used up, because those no longer hold the counter back;
        // counter 8 with 8 lines is then relay 0, offered as value 128.
        const int r = entry->counter - lines;
        if (!(flags & 0x04) || r >= std::min(count_of(pool, "#door_relay"), 0xFF))
            return 0;
        const int s = byte_at(pool, CFG_DOOR_SUBSCRIBER(r), 0);
        const int kind = byte_at(pool, CFG_DOOR_KIND(r), 0);
        // Relays without a subscriber or of another kind still consume a step, hidden and with the
        // value 0xFFFF set above, so that later relays keep their numbers.
        if (!s || (kind != 0 && kind != 3)) {
            entry->kind = 1;
            return 1;
        }
        subscriber_text(pool, s, entry->text);
        entry->value = 128 + r;
        entry->image = user_kind_icon(subscriber_kind_of(pool, s));
        return 1;
    }
    const int line = entry->counter;
    const int subscriber = (arg >> 16) & 0xFF;
    const std::uint8_t *record = line_record(pool, line);
    // A line without display text is offered by none of the lists; its
    // number shows only while it is a list's value.
    const bool hidden = !line_text(pool, line, entry->text) ||
                        (subscriber != 0xFF && !subscriber_may_use_line(pool, subscriber, line)) ||
                        ((flags & 0x20) && record && record[LINE_SUFFIX]) ||
                        ((flags & 0x40) && !line_mode_allowed(pool, line, 1));
    entry->value = line;
    entry->kind = hidden ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------- subscriber list

namespace
{

// One fixed choice that is not a subscriber: the filter flag that asks for it, the key of its
// text, and the value stored when it is chosen.
struct special_entry {
    int flag;
    const char *key;
    int value;
};
constexpr special_entry FIRST_ENTRIES[] = {
    {NF_FIRST_NONE_0, "text_none", 0},
    {NF_FIRST_NONE_255, "text_none", 255},
    {NF_FIRST_NONE_242, "text_none", 242},
    {NF_FIRST_NOBODY, "text_nobody", 0},
};
constexpr special_entry LAST_ENTRIES[] = {
    {NF_LAST_ALL_BAR_SMOKE, "text_all_bar_smoke_detectors", 255},
    {NF_LAST_ALL_255, "text_all", 255},
    {NF_LAST_ALL_242, "text_all", 242},
    {NF_LAST_ALL_100, "text_all", 100},
};
constexpr const char *FREE_IMAGE = "/images/user_free.gif";

// The first matching row wins, so a list gets at most one fixed entry at each end even if several
// flags are set. A null result means that no such entry is wanted.
template <std::size_t N> const special_entry *special(const special_entry (&table)[N], int flags)
{
    for (const special_entry &e : table)
        if (flags & e.flag)
            return &e;
    return nullptr;
}

// The port test must come first: it keeps a number that is no port from reaching
// port_phone_type_allowed.
bool capability_5(cfg_pool *pool, int subscriber)
{
    return has_port(pool, subscriber) && port_phone_type_allowed(pool, subscriber_port(pool, subscriber), 5);
}

} // namespace

int subscriber_list(visual_list_entry *entry, void *filter, void *binding)
{
    const number_filter *f = checked_number_filter(filter);
    cfg_pool *pool = pool_of(binding);
    if (!pool)
        return 0;
    const int flags = f->flags;
    // The same number means different things in different lists, so a fixed text is used only if
    // the flag that offers it is set. A value of 255 is "-" with NF_FIRST_NONE_255 but "all" with
    // NF_LAST_ALL_255; if both are set, "-" wins. Other values are shown as subscribers.
    if (entry->counter == -2) {
        const int v = entry->value;
        const char *text = nullptr;
        if ((v == 0 && (flags & NF_FIRST_NONE_0)) || (v == 255 && (flags & NF_FIRST_NONE_255)))
            text = "-";
        else if (v == 0 && (flags & NF_FIRST_NOBODY))
            text = text_of("text_nobody");
        else if (v == 255 && (flags & NF_LAST_ALL_255))
            text = text_of("text_all");
        else if (v == 255 && (flags & NF_LAST_ALL_BAR_SMOKE))
            text = text_of("text_all_bar_smoke_detectors");
        else if ((v == 242 && (flags & NF_LAST_ALL_242)) || (v == 100 && (flags & NF_LAST_ALL_100)))
            text = text_of("text_all");
        if (text) {
            put_text(entry->text, text);
        } else {
            subscriber_text(pool, v, entry->text);
            // Only a subscriber of the pool has a kind: asking for another
            // number would record a pool error for a mere view.
            const pbx_description *d = pool->description;
            if (v >= 1 && v <= 124 && d && v >= d->first_subscriber &&
                v < d->first_subscriber + std::clamp(d->subscriber_count, 0, PBX_SUBSCRIBERS))
                entry->image = user_kind_icon(subscriber_kind_of(pool, v));
        }
        return 1;
    }
    const bool described = pool->description != nullptr;
    // last is one past the final subscriber, and the count is clamped so that a bad one cannot
    // stretch the range. Without a description first equals last, leaving only the fixed entries.
    const int first = described ? pool->description->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
    const int last =
        first + (described ? std::clamp(pool->description->subscriber_count, 0, PBX_SUBSCRIBERS) : 0);
    // The counter holds subscriber numbers, so it jumps to just below the first one. If that is 0,
    // the counter stays at -1 after the first call; the scratch mark then prevents the opening
    // entry from being given again.
    if (entry->counter == -1 && scratch(entry) != 1) {
        entry->counter = first - 1;
        entry->value = 0;
        set_scratch(entry, 1);
        if (const special_entry *e = special(FIRST_ENTRIES, flags)) {
            put_text(entry->text, text_of(e->key));
            entry->value = e->value;
            entry->image = FREE_IMAGE;
            return 1;
        }
    }
    // The final subscriber has been given, or the range is empty. The closing entry raises the
    // counter once more, so the next call fails this test and ends at the one below.
    if (entry->counter == last - 1) {
        const special_entry *e = special(LAST_ENTRIES, flags);
        if (!e)
            return 0;
        put_text(entry->text, text_of(e->key));
        entry->value = e->value;
        entry->image = FREE_IMAGE;
        entry->counter++;
        return 1;
    }
    if (entry->counter > last - 1)
        return 0;
    const int s = ++entry->counter;
    entry->value = s;
    // Gaps in the numbering are hidden steps. Leaving here also keeps the kind, predicate and
    // permission tests to subscribers that have an extension.
    if (!subscriber_to_extension(pool, s)) {
        entry->kind = 1;
        return 1;
    }
    subscriber_text(pool, s, entry->text);
    const std::uint32_t kind = subscriber_kind_of(pool, s);
    entry->image = user_kind_icon(kind);
    // The kind mask and the predicate, if there is one, apply in every list; the remaining tests
    // apply only with their NF_HIDE_ flag.
    const bool hidden = !(kind & static_cast<std::uint32_t>(f->kind_mask)) ||
                        ((flags & NF_HIDE_SECONDARY) && (kind & SUBSCRIBER_SECONDARY)) ||
                        (f->predicate && !f->predicate(pool, s)) ||
                        ((flags & NF_HIDE_NOT_ALLOWED) && !may_use_extension(pool, s)) ||
                        ((flags & NF_HIDE_WITHOUT_CAPABILITY_5) && !capability_5(pool, s)) ||
                        ((flags & NF_HIDE_WITHOUT_PORT) && !has_port(pool, s));
    entry->kind = hidden ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------- key phones

int key_phone_list(visual_list_entry *entry, void *argument, void *binding)
{
    // One pass runs through phases: 1 gives the ports, 2 the key boxes of the port just given, 3
    // the boxes assigned to no port, 4 and 5 twenty templates each. Flag 0x1 turns on phase 2 and
    // flag 0x2 ends the pass after the ports. There is no text lookup, so a counter of -2 gives 0.
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    const int arg = arg_int(argument);
    const int flags = arg & 0xFFFF;
    const int mask = (arg >> 16) & 0xFFFF;
    if (entry->counter == -1) {
        set_scratch(entry, 1 << 24);
        entry->value = 0;
    }
    int state = scratch(entry);
    int phase = (state >> 24) & 0xFF, port = (state >> 16) & 0xFF, slot = (state >> 8) & 0xFF;
    // The scratch word packs phase, port and slot into one byte each; phase 2, port 5, slot 1 is
    // 0x02050100. It has to be saved before each return of 1, or the next call would repeat the
    // same entry. A continue needs no save, since the loop keeps the local copies.
    const auto save = [&] { set_scratch(entry, phase << 24 | port << 16 | slot << 8); };
    const bool keyboxes = has(pool, "keybox");
    const int keybox_count = std::min(count_of(pool, "#keybox"), 0xFF);
    entry->counter++;
    // The entry starts hidden with no value, so an empty key box place can simply return 1.
    entry->kind = 1;
    entry->value = -1;
    for (;;) {
        if (phase == 1) {
            if (port >= PBX_PORTS) {
                if (flags & 0x2)
                    return 0;
                // Without the key box feature the unassigned boxes are passed over and the
                // templates follow directly.
                phase = keyboxes ? 3 : 4;
                slot = 0;
                port = 0;
                continue;
            }
            const int p = port;
            const int k = port_kind(pool, p);
            const int s = port_subscriber(pool, p);
            bool offered = false;
            // Ports with none of the 0x61 bits need a subscriber and a kind within the caller's
            // mask. The others are judged only by whether a key device is attached, whatever the
            // mask says.
            if (!(k & 0x61)) {
                offered = s && (k & mask);
                if (offered) {
                    subscriber_text(pool, s, entry->text);
                    entry->image = phone_type_icon(k);
                }
            } else if (port_has_key_device(pool, p)) {
                offered = true;
                subscriber_text(pool, s, entry->text);
                entry->image = phone_type_icon(4);
            }
            entry->value = p;
            // Flag 0x4 withdraws ports whose module lists type 18 at the port's offset. The offset
            // is checked against 0 to 15 before it indexes port_type.
            if (flags & 0x4) {
                int offset = 0;
                const port_group *g = module_of_port(pool, p, &offset, nullptr);
                if (g && offset >= 0 && offset < 16 && (g->port_type[offset] & 0xFF) == 18)
                    offered = false;
            }
            bool skip_boxes = false;
            // A port the user may not use must not show its key boxes either, so phase 2 is left
            // out for it and not just the port entry hidden.
            if ((flags & 0x2) && !may_use_extension(pool, s)) {
                offered = false;
                skip_boxes = true;
            }
            if ((flags & 0x1) && keyboxes && !skip_boxes) {
                // The port is not advanced here because phase 2 still reads its boxes; it moves on
                // only after the fourth slot.
                phase = 2;
                slot = 0;
            } else {
                port++;
            }
            save();
            entry->kind = offered ? 0 : 1;
            return 1;
        }
        if (phase == 2) {
            if (slot >= 4) {
                phase = 1;
                port++;
                continue;
            }
            const std::uint8_t *row = keybox_of_port(pool, port);
            const int box = row ? row[slot] : 255;
            slot++;
            save();
            if (box != 255) {
                char subscriber[TEXT_LIMIT + 1];
                subscriber_text(pool, port_subscriber(pool, port), subscriber);
                const std::string text =
                    std::string(subscriber) + ": " + text_of("cfg_keybox") + " " + std::to_string(box + 1);
                put_text(entry->text, text.c_str());
                // Values share one number space: ports as they are, key boxes from 1000, and
                // templates from 500 in phase 4 and from 1500 in phase 5. Box index 2 is stored as
                // 1002 but shown as 3.
                entry->value = 1000 + box;
                entry->image = "/images/user_keybox.gif";
                entry->kind = 0;
            }
            return 1;
        }
        if (phase == 3) {
            if (slot >= keybox_count) {
                if (flags & 0x2)
                    return 0;
                phase = 4;
                slot = 0;
                continue;
            }
            const int k = slot++;
            save();
            // A place of 255 marks a box assigned to no port. Assigned boxes are stepped over as
            // hidden entries.
            if (byte_at(pool, CFG_KEYBOX_PLACE(k), 255) == 255) {
                const std::string unassigned = text_of("text_unassigned");
                std::snprintf(entry->text, TEXT_LIMIT + 1, "%s: %s %i", unassigned.c_str(),
                              text_of("cfg_keybox"), k + 1);
                entry->value = 1000 + k;
                entry->image = "/images/user_keybox.gif";
                entry->kind = 0;
            }
            return 1;
        }
        // Both template phases share this code and differ only in text and base value: slots 0 to
        // 19 give 500 to 519, then 1500 to 1519.
        if (phase == 4 || phase == 5) {
            if (slot >= 20) {
                if (phase == 5)
                    return 0;
                phase = 5;
                slot = 0;
                continue;
            }
            const int n = slot++;
            save();
            localize_snprintf(setup_texts(), phase == 4 ? "text_template_systel" : "text_template_keybox",
                              entry->text, TEXT_LIMIT + 1, n + 1);
            entry->value = (phase == 4 ? 500 : 1500) + n;
            entry->image = "/images/user_template.gif";
            entry->kind = 0;
            return 1;
        }
        return 0;
    }
}

// ---------------------------------------------------------------- other tables

int acl_line_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int n = arg_int(argument);
    const int i = entry->counter + 1;
    if (!pool || entry->counter == -2 || i >= std::min(count_of(pool, "#acl_line_entries"), 0xFF))
        return 0;
    entry->counter = i;
    const cfg_data *e = cfgp_find(pool, CFG_ACL_LINES(n));
    // Places beyond the end of a short or missing element read as 255, the mark for an empty
    // place. They are hidden instead of ending the list, so the counter runs over the full number
    // of places.
    const int line = e && i < e->dl ? cfgdata_bytes(e)[i] : 255;
    entry->value = line;
    entry->kind = line == 255 ? 1 : 0;
    if (line != 255)
        line_text(pool, line, entry->text);
    return 1;
}

int dect_port_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    const int count = subscriber_count(pool);
    const int i = entry->counter + 1;
    // The record count itself is a valid step: it is the closing "-" with value 255. With 40
    // subscribers, steps 0 to 39 are subscribers, 40 is the closing entry and 41 ends the pass.
    if (i > count)
        return 0;
    entry->counter = i;
    if (i == count) {
        put_text(entry->text, "-");
        entry->value = 255;
        return 1;
    }
    const int s = first_subscriber(pool) + i;
    const std::uint32_t kind = subscriber_kind_of(pool, s);
    const bool offered =
        (kind & SUBSCRIBER_DECT_18) && !(kind & SUBSCRIBER_DECT_18_STATION) && has_port(pool, s);
    entry->kind = offered ? 0 : 1;
    // The value is the subscriber's port and not its number, and it is set for hidden entries too.
    entry->value = subscriber_port(pool, s);
    if (offered)
        subscriber_text(pool, s, entry->text);
    return 1;
}

// Steps a list over count records that may end with one closing entry
// (text, value): the record number (also the new counter), kClosing for the
// closing entry, which is filled in, or kEnd past the end.
constexpr int kEnd = -1, kClosing = -2;
int next_record_or_closing(visual_list_entry *entry, int count, bool closing, const char *text, int value)
{
    // With 3 records and a closing entry, the counter gives 0, 1, 2, then 3 as kClosing, then
    // kEnd. With no records the closing entry comes at once. Both special results are negative, so
    // callers can tell them from a record number by one test.
    const int n = entry->counter + 1;
    if (n > count || (n == count && !closing))
        return kEnd;
    entry->counter = n;
    if (n < count)
        return n;
    put_text(entry->text, text);
    entry->value = value;
    return kClosing;
}

int keybox_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    // Bits 24 to 31 name the port whose boxes are wanted, with 255 for any port; nonzero bits 16
    // to 23 ask for the closing entry.
    const int arg = arg_int(argument);
    const int k = next_record_or_closing(entry, std::min(count_of(pool, "#keybox"), 0xFF),
                                         ((arg >> 16) & 0xFF) != 0, text_of("text_please_select"), 254);
    if (k < 0)
        return k == kClosing ? 1 : 0;
    const int port = byte_at(pool, CFG_KEYBOX_PLACE(k), 255);
    const int wanted = (arg >> 24) & 0xFF;
    entry->value = k;
    // A box at another port loses its value as well as being hidden, so its number cannot be taken
    // for a match. Its text is still built below.
    if (wanted != 255 && port != wanted) {
        entry->kind = 1;
        entry->value = 255;
    }
    std::string owner;
    if (port == 255) {
        owner = text_of("text_unassigned");
    } else if (port < PBX_PORTS) {
        const int s = port_subscriber(pool, port);
        if (s) {
            char text[TEXT_LIMIT + 1];
            subscriber_text(pool, s, text);
            owner = text;
        }
    }
    const std::string box = text_of("text_keybox");
    std::snprintf(entry->text, TEXT_LIMIT + 1, "%s %i: %s", box.c_str(), k + 1, owner.c_str());
    return 1;
}

// Flag 0x1 or 0x2 chooses the closing entry, with 0x1 winning, and without either there is none.
// Flag 0x4 limits the list to entries 0 to 250 and to numbers containing a '*'.
int phonebook_entry_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    const int flags = arg_int(argument);
    const int count = std::min(count_of(pool, "#pb"), 0xFFFF);
    int n = entry->counter + 1;
    if (n > count || ((flags & 0x4) && n > 251))
        return 0;
    // Jumping to the count lets the shortened list still reach its closing entry: with 1000
    // entries, step 251 becomes 1000.
    if ((flags & 0x4) && n > 250)
        n = count; // entries above 250 end the list
    entry->counter = n;
    if (n == count) {
        const char *key = flags & 0x1 ? "text_unassigned" : flags & 0x2 ? "text_call_inkognito" : nullptr;
        if (!key)
            return 0;
        std::snprintf(entry->text, TEXT_LIMIT + 1, "(%s)", text_of(key));
        entry->value = 0xFFFF;
        // Set past the count so that the next step exceeds it and the pass ends.
        entry->counter = count + 1;
        return 1;
    }
    const std::string name = element_text(pool, CFG_PHONEBOOK_NAME(n));
    const std::string number = element_text(pool, CFG_PHONEBOOK_NUMBER(n));
    entry->value = n;
    // The entry number is padded to three digits, so entry 7 ends in "(007)".
    std::snprintf(entry->text, TEXT_LIMIT + 1, "%s %s (%.3i)", name.c_str(), number.c_str(), n);
    entry->kind =
        (name.empty() && number.empty()) || ((flags & 0x4) && number.find('*') == std::string::npos);
    return 1;
}

int diversion_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    // Bits 24 to 31 with the value 1 restrict the list to the user's own rights, as in
    // diversion_box; nonzero bits 16 to 23 add the closing "-" with value 242.
    const int arg = arg_int(argument);
    const int n = next_record_or_closing(entry, std::min(count_of(pool, "#div"), 0xFFFF),
                                         ((arg >> 16) & 0xFF) != 0, "-", 242);
    if (n < 0)
        return n == kClosing ? 1 : 0;
    entry->value = n;
    safestring *s = safestring_new(64, 64);
    diversion_display_name(pool, n, 0, s);
    put_text(entry->text, s->buffer);
    safestring_free(s);
    const cfg_data *e = cfgp_find(pool, CFG_DIVERSION_RECORD(n));
    bool hidden = !e || e->dl < 2 || !cfgdata_bytes(e)[0];
    if (!hidden && ((arg >> 24) & 0xFF) == 1 && !may_use_extension(pool, cfgdata_bytes(e)[1]))
        hidden = true;
    entry->kind = hidden ? 1 : 0;
    return 1;
}

int s0_port_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    const int arg = arg_int(argument);
    const int n = next_record_or_closing(entry, std::min(count_of(pool, "#s0"), PBX_S0_PORTS),
                                         ((arg >> 16) & 0xFF) != 0, "-", 255);
    if (n < 0)
        return n == kClosing ? 1 : 0;
    entry->value = n;
    safestring *s = safestring_new(64, 64);
    s0_port_display_name(pool, n, s);
    put_text(entry->text, s->buffer);
    safestring_free(s);
    const std::uint8_t *r = s0_port_record(pool, n);
    const int flags = r ? s0_port_flags(r) & 0xFF : 0;
    // wanted lists flags of which at least one must be set, with 0xFF for no demand; refused lists
    // flags of which none may be set, and it wins. A port with flags 0x06 passes wanted 0x02 but
    // is hidden if refused holds 0x04. A port without a record has flags 0.
    const int wanted = (arg >> 24) & 0xFF, refused = (arg >> 8) & 0xFF;
    entry->kind = (wanted != 0xFF && !(wanted & flags)) || (refused & flags) ? 1 : 0;
    return 1;
}

int tam_port_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    const int n = entry->counter + 1;
    if (n >= std::min(count_of(pool, "#tam"), 0xFF))
        return 0;
    entry->counter = n;
    // The value is the record's own number; the port is read only to find the subscriber for the
    // text and to hide records whose port is 255.
    entry->value = n;
    const int port = byte_at(pool, CFG_TAM_PORT(n), 255);
    entry->kind = port == 255 ? 1 : 0;
    if (port < PBX_PORTS) {
        const int s = port_subscriber(pool, port);
        if (s)
            subscriber_text(pool, s, entry->text);
    }
    return 1;
}

int voicebox_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    // The whole argument is a capability mask. A box needs at least one of its bits, and since the
    // flags default to 0, a box without the element is hidden.
    const auto mask = static_cast<std::uint32_t>(arg_int(argument));
    const int count = std::min(count_of(pool, "#tam_voicebox"), 0xFF);
    const int n = entry->counter + 1;
    if (n > count)
        return 0;
    entry->counter = n;
    if (n == count) {
        put_text(entry->text, "-");
        entry->value = 255;
        return 1;
    }
    entry->value = n;
    safestring *s = safestring_new(64, 64);
    tam_display_name(pool, n, s);
    put_text(entry->text, s->buffer);
    safestring_free(s);
    std::uint32_t caps = 0;
    pool_get_dword(pool, CFG_VOICEBOX_FLAGS(n), &caps, 0);
    entry->kind = (caps & mask) ? 0 : 1;
    return 1;
}

// ---------------------------------------------------------------- typed numbers

namespace
{

// The number of a typed text: its decimal value when it begins with a digit
// and has no '(', else the number after the last '(' (0 without one), as
// the name of "name (number)" may hold brackets of its own
// ("Office (old) (202)").
int typed_number(const char *text)
{
    if (!text)
        return 0;
    // The mask keeps the low 16 bits, so 65738 becomes 202. A leading digit alone is not enough:
    // "12 (34)" holds a bracket and therefore gives 34.
    if (*text >= '0' && *text <= '9' && !std::strchr(text, '('))
        return static_cast<int>(std::strtol(text, nullptr, 10) & 0xFFFF);
    const char *open = std::strrchr(text, '(');
    return open ? static_cast<int>(std::strtol(open + 1, nullptr, 10) & 0xFFFF) : 0;
}

bool is_text(const char *text, const char *key)
{
    return text && std::strcmp(text, text_of(key)) == 0;
}

} // namespace

// For pools whose extensions are the subscriber numbers plus a fixed offset. With an offset of
// 100, subscriber 11 is shown as 111, and a typed 111 gives 11 again. Typed text that matches
// nothing gives 0.
int typed_number_fixed(const char *text, int value, void *filter, void *binding, int to_display)
{
    const number_filter *f = checked_number_filter(filter);
    cfg_pool *pool = pool_of(binding);
    const pbx_description *d = pool ? pool->description : nullptr;
    // Only 11 to 59 are shifted; other values, such as 0 or 255, are shown as stored, and so is
    // everything if there is no description.
    if (to_display)
        return d && value >= 11 && value <= 59 ? value + d->number_offset : value;
    // Checked before the offset is taken off, since 255 means "all" here and not an extension. It
    // also works without a description.
    if (((f->flags & NF_LAST_ALL_255) && (is_text(text, "text_all") || (text && std::atoi(text) == 255))) ||
        ((f->flags & NF_LAST_ALL_BAR_SMOKE) &&
         (is_text(text, "text_all_bar_smoke_detectors") || (text && std::atoi(text) == 255))))
        return 255;
    if (!d)
        return 0;
    const int n = typed_number(text) - d->number_offset;
    const int first = d->first_subscriber, count = d->subscriber_count;
    // The range test comes before the permission test, so only numbers of this pool's subscribers
    // are asked about.
    if (n < first || n >= first + count)
        return 0;
    if ((f->flags & NF_HIDE_NOT_ALLOWED) && !may_use_extension(pool, n))
        return 0;
    return n;
}

// For pools with freely assigned extensions: both directions go through the extension lookup
// instead of an offset, and 255 passes unchanged to the display.
int typed_number_free(const char *text, int value, void *filter, void *binding, int to_display)
{
    const number_filter *f = checked_number_filter(filter);
    cfg_pool *pool = pool_of(binding);
    if (!pool)
        return 0;
    if (to_display)
        return value == 255 ? 255 : subscriber_to_extension(pool, value);
    // Fixed choices are recognised by their localized text, and "none" also by a leading '-',
    // which is how subscriber_list shows it. They must be tested before typed_number, which would
    // turn such words into 0.
    if (((f->flags & NF_FIRST_NONE_255) && (is_text(text, "text_none") || (text && *text == '-'))) ||
        ((f->flags & NF_LAST_ALL_255) && is_text(text, "text_all")) ||
        ((f->flags & NF_LAST_ALL_BAR_SMOKE) && is_text(text, "text_all_bar_smoke_detectors")))
        return 255;
    if ((f->flags & NF_LAST_ALL_100) && is_text(text, "text_all"))
        return 100;
    const int number = typed_number(text);
    if (has(pool, "unique_prim"))
        pbx_info_subscriber_kinds(pool);
    if (!number)
        return 0;
    const int s = extension_to_subscriber(pool, number);
    // A restricted user's number the user may not use gives nothing.
    if ((f->flags & NF_HIDE_NOT_ALLOWED) && (!s || !may_use_extension(pool, s)))
        return 0;
    return s;
}

int typed_number_value(const char *text, int value, void *filter, void *binding, int to_display)
{
    cfg_pool *pool = pool_of(binding);
    // A first subscriber of 0 selects the lookup variant. A missing pool or description goes to
    // the fixed one, which copes with both: it shows the value unchanged and gives 0 for a typed
    // extension.
    const bool fixed = !pool || !pool->description || pool->description->first_subscriber != 0;
    return fixed ? typed_number_fixed(text, value, filter, binding, to_display)
                 : typed_number_free(text, value, filter, binding, to_display);
}
