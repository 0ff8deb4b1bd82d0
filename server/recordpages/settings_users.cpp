// The users and rights page.
#include "server/recordpages/settings_users.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/login_throttle.h"
#include "server/kernel/tcpserver.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_logtext.h"
#include "server/platform/jx_mem.h"
#include "server/recordpages/settings_pages.h"
#include "server/shell/jxcti.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

// The row index is also the bit number in the posted rights set and the entry position in the
// rights box, so the getter, the setter and the iterator must all see one order. "lcr" is row 6
// and therefore bit 6 of byte 0; "admin" is row 10, bit 2 of byte 1. "user" and "admin" have to
// stay the last two rows, because the rights setter may leave its loop when it reaches one of
// them.
const user_rights_row user_rights_table[11] = {
    {"pb", nullptr},   {"ps", nullptr},   {"pk", nullptr},    {"pd", nullptr},
    {"vxp", nullptr},  {"tmr", nullptr},  {"lcr", "lcr"},     {"bill", nullptr},
    {"chat", nullptr}, {"user", nullptr}, {"admin", nullptr},
};

namespace
{

// Must equal the length of user_rights_table: the loops below index the table up to this bound.
constexpr int kRights = 11;

const char *text(const char *key)
{
    return settings_text(key);
}

// Null while there is no pool manager. Callers must cope with a missing pool, and with one that is
// found but not loaded yet.
cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// Set by every change of the user table, cleared when users.xml is written:
// the page's AJAX widgets poll every few seconds, and a poll that changed
// nothing must not rewrite the file.
bool g_unsaved = false;

// Writes the table at once, whatever the flag says. The add and delete clicks call it directly;
// changes made by the field setters only raise the flag and wait for settings_users_posted.
void save()
{
    user_manager_save(web_users);
    g_unsaved = false;
}

// Called once the table in memory holds the change. The setters call it only when a value really
// differed, so a poll that posts the same state again sends nothing. A new password is not
// announced.
void announce()
{
    cti_notify_clients("#jxsock", "*", "changed", "key", "rights", nullptr, nullptr);
}

// Tests only that the right is present, not its value. A right is therefore switched off by
// removing it, not by storing "0".
bool holds(user_object *user, const char *right)
{
    return user_right_plain(user, right) != nullptr;
}

// The viewer may manage users at all: an administrator or a holder of
// the right "user".
bool manages_users(user_object *viewer)
{
    return viewer && (user_is_admin(viewer) || holds(viewer, "user"));
}

// The viewer may change the user: only administrators change administrators.
bool may_change(user_object *viewer, user_object *user)
{
    return manages_users(viewer) && user && !user->deleted && (user_is_admin(viewer) || !user_is_admin(user));
}

// Bit i of the extension set stands for subscriber first + i.
int subscribers(cfg_pool *pool)
{
    return pool && pool->description ? std::clamp(pool->description->subscriber_count, 0, 1024) : 0;
}

// Reads the description unchecked, so call it only with i below subscribers(pool); a count above 0
// proves that the description is there.
int subscriber_at(cfg_pool *pool, int i)
{
    return pool->description->first_subscriber + i;
}

// The lowest bit of a byte comes first: i = 10 is bit 2 of byte 1. A bit beyond the posted bytes
// reads as not set, so a short set never leads to a read past its end.
bool bit(const unsigned char *bits, int size, int i)
{
    return i / 8 < size && (bits[i / 8] >> (i % 8)) & 1;
}

// Only ever sets bits; the caller clears the buffer first and keeps i / 8 below size.
void set_bit(unsigned char *bits, int size, int i)
{
    JX_ASSERT(i / 8 < size);
    bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
}

// True only if the stored value changed: a right that was absent counts as a change, an equal
// value does not. Callers use the result to decide whether to announce, and the flag raised here
// makes the posted callback save.
bool set_right(user_object *user, const char *right, const char *value)
{
    const char *old = user_right_plain(user, right);
    if (old && std::strcmp(old, value) == 0)
        return false;
    variables_set(user->rights, right, value);
    g_unsaved = true;
    return true;
}

// The counterpart of set_right: removing a right that is not there returns false and leaves the
// flag alone.
bool remove_right(user_object *user, const char *right)
{
    if (!user_right_plain(user, right))
        return false;
    variables_remove(user->rights, right);
    g_unsaved = true;
    return true;
}

} // namespace

// Keeps the ids as text, not pointers to the users, so each get and set looks both up again and
// notices when one of them is gone. A null id becomes "", and an id longer than 32 characters is
// cut. The pool and the navigator are borrowed and must outlive the binding.
user_field_binding *user_field_binding_new(cfg_pool *pool, const char *viewer_id, const char *user_id,
                                           navigator_object *navigator, int kind)
{
    auto *b = static_cast<user_field_binding *>(jx_calloc(sizeof(user_field_binding)));
    b->pool = pool;
    std::snprintf(b->viewer_id, sizeof b->viewer_id, "%s", viewer_id ? viewer_id : "");
    std::snprintf(b->user_id, sizeof b->user_id, "%s", user_id ? user_id : "");
    b->navigator = navigator;
    b->kind = kind;
    return b;
}

// Passed to the widget together with the binding. The ids are arrays inside the struct, so one
// free is enough; the borrowed pool and navigator are left alone.
void user_field_binding_free(void *binding)
{
    jx_free(binding);
}

// The number is the position in user_field_kind: the phones of user id 17 give "um_17_2".
// Reordering the enum would change the ids of the widgets. The next call overwrites the text, so
// copy it if it has to last.
const char *user_field_id(void *binding)
{
    static char id[128];
    const auto *b = static_cast<const user_field_binding *>(binding);
    std::snprintf(id, sizeof id, "um_%s_%i", b->user_id, b->kind);
    return id;
}

// Fills the widget's value from the user as it is now. If the viewer or the user no longer exists,
// out is left untouched, so the caller must have given it a starting value. Names and passwords
// come back as fresh copies that the receiver has to release.
void user_field_get(void *binding, void *out, int size)
{
    const auto *b = static_cast<const user_field_binding *>(binding);
    if (b->kind == UF_NAME || b->kind == UF_PASSWORD || b->kind == UF_NOTIFY_RESTRICT)
        JX_ASSERT(size == 4);
    user_object *viewer = user_manager_find_by_id(web_users, b->viewer_id);
    user_object *user = user_manager_find_by_id(web_users, b->user_id);
    if (!viewer || !user)
        return;
    switch (b->kind) {
    case UF_NAME:
        *static_cast<char **>(out) = jx_strdup(user_name(user) ? user_name(user) : "");
        break;
    case UF_PASSWORD:
        // Write-only: neither the password nor its hash leaves the server.
        *static_cast<char **>(out) = jx_strdup("");
        break;
    case UF_PHONES: {
        auto *bits = static_cast<unsigned char *>(out);
        std::memset(bits, 0, static_cast<std::size_t>(size));
        const int count = subscribers(b->pool);
        // Bounded by the buffer as well as by the count: a buffer of 4 bytes takes subscribers 0
        // to 31, and the rest are left out without reaching the assertion in set_bit.
        for (int i = 0; i < count && i / 8 < size; ++i)
            if (user_right_has_value(user, "phone",
                                     subscriber_to_extension(b->pool, subscriber_at(b->pool, i))))
                set_bit(bits, size, i);
        break;
    }
    case UF_RIGHTS: {
        auto *bits = static_cast<unsigned char *>(out);
        std::memset(bits, 0, static_cast<std::size_t>(size));
        // Bit i is row i of the rights table, the numbering the setter reads back. The 11 rows
        // need 2 bytes.
        for (int i = 0; i < kRights && i / 8 < size; ++i)
            if (user_right(user, user_rights_table[i].right))
                set_bit(bits, size, i);
        break;
    }
    case UF_NOTIFY_RESTRICT:
        *static_cast<int *>(out) = holds(user, "phone_notify_restrict") ? 1 : 0;
        break;
    default:
        break;
    }
}

// Applies one posted value. Both users are looked up and the viewer's rights checked again on each
// call, since either may have changed after the page was built. Changes stay in memory with
// g_unsaved raised; settings_users_posted writes them.
void user_field_set(void *binding, const void *value, int size)
{
    const auto *b = static_cast<const user_field_binding *>(binding);
    if (b->kind == UF_NAME || b->kind == UF_PASSWORD || b->kind == UF_NOTIFY_RESTRICT)
        JX_ASSERT(size == 4);
    user_object *viewer = user_manager_find_by_id(web_users, b->viewer_id);
    user_object *user = user_manager_find_by_id(web_users, b->user_id);
    if (!value || !may_change(viewer, user))
        return;
    const bool admin_viewer = user_is_admin(viewer) != 0;
    switch (b->kind) {
    case UF_NAME: {
        // Here value is the text itself, while the getter writes a pointer to a text into out.
        const char *name = static_cast<const char *>(value);
        // Names beginning with "#" are switches ("#ldap"): administrators only.
        if (!*name || (name[0] == '#' && !admin_viewer) || user_manager_find(web_users, name))
            return;
        // "admin" is the built-in administrator: it keeps its name.
        if (std::strcmp(user_name(user), "admin") == 0)
            return;
        // Copied before the rename, because the text behind user_name(user) need not survive it.
        // The login throttle and the server's connections go by name, so both are told the old and
        // the new one, and only after the rename succeeded.
        const std::string old_name = user_name(user);
        if (user_manager_rename(web_users, user, name)) {
            // The addresses it logged in from go with it.
            login_throttle_rename_user(old_name.c_str(), name);
            tcp_server_user_renamed(old_name.c_str(), name);
            g_unsaved = true;
            announce();
        }
        return;
    }
    case UF_PASSWORD: {
        const char *password = static_cast<const char *>(value);
        // The getter always shows an empty field, so an empty post means the password was left
        // alone, not that it should be cleared.
        if (!*password)
            return;
        // Too long to store: refused, and the page says so (it comes back
        // whole after every password posted).
        if (!user_set_password(user, password)) {
            error_log_add(current_error_log, ERROR_LOG_ERROR, text("text_password_too_long"), user_name(user),
                          0);
            return;
        }
        // Whoever changes their own password stays logged in under it.
        if (user == viewer && b->navigator && b->navigator->session)
            user_session_verified(b->navigator->session, user);
        g_unsaved = true;
        return;
    }
    case UF_PHONES: {
        const auto *bits = static_cast<const unsigned char *>(value);
        // Each extension stands between two "#": ticked boxes for extensions 20 and 22 give
        // "#20#22#", and no ticked box gives "#". The whole value is rebuilt from the posted bits
        // and replaces the old one.
        std::string phones = "#";
        const int count = subscribers(b->pool);
        for (int i = 0; i < count; ++i)
            if (bit(bits, size, i))
                phones += std::to_string(subscriber_to_extension(b->pool, subscriber_at(b->pool, i))) + "#";
        if (set_right(user, "phone", phones.c_str()))
            announce();
        return;
    }
    case UF_RIGHTS: {
        const auto *bits = static_cast<const unsigned char *>(value);
        bool changed = false;
        for (int i = 0; i < kRights; ++i) {
            const char *right = user_rights_table[i].right;
            // These two rights decide who may manage users, so they get stricter checks than the
            // other rows. For a viewer who is not an administrator their bits are skipped, and the
            // user keeps what it had.
            const bool guarded = std::strcmp(right, "admin") == 0 || std::strcmp(right, "user") == 0;
            // Only administrators grant or remove "admin" and "user".
            if (guarded && !admin_viewer)
                continue;
            if (bit(bits, size, i)) {
                // The |= form always calls the function on its right. Writing changed ||
                // set_right(...) would stop storing rights after the first change.
                changed |= set_right(user, right, "1");
                // An administrator may use all extensions, so the grant also replaces whatever
                // phone list the user had with "*".
                if (std::strcmp(right, "admin") == 0)
                    changed |= set_right(user, "phone", "*");
            } else {
                // Nobody takes their own "admin" or "user" away.
                if (user == viewer && guarded && holds(viewer, right))
                    break;
                changed |= remove_right(user, right);
            }
        }
        if (changed) {
            // The user's addresses stand by the new rights from the next
            // connection on (the descriptors kept for the administrator),
            // and his connections from now on.
            login_throttle_restate(user_name(user));
            tcp_server_user_restated(user_name(user), user_is_admin(user) != 0);
            announce();
        }
        return;
    }
    case UF_NOTIFY_RESTRICT: {
        const bool on = *static_cast<const int *>(value) != 0;
        // Off is stored by removing the right, since holds() would take a stored "0" for on.
        if (on ? set_right(user, "phone_notify_restrict", "1") : remove_right(user, "phone_notify_restrict"))
            announce();
        return;
    }
    default:
        return;
    }
}

// Delivers one entry per call and steps on from entry->position, so a position of -1 starts with
// row 0. It returns 0 after row 10, or at once if the viewer is gone, and then leaves the position
// as it was.
int user_rights_iterator(bingobox_entry *entry, void *, void *binding)
{
    const auto *b = static_cast<const user_field_binding *>(binding);
    const int i = entry->position + 1;
    user_object *viewer = user_manager_find_by_id(web_users, b->viewer_id);
    if (!viewer || i >= kRights)
        return 0;
    entry->position = i;
    const user_rights_row &row = user_rights_table[i];
    const bool guarded = std::strcmp(row.right, "admin") == 0 || std::strcmp(row.right, "user") == 0;
    // The guarded part follows the same rule as the setter, so the page offers no click that would
    // be ignored. The feature part blocks a row only when the PBX features are known and the value
    // is 0; without a pool or a feature list the entry stays clickable. Only "lcr" names a
    // feature.
    entry->not_clickable =
        (guarded && !user_is_admin(viewer)) || (row.feature && b->pool && b->pool->pbx_features &&
                                                variables_get_int(b->pool->pbx_features, row.feature) == 0);
    char key[32];
    std::snprintf(key, sizeof key, "right_%s", row.right);
    std::snprintf(entry->text, sizeof entry->text, "%s", text(key));
    return 1;
}

// Several fields may have changed in one post; they share this single write. A post that changed
// nothing leaves the file as it is.
void settings_users_posted(navigator_page *)
{
    if (g_unsaved)
        save();
}

// start_number is a number carried in the pointer argument, not an address. It dates from when the
// page was built, so the name may be taken by now: from 7, with "user7" and "user8" in use, the
// loop ends at "user9". The viewer is taken from the session again, and a missing navigator counts
// as no viewer.
void settings_add_user_click(navigator_object *navigator, void *start_number)
{
    user_object *viewer = navigator ? user_of_session(web_users, navigator->session) : nullptr;
    if (!manages_users(viewer))
        return;
    for (long n = reinterpret_cast<long>(start_number);; ++n) {
        const std::string name = "user" + std::to_string(n);
        if (user_manager_find(web_users, name.c_str()))
            continue;
        // A new user has no password and cannot log in until one is set;
        // its row says so (see the page).
        user_manager_add(web_users, name.c_str(), "A user");
        // Clicks run after the page's posted callback: save here.
        save();
        announce();
        return;
    }
}

void settings_delete_user_click(navigator_object *navigator, void *user_data)
{
    user_object *viewer = navigator ? user_of_session(web_users, navigator->session) : nullptr;
    // The row names the user by id, so a user renamed meanwhile is still found.
    user_object *user = user_manager_find_by_id(web_users, static_cast<const char *>(user_data));
    // The same users for whom the page shows no delete button are refused here too, as a click may
    // come from a page built before things changed.
    if (!may_change(viewer, user) || user == viewer || std::strcmp(user_name(user), "admin") == 0)
        return;
    // Copied first, because the purge may release the user and its name with it. From there on
    // only this copy is used, not the user pointer.
    const std::string name = user_name(user);
    // The user leaves the table before its connections are ended, so a client that logs in again
    // at once no longer finds the name.
    user->deleted = 1;
    user_manager_purge_deleted(web_users);
    // Its addresses stand by their other users from now on, and its
    // logged-in connections (control, CTI, web, SOAP, LDAP) end now.
    login_throttle_forget_user(name.c_str());
    const std::vector<tcp_ended> ended = tcp_server_user_removed(name.c_str());
    // One line says whose connections ended, and how many of each door.
    std::string line = "settings: user \"" + jx_log_escaped(name, jx_log_field::quoted) + "\" removed";
    if (ended.empty())
        line += "; no connection of his was open";
    else {
        int all = 0;
        std::string each;
        // Joins the services with ", " and adds up their counts: counts of 2 and 1 give "3
        // connections", a single one gives "1 connection".
        for (const tcp_ended &e : ended) {
            all += e.count;
            each += (each.empty() ? "" : ", ") + std::string(e.service) + " " + std::to_string(e.count);
        }
        line += "; " + std::to_string(all) + (all == 1 ? " connection" : " connections") + " of his ended (" +
                each + ")";
    }
    jx_console_print(line.c_str());
    save();
}

// Builds one row per user the viewer may see. The frame comes first, so a viewer without the right
// to manage users still gets the page, only without the table. Each widget receives its own
// binding, with a release function for it, and calls back into user_field_get and user_field_set.
void settings_page_users(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = local_pool();
    user_object *viewer = user_of_session(web_users, navigator->session);
    visual_object *right = settings_page_start(page, registry);
    if (!manages_users(viewer))
        return;
    const char *viewer_id = user_id_text(viewer);
    visual_object *table = visual_table_new(registry, "text", nullptr, 0);
    visual_table_add_header_text(table, "", nullptr, 1, -1);
    visual_object *names = visual_layout_new(registry, nullptr, -1, nullptr);
    visual_layout_row *nrow = visual_layout_add_row(names);
    visual_layout_add_cell(nrow, -1, -1, 1, 1, 0,
                           visual_text_new(registry, "vistableheader", text("text_username"), 0), nullptr);
    visual_layout_add_cell(nrow, -1, -1, 1, 1, 0,
                           visual_text_new(registry, "vistableheader", text("text_password"), 0), nullptr);
    visual_table_add_header(table, names, nullptr, 1, -1);
    visual_table_add_header_text(table, text("text_phones"), nullptr, 1, -1);
    visual_table_add_header_text(table, text("text_rights"), nullptr, 1, -1);

    // Users only marked as deleted are dropped before the list is made, so they get no row.
    user_manager_purge_deleted(web_users);
    jx_list head;
    user_manager_sorted_list(web_users, &head);
    const bool viewer_admin = user_is_admin(viewer) != 0;
    const bool pool_ready = pool && pool->loaded;
    // The list is a ring with head as its end mark; an empty table leaves the loop at once. The
    // cast needs the link to be at the start of user_list_node. Rows are skipped with continue
    // only, so the nodes are released in one place after the loop.
    for (jx_list *l = head.next; l != &head; l = l->next) {
        user_object *user = reinterpret_cast<user_list_node *>(l)->user;
        const bool admin = user_right(user, "admin") != nullptr && holds(user, "admin");
        const char *name = user_name(user) ? user_name(user) : "";
        // Matches may_change: a viewer who is no administrator could not change these users
        // anyway.
        if (admin && !viewer_admin)
            continue;
        // Other administrators do not see the built-in "admin"; it appears only when it is itself
        // the viewer.
        if (std::strcmp(name, "admin") == 0 && std::strcmp(user_name(viewer), "admin") != 0 && viewer_admin)
            continue;
        visual_table_row *row = visual_table_add_row(table, nullptr);
        const char *id = user_id_text(user);
        // An empty cell takes the place of the button so that the columns stay in line.
        if (std::strcmp(name, "admin") == 0 || user == viewer) {
            visual_table_add_cell(row, visual_text_new(registry, "firstcol", "", 0), "tabcell", -1, 2, 1, 1);
        } else {
            char button_id[64];
            std::snprintf(button_id, sizeof button_id, "um_del_%s", id);
            // The button gets its own copy of the id, as the click comes long after this loop. The
            // call below hands that copy over to the button, which then releases it.
            visual_object *del = visual_nav_button_new(registry, {.class_style = "flatbtn",
                                                                  .image = "/images/delete_off.gif",
                                                                  .id = button_id,
                                                                  .click = settings_delete_user_click,
                                                                  .user_data = jx_strdup(id)});
            visual_nav_button_own_user_data(del);
            visual_nav_button_set_confirm(del, text("text_user_del_cf"));
            visual_table_add_cell(row, del, "tabcell", -1, 2, 1, 1);
        }
        visual_object *inputs = visual_layout_new(registry, nullptr, -1, nullptr);
        visual_object *login = visual_input_new(
            registry, {.class_style = admin ? "text" : "inputelement",
                       .binding = {user_field_binding_free, user_field_set, user_field_get, user_field_id,
                                   user_field_binding_new(pool, viewer_id, id, navigator, UF_NAME)},
                       .size = 10,
                       .maxlength = 32});
        // The login name is locked in the row of any administrator, not only in that of the
        // built-in one.
        if (admin)
            visual_object_set_enabled(login, 0);
        // A typed name is stored as the field is left, as the other widgets
        // of the row store a click, not only with the next post of the page.
        else
            visual_input_set_post_on_leave(login, VI_POST_ON_LEAVE_AJAX);
        visual_layout_add_cell(visual_layout_add_row(inputs), -1, -1, 1, 1, 0, login, nullptr);
        // No length limit: every password the server accepts can be set.
        visual_object *password = visual_input_new(
            registry, {.binding = {user_field_binding_free, user_field_set, user_field_get, user_field_id,
                                   user_field_binding_new(pool, viewer_id, id, navigator, UF_PASSWORD)},
                       .size = 10});
        visual_input_set_password(password);
        // Stored as the field is left, like the name: a password typed and
        // left must not wait for a later post that may never come.  The
        // whole page comes back then: it tells a password refused as too
        // long, and a user without a password (a new one), who cannot log
        // in, has a row that says so until one is set.
        const bool pending = !user->password_hash || !*user->password_hash;
        visual_input_set_post_on_leave(password, VI_POST_ON_LEAVE_PAGE);
        visual_layout_add_cell(visual_layout_add_row(inputs), -1, -1, 1, 1, 0, password, nullptr);
        if (pending)
            visual_layout_add_cell(visual_layout_add_row(inputs), -1, -1, 1, 1, 0,
                                   visual_text_new(registry, "error", text("text_user_no_password"), 0),
                                   nullptr);
        visual_table_add_cell(row, inputs, "tabcell", -1, 2, 1, 1);
        if (pool_ready) {
            // An administrator has all extensions, so a plain text replaces the box; the rights
            // box after it is still shown.
            if (admin) {
                visual_table_add_cell(row, visual_text_new(registry, "bingosel", text("text_all"), 0),
                                      "tabcell", -1, 2, 1, 1);
            } else {
                visual_object *box = visual_container_new(registry, nullptr, nullptr);
                // The number of entries is the count the getter and setter loop over, so entry i
                // of the box and bit i of the set mean the same subscriber. The filter is
                // allocated for this box alone and handed over to it by the next call.
                visual_object *phones = visual_bingobox_new(
                    registry,
                    {.binding = {user_field_binding_free, user_field_set, user_field_get, user_field_id,
                                 user_field_binding_new(pool, viewer_id, id, navigator, UF_PHONES)},
                     .iterator = subscriber_box,
                     .argument = new_user_filter(8594463, 0xFFFF, -1),
                     .entries = subscribers(pool),
                     .layout = 7});
                visual_bingobox_own_iterator_arg(phones);
                visual_bingobox_set_all_label(phones, text("text_all"));
                // A user without extensions is shown so: CTI refuses them every one.
                // "*" is every extension, those the PBX lists none of yet too.
                const char *phone = user_right_plain(user, "phone");
                const bool every = phone && std::strcmp(phone, "*") == 0;
                visual_bingobox_set_empty_text(phones, text(every ? "text_all" : "text_no_phones"));
                visual_bingobox_set_collapsible_rows(phones, 3);
                visual_object_set_ajax(phones, 1);
                visual_container_add(box, phones);
                if (!user_is_admin(user)) {
                    visual_object *restrict_box = visual_bool_new(
                        registry,
                        {.binding = {
                             user_field_binding_free, user_field_set, user_field_get, user_field_id,
                             user_field_binding_new(pool, viewer_id, id, navigator, UF_NOTIFY_RESTRICT)}});
                    visual_bool_set_label(restrict_box, text("right_notify_restrict"));
                    // Submits as soon as the box is ticked or cleared, so the change does not wait
                    // for another field of the page.
                    visual_object_set_flag(restrict_box, VO_SUBMIT_ON_CHANGE, 1);
                    visual_container_add(box, restrict_box);
                }
                visual_table_add_cell(row, box, "tabcell", -1, 2, 1, 1);
            }
            visual_object *rights = visual_bingobox_new(
                registry, {.binding = {user_field_binding_free, user_field_set, user_field_get, user_field_id,
                                       user_field_binding_new(pool, viewer_id, id, navigator, UF_RIGHTS)},
                           .iterator = user_rights_iterator,
                           .entries = kRights,
                           .layout = 4});
            visual_table_add_cell(row, rights, "tabcell", -1, 2, 1, 1);
        } else {
            // Without a loaded pool neither extensions nor PBX features can be shown, so one
            // message spans the phones and rights columns. Name, password and delete remain
            // usable.
            visual_table_add_cell(row, visual_text_new(registry, "error", text("text_no_pool"), 0), "tabcell",
                                  -1, 2, 2, 1);
        }
    }
    user_manager_free_list(&head);
    visual_container_add(right, table);
    // Only a starting point for the add click, which looks for a free name from there on.
    const long highest = user_manager_highest_number(web_users);
    visual_container_add(right,
                         visual_nav_button_new(registry, {.label = text("text_add_user"),
                                                          .image = "/images/new_off.gif",
                                                          .id = "um_add",
                                                          .click = settings_add_user_click,
                                                          .user_data = reinterpret_cast<void *>(highest)}));
    visual_registry_add(registry, page_hidden_submit(registry));
}
