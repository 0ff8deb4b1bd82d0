#include "server/kernel/login_gate.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "server/base/device_cookie.h"
#include "server/base/login_throttle.h"
#include "server/base/password_hash.h"
#include "server/kernel/smtwork.h"

namespace
{

login_gate_resolver g_resolver = nullptr;

// The account a typed name logs in as, for an attempt.
struct resolved {
    bool known = false;
    login_account account;
};

resolved resolve(const login_attempt &attempt)
{
    resolved r;
    if (attempt.matches) {
        // "ftp:anna" is not the user manager's "anna".
        r.known = !attempt.stored.empty();
        r.account = {std::string(attempt.door) + ":" +
                         (attempt.account.empty() ? attempt.name : attempt.account),
                     attempt.stored};
    } else {
        r.known = g_resolver && g_resolver(attempt.name.c_str(), &r.account);
    }
    if (!r.known)
        r.account = {LOGIN_GATE_UNKNOWN, ""};
    return r;
}

void wipe(std::string &secret)
{
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// The outcome reaches the throttle (and the log) before the door: a right
// password of an account that still has that hash logs in.
login_result finish(const char *door, const std::string &typed, const std::string &address, const resolved &r,
                    bool own_matches, const std::string &result, bool hashed)
{
    login_result out;
    if (result.empty()) {
        out.verdict = login_verdict::gone;
        return out;
    }
    bool matched = result == "1" && r.known;
    if (matched && !own_matches) {
        // The password may have changed while the check waited.
        login_account now;
        matched = g_resolver && g_resolver(typed.c_str(), &now) && now.name == r.account.name &&
                  now.hash == r.account.hash;
    }
    if (matched) {
        login_throttle_succeeded(address.c_str(), r.account.name.c_str());
        out.verdict = login_verdict::granted;
        out.account = r.account.name;
        return out;
    }
    out.verdict = login_verdict::refused;
    out.delay_ms =
        login_throttle_refused(door, typed.c_str(), address.c_str(), hashed, r.account.name.c_str());
    return out;
}

} // namespace

void login_gate_set_resolver(login_gate_resolver resolver)
{
    g_resolver = resolver;
}

std::string login_gate_key(const char *typed)
{
    login_account account;
    if (typed && g_resolver && g_resolver(typed, &account))
        return account.name;
    return LOGIN_GATE_UNKNOWN;
}

bool login_gate_trusted(const char *address, const char *account, const std::string &device)
{
    if (!account || !*account || std::strcmp(account, LOGIN_GATE_UNKNOWN) == 0)
        return false;
    return (address && *address && login_throttle_known(address, account)) ||
           (!device.empty() && device_cookie_valid(device, account, std::time(nullptr)));
}

int login_gate_check(login_attempt attempt, login_gate_done done)
{
    const resolved r = resolve(attempt);
    const bool own_matches = attempt.matches != nullptr;
    smtwork_from from{attempt.address, attempt.owner, r.account.name, attempt.socket,
                      login_gate_trusted(attempt.address.c_str(), r.account.name.c_str(), attempt.device)};
    const bool hashed = !attempt.password.empty();
    smtwork_job job;
    if (!hashed) {
        // Nothing to check: refused without a hash, in a later turn like
        // any answer.
        job = smtwork_instant([] { return std::string("0"); });
    } else {
        // A name that is no account is hashed all the same, against a
        // stand-in: its refusal takes as long as a wrong password's.
        job = smtwork_password_job(r.account.hash, attempt.password,
                                   own_matches && r.known ? attempt.matches : crypt_password_check);
    }
    wipe(attempt.password);
    const int submitted = smtwork_submit_then(
        std::move(job),
        [door = attempt.door, typed = attempt.name, address = attempt.address, r, own_matches, hashed,
         done = std::move(done)](const std::string &result) {
            done(finish(door, typed, address, r, own_matches, result, hashed));
        },
        &from);
    // Without room (or without the work agent) nothing is hashed here: the
    // door answers that the server is busy.
    return submitted == 0 ? 0 : LOGIN_GATE_BUSY;
}

int login_gate_check_event(login_attempt attempt, const smt_qid *reply_to, const char *event_name)
{
    if (!reply_to || !event_name)
        return LOGIN_GATE_BUSY;
    const smt_qid to = *reply_to;
    std::string name = event_name;
    return login_gate_check(std::move(attempt), [to, name](const login_result &result) {
        std::string body;
        if (result.verdict == login_verdict::granted)
            body = "1 " + result.account;
        else if (result.verdict == login_verdict::refused)
            body = "0 " + std::to_string(result.delay_ms);
        if (smt_lookup_queue(&to))
            smt_send_event(&to, &to, name.c_str(), body.data(), static_cast<std::uint32_t>(body.size()),
                           nullptr, nullptr, nullptr, 0);
    });
}

login_result login_gate_event_result(const char *body, std::size_t size)
{
    login_result result;
    if (!body || size < 2 || body[1] != ' ') {
        result.verdict = size == 0 ? login_verdict::gone : login_verdict::refused;
        return result;
    }
    const std::string rest(body + 2, size - 2);
    if (body[0] == '1') {
        result.verdict = login_verdict::granted;
        result.account = rest;
    } else {
        result.verdict = login_verdict::refused;
        result.delay_ms = std::atoi(rest.c_str());
    }
    return result;
}

login_result login_gate_event_result(const smt_event *event)
{
    return event ? login_gate_event_result(reinterpret_cast<const char *>(event->body), event->body_size)
                 : login_result{};
}

int login_gate_keep_trust(const char *known_path, const char *key_path)
{
    const int known = login_throttle_keep_known(known_path);
    const int key = device_cookie_open(key_path);
    return known && key ? 1 : 0;
}
