// SOAP methods beside the contacts: extension names, kinds and pictures,
// the user list, client sessions, the client's settings stored per user
// and the update check of the client program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "server/apps/soap_methods.h"
#include "server/base/keyvalue.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/platform/jx_console.h"
#include "server/records/contact_db.h"
#include "server/records/update_lookup.h"
#include "server/shell/jxcti.h"
#include "server/web/smthttp.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"

namespace
{

void console(const std::string &line)
{
    jx_console_print(line.c_str());
}

// Builds the path in a scratch safestring and copies it into a std::string before freeing the
// scratch, so the caller owns the text and has nothing to release.
std::string image_path(int extension)
{
    safestring *path = safestring_new(256, 256);
    extension_image_path(extension, path, false);
    std::string text = safestring_cstr(path);
    safestring_free(path);
    return text;
}

// An extension number: decimal digits only.
bool parse_extension(const char *text, int *number)
{
    // Nine digits at most keep the number inside an int: 999999999 fits where ten digits might
    // not. The strspn test refuses signs, spaces and trailing letters, which atoi would let pass,
    // so "12a" fails while "007" gives 7. Null and empty texts are refused first, and number is
    // then left untouched.
    if (!text || !*text || std::strlen(text) > 9 || std::strspn(text, "0123456789") != std::strlen(text))
        return false;
    *number = std::atoi(text);
    return true;
}

// Whether the user's settings stay within their bounds after the changes.
bool settings_fit(user_object *user, const std::vector<std::pair<std::string, const char *>> &changes)
{
    // Keyed by name, so a setting sent twice in one request counts once, with its last length,
    // just as the later change overwrites the earlier one when they are made.
    std::unordered_map<std::string, std::size_t> changed; // name -> new value length, npos: removed
    for (const auto &[name, value] : changes) {
        const std::size_t length = value ? std::strlen(value) : std::string::npos;
        // The name is held to the same bound as the value. A removal skips this test because it
        // stores nothing.
        if (value && (length > USER_SETTING_VALUE_MAX || name.size() > USER_SETTING_VALUE_MAX))
            return false;
        changed[name] = length;
    }
    // Works out the size after the changes without making them: for each changed name the old
    // entry is taken off and the new one added. A 9-character name going from a 5-character to a
    // 20-character value subtracts 14 and adds 29, so the total grows by 15; removing it just
    // subtracts the 14.
    std::size_t total = user_settings_size(user);
    for (const auto &[name, length] : changed) {
        if (safestring *old = variables_get_ss(user->settings, name.c_str()))
            total -= name.size() + old->length;
        if (length != std::string::npos)
            total += name.size() + length;
    }
    return total <= USER_SETTINGS_TOTAL_MAX;
}

} // namespace

SOAP_METHOD(method_get_ext_infos)
{
    // The result exists before the log-in check because a refused log-in puts its fault into this
    // slot; the early return then hands back the fault instead of the list.
    XMLRPC_VALUE result = soap_array("ext_info");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    // Without a loaded "local" pool the caller gets an empty list, not a fault.
    cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
    if (!pool || !pool->loaded)
        return result;
    XMLRPC_VALUE exts = soap_array_param(params, "exts");
    if (!exts)
        return result;
    for (XMLRPC_VALUE v = XMLRPC_VectorRewind(exts); v; v = XMLRPC_VectorNext(exts)) {
        if (XMLRPC_GetValueType(v) != xmlrpc_int)
            continue;
        const int asked = XMLRPC_GetValueInt(v);
        // Just the low eight bits select the subscriber, while the reply's "ext" carries the
        // number as asked, so the client can match entries to its request. Asking for 261 (0x105)
        // looks up subscriber 5 and answers with ext 261.
        const int subscriber = asked & 0xff;
        int number = subscriber_to_extension(pool, static_cast<std::uint16_t>(subscriber));
        // An index without an extension is left out; the offset would
        // otherwise make every such index the extension "offset".
        if (number == 0)
            continue;
        // From here on number includes the offset: extension 20 with an offset of 100 is reported
        // as "120", and its picture is looked up under 120. The name and the type still go by the
        // subscriber index.
        if (pool->description)
            number += pool->description->number_offset;
        XMLRPC_VALUE info = soap_struct(nullptr);
        soap_add_int(info, "ext", asked);
        soap_add_string(info, "number", std::to_string(number).c_str());
        safestring *name = safestring_new(64, 64);
        extension_display_name(pool, subscriber, name, 0);
        soap_add_string(info, "name", safestring_cstr(name));
        safestring_free(name);
        soap_add_int(info, "type", static_cast<int>(subscriber_kind_of(pool, subscriber)));
        std::string bytes;
        // A picture that cannot be read just leaves "image" out; the entry itself is still added.
        if (soap_read_file(image_path(number).c_str(), &bytes))
            soap_add_base64(info, "image", bytes);
        soap_add(result, info);
    }
    return result;
}

SOAP_METHOD(method_pbx_set_ext_images)
{
    // Status starts at 0 and becomes 1 at the end, so a return on failure needs no further change
    // to the result.
    XMLRPC_VALUE result = XMLRPC_CreateValueInt("status", 0);
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    bool failed = false;
    // Without "exts" the loop is skipped and the call still ends with status 1 and a notification.
    if (XMLRPC_VALUE exts = soap_array_param(params, "exts"))
        for (XMLRPC_VALUE e = XMLRPC_VectorRewind(exts); e; e = XMLRPC_VectorNext(exts)) {
            const char *number_text = soap_string(e, "number");
            int number = 0;
            // An entry with a malformed number, or one the user may not use, is passed over
            // without counting as a failure, so status 1 does not mean that all entries were
            // applied.
            if (!parse_extension(number_text, &number) || !soap_may_use_extension(user, number_text))
                continue;
            std::string path = image_path(number);
            log_message("writing extension image %s\n", path.c_str());
            int length = 0;
            const char *bytes = soap_base64(e, "image", &length);
            // Bytes replace the picture; a missing, empty or wrongly typed "image" deletes it.
            if (bytes && length > 0) {
                // Makes the last directory of the path if needed: "a/b/7" gives "a/b". mkdir
                // creates a single level, so "a" must exist already. EEXIST is the normal case
                // once a first picture has been stored.
                std::string dir = path.substr(0, path.find_last_of('/'));
                if ((mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) ||
                    !soap_write_file(path.c_str(), bytes, static_cast<std::size_t>(length)))
                    failed = true;
            } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                // ENOENT is not a failure, since a picture that was never there is already gone as
                // asked.
                failed = true;
            }
        }
    // The loop has tried the remaining entries even after a failure. One failed picture keeps the
    // status at 0 and holds back the notification, but pictures already written stay.
    if (failed)
        return result;
    XMLRPC_SetValueInt(result, 1);
    cti_notify_clients(user_name(user), "*", "changed", "key", "ext_images", "token",
                       soap_text(params, "token"));
    return result;
}

SOAP_METHOD(method_devezer_get_user_list)
{
    XMLRPC_VALUE result = soap_array("userlist");
    if (!soap_check_login(params, &result))
        return result;
    // The iterator is created after the log-in check, so the early return has none to free.
    hashtab_iter *it = user_manager_iter_new(web_users);
    while (auto *user = static_cast<user_object *>(hashtab_iter_next(it)))
        soap_add(result, XMLRPC_CreateValueString(nullptr, user_name(user), 0));
    hashtab_iter_free(it);
    return result;
}

SOAP_METHOD(method_devezer_create_session)
{
    XMLRPC_VALUE result = soap_struct("response");
    // When no session can be made the struct goes back empty, without even "valid".
    session_object *session = web_sessions ? session_new(web_sessions) : nullptr;
    if (!session)
        return result;
    // The name is stored as sent, before the password's outcome is known; on a refusal the whole
    // session is deleted below.
    variables_set(session->vars, "user", soap_text(params, "user"));
    soap_add_string(result, "version", "3.3.20");
    user_object *user = soap_password_login(soap_text(params, "user"), soap_text(params, "pwd"));
    user_session_verified(session, user);
    if (user) {
        soap_add_string(result, "sid", session->id);
        soap_add_int(result, "timenow", static_cast<int>(std::time(nullptr)));
        soap_add_int(result, "expires", static_cast<int>(session->lifetime_deadline));
        soap_add_bool(result, "valid", true);
    } else {
        // A refused log-in is answered with "valid" false rather than a fault, and the session
        // made above is removed without its id having been sent.
        session_delete(web_sessions, session->id);
        soap_add_bool(result, "valid", false);
    }
    return result;
}

SOAP_METHOD(method_devezer_validate_session)
{
    // No slot is passed, so a missing "sid" ends as "valid" false like an unknown one, instead of
    // a fault.
    session_object *session = soap_session_of(params, nullptr);
    // Valid only while the session's user still authenticates.
    bool valid = session && user_of_session(web_users, session);
    // Asking is not a plain read: a successful check also renews the session.
    if (valid)
        session_renew(session);
    return XMLRPC_CreateValueBoolean("valid", valid ? 1 : 0);
}

SOAP_METHOD(method_devezer_save_settings)
{
    XMLRPC_VALUE result = XMLRPC_CreateValueBoolean("ok", 1);
    user_object *user = soap_check_login(params, &result);
    if (!user) {
        console("method_devezer_save_settings: saving settings failed!");
        return result;
    }
    console(std::string("method_devezer_save_settings: saving settings for ") + user_name(user));
    const std::string app = soap_text(params, "app");
    // The changes in order (none: the setting goes), checked against the
    // bounds before any of them is made.
    std::vector<std::pair<std::string, const char *>> changes;
    // The names are built as copies, but the values are bare pointers, so the request's parameters
    // must stay alive and unchanged until the values have been stored below.
    if (XMLRPC_VALUE settings = soap_array_param(params, "settings"))
        for (XMLRPC_VALUE e = XMLRPC_VectorRewind(settings); e; e = XMLRPC_VectorNext(settings)) {
            const char *key = soap_string(e, "key");
            // Without a value the setting goes (without a key too: "app:").
            changes.emplace_back(app + ":" + (key ? key : ""), soap_string(e, "value"));
        }
    // Nothing has been changed yet, so a request that is too large is refused as a whole and the
    // stored settings stay as they were.
    if (!settings_fit(user, changes)) {
        console("method_devezer_save_settings: settings too large!");
        return soap_fault(&result, "settings too large");
    }
    // What each setting held, so that a file that cannot be written leaves
    // memory as the file has it.
    std::vector<std::pair<std::string, std::optional<std::string>>> before;
    for (const auto &[name, value] : changes) {
        const char *old = variables_get(user->settings, name.c_str());
        // The old text is copied before the change. An absent setting is kept as nullopt, distinct
        // from an empty text, so that undoing removes it instead of storing an empty one.
        before.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            variables_set(user->settings, name.c_str(), value);
        else
            variables_remove(user->settings, name.c_str());
    }
    if (!user_manager_save(web_users)) {
        console("method_devezer_save_settings: users file not written");
        // Undone in reverse because a name may occur twice. If a setting goes from "x" to "1" to
        // "2", the saved values are "x", then "1"; going backwards restores "1" and finally "x",
        // whereas going forwards would leave "1".
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            if (it->second)
                variables_set(user->settings, it->first.c_str(), it->second->c_str());
            else
                variables_remove(user->settings, it->first.c_str());
        }
        // The prepared "ok" value must be freed here, as a new one is returned in its place. The
        // client sees "ok" false, not a fault.
        XMLRPC_CleanupValue(result);
        return XMLRPC_CreateValueBoolean("ok", 0);
    }
    // Reached once the users file is written, so clients are not told of a change that was rolled
    // back.
    cti_notify_clients(user_name(user), user_name(user), "changed", "key", "setting", "token",
                       soap_text(params, "token"));
    return result;
}

SOAP_METHOD(method_devezer_load_settings)
{
    XMLRPC_VALUE result = soap_array("settings");
    user_object *user = soap_check_login(params, &result);
    if (!user) {
        console("method_devezer_load_settings: loading settings failed!");
        return result;
    }
    console(std::string("method_devezer_load_settings: loading settings for ") + user_name(user));
    const std::string app = soap_text(params, "app");
    hashtab_iter *it = variables_iter_new(user->settings);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(it))) {
        std::string name = kv->key ? kv->key : "";
        std::size_t first = name.find(':');
        // The part before the first colon must equal app exactly: "mail" does not pick up
        // "mail2:win". Names without a colon belong to no app and are skipped.
        if (first == std::string::npos || name.substr(0, first) != app)
            continue;
        std::size_t second = name.find(':', first + 1);
        // The key sent is at most two parts after the app. For "mail:win:pos:x" the colons are at
        // 4, 8 and 12: the first part has 8 - 4 - 1 = 3 characters, "win", then ":pos" is added
        // and the rest is dropped. "mail:win" gives just "win".
        std::string key =
            name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) {
            std::size_t third = name.find(':', second + 1);
            key += ":" + name.substr(second + 1,
                                     third == std::string::npos ? std::string::npos : third - second - 1);
        }
        XMLRPC_VALUE entry = soap_struct(nullptr);
        soap_add_string(entry, "key", key.c_str());
        soap_add_string(entry, "value", kv->value ? safestring_cstr(kv->value) : "");
        soap_add(result, entry);
    }
    hashtab_iter_free(it);
    return result;
}

SOAP_METHOD(method_devezer_update_check)
{
    XMLRPC_VALUE result = soap_struct("result");
    user_object *user = soap_check_login(params, &result);
    if (!user)
        return result;
    const char *oem = soap_text(params, "oem");
    const char *version = soap_text(params, "version");
    const char *os = soap_text(params, "os");
    const char *lng = soap_text(params, "lng");
    std::string server = soap_env(state, "SERVER_URL") ? soap_env(state, "SERVER_URL") : "";
    // Without an address from the request, the server names itself by loopback and its own HTTP
    // port.
    if (server.empty())
        server = "http://127.0.0.1:" + std::to_string(smthttp_port()) + "/";
    char line[1024];
    // The texts come from the client and may be long; snprintf cuts the console line at the
    // buffer's size, while the lookups below still get them in full.
    std::snprintf(line, sizeof line,
                  "method_devezer_update_check: checking version for %s (%s, %s, os: %s, lng: %s) server: %s",
                  user_name(user), oem, version, os, lng, server.c_str());
    console(line);

    // These four are freed together at the end, so a return added in between would have to free
    // them too.
    safestring *pattern = safestring_new(128, 128);
    safestring *info = safestring_new(256, 256);
    safestring *url = safestring_new(256, 256);
    safestring *newer = safestring_new(32, 32);
    int mode = 0;
    int code = update_xml_match(oem, os, lng, pattern, info, &mode);
    if (code == UPDATE_MATCH_FOUND) {
        // Overwrites the match's code, so "update_code" reports the search for a newer program
        // when an entry matched, and the failed match otherwise.
        code = update_find_newer(os, safestring_cstr(pattern), version, server.c_str(), url, newer);
        soap_add_string(result, "url", safestring_cstr(url));
        soap_add_string(result, "info", safestring_cstr(info));
        // A fixed address is answered with the pattern instead of a version; the other outcomes of
        // the search carry "version".
        if (code == UPDATE_FIXED_ADDRESS)
            soap_add_string(result, "pattern", safestring_cstr(pattern));
        else
            soap_add_string(result, "version", safestring_cstr(newer));
    }
    soap_add_int(result, "mode", mode);
    soap_add_int(result, "update_code", code);
    std::snprintf(line, sizeof line, "method_devezer_update_check: result %i %s (%s)", code,
                  safestring_cstr(url), safestring_cstr(info));
    console(line);
    for (safestring *s : {pattern, info, url, newer})
        safestring_free(s);
    return result;
}
