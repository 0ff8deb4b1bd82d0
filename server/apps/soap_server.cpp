// The SOAP server object, the request cycle, log-in, faults and the shared
// helpers of the SOAP methods.
#include "server/apps/soap_server.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/apps/soap_methods.h"
#include "server/base/login_throttle.h"
#include "server/base/safestring.h"
#include "server/base/utf8.h"
#include "server/base/variables.h"
#include "server/codec/soap_body.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/records/contact_db.h"
#include "server/shell/session_password.h"
#include "server/web/smthttp.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"

namespace
{

XMLRPC_SERVER server_object = nullptr;
// The request being answered: its address and reply queue count the log-ins.
nl_state *g_request_state = nullptr;
// The password of the request being answered, checked off the event thread.
const soap_login_check *g_checked = nullptr;

void console(const std::string &line)
{
    jx_console_print(line.c_str());
}

// ------------------------------------------------------------ the table

struct method_row {
    const char *name;
    soap_method method;
};

constexpr method_row kMethods[] = {
    {"contactLookupByName", method_contact_lookup},
    {"contactLookupById", method_contact_lookup},
    {"contactLookupByNumber", method_contact_lookup_by_number},
    {"contactLookupComplex", method_contact_lookup_complex},
    {"contactSetImage", method_contact_set_image},
    {"contactImportContacts", method_contact_import},
    {"contactDeleteContacts", method_contact_delete},
    {"contactPutScratch", method_contact_put_scratch},
    {"contactGetScratch", method_contact_get_scratch},
    {"contactGetCallerList", method_contact_get_callerlist},
    {"contactDeleteFromCallerList", method_contact_delete_from_callerlist},
    {"contactUpdateCallerList", method_contact_update_callerlist},
    {"contactPutReminder", method_contact_put_reminder},
    {"contactGetReminderList", method_contact_get_reminder_list},
    {"contactDeleteFromReminderList", method_contact_delete_from_reminder_list},
    {"contactGetFieldInfo", method_contact_get_field_info},
    {"contactExport", method_contact_export},
    {"contactExportStart", method_contact_export},
    {"contactAssignNumberToContact", method_contact_assign_number},
    {"contactDial", method_contact_dial},
    {"contactGetExtInfos", method_get_ext_infos},
    {"pbxGetExtInfos", method_get_ext_infos},
    {"pbxSetExtImages", method_pbx_set_ext_images},
    {"devezerGetUserList", method_devezer_get_user_list},
    {"devezerCreateSession", method_devezer_create_session},
    {"devezerValidateSession", method_devezer_validate_session},
    {"devezerSaveSettings", method_devezer_save_settings},
    {"devezerLoadSettings", method_devezer_load_settings},
    {"devezerUpdateCheck", method_devezer_update_check},
};

XMLRPC_VALUE method_add(XMLRPC_VALUE params, XMLRPC_REQUEST, nl_state *)
{
    // The first two members in their order, whatever their names.  A double
    // counts truncated and held to the int range; the sum wraps as a 32-bit
    // int does, whatever a caller sends.
    std::int64_t sum = 0;
    int taken = 0;
    if (params && XMLRPC_GetValueType(params) == xmlrpc_vector)
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(params); v && taken < 2; v = XMLRPC_VectorNext(params)) {
            if (XMLRPC_GetValueType(v) == xmlrpc_int) {
                sum += XMLRPC_GetValueInt(v);
            } else if (XMLRPC_GetValueType(v) == xmlrpc_double) {
                const double d = std::trunc(XMLRPC_GetValueDouble(v));
                if (!std::isnan(d))
                    sum += static_cast<std::int64_t>(std::clamp(d, double(INT_MIN), double(INT_MAX)));
            }
            ++taken;
        }
    return XMLRPC_CreateValueInt(nullptr, static_cast<int>(static_cast<std::uint32_t>(sum)));
}

// Every name reaches the library through this one callback; the table
// row of the request's method name does the work.
XMLRPC_VALUE dispatch(XMLRPC_SERVER, XMLRPC_REQUEST request, void *user_data)
{
    const char *name = XMLRPC_RequestGetMethodName(request);
    XMLRPC_VALUE params = XMLRPC_RequestGetData(request);
    auto *state = static_cast<nl_state *>(user_data);
    if (name && std::strcmp(name, "add") == 0)
        return method_add(params, request, state);
    for (const method_row &row : kMethods)
        if (name && std::strcmp(name, row.name) == 0)
            return row.method(params, request, state);
    return nullptr;
}

// ------------------------------------------------------- request cycle

// No byte with its high bit set, looked at eight at a time.
bool is_ascii(const char *text, std::size_t size)
{
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        bits |= word;
    }
    for (; i < size; ++i)
        bits |= static_cast<unsigned char>(text[i]);
    return (bits & 0x8080808080808080ULL) == 0;
}

// Strings arrive in UTF-8; the server's texts are ISO-8859-1.  A text of
// ASCII only reads the same in both and stays as it is.
void to_latin1(XMLRPC_VALUE value)
{
    if (!value)
        return;
    if (XMLRPC_GetValueType(value) == xmlrpc_string) {
        const char *text = XMLRPC_GetValueString(value);
        const int size = XMLRPC_GetValueStringLen(value);
        if (text && is_ascii(text, static_cast<std::size_t>(size)))
            return;
        int length = 0;
        char *latin1 = utf8_to_latin1(text ? text : "", size, &length, "ISO-8859-1");
        XMLRPC_SetValueString(value, latin1, length);
        jx_free(latin1);
    } else if (XMLRPC_GetValueType(value) == xmlrpc_vector) {
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(value); v; v = XMLRPC_VectorNext(value))
            to_latin1(v);
    }
}

// The library converts the element tree recursively: a deep enough body
// overflows the stack.  Real requests nest about a dozen levels.  Anyone
// may send a body, before any log-in, and the library spends some
// microseconds and a few hundred bytes on each element.  The largest real
// calls are a contact import of 20 contacts (about 2,300 elements, some
// 200 KB) and the settings at their per-user bound of 1 MiB (more once
// written as XML); the bounds leave room above both.
// Real envelopes declare a handful of namespaces, on the envelope.
constexpr soap_body_bounds kBounds{SOAP_MAX_BODY, 64, 25000, 64, 25000};

// The fault for a body the library must not see, or null: one that is not
// well-formed answers the parse fault (the standard text of -32700 and
// where the error is, as the library words it); an encoding expat does not
// know -32701, a declared encoding the first bytes contradict -32702 (bytes
// that do not fit their encoding are not well-formed); an over-long
// array type, too deep a nesting, too many elements, too many bytes, a
// document type or a shape the service does not speak the invalid-request
// fault; a header entry that must be understood the MustUnderstand fault
// of SOAP 1.1.  An unknown method is not refused here: it gets the
// library's own "method not found".
XMLRPC_VALUE refused_fault(const soap_body_result &body)
{
    if (body.verdict == soap_body_verdict::ok || body.verdict == soap_body_verdict::unknown_method)
        return nullptr;
    if (body.verdict == soap_body_verdict::must_understand) {
        // In SOAP's own member names, which the library writes as they are.
        XMLRPC_VALUE fault = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
        XMLRPC_VectorAppendString(fault, "faultcode", SOAP_BODY_MUST_UNDERSTAND, 0);
        XMLRPC_VectorAppendString(fault, "faultstring", body.refusal, 0);
        return fault;
    }
    if (body.verdict == soap_body_verdict::malformed) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "error occurred at line %lu, column %lu, byte index %ld\n\tdescription: %s", body.line,
                      body.column, body.index, body.description ? body.description : "");
        return XMLRPC_UtilityCreateFault(-32700, text);
    }
    return XMLRPC_UtilityCreateFault(soap_body_fault_code(body.verdict), body.refusal ? body.refusal : "");
}

// A parser turns a raw CR inside a value into a line feed: each CR is
// written as a character reference, so that the client reads it back.
// The library writes no CR of its own; every one is a value's.
void write_reply(safestring *out, const char *text, int size)
{
    std::string_view rest(text, static_cast<std::size_t>(size));
    for (std::size_t cr = rest.find('\r'); cr != std::string_view::npos; cr = rest.find('\r')) {
        safestring_append_bytes(out, rest.data(), cr);
        safestring_append_bytes(out, "&#13;", 5);
        rest.remove_prefix(cr + 1);
    }
    safestring_append_bytes(out, rest.data(), rest.size());
}

// The gate's list of the service's methods: the table and "add".
bool is_method(std::string_view name)
{
    if (name == "add")
        return true;
    for (const method_row &row : kMethods)
        if (name == row.name)
            return true;
    return false;
}

// The request of a body the gate took: the library parses the text the
// gate wrote.  A call without parameters, which the library would leak
// the head of, and a call of an unknown method (answered by the library's
// "method not found") become a request of that name with an empty
// parameter struct instead.
XMLRPC_REQUEST parse_request(const soap_body_result &checked, XMLRPC_REQUEST_INPUT_OPTIONS options)
{
    if (checked.verdict == soap_body_verdict::ok && checked.values > 0)
        return XMLRPC_REQUEST_FromXML(checked.text.c_str(), static_cast<int>(checked.text.size()), options);
    XMLRPC_REQUEST request = XMLRPC_RequestNew();
    XMLRPC_RequestSetRequestType(request, xmlrpc_request_call);
    XMLRPC_RequestSetMethodName(request, checked.method.c_str());
    XMLRPC_RequestSetData(request, XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct));
    return request;
}

} // namespace

// ---------------------------------------------------------------- server

void soap_server_create()
{
    JX_ASSERT(!server_object);
    server_object = XMLRPC_ServerCreate();
    console("Enabled SOAP");
}

void soap_server_free()
{
    if (server_object)
        XMLRPC_ServerDestroy(server_object);
    server_object = nullptr;
}

XMLRPC_SERVER soap_server()
{
    return server_object;
}

void soap_register_methods(XMLRPC_SERVER server)
{
    for (const method_row &row : kMethods)
        XMLRPC_ServerRegisterMethod(server, row.name, dispatch);
}

void soap_register_add(XMLRPC_SERVER server)
{
    XMLRPC_ServerRegisterMethod(server, "add", dispatch);
}

soap_login_check::~soap_login_check()
{
    explicit_bzero(password.data(), password.size());
}

soap_parsed::~soap_parsed()
{
    if (refused)
        XMLRPC_CleanupValue(refused);
    if (request)
        XMLRPC_RequestFree(request, 1);
}

std::unique_ptr<soap_parsed> soap_parse(const char *body, std::size_t length)
{
    auto parsed = std::make_unique<soap_parsed>();
    // Parsed without the library's own conversion: the strict converter
    // of soap_handle turns what ISO-8859-1 cannot hold into '?'.
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS input{};
    input.xml_elem_opts.encoding = "UTF-8";
    // The library reads only the text the gate wrote from its own parse.
    const soap_body_shape shape{false, is_method};
    soap_body_result checked = soap_body_prepare(std::string_view(body, length), kBounds, shape);
    parsed->gate = checked.counts;
    parsed->refused = refused_fault(checked);
    if (parsed->refused)
        return parsed;
    parsed->request = parse_request(checked, &input);
    return parsed;
}

int soap_handle(const char *body, std::size_t length, nl_state *state, safestring *out,
                soap_login_check *check, soap_parsed *parsed)
{
    if (!server_object)
        return 0;
    std::unique_ptr<soap_parsed> own;
    if (!parsed) {
        own = soap_parse(body, length);
        parsed = own.get();
    }
    XMLRPC_VALUE refused = parsed->refused;
    XMLRPC_REQUEST request = parsed->request;
    const char *method = request ? XMLRPC_RequestGetMethodName(request) : nullptr;
    if (request && method && !XMLRPC_RequestGetError(request) && !parsed->latin1) {
        to_latin1(XMLRPC_RequestGetData(request));
        parsed->latin1 = true;
    }
    if (check && request && method && !XMLRPC_RequestGetError(request)) {
        // A session given its password over the control port logs in once
        // the gate has checked it: the call waits for that check.
        session_object *session = soap_session_of(XMLRPC_RequestGetData(request), nullptr);
        if (session_password_pending(session)) {
            check->session = session->id;
            return 3;
        }
    }
    if (check && !check->done && request && method && !XMLRPC_RequestGetError(request)) {
        XMLRPC_VALUE params = XMLRPC_RequestGetData(request);
        const char *name = soap_string(params, "user");
        const char *password = soap_string(params, "pwd");
        if (name && password && *password && web_users) {
            check->user = name;
            check->password = password;
            return 2;
        }
    }
    if (request && method) {
        // Anyone can send requests without a session, as many as they like:
        // their lines are counted, not each written.
        const std::string line = std::string("wsx_soap: method ") + method + " ";
        const bool known =
            !XMLRPC_RequestGetError(request) && ((check && check->done && !check->account.empty()) ||
                                                 soap_session_of(XMLRPC_RequestGetData(request), nullptr));
        if (!known)
            jx_console_print_repeating("wsx_soap: method without a session", line.c_str());
        else
            console(line);
    }
    g_request_state = state;
    g_checked = check && check->done ? check : nullptr;

    XMLRPC_REQUEST response = XMLRPC_RequestNew();
    XMLRPC_RequestSetRequestType(response, xmlrpc_request_response);
    STRUCT_XMLRPC_REQUEST_OUTPUT_OPTIONS options{};
    options.xml_elem_opts.verbosity = xml_elem_pretty;
    options.xml_elem_opts.escaping = xml_elem_markup_escaping;
    options.xml_elem_opts.encoding = "UTF-8";
    options.version = xmlrpc_version_soap_1_1;
    XMLRPC_RequestSetOutputOptions(response, &options);
    if (method)
        XMLRPC_RequestSetMethodName(response, method);
    // A request that did not parse answers with the parser's fault; the
    // response takes it over (the library's own call would copy it and
    // leave the original unreleased).
    if (refused) {
        XMLRPC_RequestSetData(response, refused);
        parsed->refused = nullptr;
    } else if (request && XMLRPC_RequestGetError(request))
        XMLRPC_RequestSetData(response, XMLRPC_RequestGetError(request));
    else if (request)
        XMLRPC_RequestSetData(response, XMLRPC_ServerCallMethod(server_object, request, state));

    // The library writes the server's ISO-8859-1 bytes as they are; the
    // whole document becomes UTF-8, as it declares.
    int written = 0;
    char *xml = XMLRPC_REQUEST_ToXML(response, &written);
    int utf8_length = 0;
    char *utf8 = utf8_from_latin1(xml ? xml : "", xml ? written : 0, &utf8_length, "UTF-8");
    if (xml)
        XMLRPC_Free(xml);
    write_reply(out, utf8, utf8_length);
    jx_free(utf8);

    XMLRPC_RequestFree(response, 1);
    if (parsed->request) { // answered once: its values go with it
        XMLRPC_RequestFree(parsed->request, 1);
        parsed->request = nullptr;
    }
    g_request_state = nullptr;
    g_checked = nullptr;
    return 1;
}

// ------------------------------------------------------ log-in and faults

XMLRPC_VALUE soap_fault(XMLRPC_VALUE *slot, const char *message)
{
    if (*slot)
        XMLRPC_CleanupValue(*slot);
    *slot = XMLRPC_UtilityCreateFault(-32500, message);
    return *slot;
}

XMLRPC_VALUE soap_client_fault(XMLRPC_VALUE *slot, const char *message)
{
    if (*slot)
        XMLRPC_CleanupValue(*slot);
    // The text of an application fault, so that clients read the message
    // as before; the code of invalid parameters makes the serialiser name
    // the client as the side at fault.
    const std::string text = std::string("application error.\n\n") + (message ? message : "");
    *slot = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendString(*slot, "faultString", text.c_str(), static_cast<int>(text.size()));
    XMLRPC_VectorAppendInt(*slot, "faultCode", xmlrpc_error_invalid_params);
    return *slot;
}

session_object *soap_session_of(XMLRPC_VALUE params, XMLRPC_VALUE *slot)
{
    const char *sid = soap_string(params, "sid");
    if (!sid) {
        if (slot)
            soap_client_fault(slot, "session required");
        return nullptr;
    }
    return web_sessions ? session_find(web_sessions, sid) : nullptr;
}

// The outcome of the log-in gate's check of this request's user and
// password (counted and logged there): the account, or none, the refusal
// then waiting its delay.  A password the gate has not checked logs nobody
// in.
user_object *soap_password_login(const char *name, const char *password)
{
    if (!web_users || !g_checked || !name || !password || g_checked->user != name ||
        g_checked->password != password)
        return nullptr;
    user_object *user =
        g_checked->account.empty() ? nullptr : user_manager_find(web_users, g_checked->account.c_str());
    if (!user && g_request_state)
        login_throttle_hold(g_request_state->reply_queue.ident, g_checked->delay_ms);
    return user;
}

user_object *soap_check_login(XMLRPC_VALUE params, XMLRPC_VALUE *slot)
{
    user_object *user = nullptr;
    if (web_users) {
        if (session_object *session = soap_session_of(params, nullptr)) {
            user = user_of_session(web_users, session);
        } else {
            user = soap_password_login(soap_string(params, "user"), soap_string(params, "pwd"));
        }
    }
    if (g_request_state)
        http_connection_logged_in(g_request_state->reply_queue, user ? user_name(user) : nullptr,
                                  user_is_admin(user) != 0);
    if (!user && slot)
        soap_client_fault(slot, "invalid login");
    return user;
}

const char *soap_owner_pattern(user_object *user)
{
    return user_is_admin(user) ? "%" : user_name(user);
}

bool soap_contact_writable(user_object *user, const char *contact_id, int mask)
{
    if (!contact_db())
        return false;
    char *end = nullptr;
    long id = std::strtol(contact_id ? contact_id : "", &end, 10);
    if (!contact_id || !*contact_id || *end || id < 0 || id > 0x7fffffff)
        return false;
    return contact_by_id_soap(static_cast<int>(id), {soap_owner_pattern(user), mask}).step();
}

// ---------------------------------------------------------- parameters

XMLRPC_VALUE soap_member(XMLRPC_VALUE value, const char *name)
{
    if (!value || XMLRPC_GetValueType(value) != xmlrpc_vector)
        return nullptr;
    return XMLRPC_VectorGetValueWithID(value, name);
}

const char *soap_string(XMLRPC_VALUE value, const char *name)
{
    XMLRPC_VALUE member = soap_member(value, name);
    if (!member || XMLRPC_GetValueType(member) != xmlrpc_string)
        return nullptr;
    const char *text = XMLRPC_GetValueString(member);
    return text ? text : "";
}

const char *soap_text(XMLRPC_VALUE value, const char *name)
{
    const char *text = soap_string(value, name);
    return text ? text : "";
}

int soap_int(XMLRPC_VALUE value, const char *name)
{
    XMLRPC_VALUE member = soap_member(value, name);
    return member && XMLRPC_GetValueType(member) == xmlrpc_int ? XMLRPC_GetValueInt(member) : 0;
}

bool soap_bool(XMLRPC_VALUE value, const char *name)
{
    XMLRPC_VALUE member = soap_member(value, name);
    return member && XMLRPC_GetValueType(member) == xmlrpc_boolean && XMLRPC_GetValueBoolean(member);
}

const char *soap_base64(XMLRPC_VALUE value, const char *name, int *length)
{
    XMLRPC_VALUE member = soap_member(value, name);
    *length = 0;
    if (!member || XMLRPC_GetValueType(member) != xmlrpc_base64)
        return nullptr;
    *length = XMLRPC_GetValueStringLen(member);
    return XMLRPC_GetValueBase64(member);
}

XMLRPC_VALUE soap_array_param(XMLRPC_VALUE value, const char *name)
{
    XMLRPC_VALUE member = soap_member(value, name);
    return member && XMLRPC_GetValueType(member) == xmlrpc_vector ? member : nullptr;
}

// ------------------------------------------------------------- results

XMLRPC_VALUE soap_struct(const char *name)
{
    return XMLRPC_CreateVector(name, xmlrpc_vector_struct);
}

XMLRPC_VALUE soap_array(const char *name)
{
    return XMLRPC_CreateVector(name, xmlrpc_vector_array);
}

void soap_add(XMLRPC_VALUE vector, XMLRPC_VALUE value)
{
    if (value)
        XMLRPC_AddValueToVector(vector, value);
}

void soap_add_string(XMLRPC_VALUE vector, const char *name, const char *text)
{
    if (text)
        soap_add(vector, XMLRPC_CreateValueString(name, text, 0));
}

void soap_add_int(XMLRPC_VALUE vector, const char *name, int number)
{
    soap_add(vector, XMLRPC_CreateValueInt(name, number));
}

void soap_add_bool(XMLRPC_VALUE vector, const char *name, bool truth)
{
    soap_add(vector, XMLRPC_CreateValueBoolean(name, truth ? 1 : 0));
}

void soap_add_base64(XMLRPC_VALUE vector, const char *name, const std::string &bytes)
{
    soap_add(vector, XMLRPC_CreateValueBase64(name, bytes.data(), static_cast<int>(bytes.size())));
}

const char *soap_env(nl_state *state, const char *name)
{
    return state && state->env ? jx_strtab_get(state->env, name) : nullptr;
}

bool soap_read_file(const char *path, std::string *bytes)
{
    std::FILE *file = std::fopen(path, "rbe");
    if (!file)
        return false;
    bytes->clear();
    char buffer[8192];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, n);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool soap_write_file(const char *path, const char *bytes, std::size_t length)
{
    std::string temporary = std::string(path) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == length && close(fd) == 0;
    if (!ok || rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
