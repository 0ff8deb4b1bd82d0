/*
 * Lists, for one port position, the access entries whose membership byte for it is set. The group
 * and account tables both walk the entries through member(), which tests the byte and fetches the
 * name from the same record; the account table also puts the port's own account text before each
 * name. The S0 table looks up two port numbers of a station instead and shows their display names.
 * Each builder hands back a table even when the pool is null or nothing matches, so callers can
 * place the result unconditionally.
 */
#include "server/pbxpages/components/lan_access_lists.h"

#include <cstdio>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

// Entries 0 to 29 are looked at for each group kind.
constexpr int ACCESS_ENTRIES = 30;
// Bytes 42 to 45 of an entry hold one membership flag per port position; the name occupies bytes 1
// to 41 before them.
constexpr int MEMBERSHIP_AT = 42;
constexpr int ACCOUNT_KIND = 18;

visual_object *plain_table(visual_registry *registry, const char *class_style)
{
    visual_object *table = visual_table_new(registry, class_style, nullptr, 0);
    visual_table_set_width(table, -100);
    visual_table_set_cellspacing(table, 0);
    visual_table_set_cellpadding(table, 0);
    visual_table_set_nowrap(table, 0);
    return table;
}

void text_row(visual_registry *registry, visual_object *table, const char *text, const char *class_style)
{
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_cell(row, visual_text_new(registry, class_style, text, 0), class_style, -1, 0, 1, 1);
}

// A NUL-terminated PBX text from byte `at` on, in Latin-1; the record's
// end bounds it.
std::string text_from(const cfg_data *e, int at)
{
    // A record that ends at or before the text's first byte has no text, so the start pointer is
    // not formed.
    if (!e || e->dl <= at)
        return {};
    const char *start = reinterpret_cast<const char *>(cfgdata_bytes(e)) + at;
    int length = 0;
    while (at + length < e->dl && start[length])
        ++length;
    char *latin1 = pbx_to_latin1_dup(start, length, nullptr, 0, nullptr);
    std::string text = latin1 ? latin1 : "";
    jx_free(latin1);
    return text;
}

// The record's name when port position q belongs to entry n, else none.
bool member(cfg_pool *pool, int m, int g, int n, int q, std::string *name)
{
    const cfg_data *e = cfgp_find(pool, CFG_LAN_FIRST_GROUP + m, g, n);
    // The length test comes before the byte is read, so a short record counts as not including the
    // port. Position 3 needs at least 46 bytes.
    if (!e || q < 0 || q > 3 || e->dl <= MEMBERSHIP_AT + q || !cfgdata_bytes(e)[MEMBERSHIP_AT + q])
        return false;
    *name = text_from(e, 1);
    // A name that fills its field has no NUL, and text_from would then run on into the membership
    // bytes; the cut leaves at most 41 characters.
    if (name->size() > MEMBERSHIP_AT - 1)
        name->resize(MEMBERSHIP_AT - 1);
    return true;
}

std::string group_kind_text(int g)
{
    char key[64];
    // The kind is written as two hex digits: 18 gives "cfg_lan_acc_grp_val_0x12".
    std::snprintf(key, sizeof key, "%s_0x%.2x", "cfg_lan_acc_grp_val", g);
    return text(key);
}

} // namespace

visual_object *lan_access_group_table(visual_registry *registry, const char *class_style, cfg_pool *pool,
                                      int g, int m, int q)
{
    visual_object *table = plain_table(registry, class_style);
    bool headed = false;
    for (int n = 0; pool && n < ACCESS_ENTRIES; ++n) {
        std::string name;
        if (!member(pool, m, g, n, q, &name))
            continue;
        // The heading waits for the first match, so a port in no entry leaves the table without
        // rows.
        if (!headed) {
            text_row(registry, table, group_kind_text(g).c_str(), "textb");
            headed = true;
        }
        text_row(registry, table, ("- " + name).c_str(), class_style);
    }
    return table;
}

visual_object *lan_access_account_table(visual_registry *registry, const char *class_style, cfg_pool *pool,
                                        int m, int q)
{
    visual_object *table = plain_table(registry, class_style);
    if (!pool)
        return table;
    const cfg_data *account = cfgp_find(pool, CFG_LAN_ACCESS_ACCOUNT(m, q));
    // The account text starts at byte 1, so a record of one byte holds none and the entries are
    // not searched.
    if (!account || account->dl <= 1)
        return table;
    const std::string account_text = text_from(account, 1);
    bool headed = false;
    for (int n = 0; n < ACCESS_ENTRIES; ++n) {
        std::string name;
        if (!member(pool, m, ACCOUNT_KIND, n, q, &name))
            continue;
        if (!headed) {
            text_row(registry, table, group_kind_text(ACCOUNT_KIND).c_str(), "textb");
            headed = true;
        }
        text_row(registry, table, ("- " + account_text + "@" + name).c_str(), class_style);
    }
    return table;
}

visual_object *lan_access_s0_ports(visual_registry *registry, const char *class_style, cfg_pool *pool, int d)
{
    visual_object *table = plain_table(registry, class_style);
    for (int ugrp = 1; pool && ugrp <= 2; ++ugrp) {
        int port = 255;
        pool_get_byte(pool, CFG_DECT_STATION_GROUP, ugrp, d, &port, 255);
        // 255 stands for no port, both as a stored value and as the default for a missing one.
        if (port == 255)
            continue;
        safestring *name = safestring_new(32, 32);
        s0_port_display_name(pool, port, name);
        text_row(registry, table, safestring_cstr(name), "textb");
        safestring_free(name);
    }
    return table;
}
