/*
 * Fills the contact pages' value handlers with their select, row-building and write functions and
 * carries out the page actions on them. Selects and writes get no navigator, so they find the
 * session user through g_writing, which contact_editors_install, contact_editor_load or
 * contact_action_add_contact must have set. A write first checks the user's access to the contact,
 * then brings the linked PBX phone-book entry in line with the number, and last hands the row to
 * the handler's general database function. Actions prepare rows in memory; these reach the
 * database when the handler writes them.
 */
#include "server/recordpages/contact_editors.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/base/xmlstr.h"
#include "server/kernel/smtlib.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/records/contact_db.h"
#include "server/shell/jxcti.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_calendar.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

// Set by contact_set_texts and not owned here. While it is null, contact_text returns the key
// itself.
localizer *g_texts = nullptr;
// Raised for each picture address that is built and appended to it as the rc value, so that a
// browser does not show an old picture from its cache after the file was replaced.
unsigned g_image_counter = 0;

// Null when there is no pool manager or it has no pool named "local". The number writes assert the
// pool; number_set tests for it and goes on without.
cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// One integer from a query with one bound integer; fallback when no row.
void refuse(const char *what)
{
    // Without a current error log the refusal leaves no message; the caller turns the write down
    // all the same.
    if (error_log *log = current_error_log)
        error_log_add(log, 1, contact_text("text_no_access"), what, 0);
}

// Where a missing column must not pass for a number, callers ask variables_get first. pb_index is
// the case in point: 0 is a real phone-book entry, and "not linked" is -1.
int row_int(dbvh_row *row, const char *column)
{
    return variables_get_int(row->values, column);
}

const char *row_text(dbvh_row *row, const char *column)
{
    return variables_get_or_empty(row->values, column);
}

// Empty when the navigator has no session user or the user has no name. contact_insert relies on
// this to refuse a contact that would have no owner.
std::string login_of(navigator_object *navigator)
{
    user_object *user = contact_user(navigator);
    return user && user_name(user) ? user_name(user) : "";
}

// ------------------------------------------------------------ PBX phone book

// The text of a phone-book element (30, sub, index), empty when absent.
std::string pb_text(cfg_pool *pool, int sub, int index)
{
    // Two texts make up one phone-book entry under the same index: sub 0 holds the name, sub 1 the
    // number in its dialling form.
    cfg_data *element = cfgp_find(pool, 30, sub, index);
    if (!element)
        return "";
    const char *bytes = reinterpret_cast<const char *>(cfgdata_bytes(element));
    // The text ends at the first zero byte or after dl bytes, whichever comes first, so an element
    // filled to its last byte needs no terminator.
    return std::string(bytes, strnlen(bytes, element->dl));
}

// Writes the text when it differs; 1 when the element changed.
int pb_set_text(cfg_pool *pool, int sub, int index, const std::string &text)
{
    // An absent element reads as empty, so clearing an entry that does not exist stops here and
    // touches nothing. Equal texts stop here too, which keeps change_time and the write-back mark
    // for real changes.
    if (pb_text(pool, sub, index) == text)
        return 0;
    cfg_data *element = cfgp_touch(pool, 30, sub, index);
    // This also yields 0, so callers cannot tell a failed touch from an unchanged text.
    if (!element)
        return 0;
    cfgdata_set_data(element, text.c_str(), static_cast<int>(text.size()), 1);
    pool->change_time = static_cast<std::uint32_t>(std::time(nullptr));
    return 1;
}

// The number of phone-book entries comes from the PBX value "#pb". Without a pool or its values it
// is 0, which makes every index invalid.
int pb_count(cfg_pool *pool)
{
    return pool && pool->pbx_values ? variables_get_int(pool->pbx_values, "#pb") : 0;
}

// Valid indexes run from 0 to the count less one: with 40 entries, 39 is valid and 40 is not. The
// value -1 for an unlinked number fails here as well, so callers need no separate test before they
// touch an entry.
bool pb_index_valid(cfg_pool *pool, int index)
{
    return index >= 0 && index < pb_count(pool);
}

// The digits come from the normalised number, while the question whether a line prefix belongs in
// front is decided on the number as the user typed it. Both columns must therefore be up to date
// in the row, which number_set sees to.
std::string dial_form(cfg_pool *pool, dbvh_row *row)
{
    const char *form = phonebook_dial_form(pool, row_text(row, "realnumber"),
                                           number_wants_line_prefix(row_text(row, "number")));
    return form ? form : "";
}

// There is one such variable for the whole process, so the work on one navigator's rows has to be
// finished before another navigator is put here.
navigator_object *g_writing = nullptr; // the navigator whose rows are being written

// Leaves a mark in the navigator's variables and does not write the PBX configuration itself.
// Several changed entries in one save set the same mark again.
void pbx_changed()
{
    if (g_writing)
        variables_set(g_writing->vars, "start_set_w_thread", "1");
}

// ------------------------------------------------------------ rights

bool may_write(user_object *user, int id)
{
    // The levels of contact_access are 0 none, 1 read, 2 write, and 3 for the owner and
    // administrators.
    return contact_access(user, id) >= 2;
}

// The stored contact of a number, address or note row (by its key), -1
// when the row is not stored.
int stored_owner_id(sqlite3 *db, const char *table, const char *key, dbvh_row *row)
{
    return contact_of_child(db, table, key, row_int(row, key));
}

// Numbers and addresses: the contact they name, before and after, must be
// writable.
bool child_writable(db_value_handler *handler, dbvh_row *row, bool stored)
{
    user_object *user = contact_user(g_writing);
    if (!user)
        return false;
    if (stored) {
        // The key is used to look up the contact the row belongs to in the database, since the id
        // in the row is posted by the browser. For a row stored under contact 7 and posted with id
        // 9, the user needs write access to both; otherwise a number could be taken from, or put
        // into, a contact he may only read. A row that is not stored (-1) leaves just the posted
        // id to check.
        int before = stored_owner_id(handler->database, handler->table, handler->key_column, row);
        if (before != -1 && !may_write(user, before))
            return false;
    }
    return may_write(user, row_int(row, "id"));
}

// ------------------------------------------------------------ selects

int select_contact(db_value_handler *handler, void *)
{
    user_object *user = contact_user(g_writing);
    bool admin = user && user_is_admin(user);
    std::string owner = user && user_name(user) ? user_name(user) : "";
    // Without a session user the select runs as a plain user with an empty login.
    return contact_select_readable(handler, variables_get_int(handler->vars, "id"), admin, owner.c_str());
}

int select_comm(db_value_handler *handler, void *)
{
    // The id comes from the handler's variables, not from a row, so it has to be set before a
    // reload; contact_editor_load does this for the contact, number, address and note handlers.
    return contact_select_numbers(handler, variables_get_int(handler->vars, "id"));
}

int select_addr(db_value_handler *handler, void *)
{
    return contact_select_addresses(handler, variables_get_int(handler->vars, "id"));
}

int select_note(db_value_handler *handler, void *)
{
    // Notes are selected for the login as well as the contact, because they belong to single
    // users.
    return contact_select_notes(handler, variables_get_int(handler->vars, "id"), login_of(g_writing).c_str());
}

int select_phonebook(db_value_handler *handler, void *)
{
    // The phone-book form shows one number, named by the comm_id that contact_action_pb_entry
    // stores before it reloads the handler.
    return contact_select_number(handler, variables_get_int(handler->vars, "comm_id"));
}

// ------------------------------------------------------------ writes: numbers

int comm_update(db_value_handler *handler, dbvh_row *row)
{
    if (!child_writable(handler, row, true)) {
        // A refused write is logged and answers 1, the value contact_delete gives for success. The
        // value 0 stands for failed database work, on which contact_delete rolls back.
        refuse("communication");
        return 1;
    }
    cfg_pool *pool = local_pool();
    JX_ASSERT(pool);
    int index = row_int(row, "pb_index");
    // The entry's number follows the edited one, but its name in sub 0 is left alone, since that
    // is edited in the phone-book form. The column is tested for presence first, because a missing
    // one must not be read as entry 0.
    if (variables_get(row->values, "pb_index") && index != -1 && pb_index_valid(pool, index))
        if (pb_set_text(pool, 1, index, dial_form(pool, row)))
            pbx_changed();
    contact_notify_modified(row_int(row, "id"));
    return dbvh_update_row(handler, row);
}

int comm_delete(db_value_handler *handler, dbvh_row *row)
{
    // contact_delete runs this function too, through a temporary handler, so that deleting a
    // contact also empties the phone-book entries of its numbers.
    if (!child_writable(handler, row, true)) {
        refuse("communication");
        return 1;
    }
    cfg_pool *pool = local_pool();
    JX_ASSERT(pool);
    // The stored link counts, not a posted one.
    int index = contact_number_pb_index(handler->database, row_int(row, "comm_id"));
    if (index != -1 && pb_index_valid(pool, index)) {
        // The two results are joined with |= and not with ||, which would skip the second call
        // after a change in the first and leave the number in a nameless entry.
        int changed = pb_set_text(pool, 0, index, "");
        changed |= pb_set_text(pool, 1, index, "");
        if (changed)
            pbx_changed();
    }
    contact_notify_modified(row_int(row, "id"));
    return dbvh_delete_row(handler, row);
}

// A new number may already carry a phone-book link when it was pasted from the clipboard. The link
// is kept if the entry exists and is free or still holds the same number; otherwise the row is
// stored unlinked and the entry keeps its text. A row without the column counts as unlinked.
int comm_insert(db_value_handler *handler, dbvh_row *row)
{
    if (!child_writable(handler, row, false)) {
        refuse("communication");
        return 1;
    }
    cfg_pool *pool = local_pool();
    JX_ASSERT(pool);
    const char *pb = variables_get(row->values, "pb_index");
    int index = pb ? row_int(row, "pb_index") : -1;
    if (index != -1) {
        if (!pb_index_valid(pool, index)) {
            // The index lies outside the phone book, so the number is saved with link and name
            // cleared instead of being refused.
            variables_set(row->values, "pb_index", "-1");
            variables_set(row->values, "pb_name", "");
        } else {
            // The entry holds a dialling form, which may begin with a line prefix. It is stripped
            // and normalised here because realnumber was made by the same normalisation; compared
            // as they stand, equal numbers could look different.
            const char *stripped = strip_line_prefix(pool, pb_text(pool, 1, index).c_str());
            safestring *entry = safestring_new(64, 64);
            normalize_number(pool, stripped ? stripped : "", entry);
            std::string held = safestring_cstr(entry);
            safestring_free(entry);
            // For a pasted link to entry 12, an empty entry 12 is taken, and so is one that holds
            // this very number. If another number has moved in meanwhile, the link is dropped.
            if (!held.empty() && held != row_text(row, "realnumber")) {
                variables_set(row->values, "pb_index", "-1");
                variables_set(row->values, "pb_name", "");
            } else {
                // Name and number are written together, so that the entry matches the row even if
                // it was emptied when the cut row was deleted.
                int changed = pb_set_text(pool, 0, index, row_text(row, "pb_name"));
                changed |= pb_set_text(pool, 1, index, dial_form(pool, row));
                if (changed)
                    pbx_changed();
            }
        }
    }
    contact_notify_modified(row_int(row, "id"));
    return dbvh_insert_row(handler, row);
}

// ------------------------------------------------------------ writes: addresses, notes

int addr_insert(db_value_handler *handler, dbvh_row *row)
{
    // A new address has no stored contact yet, so just the contact it is to join is checked.
    if (!child_writable(handler, row, false)) {
        refuse("address");
        return 1;
    }
    return dbvh_insert_row(handler, row);
}

int addr_update(db_value_handler *handler, dbvh_row *row)
{
    // Passing true also checks the contact the address is stored under, so that a changed id
    // cannot pull it out of a contact the user may not write.
    if (!child_writable(handler, row, true)) {
        refuse("address");
        return 1;
    }
    return dbvh_update_row(handler, row);
}

int addr_delete(db_value_handler *handler, dbvh_row *row)
{
    if (!child_writable(handler, row, true)) {
        refuse("address");
        return 1;
    }
    return dbvh_delete_row(handler, row);
}

// A note is its owner's; he must still be able to read the contact.
bool note_allowed(db_value_handler *handler, dbvh_row *row, bool stored)
{
    // Decides about a note and, as a side effect, writes the session login into the row's owner
    // column. Whatever owner was posted is thereby replaced before the insert or update runs.
    user_object *user = contact_user(g_writing);
    if (!user || !user_name(user))
        return false;
    std::string login = user_name(user);
    if (stored) {
        std::string owner;
        // Ownership is read from the database by note_id; the owner in the row proves nothing. A
        // note that cannot be found counts as someone else's.
        const bool mine =
            contact_note_owner(handler->database, row_int(row, "note_id"), &owner) && owner == login;
        if (!mine)
            return false;
    }
    variables_set(row->values, "owner", login.c_str());
    // Read access is enough here, because a note belongs to its writer and does not change the
    // contact that others see.
    return contact_access(user, row_int(row, "id")) >= 1;
}

int note_insert(db_value_handler *handler, dbvh_row *row)
{
    // For a new note there is no stored owner to compare, so a login and read access to the
    // contact suffice.
    if (!note_allowed(handler, row, false)) {
        refuse("note");
        return 1;
    }
    return dbvh_insert_row(handler, row);
}

int note_update(db_value_handler *handler, dbvh_row *row)
{
    if (!note_allowed(handler, row, true)) {
        refuse("note");
        return 1;
    }
    return dbvh_update_row(handler, row);
}

int note_delete(db_value_handler *handler, dbvh_row *row)
{
    if (!note_allowed(handler, row, true)) {
        refuse("note");
        return 1;
    }
    return dbvh_delete_row(handler, row);
}

// ------------------------------------------------------------ writes: contacts

int contact_update(db_value_handler *handler, dbvh_row *row)
{
    user_object *user = contact_user(g_writing);
    int id = row_int(row, "id");
    int access = contact_access(user, id);
    // The owner column is never posted; permissions only by owner and administrators.
    std::string owner;
    int stored_permissions = 0;
    bool owner_null = false;
    // The stored values are fetched because the row holds what the form sent back. They are the
    // measure for the two columns not everybody may change.
    contact_owner_permissions(handler->database, id, &owner, &stored_permissions, &owner_null);
    // A user with level 2 may save as long as permissions keep their stored value: with 3 stored,
    // posting 1 is refused for him but accepted from the owner, who has level 3. The owner text
    // must match for everyone, administrators included. A contact that is not stored has access 0
    // and fails at the first test.
    if (access < 2 || (access < 3 && row_int(row, "permissions") != stored_permissions) ||
        owner != row_text(row, "owner")) {
        refuse("contact");
        return 1;
    }
    contact_notify_modified(id);
    return dbvh_update_row(handler, row);
}

int contact_insert(db_value_handler *handler, dbvh_row *row)
{
    std::string login = login_of(g_writing);
    if (login.empty()) {
        refuse("contact");
        return 1;
    }
    // Overwrites any owner in the row, so a contact always starts as the property of the user who
    // created it.
    variables_set(row->values, "owner", login.c_str());
    return dbvh_insert_row(handler, row);
}

// The whole contact in one transaction: addresses, every user's notes, the
// numbers (clearing their PBX entries), the picture and the row.  Reminders
// and caller-list rows stay but lose the id, so a later contact that gets
// the number does not inherit them.
int contact_delete(db_value_handler *handler, dbvh_row *row)
{
    user_object *user = contact_user(g_writing);
    int id = row_int(row, "id");
    // Write permission does not extend to deleting; that takes the owner or an administrator.
    if (contact_access(user, id) < 3) {
        refuse("contact");
        return 1;
    }
    sqlite3 *db = handler->database;
    if (!dbvh_transaction_begin(handler, 0))
        return 0;
    // The numbers go through a handler of their own whose delete function is comm_delete, because
    // deleting them by plain SQL would leave their phone-book entries filled. It works on the same
    // database connection and so inside the transaction begun above.
    db_value_handler *numbers = dbvh_new(db, nullptr, "communication", 1, "comm_id");
    numbers->manager = handler->manager;
    numbers->delete_function = comm_delete;
    std::vector<int> notified;
    bool ok = contact_delete_addresses_notes(db, id);
    if (ok && contact_select_numbers_unordered(numbers, id)) {
        // The loop runs over a copy of the row list, so that marking rows for deletion cannot
        // disturb it. The marks take effect in dbvh_commit_rows, which calls comm_delete.
        std::vector<dbvh_row *> rows = *numbers->rows;
        for (dbvh_row *number : rows)
            dbvh_row_delete(number);
        ok = dbvh_commit_rows(numbers) != 0;
    } else {
        ok = false;
    }
    // The temporary handler is freed whether or not the numbers could be deleted, ahead of the
    // checks that may leave the function.
    dbvh_delete(numbers);
    ok = ok && contact_detach_reminders_calls(db, id);
    // The contact row goes last, after its dependent rows. Because of the && chain, a failure at
    // an earlier step skips it and leads to the rollback.
    ok = ok && dbvh_delete_row(handler, row);
    if (!ok) {
        dbvh_transaction_rollback(handler);
        return 0;
    }
    if (!dbvh_transaction_commit(handler)) {
        dbvh_transaction_rollback(handler);
        return 0;
    }
    // The picture is a file and cannot be rolled back, so it is removed only after the commit
    // succeeded. The result of unlink is ignored, as a contact without a picture has no file to
    // remove.
    safestring *path = safestring_new(256, 64);
    contact_image_path(id, path, false); // inside "images" by construction
    unlink(safestring_cstr(path));
    safestring_free(path);
    return 1;
}

// ------------------------------------------------------------ phone-book link

int phonebook_update(db_value_handler *handler, dbvh_row *row)
{
    int comm_id = row_int(row, "comm_id");
    // The contact is looked up from the stored number, so the right is checked against the contact
    // that really holds it and not against an id in the form.
    int contact = contact_number_contact(handler->database, comm_id);
    user_object *user = contact_user(g_writing);
    // Changing a link takes write access to the contact and also the user right "pb". A number
    // that is not stored gives contact -1 and is refused.
    if (contact == -1 || !may_write(user, contact) || !user || !user_right(user, "pb")) {
        refuse("phonebook");
        return 1;
    }
    cfg_pool *pool = local_pool();
    JX_ASSERT(pool);
    int index = row_int(row, "pb_index");
    if (index != -1 && !pb_index_valid(pool, index)) {
        refuse("pb_index");
        return 1;
    }
    // The link as stored decides which entry is the row's own. With 5 stored, choosing 5 again
    // keeps the entry, choosing 9 empties 5, and choosing -1 empties 5 without filling another.
    int orig = contact_number_pb_index(handler->database, comm_id);
    int changed = 0;
    if (orig != -1 && orig != index && pb_index_valid(pool, orig)) {
        changed |= pb_set_text(pool, 0, orig, "");
        changed |= pb_set_text(pool, 1, orig, "");
    }
    if (index != -1) {
        // Only a free entry (or the row's own) may be taken.
        bool free_entry = pb_text(pool, 0, index).empty() && pb_text(pool, 1, index).empty();
        if (!free_entry && index != orig) {
            refuse("pb_index");
            return 1;
        }
        changed |= pb_set_text(pool, 0, index, row_text(row, "pb_name"));
        changed |= pb_set_text(pool, 1, index, dial_form(pool, row));
    }
    if (changed)
        pbx_changed();
    contact_notify_modified(contact);
    // Only the link columns change here.
    return contact_number_set_link(handler->database, comm_id, index, row_text(row, "pb_name")) ? 1 : 0;
}

// Put in place of writes a handler does not offer: inserting and updating in the browser list, and
// inserting and deleting in the phone-book form. A posted row that asks for one is logged and
// dropped.
int refuse_write(db_value_handler *, dbvh_row *)
{
    refuse("row");
    return 1;
}

// ------------------------------------------------------------ row widgets

db_column_binding *bind(navigator_object *navigator, dbvh_row *row, const char *column, int type,
                        int mark_changed = 0, const char *sql = nullptr)
{
    // Mind the order of the last two arguments: this wrapper takes mark_changed before sql,
    // db_column_binding_new the other way round.
    return db_column_binding_new(navigator, row, column, type, sql, mark_changed);
}

// Makes a text field tied to one column of the row. The binding is handed over together with its
// free function, so the widget disposes of it and callers must not.
visual_object *input(visual_registry *registry, navigator_object *navigator, dbvh_row *row,
                     const char *column, int size, int maxlength)
{
    db_column_binding *b = bind(navigator, row, column, DB_BIND_TEXT);
    return visual_input_new(registry, {.binding = {db_column_binding_free, db_column_binding_set,
                                                   db_column_binding_get, db_column_binding_id, b},
                                       .size = size,
                                       .maxlength = maxlength});
}

visual_object *text_widget(visual_registry *registry, const char *text)
{
    return visual_text_new(registry, nullptr, text ? text : "", 0);
}

// Permission values: 0 "p", 1 "r", 3 "rw"; long texts "[%s] %s".
int permission_entries(visual_list_entry *entry, void *argument, void *)
{
    static const int values[] = {0, 1, 3};
    static const char *const shorts[] = {"p", "r", "rw"};
    static const char *const keys[] = {"perm_p", "perm_r", "perm_rw"};
    // The counter is raised before it is used, so a list has to start it at -1 to get the first
    // entry. The third call then gives index 2, value 3 and "rw"; the fourth ends the list.
    ++entry->counter;
    if (entry->counter >= 3)
        return 0;
    int k = entry->counter;
    entry->value = values[k];
    if (argument)
        std::snprintf(entry->text, sizeof entry->text, "[%s] %s", shorts[k], contact_text(keys[k]));
    else
        std::snprintf(entry->text, sizeof entry->text, "%s", shorts[k]);
    return 1;
}

// The flag long_texts travels to permission_entries as a null or non-null pointer; the pointer
// itself is never followed.
visual_object *permissions_list(visual_registry *registry, navigator_object *navigator, dbvh_row *row,
                                bool long_texts, int mark_changed)
{
    db_column_binding *b = bind(navigator, row, "permissions", DB_BIND_INT, mark_changed);
    return visual_list_new_box(registry, {.binding = {db_column_binding_free, db_column_binding_set,
                                                      db_column_binding_get, db_column_binding_id, b},
                                          .iterator = permission_entries,
                                          .argument = long_texts ? reinterpret_cast<void *>(1) : nullptr,
                                          .per_line = 3});
}

// The user data is the contact id itself stored in the pointer, as build_browser_row packs it, so
// there is nothing to free or follow.
void open_contact(navigator_object *navigator, void *id)
{
    contact_editor_load(navigator, static_cast<int>(reinterpret_cast<intptr_t>(id)));
}

// Builds one line of the contact list: two buttons that open the contact, its permissions and four
// number slots. It queries the standard numbers once for each row shown.
void build_browser_row(dbvh_row *row, navigator_object *navigator, void *group)
{
    auto *box = static_cast<visuals_box *>(group);
    visual_registry *registry = navigator->registry;
    int id = row_int(row, "id");
    std::string label = row_text(row, "name");
    // Empty parts are left out along with their comma: name "A", no first name and company "B"
    // give "A, B", and a contact with just a company starts with that and not with a comma.
    for (const char *column : {"firstname", "company"}) {
        const char *part = row_text(row, column);
        if (*part) {
            if (!label.empty())
                label += ", ";
            label += part;
        }
    }
    void *data = reinterpret_cast<void *>(static_cast<intptr_t>(id));
    // The contact id makes the element id unique on the page, and the prefixes cn_ and ce_ keep
    // the two buttons of one contact apart.
    std::string name_id = "cn_" + std::to_string(id);
    visual_object *name = visual_nav_button_new(registry, {.class_style = "contactname",
                                                           .kind = 0,
                                                           .label = label.c_str(),
                                                           .image = "/images/dot.gif",
                                                           .id = name_id.c_str(),
                                                           .target = "page_contact",
                                                           .click = open_contact,
                                                           .user_data = data});
    visual_nav_button_set_tooltip(name, contact_text("text_edit_contact"));
    visuals_box_add(box, "name", name, 0, 1);
    std::string edit_id = "ce_" + std::to_string(id);
    visual_object *edit = visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                           .kind = 0,
                                                           .image = "/images/edit_sm_off.gif",
                                                           .hover_image = "/images/edit_sm_on.gif",
                                                           .id = edit_id.c_str(),
                                                           .target = "page_contact",
                                                           .click = open_contact,
                                                           .user_data = data});
    visual_nav_button_set_tooltip(edit, contact_text("text_edit_contact"));
    visuals_box_add(box, "edit", edit, 0, 1);
    visuals_box_add(box, "permissions", permissions_list(registry, navigator, row, false, 0), 0, 0);

    // The standard numbers in their slots.
    const char *slots[] = {"comm1", "comm2", "comm3", "email"};
    bool filled[4] = {};
    {
        contact_rows numbers = contact_standard_numbers(row->handler->database, id);
        while (numbers.step()) {
            int comm_id = numbers.integer("comm_id");
            int type = numbers.integer("type_id");
            int kind = numbers.integer("kind_id");
            const char *number = numbers.text("number");
            // Type 0 splits by kind into the first two slots, while types 1 and 2 have one slot
            // each whatever their kind. A number of type 1 and kind 1, for example, lands in
            // comm3. Other types have no slot and are skipped.
            int slot = type == 0 && kind == 0   ? 0
                       : type == 0 && kind == 1 ? 1
                       : type == 1              ? 2
                       : type == 2              ? 3
                                                : -1;
            // The first number found for a slot wins; a second one must not add another widget
            // under the same name.
            if (slot < 0 || filled[slot])
                continue;
            filled[slot] = true;
            visuals_box_add(
                box, slots[slot],
                contact_number_widget(registry, navigator, type, number ? number : "", id, comm_id), 0, 1);
        }
    }
    // Slots without a number get an empty text, so that each of the four names is filled for every
    // contact.
    for (int k = 0; k < 4; ++k)
        if (!filled[k])
            visuals_box_add(box, slots[k], text_widget(registry, ""), 0, 1);
}

// Language list and greeting list of the contact row.
void build_contact_row(dbvh_row *row, navigator_object *navigator, void *group)
{
    auto *box = static_cast<visuals_box *>(group);
    visual_registry *registry = navigator->registry;
    int id = row_int(row, "id");
    std::string image;
    // A contact that has not been saved has no usable id yet and therefore no picture file to look
    // for.
    if (variables_get(row->values, "id") && id > 0) {
        safestring *path = safestring_new(256, 64);
        contact_image_path(id, path, false);
        // The picture address is built only if the file can be read; otherwise the empty text
        // widget stays without an image.
        if (access(safestring_cstr(path), R_OK) == 0)
            image =
                "/contactimages/con_" + std::to_string(id) + ".img?rc=" + std::to_string(++g_image_counter);
        safestring_free(path);
    }
    visual_object *picture = text_widget(registry, "");
    if (!image.empty())
        visual_text_set_image(picture, image.c_str(), -1, -1);
    visuals_box_add(box, "image", picture, 0, 0);
    visuals_box_add(box, "name", input(registry, navigator, row, "name", 30, 50), 1, 0);
    visuals_box_add(box, "firstname", input(registry, navigator, row, "firstname", 30, 50), 0, 0);
    visuals_box_add(box, "title", input(registry, navigator, row, "title", 30, 50), 0, 0);
    visuals_box_add(box, "company", input(registry, navigator, row, "company", 30, 50), 0, 0);
    db_column_binding *language =
        bind(navigator, row, "lng_id", DB_BIND_INT, 0, contact_language_options_sql());
    visual_object *languages =
        visual_list_new(registry, {.class_style = nullptr,
                                   .binding = {db_column_binding_free, db_column_binding_set,
                                               db_column_binding_get, db_column_binding_id, language},
                                   .iterator = db_list_iterator});
    // The greeting list below is built for the row's language, so a new language must be submitted
    // at once for the matching greetings to appear.
    visual_object_set_flag(languages, VO_SUBMIT_ON_CHANGE, 1);
    visuals_box_add(box, "lng_id", languages, 0, 0);
    // The options depend on lng_id as it stands in the row now, which is why the list has to be
    // rebuilt after a change of language.
    std::string greetings = contact_greeting_options_sql(row_int(row, "lng_id"));
    db_column_binding *greeting = bind(navigator, row, "greeting_id", DB_BIND_INT, 0, greetings.c_str());
    visuals_box_add(
        box, "greeting_id",
        visual_list_new(registry, {.class_style = nullptr,
                                   .binding = {db_column_binding_free, db_column_binding_set,
                                               db_column_binding_get, db_column_binding_id, greeting},
                                   .iterator = db_list_iterator}),
        0, 0);
    db_column_binding *birthday = bind(navigator, row, "birthday", DB_BIND_TEXT);
    visual_object *calendar =
        visual_calendar_new(registry, {.class_style = nullptr,
                                       .binding = {db_column_binding_free, db_column_binding_set,
                                                   db_column_binding_get, db_column_binding_id, birthday},
                                       .loc = g_texts});
    visual_calendar_set_years(calendar, 1900, 2010);
    visual_calendar_set_popup(calendar);
    visual_object_set_ajax(calendar, 1);
    visuals_box_add(box, "birthday", calendar, 0, 0);
    visuals_box_add(box, "permissions", permissions_list(registry, navigator, row, true, 1), 0, 1);
    // The owner is shown as text without a binding, so the form offers no way to change it;
    // contact_update compares it with the stored one.
    visuals_box_add(box, "owner", text_widget(registry, row_text(row, "owner")), 0, 0);
}

// The number input writes number, realnumber and the derived type.
void number_set(void *user_data, const void *value, int size)
{
    auto *binding = static_cast<db_column_binding *>(user_data);
    // The typed text is stored first, because the normalisation and the type below read it back
    // from the row.
    db_column_binding_set(user_data, value, size);
    dbvh_row *row = binding->row;
    cfg_pool *pool = local_pool();
    safestring *normal = safestring_new(64, 64);
    // Without a pool nothing can be normalised, and realnumber is set to an empty text instead of
    // keeping the digits of the previous number.
    if (pool)
        normalize_number(pool, row_text(row, "number"), normal);
    variables_set(row->values, "realnumber", safestring_cstr(normal));
    // The type chosen in the form goes in as the fallback: it stays unless the text itself shows
    // what it is, as contact_number_type decides.
    int type = contact_number_type(row_text(row, "number"), safestring_cstr(normal), row_int(row, "type_id"));
    variables_set_int(row->values, "type_id", type);
    safestring_free(normal);
}

// Describes a list whose texts are found by number: prefix begins the text key, and last is the
// highest value, itself included. The types thus run from 0 to 5 and the kinds from 0 to 1.
struct keyed_arg {
    const char *prefix;
    int last;
};
const keyed_arg kTypeArg{"db_commtype_val", 5};
const keyed_arg kKindArg{"db_kind_val", 1};

// Builds the text key from the prefix and the value as two hex digits: value 2 of the types asks
// for "db_commtype_val_0x02".
int keyed_entries(visual_list_entry *entry, void *argument, void *)
{
    auto *arg = static_cast<const keyed_arg *>(argument);
    ++entry->counter;
    if (entry->counter > arg->last)
        return 0;
    entry->value = entry->counter;
    char key[64];
    std::snprintf(key, sizeof key, "%s_0x%.2x", arg->prefix, entry->counter);
    std::snprintf(entry->text, sizeof entry->text, "%s", contact_text(key));
    return 1;
}

// The address of arg goes into the list and is read when its entries are made, so arg must outlive
// the widget; the two constants above do. Setting per_line to last + 1 puts the whole list on one
// line, six types or two kinds.
visual_object *keyed_box(visual_registry *registry, navigator_object *navigator, dbvh_row *row,
                         const char *column, const keyed_arg &arg)
{
    db_column_binding *b = bind(navigator, row, column, DB_BIND_INT);
    visual_object *list =
        visual_list_new_box(registry, {.binding = {db_column_binding_free, db_column_binding_set,
                                                   db_column_binding_get, db_column_binding_id, b},
                                       .iterator = keyed_entries,
                                       .argument = const_cast<keyed_arg *>(&arg),
                                       .per_line = arg.last + 1});
    return list;
}

// Dial-sequence positions: 0 "text_off", 1..n, less those held by other
// rows.  The argument packs n (upper 32 bits) and the held positions 1 to
// 24 as bits.
int powerdial_entries(visual_list_entry *entry, void *argument, void *)
{
    // With three dialable numbers and position 2 held elsewhere, the argument has 3 in its upper
    // half and bit 2 set. The list then offers 0, 1 and 3. Packing both into the pointer saves an
    // allocation but needs pointers of 64 bits.
    auto packed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(argument));
    int count = static_cast<int>(packed >> 32);
    for (;;) {
        ++entry->counter;
        if (entry->counter > count)
            return 0;
        int v = entry->counter;
        // The held positions have bits up to 24, well below the count in the upper half. A
        // position above 24 has no bit and is offered even if another row uses it.
        if (v >= 1 && v <= 24 && (packed >> v & 1))
            continue;
        entry->value = v;
        std::snprintf(entry->text, sizeof entry->text, "%s",
                      v == 0 ? contact_text("text_off") : std::to_string(v).c_str());
        return 1;
    }
}

// Builds one line of the number list. What it shows depends on the other rows of the handler too,
// as dial positions and standard numbers are shared out among them, so a change in one row can
// alter the controls of the rest.
void build_comm_row(dbvh_row *row, navigator_object *navigator, void *group)
{
    auto *box = static_cast<visuals_box *>(group);
    visual_registry *registry = navigator->registry;
    db_value_handler *handler = row->handler;
    int type = row_int(row, "type_id");
    int kind = row_int(row, "kind_id");
    // Powerdial, rings and standard submit the page as soon as they are changed. While another row
    // is being added, edited or deleted they are added with their last flag off, so that such a
    // submit does not cut into the open edit.
    bool other_editing = false;
    for (dbvh_row *other : *handler->rows)
        if (other != row &&
            (other->state == DBVH_NEW || other->state == DBVH_EDIT || other->state == DBVH_DELETE))
            other_editing = true;

    visual_object *types = visual_layout_new(registry, nullptr, -1, nullptr);
    visual_layout_add_cell(visual_layout_add_row(types), -1, -1, 1, 1, 0,
                           keyed_box(registry, navigator, row, "type_id", kTypeArg), "commtype");
    visual_object *kinds = keyed_box(registry, navigator, row, "kind_id", kKindArg);
    visual_object_set_ajax(kinds, 1);
    visual_layout_add_cell(visual_layout_add_row(types), -1, -1, 1, 1, 0, kinds, "commtype");
    visuals_box_add(box, "type", types, 0, 0);

    if (row->state == DBVH_NEW || row->state == DBVH_EDIT || row->state == DBVH_DELETE) {
        // The setter is number_set instead of the plain one, so that realnumber and type_id follow
        // each change of the number.
        db_column_binding *b = bind(navigator, row, "number", DB_BIND_TEXT);
        visual_object *number = visual_input_new(
            registry,
            {.binding = {db_column_binding_free, number_set, db_column_binding_get, db_column_binding_id, b},
             .size = 30,
             .maxlength = 128});
        visuals_box_add(box, "number", number, 1, 0);
    } else {
        // A row that is not being edited shows its number as a dial button, link or plain text,
        // according to its type.
        visuals_box_add(box, "number",
                        contact_number_widget(registry, navigator, type, row_text(row, "number"),
                                              row_int(row, "id"), row_int(row, "comm_id")),
                        0, 1);
    }
    bool dialable = commtype_is_dialable(type);
    if (dialable) {
        std::uint64_t packed = 0;
        std::uint64_t count = 0;
        // The count includes this row, so there are as many positions as dialable numbers: rows of
        // types 0, 1 and 2 give a count of 2. The row's own position is not marked as held, or it
        // would vanish from its own list.
        for (dbvh_row *other : *handler->rows) {
            int t = row_int(other, "type_id");
            if (t == 0 || t == 1 || t == 4)
                ++count;
            int held = row_int(other, "powerdial");
            if (other != row && held >= 1 && held <= 24)
                packed |= std::uint64_t{1} << held;
        }
        packed |= count << 32;
        db_column_binding *b = bind(navigator, row, "powerdial", DB_BIND_INT, 1);
        visual_object *powerdial = visual_list_new_box(
            registry, {.binding = {db_column_binding_free, db_column_binding_set, db_column_binding_get,
                                   db_column_binding_id, b},
                       .iterator = powerdial_entries,
                       .argument = reinterpret_cast<void *>(static_cast<std::uintptr_t>(packed)),
                       .per_line = 13});
        visual_object_set_flag(powerdial, VO_SUBMIT_ON_CHANGE, 1);
        visuals_box_add(box, "powerdial", powerdial, 0, !other_editing);
        // The ring count matters only for a number in the dial sequence. Position 0 means off and
        // gets a blank image, so that the slot is still filled.
        if (row_int(row, "powerdial") != 0) {
            db_column_binding *r = bind(navigator, row, "rings", DB_BIND_INT, 1);
            visual_object *rings = visual_list_new(
                registry, {.class_style = nullptr,
                           .binding = {db_column_binding_free, db_column_binding_set, db_column_binding_get,
                                       db_column_binding_id, r},
                           .iterator = visual_list_iter_range,
                           .argument = reinterpret_cast<void *>(static_cast<intptr_t>(1 << 16 | 14))});
            visual_object_set_flag(rings, VO_SUBMIT_ON_CHANGE, 1);
            visuals_box_add(box, "rings", rings, 0, !other_editing);
        } else {
            visual_object *pixel = text_widget(registry, "");
            visual_text_set_image(pixel, "/images/pixel.gif", 1, 30);
            visuals_box_add(box, "rings", pixel, 0, 0);
        }
    }
    visuals_box_add(box, "description", input(registry, navigator, row, "description", 30, 50), 0, 0);
    if (dialable) {
        int index = variables_get(row->values, "pb_index") ? row_int(row, "pb_index") : -1;
        char label[16];
        // An unlinked number shows dashes; entry 7 shows as 007.
        if (index == -1)
            std::snprintf(label, sizeof label, "---");
        else
            std::snprintf(label, sizeof label, "%.3i", index);
        std::string id = "pb_" + std::to_string(row_int(row, "comm_id"));
        // The id is copied to the heap because the button outlives this function.
        // visual_nav_button_own_user_data below gives the copy to the button, so it is not freed
        // here, and contact_action_pb_entry reads it as a pointer to int.
        auto *comm_id = static_cast<int *>(jx_calloc(sizeof(int)));
        *comm_id = row_int(row, "comm_id");
        visual_object *pb = visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                             .kind = 0,
                                                             .label = label,
                                                             .image = "/images/pb_index_off.gif",
                                                             .hover_image = "/images/pb_index_on.gif",
                                                             .id = id.c_str(),
                                                             .target = "page_contact_pb",
                                                             .click = contact_action_pb_entry,
                                                             .user_data = comm_id});
        visual_nav_button_own_user_data(pb);
        visual_nav_button_set_tooltip(pb, contact_text("text_pb_index"));
        user_object *user = contact_user(navigator);
        // The phone-book button needs the right "pb", an unchanged row and a handler that is not
        // in an editing mode. It opens a form that reads the number from the database, where
        // unsaved edits would not show. phonebook_update checks the right again.
        bool allowed =
            handler->mode == DBVH_MODE_NONE && user && user_right(user, "pb") && row->state == DBVH_CLEAN;
        visuals_box_add(box, "pb_index", pb, 0, allowed);
    }
    // Types 0 to 2 are the ones with a slot in the contact list of build_browser_row, so a
    // standard mark on other types would have no effect there.
    if (type <= 2) {
        // At most one standard number per slot.
        bool taken = false;
        for (dbvh_row *other : *handler->rows) {
            if (other == row || row_int(other, "standard") == 0 || row_int(other, "type_id") != type)
                continue;
            // Type 0 has one slot for each kind, so there the kinds must match as well: a standard
            // number of type 0 and kind 0 blocks another of kind 0 but not one of kind 1. For
            // types 1 and 2 the type alone decides.
            if (type != 0 || row_int(other, "kind_id") == kind)
                taken = true;
        }
        // A row that already is the standard keeps the switch, so that the mark can be taken off
        // and given to another number.
        if (!taken || row_int(row, "standard") != 0) {
            db_column_binding *b = bind(navigator, row, "standard", DB_BIND_INT, 1);
            visual_object *standard =
                visual_bool_new(registry, {.binding = {db_column_binding_free, db_column_binding_set,
                                                       db_column_binding_get, db_column_binding_id, b}});
            visual_object_set_flag(standard, VO_SUBMIT_ON_CHANGE, 1);
            visuals_box_add(box, "standard", standard, 0, !other_editing);
        }
    }
}

void build_addr_row(dbvh_row *row, navigator_object *navigator, void *group)
{
    auto *box = static_cast<visuals_box *>(group);
    visual_registry *registry = navigator->registry;
    // The binding works on the column kind_id, while the widget is entered in the box under the
    // name "kind"; the template has to use the latter.
    visual_object *kind = keyed_box(registry, navigator, row, "kind_id", kKindArg);
    visual_object_set_ajax(kind, 1);
    visuals_box_add(box, "kind", kind, 0, 0);
    visuals_box_add(box, "street", input(registry, navigator, row, "street", 30, 128), 1, 0);
    visuals_box_add(box, "zip", input(registry, navigator, row, "zip", 12, 12), 0, 0);
    for (const char *column : {"city", "country", "province"})
        visuals_box_add(box, column, input(registry, navigator, row, column, 30, 128), 0, 0);
    visuals_box_add(box, "description", input(registry, navigator, row, "description", 30, 50), 0, 0);
}

void build_note_row(dbvh_row *row, navigator_object *navigator, void *group)
{
    auto *box = static_cast<visuals_box *>(group);
    visual_registry *registry = navigator->registry;
    visuals_box_add(box, "title", input(registry, navigator, row, "title", 50, 150), 1, 0);
    db_column_binding *date = bind(navigator, row, "date", DB_BIND_TEXT);
    visual_object *calendar =
        visual_calendar_new(registry, {.class_style = nullptr,
                                       .binding = {db_column_binding_free, db_column_binding_set,
                                                   db_column_binding_get, db_column_binding_id, date},
                                       .loc = g_texts});
    visual_calendar_set_years(calendar, 2000, 2010);
    visual_calendar_set_popup(calendar);
    visuals_box_add(box, "date", calendar, 0, 0);
    db_column_binding *b = bind(navigator, row, "note", DB_BIND_TEXT);
    visual_object *note =
        visual_textarea_new(registry, {.binding = {db_column_binding_free, db_column_binding_set,
                                                   db_column_binding_get, db_column_binding_id, b},
                                       .columns = 100,
                                       .rows = 20});
    visual_input_set_display_lines(note, 10);
    // The title serves as a marker here: the note with this exact title is displayed with its text
    // field disabled.
    bool scratch = std::strcmp(row_text(row, "title"), "__SCRATCH_BUFFER__") == 0;
    visuals_box_add(box, "note", note, 0, 0);
    if (scratch)
        visual_object_set_enabled(note, 0);
}

// The entries 0 .. "#pb"-1 that are free, and the row's own.
int pb_entries(visual_list_entry *entry, void *, void *user_data)
{
    auto *binding = static_cast<db_column_binding *>(user_data);
    cfg_pool *pool = local_pool();
    JX_ASSERT(pool);
    // The row's own entry is filled by the row itself, so it has to be exempted below or the
    // current choice would be missing from the list.
    int own = row_int(binding->row, "pb_index");
    int count = pb_count(pool);
    for (;;) {
        ++entry->counter;
        if (entry->counter >= count)
            return 0;
        int i = entry->counter;
        // An entry with either a name or a number counts as taken, the same test phonebook_update
        // applies when the choice is saved. The list can be out of date by then, so that second
        // test is needed.
        if (i != own && (!pb_text(pool, 0, i).empty() || !pb_text(pool, 1, i).empty()))
            continue;
        entry->value = i;
        // The text's integer conversion ("%.3i") takes the number only when
        // the checked formatter finds it the text's one conversion; the
        // language file never becomes a format of its own.
        static constexpr loc_arg_kind kNumber[] = {LOC_ARG_INT, LOC_ARG_END};
        const char *text = contact_text("text_pb_entry_new_nr");
        if (g_texts && std::strchr(text, '%') && loc_format_matches(text, kNumber, 1))
            localize_snprintf(g_texts, "text_pb_entry_new_nr", entry->text, sizeof entry->text, i);
        else
            std::snprintf(entry->text, sizeof entry->text, "%s %i", text, i);
        return 1;
    }
}

void build_phonebook_row(dbvh_row *row, navigator_object *navigator, void *group)
{
    auto *box = static_cast<visuals_box *>(group);
    visual_registry *registry = navigator->registry;
    visuals_box_add(box, "number", text_widget(registry, row_text(row, "number")), 0, 0);
    db_column_binding *b = bind(navigator, row, "pb_index", DB_BIND_INT);
    visuals_box_add(box, "pb_index",
                    visual_list_new(registry, {.class_style = nullptr,
                                               .binding = {db_column_binding_free, db_column_binding_set,
                                                           db_column_binding_get, db_column_binding_id, b},
                                               .iterator = pb_entries}),
                    0, 0);
    // The limit of 16 characters is also the length to which contact_pb_name_proposal cuts its
    // suggestion.
    visual_object *name = input(registry, navigator, row, "pb_name", 16, 16);
    visuals_box_add(box, "pb_name", name, 1, 0);
}

// Today as YY-MM-DD.
std::string today()
{
    // For 5 March 2024, tm_year is 124 and tm_mon is 2, which gives 24-03-05.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%.2i-%.2i-%.2i", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

// The contact open in the editor, taken from the variables of vh_contact. It is 0 while a new
// contact has not been saved. The handler must exist, as the result of vh_find is used directly.
int open_id(navigator_object *navigator)
{
    db_value_handler *contact = vh_find(navigator, "vh_contact");
    return variables_get_int(contact->vars, "id");
}

} // namespace

// ------------------------------------------------------------ public

void contact_set_texts(localizer *texts)
{
    // The pointer is kept as it is, so the localizer must live as long as pages are built with it.
    g_texts = texts;
}

localizer *contact_texts()
{
    return g_texts;
}

// Without a localizer the key is returned, so callers always have something to print and need no
// null test for that case.
const char *contact_text(const char *key)
{
    return g_texts ? localize(g_texts, key) : key;
}

// Finds the user anew from the session at each call, so a session that has ended gives null. The
// access checks treat null as a user without rights.
user_object *contact_user(navigator_object *navigator)
{
    if (!navigator || !navigator->session || !web_users)
        return nullptr;
    return user_of_session(web_users, navigator->session);
}

// Works out what a user may do with a contact: 3 for its owner and administrators, 2 for writing,
// 1 for reading, 0 for nothing. The result is 0 as well without a user, a user name or a database,
// and for a contact that is not stored, even if the user is an administrator.
int contact_access(user_object *user, int id)
{
    sqlite3 *db = contact_db();
    if (!user || !db || !user_name(user))
        return 0;
    int access = 0;
    std::string owner;
    int permissions = 0;
    bool owner_null = false;
    if (contact_owner_permissions(db, id, &owner, &permissions, &owner_null)) {
        {
            // Permissions are bits: 3 gives others level 2 and 1 gives them level 1. The value 2
            // alone gives nothing, since writing requires the read bit too. A null owner is kept
            // apart from an empty name, so that nobody matches it.
            if (user_is_admin(user) || (!owner_null && owner == user_name(user)))
                access = 3;
            else if ((permissions & 3) == 3)
                access = 2;
            else if (permissions & 1)
                access = 1;
        }
    }
    return access;
}

// Fills the handlers of one navigator from a table and makes that navigator the current one for
// the selects and writes. A handler the navigator lacks is skipped. All three write functions are
// set for each handler, with refuse_write where the page offers no such write.
void contact_editors_install(navigator_object *navigator)
{
    g_writing = navigator;
    struct row {
        const char *name;
        dbvh_reload_function select;
        dbvh_row_builder builder;
        dbvh_row_function insert, update, remove;
    };
    // The browser list gets contact_delete directly, so deleting from the list checks and cleans
    // up just as deleting in the editor does. Its reload function is set to null here.
    const row rows[] = {
        {"vh_browser", nullptr, build_browser_row, refuse_write, refuse_write, contact_delete},
        {"vh_contact", select_contact, build_contact_row, contact_insert, contact_update, contact_delete},
        {"vh_comm", select_comm, build_comm_row, comm_insert, comm_update, comm_delete},
        {"vh_addr", select_addr, build_addr_row, addr_insert, addr_update, addr_delete},
        {"vh_note", select_note, build_note_row, note_insert, note_update, note_delete},
        {"vh_phonebook", select_phonebook, build_phonebook_row, refuse_write, phonebook_update, refuse_write},
    };
    for (const row &r : rows) {
        db_value_handler *handler = vh_find(navigator, r.name);
        if (!handler)
            continue;
        handler->reload = r.select;
        handler->row_builder = r.builder;
        handler->insert_function = r.insert;
        handler->update_function = r.update;
        handler->delete_function = r.remove;
    }
}

// Opens a contact in the editor by pointing the four handlers at its id and reloading them.
// g_writing comes first, because the selects for the contact and the notes ask for the session
// user. All four handlers must exist.
void contact_editor_load(navigator_object *navigator, int id)
{
    g_writing = navigator;
    for (const char *name : {"vh_contact", "vh_comm", "vh_addr", "vh_note"}) {
        db_value_handler *handler = vh_find(navigator, name);
        // The id has to be stored before the reload, as the select functions read it from these
        // variables.
        variables_set_int(handler->vars, "id", id);
        dbvh_reload(handler, nullptr);
    }
}

// Announces a changed contact to the CTI side. No login is passed to cti_dispatch, in contrast to
// contact_dial, which names the user its line is meant for.
void contact_notify_modified(int id)
{
    safestring *line = safestring_new(64, 32);
    safestring_append(line, "*|contact_modified ");
    xmlstr_put_int(line, "id", id);
    cti_dispatch(nullptr, safestring_cstr(line));
    safestring_free(line);
}

// Queues a job that writes the local configuration to the PBX and saves it to its file. A result
// of 1 means that the thread was created and the event sent; it does not say that the job has run
// or succeeded.
int local_config_write_job()
{
    // The num attribute has to equal the number of job attributes, here six. The file name sits
    // inside a quoted attribute, so its own quotes are escaped once more.
    static const char job[] = "create num=\"6\" job1=\"job_connect 0 c\" job2=\"job_rvd 0 set_w\" "
                              "job3=\"job_set_w 0 local,dirty\" job4=\"job_connect 1 d\" "
                              "job5=\"job_cfgpool 0 sync local\" "
                              "job6=\"job_cfgpool 0 save local \\\"local.ljxf\\\"\"";
    smt_thread *thread = smt_create_thread("jobthread", nullptr);
    if (!thread)
        return 0;
    // The size includes the terminating zero, so the receiver gets a complete C string.
    return smt_send_event(&thread->queue->qid, nullptr, "CREATE", job, sizeof job, nullptr, nullptr, nullptr,
                          0) == 0;
}

// Empties the four editor handlers and starts one unsaved contact row. The id 0 keeps the numbers,
// addresses and notes of the contact shown before from being loaded again for the new one.
void contact_action_add_contact(navigator_object *navigator, void *)
{
    g_writing = navigator;
    for (const char *name : {"vh_contact", "vh_comm", "vh_addr", "vh_note"}) {
        db_value_handler *handler = vh_find(navigator, name);
        dbvh_clear_rows(handler);
        variables_set_int(handler->vars, "id", 0);
    }
    db_value_handler *contact = vh_find(navigator, "vh_contact");
    dbvh_row *row = dbvh_add_row(contact, DBVH_NEW);
    dbvh_row_mark_new(row);
    variables_set(row->values, "owner", login_of(navigator).c_str());
    // Permission 3 lets other users read and write the contact until the owner chooses otherwise.
    variables_set_int(row->values, "permissions", 3);
    variables_set_int(row->values, "lng_id", contact_language_id());
    variables_set_int(row->values, "greeting_id", 0);
    contact->keep_once = 1;
}

void contact_action_add_comm(navigator_object *navigator, void *)
{
    db_value_handler *comm = vh_find(navigator, "vh_comm");
    dbvh_row *row = dbvh_add_row(comm, DBVH_NEW);
    dbvh_row_mark_new(row);
    // Only the first element names its type, from which the type of the whole list is deduced. The
    // defaults leave the number out of the phone book (-1), out of the dial sequence (0) and not
    // standard.
    for (auto [column, value] : {std::pair{"type_id", 0},
                                 {"kind_id", 1},
                                 {"rings", 4},
                                 {"pb_index", -1},
                                 {"standard", 0},
                                 {"powerdial", 0}})
        variables_set_int(row->values, column, value);
    // Ties the new row to the open contact; comm_insert checks write access to this id when the
    // row is saved.
    variables_set_int(row->values, "id", open_id(navigator));
}

void contact_action_add_address(navigator_object *navigator, void *)
{
    dbvh_row *row = dbvh_add_row(vh_find(navigator, "vh_addr"), DBVH_NEW);
    dbvh_row_mark_new(row);
    variables_set_int(row->values, "kind_id", 0);
    // Without the contact's id the address would belong to no one, and addr_insert would refuse
    // it.
    variables_set_int(row->values, "id", open_id(navigator));
}

void contact_action_add_note(navigator_object *navigator, void *)
{
    dbvh_row *row = dbvh_add_row(vh_find(navigator, "vh_note"), DBVH_NEW);
    dbvh_row_mark_new(row);
    variables_set_int(row->values, "id", open_id(navigator));
    // The owner is entered for display; note_allowed sets it again from the session when the note
    // is saved.
    variables_set(row->values, "owner", login_of(navigator).c_str());
    variables_set(row->values, "title", "");
    variables_set(row->values, "date", today().c_str());
}

// Copies a number to the clipboard and marks it for deletion. The copy must come first, while the
// row is still unchanged. The phone-book entry is emptied later, when comm_delete runs for the
// marked row.
void contact_action_cut(navigator_object *navigator, void *data)
{
    auto *row = static_cast<dbvh_row *>(data);
    db_value_handler *comm = vh_find(navigator, "vh_comm");
    // The row must still belong to the open contact's numbers.
    if (std::find(comm->rows->begin(), comm->rows->end(), row) == comm->rows->end())
        return;
    dbvh_clip_copy(vh_find(navigator, "vh_clip"), row);
    dbvh_row_delete(row);
}

// Adds the number on the clipboard to the open contact as a new row. The clipboard may hold rows
// of other handlers, so its content is checked for numbers first.
void contact_action_paste(navigator_object *navigator, void *)
{
    db_value_handler *clip = vh_find(navigator, "vh_clip");
    const char *content = variables_get(clip->vars, "clip_content");
    if (!content || std::strcmp(content, "vh_comm") != 0)
        return;
    dbvh_row *row = dbvh_clip_paste(clip, vh_find(navigator, "vh_comm"));
    if (!row)
        return;
    // The old key is removed, because the pasted row is a new record and must not pass for the one
    // that was cut. The phone-book link stays in the row, and comm_insert decides whether it can
    // be kept.
    variables_remove(row->values, "comm_id");
    variables_set_int(row->values, "id", open_id(navigator));
    // A dial position from the old contact may already be held by a number of this one, so the
    // pasted number starts outside the sequence.
    variables_set_int(row->values, "powerdial", 0);
}

// Opens the phone-book form for one number. The comm_id has to be set before the reload, because
// select_phonebook reads it; the row that comes back is put into edit mode at once.
void contact_action_pb_entry(navigator_object *navigator, void *data)
{
    int comm_id = *static_cast<int *>(data);
    db_value_handler *pb = vh_find(navigator, "vh_phonebook");
    variables_set_int(pb->vars, "comm_id", comm_id);
    dbvh_reload(pb, nullptr);
    pb->keep_once = 1;
    for (dbvh_row *row : *pb->rows) {
        dbvh_row_edit(row);
        int index = variables_get(row->values, "pb_index") ? row_int(row, "pb_index") : -1;
        variables_set_int(pb->vars, "orig_index", index);
        // A name is suggested only when the link has none, so a name the user has chosen is not
        // overwritten. If no contact row is loaded, the suggestion is made without name and first
        // name.
        if (!*row_text(row, "pb_name")) {
            db_value_handler *contact = vh_find(navigator, "vh_contact");
            std::string name, firstname;
            if (!contact->rows->empty()) {
                name = row_text(contact->rows->front(), "name");
                firstname = row_text(contact->rows->front(), "firstname");
            }
            std::string proposal;
            contact_pb_name_proposal(row_int(row, "type_id"), row_int(row, "kind_id"), name.c_str(),
                                     firstname.c_str(), &proposal);
            variables_set(row->values, "pb_name", proposal.c_str());
        }
    }
    // When the number is no longer stored there is nothing to edit, so the handler is taken out of
    // its editing mode.
    if (pb->rows->empty())
        pb->mode = DBVH_MODE_NONE;
}

// Suggests a phone-book name from the first three letters of the number's description in lower
// case, the name and, if there is room, the first name. With the description "Mobile", the name
// "Miller" and the first name "Anna" it gives "mobMiller Anna". Type 0 with a kind other than 0
// gets no prefix. The result is cut to 16 bytes.
void contact_pb_name_proposal(int type_id, int kind_id, const char *name, const char *firstname,
                              std::string *out)
{
    out->clear();
    safestring *description = safestring_new(64, 64);
    if (type_id != 0)
        commtype_description(type_id, description);
    else if (kind_id == 0)
        commkind_description(kind_id, description);
    std::string prefix = safestring_cstr(description);
    safestring_free(description);
    // The letters are handled as single Latin-1 bytes, where capitals and small letters lie 32
    // apart: 0xC4 becomes 0xE4. 0xD7 is the multiplication sign and has no small form.
    for (std::size_t k = 0; k < prefix.size() && k < 3; ++k) {
        unsigned char c = static_cast<unsigned char>(prefix[k]);
        // Latin-1 capitals too.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            c = static_cast<unsigned char>(c + 32);
        *out += static_cast<char>(c);
    }
    *out += name ? name : "";
    // At 14 bytes the space and one letter of the first name still fit; from 16 on nothing is
    // added.
    if (out->size() <= 15 && firstname && *firstname) {
        *out += " ";
        *out += firstname;
    }
    if (out->size() > 16)
        out->resize(16);
}

int contact_number_type(const char *number, const char *normalised, int chosen)
{
    int type = chosen;
    if (std::strchr(number, '@'))
        type = 2;
    if (std::strstr(number, "www.") || std::strstr(number, "http://"))
        type = 3;
    if (is_mobile_number(normalised))
        type = 1;
    return type;
}

// Shows a number according to its type: dialable ones as a button that calls contact_dial, type 2
// as a mail link, type 3 as a web link, type 5 as plain text and other types as an empty text. A
// contact id of -1 means there is no contact to dial for, and the number is shown as text.
visual_object *contact_number_widget(visual_registry *registry, navigator_object *navigator, int type_id,
                                     const char *number, int contact_id, int comm_id)
{
    if (commtype_is_dialable(type_id)) {
        if (contact_id == -1)
            return text_widget(registry, number);
        // The record holds what contact_dial needs at the time of the click. It belongs to the
        // button from visual_nav_button_own_user_data on and must not be freed here.
        auto *record = static_cast<contact_dial_record *>(jx_calloc(sizeof(contact_dial_record)));
        record->id = contact_id;
        record->comm_id = comm_id;
        const char *address = navigator ? variables_get(navigator->vars, "REMOTE_ADDR") : nullptr;
        // The address of the requesting computer lets contact_dial find the CTI client running
        // there. A question mark stands in for an unknown address, and snprintf cuts a long one to
        // the field.
        std::snprintf(record->address, sizeof record->address, "%s", address && *address ? address : "?");
        std::string id = "dial_" + std::to_string(comm_id);
        visual_object *button = visual_nav_button_new(registry, {.class_style = "dialbtn",
                                                                 .kind = 0,
                                                                 .label = number,
                                                                 .image = "/images/dial.gif",
                                                                 .id = id.c_str(),
                                                                 .click = contact_dial,
                                                                 .user_data = record});
        visual_nav_button_own_user_data(button);
        visual_nav_button_set_tooltip(button, contact_text("text_dial"));
        return button;
    }
    std::string href;
    const char *image = nullptr;
    const char *title = nullptr;
    if (type_id == 2) {
        href = std::string("mailto:") + number;
        image = "/images/mail.gif";
        title = "text_mail";
    } else if (type_id == 3) {
        // Only web targets become links; anything else shows as text.
        href = std::strstr(number, "http://") || std::strstr(number, "https://")
                   ? number
                   : std::string("http://") + number;
        // A scheme somewhere inside the text keeps it from getting one in front, so it may still
        // begin with something else. Such a text is shown plainly and does not become a link
        // target.
        if (href.compare(0, 7, "http://") != 0 && href.compare(0, 8, "https://") != 0)
            return text_widget(registry, number);
        image = "/images/web.gif";
        title = "text_url";
    } else if (type_id == 5) {
        return text_widget(registry, number);
    } else {
        return text_widget(registry, "");
    }
    html_object *link = html_new("a", "contactlink", nullptr, HTML_WITH_END);
    html_set_attr(link, "href", href.c_str());
    html_set_attr(link, "title", contact_text(title));
    if (type_id == 3)
        html_set_attr(link, "target", "_new");
    html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
    html_set_attr(img, "src", image);
    html_set_attr(img, "border", "0");
    html_append_child(link, img);
    html_append_child(link, html_new("span", nullptr, number, HTML_WITH_END));
    return visual_generic_new(registry, nullptr, link);
}

// Dials a contact's numbers. If a CTI client is registered for the user at the address in the
// record, it receives a line with the names and numbers; otherwise the PBX is told to call the
// first number from the extension in the user's "dial_for" right. With neither, nothing is
// dialled.
void contact_dial(navigator_object *navigator, void *data)
{
    auto *record = static_cast<contact_dial_record *>(data);
    user_object *user = contact_user(navigator);
    sqlite3 *db = contact_db();
    // Access is checked again at the click, because the contact or its permissions may have
    // changed since the button was built.
    if (!user || !db || contact_access(user, record->id) < 1)
        return;
    std::string name, firstname, company;
    if (!contact_names(record->id, &name, &firstname, &company))
        return;
    safestring *attributes = safestring_new(128, 128);
    std::string first_real;
    int count = 0;
    {
        // Collects the numbers as num1, num2 and so on, to be appended after the contact's names.
        // With a comm_id of -1 the ring count of each number goes along as rings1, rings2 and so
        // on.
        contact_rows numbers = contact_dial_numbers(record->id, record->comm_id);
        while (numbers.step()) {
            ++count;
            const char *number = numbers.text("number");
            const char *real = numbers.text("realnumber");
            // The PBX route can take just one number, so the normalised form of the first is kept
            // for it.
            if (count == 1)
                first_real = real ? real : "";
            xmlstr_put(attributes, ("num" + std::to_string(count)).c_str(), number ? number : "");
            if (record->comm_id == -1)
                xmlstr_put_int(attributes, ("rings" + std::to_string(count)).c_str(),
                               numbers.integer("rings"));
        }
    }
    const char *login = user_name(user);
    if (cti_client_registered(login, record->address)) {
        safestring *line = safestring_new(256, 128);
        safestring_append(line, record->address);
        safestring_append(line, "|dial ");
        xmlstr_put_int(line, "id", record->id);
        xmlstr_put(line, "name", name.c_str());
        xmlstr_put(line, "firstname", firstname.c_str());
        xmlstr_put(line, "company", company.c_str());
        xmlstr_put_int(line, "num", count);
        safestring_append_ss(line, attributes);
        cti_dispatch(login, safestring_cstr(line));
        safestring_free(line);
    } else if (const char *dial_for = user_right(user, "dial_for"); dial_for && *dial_for && count > 0) {
        // The right is stored as text, so it is converted to the extension that is to place the
        // call.
        int extension = std::atoi(dial_for);
        // Checked again: the right "phone" may have been taken away since.
        if (user_is_admin(user) || user_right_has_value(user, "phone", extension)) {
            std::string command = "setup_req ";
            safestring *args = safestring_new(128, 64);
            xmlstr_put_int(args, "user", extension);
            xmlstr_put(args, "number", first_real.c_str());
            xmlstr_put(args, "prefix", "1");
            command += safestring_cstr(args);
            safestring_free(args);
            cti_command(command.c_str());
        }
    }
    // Both routes and the case without one end here, and the early returns above come before the
    // buffer is made, so it is freed once on each path.
    safestring_free(attributes);
}
