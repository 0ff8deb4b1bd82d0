/*
 * Serves remote calls on contacts, scratch notes, reminders and caller lists by passing their text
 * arguments to the contact_db functions and copying the returned rows into a tree of named result
 * elements. contact_rpc_register enters the handlers in the method table, and they share no state
 * of their own. Contact lookups mostly build an access rule from the calling user and let the
 * query apply it, while the other actions pass the login itself or test a right first. Handlers
 * that change rows found by a query collect the ids first and then write. Each handler returns 0,
 * so a caller can tell a refusal or failure only by what is absent from the result.
 */
#include "server/apps/contact_rpc.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/apps/rpc_argument.h"
#include "server/apps/rpc_method.h"
#include "server/base/safestring.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/records/contact_db.h"
#include "server/webdata/user_manager.h"

namespace
{

// Notes are both found and created under this title, so a changed text would leave the stored
// scratch notes unfound and get_scratch would start new ones.
constexpr const char *scratch_title = "__SCRATCH_BUFFER__";

// A null column becomes an empty string, so callers can hand the result straight to atoi, strcmp
// or std::string.
const char *cell(const contact_rows &rows, const char *column)
{
    const char *value = rows.text(column);
    return value ? value : "";
}

// Brings a number into the form stored as realnumber, by the rules of the "local" pool. Without a
// pool manager or that pool the number is returned unchanged.
std::string normalized(const char *number)
{
    safestring *out = safestring_new(64, 64);
    if (cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr)
        normalize_number(pool, number, out);
    else
        safestring_set(out, number);
    // The text is copied out before the buffer behind it is freed.
    std::string text = safestring_cstr(out);
    safestring_free(out);
    return text;
}

// The user named by "jx_user", none when the user manager does not know it.
user_object *request_user(rpc_argument *arguments)
{
    return web_users ? user_manager_find(web_users, rpc_arg_get(arguments, "jx_user")) : nullptr;
}

// The access rule for a user.
contact_text_rule rule_for(user_object *user, const char *login, int mask)
{
    // The fields are filled by position: administrator flag, login, permission mask. A null login
    // becomes an empty one.
    return {user_is_admin(user) != 0, login ? login : "", mask};
}

void add_text(rpc_argument *parent, const char *name, const char *text)
{
    rpc_arg_add(parent, rpc_arg_string(name, text));
}

// Turns a numeric id, given as text, into its readable name through the getter. An empty id counts
// as 0 because atoi yields 0 for it.
void add_lookup(rpc_argument *parent, const char *name, void (*getter)(int, safestring *), const char *id)
{
    safestring *text = safestring_new(32, 32);
    getter(std::atoi(id), text);
    add_text(parent, name, safestring_cstr(text));
    safestring_free(text);
}

// The contact element of the contact row, with its numbers in dial order.
void add_contact(rpc_argument *parent, const contact_rows &contacts)
{
    rpc_argument *contact = rpc_arg_add(parent, rpc_arg_struct("contact"));
    for (const char *column : {"id", "name", "firstname", "company"})
        add_text(contact, column, cell(contacts, column));
    // The numbers come from a query of their own for each contact, so they reflect the table at
    // this moment, including a number added just before.
    contact_rows numbers = contact_numbers_by_powerdial(cell(contacts, "id"));
    while (numbers.step()) {
        rpc_argument *comm = rpc_arg_add(contact, rpc_arg_struct("communication"));
        for (const char *column : {"number", "realnumber", "powerdial", "rings", "description"})
            add_text(comm, column, cell(numbers, column));
        const char *type = cell(numbers, "type_id");
        const char *kind = cell(numbers, "kind_id");
        add_lookup(comm, "type", commtype_name, type);
        add_lookup(comm, "type_desc", commtype_description, type);
        add_lookup(comm, "kind", commkind_name, kind);
        add_lookup(comm, "kind_desc", commkind_description, kind);
    }
}

// Steps through all remaining rows, so it must get a result that has not been stepped yet; a row
// already fetched would be skipped. No rows add nothing.
void add_contacts(rpc_argument *parent, contact_rows &&contacts)
{
    while (contacts.step())
        add_contact(parent, contacts);
}

// Picks the permission mask for a lookup: "1" gives 3, the mask assign_to_contact uses for
// contacts the user may change; "0", an empty text or a word gives 1.
int mask_of(rpc_argument *arguments)
{
    return std::atoi(rpc_arg_get(arguments, "writeable")) ? 3 : 1;
}

// ---------------------------------------------------------------- actions

int echo_test(rpc_argument *arguments, rpc_argument *result, int *)
{
    rpc_argument *echo = rpc_arg_add(result, rpc_arg_struct("echo"));
    // The arguments form a ring whose last element points back to the first, so the loop ends on
    // reaching the start again. The outer test covers an empty list, where first is null.
    if (rpc_argument *child = arguments->first)
        do {
            add_text(echo, child->name, rpc_arg_to_string(child));
            child = child->next;
        } while (child != arguments->first);
    return 0;
}

// An unknown user or an empty name ends the call before any query is made.
int lookup_by_name(rpc_argument *arguments, rpc_argument *result, int *)
{
    user_object *user = request_user(arguments);
    const char *name = rpc_arg_get(arguments, "name");
    if (!user || !*name)
        return 0;
    add_contacts(result, contact_lookup_by_name_rpc(
                             name, rule_for(user, rpc_arg_get(arguments, "jx_user"), mask_of(arguments))));
    return 0;
}

// Works in two passes: the number prefix yields contact ids without regard to the user, then each
// contact is fetched under the user's rule, which drops those the user may not see.
int lookup_by_number(rpc_argument *arguments, rpc_argument *result, int *)
{
    user_object *user = request_user(arguments);
    const char *number = rpc_arg_get(arguments, "number");
    if (!user || !*number)
        return 0;
    // A text without any dial character would begin every number.
    const std::string normal = normalized(number);
    if (normal.empty())
        return 0;
    // The numbers are read first, as the answer lists them.
    std::vector<std::string> ids;
    contact_rows numbers = contact_ids_by_realnumber_prefix(normal);
    while (numbers.step())
        ids.emplace_back(cell(numbers, "id"));
    const contact_text_rule rule = rule_for(user, rpc_arg_get(arguments, "jx_user"), mask_of(arguments));
    for (const std::string &id : ids)
        add_contacts(result, contact_by_id_ruled(id.c_str(), rule));
    return 0;
}

int insert_new_contact(rpc_argument *arguments, rpc_argument *result, int *)
{
    const std::string normal = normalized(rpc_arg_get(arguments, "number"));
    const int create_public = std::atoi(rpc_arg_get(arguments, "create_public"));
    // 0 gives no permission bits, 1 gives 3, and any other value, such as 2, gives 1. A missing or
    // non-numeric argument reads as 0 and so keeps the contact private.
    const int permissions = create_public == 0 ? 0 : create_public == 1 ? 3 : 1;
    contact_new row;
    row.name = rpc_arg_get(arguments, "name");
    row.firstname = rpc_arg_get(arguments, "firstname");
    row.company = rpc_arg_get(arguments, "company");
    row.owner = rpc_arg_get(arguments, "jx_user");
    row.lng_id = contact_language_id();
    row.permissions = permissions;
    // The contact goes in first because the number row needs its id; a negative id means the
    // insert failed.
    const long long id = contact_insert_rpc(row);
    if (id < 0)
        return 0;
    contact_number number;
    number.id = std::to_string(id);
    // The number is kept as the caller wrote it for display, and the normalized form goes into
    // realnumber, which lookup_by_number searches.
    number.number = rpc_arg_get(arguments, "number");
    number.realnumber = normal;
    // The test runs on the normalized form: type 1 is a mobile number, 0 any other.
    number.type_id = is_mobile_number(normal.c_str()) ? 1 : 0;
    number.as_text = true;
    if (contact_add_number(number) < 0)
        return 0;
    add_contacts(result, contact_by_id_text(std::to_string(id).c_str()));
    return 0;
}

int assign_to_contact(rpc_argument *arguments, rpc_argument *result, int *)
{
    user_object *user = request_user(arguments);
    if (!user)
        return 0;
    const std::string normal = normalized(rpc_arg_get(arguments, "number"));
    // Passing through atoi reduces the argument to a plain integer: "12abc" becomes "12" and an
    // empty text "0".
    const std::string id = std::to_string(std::atoi(rpc_arg_get(arguments, "id")));
    // A number is added only to a contact the user may change.
    contact_rows contacts =
        contact_by_id_ruled(id.c_str(), rule_for(user, rpc_arg_get(arguments, "jx_user"), 3));
    if (!contacts.step())
        return 0;
    contact_number number;
    number.id = id;
    number.number = rpc_arg_get(arguments, "number");
    number.realnumber = normal;
    number.as_text = true;
    if (contact_add_number(number) < 0)
        return 0;
    // The row was already fetched by the check above, so add_contact is used; add_contacts would
    // step past it. The numbers are queried only now and so include the new one.
    add_contact(result, contacts);
    return 0;
}

// Selects by contact, title and login together, so each user has a separate scratch note on the
// same contact.
contact_rows scratch_notes(rpc_argument *arguments)
{
    return contact_notes_titled_text(std::to_string(std::atoi(rpc_arg_get(arguments, "id"))).c_str(),
                                     scratch_title, rpc_arg_get(arguments, "jx_user"));
}

int put_scratch(rpc_argument *arguments, rpc_argument *, int *)
{
    // The notes are read before any is changed.
    std::vector<std::string> ids;
    contact_rows notes = scratch_notes(arguments);
    while (notes.step())
        ids.emplace_back(cell(notes, "note_id"));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The date has a two-digit year, as in "24-03-09": eight characters and the terminator, which
    // fit the buffer.
    char today[16];
    std::strftime(today, sizeof today, "%y-%m-%d", &local);
    // Every matching note gets the same text. Without a match nothing is written, as only
    // get_scratch creates the note.
    for (const std::string &id : ids)
        contact_note_update_text(id.c_str(), rpc_arg_get(arguments, "data"), today);
    return 0;
}

int get_scratch(rpc_argument *arguments, rpc_argument *result, int *)
{
    contact_rows notes = scratch_notes(arguments);
    // A failed query ends here, so that it is not taken for a missing note and answered with an
    // insert.
    if (!notes)
        return 0;
    // The result of the first step is kept, since the loop below must begin with this row and not
    // step over it.
    bool row = notes.step();
    if (!row) {
        // The scratch note is made on first reading.
        if (contact_note_insert(std::to_string(std::atoi(rpc_arg_get(arguments, "id"))).c_str(),
                                scratch_title, rpc_arg_get(arguments, "jx_user"),
                                rpc_arg_get(arguments, "data"), true) < 0)
            return 0;
        // The query is run again so that the answer shows the note as stored.
        notes = scratch_notes(arguments);
        if (!notes)
            return 0;
        row = notes.step();
    }
    for (; row; row = notes.step()) {
        rpc_argument *scratch = rpc_arg_add(result, rpc_arg_struct("scratch"));
        add_text(scratch, "data", cell(notes, "note"));
    }
    return 0;
}

int add_reminder(rpc_argument *arguments, rpc_argument *result, int *)
{
    contact_reminder reminder;
    reminder.created_by = rpc_arg_get(arguments, "jx_user");
    reminder.user = rpc_arg_get(arguments, "user");
    reminder.number = rpc_arg_get(arguments, "number");
    reminder.comment = rpc_arg_get(arguments, "comment");
    reminder.due_on = rpc_arg_get(arguments, "due_on");
    // The id field of a reminder holds the contact it belongs to, not the reminder's own number.
    reminder.id = rpc_arg_get(arguments, "contact_id");
    const long long id = contact_reminder_insert(reminder);
    if (id >= 0)
        rpc_arg_add(result, rpc_arg_int("reminder_id", static_cast<std::int32_t>(id)));
    return 0;
}

int edit_reminder(rpc_argument *arguments, rpc_argument *result, int *)
{
    const char *login = rpc_arg_get(arguments, "jx_user");
    // Only a reminder the user created or is reminded by.
    // The reminders are read before any is changed.
    std::vector<std::string> ids;
    contact_rows reminders = contact_reminder_involving(
        std::to_string(std::atoi(rpc_arg_get(arguments, "reminder_id"))).c_str(), login);
    while (reminders.step())
        ids.emplace_back(cell(reminders, "reminder_id"));
    // One record is filled from the arguments and applied to every id found. It carries the
    // editor's login as created_by, even where the other party made the reminder.
    contact_reminder reminder;
    reminder.created_by = login;
    reminder.user = rpc_arg_get(arguments, "user");
    reminder.id = rpc_arg_get(arguments, "contact_id");
    reminder.number = rpc_arg_get(arguments, "number");
    reminder.comment = rpc_arg_get(arguments, "comment");
    reminder.due_on = rpc_arg_get(arguments, "due_on");
    for (const std::string &id : ids) {
        contact_reminder_update(id.c_str(), reminder);
        rpc_arg_add(result, rpc_arg_int("reminder_id", std::atoi(id.c_str())));
    }
    return 0;
}

int get_reminders(rpc_argument *arguments, rpc_argument *result, int *)
{
    const char *login = rpc_arg_get(arguments, "jx_user");
    contact_rows reminders = contact_reminders_of(login, true);
    const contact_text_rule rule = rule_for(request_user(arguments), login, 1);
    while (reminders.step()) {
        rpc_argument *reminder = rpc_arg_add(result, rpc_arg_struct("reminder"));
        add_text(reminder, "reminder_id", cell(reminders, "reminder_id"));
        // "-1" stands for a reminder without a contact. Its other fields are still sent, as they
        // are when the rule hides the contact.
        const char *contact = cell(reminders, "id");
        if (std::strcmp(contact, "-1") != 0)
            add_contacts(reminder, contact_by_id_ruled(contact, rule));
        for (const char *column : {"number", "due_on", "created_on", "created_by", "comment", "user"})
            add_text(reminder, column, cell(reminders, column));
    }
    return 0;
}

// The answer is empty either way, so it does not show whether a reminder matched.
int del_reminder(rpc_argument *arguments, rpc_argument *, int *)
{
    // Only the user's own reminders.
    contact_reminder_delete(std::to_string(std::atoi(rpc_arg_get(arguments, "reminder_id"))).c_str(),
                            rpc_arg_get(arguments, "jx_user"));
    return 0;
}

int get_callerlist(rpc_argument *arguments, rpc_argument *result, int *)
{
    const char *extension = rpc_arg_get(arguments, "pbx_user");
    // The caller list of an extension is for the users who hold it.
    if (!user_right_has_text(request_user(arguments), "phone", extension))
        return 0;
    contact_rows entries = contact_callerlist_of(extension);
    while (entries.step()) {
        rpc_argument *entry = rpc_arg_add(result, rpc_arg_struct("entry"));
        add_text(entry, "entry_id", cell(entries, "entry_id"));
        // "-1" marks a call with no contact; the entry then has no contact element but keeps its
        // call data.
        const char *contact = cell(entries, "id");
        if (std::strcmp(contact, "-1") != 0)
            add_contacts(entry, contact_by_id_text(contact));
        for (const char *column : {"entry_id", "time", "source", "pbx_user", "number", "called_users", "line",
                                   "id", "comm_id", "incoming"})
            add_text(entry, column, cell(entries, column));
    }
    return 0;
}

} // namespace

// A new action needs a handler with the common signature and a row in this table; the name there
// is what callers send.
void contact_rpc_register(hashtab *methods)
{
    struct action {
        const char *name;
        rpc_handler handler;
    };
    static constexpr action actions[] = {
        {"echo_test", echo_test},
        {"lookup_by_name", lookup_by_name},
        {"lookup_by_number", lookup_by_number},
        {"insert_new_contact", insert_new_contact},
        {"assign_to_contact", assign_to_contact},
        {"put_scratch", put_scratch},
        {"get_scratch", get_scratch},
        {"add_reminder", add_reminder},
        {"del_reminder", del_reminder},
        {"get_reminders", get_reminders},
        {"edit_reminder", edit_reminder},
        {"get_callerlist", get_callerlist},
    };
    for (const action &a : actions)
        rpc_register_method(methods, a.name, a.handler);
}
