// The web application agent frame: one module table, one event and state
// numbering, and one row table per dialog variant.
#include "server/apps/wsx_agent.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "server/base/device_cookie.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/shell/server_restart.h"
#include "server/shell/session_password.h"
#include "server/web/http_request.h"
#include "server/web/http_wsx.h"
#include "server/web/smthttp.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/web_login.h"

namespace
{

// Expanded once into the enum and once into the name table, so numbers and names keep the same
// order. A new event is added here only, but each dialog variant whose modules can raise it also
// needs a row for it.
#define WSX_EVENTS(X)                                                                                        \
    X(ok, "Ok-Event")                                                                                        \
    X(request, "Request-Event")                                                                              \
    X(valid, "Valid-Event")                                                                                  \
    X(invalid, "Invalid-Event")                                                                              \
    X(not_given, "Not-Given-Event")                                                                          \
    X(user_ok, "User-Ok-Event")                                                                              \
    X(user_invalid, "User-Invalid-Event")                                                                    \
    X(available, "Available-Event")                                                                          \
    X(ajax, "Ajax-Event")                                                                                    \
    X(not_available, "Not-Available-Event")                                                                  \
    X(shutdown, "Shutdown-Event")                                                                            \
    X(exception, "Exception-Event")                                                                          \
    X(time_alarm, "Time-Alarm-Event")                                                                        \
    X(yes, "Yes-Event")                                                                                      \
    X(no, "No-Event")                                                                                        \
    X(held, "Held-Event")

// No row leads to the state defaults. Its rows hold the answers to shutdown, exception and the
// time alarm, which are not tied to one step of a request.
#define WSX_STATES(X)                                                                                        \
    X(after_init, "After-Init")                                                                              \
    X(expect_request, "Expect-Request")                                                                      \
    X(session_id, "Session-Id")                                                                              \
    X(user_check, "User-Check")                                                                              \
    X(navigator_check, "Navigator-Check")                                                                    \
    X(call_request, "Call-Request")                                                                          \
    X(defaults, "Defaults")

// Every entry needs a function of the same name taking a smt_thread pointer, because the list also
// fills kModules. The dialog rows refer to the entries by their m_ names.
#define WSX_MODULES(X)                                                                                       \
    X(decode_wsx_request, "Decode-Wsx-Request")                                                              \
    X(check_session_id, "Check-Session-Id")                                                                  \
    X(renew_expiration_time, "Rewnew-Expiration-Time")                                                       \
    X(check_user, "Check-User")                                                                              \
    X(mark_connection, "Mark-Connection")                                                                    \
    X(check_navigator, "Check-Navigator")                                                                    \
    X(create_navigator_object, "Create-Navigator-Object")                                                    \
    X(create_session_object, "Create-Session-Object")                                                        \
    X(set_next_page_top, "Set-Next-Page-Top")                                                                \
    X(set_next_page_invalid, "Set-Next-Page-Invalid")                                                        \
    X(reply_to_wsx_request, "Reply-To-Wsx-Request")                                                          \
    X(reply_to_wsx_ajax_request, "Reply-To-Wsx-Ajax-Request")                                                \
    X(reply_with_error, "Reply-To-Wsx-Request-With-Error")                                                   \
    X(forward_to_login, "Forward-To-Login")                                                                  \
    X(terminate_the_thread, "Terminate-The-Thread")                                                          \
    X(setup_reload_timer, "Setup-Reload-Timer")                                                              \
    X(reload_glossary, "Reload-Glossary")                                                                    \
    X(terminate_the_program, "Terminate-The-Program")                                                        \
    X(check_call_request, "Check-Call-Request")                                                              \
    X(do_call_request, "Do-Call-Request")                                                                    \
    X(shutdown_the_application, "Shutdown-The-Application")

enum event_id { WSX_EVENTS(SMT_ID) event_count };
enum state_id { WSX_STATES(SMT_ID) state_count };
enum module_id { WSX_MODULES(SMT_MODULE_ID) module_count };

const char *const kEventNames[] = {WSX_EVENTS(SMT_NAME)};
const char *const kStateNames[] = {WSX_STATES(SMT_NAME)};

// The thread's context holds one pointer, which wsx_agent_declare stores after creating the
// thread. No module may run before that.
wsx_agent *agent_of(smt_thread *thread)
{
    return *static_cast<wsx_agent **>(thread->context);
}

// Only records the event; the calling module runs on. A module that raises early must therefore
// return by itself, or a later raise would replace the event.
void raise(int event)
{
    dialog_next_event = event;
}

// Every path that finishes or gives up a request must come through here, because the next decode
// asserts that no state is left. After the call nothing may use agent->state.
void end_request(wsx_agent *agent)
{
    nl_free(agent->state);
    agent->state = nullptr;
}

// ---------------------------------------------------------------- modules

void decode_wsx_request(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    // The agent has one state for its one thread, so the previous request must have been ended
    // before a new one is decoded.
    JX_ASSERT(!agent->state);
    agent->state = nl_new(agent->app->application);
    // The limit is set before decoding, as the decoder is handed nothing but the state and the
    // thread.
    agent->state->max_body = agent->app->max_body;
    switch (nl_decode_request(agent->state, thread)) {
    case 0:
        // The page cycle has answered the broken message with 502.  The
        // request is gone: the row's further modules must not run.
        end_request(agent);
        smt_raise_exception(exception);
        break;
    case 2:
        // Its spooled body is being read by a worker: the request comes
        // again once read, and the thread serves others meanwhile.
        end_request(agent);
        // Raised as an exception, not with raise(), because the session check that follows in the
        // row would use the state just freed.
        smt_raise_exception(held);
        break;
    default:
        break;
    }
}

// A session given its user and password over the control port ("ses")
// logs in when the log-in gate has checked the password: the request waits
// for that check and comes again (true; its state is freed), with what its
// spooled form or upload gave kept for it.
bool held_for_session_password(wsx_agent *agent, smt_thread *thread)
{
    // A result of false leaves the state untouched and the request goes on in the same step. After
    // true the request is answered or parked, and agent->state is null.
    nl_state *state = agent->state;
    if (!session_password_pending(state->session) || !thread->event)
        return false;
    const smt_event *request = thread->event;
    // A spooled body that is no form nor upload (read by the application
    // from its file, deleted with the state) cannot come again.
    const bool replayable = !state->body_file;
    // Shared with the callback below, because what nl_keep_body returns is known only after the
    // wait, callback included, has been moved into session_password_check.
    auto kept = std::make_shared<std::string>();
    const char *address = state->env ? jx_strtab_get(state->env, "REMOTE_ADDR") : nullptr;
    session_password_wait wait;
    wait.door = agent->app->agent_name;
    wait.address = address ? address : "";
    wait.owner = state->reply_queue;
    wait.devices = device_cookies_from_header(state->env ? jx_strtab_get(state->env, "COOKIE") : nullptr);
    // The callback holds its own copies of the request body, the sender and this thread's queue
    // id. It must not reach into the state, which is freed at the end of this function while the
    // check is still running.
    if (replayable)
        wait.resume = [body = std::string(reinterpret_cast<const char *>(request->body), request->body_size),
                       sender = request->sender, self = thread->queue->qid, kept](bool gone) {
            // The request is sent to this thread's own queue under the original sender, so it is
            // decoded anew like any other request and its reply still reaches the right
            // connection.
            if (!gone) {
                smt_send_event(&self, &sender, "WSX_REQBIN", body.data(),
                               static_cast<std::uint32_t>(body.size()), nullptr, nullptr, nullptr, 0);
                return;
            }
            // Without a second run nobody would take over the kept body, so it is dropped here.
            // The sender is told only if its queue still exists.
            nl_drop_kept_body(*kept);
            if (smt_lookup_queue(&sender))
                send_wsx_error(&sender, &self, nullptr, nullptr, nullptr, 0, NL_ERROR_OVERLOADED);
        };
    const session_password_step step = session_password_check(state->session, std::move(wait));
    // Nothing has to be waited for: the request continues with its state intact.
    if (step == session_password_step::none)
        return false;
    // Without a resume callback the request could not come back, so the client gets the overloaded
    // error at once, just as when the gate is busy. Otherwise the body is kept, which has to
    // happen before end_request frees the state.
    if (step == session_password_step::busy || !replayable)
        send_wsx_error(&state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       NL_ERROR_OVERLOADED);
    else
        *kept = nl_keep_body(state);
    end_request(agent);
    return true;
}

void check_session_id(smt_thread *thread)
{
    // Indexed by the result of nl_find_session: 0 is valid, 1 invalid, 2 not given. The console
    // texts below follow the same order.
    static constexpr int results[] = {valid, invalid, not_given};
    wsx_agent *agent = agent_of(thread);
    const int found = nl_find_session(agent->state);
    // A log-in by USER and PWD in the address waits for its check, and so
    // does a session whose password is not checked yet.
    if (found == 0 && (web_login_by_address(&agent->state, thread, agent->app->agent_name) ||
                       held_for_session_password(agent, thread))) {
        // The state may already be gone here, so neither the notice nor any other code that uses
        // it may follow. The held row of session_id takes the thread back to waiting for requests.
        raise(held);
        return;
    }
    if (const char *notice = agent->app->notice) {
        // The id itself is a secret: the console may go to a file.
        static constexpr const char *kTexts[] = {"%s: valid session id ***", "%s: invalid session id ***",
                                                 "%s: no session id"};
        smt_send_text(&agent->console, "INFO", kTexts[found], notice);
    }
    raise(results[found]);
}

// Named only in rows for the valid event, so the state has a session by the time this runs.
void renew_expiration_time(smt_thread *thread)
{
    session_object *session = agent_of(thread)->state->session;
    session_renew(session);
    session_touch(session);
}

// Raises one of two events, and both outcomes keep the state: the module of the next row still
// needs it to redirect, to reply or to send an error. A session without a user is logged out, and
// its connection is marked as not logged in.
void check_user(smt_thread *thread)
{
    nl_state *state = agent_of(thread)->state;
    if (user_object *user = user_of_session(web_users, state->session)) {
        http_connection_logged_in(state->reply_queue, user_name(user), user_is_admin(user) != 0);
        raise(user_ok);
        return;
    }
    http_connection_logged_in(state->reply_queue, nullptr, false);
    nl_logout(state);
    raise(user_invalid);
}

// A page that goes on without checking its user (the menu, the log-in
// page, a document) still tells its connection whose session it serves, so
// that the connection stands as a logged-in one does (and ends with its
// user's removal).
void mark_connection(smt_thread *thread)
{
    // Unlike check_user this raises no event. The navigator check that follows in the same row has
    // to supply it, so a session without a user passes too.
    nl_state *state = agent_of(thread)->state;
    user_object *user = user_of_session(web_users, state->session);
    http_connection_logged_in(state->reply_queue, user ? user_name(user) : nullptr,
                              user && user_is_admin(user) != 0);
}

void check_navigator(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    // A session variable can choose the application in place of the fixed one; a missing or empty
    // value falls back to it. This must precede the search, which is given only the state.
    if (const char *variable = agent->app->task_variable) {
        const char *task = variables_get(agent->state->session->vars, variable);
        agent->state->application = task && *task ? task : agent->app->application;
    }
    int found = nl_find_navigator(agent->state);
    // Login and menu have no AJAX reply: an AJAX post gets the full page.
    if (found == 1 && (agent->app->dialog == WSX_DIALOG_LOGIN || agent->app->dialog == WSX_DIALOG_MENU)) {
        nl_force_full_reply(agent->state);
        found = 0;
    }
    // The glossary table has no row for ajax. Turning 1 into 2 makes it build a new navigator and
    // answer with the top page.
    if (found == 1 && agent->app->dialog == WSX_DIALOG_GLOSSARY)
        found = 2;
    // Result 0 is available, 1 ajax, 2 not available. Only the full, contact and document tables
    // have a row for ajax; the menu and log-in pages have turned 1 into 0 above, the glossary into
    // 2.
    static constexpr int results[] = {available, ajax, not_available};
    raise(results[found]);
}

// Gives navigator_free the void pointer signature that the state expects. An application that sets
// its own destroy_navigator replaces it.
void destroy_navigator(void *navigator)
{
    navigator_free(static_cast<navigator_object *>(navigator));
}

void create_navigator_object(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    nl_create_navigator(agent->state,
                        agent->app->destroy_navigator ? agent->app->destroy_navigator : destroy_navigator);
    // Pages are registered as soon as the navigator exists, because the next module in the row
    // already moves to one of them by name.
    if (agent->app->register_pages)
        agent->app->register_pages(agent, agent->state->navigator);
}

// Used by the log-in dialog alone, for a request with an invalid session id or none. It must run
// before the navigator is created.
void create_session_object(smt_thread *thread)
{
    nl_new_session(agent_of(thread)->state);
}

// The move is committed at once, since the reply follows in the same row and has to show the new
// page.
void go_to(smt_thread *thread, const char *page)
{
    navigator_object *navigator = agent_of(thread)->state->navigator;
    navigator_goto(navigator, page, 0);
    navigator_commit(navigator);
}

void set_next_page_top(smt_thread *thread)
{
    go_to(thread, "top");
}

// Only the log-in dialog gets here, when an id was sent but not found, so its application must
// register a page named "invalid" beside "top".
void set_next_page_invalid(smt_thread *thread)
{
    go_to(thread, "invalid");
}

void reply_to_wsx_request(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    // The application's callback must end the request itself, normally through wsx_send_page or
    // wsx_send_error. The assertion catches one that returns with the state still open.
    agent->app->reply(agent, thread);
    JX_ASSERT(!agent->state);
}

void reply_to_wsx_ajax_request(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    safestring *text = page_buffer_new();
    nl_ajax_reply(agent->state, text, "text/html; charset=iso-8859-15");
    nl_send_page(agent->state, thread, text);
    end_request(agent);
}

void reply_with_error(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    // An application's own error_reply has to end the request too, because nothing after it does;
    // the fallback ends it in wsx_send_error.
    if (agent->app->error_reply)
        agent->app->error_reply(agent, thread);
    else
        wsx_send_error(agent, thread, 13);
}

void forward_to_login(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    // The first alias serves as the way back after the log-in, so an alias "contact" gives
    // "/contact". It must not be null in any application whose table forwards to the log-in,
    // although thread_start accepts empty slots.
    std::string back = std::string("/") + agent->app->aliases[0];
    nl_redirect_page(agent->state, "/login", back.c_str());
    safestring *text = safestring_new(512, 256);
    // A redirect consists of headers alone, so they are sent directly and no page is built.
    nl_reply_headers(agent->state, text);
    send_wsx_bin(&agent->state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0, text->length,
                 safestring_cstr(text));
    safestring_free(text);
    end_request(agent);
}

void terminate_the_thread(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    end_request(agent);
    loc_free(agent->texts);
    // Cleared so that wsx_text falls back to the bare keys instead of reading the freed table.
    agent->texts = nullptr;
    raise(SMT_TERMINATE_EVENT);
}

void setup_reload_timer(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    if (agent->app->setup_timer)
        agent->app->setup_timer(agent, thread);
}

void reload_glossary(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    if (agent->app->alarm)
        agent->app->alarm(agent, thread);
}

// Only an application that cannot work without its texts ends the
// program (the glossary without its tables or help): a start that failed.
void terminate_the_program(smt_thread *)
{
    server_request_failure_stop();
}

// Reached through the time alarm row that wsx_agent_declare adds for applications with
// shutdown_alarm set.
void shutdown_the_application(smt_thread *)
{
    smt_request_shutdown();
}

void check_call_request(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    // An application without the test counts as "no", and the request goes on to the session
    // check.
    raise(agent->app->is_call_request && agent->app->is_call_request(agent) ? yes : no);
}

void do_call_request(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    // Called without a null check: an application that sets is_call_request must set call_reply as
    // well, and that callback must end the request.
    agent->app->call_reply(agent, thread);
    JX_ASSERT(!agent->state);
}

const smt_module_entry kModules[] = {WSX_MODULES(SMT_MODULE)};

// Thread start: the language table, the application's own loading, then
// the aliases at the HTTP agent.
void thread_start(smt_thread *thread)
{
    wsx_agent *agent = agent_of(thread);
    // The HTTP agent must be running before any application thread starts, since the aliases are
    // sent to its queue.
    smt_thread *http = smt_lookup_thread("smthttp", "main");
    JX_ASSERT(http);
    if (const char *base = agent->app->language) {
        // A base of "texts/bill" with the language "en", for instance, gives "texts/bill_en.lng".
        // The name is needed for the access test and the message; loc_load takes base and language
        // separately.
        std::string file = std::string(base) + "_" + ui_language() + ".lng";
        agent->texts = loc_new();
        if (access(file.c_str(), R_OK) != 0 || !loc_load(agent->texts, base, ui_language())) {
            // Without the file every key shows as itself; an application
            // that cannot work so stops the server.
            const std::string refusal = loc_load_refusal("language", file, errno);
            // Returning here skips the alias messages below, so no address leads to an application
            // that lacks its required texts.
            if (agent->app->texts_required) {
                server_tell_stop_reason("%s", refusal.c_str());
                raise(exception);
                return;
            }
            // A file that does not exist is only noted on stderr. Any other failure goes to the
            // console, with the remark that the pages show their keys.
            if (errno == ENOENT)
                std::fprintf(stderr, "%s\n", refusal.c_str());
            else
                jx_console_print_always((refusal + "; its pages show their keys").c_str());
        }
    }
    // An application whose own loading fails stays without its aliases.
    if (agent->app->start && !agent->app->start(agent)) {
        raise(exception);
        return;
    }
    // Known to the HTTP agent before any alias leads there, so that a body
    // beyond it is refused at the header, unread.
    http_wsx_set_max_body(agent->app->agent_name, agent->app->max_body);
    // The alias list has a fixed number of slots, and unused ones are null.
    for (const char *alias : agent->app->aliases)
        if (alias)
            send_wsx_install(&http->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, "", alias,
                             agent->app->agent_name);
    // Ends the after_init state. The thread takes requests from here on; the glossary also sets
    // its timer in that row.
    raise(ok);
}

// ------------------------------------------------------ dialog variants

std::vector<smt_dialog_row> common_rows()
{
    // A row gives the state, the events it answers, the next state and the modules to run in
    // order. variant_rows replaces some of these rows by position, such as the first, the second
    // and the last, so moving or inserting a row here means adjusting the indexes there.
    return {
        {after_init, {ok}, expect_request, {}},
        {expect_request, {request}, session_id, {m_decode_wsx_request, m_check_session_id}},
        // A request whose body a worker reads comes again.
        {expect_request, {held}, expect_request, {}},
        // A log-in by address waits for its password check, or was told
        // that the server is busy.
        {session_id, {held}, expect_request, {}},
        {defaults, {shutdown}, SMT_SAME_STATE, {m_terminate_the_thread}},
        {defaults, {exception}, expect_request, {}},
    };
}

// Every state a variant enters needs a row for each event its modules can raise there: valid,
// invalid and not_given in session_id, user_ok and user_invalid in user_check, the results of
// check_navigator in navigator_check. Modules that answer the request stand last in their row and
// lead back to expect_request.
std::vector<smt_dialog_row> variant_rows(wsx_dialog_kind kind)
{
    std::vector<smt_dialog_row> rows = common_rows();
    // Shared by the variants that show navigator pages. Without a navigator the order is fixed:
    // create it, choose the page, then reply.
    const smt_dialog_row page_rows[] = {
        {navigator_check, {available}, expect_request, {m_reply_to_wsx_request}},
        {navigator_check,
         {not_available},
         expect_request,
         {m_create_navigator_object, m_set_next_page_top, m_reply_to_wsx_request}},
    };
    switch (kind) {
    case WSX_DIALOG_CONTACT:
        // A call request is answered before any session is looked for.
        rows[1] = {expect_request, {request}, call_request, {m_decode_wsx_request, m_check_call_request}};
        rows.push_back({call_request, {yes}, expect_request, {m_do_call_request}});
        // The request was decoded in the row before, so only the session check is left to run;
        // decoding twice would hit the assertion on the open state.
        rows.push_back({call_request, {no}, session_id, {m_check_session_id}});
        [[fallthrough]];
    case WSX_DIALOG_FULL:
        // The contact dialog falls into this case and gets these rows besides its call request
        // rows.
        rows.insert(rows.end(), std::begin(page_rows), std::end(page_rows));
        rows.push_back({session_id, {valid}, user_check, {m_renew_expiration_time, m_check_user}});
        rows.push_back({session_id, {invalid, not_given}, expect_request, {m_forward_to_login}});
        rows.push_back({user_check, {user_ok}, navigator_check, {m_check_navigator}});
        rows.push_back({user_check, {user_invalid}, expect_request, {m_forward_to_login}});
        rows.push_back({navigator_check, {ajax}, expect_request, {m_reply_to_wsx_ajax_request}});
        break;
    case WSX_DIALOG_MENU:
        rows.insert(rows.end(), std::begin(page_rows), std::end(page_rows));
        // The menu has no user_check state: a valid session is enough to see it, and
        // mark_connection reports the user if there is one.
        rows.push_back({session_id,
                        {valid},
                        navigator_check,
                        {m_renew_expiration_time, m_mark_connection, m_check_navigator}});
        rows.push_back({session_id, {invalid, not_given}, expect_request, {m_forward_to_login}});
        break;
    case WSX_DIALOG_LOGIN:
        rows.insert(rows.end(), std::begin(page_rows), std::end(page_rows));
        rows.push_back({session_id,
                        {valid},
                        navigator_check,
                        {m_renew_expiration_time, m_mark_connection, m_check_navigator}});
        // The log-in page cannot forward to itself, so it starts a fresh session and navigator.
        // The session comes first, the navigator next, then the page within it.
        rows.push_back({session_id,
                        {invalid},
                        expect_request,
                        {m_create_session_object, m_create_navigator_object, m_set_next_page_invalid,
                         m_reply_to_wsx_request}});
        rows.push_back({session_id,
                        {not_given},
                        expect_request,
                        {m_create_session_object, m_create_navigator_object, m_set_next_page_top,
                         m_reply_to_wsx_request}});
        break;
    case WSX_DIALOG_GLOSSARY:
        // Drops the first and the last common row, for after_init and for an exception. The
        // glossary adds its own versions of both below, and two rows for the same state and event
        // would conflict.
        rows.erase(rows.begin(), rows.begin() + 1);
        rows.erase(rows.end() - 1);
        rows.insert(rows.end(), std::begin(page_rows), std::end(page_rows));
        rows.push_back({after_init, {ok}, expect_request, {m_setup_reload_timer}});
        rows.push_back({session_id, {valid}, user_check, {m_renew_expiration_time, m_check_user}});
        rows.push_back({session_id, {invalid, not_given}, expect_request, {m_forward_to_login}});
        rows.push_back({user_check, {user_ok}, navigator_check, {m_check_navigator}});
        rows.push_back({user_check, {user_invalid}, expect_request, {m_forward_to_login}});
        rows.push_back({defaults, {time_alarm}, SMT_SAME_STATE, {m_reload_glossary}});
        rows.push_back({defaults, {exception}, SMT_SAME_STATE, {m_terminate_the_program}});
        break;
    case WSX_DIALOG_RPC:
        // Calls of this kind have no navigator and no pages. A missing session or user is answered
        // with an error, as a redirect to the log-in would be of no use to the caller.
        rows.push_back({session_id, {valid}, user_check, {m_renew_expiration_time, m_check_user}});
        rows.push_back({session_id, {invalid, not_given}, expect_request, {m_reply_with_error}});
        rows.push_back({user_check, {user_ok}, expect_request, {m_reply_to_wsx_request}});
        rows.push_back({user_check, {user_invalid}, expect_request, {m_reply_with_error}});
        break;
    case WSX_DIALOG_SERVICE:
        // The reply also runs after a failed decode; it finds no request.
        rows[1] = {expect_request, {request}, expect_request, {m_decode_wsx_request, m_reply_to_wsx_request}};
        rows.erase(rows.begin() + 2); // no session, no log-in to hold
        break;
    case WSX_DIALOG_DOCUMENT:
        rows.push_back({session_id,
                        {valid},
                        navigator_check,
                        {m_renew_expiration_time, m_mark_connection, m_check_navigator}});
        rows.push_back({session_id, {invalid, not_given}, expect_request, {m_reply_with_error}});
        // A document is served only from a navigator that already exists. An AJAX request gets the
        // same reply as a plain one, and without a navigator the row below answers with an error
        // instead of creating one.
        rows.push_back({navigator_check, {available, ajax}, expect_request, {m_reply_to_wsx_request}});
        rows.push_back({navigator_check, {not_available}, expect_request, {m_reply_with_error}});
        break;
    }
    return rows;
}

// Maps incoming messages to dialog events. A request held for its password check is sent back as
// WSX_REQBIN as well, so it enters through the same row as a new one.
const smt_method_entry kMethods[] = {
    {"WSX_REQBIN", request, 0},
    {"SHUTDOWN", shutdown, 255},
};
// The glossary also takes the alarm of its reload clock.
const smt_method_entry kGlossaryMethods[] = {
    {"WSX_REQBIN", request, 0},
    {"SHUTDOWN", shutdown, 255},
    {"TIME_ALARM", time_alarm, 0},
};

} // namespace

int wsx_agent_declare(wsx_agent *agent)
{
    const wsx_application *app = agent->app;
    // A second call for the same name succeeds without doing anything; the agent passed in is then
    // not bound to a thread.
    if (smt_lookup_agent(app->agent_name))
        return 0;
    // One thread per agent is what allows wsx_agent to keep a single state pointer without
    // locking. The context needs room for just the pointer to the agent.
    smt_agent_def def{
        .name = app->agent_name, .priority = 100, .max_threads = 1, .context_size = sizeof(wsx_agent *)};
    // Both kinds need the method table with TIME_ALARM and a timer queue: the glossary to reload,
    // the others to shut the server down.
    const bool timed = app->dialog == WSX_DIALOG_GLOSSARY || app->shutdown_alarm;
    std::vector<smt_dialog_row> rows = variant_rows(app->dialog);
    if (app->shutdown_alarm)
        rows.push_back({defaults, {time_alarm}, SMT_SAME_STATE, {m_shutdown_the_application}});
    def.dialog = {thread_start, kModules, kStateNames, kEventNames, rows, defaults, defaults};
    // The variants share one module table; each runs the part its rows name.
    def.dialog.shared_modules = true;
    if (timed)
        def.methods = kGlossaryMethods;
    else
        def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    // Log-ins by address go through the log-in gate's workers.
    if (smtoper_init() != 0 || smtwork_init() != 0)
        return -1;
    if (timed) {
        if (smttime_init() != 0)
            return -1;
        // The queue can be looked up only once smttime_init has run, and an empty ident means that
        // there is none. The console queue below depends on smtoper_init in the same way.
        agent->timer = smt_agent_queue("smttime");
        if (!agent->timer.ident)
            return -1;
    }
    smt_qid console = smt_agent_queue("smtoper");
    if (!console.ident)
        return -1;
    agent->console = console;
    // Created last, because the thread's start and its modules use the timer and console queues
    // stored above. The context is filled right after.
    smt_thread *thread = smt_create_thread(app->agent_name, "main");
    if (!thread)
        return -1;
    *static_cast<wsx_agent **>(thread->context) = agent;
    return 0;
}

// Without a language table the caller's own key pointer comes back, so the result may live no
// longer than the key.
const char *wsx_text(const wsx_agent *agent, const char *key)
{
    return agent->texts ? localize(agent->texts, key) : key;
}

// Builds the page from the outside in: document, head, body, form, then the optional script.
// Headers and sending come last, once the content is complete. The request is over on return, so
// the caller must not touch agent->state afterwards.
void wsx_send_page(wsx_agent *agent, smt_thread *thread, navigator_page *page, const char *title,
                   safestring *text)
{
    nl_state *state = agent->state;
    nl_html(state);
    nl_head(state, title, page->parent, "text/html; charset=iso-8859-15");
    nl_body(state);
    nl_main_form(state, page->name);
    // Contact, bill, settings and configuration pages post by AJAX.
    if (agent->app->dialog == WSX_DIALOG_FULL || agent->app->dialog == WSX_DIALOG_CONTACT)
        nl_ajax_script(state);
    nl_reply_headers(state, text);
    nl_send_page(state, thread, text);
    end_request(agent);
}

// Needs an open request, because the reply queue is read from its state. Like wsx_send_page it
// ends the request.
void wsx_send_error(wsx_agent *agent, smt_thread *thread, int status)
{
    send_wsx_error(&agent->state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                   static_cast<std::uint16_t>(status));
    end_request(agent);
}

// Returns the given text unchanged, query and letter case included, if its first path segment is a
// known alias, and "/menu" otherwise. The result may be the caller's own pointer.
const char *wsx_return_target(const char *text)
{
    if (!text || !nl_local_path(text))
        return "/menu";
    // The first segment ends at a slash, a question mark or the end of the text, and is lowered
    // for the lookup: "/Bill/list?x=1" gives "bill" and the key "<any>:bill".
    std::string segment;
    for (const char *p = text + 1; *p && *p != '/' && *p != '?'; ++p)
        segment += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    const jx_strtab *aliases = http_wsx_aliases();
    // A bare "/" or "/?x" leaves the segment empty and goes to the menu, as does every path while
    // no alias table exists.
    if (segment.empty() || !aliases || !jx_strtab_get(aliases, ("<any>:" + segment).c_str()))
        return "/menu";
    return text;
}
