// Web and client sessions: one record per logged-in browser or client,
// found by its 32-digit id, holding variables, attached objects (tasks) and
// three deadlines.  The expiry sweep runs from a timer of the information
// agent.
#pragma once

#include <ctime>

#include "server/base/hashtab.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"

struct user_manager;

enum { SESSION_ID_LENGTH = 32 };

using session_task_destroy = void (*)(void *object);

struct session_task {
    char *name;   // the table's key
    void *object; // owned; destroyed by destroy
    int type;     // 1: a web application's page navigator, 0: other data
    session_task_destroy destroy;
};

struct session_object {
    char id[SESSION_ID_LENGTH + 1];
    variables *vars;
    hashtab *tasks;       // 53 buckets of session_task, by name
    time_t lock_deadline; // 0 = none
    time_t lifetime_deadline;
    time_t idle_deadline;
    // The user verified for this session (see user_of_session): id and the
    // user's password code at verification; none when not logged in.
    char *auth_user_id;
    unsigned auth_password_code;
};

struct session_manager {
    hashtab *sessions; // 13 buckets of session_object, by id
    int limit;         // 0 = no limit
    user_manager *users;
    time_t last_sweep; // 0 before the first sweep
};

// The run's web sessions: made by the daemon's start-up, freed by its
// shutdown.
extern session_manager *web_sessions;

// The clock of every deadline; tests install their own.  Returns the
// previous clock; none restores the system clock.
using session_clock = time_t (*)();
session_clock session_set_clock(session_clock clock);
time_t session_now();

session_manager *session_manager_new();
void session_manager_free(session_manager *manager);
void session_manager_set_limit(session_manager *manager, int limit);

session_object *session_new(session_manager *manager);
// Ids longer than 32 characters are never found.
session_object *session_find(session_manager *manager, const char *id);
// 1, or 0 for an id longer than 32 characters.
int session_delete(session_manager *manager, const char *id);
// Gives the session a fresh random id (a login must never keep an id that
// was known before it); the record, its variables and tasks stay.  1, or 0
// when the session is not in the table.
int session_rekey(session_manager *manager, session_object *session);

void session_renew(session_object *session);   // lifetime now + 7200, idle now + 30
void session_touch(session_object *session);   // lock now + 900
void session_shorten(session_object *session); // lifetime and idle now + 30
int session_is_locked(const session_object *session);
// Drops the sessions whose deadlines have passed.
void session_expire(session_manager *manager);
// Appends "id(user)\n" per session; stops after the line that passes max_length.
void session_list_text(session_manager *manager, safestring *text, int max_length);
int session_user_logged_in(session_manager *manager, const char *name);

session_object *session_object_new();
void session_object_free(session_object *session);
// Attaches object under name (copied); a task of that name is destroyed first.
int session_add_task(session_object *session, const char *name, void *object, int type,
                     session_task_destroy destroy);
void session_remove_task(session_object *session, const char *name);
// The object of the named task when its type equals type, else none.
void *session_find_task(session_object *session, const char *name, int type);
void session_clear_tasks(session_object *session);
