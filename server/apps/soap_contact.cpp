// SOAP contact methods: look-ups by name, id, number and conditions,
// images, import, delete, field statistics, paged export and adding a
// number to a contact.  Every query for contacts applies the access rule
// (owner or the permission bits of the mask); values reach SQL only as
// bound parameters, and contact ids only as integers.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "server/apps/soap_methods.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_console.h"
#include "server/records/contact_db.h"
#include "server/shell/jxcti.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"

namespace
{

using lookup_fn = void (*)(int, safestring *);

// Adapts the functions that write their text into a safestring to code that wants a std::string.
// The text is copied out before the buffer is freed, so the result stays valid on its own.
std::string lookup(lookup_fn fn, int id)
{
    safestring *out = safestring_new(64, 64);
    fn(id, out);
    std::string text = safestring_cstr(out);
    safestring_free(out);
    return text;
}

// A contact id: a decimal integer and nothing else.
bool parse_id(const char *text, int *id)
{
    // strtol reads empty text as 0 and leaves end on the terminator, so without this test an empty
    // id would pass as contact 0. Callers may hand in null, which a missing parameter gives.
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would refuse a good id.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // "12a" stops at the 'a' and is refused, as are "-1" and 2147483648, which no longer fits the
    // int that the store takes.
    if (*end || errno || value < 0 || value > 0x7fffffff)
        return false;
    *id = static_cast<int>(value);
    return true;
}

int mask_of(XMLRPC_VALUE params)
{
    // 3 asks for both permission bits, 1 for the lower one alone. A missing "writeable", or one
    // that is not a boolean, reads as false and gives 1.
    return soap_bool(params, "writeable") ? 3 : 1;
}

XMLRPC_VALUE communication_object(const contact_rows &row)
{
    // The struct has no name because it becomes an element of an array, where position and not
    // name identifies it.
    XMLRPC_VALUE c = soap_struct(nullptr);
    soap_add_string(c, "number", row.text("number"));
    soap_add_string(c, "realnumber", row.text("realnumber"));
    soap_add_int(c, "powerdial", row.integer("powerdial"));
    soap_add_int(c, "rings", row.integer("rings"));
    soap_add_string(c, "description", row.text("description"));
    // The row holds just the two ids; each is looked up twice, once for its name and once for its
    // description.
    const int type = row.integer("type_id");
    const int kind = row.integer("kind_id");
    soap_add_string(c, "type", lookup(commtype_name, type).c_str());
    soap_add_string(c, "type_desc", lookup(commtype_description, type).c_str());
    soap_add_string(c, "kind", lookup(commkind_name, kind).c_str());
    soap_add_string(c, "kind_desc", lookup(commkind_description, kind).c_str());
    return c;
}

XMLRPC_VALUE address_object(const contact_rows &row)
{
    XMLRPC_VALUE a = soap_struct(nullptr);
    // The column names double as the member names of the reply, so renaming a column here also
    // changes what the client reads.
    for (const char *column : {"street", "zip", "city", "country", "province", "description"})
        soap_add_string(a, column, row.text(column));
    const int kind = row.integer("kind_id");
    // Zero is the business address and any other value counts as private.
    // method_contact_get_field_info applies the same rule, so the two must change together.
    soap_add_string(a, "kind", kind != 0 ? "private" : "business");
    soap_add_string(a, "kind_desc", lookup(addrkind_description, kind).c_str());
    return a;
}

// Appends each contact row's ContactObject, each contact once (the store's
// LIMIT bounds the count).
void append_contacts(contact_rows &&query, XMLRPC_VALUE array, bool with_image)
{
    // insert().second is true just the first time an id comes up, so rows with ids 7, 9, 7 give
    // two objects. Repeats need not be adjacent, and the order of first appearance is kept.
    std::set<int> seen;
    while (query.step())
        if (seen.insert(query.integer("id")).second)
            soap_add(array, soap_contact_object(query, with_image));
}

// The export state of a session: the look-up values, the page and what
// is left.
struct export_state {
    // Copies of the client's strings: the request they came in is freed once it is answered, while
    // later page calls still need them.
    std::vector<std::string> values;
    // Where the next page starts; it grows by page_size with each page call.
    int offset = 0;
    int page_size = 1;
    // The count taken at the start less the rows already delivered. At zero or below the export is
    // over and its task is removed.
    int remaining = 0;
};

// The session keeps its tasks as untyped pointers, so this function goes with the task and
// restores the type for delete.
void export_state_free(void *object)
{
    delete static_cast<export_state *>(object);
}

// The start call and the page calls find the same state under this key, which leaves a session one
// export at a time.
constexpr const char *kExportTask = "contact_export";

bool make_images_dir()
{
    safestring *dir = safestring_new(256, 256);
    contact_image_path(0, dir, true);
    // An existing directory counts as success, since just the first image has to create it. errno
    // is read before the buffer is freed, as a later call could overwrite it. mkdir makes one
    // level, so the parent must exist.
    bool ok = mkdir(safestring_cstr(dir), 0755) == 0 || errno == EEXIST;
    safestring_free(dir);
    return ok;
}

} // namespace

// ------------------------------------------------------------- structures

XMLRPC_VALUE soap_contact_object(const contact_rows &row, bool with_image)
{
    // The caller must already have stepped the query onto a row. The numbers and addresses come
    // from two further queries by contact id, and this function checks no access rule itself.
    XMLRPC_VALUE c = soap_struct(nullptr);
    soap_add_string(c, "id", row.text("id"));
    for (const char *column : {"name", "firstname", "company", "title"})
        soap_add_string(c, column, row.text(column));
    soap_add_int(c, "permissions", row.integer("permissions"));
    const int id = row.integer("id");

    XMLRPC_VALUE communications = soap_array("communications");
    contact_rows comm = contact_numbers_of(id);
    while (comm.step())
        soap_add(communications, communication_object(comm));
    soap_add(c, communications);

    XMLRPC_VALUE addresses = soap_array("addresses");
    contact_rows addr = contact_addresses_of(id);
    while (addr.step())
        soap_add(addresses, address_object(addr));
    soap_add(c, addresses);

    if (with_image) {
        safestring *path = safestring_new(256, 256);
        contact_image_path(id, path, false);
        std::string bytes;
        // A contact without a readable image file simply gets no "image" member; that is not an
        // error.
        if (soap_read_file(safestring_cstr(path), &bytes))
            soap_add_base64(c, "image", bytes);
        safestring_free(path);
    }
    return c;
}

XMLRPC_VALUE soap_contact_object_by_id(int id, bool with_image)
{
    contact_rows query = contact_by_id(id);
    // An unknown id gives null, which soap_add ignores, so callers can pass the result straight
    // on.
    return query.step() ? soap_contact_object(query, with_image) : nullptr;
}

// Import and number assignment store this form as realnumber, and the look-up by number searches
// for it. All three must normalise alike, or stored numbers would no longer be found.
std::string soap_normalize(const char *number)
{
    safestring *out = safestring_new(64, 64);
    normalize_number(cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr, number, out);
    std::string text = safestring_cstr(out);
    safestring_free(out);
    return text;
}

bool soap_may_use_extension(user_object *user, const char *extension)
{
    return user_right_has_text(user, "phone", extension) != 0;
}

// ---------------------------------------------------------------- methods

SOAP_METHOD(method_contact_lookup)
{
    XMLRPC_VALUE result = soap_array("contacts");
    // On a failed log-in soap_check_login releases the array and puts a fault into result, so the
    // early return answers that fault. The other methods here rely on the same exchange.
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    const char *method = XMLRPC_RequestGetMethodName(request);
    const int mask = mask_of(params);
    const bool desc = soap_bool(params, "desc");
    const bool with_image = soap_bool(params, "addimage");
    const char *id_text = soap_string(params, "id");
    const char *name = soap_string(params, "name");

    // Two service names share this method: "contactLookupById" contains "Id",
    // "contactLookupByName" does not. A look-up by id that brings no id falls through to the
    // search by name.
    if (method && std::strstr(method, "Id") && id_text && *id_text) {
        int id = 0;
        // An id that is not a number answers an empty list, not a fault.
        if (!parse_id(id_text, &id))
            return result;
        append_contacts(contact_lookup_by_id_soap(id, {soap_owner_pattern(user), mask}, desc), result,
                        with_image);
        return result;
    }
    if (!name || !*name)
        return result;

    // Each term between commas: "%term%" (a term of one or two characters
    // only "term%"), or as given with "exact"; without a leading '%' its
    // leading blanks go.  Each pattern is written once, into a block of its
    // size, and bound where it lies.
    const bool exact = soap_bool(params, "exact");
    // "Meier,Jo" gives "%Meier%" and "Jo%". The length is taken with the blanks: " J" has two
    // characters and becomes "J%", while " Jo" has three and becomes "% Jo%", its blank kept.
    std::vector<std::string> patterns;
    const std::string_view text = name;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the count is npos, which substr takes as everything up to the
        // end.
        std::string_view term = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const bool leading = !exact && term.size() > 2;
        // A term of blanks alone, or an empty one, makes find_first_not_of return npos; min holds
        // that to the term's size, because removing more than the view holds is undefined.
        if (!leading)
            term.remove_prefix(std::min(term.find_first_not_of(' '), term.size()));
        // The reference is good until the next emplace_back, which may move the strings, so it
        // must not be kept beyond this turn of the loop.
        std::string &pattern = patterns.emplace_back();
        // Room for the term and a '%' on both sides, so the appends below do not reallocate.
        pattern.reserve(term.size() + 2);
        if (leading)
            pattern += '%';
        pattern += term;
        if (!exact)
            pattern += '%';
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // append_contacts steps through the rows before it returns, so the patterns are still alive
    // whenever the query reads them.
    append_contacts(contact_lookup_by_patterns_soap(patterns, {soap_owner_pattern(user), mask}, desc), result,
                    with_image);
    return result;
}

SOAP_METHOD(method_contact_lookup_by_number)
{
    XMLRPC_VALUE result = soap_array("contacts");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    const char *number = soap_string(params, "number");
    if (!number || !*number)
        return result;
    const int mask = mask_of(params);
    const bool with_image = soap_bool(params, "addimage");
    std::string normal = soap_normalize(number);
    // Without "exact" the number is a prefix: 030123 also finds 03012345.
    if (!soap_bool(params, "exact"))
        normal += "%";

    // This query knows nothing of the user. It yields candidate ids, and the access rule is
    // applied to each contact further down.
    contact_rows numbers = contact_ids_by_realnumber_soap(normal.c_str(), number);
    std::set<int> seen;
    while (numbers.step()) {
        const int id = numbers.integer("id");
        // A contact with several matching numbers comes up several times. The id is noted before
        // the access check, so a contact the user may not see is not queried again either.
        if (!seen.insert(id).second)
            continue;
        // A contact outside the user's reach gives no row here and is left out without a sign to
        // the client.
        contact_rows contact = contact_by_id_soap(id, {soap_owner_pattern(user), mask});
        if (contact.step())
            soap_add(result, soap_contact_object(contact, with_image));
    }
    return result;
}

SOAP_METHOD(method_contact_lookup_complex)
{
    XMLRPC_VALUE result = soap_array("contacts");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    const int mask = mask_of(params);
    const bool with_image = soap_bool(params, "addimage");
    std::vector<contact_condition> terms;
    if (XMLRPC_VALUE conditions = soap_array_param(params, "conditions"))
        for (XMLRPC_VALUE c = XMLRPC_VectorRewind(conditions); c; c = XMLRPC_VectorNext(conditions)) {
            const char *table = soap_string(c, "table");
            const char *attribute = soap_string(c, "attribute");
            const char *value = soap_string(c, "value");
            // An incomplete condition, or one with an empty value, is skipped, and the remaining
            // ones still count.
            if (!table || !attribute || !value || !*value)
                continue;
            // Only real tables and columns count.
            if (contact_has_column(table, attribute))
                terms.push_back({table, attribute, value});
        }
    // When no condition survives, the answer is an empty list; a search without terms must not
    // turn into one for every contact.
    if (terms.empty())
        return result;
    append_contacts(contact_lookup_complex_soap(terms, {soap_owner_pattern(user), mask}), result, with_image);
    return result;
}

SOAP_METHOD(method_contact_set_image)
{
    // The status stays 0 through each refusal and failure below and becomes 1 once the file has
    // been written or removed.
    XMLRPC_VALUE result = XMLRPC_CreateValueInt("status", 0);
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    const char *id_text = soap_string(params, "id");
    int id = 0;
    // parse_id goes first because it also turns away a missing id. Mask 3 asks for both permission
    // bits, where a plain look-up asks for 1.
    if (!parse_id(id_text, &id) || !soap_contact_writable(user, id_text, 3))
        return result;
    safestring *path = safestring_new(256, 256);
    contact_image_path(id, path, false);
    log_message("writing contact image %s\n", safestring_cstr(path));
    int length = 0;
    const char *bytes = soap_base64(params, "image", &length);
    bool done = false;
    // The image's content decides what happens: bytes replace the file, while a missing, empty or
    // non-base64 "image" deletes it. Deleting an image that does not exist succeeds too, as the
    // wanted state is already there.
    if (bytes && length > 0)
        done = make_images_dir() &&
               soap_write_file(safestring_cstr(path), bytes, static_cast<std::size_t>(length));
    else
        done = unlink(safestring_cstr(path)) == 0 || errno == ENOENT;
    safestring_free(path);
    if (!done)
        return result;
    XMLRPC_SetValueInt(result, 1);
    // Clients are notified after the file is in place, so one that reloads at once gets the new
    // image. The caller's token is passed along, empty if it sent none.
    cti_notify_clients(user_name(user), "*", "changed", "key", "con_images", "token",
                       soap_text(params, "token"));
    return result;
}

namespace
{

// One import runs on the event thread to its end, so one call's work is
// bounded by what it costs, not by its contacts alone: a contact (its
// duplicate check and its indexed row) costs about two numbers or
// addresses, and its texts cost by their length (a 30,000-character name
// costs the database as much as a hundred numbers).  An element's texts
// cost one for each full kImportTextBytes, so that the short texts of real
// contacts add nothing.  The bound keeps a call near 50 ms of the event
// thread and takes the client's largest calls (20 contacts of ten numbers
// and three addresses, or 100 contacts of one number).
constexpr int kImportContactCost = 2;
// Both of those largest calls land exactly on the bound: 20 * (2 + 10 + 3) = 300 and 100 * (2 + 1)
// = 300. A cost of 300 still passes, 301 does not.
constexpr int kMaxImportCost = 300;
constexpr std::size_t kImportTextBytes = 256;

// The cost of an element's texts: the members the import reads.
int text_cost(XMLRPC_VALUE element, std::initializer_list<const char *> members)
{
    // The lengths are added up before the division, so two texts of 200 and 100 bytes cost one
    // together although neither would alone.
    std::size_t bytes = 0;
    for (const char *member : members)
        bytes += std::strlen(soap_text(element, member));
    // Held to 301, enough to break the bound by itself, so that neither the cast nor the caller's
    // sum can overflow an int. A name of 30,000 characters costs 30000 / 256 = 117.
    return static_cast<int>(std::min<std::size_t>(bytes / kImportTextBytes, kMaxImportCost + 1));
}

// Measures the whole input before the import opens its transaction, so a refused call has written
// nothing. The members listed here must match those the import reads, or some text would go
// uncounted.
bool import_within_bounds(XMLRPC_VALUE input)
{
    if (XMLRPC_VectorSize(input) > SOAP_MAX_IMPORT)
        return false;
    int cost = 0;
    for (XMLRPC_VALUE c = XMLRPC_VectorRewind(input); c; c = XMLRPC_VectorNext(input)) {
        cost += kImportContactCost + text_cost(c, {"name", "firstname", "middlename", "company", "title"});
        // The walk ends as soon as the bound is passed, so a very long list is not read to its end
        // just to be refused.
        if (XMLRPC_VALUE comms = soap_array_param(c, "communications"))
            for (XMLRPC_VALUE n = XMLRPC_VectorRewind(comms); n && cost <= kMaxImportCost;
                 n = XMLRPC_VectorNext(comms))
                cost += 1 + text_cost(n, {"number", "type", "kind"});
        if (XMLRPC_VALUE addrs = soap_array_param(c, "addresses"))
            for (XMLRPC_VALUE a = XMLRPC_VectorRewind(addrs); a && cost <= kMaxImportCost;
                 a = XMLRPC_VectorNext(addrs))
                cost += 1 + text_cost(a, {"street", "zip", "city", "country", "province", "kind"});
        if (cost > kMaxImportCost)
            return false;
    }
    return true;
}

} // namespace

SOAP_METHOD(method_contact_import)
{
    XMLRPC_VALUE result = soap_struct("response");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    XMLRPC_VALUE contacts = soap_array("contacts");
    XMLRPC_VALUE status = soap_array("status");
    // Both arrays are attached while empty and filled later through the same handles. A call
    // without contacts therefore still answers both members.
    soap_add(result, contacts);
    soap_add(result, status);
    XMLRPC_VALUE input = soap_array_param(params, "contacts");
    if (!input)
        return result;
    if (!import_within_bounds(input))
        return soap_fault(&result, "too many contacts");
    // 3 sets both permission bits that mask_of can ask for; 0 sets neither, which leaves access to
    // the owner rule.
    const int permissions = soap_bool(params, "create_public") ? 3 : 0;
    const bool checkdup = soap_bool(params, "checkdup");
    const bool echo = soap_bool(params, "echo");
    // One transaction spans the whole call, so a failed contact insert also takes back the
    // contacts inserted before it.
    if (!contact_begin())
        return soap_fault(&result, "database error");

    for (XMLRPC_VALUE c = XMLRPC_VectorRewind(input); c; c = XMLRPC_VectorNext(input)) {
        // The state the client reads: 1 for a contact inserted now, 2 for one that already
        // existed.
        int state_code = 1;
        int id = -1;
        if (checkdup) {
            const int duplicate = contact_find_duplicate(soap_text(c, "name"), soap_text(c, "firstname"),
                                                         soap_text(c, "company"));
            // -1 means no duplicate. For a duplicate the stored contact stays untouched: the
            // numbers and addresses sent with it are not added, and its existing id is reported.
            if (duplicate != -1) {
                state_code = 2;
                id = duplicate;
            }
        }
        if (state_code == 1) {
            contact_new row;
            row.name = soap_text(c, "name");
            row.firstname = soap_text(c, "firstname");
            row.middlename = soap_text(c, "middlename");
            row.company = soap_text(c, "company");
            row.title = soap_text(c, "title");
            row.owner = user_name(user);
            row.lng_id = contact_language_id();
            row.permissions = permissions;
            const long long inserted = contact_insert_imported(row);
            if (inserted < 0) {
                // The rollback comes before the fault, because the transaction must not stay open
                // after this method returns.
                contact_rollback();
                return soap_fault(&result, "database error");
            }
            id = static_cast<int>(inserted);
            if (XMLRPC_VALUE comms = soap_array_param(c, "communications"))
                for (XMLRPC_VALUE n = XMLRPC_VectorRewind(comms); n; n = XMLRPC_VectorNext(comms)) {
                    const char *number = soap_text(n, "number");
                    contact_number row;
                    row.id = std::to_string(id);
                    row.number = number;
                    // The number is kept twice: as the client wrote it, and normalised for the
                    // look-up by number.
                    row.realnumber = soap_normalize(number);
                    row.type_id = commtype_id(soap_text(n, "type"));
                    row.kind_id = commkind_id(soap_text(n, "kind"));
                    row.standard = 1;
                    row.powerdial = 0;
                    contact_add_number(row);
                }
            if (XMLRPC_VALUE addrs = soap_array_param(c, "addresses"))
                for (XMLRPC_VALUE a = XMLRPC_VectorRewind(addrs); a; a = XMLRPC_VectorNext(addrs)) {
                    contact_address row;
                    row.id = id;
                    row.street = soap_text(a, "street");
                    row.zip = soap_text(a, "zip");
                    row.city = soap_text(a, "city");
                    row.country = soap_text(a, "country");
                    row.province = soap_text(a, "province");
                    row.kind_id = addrkind_id(soap_text(a, "kind"));
                    contact_add_address(row);
                }
        }
        // Each input contact gets one entry, duplicates included, in the order of the input, so
        // the client can match them by position.
        XMLRPC_VALUE entry = soap_struct(nullptr);
        soap_add_int(entry, "state", state_code);
        soap_add_string(entry, "id", std::to_string(id).c_str());
        soap_add(status, entry);
        // The contact is read back from the store, so the client sees what was saved, or for a
        // duplicate what was there before.
        if (echo)
            soap_add(contacts, soap_contact_object_by_id(id, false));
    }
    // Until the commit succeeds the states gathered above are provisional; if it fails, the fault
    // replaces them all.
    if (!contact_commit()) {
        contact_rollback();
        return soap_fault(&result, "database error");
    }
    return result;
}

SOAP_METHOD(method_contact_delete)
{
    XMLRPC_VALUE result = XMLRPC_CreateValueInt("status", 1);
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    int deleted = 0;
    // The result is remembered because the deletes run either way, and a transaction that this
    // call did not begin is not its to commit.
    const bool own_transaction = contact_begin();
    if (XMLRPC_VALUE ids = soap_array_param(params, "ids"))
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(ids); v; v = XMLRPC_VectorNext(ids)) {
            int id = 0;
            // An element that is not a string becomes empty text, which parse_id refuses, so it is
            // skipped like a malformed id.
            const char *text = XMLRPC_GetValueType(v) == xmlrpc_string ? XMLRPC_GetValueString(v) : "";
            if (!parse_id(text, &id))
                continue;
            // Only the owner deletes, administrators included.
            if (!contact_owned_by(id, user_name(user)))
                continue;
            contact_delete_with_children(id);
            ++deleted;
        }
    if (own_transaction)
        contact_commit();
    // One deleted contact is enough for 1: of three ids sent, two of them owned by others, the
    // status is still 1. It is 0 when none was deleted.
    XMLRPC_SetValueInt(result, deleted > 0 ? 1 : 0);
    return result;
}

SOAP_METHOD(method_contact_get_field_info)
{
    XMLRPC_VALUE result = soap_struct("info");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    XMLRPC_VALUE communication = soap_array("communication");
    contact_rows comm = contact_number_field_counts();
    // The query groups by id numbers; the reply carries their names and descriptions instead, so
    // the client needs no table of ids.
    while (comm.step()) {
        XMLRPC_VALUE row = soap_struct(nullptr);
        const int type = comm.integer("t");
        const int kind = comm.integer("k");
        soap_add_int(row, "c", comm.integer("c"));
        soap_add_string(row, "type_desc", lookup(commtype_description, type).c_str());
        soap_add_string(row, "type", lookup(commtype_name, type).c_str());
        soap_add_string(row, "kind_desc", lookup(commkind_description, kind).c_str());
        soap_add_string(row, "kind", lookup(commkind_name, kind).c_str());
        soap_add(communication, row);
    }
    soap_add(result, communication);
    XMLRPC_VALUE address = soap_array("address");
    contact_rows addr = contact_address_field_counts();
    while (addr.step()) {
        XMLRPC_VALUE row = soap_struct(nullptr);
        const int kind = addr.integer("k");
        soap_add_int(row, "c", addr.integer("c"));
        soap_add_string(row, "kind_desc", lookup(addrkind_description, kind).c_str());
        soap_add_string(row, "kind", kind != 0 ? "private" : "business");
        soap_add(address, row);
    }
    soap_add(result, address);
    return result;
}

SOAP_METHOD(method_contact_export)
{
    XMLRPC_VALUE result = nullptr;
    // The export lives in a session, so user and password alone do not suffice here. A missing
    // "sid" leaves a fault in result, while an unknown one leaves it null.
    session_object *session = soap_session_of(params, &result);
    if (!session)
        return result;
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    const char *method = XMLRPC_RequestGetMethodName(request);

    // "contactExportStart" sets up the state and answers the count; "contactExport" then fetches
    // one page per call until nothing is left.
    if (method && std::strstr(method, "Start")) {
        auto *task = new export_state;
        const int max_in_set = soap_int(params, "max_in_set");
        // A missing "max_in_set" reads as 0 and becomes 1, like a negative one. A page size of
        // zero would never move the offset on.
        task->page_size = max_in_set < 2 ? 1 : max_in_set;
        // A new start drops an export still under way. It has to happen before the new task is
        // added under the same key.
        session_remove_task(session, kExportTask);
        if (XMLRPC_VALUE conditions = soap_array_param(params, "conditions"))
            for (XMLRPC_VALUE v = XMLRPC_VectorRewind(conditions); v; v = XMLRPC_VectorNext(conditions))
                if (XMLRPC_GetValueType(v) == xmlrpc_string)
                    task->values.emplace_back(XMLRPC_GetValueString(v) ? XMLRPC_GetValueString(v) : "");
        // Count and pages must use the same owner pattern and values, or remaining would not match
        // the rows that the pages deliver.
        task->remaining = contact_export_count(soap_owner_pattern(user), task->values);
        result = XMLRPC_CreateValueInt("count", task->remaining);
        session_add_task(session, kExportTask, task, 0, export_state_free);
        return result;
    }

    auto *task = static_cast<export_state *>(session_find_task(session, kExportTask, 0));
    // A page call without a start, or after the last page, has no task and answers no value.
    if (!task)
        return nullptr;
    contact_rows query =
        contact_export_page(soap_owner_pattern(user), task->values, task->page_size, task->offset);
    result = soap_array("contacts");
    int rows = 0;
    while (query.step()) {
        soap_add(result, soap_contact_object(query, false));
        ++rows;
    }
    // With five contacts and a page size of 2 the offsets are 0, 2 and 4, and remaining goes from
    // 5 to 3, 1 and 0. The third call thus removes the task.
    task->offset += task->page_size;
    task->remaining -= rows;
    // This must stay the last use of task, since removing it from the session ends the state's
    // life.
    if (task->remaining <= 0)
        session_remove_task(session, kExportTask);
    return result;
}

SOAP_METHOD(method_contact_assign_number)
{
    XMLRPC_VALUE result = soap_struct("response");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    XMLRPC_VALUE contacts = soap_array("contacts");
    soap_add(result, contacts);
    const char *id_text = soap_string(params, "id");
    const char *number = soap_string(params, "number");
    int id = 0;
    // A missing parameter, a malformed id and a contact the user may not write all answer the same
    // empty list, so the client cannot tell them apart.
    if (!id_text || !number || !parse_id(id_text, &id) || !soap_contact_writable(user, id_text, 3))
        return result;
    contact_number row;
    // The type and kind are not set and keep the defaults of contact_number; the import, by
    // contrast, looks both up from the client's texts.
    row.id = std::to_string(id);
    row.number = number;
    row.realnumber = soap_normalize(number);
    row.standard = 0;
    row.powerdial = 0;
    // A negative result means that the number was not stored, and the list stays empty. On success
    // the contact is read anew, so the reply already includes the number.
    if (contact_add_number(row) >= 0)
        soap_add(contacts, soap_contact_object_by_id(id, false));
    return result;
}
