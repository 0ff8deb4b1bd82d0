#include "server/shell/session_password.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "server/base/login_throttle.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/kernel/login_gate.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"

namespace
{

// A check on its way through the gate: the session, the name and password
// it checks (to know whether they are still the session's when it is done)
// and the requests that wait for it, the first the one that began it.
struct pending_check {
    std::uint64_t serial;
    std::string sid, user, password;
    std::vector<session_password_wait> waiters;
};
std::vector<pending_check> g_checks;
std::uint64_t g_serial = 0;
// Checks under way at once, and requests waiting for one: the gate's
// workers bound the checks tighter, so these only bound memory.
constexpr std::size_t kMaxChecks = 256;
constexpr std::size_t kMaxWaiters = 64;

std::string text_of(const safestring *s)
{
    return s ? std::string(reinterpret_cast<const char *>(safestring_data(s)), s->length) : std::string();
}

void wipe(std::string &secret)
{
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// The gate's answer: the session takes it when it still holds the name and
// password that were checked (a set_var meanwhile asks for a check of its
// own), then every waiting request comes again.
void finish(std::uint64_t serial, const login_result &result)
{
    auto it = std::find_if(g_checks.begin(), g_checks.end(),
                           [serial](const pending_check &c) { return c.serial == serial; });
    if (it == g_checks.end())
        return;
    pending_check check = std::move(*it);
    g_checks.erase(it);
    const bool gone = result.verdict == login_verdict::gone;
    // No worker took the check in time: nothing was checked, the session
    // keeps its password and every waiting request is told "busy".
    const bool busy = result.verdict == login_verdict::busy;
    if (!gone && !busy) {
        session_object *session = web_sessions ? session_find(web_sessions, check.sid.c_str()) : nullptr;
        if (session && variables_get_or_empty(session->vars, "user") == check.user) {
            std::string now = text_of(variables_get_ss(session->vars, "password"));
            if (now == check.password) {
                user_object *user = result.verdict == login_verdict::granted && web_users
                                        ? user_manager_find(web_users, result.account.c_str())
                                        : nullptr;
                user_session_verified(session, user);
            }
            wipe(now);
        }
    }
    wipe(check.password);
    for (std::size_t i = 0; i < check.waiters.size(); ++i) {
        session_password_wait &wait = check.waiters[i];
        if (!wait.resume)
            continue; // answered already
        // A refusal's answer waits the delay the gate gave.
        if (result.verdict == login_verdict::refused)
            login_throttle_hold(wait.owner.ident, result.delay_ms);
        // Only the client whose connection the check watched has gone;
        // the others come again and have the password checked anew.
        wait.resume(busy || (gone && i == 0));
    }
}

} // namespace

bool session_password_pending(const session_object *session)
{
    // An empty one logs nobody in and is no log-in to check (the log-in
    // form keeps its field so).
    const safestring *password = session ? variables_get_ss(session->vars, "password") : nullptr;
    return password && password->length > 0;
}

session_password_step session_password_check(session_object *session, session_password_wait wait)
{
    if (!session_password_pending(session))
        return session_password_step::none;
    auto it = std::find_if(g_checks.begin(), g_checks.end(),
                           [session](const pending_check &c) { return c.sid == session->id; });
    if (it != g_checks.end()) {
        if (it->waiters.size() >= kMaxWaiters)
            return session_password_step::busy;
        it->waiters.push_back(std::move(wait));
        return session_password_step::held;
    }
    if (g_checks.size() >= kMaxChecks)
        return session_password_step::busy;
    login_attempt attempt;
    attempt.door = wait.door;
    attempt.address = wait.address;
    attempt.name = variables_get_or_empty(session->vars, "user");
    attempt.password = text_of(variables_get_ss(session->vars, "password"));
    attempt.owner = wait.owner;
    attempt.socket = wait.socket;
    attempt.devices = std::move(wait.devices);
    pending_check check{++g_serial, session->id, attempt.name, attempt.password, {}};
    check.waiters.push_back(std::move(wait));
    const std::uint64_t serial = check.serial;
    g_checks.push_back(std::move(check));
    if (login_gate_check(std::move(attempt),
                         [serial](const login_result &result) { finish(serial, result); }) != 0) {
        wipe(g_checks.back().password);
        g_checks.pop_back();
        return session_password_step::busy;
    }
    return session_password_step::held;
}

void session_password_keep_checked()
{
    for (const pending_check &check : g_checks)
        if (session_object *session = web_sessions ? session_find(web_sessions, check.sid.c_str()) : nullptr)
            session_renew(session);
}

void session_password_reset()
{
    for (pending_check &check : g_checks)
        wipe(check.password);
    g_checks.clear();
}
