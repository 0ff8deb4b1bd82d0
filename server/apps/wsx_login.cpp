// The login application: page tree, form and reply.
#include "server/apps/wsx_login.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/web/http_request.h"
#include "server/web/smthttp.h"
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
#include "server/webfw/web_login.h"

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

// A log-in by USER and PWD in the address (the session was opened for it).
bool by_address(nl_state *state)
{
    return nl_field(state, "USER") && nl_field(state, "PWD") && !nl_field(state, "JXSID");
}

// The log-in form, with the failure or busy text when there is one and then
// the typed user name in its input.
void send_form(wsx_agent *agent, smt_thread *thread, navigator_page *page, safestring *page_text,
               const char *error_key, const std::string &typed_user)
{
    visual_registry *registry = page->navigator->registry;
    visual_registry_add(registry, page_title_bar(page, registry, oem_logo_url(), nullptr, nullptr, nullptr,
                                                 TITLE_BAR_PATH | TITLE_BAR_BACK));
    if (error_key) {
        visual_object *box = visual_container_new(registry, "error_box", nullptr);
        visual_container_add(box, visual_text_new(registry, nullptr, text(error_key), 1));
        visual_registry_add(registry, box);
        g_typed_user = &typed_user; // to be corrected, not typed again
    }
    navigator_page_prepare(page);
    navigator_page_build(page);
    g_typed_user = nullptr;
    visual_registry_reset_all(registry);
    wsx_send_page(agent, thread, page, text("title"), page_text);
}

void destroy_navigator(void *navigator)
{
    navigator_free(static_cast<navigator_object *>(navigator));
}

// The posted user name reaches the session's login variables; the
// password never does: the log-in gate has checked it (login_reply).
int take_login_fields(nl_state *state)
{
    int posted = 0;
    if (const char *user = nl_field(state, "user")) {
        variables_set(state->session->vars, "user", user);
        ++posted;
    }
    if (const char *password = nl_field(state, "pw")) {
        ++posted;
        // An empty password logs nobody in (and costs no check).
        if (!*password)
            user_session_verified(state->session, nullptr);
    }
    return posted;
}

void login_reply(wsx_agent *agent, smt_thread *thread)
{
    auto started = std::chrono::steady_clock::now();
    nl_state *state = agent->state;
    // A posted password goes to the log-in gate first: the request waits
    // unanswered for its check and comes again with the outcome.
    const char *posted_user = nl_field(state, "user");
    const char *posted_pw = nl_field(state, "pw");
    web_login_step step = web_login_step::decided;
    if (posted_user && posted_pw && *posted_pw && state->session)
        step = web_login_check(&agent->state, thread, agent->app->agent_name, posted_user, posted_pw);
    if (step == web_login_step::held)
        return;
    // No room to check the password: it was not checked, no failure is
    // counted and the session is not touched; the form comes back with the
    // typed user name and a line asking to try again.
    const bool busy = step == web_login_step::busy;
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

    const char *posted_password = nl_field(state, "pw");
    const bool attempt = posted && posted_password && *posted_password;
    user_object *user = busy ? nullptr : user_of_session(web_users, state->session);
    if (!busy)
        http_connection_logged_in(state->reply_queue, user ? user_name(user) : nullptr,
                                  user_is_admin(user) != 0);
    // A refused log-in by address is told as a refused form is.
    const bool refused_by_address = !busy && !posted && !user && by_address(state);
    const char *typed = nl_field(state, refused_by_address ? "USER" : "user");
    const std::string typed_user(typed ? typed : "", typed ? strnlen(typed, 32) : 0);
    if (attempt && user) {
        // The id the browser came with may have been planted: the logged-in
        // session goes on under a fresh one.
        session_rekey(web_sessions, state->session);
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
        send_form(agent, thread, page, page_text,
                  busy                           ? "text_busy"
                  : posted || refused_by_address ? "text_invalid"
                                                 : nullptr,
                  typed_user);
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

bool wsx_login_refused_by_address(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    if (!state || !state->session || !by_address(state) || user_of_session(web_users, state->session))
        return false;
    // The session opened for the log-in goes on as the log-in page's.
    state->application = kLogin.application;
    if (nl_find_navigator(state) == 2) {
        nl_create_navigator(state, destroy_navigator);
        login_register_pages(&g_agent, state->navigator);
    }
    navigator_object *navigator = state->navigator;
    navigator_goto(navigator, "top", 0);
    navigator_commit(navigator);
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    const char *typed = nl_field(state, "USER");
    send_form(agent, thread, page, safestring_new(16384, 16384), "text_invalid",
              std::string(typed, strnlen(typed, 32)));
    return true;
}

int wsx_login_init()
{
    g_agent.app = &kLogin;
    return wsx_agent_declare(&g_agent);
}
