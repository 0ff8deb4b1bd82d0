// SOAP methods of the caller list, reminders, scratch notes and dialling.
// A caller reaches an extension's caller list only with the right "phone"
// for it, and reminders and notes only as their own user.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "server/apps/soap_methods.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/xmlstr.h"
#include "server/records/contact_db.h"
#include "server/shell/jxcti.h"
#include "server/webdata/user_manager.h"

namespace
{

constexpr const char *kScratchTitle = "__SCRATCH_BUFFER__";

bool parse_int(const char *text, int *number)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (*end || errno || value < -0x7fffffffL || value > 0x7fffffffL)
        return false;
    *number = static_cast<int>(value);
    return true;
}

XMLRPC_VALUE call_object(const soap_query &row)
{
    XMLRPC_VALUE c = soap_struct(nullptr);
    soap_add_int(c, "entry_id", row.integer("entry_id"));
    soap_add_string(c, "number", row.text("number"));
    soap_add_string(c, "time", row.text("time"));
    soap_add_string(c, "line", row.text("line"));
    for (const char *column : {"source", "incoming", "internal", "state", "mark", "duration", "winner"})
        soap_add_int(c, column, row.integer(column));
    return c;
}

// " AND column = 1 " for 1, " AND column = 0 " for 2, nothing otherwise.
std::string filter(int choice, const char *column)
{
    if (choice == 1)
        return std::string(" AND ") + column + " = 1 ";
    if (choice == 2)
        return std::string(" AND ") + column + " = 0 ";
    return "";
}

} // namespace

SOAP_METHOD(method_contact_get_callerlist)
{
    XMLRPC_VALUE result = soap_struct("response");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    XMLRPC_VALUE list = soap_array("callerlist");
    soap_add(result, list);
    const char *ext = soap_text(params, "ext");
    if (!soap_may_use_extension(user, ext))
        return result;

    const int offset = soap_int(params, "offset");
    const char *timelimit = soap_text(params, "timelimit");
    std::string sql = "SELECT * FROM callerlist WHERE ";
    if (offset > 0)
        sql += " entry_id >= ? AND ";
    if (*timelimit)
        sql += " time > ? AND ";
    sql += " pbx_user = ? ";
    sql += filter(soap_int(params, "intern"), "internal");
    sql += filter(soap_int(params, "outgoing"), "incoming");
    sql += filter(soap_int(params, "reached"), "state");
    sql += " ORDER BY entry_id DESC  LIMIT 500";
    soap_query query(sql.c_str());
    if (offset > 0)
        query.bind(offset);
    if (*timelimit)
        query.bind(timelimit);
    query.bind(ext);
    while (query.step())
        soap_add(list, call_object(query));

    std::string missed_sql =
        "SELECT count(*) AS missed, max(time) AS latest FROM callerlist WHERE time > ? AND "
        "pbx_user = ? ";
    if (!soap_bool(params, "checkmissedinternal"))
        missed_sql += " AND internal = 0 ";
    missed_sql += " AND incoming = 1 AND state = 0";
    soap_query missed(missed_sql.c_str());
    missed.bind(soap_text(params, "checkformissed")).bind(ext);
    if (missed.step()) {
        soap_add_int(result, "missed", missed.integer("missed"));
        soap_add_string(result, "latest", missed.text("latest"));
    }
    return result;
}

SOAP_METHOD(method_contact_delete_from_callerlist)
{
    XMLRPC_VALUE result = nullptr;
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    const char *ext = soap_text(params, "ext");
    // A refused delete is a fault: the client removes the rows it sent when
    // the answer carries none.
    if (!soap_may_use_extension(user, ext))
        return soap_client_fault(&result, "no right to this extension");
    const bool own_transaction = soap_exec("BEGIN TRANSACTION");
    if (XMLRPC_VALUE ids = soap_array_param(params, "entry_id"))
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(ids); v; v = XMLRPC_VectorNext(ids)) {
            if (XMLRPC_GetValueType(v) != xmlrpc_int)
                continue;
            // Only rows of the extension the right was checked for.
            soap_query remove("DELETE FROM callerlist WHERE entry_id = ? AND pbx_user = ?");
            remove.bind(XMLRPC_GetValueInt(v)).bind(ext).run();
        }
    if (own_transaction)
        soap_exec("COMMIT");
    return nullptr;
}

SOAP_METHOD(method_contact_update_callerlist)
{
    XMLRPC_VALUE result = nullptr;
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    if (XMLRPC_VALUE ids = soap_array_param(params, "entry_id"))
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(ids); v; v = XMLRPC_VectorNext(ids)) {
            if (XMLRPC_GetValueType(v) != xmlrpc_int)
                continue;
            const int entry = XMLRPC_GetValueInt(v);
            // Marks only rows of extensions the caller may use.
            soap_query owner("SELECT pbx_user FROM callerlist WHERE entry_id = ?");
            owner.bind(entry);
            if (!owner.step() || !soap_may_use_extension(user, owner.text("pbx_user")))
                continue;
            soap_query mark("UPDATE callerlist SET mark = 1 WHERE entry_id = ?");
            mark.bind(entry).run();
        }
    return nullptr;
}

SOAP_METHOD(method_contact_put_reminder)
{
    XMLRPC_VALUE result = XMLRPC_CreateValueBoolean("ok", 1);
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    XMLRPC_VALUE reminder = soap_member(params, "reminder");
    const int reminder_id = soap_member(reminder, "reminder_id") ? soap_int(reminder, "reminder_id") : -1;
    auto bind_values = [&](soap_query &q) {
        for (const char *member : {"created_by", "user", "id", "number", "due_on", "comment"})
            q.bind(soap_text(reminder, member));
    };
    bool updated = false;
    if (reminder_id != -1) {
        // Only the user to be reminded changes a reminder.
        soap_query own("SELECT reminder_id FROM reminder WHERE reminder_id = ? AND user = ?");
        own.bind(reminder_id).bind(user_name(user));
        while (own.step()) {
            soap_query update("UPDATE reminder SET created_by = ?, user = ?, id = ?, number = ?, due_on = ?, "
                              "comment = ? WHERE reminder_id = ?");
            bind_values(update);
            update.bind(own.integer("reminder_id")).run();
            updated = true;
        }
    }
    if (!updated) {
        soap_query insert(
            "INSERT INTO reminder (created_by, user, id, number, due_on, comment) VALUES (?, ?, ?, "
            "?, ?, ?)");
        bind_values(insert);
        insert.run();
    }
    return result;
}

SOAP_METHOD(method_contact_get_reminder_list)
{
    XMLRPC_VALUE result = soap_array("reminder");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    soap_query query("SELECT * FROM reminder WHERE user = ?");
    query.bind(user_name(user));
    while (query.step()) {
        XMLRPC_VALUE r = soap_struct(nullptr);
        soap_add_int(r, "reminder_id", query.integer("reminder_id"));
        for (const char *column : {"created_by", "user", "due_on", "comment", "number"})
            soap_add_string(r, column, query.text(column));
        // The contact only when the caller may read it.
        soap_query contact("SELECT * FROM contact WHERE id = ? AND (owner LIKE ? OR (permissions & 1 = 1))");
        contact.bind(query.integer("id")).bind(soap_owner_pattern(user));
        if (query.text("id") && contact.step()) {
            XMLRPC_VALUE c = soap_contact_object(contact, true);
            XMLRPC_SetValueID(c, "contact", 0);
            soap_add(r, c);
        }
        soap_add(result, r);
    }
    return result;
}

SOAP_METHOD(method_contact_delete_from_reminder_list)
{
    XMLRPC_VALUE result = nullptr;
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    soap_query remove("DELETE FROM reminder WHERE reminder_id = ? AND user = ?");
    remove.bind(soap_int(params, "reminder_id")).bind(user_name(user)).run();
    return nullptr;
}

SOAP_METHOD(method_contact_put_scratch)
{
    XMLRPC_VALUE result = XMLRPC_CreateValueBoolean("ok", 0);
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    XMLRPC_VALUE note = soap_member(params, "note");
    int id = 0;
    if (!parse_int(soap_string(note, "id"), &id))
        return result;
    char date[16];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%y-%m-%d", std::localtime(&now));
    soap_query update("UPDATE note SET note = ?, date = ? WHERE id = ? AND title = ? AND owner = ?");
    update.bind(soap_text(note, "text")).bind(date).bind(id).bind(kScratchTitle).bind(user_name(user));
    // The row is made by contactGetScratch; without it nothing is stored.
    if (update.run() && sqlite3_changes(contact_db()) > 0)
        XMLRPC_SetValueBoolean(result, 1);
    return result;
}

SOAP_METHOD(method_contact_get_scratch)
{
    XMLRPC_VALUE result = soap_struct("note");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    int id = 0;
    if (!parse_int(soap_string(params, "id"), &id))
        return result;
    const char *select = "SELECT * FROM note WHERE id = ? AND title = ? AND owner = ?";
    {
        soap_query existing(select);
        existing.bind(id).bind(kScratchTitle).bind(user_name(user));
        if (!existing.step()) {
            soap_query insert("INSERT INTO note (id, title, owner, note) VALUES (?, ?, ?, '')");
            insert.bind(id).bind(kScratchTitle).bind(user_name(user)).run();
        }
    }
    soap_query row(select);
    row.bind(id).bind(kScratchTitle).bind(user_name(user));
    if (row.step()) {
        soap_add_string(result, "id", row.text("id"));
        soap_add_string(result, "note_id", row.text("note_id"));
        soap_add_string(result, "title", row.text("title"));
        soap_add_string(result, "text", row.text("note"));
    }
    return result;
}

SOAP_METHOD(method_contact_dial)
{
    XMLRPC_VALUE result = XMLRPC_CreateValueBoolean("response", 0);
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    const char *extension = soap_text(params, "extn");
    if (!soap_env(state, "REMOTE_ADDR") || !*extension || !soap_may_use_extension(user, extension))
        return result;
    safestring *command = safestring_new(256, 256);
    safestring_set(command, "setup_req ");
    xmlstr_put(command, "user", extension);
    xmlstr_put(command, "number", soap_text(params, "number"));
    xmlstr_put(command, "prefix", "1");
    log_message("dial method: %s\n", safestring_cstr(command));
    cti_command(safestring_cstr(command));
    safestring_free(command);
    XMLRPC_SetValueBoolean(result, 1);
    return result;
}
