/*
 * Derives the S0 port, internal bus, line port and line tables of a pool's description from its
 * module list and configuration elements, and writes the bus and line tables back. The S0 table
 * has to be built first, because the bus and line passes walk its rows and store row indexes into
 * it. Lookups and edits such as line_attach and line_detach then work directly on the shared rows,
 * until internal_s0_store and pbx_info_line_variants turn them into elements again. A table that
 * is not full ends at a row whose slot is PBX_NONE, so walkers test both the table size and that
 * mark.
 */
#include "server/pbxdata/pbx_s0.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"

namespace
{

constexpr const char *ORIGIN = "pbx_info";

int feature(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_features, name);
}

int value(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_values, name);
}

// The default both seeds v and goes to pool_get_byte, so the result is defined even if the call
// leaves v untouched.
int byte_of(cfg_pool *pool, int ogrp, int ugrp, int index, int def = 0)
{
    int v = def;
    pool_get_byte(pool, ogrp, ugrp, index, &v, def);
    return v;
}

// The element's text in PBX bytes, up to its NUL; empty when missing.
std::string element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!element)
        return {};
    const char *bytes = reinterpret_cast<const char *>(cfgdata_bytes(element));
    // An element need not end in a NUL, so the search stops at its data length.
    return std::string(bytes, strnlen(bytes, element->dl));
}

// Copies a text into a fixed field of size + 1 bytes; a longer text is cut
// and recorded as a pool error, since the field cannot hold it.
void set_field(cfg_pool *pool, std::uint8_t *field, int size, const std::string &text)
{
    // The extra byte keeps a NUL behind a text of full length, and clearing the whole field first
    // removes the tail of a longer earlier text.
    std::memset(field, 0, static_cast<std::size_t>(size) + 1);
    int length = static_cast<int>(text.size());
    if (length > size) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        length = size;
    }
    std::memcpy(field, text.data(), static_cast<std::size_t>(length));
}

std::string field_text(const std::uint8_t *field, int size)
{
    const char *text = reinterpret_cast<const char *>(field);
    return std::string(text, strnlen(text, static_cast<std::size_t>(size) + 1));
}

// "#lines" can be larger than the line table, so loops that index d->lines take this capped count.
// A zero or negative value passes through and such loops do not run.
int line_count(cfg_pool *pool)
{
    const int lines = value(pool, "#lines");
    return lines < PBX_LINES ? lines : PBX_LINES;
}

// Bit 0 is the lowest bit of the first byte. Bit 10, for example, is tested in byte 1 with the
// value 0x04. mask_set and mask_clear use the same layout.
bool mask_has(const std::uint8_t *mask, int bit)
{
    return (mask[bit / 8] >> (bit % 8)) & 1;
}

void mask_set(std::uint8_t *mask, int bit)
{
    mask[bit / 8] = static_cast<std::uint8_t>(mask[bit / 8] | 1 << (bit % 8));
}

void mask_clear(std::uint8_t *mask, int bit)
{
    mask[bit / 8] = static_cast<std::uint8_t>(mask[bit / 8] & ~(1 << (bit % 8)));
}

bool is_ptp_mode(int mode)
{
    return mode == LINE_MODE_PTP || mode == LINE_MODE_PTP_GROUP;
}

// Appends rows to s0_ports. count is the next free row and ends up as the number of S0 ports.
// stopped latches at the first row that does not fit, so an overflow is recorded once and later
// adds do nothing.
struct s0_builder {
    cfg_pool *pool;
    pbx_description *d;
    int count = 0;
    bool stopped = false;

    // A negative number means that the S0 number equals the row index. Module 231 passes its own
    // numbers instead, so number and row index must not be taken for the same thing.
    void add(int slot, int port, int shown, int flags, int number = -1)
    {
        if (stopped)
            return;
        if (count >= PBX_S0_PORTS) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            stopped = true;
            return;
        }
        std::uint8_t *r = d->s0_ports[count];
        r[S0_NUMBER] = static_cast<std::uint8_t>(number < 0 ? count : number);
        r[S0_SLOT] = static_cast<std::uint8_t>(slot);
        r[S0_PORT] = static_cast<std::uint8_t>(port);
        r[S0_SHOWN] = static_cast<std::uint8_t>(shown);
        // Flags need more than eight bits and are stored low byte first: 0x102 becomes 0x02, 0x01.
        // s0_port_flags puts them together again.
        r[S0_FLAGS] = static_cast<std::uint8_t>(flags & 0xFF);
        r[S0_FLAGS + 1] = static_cast<std::uint8_t>(flags >> 8);
        ++count;
    }

    // Ports whose bit of the id is set are internal; LAN modules add 0x20.
    void by_bits(int slot, int id, int ports, int port_offset = 0)
    {
        // Bits 7, 5 and 4 of the id must all be set. Id 177 (0xB1) passes the test, and its low
        // bits make port 0 internal and ports 1 to 3 external. Id 145 (0x91) lacks bit 5 and gets
        // the same roles without the LAN flag.
        const int lan = (id & 0xB0) == 0xB0 ? S0_LAN : 0;
        for (int j = 0; j < ports; ++j)
            add(slot, j + port_offset, j + 1, ((id >> j) & 1 ? S0_INTERNAL : S0_EXTERNAL) | lan);
    }
};

bool in_list(int id, std::initializer_list<int> list)
{
    for (int v : list)
        if (v == id)
            return true;
    return false;
}

// Flags of one port of a hybrid module, taken from its configured mode. A mode not listed gives 0,
// yet s0_records still adds the row, so the module keeps four rows in port order.
int hybrid_flags(cfg_pool *pool, int slot, int j)
{
    switch (lan_port_mode(pool, slot, j)) {
    case 3:
        return 0x22;
    case 2:
        return 0x21;
    case 7:
        return j == 3 ? 0x101 : 0x4;
    case 12:
        // Mode 12 depends on the next port as well. If ports 2 and 3 have modes 12 and 7, port 2
        // gets 0x102 and port 3 gets 0x101, while mode 12 on port 1 followed by mode 12 on port 2
        // gives 0x4. Testing j == 3 first avoids asking for the mode of a port 4.
        return j == 3 || lan_port_mode(pool, slot, j + 1) == 7 ? 0x102 : 0x4;
    default:
        return 0;
    }
}

// Adds the S0 rows of module id m in slot k. The first matching branch wins, and an id that
// matches none adds nothing, which leaves the slot without S0 ports. Rows of modules 85, 96, 97,
// 98, 117 and 118 carry slot 0 instead of k.
void s0_records(s0_builder &b, int k, int m)
{
    cfg_pool *pool = b.pool;
    const int odd = m & 1;
    if (m == 38) {
        for (int j = 0; j < 4; ++j)
            b.add(k, j, j + 1, 0x81);
    } else if (m == 48) {
        b.add(k, 0, 1, 0x2);
        b.add(k, 1, 2, 0x2);
    } else if (m == 50 || m == 51) {
        b.add(k, 0, 1, 0x1);
        b.add(k, 1, 2, m == 51 ? 0x2 : 0x1);
    } else if (in_list(m, {81, 82, 161, 162, 165, 166})) {
        b.add(k, 0, 1, 0x1);
        // The lowest id bit picks the second port: id 81 is odd and gets 0x1, id 82 is even and
        // gets 0x2.
        b.add(k, 1, 2, odd ? 0x1 : 0x2);
    } else if (m == 85) {
        b.add(0, 0, 255, 0x12);
        variables_set_int(pool->pbx_features, "usb", 1);
    } else if (m == 96) {
        b.add(0, 0, 1, 0x1);
        b.add(0, 1, 2, 0x1);
    } else if (m == 97) {
        b.add(0, 0, 1, 0x1);
        b.add(0, 1, 2, 0x4);
    } else if (m == 98) {
        b.add(0, 2, 3, 0x3);
        b.add(0, 3, 4, 0x2);
    } else if (m == 117) {
        b.add(0, 0, 255, 0x1);
    } else if (m == 118) {
        b.add(0, 1, 255, 0x2);
    } else if ((m >= 144 && m <= 159) || in_list(m, {176, 177, 179, 183, 191}) || (m >= 2768 && m <= 2783) ||
               (m >= 61136 && m <= 61150 && !odd)) {
        // The low four id bits give the port roles here. From 61136 to 61150 only even ids belong
        // to this branch, so port 0 of those modules is external.
        b.by_bits(k, m, 4);
    } else if (in_list(m, {213, 214, 227, 228, 229, 230})) {
        b.add(k, 0, 0, 0x1);
        b.add(k, 1, 1, odd ? 0x1 : 0x2);
        b.add(k, 2, 255, 0x12);
        variables_set_int(pool->pbx_features, "usb", 1);
    } else if (m == 225 || m == 226) {
        b.add(k, 0, 0, 0x1);
        b.add(k, 1, 1, m == 226 ? 0x2 : 0x1);
        b.add(k, 2, 2, 0x2);
        b.add(k, 3, 3, 0x2);
        b.add(k, 4, 255, 0x12);
        variables_set_int(pool->pbx_features, "usb", 1);
    } else if (m == 231) {
        for (int j = 0; j < 4; ++j)
            b.add(k, j, j + 1, 0x42, 9 + j);
    } else if (m == 2601) {
        for (int j = 0; j < 8; ++j)
            b.add(k, j, j + 1, 0x42);
    } else if (m >= 2656 && m <= 2659) {
        b.by_bits(k, m, 2);
    } else if (in_list(m, {2736, 2737, 2739, 2743, 2751})) {
        for (int j = 0; j < 4; ++j)
            b.add(k, j, j + 1, hybrid_flags(pool, k, j));
    } else if (m == 2792) {
        b.add(k, 0, 255, 0x201);
    } else if (m == 2793) {
        b.add(k, 0, 255, 0x202);
    } else if (m == 60624 || m == 60626) {
        b.add(k, 0, 1, 0x1);
        b.add(k, 1, 2, m & 2 ? 0x2 : 0x1);
    } else if (m >= 60720 && m <= 60723) {
        // Bit 0 of the id decides the first port and bit 1 the second. Id 60722 has only bit 1
        // set, which gives 0x1 and then 0x2.
        b.add(k, 0, 1, m & 1 ? 0x2 : 0x1);
        b.add(k, 1, 2, m & 2 ? 0x2 : 0x1);
    } else if (m == 60736) {
        b.add(k, 0, 1, 0x101);
    } else if (m == 60929) {
        b.add(k, 0, 1, 0x81);
    } else if (m == 60930) {
        for (int j = 0; j < 2; ++j)
            b.add(k, j, j + 1, 0x81);
    } else if (m == 61064 || m == 61065) {
        b.add(k, 1, 1, m == 61065 ? 0x2 : 0x1);
    } else if (m >= 61068 && m <= 61071) {
        // The ports are numbered from 2 but shown from 1. Id 61069 has bit 0 set and bit 1 clear,
        // so port 2 is internal and shown as 1, and port 3 is external and shown as 2.
        b.by_bits(k, m, 2, 2);
    }
}

pbx_description *description_or_error(cfg_pool *pool, int line)
{
    if (!pool->description)
        cfgp_set_error(pool, ORIGIN, line);
    return pool->description;
}

// Row index of one of the description's derived tables, or none with the
// pool error recorded at the caller's line.
template <std::size_t Rows, std::size_t Width>
std::uint8_t *table_row(cfg_pool *pool, std::uint8_t (pbx_description::*table)[Rows][Width], int index,
                        int line)
{
    // The index is checked against the size of the table, not against the rows in use, so a row
    // behind the end mark can be returned. The pointer leads into the description itself: writing
    // through it changes the table, and it must not be freed.
    pbx_description *d = description_or_error(pool, line);
    if (!d)
        return nullptr;
    if (index < 0 || index >= static_cast<int>(Rows)) {
        cfgp_set_error(pool, ORIGIN, line);
        return nullptr;
    }
    return (d->*table)[index];
}

// The S0 port record of a line in use, or none.
const std::uint8_t *s0_of_line(cfg_pool *pool, int line)
{
    const pbx_description *d = pool->description;
    if (!d || line < 0 || line >= PBX_LINES || !d->lines[line][LINE_IN_USE])
        return nullptr;
    // The way goes from the line to its line port and from there to the S0 row. Both stored
    // indexes are checked before use, so an index outside its table yields none.
    const int lp = d->lines[line][LINE_PORT];
    if (lp >= PBX_S0_PORTS)
        return nullptr;
    const int r = d->line_ports[lp][LP_S0];
    return r < PBX_S0_PORTS ? d->s0_ports[r] : nullptr;
}

// LINE_INDEX, LINE_PORT and the option bytes stay as they are. The index has to survive, because
// line_attach uses it to set the mask bit when the row is taken again.
void line_take_out(std::uint8_t *line)
{
    line[LINE_IN_USE] = 0;
    std::memset(line + LINE_NUMBER, 0, LINE_NUMBER_LENGTH + 1);
    std::memset(line + LINE_SUFFIX, 0, LINE_SUFFIX_LENGTH + 1);
    std::memset(line + LINE_NAME, 0, LINE_NAME_LENGTH + 1);
}

// Kinds 1 and 5 share one mode, as do 8 and 9; the difference is whether the line is the main line
// of its port, which LP_MAIN holds. mode_to_line_kind needs that fact back as its second argument.
// Unknown kinds give -1.
int line_kind_to_mode(int kind)
{
    switch (kind) {
    case 1:
    case 5:
        return LINE_MODE_PTP;
    case 2:
        return LINE_MODE_PTMP;
    case 6:
        return LINE_MODE_ANALOGUE;
    case 7:
        return LINE_MODE_7;
    case 8:
    case 9:
        return LINE_MODE_PTP_GROUP;
    default:
        return -1;
    }
}

int mode_to_line_kind(int mode, bool main)
{
    switch (mode) {
    case LINE_MODE_PTP:
        return main ? 1 : 5;
    case LINE_MODE_PTMP:
        return 2;
    case LINE_MODE_ANALOGUE:
        return 6;
    case LINE_MODE_7:
        return 7;
    case LINE_MODE_PTP_GROUP:
        return main ? 8 : 9;
    default:
        // 255 is the kind that pbx_info_lines treats as no line, so a line written with an unknown
        // mode is not read again.
        return 255;
    }
}

// Fills a line row from its elements and marks it in use. The number goes in whole, and
// number_suffixes splits it later. Missing options read as 0, except option 26, which reads as 3.
// The block of 15 bytes holds options 11 to 25.
void read_line(cfg_pool *pool, std::uint8_t *rec, int l, int line_port)
{
    set_field(pool, rec + LINE_NAME, LINE_NAME_LENGTH, element_text(pool, CFG_LINE_NAME(l)));
    set_field(pool, rec + LINE_NUMBER, LINE_NUMBER_LENGTH, element_text(pool, CFG_LINE_NUMBER(l)));
    for (int i = 0; i < 15; ++i)
        rec[LINE_OPT11 + i] = static_cast<std::uint8_t>(byte_of(pool, CFG_LINE_OPTION_BLOCK(11 + i, l)));
    rec[LINE_OPT4] = static_cast<std::uint8_t>(byte_of(pool, CFG_LINE_OPTION_4(l)));
    rec[LINE_OPT5] = static_cast<std::uint8_t>(byte_of(pool, CFG_LINE_OPTION_5(l)));
    rec[LINE_OPT26] = static_cast<std::uint8_t>(byte_of(pool, CFG_LINE_OPTION_26(l), 3));
    rec[LINE_OPT6] = static_cast<std::uint8_t>(byte_of(pool, CFG_LINE_OPTION_6(l)));
    rec[LINE_OPT27] = static_cast<std::uint8_t>(byte_of(pool, CFG_LINE_OPTION_27(l)));
    rec[LINE_OPT29] = static_cast<std::uint8_t>(byte_of(pool, CFG_LINE_OPTION_29(l)));
    rec[LINE_PORT] = static_cast<std::uint8_t>(line_port);
    rec[LINE_IN_USE] = 1;
}

void ddi_warning(cfg_pool *pool, int s0_record)
{
    safestring *text = safestring_new(64, 64);
    safestring_append(text, localize(setup_texts(), "warning_ddi_correction"));
    s0_port_display_name(pool, s0_record, text);
    error_log_add(current_error_log, ERROR_LOG_INFO, localize(setup_texts(), "warning"),
                  safestring_cstr(text), 1);
    safestring_free(text);
}

void ptp_groups(cfg_pool *pool, pbx_description *d)
{
    const int lines = line_count(pool);
    for (int l = 0; l < lines; ++l) {
        std::uint8_t *a = d->lines[l];
        if (!a[LINE_IN_USE] || !a[LINE_NUMBER] || a[LINE_GROUP_STATE] != 0)
            continue;
        const std::uint8_t *port_a = d->line_ports[a[LINE_PORT] % PBX_S0_PORTS];
        if (!is_ptp_mode(port_a[LP_MODE]))
            continue;
        const std::uint8_t *s0_a = s0_of_line(pool, l);
        for (int c = 0; c < PBX_LINES; ++c) {
            std::uint8_t *b = d->lines[c];
            if (c == l || !b[LINE_IN_USE] || !b[LINE_NUMBER])
                continue;
            // The groups are read from the elements on every pass, so a group set to 0 further
            // down no longer matches afterwards. Group 0 means no group and joins nothing.
            const int group = line_ptp_group(pool, l);
            const std::uint8_t *s0_b = s0_of_line(pool, c);
            if (!s0_a || !s0_b || group == 0 || group != line_ptp_group(pool, c))
                continue;
            const bool same_number = field_text(a + LINE_NUMBER, LINE_NUMBER_LENGTH) ==
                                     field_text(b + LINE_NUMBER, LINE_NUMBER_LENGTH);
            if (same_number) {
                // Equal line numbers are not enough: the external number elements of both S0 ports
                // must agree too, otherwise both lines stay single.
                if (element_text(pool, CFG_S0_EXT_NUMBER(s0_a[S0_NUMBER])) ==
                    element_text(pool, CFG_S0_EXT_NUMBER(s0_b[S0_NUMBER]))) {
                    b[LINE_GROUP_STATE] = 1;
                    mask_set(a + LINE_GROUP_MASK, c);
                    a[LINE_GROUP_STATE] = 2;
                }
            } else if (!feature(pool, "ptp_group_for_diff_ptps") && port_a[LP_MAIN] == l &&
                       d->line_ports[b[LINE_PORT] % PBX_S0_PORTS][LP_MAIN] == c) {
                line_ptp_group_set(pool, c, 0);
            }
        }
    }
}

void number_suffixes(cfg_pool *pool, pbx_description *d)
{
    for (int k = 0; k < PBX_S0_PORTS && d->line_ports[k][LP_SLOT] != PBX_NONE; ++k) {
        const std::uint8_t *lp = d->line_ports[k];
        const int main = lp[LP_MAIN];
        if (!is_ptp_mode(lp[LP_MODE]) || main >= PBX_LINES)
            continue;
        const std::string base = field_text(d->lines[main] + LINE_NUMBER, LINE_NUMBER_LENGTH);
        for (int c = 0; c < PBX_LINES; ++c) {
            if (c == main || !mask_has(lp + LP_MASK, c))
                continue;
            std::uint8_t *line = d->lines[c];
            const std::string text = field_text(line + LINE_NUMBER, LINE_NUMBER_LENGTH);
            // A number that does not start with the main number stays whole, and so does one that
            // is shorter. An empty number is let through and takes over the main number with no
            // suffix.
            if (!text.empty() && text.compare(0, base.size(), base) != 0)
                continue;
            if (text.size() > base.size()) {
                const std::string rest = text.substr(base.size());
                if (rest.size() > LINE_SUFFIX_LENGTH) {
                    // The suffix field cannot hold it: keep the whole number.
                    cfgp_set_error(pool, ORIGIN, __LINE__);
                    continue;
                }
                set_field(pool, line + LINE_SUFFIX, LINE_SUFFIX_LENGTH, rest);
            }
            set_field(pool, line + LINE_NUMBER, LINE_NUMBER_LENGTH, base);
        }
    }
}

} // namespace

int s0_port_flags(const std::uint8_t *record)
{
    return record[S0_FLAGS] | record[S0_FLAGS + 1] << 8;
}

void pbx_info_s0_ports(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    std::memset(d->s0_ports, 0, sizeof d->s0_ports);
    std::memset(d->slot_s0_ports, 255, sizeof d->slot_s0_ports);
    // s0_records only ever sets this feature to 1, so it has to be reset before the modules are
    // walked.
    variables_set_int(pool->pbx_features, "usb", 0);
    variables_set_int(pool->pbx_features, "fax_switch", 0);
    s0_builder b{pool, d};
    const int modules = pool->module_count < CFGP_MODULE_SLOTS ? pool->module_count : CFGP_MODULE_SLOTS;
    for (int k = 0; k < modules && !b.stopped; ++k) {
        const int before = b.count;
        // s0_records compares ids in the range 0 to 65535. Without the cast, an id above 32767
        // held in a signed 16-bit value would be negative: 61136 would arrive as -4400 and match
        // no branch.
        s0_records(b, k, static_cast<std::uint16_t>(pool->module_ids[k]));
        for (int r = before, n = 0; r < b.count; ++r, ++n) {
            // The list of a slot has room for 12 rows. Rows beyond that stay in s0_ports but are
            // not listed under the slot. Unused places keep the 255 from the memset.
            if (n >= 12) {
                cfgp_set_error(pool, ORIGIN, __LINE__);
                break;
            }
            d->slot_s0_ports[k][n] = static_cast<std::uint8_t>(r);
        }
    }
    variables_set_int(pool->pbx_values, "#s0", b.count);
    int fax = 0;
    for (int r = 0; r < b.count; ++r)
        if (s0_port_flags(d->s0_ports[r]) & S0_AB)
            fax = 1;
    variables_set_int(pool->pbx_features, "fax_switch", fax);
    // Zeroed rows look like slot 0, so the end has to be marked. A full table has no room for the
    // mark, which is why loops also stop at PBX_S0_PORTS.
    if (b.count < PBX_S0_PORTS)
        d->s0_ports[b.count][S0_SLOT] = PBX_NONE;
}

// Builds one bus row for each internal S0 port that carries a bus, and gathers the devices
// assigned to it. Needs the finished S0 table.
void pbx_info_internal_s0(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    std::memset(d->internal_s0, 0, sizeof d->internal_s0);
    int buses = 0;
    int usb = 0;
    for (int r = 0; r < PBX_S0_PORTS && d->s0_ports[r][S0_SLOT] != PBX_NONE; ++r) {
        const std::uint8_t *s0 = d->s0_ports[r];
        const int flags = s0_port_flags(s0);
        if (!(flags & S0_INTERNAL) || (flags & S0_NO_BUS))
            continue;
        if (flags & S0_USB)
            ++usb;
        if (buses >= PBX_S0_PORTS) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            break;
        }
        std::uint8_t *bus = d->internal_s0[buses++];
        bus[BUS_SLOT] = s0[S0_SLOT];
        bus[BUS_PORT] = s0[S0_PORT];
        bus[BUS_SHOWN] = s0[S0_SHOWN];
        bus[BUS_S0] = static_cast<std::uint8_t>(r);
        int devices = 0;
        for (int j = 0; j < 80 && devices < BUS_DEVICES; ++j) {
            const cfg_data *port = cfgp_find(pool, CFG_BUS_DEVICE_S0(j));
            // Devices name their bus by S0 number, not by row index. A device counts only if its
            // subscriber element exists too, and it takes the next free position in the order of
            // the elements.
            if (!port || port->dl < 1 || cfgdata_bytes(port)[0] != s0[S0_NUMBER] ||
                !cfgp_find(pool, CFG_BUS_DEVICE_SUBSCRIBER(j)))
                continue;
            bus[BUS_SUBSCRIBER + devices] =
                static_cast<std::uint8_t>(byte_of(pool, CFG_BUS_DEVICE_SUBSCRIBER(j)));
            bus[BUS_OPT2 + devices] = static_cast<std::uint8_t>(byte_of(pool, CFG_BUS_DEVICE_OPTION_2(j)));
            bus[BUS_OPT3 + devices] = static_cast<std::uint8_t>(byte_of(pool, CFG_BUS_DEVICE_OPTION_3(j)));
            bus[BUS_OPT4 + devices] = static_cast<std::uint8_t>(byte_of(pool, CFG_BUS_DEVICE_OPTION_4(j)));
            ++devices;
        }
    }
    variables_set_int(pool->pbx_values, "#s0_int", buses);
    variables_set_int(pool->pbx_values, "#usb", usb);
    variables_set_int(pool->pbx_features, "no_int_s0", buses == 0 ? 1 : 0);
    if (buses < PBX_S0_PORTS)
        d->internal_s0[buses][BUS_SLOT] = PBX_NONE;
}

// Writes the devices of all buses as one dense list, with k as the next element. Positions without
// a subscriber are dropped: a bus holding 11, 0, 12 fills two elements, and 12 moves up to the
// second position at the next read.
void internal_s0_store(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    const int n = value(pool, "#int_s0_extn");
    // "#int_s0_extn" limits the devices of all buses together, while one bus row has only
    // BUS_DEVICES positions, so both limits apply. Once k reaches n, the remaining devices are not
    // written.
    const int positions = n < BUS_DEVICES ? n : BUS_DEVICES;
    int k = 0;
    for (int b = 0; b < PBX_S0_PORTS && d->internal_s0[b][BUS_SLOT] != PBX_NONE && k < n; ++b) {
        const std::uint8_t *bus = d->internal_s0[b];
        const int number = d->s0_ports[bus[BUS_S0] % PBX_S0_PORTS][S0_NUMBER];
        for (int j = 0; j < positions && k < n; ++j) {
            if (!bus[BUS_SUBSCRIBER + j])
                continue;
            pool_set_byte(pool, CFG_BUS_DEVICE_S0(k), number, 0);
            pool_set_byte(pool, CFG_BUS_DEVICE_SUBSCRIBER(k), bus[BUS_SUBSCRIBER + j], 0);
            pool_set_byte(pool, CFG_BUS_DEVICE_OPTION_2(k), bus[BUS_OPT2 + j], 0);
            pool_set_byte(pool, CFG_BUS_DEVICE_OPTION_3(k), bus[BUS_OPT3 + j], 0);
            pool_set_byte(pool, CFG_BUS_DEVICE_OPTION_4(k), bus[BUS_OPT4 + j], 0);
            ++k;
        }
    }
    // Only the S0 byte of the leftover elements is overwritten. The subscriber and option bytes
    // keep their old values, but 255 detaches them from the buses.
    for (; k < n; ++k)
        pool_set_byte(pool, CFG_BUS_DEVICE_S0(k), 255, 0);
}

void pbx_info_lines(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    variables_set_int(pool->pbx_values, "has_ptp", 0);
    std::memset(d->lines, 0, sizeof d->lines);
    // Must follow the memset. line_attach later relies on each row knowing its own index.
    for (int l = 0; l < PBX_LINES; ++l)
        d->lines[l][LINE_INDEX] = static_cast<std::uint8_t>(l);
    const bool ptmp_only = feature(pool, "ptmp_only") != 0;
    const bool analogue_only = feature(pool, "analogue_only") != 0;
    if (ptmp_only || analogue_only)
        d->lines[0][LINE_IN_USE] = 1;
    std::memset(d->line_ports, 0, sizeof d->line_ports);
    // 0 is a valid line index, so a port without a main line needs a mark of its own.
    for (auto &lp : d->line_ports)
        lp[LP_MAIN] = PBX_NONE;
    if (ptmp_only || analogue_only) {
        d->line_ports[0][LP_MODE] = ptmp_only ? LINE_MODE_PTMP : LINE_MODE_ANALOGUE;
        mask_set(d->line_ports[0] + LP_MASK, 0);
    }

    // Taken without the cap of line_count, so that a configured line beyond the table is noticed
    // below and recorded as an error instead of being passed over silently.
    const int lines = value(pool, "#lines");
    int count = 0;
    bool stopped = false;
    for (int r = 0; r < PBX_S0_PORTS && d->s0_ports[r][S0_SLOT] != PBX_NONE && !stopped; ++r) {
        const std::uint8_t *s0 = d->s0_ports[r];
        const int flags = s0_port_flags(s0);
        if (!(flags & (S0_EXTERNAL | S0_HYBRID_IDLE)))
            continue;
        if (count >= PBX_S0_PORTS) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            break;
        }
        const int k = count++;
        std::uint8_t *lp = d->line_ports[k];
        lp[LP_SLOT] = s0[S0_SLOT];
        lp[LP_PORT] = s0[S0_PORT];
        lp[LP_SHOWN] = s0[S0_SHOWN];
        lp[LP_S0] = static_cast<std::uint8_t>(r);
        // An idle hybrid port keeps its row among the line ports but gets no lines.
        if (!(flags & S0_EXTERNAL))
            continue;
        int first = -1;
        for (int l = 0; l < lines; ++l) {
            const int port = byte_of(pool, CFG_LINE_S0_PORT(l), 255);
            if (port == 255) {
                if (l < PBX_LINES)
                    d->lines[l][LINE_OPT26] = 3;
                continue;
            }
            const int kind = byte_of(pool, CFG_LINE_KIND(l), 255);
            if (port != r || kind == 255)
                continue;
            // Only a line that really belongs to this port triggers the error. It ends the reading
            // of all further ports too; the lines read so far stay.
            if (l >= PBX_LINES) {
                cfgp_set_error(pool, ORIGIN, __LINE__);
                stopped = true;
                break;
            }
            mask_set(lp + LP_MASK, l);
            if (first < 0)
                first = l;
            const int mode = line_kind_to_mode(kind);
            // An unknown kind leaves the mode that an earlier line of the port has set. The line
            // itself is still read and entered in the mask.
            if (mode > 0)
                lp[LP_MODE] = static_cast<std::uint8_t>(mode);
            if (kind == 1)
                variables_set_int(pool->pbx_values, "has_ptp", 1);
            // Kinds 1 and 8 name the main line; if several lines of a port claim it, the last one
            // read is kept.
            if (kind == 1 || kind == 8)
                lp[LP_MAIN] = static_cast<std::uint8_t>(l);
            read_line(pool, d->lines[l], l, k);
        }
        if (is_ptp_mode(lp[LP_MODE]) && lp[LP_MAIN] == PBX_NONE && first >= 0) {
            ddi_warning(pool, r);
            lp[LP_MAIN] = static_cast<std::uint8_t>(first);
        }
    }
    if (count < PBX_S0_PORTS)
        d->line_ports[count][LP_SLOT] = PBX_NONE;
    variables_set_int(pool->pbx_values, "#s0_ext", count);
    // The groups must come before the suffixes. ptp_groups compares whole numbers, but after the
    // split the lines of one port share the main number and would be joined to each other.
    ptp_groups(pool, d);
    number_suffixes(pool, d);
}

// Writes the line table back into the elements, the reverse of pbx_info_lines. It runs through the
// line ports and stores the lines in the mask of each, so without a line port nothing is written.
void pbx_info_line_variants(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    const int lines = line_count(pool);
    const bool sms = feature(pool, "ava_sms") != 0;
    for (int k = 0; k < PBX_S0_PORTS && d->line_ports[k][LP_SLOT] != PBX_NONE; ++k) {
        const std::uint8_t *lp = d->line_ports[k];
        for (int l = 0; l < lines; ++l) {
            const std::uint8_t *rec = d->lines[l];
            if (!rec[LINE_IN_USE]) {
                // Unused lines are reset to the factory values, overwriting what was there. This
                // repeats for every line port with the same result.
                default_incoming_variant(pool, l, 0, 0);
                continue;
            }
            if (!mask_has(lp + LP_MASK, l))
                continue;
            pool_set_byte(pool, CFG_LINE_S0_PORT(l), d->s0_ports[lp[LP_S0] % PBX_S0_PORTS][S0_NUMBER], 0);
            pool_set_byte(pool, CFG_LINE_KIND(l), mode_to_line_kind(lp[LP_MODE], lp[LP_MAIN] == l), 0);
            const std::string name = field_text(rec + LINE_NAME, LINE_NAME_LENGTH);
            pool_set_block(pool, CFG_LINE_NAME(l), name.data(), static_cast<int>(name.size()), 0);
            // The suffix is joined on again, since the elements hold one whole number: 1234 and 56
            // are stored as 123456. More than 30 characters are cut.
            std::string number = field_text(rec + LINE_NUMBER, LINE_NUMBER_LENGTH) +
                                 field_text(rec + LINE_SUFFIX, LINE_SUFFIX_LENGTH);
            if (number.size() > 30)
                number.resize(30);
            pool_set_block(pool, CFG_LINE_NUMBER(l), number.data(), static_cast<int>(number.size()), 0);
            pool_set_byte(pool, CFG_LINE_OPTION_4(l), rec[LINE_OPT4], 0);
            pool_set_byte(pool, CFG_LINE_OPTION_5(l), rec[LINE_OPT5], 0);
            pool_set_byte(pool, CFG_LINE_OPTION_6(l), rec[LINE_OPT6], 0);
            pool_set_byte(pool, CFG_LINE_OPTION_26(l), rec[LINE_OPT26], 0);
            pool_set_byte(pool, CFG_LINE_OPTION_27(l), rec[LINE_OPT27], 0);
            if (sms)
                pool_set_byte(pool, CFG_LINE_OPTION_29(l), rec[LINE_OPT29], 0);
            for (int i = 0; i < 15; ++i)
                pool_set_byte(pool, CFG_LINE_OPTION_BLOCK(11 + i, l), rec[LINE_OPT11 + i], 0);
        }
    }
}

std::uint8_t *s0_port_record(cfg_pool *pool, int index)
{
    return table_row(pool, &pbx_description::s0_ports, index, __LINE__);
}

std::uint8_t *internal_s0_record(cfg_pool *pool, int index)
{
    return table_row(pool, &pbx_description::internal_s0, index, __LINE__);
}

// s0_record is the row index in s0_ports, as kept in BUS_S0, not the S0 number.
std::uint8_t *internal_s0_find(cfg_pool *pool, int s0_record)
{
    pbx_description *d = pool->description;
    if (!d)
        return nullptr;
    for (int b = 0; b < PBX_S0_PORTS && d->internal_s0[b][BUS_SLOT] != PBX_NONE; ++b)
        if (d->internal_s0[b][BUS_S0] == s0_record)
            return d->internal_s0[b];
    return nullptr;
}

// Counts the occupied positions of all buses and takes them from the total: with 80 numbers and 3
// in use, 77 are free. Rows without a bus are zero and add nothing, so no end mark is needed here.
// The result does not go below 0.
int internal_s0_free_numbers(cfg_pool *pool)
{
    const int n = value(pool, "#int_s0_extn");
    int used = 0;
    if (pool->description) {
        const int positions = n < BUS_DEVICES ? n : BUS_DEVICES;
        for (const auto &bus : pool->description->internal_s0)
            for (int j = 0; j < positions; ++j)
                used += bus[BUS_SUBSCRIBER + j] != 0;
    }
    return n - used > 0 ? n - used : 0;
}

std::uint8_t *line_port_record(cfg_pool *pool, int index)
{
    return table_row(pool, &pbx_description::line_ports, index, __LINE__);
}

std::uint8_t *line_record(cfg_pool *pool, int line)
{
    return table_row(pool, &pbx_description::lines, line, __LINE__);
}

// Compares the number, not the name field. Lines whose suffix was split off hold the same number
// as their main line, and the row with the lowest index is returned. An empty text finds the first
// row without a number, even one not in use.
std::uint8_t *line_by_name(cfg_pool *pool, const char *text)
{
    pbx_description *d = pool->description;
    if (!d || !text)
        return nullptr;
    const int lines = line_count(pool);
    for (int l = 0; l < lines; ++l)
        if (field_text(d->lines[l] + LINE_NUMBER, LINE_NUMBER_LENGTH) == text)
            return d->lines[l];
    return nullptr;
}

// Returns the row without claiming it, so a second call gives the same one until LINE_IN_USE is
// set, as line_attach does.
std::uint8_t *line_free_record(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return nullptr;
    const int lines = line_count(pool);
    for (int l = 0; l < lines; ++l)
        if (!d->lines[l][LINE_IN_USE])
            return d->lines[l];
    return nullptr;
}

// Returns 1 even if the port had no lines; 0 means that there is no such row.
int line_port_clear(cfg_pool *pool, int line_port)
{
    std::uint8_t *lp = line_port_record(pool, line_port);
    if (!lp)
        return 0;
    for (int l = 0; l < PBX_LINES; ++l)
        if (mask_has(lp + LP_MASK, l))
            line_take_out(pool->description->lines[l]);
    return 1;
}

int line_detach(cfg_pool *pool, int line)
{
    std::uint8_t *rec = line_record(pool, line);
    if (!rec)
        return 0;
    std::uint8_t *lp = pool->description->line_ports[rec[LINE_PORT] % PBX_S0_PORTS];
    // An unused row still names a line port, 0 after the reset, so only the mask shows whether the
    // line is really attached. A second detach therefore returns 0 and changes nothing.
    if (!mask_has(lp + LP_MASK, line))
        return 0;
    mask_clear(lp + LP_MASK, line);
    line_take_out(rec);
    return 1;
}

std::uint8_t *line_attach(cfg_pool *pool, int line_port)
{
    pbx_description *d = pool->description;
    if (!d || line_port < 0 || line_port >= PBX_S0_PORTS)
        return nullptr;
    std::uint8_t *rec = line_free_record(pool);
    if (!rec)
        return nullptr;
    // Only the use mark, the port and the mask bit are set. Number, suffix and name are empty
    // after line_take_out, but the option bytes are whatever the row held before.
    rec[LINE_IN_USE] = 1;
    rec[LINE_PORT] = static_cast<std::uint8_t>(line_port);
    mask_set(d->line_ports[line_port] + LP_MASK, rec[LINE_INDEX]);
    return rec;
}

namespace
{

// Tells whether an element of group 12 in the given subgroup is not 0, and answers 0 without
// looking if the feature is off. The bound "#ext_s0" is a different variable from "#s0_ext", which
// pbx_info_lines sets.
int any_first_byte(cfg_pool *pool, const char *name, int ugrp)
{
    if (!feature(pool, name))
        return 0;
    const int count = value(pool, "#ext_s0");
    for (int i = 0; i < count; ++i)
        if (byte_of(pool, 12, ugrp, i) != 0)
            return 1;
    return 0;
}

} // namespace

int has_clip_no_screening(cfg_pool *pool)
{
    return any_first_byte(pool, "clip_no_scr", 14);
}

int has_partial_rerouting(cfg_pool *pool)
{
    return any_first_byte(pool, "partial_rr", 3);
}

void default_incoming_variant(cfg_pool *pool, int line, int only_missing, int clear)
{
    // clear: zeros and empty texts in place of the factory values.
    auto byte = [&](int ogrp, int ugrp, int index, int factory) {
        pool_set_byte(pool, ogrp, ugrp, index, clear ? 0 : factory, only_missing);
    };
    // Port and kind 255 together mark a line that does not exist; pbx_info_lines skips a line with
    // either of them.
    byte(CFG_LINE_S0_PORT(line), 255);
    byte(CFG_LINE_KIND(line), 255);
    pool_set_string(pool, CFG_LINE_NAME(line), "", only_missing);
    pool_set_string(pool, CFG_LINE_NUMBER(line), "", only_missing);
    byte(CFG_LINE_OPTION_4(line), 0);
    byte(CFG_LINE_OPTION_5(line), 0);
    byte(CFG_LINE_OPTION_6(line), 0);
    byte(CFG_LINE_OPTION_26(line), 3);
    // The factory value is 1, whereas read_line takes 0 if the element is missing, so writing the
    // default is not the same as leaving the element out.
    byte(CFG_LINE_OPTION_27(line), 1);
    if (feature(pool, "ava_sms"))
        byte(CFG_LINE_OPTION_29(line), 0);
    for (int u = 11; u <= 25; ++u)
        byte(CFG_LINE_OPTION_BLOCK(u, line), 0);
}

int line_ptp_group(cfg_pool *pool, int line)
{
    const std::uint8_t *s0 = s0_of_line(pool, line);
    return s0 ? byte_of(pool, CFG_S0_EXT_PTP_GROUP(s0[S0_NUMBER])) : 0;
}

// The group belongs to the S0 port, so setting it through one line changes it for the other lines
// on that port too. A line without an S0 port is ignored.
void line_ptp_group_set(cfg_pool *pool, int line, int group)
{
    const std::uint8_t *s0 = s0_of_line(pool, line);
    if (s0)
        pool_set_byte(pool, CFG_S0_EXT_PTP_GROUP(s0[S0_NUMBER]), group, 0);
}

void s0_port_display_name(cfg_pool *pool, int port, safestring *out)
{
    const pbx_description *d = pool->description;
    if (!d || port < 0 || port >= PBX_S0_PORTS || d->s0_ports[port][S0_SLOT] == PBX_NONE) {
        safestring_append(out, "?");
        return;
    }
    localizer *texts = setup_texts();
    const std::uint8_t *r = d->s0_ports[port];
    slot_display_name(pool, r[S0_SLOT], out);
    // The role is built in a text of its own, so that the space in front of it is added only if
    // there is a role.
    safestring *role = safestring_new(32, 32);
    slot_role_text(pool, r[S0_SLOT], role);
    if (safestring_cstr(role)[0]) {
        safestring_append_char(out, ' ');
        safestring_append_ss(out, role);
    }
    safestring_free(role);
    const int flags = s0_port_flags(r);
    auto labelled = [&](const char *key) {
        safestring_append_char(out, ' ');
        safestring_append(out, localize(texts, key));
        safestring_append_char(out, ' ');
        safestring_append_int(out, r[S0_SHOWN]);
    };
    // The first matching flag decides the label, so the order of these tests matters when a port
    // has several flags.
    if (flags & S0_USB) {
        safestring_append(out, " USB");
    } else if (flags & S0_AB) {
        labelled("cfg_s0_ab");
    } else if (flags & S0_S2M) {
        labelled("cfg_s0_s2m");
    } else if (flags & S0_UNIT) {
        safestring_append_char(out, ' ');
        safestring_append(out, localize(texts, "cfg_s0_unit_val_0x101"));
    } else {
        safestring_append_char(out, ' ');
        safestring_append(out, localize(texts, "cfg_s0"));
        // A port without a shown number gets the plain label. Whatever lacks the external flag is
        // called internal, and that includes an idle hybrid port.
        if (r[S0_SHOWN] != PBX_NONE) {
            safestring_append_char(out, ' ');
            safestring_append_int(out, r[S0_SHOWN]);
        }
        safestring_append_char(out, ' ');
        safestring_append(out, localize(texts, flags & S0_EXTERNAL ? "text_external" : "text_internal"));
    }
}
