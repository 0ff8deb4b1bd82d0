#include "server/webfw/web_login.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/base/device_cookie.h"
#include "server/base/login_throttle.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_strtab.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"

namespace
{

// A check on its way through the gate, or done and waiting for its request
// to come again.  The password is kept (wiped when the check goes) only to
// know the same post again.
struct pending_login {
    std::uint32_t connection;
    std::string user, password;
    bool done = false;
    login_result result;
};
std::vector<pending_login> g_logins;
// Checks waiting at once; one connection has one at a time, and the work
// agent bounds them tighter, so this only bounds memory.
constexpr std::size_t kMaxLogins = 1024;
// How long a browser keeps its device cookie.
constexpr long kDeviceCookieSeconds = static_cast<long>(DEVICE_COOKIE_DAYS) * 86400;

void wipe(pending_login &login)
{
    explicit_bzero(login.password.data(), login.password.size());
}

void forget(std::vector<pending_login>::iterator it)
{
    wipe(*it);
    g_logins.erase(it);
}

// The outcome reaches the session: logged in as the account (the browser
// gets its device cookie), or as nobody, the refusal waiting its delay.
void apply(nl_state *state, const login_result &result)
{
    user_object *user = result.verdict == login_verdict::granted && web_users
                            ? user_manager_find(web_users, result.account.c_str())
                            : nullptr;
    if (state->session) {
        variables_set(state->session->vars, "user", user ? user_name(user) : "");
        user_session_verified(state->session, user);
    }
    if (user) {
        const std::string cookie =
            device_cookie_make(result.account, user_password(user), std::time(nullptr));
        if (!cookie.empty())
            nl_set_device_cookie(state, (std::string(DEVICE_COOKIE_NAME) + "=" + cookie +
                                         "; Path=/; Max-Age=" + std::to_string(kDeviceCookieSeconds) +
                                         "; HttpOnly; SameSite=Strict")
                                            .c_str());
    } else {
        login_throttle_hold(state->reply_queue.ident, result.delay_ms);
    }
}

} // namespace

bool web_login_account(const char *typed, login_account *account)
{
    user_object *user = web_users && typed ? user_manager_find(web_users, typed) : nullptr;
    if (!user)
        return false;
    account->name = user_name(user);
    account->hash = user_password(user);
    return true;
}

bool web_login_privileged(const char *account)
{
    const user_object *user = web_users && account ? user_manager_find(web_users, account) : nullptr;
    return user && user_is_admin(user);
}

web_login_step web_login_check(nl_state **state_slot, smt_thread *thread, const char *door, const char *user,
                               const char *password)
{
    nl_state *state = *state_slot;
    const std::uint32_t connection = state->reply_queue.ident;
    auto done = std::find_if(g_logins.begin(), g_logins.end(), [&](const pending_login &l) {
        return l.done && l.connection == connection && l.user == user && l.password == password;
    });
    if (done != g_logins.end()) {
        const login_result result = done->result;
        forget(done);
        apply(state, result);
        return web_login_step::decided;
    }
    std::erase_if(g_logins, [connection](pending_login &l) {
        if (l.connection != connection)
            return false;
        wipe(l);
        return true;
    });
    if (g_logins.size() >= kMaxLogins || !thread->event)
        return web_login_step::busy;
    const char *address = state->env ? jx_strtab_get(state->env, "REMOTE_ADDR") : nullptr;
    login_attempt attempt;
    attempt.door = door;
    attempt.address = address ? address : "";
    attempt.name = user;
    attempt.password = password;
    attempt.owner = state->reply_queue;
    attempt.devices = device_cookies_from_header(state->env ? jx_strtab_get(state->env, "COOKIE") : nullptr);
    const smt_event *request = thread->event;
    std::string body(reinterpret_cast<const char *>(request->body), request->body_size);
    const smt_qid sender = request->sender;
    const smt_qid self = thread->queue->qid;
    g_logins.push_back(pending_login{connection, user, password, false, {}});
    // A spooled form's fields wait with the request for its second pass.
    auto kept = std::make_shared<std::string>();
    const int submitted =
        login_gate_check(std::move(attempt), [connection, name = std::string(user), body = std::move(body),
                                              sender, self, kept](const login_result &result) {
            auto it = std::find_if(g_logins.begin(), g_logins.end(), [&](const pending_login &l) {
                return !l.done && l.connection == connection && l.user == name;
            });
            if (result.verdict == login_verdict::gone || result.verdict == login_verdict::busy) {
                // The client has gone before its check ran, or no worker
                // took it in time: dropped unchecked; a connection still
                // open ends with a busy answer.
                if (it != g_logins.end())
                    forget(it);
                nl_drop_kept_body(*kept);
                if (smt_lookup_queue(&sender))
                    send_wsx_error(&sender, &self, nullptr, nullptr, nullptr, 0, NL_ERROR_OVERLOADED);
                return;
            }
            if (it != g_logins.end()) {
                it->done = true;
                it->result = result;
            }
            smt_send_event(&self, &sender, "WSX_REQBIN", body.data(), static_cast<std::uint32_t>(body.size()),
                           nullptr, nullptr, nullptr, 0);
        });
    if (submitted != 0) {
        forget(g_logins.end() - 1);
        return web_login_step::busy;
    }
    *kept = nl_keep_body(state);
    nl_free(state);
    *state_slot = nullptr;
    return web_login_step::held;
}

bool web_login_by_address(nl_state **state_slot, smt_thread *thread, const char *door)
{
    nl_state *state = *state_slot;
    const char *user = nl_field(state, "USER");
    const char *password = nl_field(state, "PWD");
    if (!user || !password || nl_field(state, "JXSID"))
        return false;
    // The session opened for the log-in serves only the pass that takes
    // the check's outcome.
    const std::string opened = state->session ? state->session->id : "";
    const web_login_step step = web_login_check(state_slot, thread, door, user, password);
    if (step != web_login_step::decided && !opened.empty() && web_sessions)
        session_delete(web_sessions, opened.c_str());
    if (step == web_login_step::busy) {
        send_wsx_error(&state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       NL_ERROR_OVERLOADED);
        nl_free(state);
        *state_slot = nullptr;
    }
    return step != web_login_step::decided;
}
