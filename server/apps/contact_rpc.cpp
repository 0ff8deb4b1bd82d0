#include "server/apps/contact_rpc.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/apps/rpc_argument.h"
#include "server/apps/rpc_method.h"
#include "server/base/safestring.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_console.h"
#include "server/records/contact_db.h"
#include "server/settings/run_objects.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_query.h"
#include "server/webdata/user_manager.h"

namespace
{

sqlite3 *g_database = nullptr;

constexpr const char *scratch_title = "__SCRATCH_BUFFER__";

struct query_free {
    void operator()(db_query_object *query) const { db_query_free(query); }
};
using query_ptr = std::unique_ptr<db_query_object, query_free>;

// Runs one statement with its values bound; none on an SQL error, which
// goes to the console (the reply shows none).
query_ptr run(const char *sql, const std::vector<std::string> &values)
{
    if (!g_database)
        return nullptr;
    query_ptr query(db_query_new(g_database));
    std::vector<const char *> bound;
    for (const std::string &value : values)
        bound.push_back(value.c_str());
    if (!db_query_exec_bound(query.get(), sql, bound)) {
        std::string line = std::string("SQL Error: ") + db_query_error(query.get());
        jx_console_print(line.c_str());
        return nullptr;
    }
    return query;
}

const char *cell(db_query_object *query, int row, const char *column)
{
    const char *value = db_query_value_by_name(query, row, column);
    return value ? value : "";
}

std::string normalized(const char *number)
{
    safestring *out = safestring_new(64, 64);
    if (cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr)
        normalize_number(pool, number, out);
    else
        safestring_set(out, number);
    std::string text = safestring_cstr(out);
    safestring_free(out);
    return text;
}

// The user named by "jx_user", none when the user manager does not know it.
user_object *request_user(rpc_argument *arguments)
{
    return web_users ? user_manager_find(web_users, rpc_arg_get(arguments, "jx_user")) : nullptr;
}

// The access rule's condition and its three values for a user.
struct access_rule {
    std::string sql;
    std::vector<std::string> values;
};

access_rule rule_for(user_object *user, const char *login, int mask)
{
    const bool administrator = user_is_admin(user);
    return {contact_access_sql(administrator),
            {administrator ? "%" : login, std::to_string(mask), std::to_string(mask)}};
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void add_text(rpc_argument *parent, const char *name, const char *text)
{
    rpc_arg_add(parent, rpc_arg_string(name, text));
}

void add_lookup(rpc_argument *parent, const char *name, void (*getter)(int, safestring *), const char *id)
{
    safestring *text = safestring_new(32, 32);
    getter(std::atoi(id), text);
    add_text(parent, name, safestring_cstr(text));
    safestring_free(text);
}

// The contact element of one contact row, with its numbers in dial order.
void add_contact(rpc_argument *parent, db_query_object *contacts, int row)
{
    rpc_argument *contact = rpc_arg_add(parent, rpc_arg_struct("contact"));
    for (const char *column : {"id", "name", "firstname", "company"})
        add_text(contact, column, cell(contacts, row, column));
    query_ptr numbers =
        run("SELECT * FROM communication WHERE id = ? ORDER BY powerdial", {cell(contacts, row, "id")});
    if (!numbers)
        return;
    for (int r = 0; r < db_query_row_count(numbers.get()); ++r) {
        rpc_argument *comm = rpc_arg_add(contact, rpc_arg_struct("communication"));
        for (const char *column : {"number", "realnumber", "powerdial", "rings", "description"})
            add_text(comm, column, cell(numbers.get(), r, column));
        const char *type = cell(numbers.get(), r, "type_id");
        const char *kind = cell(numbers.get(), r, "kind_id");
        add_lookup(comm, "type", commtype_name, type);
        add_lookup(comm, "type_desc", commtype_description, type);
        add_lookup(comm, "kind", commkind_name, kind);
        add_lookup(comm, "kind_desc", commkind_description, kind);
    }
}

void add_contacts(rpc_argument *parent, db_query_object *contacts)
{
    if (contacts)
        for (int r = 0; r < db_query_row_count(contacts); ++r)
            add_contact(parent, contacts, r);
}

int mask_of(rpc_argument *arguments)
{
    return std::atoi(rpc_arg_get(arguments, "writeable")) ? 3 : 1;
}

long long insert(const char *sql, const std::vector<std::string> &values)
{
    query_ptr query = run(sql, values);
    return query ? db_query_last_insert_id(query.get()) : -1;
}

// ---------------------------------------------------------------- actions

int echo_test(rpc_argument *arguments, rpc_argument *result, int *)
{
    rpc_argument *echo = rpc_arg_add(result, rpc_arg_struct("echo"));
    if (rpc_argument *child = arguments->first)
        do {
            add_text(echo, child->name, rpc_arg_to_string(child));
            child = child->next;
        } while (child != arguments->first);
    return 0;
}

int lookup_by_name(rpc_argument *arguments, rpc_argument *result, int *)
{
    user_object *user = request_user(arguments);
    const char *name = rpc_arg_get(arguments, "name");
    if (!user || !*name)
        return 0;
    const access_rule rule = rule_for(user, rpc_arg_get(arguments, "jx_user"), mask_of(arguments));
    const std::string literal = contact_like_literal(name);
    query_ptr contacts;
    if (std::strlen(name) < 3) {
        // A short text matches the beginning of the surname only.
        const std::string sql = "SELECT * FROM contact WHERE (name LIKE ? ESCAPE '\\') AND " + rule.sql +
                                " ORDER BY name DESC LIMIT 30";
        contacts = run(sql.c_str(), join({literal + "%"}, rule.values));
    } else {
        const std::string sql =
            "SELECT * FROM contact WHERE (name LIKE ? ESCAPE '\\' OR firstname LIKE ? ESCAPE "
            "'\\' OR company LIKE ? ESCAPE '\\') AND " +
            rule.sql + " ORDER BY name DESC LIMIT 30";
        const std::string anywhere = "%" + literal + "%";
        contacts = run(sql.c_str(), join({anywhere, anywhere, anywhere}, rule.values));
    }
    add_contacts(result, contacts.get());
    return 0;
}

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
    query_ptr numbers = run("SELECT id AS id FROM communication WHERE realnumber LIKE ? ESCAPE '\\'",
                            {contact_like_literal(normal) + "%"});
    if (!numbers)
        return 0;
    const access_rule rule = rule_for(user, rpc_arg_get(arguments, "jx_user"), mask_of(arguments));
    const std::string sql = "SELECT * FROM contact WHERE id = ? AND " + rule.sql;
    for (int r = 0; r < db_query_row_count(numbers.get()); ++r) {
        query_ptr contacts = run(sql.c_str(), join({cell(numbers.get(), r, "id")}, rule.values));
        add_contacts(result, contacts.get());
    }
    return 0;
}

int insert_new_contact(rpc_argument *arguments, rpc_argument *result, int *)
{
    const std::string normal = normalized(rpc_arg_get(arguments, "number"));
    const int create_public = std::atoi(rpc_arg_get(arguments, "create_public"));
    const int permissions = create_public == 0 ? 0 : create_public == 1 ? 3 : 1;
    const long long id =
        insert("INSERT INTO contact (name, firstname, company, owner, lng_id, greeting_id, permissions)"
               " VALUES (?, ?, ?, ?, ?, 0, ?)",
               {rpc_arg_get(arguments, "name"), rpc_arg_get(arguments, "firstname"),
                rpc_arg_get(arguments, "company"), rpc_arg_get(arguments, "jx_user"),
                std::to_string(contact_language_id()), std::to_string(permissions)});
    if (id < 0)
        return 0;
    if (insert("INSERT INTO communication (id, number, realnumber, type_id, kind_id, pb_index)"
               " VALUES (?, ?, ?, ?, 1, -1)",
               {std::to_string(id), rpc_arg_get(arguments, "number"), normal,
                is_mobile_number(normal.c_str()) ? "1" : "0"}) < 0)
        return 0;
    query_ptr contacts = run("SELECT * FROM contact WHERE id = ?", {std::to_string(id)});
    add_contacts(result, contacts.get());
    return 0;
}

int assign_to_contact(rpc_argument *arguments, rpc_argument *result, int *)
{
    user_object *user = request_user(arguments);
    if (!user)
        return 0;
    const std::string normal = normalized(rpc_arg_get(arguments, "number"));
    const std::string id = std::to_string(std::atoi(rpc_arg_get(arguments, "id")));
    // A number is added only to a contact the user may change.
    const access_rule rule = rule_for(user, rpc_arg_get(arguments, "jx_user"), 3);
    const std::string sql = "SELECT * FROM contact WHERE id = ? AND " + rule.sql;
    query_ptr contacts = run(sql.c_str(), join({id}, rule.values));
    if (!contacts || db_query_row_count(contacts.get()) == 0)
        return 0;
    if (insert("INSERT INTO communication (id, number, realnumber, type_id, kind_id, pb_index)"
               " VALUES (?, ?, ?, 0, 1, -1)",
               {id, rpc_arg_get(arguments, "number"), normal}) < 0)
        return 0;
    add_contacts(result, contacts.get());
    return 0;
}

query_ptr scratch_notes(rpc_argument *arguments)
{
    return run("SELECT * FROM note WHERE id = ? AND title = ? AND owner = ?",
               {std::to_string(std::atoi(rpc_arg_get(arguments, "id"))), scratch_title,
                rpc_arg_get(arguments, "jx_user")});
}

int put_scratch(rpc_argument *arguments, rpc_argument *, int *)
{
    query_ptr notes = scratch_notes(arguments);
    if (!notes)
        return 0;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%y-%m-%d", &local);
    for (int r = 0; r < db_query_row_count(notes.get()); ++r)
        run("UPDATE note SET note = ?, date = ? WHERE note_id = ?",
            {rpc_arg_get(arguments, "data"), today, cell(notes.get(), r, "note_id")});
    return 0;
}

int get_scratch(rpc_argument *arguments, rpc_argument *result, int *)
{
    query_ptr notes = scratch_notes(arguments);
    if (!notes)
        return 0;
    if (db_query_row_count(notes.get()) == 0) {
        // The scratch note is made on first reading.
        if (insert("INSERT INTO note (id, title, owner, note) VALUES (?, ?, ?, ?)",
                   {std::to_string(std::atoi(rpc_arg_get(arguments, "id"))), scratch_title,
                    rpc_arg_get(arguments, "jx_user"), rpc_arg_get(arguments, "data")}) < 0)
            return 0;
        notes = scratch_notes(arguments);
        if (!notes)
            return 0;
    }
    for (int r = 0; r < db_query_row_count(notes.get()); ++r) {
        rpc_argument *scratch = rpc_arg_add(result, rpc_arg_struct("scratch"));
        add_text(scratch, "data", cell(notes.get(), r, "note"));
    }
    return 0;
}

int add_reminder(rpc_argument *arguments, rpc_argument *result, int *)
{
    const long long id = insert("INSERT INTO reminder (created_by, user, number, comment, due_on, id)"
                                " VALUES (?, ?, ?, ?, ?, ?)",
                                {rpc_arg_get(arguments, "jx_user"), rpc_arg_get(arguments, "user"),
                                 rpc_arg_get(arguments, "number"), rpc_arg_get(arguments, "comment"),
                                 rpc_arg_get(arguments, "due_on"), rpc_arg_get(arguments, "contact_id")});
    if (id >= 0)
        rpc_arg_add(result, rpc_arg_int("reminder_id", static_cast<std::int32_t>(id)));
    return 0;
}

int edit_reminder(rpc_argument *arguments, rpc_argument *result, int *)
{
    const char *login = rpc_arg_get(arguments, "jx_user");
    // Only a reminder the user created or is reminded by.
    query_ptr reminders =
        run("SELECT * FROM reminder WHERE reminder_id = ? AND (created_by = ? OR user = ?)",
            {std::to_string(std::atoi(rpc_arg_get(arguments, "reminder_id"))), login, login});
    if (!reminders)
        return 0;
    for (int r = 0; r < db_query_row_count(reminders.get()); ++r) {
        const char *id = cell(reminders.get(), r, "reminder_id");
        run("UPDATE reminder SET created_by = ?, user = ?, id = ?, number = ?, comment = ?, due_on = ?"
            " WHERE reminder_id = ?",
            {login, rpc_arg_get(arguments, "user"), rpc_arg_get(arguments, "contact_id"),
             rpc_arg_get(arguments, "number"), rpc_arg_get(arguments, "comment"),
             rpc_arg_get(arguments, "due_on"), id});
        rpc_arg_add(result, rpc_arg_int("reminder_id", std::atoi(id)));
    }
    return 0;
}

int get_reminders(rpc_argument *arguments, rpc_argument *result, int *)
{
    const char *login = rpc_arg_get(arguments, "jx_user");
    query_ptr reminders = run("SELECT * FROM reminder WHERE user = ? ORDER BY due_on", {login});
    if (!reminders)
        return 0;
    const access_rule rule = rule_for(request_user(arguments), login, 1);
    const std::string sql = "SELECT * FROM contact WHERE id = ? AND " + rule.sql;
    for (int r = 0; r < db_query_row_count(reminders.get()); ++r) {
        rpc_argument *reminder = rpc_arg_add(result, rpc_arg_struct("reminder"));
        add_text(reminder, "reminder_id", cell(reminders.get(), r, "reminder_id"));
        const char *contact = cell(reminders.get(), r, "id");
        if (std::strcmp(contact, "-1") != 0) {
            query_ptr contacts = run(sql.c_str(), join({contact}, rule.values));
            add_contacts(reminder, contacts.get());
        }
        for (const char *column : {"number", "due_on", "created_on", "created_by", "comment", "user"})
            add_text(reminder, column, cell(reminders.get(), r, column));
    }
    return 0;
}

int del_reminder(rpc_argument *arguments, rpc_argument *, int *)
{
    // Only the user's own reminders.
    run("DELETE FROM reminder WHERE reminder_id = ? AND user = ?",
        {std::to_string(std::atoi(rpc_arg_get(arguments, "reminder_id"))),
         rpc_arg_get(arguments, "jx_user")});
    return 0;
}

int get_callerlist(rpc_argument *arguments, rpc_argument *result, int *)
{
    const char *extension = rpc_arg_get(arguments, "pbx_user");
    // The caller list of an extension is for the users who hold it.
    if (!user_right_has_text(request_user(arguments), "phone", extension))
        return 0;
    query_ptr entries = run("SELECT * FROM callerlist WHERE pbx_user = ? ORDER BY time", {extension});
    if (!entries)
        return 0;
    for (int r = 0; r < db_query_row_count(entries.get()); ++r) {
        rpc_argument *entry = rpc_arg_add(result, rpc_arg_struct("entry"));
        add_text(entry, "entry_id", cell(entries.get(), r, "entry_id"));
        const char *contact = cell(entries.get(), r, "id");
        if (std::strcmp(contact, "-1") != 0) {
            query_ptr contacts = run("SELECT * FROM contact WHERE id = ?", {contact});
            add_contacts(entry, contacts.get());
        }
        for (const char *column : {"entry_id", "time", "source", "pbx_user", "number", "called_users", "line",
                                   "id", "comm_id", "incoming"})
            add_text(entry, column, cell(entries.get(), r, column));
    }
    return 0;
}

} // namespace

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
    g_database = db_find(databases, "contact");
    if (!g_database)
        g_database = contact_db();
}
