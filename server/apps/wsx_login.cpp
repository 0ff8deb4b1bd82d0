// The login application: page tree, form and reply.
#include "server/apps/wsx_login.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/apps/wsx_agent.h"
#include "server/base/login_throttle.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/web/http_request.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_escape.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

wsx_agent g_agent;
// The user name typed into a form answered "busy" or refused, shown again
// in the form built for that answer (never the password).
const std::string *g_typed_user = nullptr;

const char *text(const char *key)
{
    return wsx_text(&g_agent, key);
}

// A text input posted under its id; the page cycle's own input widgets take
// this over when they exist.
visual_object *input(visual_registry *registry, const char *id, const char *type)
{
    // No length limit on the password: the browser must not cut one the
    // server accepts.  User names are at most 32 characters long.
    const bool password = std::string_view(type) == "password";
    const std::string value = !password && g_typed_user ? html_encode(g_typed_user->c_str()) : "";
    std::string html = std::string("<input class=\"inputelement\" style=\"width:10em\" type=\"") + type +
                       "\" name=\"" + id + "\" id=\"" + id + "\" size=\"16\"" +
                       (password ? "" : " maxlength=\"32\"") + " value=\"" + value + "\">";
    return visual_generic_html(registry, html.c_str());
}

void build_form(navigator_page *page, visual_registry *registry)
{
    visual_registry_add(registry, page_line_breaks(registry, 1));
    session_object *session = page->navigator->session;
    if (user_of_session(web_users, session))
        return;
    visual_object *table = visual_layout_new(registry, nullptr, -1, nullptr);
    visual_layout_set_cellpadding(table, 5);

    visual_layout_row *row = visual_layout_add_row(table);
    visual_layout_add_cell(
        row, -1, -1, 1, 4, 10,
        visual_generic_html(registry, "<img src=\"/images/login.gif\" border=\"0\" alt=\"Login\">"),
        "@width:10em");
    visual_layout_add_cell(row, -1, -1, 2, 1, 2,
                           visual_smarttext_new(registry, "text", text("info_login"), nullptr, nullptr),
                           nullptr);

    struct field {
        const char *label, *variable, *id, *type;
    };
    for (const field &f : {field{"text_username", "user", "user", "text"},
                           field{"text_password", "password", "pw", "password"}}) {
        variables_set(session->vars, f.variable, "");
        row = visual_layout_add_row(table);
        visual_layout_add_cell(row, 160, -1, 1, 1, 6, visual_text_new(registry, "textb", text(f.label), 0),
                               nullptr);
        visual_layout_add_cell(row, -1, -1, 1, 1, 2, input(registry, f.id, f.type), nullptr);
    }

    row = visual_layout_add_row(table);
    visual_layout_add_cell(row, -1, -1, 1, 1, 2, visual_text_new(registry, nullptr, "", 0), nullptr);
    std::string submit =
        std::string("<script type=\"text/javascript\">set_page_width();restore_pos(0,0);set_focus('user')"
                    "</script><input class=\"pushbtn\" type=\"submit\" value=\"") +
        html_encode(text("text_login")) + "\">";
    visual_layout_add_cell(row, -1, -1, 1, 1, 2, visual_generic_html(registry, submit.c_str()), nullptr);
    visual_registry_add(registry, table);
}

void build_error(navigator_page *page, visual_registry *registry, const char *key)
{
    (void)page;
    visual_registry_add(registry, visual_text_new(registry, "error", text(key), 1));
    visual_registry_add(registry, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                   .kind = 0,
                                                                   .label = text("msg_click_for_start"),
                                                                   .image = "/images/dot.gif",
                                                                   .id = "top",
                                                                   .target = "top"}));
}

void build_not_found(navigator_page *page, visual_registry *registry)
{
    build_error(page, registry, "err_page_not_found");
}

void build_invalid(navigator_page *page, visual_registry *registry)
{
    build_error(page, registry, "err_sess_invalid");
}

void login_register_pages(wsx_agent *, navigator_object *navigator)
{
    navigator_clear_pages(navigator);
    navigator_add_page(navigator,
                       navigator_page_new("top", text("page_welcome"), "menu", nullptr, build_form, 0));
    navigator_add_page(
        navigator, navigator_page_new("not_found", "Page not found", "error", nullptr, build_not_found, 0));
    navigator_add_page(
        navigator, navigator_page_new("invalid", "Invalid session id", "error", nullptr, build_invalid, 0));
}

// A posted password is hashed on a worker, off the event thread, so that
// every other client is served meanwhile: the request waits unanswered,
// and once the hash is done the same request comes to this agent again,
// from the same connection, and finds its check here.  A check the worker
// has no room for is never hashed on the event thread, nor taken for a
// wrong password: the server answers that it is overloaded for now.
struct login_check {
    std::uint32_t connection;
    std::string user, password, hash;
    bool done = false;
    bool matched = false;
};
std::vector<login_check> g_checks;
// Checks waiting at once; one connection has one at a time, and the work
// agent bounds them tighter, so this only bounds memory.
constexpr std::size_t kMaxChecks = 1024;

void forget_check(std::vector<login_check>::iterator it)
{
    explicit_bzero(it->password.data(), it->password.size());
    g_checks.erase(it);
}

// The finished check of exactly this post, or none.
std::vector<login_check>::iterator find_check(std::uint32_t connection, const char *user,
                                              const char *password)
{
    return std::find_if(g_checks.begin(), g_checks.end(), [&](const login_check &c) {
        return c.done && c.connection == connection && c.user == user && c.password == password;
    });
}

enum class deferred { no, yes, busy };

// Hands the post's password to the worker and leaves the request
// unanswered: yes.  No when the request is to be answered now (no password
// posted, its check is done, or no worker); busy when there is no room for
// the check.
deferred defer_login(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    const char *user = nl_field(state, "user");
    const char *password = nl_field(state, "pw");
    if (!user || !password || !*password || !state->session || !thread->event || !web_users)
        return deferred::no;
    const std::uint32_t connection = state->reply_queue.ident;
    if (find_check(connection, user, password) != g_checks.end())
        return deferred::no;
    std::erase_if(g_checks, [connection](const login_check &c) { return c.connection == connection; });
    if (g_checks.size() >= kMaxChecks)
        return deferred::busy;
    user_object *known = user_manager_find(web_users, user);
    login_check check{connection, user, password, known ? user_password(known) : ""};
    const smt_event *request = thread->event;
    std::string body(reinterpret_cast<const char *>(request->body), request->body_size);
    smt_qid sender = request->sender;
    smt_qid self = thread->queue->qid;
    std::string hash = check.hash;
    std::string secret = password;
    g_checks.push_back(std::move(check));
    const char *address = state->env ? jx_strtab_get(state->env, "REMOTE_ADDR") : nullptr;
    const smtwork_from from{address ? address : "", state->reply_queue, user};
    const int submitted = smtwork_submit_then(
        smtwork_password_job(hash, secret, user_hash_matches),
        [connection, name = std::string(user), hash, body, sender, self](const std::string &result) {
            auto it = std::find_if(g_checks.begin(), g_checks.end(), [&](const login_check &c) {
                return !c.done && c.connection == connection && c.user == name && c.hash == hash;
            });
            if (result.empty()) {
                // The client has gone before its check ran: dropped
                // unchecked; a connection still open ends with a busy answer.
                if (it != g_checks.end())
                    forget_check(it);
                if (smt_lookup_queue(&sender))
                    send_wsx_error(&sender, &self, nullptr, nullptr, nullptr, 0, HTTP_INDEX_OVERLOADED);
                return;
            }
            if (it != g_checks.end()) {
                it->done = true;
                it->matched = result == "1";
            }
            smt_send_event(&self, &sender, "WSX_REQBIN", body.data(), static_cast<std::uint32_t>(body.size()),
                           nullptr, nullptr, nullptr, 0);
        },
        &from);
    explicit_bzero(secret.data(), secret.size());
    if (submitted != 0) {
        forget_check(g_checks.end() - 1);
        return submitted == SMTWORK_FULL ? deferred::busy : deferred::no;
    }
    nl_free(state);
    agent->state = nullptr;
    return deferred::yes;
}

// The posted form fields reach the session's login variables; a password
// checked on the worker is not checked again: the session takes the result.
int take_login_fields(nl_state *state)
{
    int posted = 0;
    const char *user = nl_field(state, "user");
    const char *password = nl_field(state, "pw");
    if (user) {
        variables_set(state->session->vars, "user", user);
        ++posted;
    }
    if (!password)
        return posted;
    ++posted;
    auto check = user ? find_check(state->reply_queue.ident, user, password) : g_checks.end();
    if (check == g_checks.end()) {
        variables_set(state->session->vars, "password", password);
        return posted;
    }
    user_object *found = web_users ? user_manager_find(web_users, user) : nullptr;
    // The user must still have the password it was checked against.
    const bool matched = check->matched && found && check->hash == user_password(found);
    user_session_verified(state->session, matched ? found : nullptr);
    forget_check(check);
    return posted;
}

void login_reply(wsx_agent *agent, smt_thread *thread)
{
    auto started = std::chrono::steady_clock::now();
    const deferred how = defer_login(agent, thread);
    if (how == deferred::yes)
        return;
    // No room to check the password: it was not checked, no failure is
    // counted and the session is not touched; the form comes back with the
    // typed user name and a line asking to try again.
    const bool busy = how == deferred::busy;
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    nl_return_page(state);
    if (nl_return_rebuild(state))
        login_register_pages(agent, navigator);
    nl_check_cur_page(state);
    nl_apply_request(state);
    // The log-in page is a few kilobytes: a page-sized buffer for each
    // refused guess would only cost the event thread.
    safestring *page_text = safestring_new(16384, 16384);
    int posted = busy ? 0 : nl_dispatch_post(state) + take_login_fields(state);
    // The form is sent whole again (posting would have dropped the old one).
    if (busy)
        visual_registry_clear(navigator->registry);
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    visual_registry *registry = navigator->registry;

    const char *posted_password = nl_field(state, "pw");
    const bool attempt = posted && posted_password && *posted_password;
    std::string name = variables_get_or_empty(state->session->vars, "user");
    const char *address = state->env ? jx_strtab_get(state->env, "REMOTE_ADDR") : nullptr;
    user_object *user = busy ? nullptr : user_of_session(web_users, state->session);
    const char *typed = nl_field(state, "user");
    const std::string typed_user(typed ? typed : "", typed ? strnlen(typed, 32) : 0);
    if (attempt && user) {
        // The id the browser came with may have been planted: the logged-in
        // session goes on under a fresh one.
        login_throttle_succeeded(address, name.c_str());
        session_rekey(web_sessions, state->session);
    } else if (attempt) {
        login_throttle_hold(state->reply_queue.ident,
                            login_throttle_refused("wsx_login", name.c_str(), address));
    }

    if (user) {
        std::string target = wsx_return_target(variables_get(navigator->vars, "return"));
        nl_redirect_page(state, target.c_str(), nullptr);
        variables_remove(navigator->vars, "return");
        nl_reply_headers(state, page_text);
        nl_send_page(state, thread, page_text);
        nl_free(state);
        agent->state = nullptr;
    } else {
        visual_registry_add(registry, page_title_bar(page, registry, oem_logo_url(), nullptr, nullptr,
                                                     nullptr, TITLE_BAR_PATH | TITLE_BAR_BACK));
        if (posted || busy) {
            visual_object *box = visual_container_new(registry, "error_box", nullptr);
            visual_container_add(
                box, visual_text_new(registry, nullptr, text(busy ? "text_busy" : "text_invalid"), 1));
            visual_registry_add(registry, box);
        }
        if (busy || posted)
            g_typed_user = &typed_user; // to be corrected, not typed again
        navigator_page_prepare(page);
        navigator_page_build(page);
        g_typed_user = nullptr;
        visual_registry_reset_all(registry);
        wsx_send_page(agent, thread, page, text("title"), page_text);
    }
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log_message("Time: %lims\n", static_cast<long>(elapsed.count()));
}

const wsx_application kLogin = {
    .agent_name = "wsx_login",
    .aliases = {"login", nullptr},
    .language = "login",
    .texts_required = 0,
    .application = "login",
    .dialog = WSX_DIALOG_LOGIN,
    .register_pages = login_register_pages,
    .reply = login_reply,
};

} // namespace

int wsx_login_init()
{
    if (smtwork_init() != 0)
        return -1;
    g_agent.app = &kLogin;
    return wsx_agent_declare(&g_agent);
}
