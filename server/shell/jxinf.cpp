/*
 * Answers text command lines from clients about four things: a per-user key/value storage, web
 * sessions, configuration pools and bill pools. A REQUEST message reaches the agent's one thread,
 * where serve_request decodes it and hands the line to jxinf_serve, which parses it and picks the
 * service by kind. The service fills either a reply or an error text, and that goes back to the
 * sender. The storage, the list of made sessions and the state of the current request are plain
 * globals without a lock, so they rely on that single thread. jxinf_init must run before requests
 * are sent.
 */
#include "server/shell/jxinf.h"

#include "server/base/cmdhash.h"
#include "server/base/hashtab.h"
#include "server/base/keyvalue.h"
#include "server/base/safestring.h"
#include "server/base/tools.h"
#include "server/base/xmlstr.h"
#include "server/kernel/msgdef.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smtwork.h"
#include "server/link/jxjob.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_date.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/shell/jxctrl.h"
#include "server/shell/session_password.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
MSG_DEF(inf_request, "wqsmM", &M::kind, &M::socket, &M::user, &M::size, &M::line)
// clang-format on

std::size_t encode_inf_request(unsigned char **buffer, std::uint16_t kind, std::uint32_t socket,
                               const char *user, std::uint16_t size, const void *line)
{
    return msgdef::encode<inf_request_msg>(buffer, kind, socket, user, size, line);
}

// The method name "REQUEST" must match the entry in jxinf_init's method table, which turns it into
// ev_request. defer_session_check sends a kept request again under the same name.
int send_inf_request(SMTMSG_SEND_ARGS, std::uint16_t kind, std::uint32_t socket, const char *user,
                     std::uint16_t size, const void *line)
{
    return msgdef::send<inf_request_msg>(to, from, "REQUEST", accept_event, reject_event, expire_event,
                                         timeout, kind, socket, user, size, line);
}

namespace
{

const char *const kAgentName = "jxinf";
// The bucket count of an entry's table, not a limit on its values; serve_storage enforces
// INF_STORAGE_VALUES_PER_ENTRY itself.
constexpr int kStorageBuckets = 37;
// The expiry sweep of the web sessions runs every 120 seconds (or as often
// as the server configuration's "test:session-sweep" says, for the tests).
constexpr int kSweepSeconds = 120;
// An element's length byte counts its terminating zero.
constexpr std::size_t kMaxValueBytes = 254;
// Session tasks that hold a client's text; their own type, so that no other
// object attached to a session is ever read as text.
constexpr int kTextTask = 2;

// ------------------------------------------------------------- storage

// A named entry of the storage; entries are kept per login user so that
// no user reads or overwrites another's values.
struct storage_entry {
    std::string name;
    std::string owner;
    int persistent = 0; // kept; has no effect
    // Owned by the entry: made in the constructor and freed in the destructor, so erasing an entry
    // from g_storage releases its values as well.
    hashtab *values = nullptr;

    storage_entry(std::string_view n, std::string_view o, int p)
        : name(n), owner(o), persistent(p), values(hashtab_new(kStorageBuckets, kv_descriptor()))
    {
    }
    ~storage_entry() { hashtab_free(values); }
    // A copy would share the values table, and both destructors would free it.
    storage_entry(const storage_entry &) = delete;
    storage_entry &operator=(const storage_entry &) = delete;
};

// In creation order; names repeat, lookups find the first.
std::vector<std::unique_ptr<storage_entry>> g_storage;

// Compares owner and name together, so two users may use the same name without meeting. The result
// is null when nothing matches. It points at an object held by unique_ptr, so it stays good when
// the vector grows, but not after the entry is erased.
storage_entry *storage_find(const std::string &owner, const char *name)
{
    for (auto &entry : g_storage)
        if (entry->owner == owner && entry->name == name)
            return entry.get();
    return nullptr;
}

// Looks up with a key that lives on the stack and has no value. The const_cast only satisfies the
// field's type. The result still belongs to the entry's table and must not be freed by the caller;
// null means the subkey is not there.
keyvalue *storage_value(storage_entry *entry, const char *subkey)
{
    keyvalue probe{const_cast<char *>(subkey), nullptr};
    return static_cast<keyvalue *>(hashtab_find(entry->values, &probe));
}

// Counts one owner's entries, repeated names included, so one user's entries do not use up
// another's allowance.
bool storage_full(const std::string &owner)
{
    return std::count_if(g_storage.begin(), g_storage.end(),
                         [&](const auto &e) { return e->owner == owner; }) >= INF_STORAGE_ENTRIES_PER_USER;
}

// ------------------------------------------------------------ sessions

struct made_session {
    std::string sid;
    std::string owner;
};
// Who made which session through "create". It feeds the limits in create_session and the maker's
// right in may_change_session. Sessions may end without notice here, so create_session drops stale
// records before it counts.
std::vector<made_session> g_made_sessions;
// The client address and socket of the request being served.
std::string g_request_peer;
// Set together with g_request_peer. Only the peer is cleared after a request, so an empty peer,
// not this number, tells that no check can be made.
int g_request_socket = -1;
// While this is null nobody counts as online, and get_users with online set answers an empty list.
jxinf_online_test g_online_test = nullptr;

// A password set on a session is checked by the log-in gate, off the event
// thread, so that every other client is served meanwhile
// (session_password.h): the request waits unanswered, and once the check
// is done the same request comes to this agent again, from the same
// sender, and finds the session logged in, or not.
// Set while the agent serves a request: a check may be waited for.
bool g_may_defer = false;
// The request being served needs a check there is no room for: it is
// answered "server busy", its password left to be checked again.
bool g_check_busy = false;
constexpr const char *kBusyText = "server busy";
// The session whose check the request being served waits for.
std::optional<std::string> g_deferred;

// ------------------------------------------------------------ requests

struct request {
    // Borrowed from jxinf_serve, which frees it as soon as the service returns. Whatever must
    // outlive the request has to be copied.
    cmdhash *parsed;
    std::string user_name;
    user_object *user; // none for the session service
    std::string *reply;
    std::string *error;

    const char *get(const char *name) const { return cmdhash_get(parsed, name); }
    // Returns false so that a service can set the error and leave in one statement.
    bool fail(const char *text) const
    {
        *error = text;
        return false;
    }
};

// Appends one attribute, written by xmlstr_put, to what the reply already holds. The services
// write the leading word such as "ok " before it and the closing newline after it.
void put(std::string *reply, const char *name, const char *value)
{
    safestring *s = safestring_new(64, 256);
    xmlstr_put(s, name, value);
    reply->append(safestring_cstr(s), s->length);
    safestring_free(s);
}

void put_int(std::string *reply, const char *name, long value)
{
    put(reply, name, std::to_string(value).c_str());
}

// Replaces the reply with a count line followed by the raw bytes: "abc" becomes "bin", newline,
// "3", newline, "abc". The count lets the bytes hold zeros and newlines. Callers without data pass
// null and a count of 0, which gives a header and nothing after it.
void bin_reply(std::string *reply, const void *bytes, std::size_t count)
{
    *reply = "bin\n" + std::to_string(count) + "\n";
    reply->append(static_cast<const char *>(bytes), count);
}

// A decimal attribute within [low, high]; false when missing or outside.
bool int_attribute(const request &r, const char *name, long low, long high, long *value)
{
    const char *text = r.get(name);
    if (!text || !*text)
        return false;
    // The whole text must be a number: "12x" stops at the x and is refused. A number too large for
    // long is clamped by strtol and then falls outside the ranges used here. *value is written
    // only on success.
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// --------------------------------------------------------- storage: sto

bool serve_storage(const request &r, const std::string &command)
{
    // Names may repeat because "create" adds an entry without looking for an old one. After two
    // creates of "a", set, get and del work on the first; "destroy" removes that one, and the
    // second "a" with its own values comes into view.
    const char *key = r.get("key");
    const char *subkey = r.get("subkey");
    const std::string &owner = r.user_name;
    if (command == "create") {
        if (!key)
            return r.fail("no key");
        if (storage_full(owner))
            return r.fail("Out of memory");
        g_storage.push_back(
            std::make_unique<storage_entry>(key, owner, cmdhash_get_int(r.parsed, "persistent")));
        *r.reply = "ok\n";
        return true;
    }
    if (command == "destroy") {
        // Without key or entry there is nothing to do and nothing to say.
        if (!key)
            return true;
        // The same first match that storage_find gives, but as an iterator, which erase needs.
        // Erasing runs the entry's destructor and so frees its values.
        auto it = std::find_if(g_storage.begin(), g_storage.end(),
                               [&](const auto &e) { return e->owner == owner && e->name == key; });
        if (it != g_storage.end())
            g_storage.erase(it);
        return true;
    }
    if (command == "set") {
        safestring *value = cmdhash_get_ss(r.parsed, "value");
        if (!key)
            return r.fail("no key");
        if (!subkey)
            return r.fail("no sub key");
        if (!value)
            return r.fail("no value");
        storage_entry *entry = storage_find(owner, key);
        // "set" does not need a "create" before it: a missing entry is made on the spot, under the
        // same per-user limit, with persistent 0.
        if (!entry) {
            if (storage_full(owner))
                return r.fail("Out of memory");
            g_storage.push_back(std::make_unique<storage_entry>(key, owner, 0));
            entry = g_storage.back().get();
        }
        // The limit stops new subkeys only. With the entry full, an existing subkey can still be
        // given another value.
        if (!storage_value(entry, subkey) && hashtab_count(entry->values) >= INF_STORAGE_VALUES_PER_ENTRY)
            return r.fail("Out of memory");
        if (!hashtab_replace(entry->values, keyvalue_new_ss(subkey, value)))
            return r.fail("Out of memory");
        *r.reply = "ok\n";
        return true;
    }
    if (command == "get" || command == "del") {
        if (!key)
            return r.fail("no key");
        if (!subkey)
            return r.fail("no sub key");
        storage_entry *entry = storage_find(owner, key);
        if (!entry)
            return r.fail("invalid key");
        // Deleting a subkey that is not there also answers "ok"; only a missing entry is an error.
        if (command == "del") {
            keyvalue probe{const_cast<char *>(subkey), nullptr};
            hashtab_remove(entry->values, &probe);
            *r.reply = "ok\n";
            return true;
        }
        keyvalue *kv = storage_value(entry, subkey);
        if (!kv)
            return r.fail("invalid subkey");
        *r.reply = "inf ";
        // The value goes out as a C string, so a reader gets it up to its first zero byte, unlike
        // the counted "bin" replies of the session commands.
        put(r.reply, "value", safestring_cstr(kv->value));
        *r.reply += "\n";
        return true;
    }
    return r.fail("Invalid command");
}

// --------------------------------------------------------- sessions: ses

// The settings a desktop client reads: the device interface and the
// number rules of its caller lookup.  Everything else in jxsock.ini (the
// PBX access code among it) stays in the server.
constexpr const char *kProfileKeys[] = {
    "device:interface",
    "contact:country_code",
    "contact:foreign_prefix",
    "contact:mobile_codes",
};

// Makes an empty session with no user logged in and answers its id. A client then sets "user" and
// "password" through set_var, and the password is checked when "check" or "get_right" asks for the
// user.
bool create_session(const request &r)
{
    if (!web_sessions)
        return r.fail("Out of memory");
    // Forget sessions that have ended before counting, otherwise they would use up the user's
    // limit and the total for good.
    std::erase_if(g_made_sessions,
                  [](const made_session &m) { return session_find(web_sessions, m.sid.c_str()) == nullptr; });
    auto own = std::count_if(g_made_sessions.begin(), g_made_sessions.end(),
                             [&](const made_session &m) { return m.owner == r.user_name; });
    // Two limits: one for this user, and one for the sessions made here by everybody together.
    if (own >= INF_SESSIONS_PER_USER ||
        g_made_sessions.size() >= static_cast<std::size_t>(INF_SESSIONS_TOTAL))
        return r.fail("too many sessions");
    session_object *session = session_new(web_sessions);
    if (!session)
        return r.fail("Out of memory");
    // Without this record the maker could not set the first variables, because may_change_session
    // finds no user in a fresh session.
    g_made_sessions.push_back({session->id, r.user_name});
    *r.reply = "ok ";
    put(r.reply, "sid", session->id);
    *r.reply += "\n";
    return true;
}

// The keys of the job script a page stores in its session.
bool job_script_key(std::string_view key)
{
    for (std::string_view fixed : {"job_nr", "num_jobs", "return", "return_page", "return_rebuild"})
        if (key == fixed)
            return true;
    // Besides the fixed names, "job" followed by digits alone counts: "job12" is a script key,
    // while "job", "job1a" and "jobs" are not.
    if (!key.starts_with("job") || key.size() == 3)
        return false;
    return key.substr(3).find_first_not_of("0123456789") == std::string_view::npos;
}

// Who may change a session: an administrator, the user logged in to it,
// or, while nobody is, the control user that made it.
bool may_change_session(const request &r, session_object *session)
{
    // The tests run from the strongest claim to the weakest, and the first that applies decides.
    // Without a user manager there are no users to tell apart, and everyone may. The requester may
    // be null here when the name is unknown.
    user_object *requester = web_users ? user_manager_find(web_users, r.user_name.c_str()) : nullptr;
    if (!web_users || user_is_admin(requester))
        return true;
    // Once someone is logged in, this test is final: the maker of the session loses the right
    // unless it is the same user or an administrator. Both pointers come from the same manager, so
    // comparing them compares users. An id whose user no longer exists gives false.
    if (session->auth_user_id) {
        user_object *owner = user_manager_find_by_id(web_users, session->auth_user_id);
        return owner && owner == requester;
    }
    // A session whose log-in failed (its password changed under it) still
    // names its user: that user may learn that it has none.
    const char *named = variables_get(session->vars, "user");
    if (requester && named && r.user_name == named)
        return true;
    // The last claim rests on the record that create_session kept, so it does not cover sessions
    // that were made elsewhere.
    return std::any_of(g_made_sessions.begin(), g_made_sessions.end(),
                       [&](const made_session &m) { return m.sid == session->id && m.owner == r.user_name; });
}

// The session's user.  A password set on the session is checked like a
// log-in, by the gate, before the request is answered: a failure is
// counted and logged once, and the answer waits its delay.
user_object *session_user(session_object *session)
{
    if (!web_users)
        return nullptr;
    // With no password waiting, the answer is at hand. This is also the way taken when a kept
    // request comes back after its check.
    if (!session_password_pending(session))
        return user_of_session(web_users, session);
    // Answered after the check; without an agent to wait in (a direct
    // call), nobody is logged in and the password stays.
    if (g_may_defer)
        g_deferred = session->id;
    // While a check is due the caller carries on as if nobody were logged in and builds a reply,
    // such as state "nouser". serve_request sees g_deferred and throws that reply away, so the
    // client does not get this interim answer.
    return nullptr;
}

// Commands that need no session id come first. For the others a missing session is kept as null
// instead of failing at once: "check" must answer "invalid" for it, and the remaining commands
// report their missing arguments before "invalid session".
bool serve_session(const request &r, const std::string &command)
{
    if (command == "create")
        return create_session(r);
    if (command == "get_profile") {
        const char *key = r.get("key");
        if (!key)
            return r.fail("no key");
        // The key must match an entry of kProfileKeys exactly, before the settings are read at
        // all.
        if (std::none_of(std::begin(kProfileKeys), std::end(kProfileKeys),
                         [&](const char *k) { return std::strcmp(k, key) == 0; }))
            return r.fail("access denied");
        const char *def = r.get("def");
        *r.reply = "ok ";
        put(r.reply, "value", ini_get(key, def ? def : ""));
        *r.reply += "\n";
        return true;
    }
    // Answers the names joined by commas, for example "anna,bert". The filters "online" and
    // "right" add up, and an empty or missing "right" filters nothing. Without a user manager the
    // list is empty and the answer still "ok".
    if (command == "get_users") {
        const char *right = r.get("right");
        bool online = cmdhash_get_int(r.parsed, "online") != 0;
        std::string names;
        if (web_users) {
            hashtab_iter *iter = user_manager_iter_new(web_users);
            while (auto *user = static_cast<user_object *>(hashtab_iter_next(iter))) {
                // Deleted users are still met by the iterator, so they have to be passed over
                // here.
                if (!user->name || user->deleted)
                    continue;
                if (online && !(g_online_test && g_online_test(user->name)))
                    continue;
                if (right && *right && !user_right(user, right))
                    continue;
                if (!names.empty())
                    names += ",";
                names += user->name;
            }
            hashtab_iter_free(iter);
        }
        *r.reply = "ok ";
        put(r.reply, "users", names.c_str());
        *r.reply += "\n";
        return true;
    }
    if (command == "destroy")
        return true; // no effect and no reply

    static const char *const kWithSid[] = {"check",   "set_task_data", "get_task_data",
                                           "set_var", "get_var",       "get_right"};
    // The command is checked before the sid, so that an unknown command is reported as such and
    // not as a missing sid.
    if (std::none_of(std::begin(kWithSid), std::end(kWithSid), [&](const char *c) { return command == c; }))
        return r.fail("Invalid command");
    const char *sid = r.get("sid");
    if (!sid)
        return r.fail("no sid");
    session_object *session = web_sessions ? session_find(web_sessions, sid) : nullptr;
    // Whether a session is valid and what its user may do is told only to
    // its own user (or an administrator): to anyone else it does not exist,
    // so that a session id seen elsewhere tells nothing and renews nothing.
    if (session && (command == "check" || command == "get_right") && !may_change_session(r, session))
        session = nullptr;

    if (command == "check") {
        // The four answers are "invalid", "locked", "nouser" and "valid". A locked session is
        // neither renewed nor asked for its user, so no password check starts for it.
        const char *state = "invalid";
        if (session && session_is_locked(session))
            state = "locked";
        else if (session) {
            // The session is renewed before its user is known. A request that waits for a password
            // check therefore renews it now and again when it comes back.
            session_renew(session);
            session_touch(session);
            state = session_user(session) ? "valid" : "nouser";
        }
        *r.reply = "ok ";
        put(r.reply, "state", state);
        *r.reply += "\n";
        return true;
    }
    if (command == "get_right") {
        if (!session)
            return r.fail("invalid session");
        const char *right = r.get("right");
        user_object *user = session_user(session);
        // No user, no right named and a right without a value all give the same empty value; the
        // answer is "ok" in each case.
        const char *value = user && right && *right ? user_right(user, right) : nullptr;
        *r.reply = "ok ";
        put(r.reply, "value", value ? value : "");
        *r.reply += "\n";
        return true;
    }
    if (command == "set_task_data" || command == "get_task_data") {
        // The task functions share their checks, and their order fixes which error a client sees
        // first: task, data, session, then the right to change it.
        const char *task = r.get("task");
        safestring *data = cmdhash_get_ss(r.parsed, "data");
        if (!task)
            return r.fail("no task");
        if (command == "set_task_data" && !data)
            return r.fail("no data");
        if (!session)
            return r.fail("invalid session");
        if (command == "set_task_data" && !may_change_session(r, session))
            return r.fail("access denied");
        if (command == "get_task_data") {
            // Only text tasks: a page navigator is never handed out.
            const auto *text = static_cast<const safestring *>(session_find_task(session, task, kTextTask));
            // A task that is missing, or is not of the text type, answers as zero bytes and not as
            // an error.
            bin_reply(r.reply, text ? safestring_data(text) : nullptr, text ? text->length : 0);
            return true;
        }
        session_task probe{const_cast<char *>(task), nullptr, 0, nullptr};
        // As in the storage, the limit applies to new names only; a task that exists may be set
        // again when the session is full.
        if (!hashtab_find(session->tasks, &probe) && hashtab_count(session->tasks) >= INF_SESSION_ITEMS_MAX)
            return r.fail("Out of memory");
        // The session gets a clone, because the text found in the request goes away when
        // jxinf_serve frees the parsed line. The function passed along frees the clone when the
        // session drops the task.
        if (!session_add_task(session, task, safestring_clone(data), kTextTask,
                              [](void *object) { safestring_free(static_cast<safestring *>(object)); }))
            return r.fail("Out of memory");
        *r.reply = "ok\n";
        return true;
    }
    // set_var, get_var
    const char *key = r.get("key");
    if (!key)
        return r.fail("no key");
    if (command == "set_var") {
        // A job script is written only by the server's pages: a client that
        // could set it would run its own steps under the session's user.
        if (job_script_key(key))
            return r.fail("server values");
        safestring *value = cmdhash_get_ss(r.parsed, "value");
        if (!value)
            return r.fail("no value");
        if (!session)
            return r.fail("invalid session");
        if (!may_change_session(r, session))
            return r.fail("access denied");
        // Only an administrator names another user: a session is no way to
        // try the passwords of others.
        if (std::strcmp(key, "user") == 0 && web_users &&
            !user_is_admin(user_manager_find(web_users, r.user_name.c_str())) &&
            r.user_name != safestring_cstr(value))
            return r.fail("access denied");
        // The count includes whatever the server's own pages put into the session's variables, not
        // just what clients set.
        if (!variables_get_ss(session->vars, key) &&
            hashtab_count(session->vars->table) >= INF_SESSION_ITEMS_MAX)
            return r.fail("Out of memory");
        if (!variables_set_ss(session->vars, key, value))
            return r.fail("Out of memory");
        *r.reply = "ok\n";
        return true;
    }
    // Refused before the session is looked at, so this answer is the same for a valid and an
    // invalid sid.
    if (std::strcmp(key, "user") == 0 || std::strcmp(key, "password") == 0)
        return r.fail("writeonly values");
    if (!session)
        return r.fail("invalid session");
    safestring *value = variables_get_ss(session->vars, key);
    // A variable that was not set reads as zero bytes, just like an empty one.
    bin_reply(r.reply, value ? safestring_data(value) : nullptr, value ? value->length : 0);
    return true;
}

// ---------------------------------------------------- configuration: cfg

enum { ACCESS_RAW, ACCESS_TEXT, ACCESS_BYTE, ACCESS_WORD, ACCESS_HEX };

// One element command: how its value is written in the request or reply, and whether it reads or
// writes.
struct cfg_command {
    const char *name;
    int access;
    bool set;
};
// Adding a row is enough for a new mix of coding and direction. "get_meta" is left out on purpose
// of the search in serve_config: it names no element and is handled apart.
constexpr cfg_command kCfgCommands[] = {
    {"get", ACCESS_RAW, false},        {"get_str", ACCESS_TEXT, false},  {"get_str_b", ACCESS_BYTE, false},
    {"get_str_w", ACCESS_WORD, false}, {"get_hex", ACCESS_HEX, false},   {"set", ACCESS_RAW, true},
    {"set_str_b", ACCESS_BYTE, true},  {"set_str_w", ACCESS_WORD, true}, {"set_hex", ACCESS_HEX, true},
};

// Formats an element that was found and allowed; short elements give default values, so there is
// no failure.
bool get_element(const request &r, int access, const cfg_data *element)
{
    const std::uint8_t *bytes = cfgdata_bytes(element);
    const int dl = element->dl;
    std::string *reply = r.reply;
    switch (access) {
    case ACCESS_RAW:
        bin_reply(reply, bytes, static_cast<std::size_t>(dl));
        break;
    case ACCESS_TEXT: {
        char text[256];
        pbx_to_latin1_dup(reinterpret_cast<const char *>(bytes), dl, text, sizeof text, nullptr);
        *reply = "ok ";
        put(reply, "value", text);
        *reply += "\n";
        break;
    }
    // Reads the first byte alone, whatever the length; an empty element gives 0.
    case ACCESS_BYTE:
        *reply = "ok value=\"" + std::to_string(dl > 0 ? bytes[0] : 0) + "\"\n";
        break;
    // Low byte first: the bytes 0x2c 0x01 give 0x012c, which is 300. With fewer than two bytes the
    // answer is 0, not the single byte.
    case ACCESS_WORD:
        *reply = "ok value=\"" + std::to_string(dl >= 2 ? bytes[0] | bytes[1] << 8 : 0) + "\"\n";
        break;
    // Two digits for each byte with blanks between: the bytes 0x0a 0xff give len="2" and value="0a
    // ff".
    default: {
        static const char kDigits[] = "0123456789abcdef";
        *reply = "hex len=\"" + std::to_string(dl) + "\" value=\"";
        for (int i = 0; i < dl; ++i) {
            if (i)
                *reply += ' ';
            *reply += kDigits[bytes[i] >> 4];
            *reply += kDigits[bytes[i] & 15];
        }
        *reply += "\"\n";
        break;
    }
    }
    return true;
}

// Turns the value into bytes first and builds the element only when they fit, so a refused value
// leaves the pool as it was. The caller has already checked the key and the access right.
bool set_element(const request &r, int access, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    safestring *value = cmdhash_get_ss(r.parsed, "value");
    if (!value)
        return r.fail("no value");
    std::vector<std::uint8_t> bytes;
    switch (access) {
    case ACCESS_RAW:
        bytes.assign(safestring_data(value), safestring_data(value) + value->length);
        break;
    case ACCESS_BYTE:
    case ACCESS_WORD: {
        const char *text = safestring_cstr(value);
        char *end = nullptr;
        long number = std::strtol(text, &end, 10);
        long high = access == ACCESS_BYTE ? 255 : 65535;
        // Refuses empty text, trailing characters and numbers outside the type, so that 256 for a
        // byte is an error and does not become 0.
        if (end == text || *end || number < 0 || number > high)
            return r.fail("invalid value");
        // Low byte first, as get_element reads it: 300 is stored as 0x2c 0x01.
        bytes.push_back(static_cast<std::uint8_t>(number & 0xff));
        if (access == ACCESS_WORD)
            bytes.push_back(static_cast<std::uint8_t>(number >> 8));
        break;
    }
    default: {
        std::size_t count = 0;
        // One byte more than an element holds shows a value that is too long.
        unsigned char *decoded = hex_decode(safestring_cstr(value), kMaxValueBytes + 1, &count);
        bytes.assign(decoded, decoded + count);
        // The decoded bytes were copied into the vector, so the buffer can go at once.
        jx_free(decoded);
        break;
    }
    }
    // Numbers cannot reach this limit; it is there for raw and hex values. 254 bytes pass and 255
    // are refused.
    if (bytes.size() > kMaxValueBytes)
        return r.fail("value too long");
    cfg_data *element = cfgdata_new(ogrp, ugrp, index, static_cast<int>(bytes.size()), bytes.data(), 1);
    if (!element)
        return r.fail("Out of memory");
    // Marked before the insert, so that the pool does not hold the new value without its mark.
    // After the insert the element is left to the pool and not freed here.
    element->flags = CFGDATA_DIRTY;
    cfgp_insert(pool, element);
    *r.reply = "ok\n";
    return true;
}

// The value of a meta function; none for a name that is none, so that a
// mistyped name is an error and not an empty value.
std::optional<std::string> meta_value(cfg_pool *pool, const std::string &func, const char *param)
{
    // A missing parameter or an unknown one gives an empty value, unlike an unknown function,
    // which gives none and becomes an error.
    auto lookup = [&](variables *store) -> std::string {
        const char *v = store && param && *param ? variables_get(store, param) : nullptr;
        return v ? v : "";
    };
    if (func == "pbx_id")
        return pool->model_id;
    if (func == "pbx_gv")
        return std::to_string(pool->fw_major);
    if (func == "pbx_feature")
        return lookup(pool->pbx_features);
    if (func == "pbx_value")
        return lookup(pool->pbx_values);
    // Must stand before the prefix test below: "pbx_mod_num" begins with "pbx_mod_" too and would
    // be refused there, as "num" is no slot number.
    if (func == "pbx_mod_num")
        return std::to_string(pool->module_count);
    if (func.starts_with("pbx_mod_")) {
        // The 8 skips "pbx_mod_", so "pbx_mod_12" leaves "12". One or two digits are allowed,
        // which keeps the number at 99 or less before it is compared with the slot count.
        std::string_view n = std::string_view(func).substr(8);
        if (n.empty() || n.size() > 2 ||
            !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int slot = std::atoi(std::string(n).c_str());
        if (slot >= CFGP_MODULE_SLOTS)
            return std::nullopt;
        char hex[16];
        // The low 16 bits in hex without leading zeros: 0x0012 is shown as "12". The mask keeps a
        // negative id from printing as eight digits; -1 becomes "ffff".
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(pool->module_ids[slot]) & 0xffffu);
        return hex;
    }
    return std::nullopt;
}

// After the search a null cmd stands for "get_meta", the one command outside the table. The pool
// is looked up early but tested later, so that missing arguments are reported before an unknown
// pool.
bool serve_config(const request &r, const std::string &command)
{
    const cfg_command *cmd = nullptr;
    for (const cfg_command &c : kCfgCommands)
        if (command == c.name)
            cmd = &c;
    if (!cmd && command != "get_meta")
        return r.fail("Invalid command");
    const char *pool_name = r.get("pool");
    if (!pool_name)
        return r.fail("no pool");
    cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, pool_name) : nullptr;

    if (!cmd) {
        const char *func = r.get("func");
        if (!func)
            return r.fail("no meta function");
        if (!pool)
            return r.fail("pool not found");
        if (!pool->loaded)
            return r.fail("pool not in valid state");
        const std::optional<std::string> value = meta_value(pool, func, r.get("param"));
        if (!value)
            return r.fail("unknown meta function");
        *r.reply = "ok ";
        put(r.reply, "value", value->c_str());
        *r.reply += "\n";
        return true;
    }
    if (!pool)
        return r.fail("pool not found");
    long ogrp = 0, ugrp = 0, index = 0;
    // A key outside the element's fields would silently name another element.
    bool key_valid = int_attribute(r, "ogrp", 0, 255, &ogrp) && int_attribute(r, "ugrp", 0, 255, &ugrp) &&
                     int_attribute(r, "index", 0, 65535, &index);
    // No element can exist under such a key, so a read answers as for an element that is not
    // there, while a write is told that the key is wrong.
    if (!key_valid)
        return r.fail(cmd->set ? "invalid element" : "data not found");
    const int o = static_cast<int>(ogrp), u = static_cast<int>(ugrp), i = static_cast<int>(index);
    // Asked before the element is searched: a user without access gets the same answer whether it
    // exists or not. The user is null when the request names nobody known, and the 0 or 1 tells
    // writing from reading.
    if (!cfgp_access_allowed(pool, r.user, cmd->set ? 0 : 1, o, u, i))
        return r.fail("access denied");
    if (cmd->set)
        return set_element(r, cmd->access, pool, o, u, i);
    const cfg_data *element = cfgp_find(pool, o, u, i);
    if (!element)
        return r.fail("data not found");
    return get_element(r, cmd->access, element);
}

// ------------------------------------------------------------ bills: bil

std::string fixed_text(const char *field, std::size_t size)
{
    // The fields of a record have a fixed size and may fill it without a terminating zero, so the
    // length is bounded by the field.
    return std::string(field, strnlen(field, size));
}

// Writes one call record as attributes. Without a configuration pool, linename, user_no and
// user_name are left out and costs stays the stored whole number, so the set of attributes depends
// on the request's "cfg_pool".
void describe_record(const request &r, const bill_record *rec, cfg_pool *cfg)
{
    std::string *reply = r.reply;
    char text[64];
    *reply = "ok ";
    put_int(reply, "id", rec->id);
    // The stored length comes from the record, so it is held below the size of the field before it
    // bounds the read.
    std::size_t number_length = std::min<std::size_t>(rec->number_length, sizeof rec->number - 1);
    put(reply, "number", fixed_text(rec->number, number_length).c_str());
    put(reply, "project", fixed_text(rec->project, sizeof rec->project).c_str());
    pbx_date date{};
    seconds_to_pbx_time(rec->time, &date);
    // Two-digit years turn at 96: 96 is written as 1996 and 24 as 2024.
    std::snprintf(text, sizeof text, "%.4i-%.2i-%.2i", date.year >= 96 ? 1900 + date.year : 2000 + date.year,
                  date.month, date.day);
    put(reply, "date", text);
    std::snprintf(text, sizeof text, "%.2i:%.2i:%.2i", date.hour, date.minute, date.second);
    put(reply, "time", text);
    put_int(reply, "line", rec->line);
    if (cfg) {
        // The number of lines comes from the pool's values and is capped at PBX_LINES. A record
        // whose line lies beyond it still gets the attribute linename, with an empty value.
        const int lines = std::min(variables_get_int(cfg->pbx_values, "#lines"), PBX_LINES);
        std::string name;
        if (rec->line < lines)
            if (const std::uint8_t *line = line_record(cfg, rec->line))
                name = pbx_to_latin1_static(
                    reinterpret_cast<const char *>(line + LINE_NAME),
                    static_cast<int>(
                        strnlen(reinterpret_cast<const char *>(line + LINE_NAME), LINE_NAME_LENGTH)));
        put(reply, "linename", name.c_str());
    }
    put_int(reply, "user", rec->user);
    if (cfg) {
        put_int(reply, "user_no", subscriber_to_extension(cfg, rec->user));
        safestring *name = safestring_new(64, 64);
        extension_display_name(cfg, rec->user, name, 0);
        put(reply, "user_name", safestring_cstr(name));
        safestring_free(name);
    }
    put_int(reply, "s0", rec->s0);
    pbx_date duration{};
    seconds_to_duration(rec->duration, &duration);
    std::snprintf(text, sizeof text, "%.2i:%.2i:%.2i", duration.hour, duration.minute, duration.second);
    put(reply, "duration", text);
    if (cfg) {
        // The stored costs are a whole number and this is the count of its decimal places. With
        // the default of 2, 1234 is written as 12.34; with 3 it is 1.23, since two places are
        // printed in both cases.
        int decimals = 2;
        if (*variables_get_or_empty(cfg->pbx_features, "floatcost") &&
            std::strcmp(variables_get_or_empty(cfg->pbx_features, "floatcost"), "0") != 0)
            pool_get_byte(cfg, 3, 11, 0, &decimals, 3);
        std::snprintf(text, sizeof text, "%.2f", rec->costs / std::pow(10.0, decimals));
        put(reply, "costs", text);
    } else
        put(reply, "costs", std::to_string(rec->costs).c_str());
    put_int(reply, "in", rec->in);
    *reply += "\n";
}

// Reads a bill pool step by step. The position is kept in the pool itself, not per user, so
// clients that read the same pool move one shared cursor.
bool serve_bill(const request &r, const std::string &command)
{
    if (command != "info" && command != "rewind" && command != "next")
        return r.fail("Invalid command");
    const char *pool_name = r.get("pool");
    if (!pool_name)
        return r.fail("no pool");
    bill_pool *pool = bill_pools ? billpool_manager_find(bill_pools, pool_name) : nullptr;
    if (!pool)
        return r.fail("pool not found");
    if (command == "info") {
        *r.reply = "ok ";
        put_int(r.reply, "num", pool->num);
        put_int(r.reply, "fill_level", pool->fill_level);
        put_int(r.reply, "fill_max", pool->fill_max);
        *r.reply += "\n";
        return true;
    }
    if (command == "rewind") {
        // A null cursor stands before the first item, so the following "next" gives that one.
        pool->cursor = nullptr;
        *r.reply = "ok\n";
        return true;
    }
    // The configuration pool that names lines and subscribers is checked
    // before the cursor moves, so that a refused request skips no record.
    cfg_pool *cfg = nullptr;
    // Optional: without it the record is described with plain numbers. A name that is given but
    // not found, or not loaded, is an error.
    if (const char *cfg_name = r.get("cfg_pool")) {
        cfg = cfg_pools ? cfgpool_manager_find(cfg_pools, cfg_name) : nullptr;
        if (!cfg)
            return r.fail("pool not found");
        if (!cfg->loaded)
            return r.fail("pool not in valid state");
    }
    // The list is a ring closed by the pool's own head, so arriving at the head means the end.
    // With two records, "next" gives the first, the second, "end of list", and then the first
    // again.
    jx_list *next = pool->cursor && pool->cursor != &pool->items ? pool->cursor->next : pool->items.next;
    if (next == &pool->items) {
        pool->cursor = nullptr; // the next "next" starts over
        return r.fail("end of list");
    }
    pool->cursor = next;
    // The pool's kind decides what the list node belongs to. The casts here and below need the
    // node to be the first member of bill_block and of bill_record.
    if (pool->kind == BILLPOOL_BLOCKS) {
        const auto *block = reinterpret_cast<const bill_block *>(next);
        safestring *s = safestring_new(64, 256);
        safestring_append(s, "ok ");
        // The block is passed with its length because it may hold zero bytes; one without bytes
        // gives empty data.
        xmlstr_put_data(s, "data", block->bytes, block->bytes ? static_cast<std::size_t>(block->length) : 0);
        safestring_append(s, "\n");
        r.reply->assign(safestring_cstr(s), s->length);
        safestring_free(s);
        return true;
    }
    describe_record(r, reinterpret_cast<const bill_record *>(next), cfg);
    return true;
}

// ---------------------------------------------------------------- agent

// clang-format off
#define JXINF_EVENTS(X)        \
    X(ev_request, "Request")   \
    X(ev_alarm, "Alarm")       \
    X(ev_ignored, "Ignored")   \
    X(ev_shutdown, "Shutdown") \
    X(ev_ok, "Ok")

// The enum and kEventNames expand the same list, so an event's number is also the index of its
// name. A new event belongs in the list and not in one of the two.
enum { JXINF_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define JXINF_STATES(X)            \
    X(st_after_init, "After-Init") \
    X(st_waiting, "Waiting")       \
    X(st_defaults, "Defaults")

// Tied to kStateNames in the same way. Defaults holds the row for shutdown, which is not bound to
// a particular state.
enum { JXINF_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define JXINF_MODULES(X)                            \
    X(start_clock, "Start-Clock")                   \
    X(serve_request, "Serve-Request")               \
    X(sweep_sessions, "Sweep-Sessions")             \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id { JXINF_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

smt_qid g_timeq{0, 0};

// Raises ev_ok, the one event the After-Init row takes; it runs start_clock and moves the dialog
// to Waiting.
void initialise_the_thread(smt_thread *)
{
    dialog_next_event = ev_ok;
}

void start_clock(smt_thread *thread)
{
    // The clock counts in hundredths of a second: 120 seconds become 12000.
    const auto csecs = static_cast<std::uint32_t>(test_span_seconds("session-sweep", kSweepSeconds) * 100);
    // The thread's own queue is given, so that the alarms arrive here as TIME_ALARM. The clock is
    // ordered once; nothing else in the dialog starts it again. g_timeq must be set by then, which
    // jxinf_init sees to.
    send_smttime_clock(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, csecs, 0, 0, nullptr);
}

// Keeps the request until the session's password is checked (the request
// then comes again): true.  False when there is no room for the check.
bool defer_session_check(smt_thread *thread, const std::string &sid)
{
    // The session is looked up again by its id, since only the id was carried out of jxinf_serve.
    session_object *session = web_sessions ? session_find(web_sessions, sid.c_str()) : nullptr;
    if (!session || g_request_peer.empty())
        return false;
    const smt_event *request = thread->event;
    // Sender and queue are copied by value: resume runs later, when thread->event is no longer
    // this request.
    const smt_qid sender = request->sender;
    const smt_qid self = thread->queue->qid;
    session_password_wait wait;
    wait.door = "jxinf";
    wait.address = g_request_peer;
    wait.owner = sender;
    wait.socket = g_request_socket;
    // Takes its own copy of the message body, still encoded, so that the request can be sent again
    // exactly as it came.
    wait.resume = [body = std::string(reinterpret_cast<const char *>(request->body), request->body_size),
                   sender, self](bool gone) {
        if (!gone) {
            // Sent to this agent in the name of the first sender, so the second pass answers the
            // client directly. By then no password is pending, and session_user gives the result
            // without waiting again.
            smt_send_event(&self, &sender, "REQUEST", body.data(), static_cast<std::uint32_t>(body.size()),
                           nullptr, nullptr, nullptr, 0);
        } else if (smt_lookup_queue(&sender)) {
            // The client has gone before its check ran; a connection still
            // open is told "busy".
            smt_send_event(&sender, &self, "INF_ERROR", kBusyText, std::strlen(kBusyText) + 1, nullptr,
                           nullptr, nullptr, 0);
        }
    };
    // Only "held" promises that resume will take care of the request. After another step the
    // caller must answer it itself.
    return session_password_check(session, std::move(wait)) == session_password_step::held;
}

// Serves one request, and answers it here unless it was put aside for a password check. The flags
// for the check are set just around the call to jxinf_serve, so that a direct caller of that
// function does not defer.
void serve_request(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smt_qid sender = e->sender;
    inf_request_msg *msg = nullptr;
    if (decode_inf_request(e->body, e->body_size, &msg) != 0) {
        static const char kText[] = "Invalid command string";
        // sizeof counts the terminating zero, as error texts are sent with it; the other errors
        // below add 1 for the same reason.
        smt_send_event(&sender, &thread->queue->qid, "INF_ERROR", kText, sizeof kText, nullptr, nullptr,
                       nullptr, 0);
        return;
    }
    std::string reply, error;
    // The text ends at its first zero byte or at the size sent, whichever comes first, so a line
    // without a terminating zero is not read past its end.
    std::size_t length = msg->line ? strnlen(reinterpret_cast<const char *>(msg->line), msg->size) : 0;
    // The address the control port took at accept: "" once the client has
    // gone, and then no check is made for it.
    g_request_peer = control_peer(static_cast<int>(msg->socket));
    g_request_socket = static_cast<int>(msg->socket);
    g_may_defer = true;
    g_check_busy = false;
    int served =
        jxinf_serve(msg->kind, msg->user, reinterpret_cast<const char *>(msg->line), length, &reply, &error);
    g_may_defer = false;
    // Set when session_user met an unchecked password. What jxinf_serve returned was built without
    // the user and is not sent, either way.
    if (g_deferred) {
        const std::string sid = std::move(*g_deferred);
        // Emptied before anything else happens, or the next request would be taken for one that
        // waits.
        g_deferred.reset();
        if (defer_session_check(thread, sid)) {
            g_request_peer.clear();
            free_inf_request(&msg);
            // Leaves without an answer on purpose: the client hears nothing until resume sends the
            // request again or reports "server busy".
            return;
        }
        g_check_busy = true;
    }
    if (g_check_busy) {
        g_check_busy = false;
        served = 0;
        error = kBusyText;
    }
    g_request_peer.clear();
    // The reply goes out with its size and without a terminating zero, because "bin" replies may
    // hold zeros of their own.
    if (served)
        send_result_ok(thread, &sender, static_cast<int>(reply.size()), reply.data());
    else
        smt_send_event(&sender, &thread->queue->qid, "INF_ERROR", error.c_str(),
                       static_cast<std::uint32_t>(error.size() + 1), nullptr, nullptr, nullptr, 0);
    free_inf_request(&msg);
}

void sweep_sessions(smt_thread *)
{
    if (!web_sessions)
        return;
    session_password_keep_checked();
    session_expire(web_sessions);
}

// Clears the stored data before the thread ends, so that an agent started again does not find old
// entries.
void terminate_the_thread(smt_thread *)
{
    jxinf_reset();
    dialog_next_event = SMT_TERMINATE_EVENT;
}

const smt_module_entry kModules[] = {JXINF_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {JXINF_STATES(SMT_NAME)};
const char *const kEventNames[] = {JXINF_EVENTS(SMT_NAME)};

// The dialog as a table: state, event, next state and the modules to run. Requests are taken in
// Waiting only, thus after the clock was ordered. The row for ev_ignored runs nothing; it is there
// so that SOCK_WRITE_OK is accepted.
std::vector<smt_dialog_row> dialog_rows()
{
    constexpr int SAME = SMT_SAME_STATE;
    return {
        {st_after_init, {ev_ok}, st_waiting, {m_start_clock}},
        {st_waiting, {ev_request}, SAME, {m_serve_request}},
        {st_waiting, {ev_alarm}, SAME, {m_sweep_sessions}},
        {st_waiting, {ev_ignored}, SAME, {}},
        {st_defaults, {ev_shutdown}, SAME, {m_terminate_the_thread}},
    };
}

} // namespace

// Serves one line and returns 1 with the reply or 0 with the error text. A success may leave the
// reply empty, as "destroy" does. It can be called without the agent; then no password check is
// waited for.
int jxinf_serve(int kind, const char *user_name, const char *line, std::size_t length, std::string *reply,
                std::string *error)
{
    reply->clear();
    error->clear();
    cmdhash *parsed = cmdhash_new();
    request r{parsed, user_name ? user_name : "", nullptr, reply, error};
    bool ok = false;
    // The tests run left to right: a null line is not parsed, the length must fit the 32-bit type
    // it is cast to, and the command is read only after parsing worked.
    if (!line || length > 0x7fffffff || !cmdhash_parse(parsed, line, static_cast<std::int32_t>(length)) ||
        !cmdhash_command(parsed)) {
        ok = r.fail("Invalid command string");
    } else {
        // Session commands look up the requester themselves in may_change_session, so the user
        // stays null for them. For the other kinds it is null when the name is empty or unknown.
        if (kind != INF_KIND_SESSION && web_users && !r.user_name.empty())
            r.user = user_manager_find(web_users, r.user_name.c_str());
        const std::string command = cmdhash_command(parsed);
        switch (kind) {
        case INF_KIND_STORAGE:
            ok = serve_storage(r, command);
            break;
        case INF_KIND_SESSION:
            ok = serve_session(r, command);
            break;
        case INF_KIND_CONFIG:
            ok = serve_config(r, command);
            break;
        case INF_KIND_BILL:
            ok = serve_bill(r, command);
            break;
        default:
            ok = r.fail("Invalid command");
            break;
        }
    }
    cmdhash_free(parsed);
    if (!ok)
        reply->clear();
    return ok ? 1 : 0;
}

// Forgets the stored entries and who made which session, and resets the password checks. The web
// sessions themselves stay, and so does the online test. A maker loses the claim that rests on its
// record.
void jxinf_reset()
{
    g_storage.clear();
    g_made_sessions.clear();
    session_password_reset();
}

void jxinf_set_online_test(jxinf_online_test test)
{
    g_online_test = test;
}

int jxinf_init()
{
    // Already set up: a second call changes nothing and reports success.
    if (smt_lookup_agent(kAgentName))
        return 0;
    // The agents used here must exist first; smttime's queue is asked for below.
    if (smtoper_init() != 0 || smttime_init() != 0 || smtwork_init() != 0)
        return -1;
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", ev_shutdown, 255},
        {"REQUEST", ev_request, 100},
        {"TIME_ALARM", ev_alarm, 100},
        {"SOCK_WRITE_OK", ev_ignored, 100},
    };
    // One thread serves the requests in turn. The globals above depend on this; more threads would
    // mix up the peer, the flags and the deferred session of different requests.
    smt_agent_def def{.name = kAgentName, .priority = 100, .max_threads = 1, .context_size = 0};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;

    // Must come before the thread is created, because start_clock sends to this queue as the
    // thread's first step.
    g_timeq = smt_agent_queue("smttime");
    return smt_create_thread(kAgentName, "") ? 0 : -1;
}
