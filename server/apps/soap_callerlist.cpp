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

// Both scratch methods find the note by this title, so changing it would cut users off from the
// notes already stored under the old one.
constexpr const char *kScratchTitle = "__SCRATCH_BUFFER__";

// Accepts a whole decimal number and leaves *number untouched on failure. Null, empty text and
// trailing characters fail: for "12x" strtol stops at the x, so *end is not zero.
bool parse_int(const char *text, int *number)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // long can be wider than int, hence the explicit range. It is symmetric: -2147483647 passes,
    // -2147483648 does not.
    if (*end || errno || value < -0x7fffffffL || value > 0x7fffffffL)
        return false;
    *number = static_cast<int>(value);
    return true;
}

// Turns the current row into one list element; the caller must have stepped the query onto a row
// first. The struct has no name because it goes into an array.
XMLRPC_VALUE call_object(const contact_rows &row)
{
    XMLRPC_VALUE c = soap_struct(nullptr);
    soap_add_int(c, "entry_id", row.integer("entry_id"));
    soap_add_string(c, "number", row.text("number"));
    soap_add_string(c, "time", row.text("time"));
    soap_add_string(c, "line", row.text("line"));
    // Each name serves both as the column read and as the member sent, so renaming a column here
    // also changes the answer the client sees.
    for (const char *column : {"source", "incoming", "internal", "state", "mark", "duration", "winner"})
        soap_add_int(c, column, row.integer(column));
    return c;
}

} // namespace

SOAP_METHOD(method_contact_get_callerlist)
{
    XMLRPC_VALUE result = soap_struct("response");
    // The login check gets the address of result, so on failure the method returns whatever result
    // holds after the call. The other methods here follow the same pattern.
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    XMLRPC_VALUE list = soap_array("callerlist");
    // Attached before it is filled, so a caller without the right to the extension still gets a
    // response with an empty callerlist, and no missed members.
    soap_add(result, list);
    const char *ext = soap_text(params, "ext");
    if (!soap_may_use_extension(user, ext))
        return result;

    const int offset = soap_int(params, "offset");
    const char *timelimit = soap_text(params, "timelimit");
    contact_callerlist_filter filter;
    filter.offset = offset;
    filter.since = timelimit;
    filter.internal = soap_int(params, "intern");
    filter.outgoing = soap_int(params, "outgoing");
    filter.reached = soap_int(params, "reached");
    // The right was checked for ext above, and the same ext selects the page and the missed calls
    // below.
    contact_rows query = contact_callerlist_page(ext, filter);
    while (query.step())
        soap_add(list, call_object(query));

    contact_rows missed = contact_callerlist_missed(soap_text(params, "checkformissed"), ext,
                                                    soap_bool(params, "checkmissedinternal"));
    // At most one row is read. Without a row, both missed and latest are absent from the answer
    // rather than zero or empty.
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
    // Groups the deletes. The returned flag tells whether this call opened the transaction; if
    // not, the commit is left to whoever did. The early returns come before this line, so they
    // leave nothing open.
    const bool own_transaction = contact_begin();
    if (XMLRPC_VALUE ids = soap_array_param(params, "entry_id"))
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(ids); v; v = XMLRPC_VectorNext(ids)) {
            // Entries of another type are skipped one by one; the remaining ids are still handled.
            if (XMLRPC_GetValueType(v) != xmlrpc_int)
                continue;
            // Only rows of the extension the right was checked for.
            contact_callerlist_delete(XMLRPC_GetValueInt(v), ext);
        }
    if (own_transaction)
        contact_commit();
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
            std::string extension;
            // The request names no extension, so it is looked up from the entry itself. An id
            // without an extension, or one the caller has no right to, is passed over silently and
            // the loop goes on.
            if (!contact_callerlist_extension(entry, &extension) ||
                !soap_may_use_extension(user, extension.c_str()))
                continue;
            contact_callerlist_mark(entry);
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
    // -1 stands for a request without an id and leads straight to the insert below.
    const int reminder_id = soap_member(reminder, "reminder_id") ? soap_int(reminder, "reminder_id") : -1;
    contact_reminder values;
    values.created_by = soap_text(reminder, "created_by");
    values.user = soap_text(reminder, "user");
    values.id = soap_text(reminder, "id");
    values.number = soap_text(reminder, "number");
    values.due_on = soap_text(reminder, "due_on");
    values.comment = soap_text(reminder, "comment");
    bool updated = false;
    if (reminder_id != -1) {
        // Only the user to be reminded changes a reminder.
        contact_rows own = contact_reminder_own(reminder_id, user_name(user));
        while (own.step()) {
            contact_reminder_update(own.integer("reminder_id"), values);
            updated = true;
        }
    }
    // Reached with updated false when no id was sent or when the id matched no reminder of this
    // user; either way the values become a new reminder.
    if (!updated) {
        contact_reminder_insert(values);
    }
    return result;
}

SOAP_METHOD(method_contact_get_reminder_list)
{
    XMLRPC_VALUE result = soap_array("reminder");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    contact_rows query = contact_reminders_of(user_name(user), false);
    while (query.step()) {
        XMLRPC_VALUE r = soap_struct(nullptr);
        soap_add_int(r, "reminder_id", query.integer("reminder_id"));
        for (const char *column : {"created_by", "user", "due_on", "comment", "number"})
            soap_add_string(r, column, query.text(column));
        // The contact only when the caller may read it.
        contact_rows contact = contact_by_id_readable(query.integer("id"), soap_owner_pattern(user));
        // A reminder without a contact id, or with one the caller may not read, is still listed,
        // just without the contact member.
        if (query.text("id") && contact.step()) {
            XMLRPC_VALUE c = soap_contact_object(contact, true);
            // The object becomes a member of a struct here, so it needs a name; the length 0 lets
            // the library measure the string.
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
    // The user name goes along with the id, so the id alone does not decide which reminder is
    // deleted.
    contact_reminder_delete(soap_int(params, "reminder_id"), user_name(user));
    return nullptr;
}

SOAP_METHOD(method_contact_put_scratch)
{
    // Starts as 0 and turns to 1 only after an update that changed a row, so a bad id and a
    // missing note both answer 0.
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
    // Local date with a two-digit year, such as 24-03-09: 8 characters plus the terminator, within
    // the 16 bytes.
    std::strftime(date, sizeof date, "%y-%m-%d", std::localtime(&now));
    // The row is made by contactGetScratch; without it nothing is stored.
    if (contact_note_update_titled(id, kScratchTitle, user_name(user), soap_text(note, "text"), date) > 0)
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
    // A bad id returns the note struct empty, before any row could be created for it.
    if (!parse_int(soap_string(params, "id"), &id))
        return result;
    // Creates an empty note on first use. The lookup's temporary rows object is destroyed at the
    // end of the condition, so that query is finished before the insert runs.
    if (!contact_notes_titled(id, kScratchTitle, user_name(user)).step())
        contact_note_insert(std::to_string(id).c_str(), kScratchTitle, user_name(user), "", false);
    // Queried again so that a note just inserted is returned from the database with its note_id,
    // the same way as an existing one.
    contact_rows row = contact_notes_titled(id, kScratchTitle, user_name(user));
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
    // All three must hold before anything is sent: a remote address in the request environment, a
    // non-empty extension and the right to use it. Otherwise the response stays 0.
    if (!soap_env(state, "REMOTE_ADDR") || !*extension || !soap_may_use_extension(user, extension))
        return result;
    safestring *command = safestring_new(256, 256);
    safestring_set(command, "setup_req ");
    // The checked extension goes in as user, so the call is set up for that extension and not for
    // the login name.
    xmlstr_put(command, "user", extension);
    xmlstr_put(command, "number", soap_text(params, "number"));
    xmlstr_put(command, "prefix", "1");
    log_message("dial method: %s\n", safestring_cstr(command));
    cti_command(safestring_cstr(command));
    // Freed only after the log and the command call, since both read the text inside it.
    safestring_free(command);
    // Means the command was handed over; the outcome of the call itself is not looked at.
    XMLRPC_SetValueBoolean(result, 1);
    return result;
}
