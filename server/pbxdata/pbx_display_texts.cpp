/*
 * Turns pool indices and codes into labels and icon paths: extensions, external lines, LCR
 * columns, diversions and VIO items. The label functions append to the caller's safestring, so one
 * label can be built from several calls; lcr_profile_label and diversion_display_name clear it
 * first. Description records hold PBX characters and go through append_pbx_text, whereas
 * element_text yields Latin-1 that is appended unchanged. The line labels need a pool that is
 * loaded and not locked; extension_display_name falls back to raw elements until then.
 */
#include "server/pbxdata/pbx_display_texts.h"

#include <cstdio>
#include <cstdlib>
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

bool usable(const cfg_pool *pool)
{
    return pool && !pool->locked && pool->loaded == 1;
}

const char *text_of(const char *key)
{
    return localize(setup_texts(), key);
}

int first_subscriber(const cfg_pool *pool)
{
    return pool && pool->description ? pool->description->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
}

int number_offset(const cfg_pool *pool)
{
    return pool && pool->description ? pool->description->number_offset : 0;
}

bool free_numbering(const cfg_pool *pool)
{
    return pool && pool->description && pool->description->first_subscriber == 0;
}

// A Latin-1 copy of a PBX text.
void append_pbx_text(safestring *out, const char *text, std::size_t length)
{
    // The unsigned cast matters where char is signed: byte 0xE4 would otherwise reach the
    // conversion as -28.
    for (std::size_t i = 0; i < length && text[i]; ++i)
        safestring_append_char(out,
                               static_cast<char>(pbx_char_to_latin1(static_cast<unsigned char>(text[i]))));
}

void append_pbx_text(safestring *out, const char *text)
{
    append_pbx_text(out, text, std::strlen(text));
}

// A text field of a description record, up to its NUL or width bytes.
std::string field(const std::uint8_t *record, int offset, int width)
{
    const char *text = reinterpret_cast<const char *>(record + offset);
    // A text that fills its whole width has no NUL, and strlen would run on into the next field.
    return std::string(text, strnlen(text, static_cast<std::size_t>(width)));
}

std::string element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // The string handed over by the pool must be freed here, hence the copy before jx_free. A
    // pointer left null becomes an empty text.
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    std::string result = text ? text : "";
    jx_free(text);
    return result;
}

int element_byte(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    int value = 0;
    pool_get_byte(pool, ogrp, ugrp, index, &value, 0);
    return value;
}

void append_bracketed_number(safestring *out, int number)
{
    safestring_append(out, " (");
    safestring_append_int(out, number);
    safestring_append_char(out, ')');
}

// The lowest line in a line port's mask, or -1.
int first_line_of_port(const std::uint8_t *line_port)
{
    for (int l = 0; l < PBX_LINES; ++l)
        if (line_port[LP_MASK + l / 8] & (1 << (l % 8)))
            return l;
    return -1;
}

int vio_count(cfg_pool *pool)
{
    return variables_get_int(pool->pbx_values, "#vio");
}

} // namespace

// Appends the name, with its number in brackets on request, or the number alone when there is no
// name. Code 200, and 255 in a ready pool, give fixed texts; 0, 241 and 242 never show a bare
// number.
void extension_display_name(cfg_pool *pool, int subscriber, safestring *out, int with_number)
{
    if (subscriber == 200) {
        safestring_append(out, text_of("cfg_fax_switch"));
        return;
    }
    // Added only when a number is printed: with an offset of 100, extension 23 appears as 123.
    const int offset = number_offset(pool);
    const bool placeholder = subscriber == 0 || subscriber == 241 || subscriber == 242;

    if (usable(pool)) {
        if (subscriber == 255) {
            safestring_append(out, text_of("text_all"));
            return;
        }
        const int extension = subscriber_to_extension(pool, subscriber);
        // Codes beyond the table find no name: 241 with first subscriber 11 is position 230, which
        // gives null and leads to the branches below.
        const char *name = subscriber_name(pool, subscriber - first_subscriber(pool));
        if (name && name[0]) {
            // Only the name is converted: out may already hold Latin-1 text.
            append_pbx_text(out, name);
            if (with_number)
                append_bracketed_number(out, extension + offset);
        } else if (subscriber == 0) {
            if (free_numbering(pool))
                safestring_append(out, "-");
        } else if (!placeholder) {
            safestring_append_int(out, extension + offset);
        }
        return;
    }

    // A PBX read is filling the pool: the raw elements.
    int extension = subscriber;
    int index = subscriber - first_subscriber(pool);
    // Free numbering keeps each number as text in an element, and strtol gives 0 when that text
    // does not start with a number. Under fixed numbering the subscriber index itself is the
    // extension.
    if (free_numbering(pool)) {
        index = subscriber;
        extension = static_cast<int>(
            std::strtol(element_text(pool, CFG_SUBSCRIBER_NUMBER(subscriber)).c_str(), nullptr, 10));
    }
    // A subscriber below the first one has a negative index and must not be looked up; a null pool
    // likewise ends with an empty name.
    const std::string name =
        pool && index >= 0 ? element_text(pool, CFG_SUBSCRIBER_NAME(index)) : std::string();
    if (!name.empty()) {
        safestring_append(out, name.c_str()); // already Latin-1
        if (with_number)
            append_bracketed_number(out, extension + offset);
    } else if (!placeholder) {
        safestring_append_int(out, extension + offset);
    }
}

// Joins number and suffix without a separator: 555 and 12 give 55512. Codes from 100 up, which
// line_display_name turns into texts, give nothing here.
void line_name(cfg_pool *pool, int line, safestring *out)
{
    if (!usable(pool) || line < 0 || line >= 100)
        return;
    const std::uint8_t *record = line_record(pool, line);
    if (!record)
        return;
    append_pbx_text(out, field(record, LINE_NUMBER, LINE_NUMBER_LENGTH).c_str());
    append_pbx_text(out, field(record, LINE_SUFFIX, LINE_SUFFIX_LENGTH).c_str());
}

// For number 555, suffix 12 and description Office, mode 0 gives "Office" and mode 1 gives "555-12
// - Office". Any other non-zero mode gives " - Office", a tail for text already in out. Without a
// description the number is shown in every mode.
void line_display_name(cfg_pool *pool, int line, safestring *out, int mode)
{
    if (!usable(pool))
        return;
    if (line == 100) {
        safestring_append(out, text_of("text_all"));
        return;
    }
    if (line > 100) {
        safestring_append(out, "-");
        return;
    }
    const std::uint8_t *record = line_record(pool, line);
    if (!record || !record[LINE_IN_USE])
        return;
    const std::string description = field(record, LINE_NAME, LINE_NAME_LENGTH);
    // The description stands for the number unless everything is asked for.
    if (mode == 1 || description.empty()) {
        append_pbx_text(out, field(record, LINE_NUMBER, LINE_NUMBER_LENGTH).c_str());
        // The remainder keeps the stored port byte within the 82 records: 85 would read port 3.
        const std::uint8_t *port = line_port_record(pool, record[LINE_PORT] % PBX_S0_PORTS);
        // Only the lowest line of a PTP port shows the port's extension number; its other lines
        // show just number and suffix.
        if (port && port[LP_MODE] == LINE_MODE_PTP && first_line_of_port(port) == record[LINE_INDEX]) {
            const std::uint8_t *s0 = s0_port_record(pool, port[LP_S0] % PBX_S0_PORTS);
            if (s0) {
                safestring_append_char(out, '-');
                safestring_append(out, element_text(pool, CFG_S0_EXT_NUMBER(s0[S0_NUMBER])).c_str());
            }
        }
        const std::string suffix = field(record, LINE_SUFFIX, LINE_SUFFIX_LENGTH);
        if (!suffix.empty()) {
            safestring_append_char(out, '-');
            append_pbx_text(out, suffix.c_str());
        }
    }
    if (!description.empty()) {
        if (mode)
            safestring_append(out, " - ");
        append_pbx_text(out, description.c_str());
    }
}

// Gives the first line in use of the group, by description or else by number. The pointer leads
// into the pool's description record: do not free it or keep it past the next pbx_set_features,
// and convert its PBX characters before display.
const char *line_of_ptp_group(cfg_pool *pool, int group)
{
    if (!pool || !pool->description)
        return nullptr;
    const int lines = variables_get_int(pool->pbx_values, "#lines");
    for (int l = 0; l < lines && l < PBX_LINES; ++l) {
        const std::uint8_t *record = pool->description->lines[l];
        if (!record[LINE_IN_USE] || line_ptp_group(pool, l) != group)
            continue;
        const char *description = reinterpret_cast<const char *>(record + LINE_NAME);
        return description[0] ? description : reinterpret_cast<const char *>(record + LINE_NUMBER);
    }
    return nullptr;
}

// Matches the whole kind, not single bits, once the secondary mark is taken off. 0x101 gives the
// secondary user image, 0x120 keeps the door image because it has no secondary one, and 0x3, two
// kinds at once, gives the ambiguous image.
const char *user_kind_icon(std::uint32_t kind)
{
    if (kind == SUBSCRIBER_FREE)
        return "/images/user_free.gif";
    const bool secondary = kind & SUBSCRIBER_SECONDARY;
    const std::uint32_t k = kind & ~static_cast<std::uint32_t>(SUBSCRIBER_SECONDARY);
    static constexpr struct {
        std::uint32_t kind;
        const char *image;
        const char *secondary_image; // none: the same image
    } icons[] = {
        {0x1, "/images/user_user.gif", "/images/user_user_sec.gif"},
        {0x2, "/images/user_systel.gif", "/images/user_user_sec.gif"},
        {0x4, "/images/user_systel.gif", "/images/user_user_sec.gif"},
        {0x800000, "/images/user_systel.gif", "/images/user_user_sec.gif"},
        {0x8, "/images/user_systel_dect.gif", "/images/user_dect_sec.gif"},
        {0x10, "/images/user_isdn.gif", "/images/user_user_sec.gif"},
        {0x20, "/images/user_door.gif", nullptr},
        {0x40, "/images/user_relay.gif", "/images/user_relay_sec.gif"},
        {0x80, "/images/user_group.gif", nullptr},
        {0x200, "/images/user_box.gif", nullptr},
        {0x400000, "/images/user_box.gif", nullptr},
        {0x400, "/images/user_nobody.gif", nullptr},
        {0x800, "/images/user_alarm.gif", nullptr},
        {0x1000, "/images/user_audio.gif", nullptr},
        {0x2000, "/images/user_dect.gif", "/images/user_dect_sec.gif"},
        {0x4000, "/images/user_bell.gif", nullptr},
        {0x10000, "/images/user_router.gif", nullptr},
        {0x20000, "/images/user_dect.gif", nullptr},
        {0x40000, "/images/user_dect.gif", nullptr},
        {0x80000, "/images/user_eib.gif", nullptr},
        {0x100000, "/images/user_qza.gif", nullptr},
        {0x200000, "/images/user_batch_dial.gif", nullptr},
    };
    for (const auto &icon : icons)
        if (icon.kind == k)
            return secondary && icon.secondary_image ? icon.secondary_image : icon.image;
    return secondary ? "/images/user_user_sec.gif" : "/images/user_ambig.gif";
}

// The kinds here are not those of user_kind_icon: 0x10 gives the DECT image here but the ISDN
// image there, so the arguments cannot be exchanged.
const char *phone_type_icon(int kind)
{
    if (kind == 0x2 || kind == 0x4)
        return "/images/user_systel.gif";
    if (kind == 0x8)
        return "/images/user_systel_dect.gif";
    if (kind == 0x10)
        return "/images/user_dect.gif";
    return "/images/user_user.gif";
}

void lcr_profile_label(cfg_pool *pool, int column, safestring *out)
{
    safestring_clear(out);
    const int profiles = variables_get_int(pool->pbx_values, "#lcr_profiles_in_zone");
    if (profiles <= 0)
        return;
    // Columns repeat after each set of profiles: with 4 profiles, column 6 is profile 2. The check
    // above also rules out a division by zero.
    column %= profiles;
    auto weekdays = [out] {
        safestring_append(out, text_of("text_day_mo_s"));
        safestring_append(out, "-");
        safestring_append(out, text_of("text_day_fri_s"));
    };
    auto weekend = [out] {
        safestring_append(out, text_of("text_day_sat_s"));
        safestring_append(out, "-");
        safestring_append(out, text_of("text_day_sun_s"));
    };
    // With lcr_fb each period has a normal column and a fallback column: 0 and 1 for weekdays, 2
    // and 3 for the weekend. Without it Saturday and Sunday have separate columns, and column 3
    // onwards stays blank.
    if (variables_get_int(pool->pbx_features, "lcr_fb")) {
        if (column == 1 || column == 3)
            safestring_append(out, text_of("text_fallback_s"));
        if (column == 0 || column == 1)
            weekdays();
        else if (column == 2 || column == 3)
            weekend();
        return;
    }
    if (column == 0)
        weekdays();
    else if (column == 1)
        safestring_append(out, text_of("text_day_sat_s"));
    else if (column == 2)
        safestring_append(out, text_of("text_day_sun_s"));
}

// The record is six head bytes followed by the destination text. A short or missing record leaves
// the absent head bytes at 0, so the decoding has defined input.
void diversion_display_name(cfg_pool *pool, int n, int without_mode, safestring *out)
{
    safestring_clear(out);
    std::uint8_t head[6] = {};
    std::string destination;
    if (const cfg_data *e = cfgp_find(pool, CFG_DIVERSION_RECORD(n))) {
        const std::uint8_t *bytes = cfgdata_bytes(e);
        std::memcpy(head, bytes, e->dl < 6 ? e->dl : 6);
        if (e->dl > 6)
            destination = std::string(reinterpret_cast<const char *>(bytes + 6),
                                      strnlen(reinterpret_cast<const char *>(bytes + 6), e->dl - 6u));
    }
    const int source = head[1];
    // Low byte first: 0x02 and 0x05 make 0x502, a line as source (0x400), a literal number as
    // destination (0x100) and mode 2.
    const int word = head[2] | head[3] << 8;

    switch (word & 0xC00) {
    case 0x400:
        line_display_name(pool, source, out, 0);
        break;
    case 0x800:
        extension_display_name(pool, source, out, 0);
        break;
    default:
        break;
    }
    safestring_append(out, " > ");
    switch (word & 0x300) {
    case 0x100:
        append_pbx_text(out, destination.c_str());
        break;
    case 0x200:
        safestring_append(out, element_text(pool, CFG_PHONEBOOK_NAME(static_cast<int>(
                                                      std::strtol(destination.c_str(), nullptr, 10))))
                                   .c_str());
        break;
    case 0:
        // The text holds an extension, but extension_display_name expects a subscriber index, and
        // under free numbering the two differ.
        extension_display_name(
            pool,
            extension_to_subscriber(pool, static_cast<int>(std::strtol(destination.c_str(), nullptr, 10))),
            out, 0);
        break;
    default:
        break;
    }
    if (!without_mode) {
        safestring_append_char(out, ' ');
        safestring_append(out,
                          text_of(loc_key_hex8("div_ext_mode_val", static_cast<std::uint32_t>(word & 0xF))));
    }
}

// Returns an item index, where 0 is a valid item, so -1 means not found. Among duplicates the
// lowest index wins; vio_number_count tells how many there are.
int vio_find_by_number(cfg_pool *pool, int number)
{
    const int items = vio_count(pool);
    for (int i = 0; i < items; ++i)
        if (element_byte(pool, CFG_VIO_NUMBER(i)) == number)
            return i;
    return -1;
}

int vio_number_count(cfg_pool *pool, int number)
{
    const int items = vio_count(pool);
    int count = 0;
    for (int i = 0; i < items; ++i)
        if (element_byte(pool, CFG_VIO_NUMBER(i)) == number)
            ++count;
    return count;
}

int vio_has_type(cfg_pool *pool, int i)
{
    return element_byte(pool, CFG_VIO_TYPE(i)) != 0 ? 1 : 0;
}

// An item Lamp with number 5 gives "Lamp (5)", or "Lamp" without with_number. An unnamed one gives
// "5", or nothing without with_number.
void vio_display_name(cfg_pool *pool, int i, safestring *out, int with_number)
{
    const std::string name = element_text(pool, CFG_VIO_NAME(i));
    safestring_append(out, name.c_str());
    if (!with_number)
        return;
    const int number = element_byte(pool, CFG_VIO_NUMBER(i));
    if (name.empty())
        safestring_append_int(out, number);
    else
        append_bracketed_number(out, number);
}

// Lists the items assigned to the output, such as "Lamp (5), 7". An unnamed item shows its number
// even without with_number, so no entry is blank, and number 0 appears as a dash.
void vio_items_of_output(cfg_pool *pool, int output, safestring *out, int with_number)
{
    const int items = vio_count(pool);
    for (int i = 0; i < items; ++i) {
        if (element_byte(pool, CFG_VIO_OPTION_8(i)) != output)
            continue;
        // Tests out itself, so text the caller already put there is followed by a comma too; pass
        // an empty string for a plain list.
        if (out->length)
            safestring_append(out, ", ");
        const std::string name = element_text(pool, CFG_VIO_NAME(i));
        safestring_append(out, name.c_str());
        if (!with_number && !name.empty())
            continue;
        const int number = element_byte(pool, CFG_VIO_NUMBER(i));
        if (!name.empty())
            safestring_append(out, " (");
        if (number)
            safestring_append_int(out, number);
        else
            safestring_append(out, "-");
        if (!name.empty())
            safestring_append_char(out, ')');
    }
}

// Writes into the caller's buffer and returns it, so the call can stand inside an expression.
// snprintf cuts the result to size, and a null extra adds neither text nor space.
char *vio_type_io_text(char *buffer, std::size_t size, int type, int io, const char *extra)
{
    // A type or function the PBX reports that has no text of its own shows
    // through its kind's text ("function 5"), never as a key.
    char type_text[128], io_text[128];
    localize_value_hex8(setup_texts(), "cfg_vio_type_val", static_cast<std::uint32_t>(type), type_text,
                        sizeof type_text);
    localize_value_hex8(setup_texts(), "cfg_vio_io_val", static_cast<std::uint32_t>(io), io_text,
                        sizeof io_text);
    std::snprintf(buffer, size, "%s - %s%s%s", type_text, io_text, extra ? " " : "", extra ? extra : "");
    return buffer;
}
