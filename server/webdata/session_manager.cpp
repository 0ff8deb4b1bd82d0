/*
 * Keeps the web sessions in a hash table keyed by their digit id; each session owns its variables
 * and a table of named task objects. session_new makes room under the limit, sets the deadlines
 * and enters the session, and session_expire later removes those past a deadline. Removing a
 * session from the table frees it with its tasks, so pointers to it end there. Times come from
 * session_now, so a replaced clock governs all deadlines.
 */
#include "server/webdata/session_manager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/user_manager.h"

namespace
{

constexpr int session_buckets = 13;
constexpr int task_buckets = 53;
// Two hours of lifetime, 30 seconds idle, 15 minutes to the lock and 10 minutes for a clock jump.
// Passing the lock deadline removes nothing; it only changes what session_is_locked answers.
constexpr time_t lifetime_seconds = 7200;
constexpr time_t idle_seconds = 30;
constexpr time_t lock_seconds = 900;
constexpr time_t clock_jump_seconds = 600;

session_clock current_clock = nullptr;

// The id is the record's first member, so a bare id text serves as probe.
static_assert(offsetof(session_object, id) == 0);

// The probe is read as plain text: session_find passes an id, an insert the whole record, and both
// begin with the digits.
int compare_sessions(const void *probe, const void *stored)
{
    return std::strcmp(static_cast<const char *>(probe), static_cast<const session_object *>(stored)->id);
}

std::uint32_t hash_session(const void *value)
{
    return string_hash(static_cast<const char *>(value));
}

void destroy_session(void *value)
{
    session_object_free(static_cast<session_object *>(value));
}

// With destroy_session here, hashtab_remove frees the session; session_rekey uses hashtab_unlink
// to keep it.
const class_descriptor session_descriptor = {
    destroy_session, compare_sessions, hash_session,          nullptr,
    nullptr,         "session_object", sizeof(session_object)};

int compare_tasks(const void *probe, const void *stored)
{
    return std::strcmp(static_cast<const session_task *>(probe)->name,
                       static_cast<const session_task *>(stored)->name);
}

std::uint32_t hash_task(const void *value)
{
    return string_hash(static_cast<const session_task *>(value)->name);
}

// session_add_task accepts a null object, so a destroy function may be called with null.
void destroy_task(void *value)
{
    auto *task = static_cast<session_task *>(value);
    task->destroy(task->object);
    jx_free(task->name);
    jx_free(task);
}

const class_descriptor task_descriptor = {destroy_task, compare_tasks,  hash_task,           nullptr,
                                          nullptr,      "session_task", sizeof(session_task)};

// Reads at most one character past the allowed length, however long the text is.
bool id_too_long(const char *id)
{
    return strnlen(id, SESSION_ID_LENGTH + 1) > SESSION_ID_LENGTH;
}

// Without a user manager each session counts as authorized, so the idle deadline ends none of
// them.
bool is_authorized(session_manager *manager, session_object *session)
{
    return !manager->users || user_of_session(manager->users, session) != nullptr;
}

// A separate list, so that callers can remove sessions while they go through it.
std::vector<session_object *> all_sessions(session_manager *manager)
{
    std::vector<session_object *> sessions;
    hashtab_iter *iter = hashtab_iter_new(manager->sessions);
    while (auto *session = static_cast<session_object *>(hashtab_iter_next(iter)))
        sessions.push_back(session);
    hashtab_iter_free(iter);
    return sessions;
}

// Makes room before a session is entered: sessions without a logged-in
// user go first, each group oldest lifetime deadline first.
void apply_limit(session_manager *manager)
{
    int count = hashtab_count(manager->sessions);
    // A limit of 0 means no limit.
    if (manager->limit == 0 || count <= manager->limit)
        return;
    log_message("session_manager: number of sessions %i reached limit of %i!\n", count, manager->limit);
    struct candidate {
        session_object *session;
        bool authorized;
    };
    std::vector<candidate> list;
    for (session_object *session : all_sessions(manager)) {
        log_message("session_manager: adding session %s to sort list\n", session->id);
        list.push_back({session, is_authorized(manager, session)});
    }
    // Guests with deadlines 500 and 300 and a user with 100 sort as 300, 500, then the user: a
    // login outweighs the earlier deadline.
    std::sort(list.begin(), list.end(), [](const candidate &a, const candidate &b) {
        if (a.authorized != b.authorized)
            return !a.authorized;
        return a.session->lifetime_deadline < b.session->lifetime_deadline;
    });
    for (const candidate &c : list) {
        // Counted anew after each removal: with a limit of 10 and 12 sessions, two go.
        if (hashtab_count(manager->sessions) <= manager->limit)
            break;
        log_message("session_manager: hitting session: %s\n", c.session->id);
        hashtab_remove(manager->sessions, c.session->id);
    }
    log_message("session_manager: session hitting over\n");
}

} // namespace

session_manager *web_sessions = nullptr;

// Returns the old clock so that the caller can put it back; null selects the system time.
session_clock session_set_clock(session_clock clock)
{
    session_clock previous = current_clock;
    current_clock = clock;
    return previous;
}

time_t session_now()
{
    return current_clock ? current_clock() : time(nullptr);
}

session_manager *session_manager_new()
{
    session_manager *manager = jx_new(session_manager);
    manager->sessions = hashtab_new(session_buckets, &session_descriptor);
    // There is nothing to expire yet; this records the time against which the next sweep measures
    // a clock jump.
    session_expire(manager);
    return manager;
}

void session_manager_free(session_manager *manager)
{
    if (!manager)
        return;
    hashtab_free(manager->sessions);
    jx_free(manager);
}

// Removes nothing by itself; the limit takes effect at the next session_new.
void session_manager_set_limit(session_manager *manager, int limit)
{
    JX_ASSERT(manager);
    manager->limit = limit;
}

session_object *session_new(session_manager *manager)
{
    JX_ASSERT(manager && manager->sessions);
    // Runs before the insert, so the new session, still a guest, cannot be the one removed.
    apply_limit(manager);
    session_object *session = session_object_new();
    session_renew(session);
    // The insert happens inside the assertion, so JX_ASSERT must evaluate its argument in every
    // build.
    JX_ASSERT(hashtab_insert(manager->sessions, session));
    return session;
}

// Checks no deadline: an expired session is found until session_expire removes it. The manager
// keeps ownership.
session_object *session_find(session_manager *manager, const char *id)
{
    JX_ASSERT(manager && manager->sessions);
    if (!id || id_too_long(id))
        return nullptr;
    return static_cast<session_object *>(hashtab_find(manager->sessions, id));
}

// 1 means that the id had an acceptable length, not that a session was found.
int session_delete(session_manager *manager, const char *id)
{
    JX_ASSERT(manager && manager->sessions);
    if (!id || id_too_long(id))
        return 0;
    hashtab_remove(manager->sessions, id);
    return 1;
}

// Gives the session a new id while its address, variables, tasks and deadlines stay. Returns 0
// unless this very object is stored under its id.
int session_rekey(session_manager *manager, session_object *session)
{
    JX_ASSERT(manager && manager->sessions && session);
    if (hashtab_find(manager->sessions, session->id) != session ||
        !hashtab_unlink(manager->sessions, session->id))
        return 0;
    // The id decides the bucket, so it may change only while the session is out of the table.
    // Repeats until no other session has the digits.
    do
        random_digits(session->id, SESSION_ID_LENGTH);
    while (hashtab_find(manager->sessions, session->id));
    JX_ASSERT(hashtab_insert(manager->sessions, session));
    return 1;
}

// Leaves the lock deadline alone; session_touch sets that.
void session_renew(session_object *session)
{
    JX_ASSERT(session);
    time_t now = session_now();
    session->lifetime_deadline = now + lifetime_seconds;
    session->idle_deadline = now + idle_seconds;
}

void session_touch(session_object *session)
{
    JX_ASSERT(session);
    session->lock_deadline = session_now() + lock_seconds;
}

// Cuts the lifetime too, because a login protects from the idle deadline but not from this one.
void session_shorten(session_object *session)
{
    JX_ASSERT(session);
    time_t now = session_now();
    session->lifetime_deadline = now + idle_seconds;
    session->idle_deadline = now + idle_seconds;
}

int session_is_locked(const session_object *session)
{
    JX_ASSERT(session);
    // Touched at 1000, the deadline is 1900 and the session is locked from 1901 on. A deadline of
    // 0 never locks.
    return session->lock_deadline != 0 && session->lock_deadline < session_now() ? 1 : 0;
}

void session_expire(session_manager *manager)
{
    JX_ASSERT(manager && manager->sessions);
    time_t now = session_now();
    std::vector<session_object *> sessions = all_sessions(manager);
    time_t moved = now - manager->last_sweep;
    // After a sweep at 1000, one at 1600 is normal and one at 1601 counts as a jump. Sweeps must
    // therefore run at least every 600 seconds, or a plain pause restarts the deadlines.
    if (manager->last_sweep != 0 && (moved > clock_jump_seconds || moved < -clock_jump_seconds)) {
        // The system clock jumped: deadlines mean nothing now; start them again.
        log_message("session_manager: detected clock glitch! Adapting session lifetime\n");
        for (session_object *session : sessions) {
            session_renew(session);
            session_touch(session);
        }
    } else {
        for (session_object *session : sessions) {
            bool authorized = is_authorized(manager, session);
            // A deadline of 0 means none, and one equal to now has passed. A guest renewed at 1000
            // goes at 1030, a logged-in user at 8200.
            bool alive = session->lifetime_deadline == 0 || session->lifetime_deadline > now;
            bool active = session->idle_deadline == 0 || session->idle_deadline > now || authorized;
            if (alive && active)
                continue;
            // Logged before the removal, which frees the id.
            log_message("session_manager: expired session: %s (%i/%i) (%s)\n", session->id,
                        static_cast<int>(session->lifetime_deadline), static_cast<int>(now),
                        authorized ? "authorized" : "unauthorized");
            hashtab_remove(manager->sessions, session->id);
        }
    }
    manager->last_sweep = now;
}

void session_list_text(session_manager *manager, safestring *text, int max_length)
{
    JX_ASSERT(manager && manager->sessions && text);
    for (session_object *session : all_sessions(manager)) {
        const char *user = variables_get(session->vars, "user");
        safestring_append(text, session->id);
        safestring_append_char(text, '(');
        safestring_append(text, user ? user : "-");
        safestring_append(text, ")\n");
        // Tested after the append, so the text can pass max_length by part of a line; what it held
        // before the call counts too.
        if (static_cast<long>(text->length) > max_length)
            break;
    }
}

// Goes by the "user" variable of the sessions, not by the user manager; the match is
// case-sensitive.
int session_user_logged_in(session_manager *manager, const char *name)
{
    JX_ASSERT(manager && manager->sessions);
    if (!name)
        return 0;
    for (session_object *session : all_sessions(manager)) {
        const char *user = variables_get(session->vars, "user");
        if (user && std::strcmp(user, name) == 0)
            return 1;
    }
    return 0;
}

// The session is in no table and has no deadlines yet; session_new adds both.
session_object *session_object_new()
{
    session_object *session = jx_new(session_object);
    random_digits(session->id, SESSION_ID_LENGTH);
    session->vars = variables_new();
    session->tasks = hashtab_new(task_buckets, &task_descriptor);
    return session;
}

void session_object_free(session_object *session)
{
    if (!session)
        return;
    // Tasks first: a navigator may still read the session's variables.
    hashtab_free(session->tasks);
    variables_free(session->vars);
    jx_free(session->auth_user_id);
    jx_free(session);
}

// The session takes over the object and ends it through destroy; the name is copied. A task of the
// same name is replaced.
int session_add_task(session_object *session, const char *name, void *object, int type,
                     session_task_destroy destroy)
{
    JX_ASSERT(session && session->tasks && name && destroy);
    session_task *task = jx_new(session_task);
    task->name = jx_strdup(name);
    task->object = object;
    task->type = type;
    task->destroy = destroy;
    JX_ASSERT(hashtab_replace(session->tasks, task));
    return 1;
}

void session_remove_task(session_object *session, const char *name)
{
    JX_ASSERT(session && session->tasks);
    if (!name)
        return;
    // Hash and comparison read the name alone, so the other fields can stay empty.
    session_task probe{const_cast<char *>(name), nullptr, 0, nullptr};
    hashtab_remove(session->tasks, &probe);
}

void *session_find_task(session_object *session, const char *name, int type)
{
    JX_ASSERT(session && session->tasks);
    if (!name)
        return nullptr;
    session_task probe{const_cast<char *>(name), nullptr, 0, nullptr};
    auto *task = static_cast<session_task *>(hashtab_find(session->tasks, &probe));
    // The type must match as well, so a caller never casts an object stored under that name as
    // another type.
    return task && task->type == type ? task->object : nullptr;
}

// Ends the tasks but keeps the session and its variables.
void session_clear_tasks(session_object *session)
{
    JX_ASSERT(session && session->tasks);
    hashtab_clear(session->tasks);
}
