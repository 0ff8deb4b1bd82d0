// Test web application "demo".  Its dialog calls the page-cycle modules in
// the order every web application uses; its pages exercise the furniture:
//   top       title bar, error box, help box with glossary words, a page
//             menu of its steps in two menu groups, and a demo widget whose
//             poll hook watches a value this agent changes on a timer
//   w1..w3    a wizard with its arrow box
//   upload    an upload form whose handler writes the upload to a file
//   forward   a button whose target is another application's URL
// The user "mallory" gets the same pages with hostile titles, menu groups,
// messages and help texts.
#include "tests/e2e/hosts/demo_app.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/glossary.h"
#include "server/base/key_value_char.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_assert.h"
#include "server/pbxdata/run_objects.h"
#include "server/pbxdata/settings.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/session_manager.h"
#include "server/webfw/user_manager.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

constexpr const char *kApplication = "demo";
constexpr const char *kHostile = "<script>alert(1)</script> O'Brien %27);alert(1);('";

nl_state *g_state = nullptr; // the request in progress (one thread)
glossary *g_glossary = nullptr;
std::string g_upload_path;
unsigned g_period = 500;
int g_value = 0;

// ------------------------------------------------------------ demo widget

html_object *value_render(visual_object *widget)
{
    char text[64];
    std::snprintf(text, sizeof text, "Value %d",
                  static_cast<int>(reinterpret_cast<intptr_t>(widget->private_data)));
    return html_span("demo_value", text);
}

void value_reset(visual_object *widget)
{
    widget->private_data = reinterpret_cast<void *>(static_cast<intptr_t>(g_value));
}

int value_poll(visual_object *widget)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(widget->private_data)) != g_value;
}

visual_object *demo_widget(visual_registry *registry)
{
    visual_object *w = visual_object_new("demo_value", registry, nullptr, value_reset, nullptr, value_render);
    visual_object_set_poll_hook(w, value_poll);
    visual_object_set_ajax(w, 1);
    return w;
}

// ------------------------------------------------------------------ pages

bool hostile(navigator_object *navigator)
{
    return variables_get_int(navigator->vars, "hostile") == 1;
}

void add_menu_and_help(navigator_page *page, visual_registry *registry, navigator_page *menu_page)
{
    visual_registry_add(registry, page_helpbox(page, registry, g_glossary, "Help:"));
    visual_registry_add(registry, page_menu_of_page(menu_page, registry, "pagemenu", "menu", 0));
}

void build_top(navigator_page *page, visual_registry *registry)
{
    add_menu_and_help(page, registry, page);
    visual_registry_add(registry, demo_widget(registry));
}

void build_wizard(navigator_page *page, visual_registry *registry)
{
    auto *wizard = static_cast<navigator_wizard *>(navigator_object_get(page->navigator, "wizard"));
    visual_registry_add(registry, page_helpbox(page, registry, g_glossary, "Help:"));
    visual_registry_add(registry,
                        navigator_wizard_arrows(wizard, page, "wizard", nullptr, "text", nullptr, nullptr));
}

void upload_handler(visual_object *form)
{
    navigator_object *navigator = visual_object_navigator(form);
    safestring *data = variables_get_ss(navigator->vars, "upload_data");
    if (!data)
        return;
    if (std::FILE *f = std::fopen(g_upload_path.c_str(), "wb")) {
        std::fwrite(safestring_data(data), 1, data->length, f);
        std::fclose(f);
    }
    std::string info = std::to_string(data->length) + " bytes from " +
                       variables_get_or_empty(navigator->vars, "upload_filename");
    variables_set(navigator->vars, "upload_info", info.c_str());
    variables_remove(navigator->vars, "upload_data");
}

html_object *upload_info_html(void *navigator, void *, void *)
{
    return html_span("upload_info",
                     variables_get_or_empty(static_cast<navigator_object *>(navigator)->vars, "upload_info"));
}

void build_upload(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    std::string action = std::string("/demo?JXSID=") + navigator->session->id;
    visual_object *form =
        visual_upload_form_new(registry, "upload", action.c_str(), "text/*", "File:", "Send");
    visual_upload_form_set_handler(form, upload_handler, nullptr);
    visual_registry_add(registry, form);
    // Rendered after the handler ran: the builder reads the variable then.
    visual_object *info = visual_generic_new(registry, nullptr, nullptr);
    visual_generic_set_builder(info, upload_info_html, navigator, nullptr, nullptr);
    visual_registry_add(registry, info);
}

void build_forward(navigator_page *, visual_registry *registry)
{
    visual_registry_add(registry,
                        visual_nav_button_new(registry, "pushbtn", 1, "Forward to echo", nullptr, nullptr,
                                              "to_echo", "/echo/forwarded", nullptr, nullptr));
}

struct page_row {
    const char *name;
    const char *title;
    const char *group; // menu group: the page's user data
    navigator_page_build_function build;
    const char *help;
};

const page_row kPages[] = {
    {"top", "Demo start", nullptr, build_top,
     "This page shows the PBX status.\nEvery Extension has a \\link{upload,number} of its own."},
    {"upload", "Upload", "Tools", build_upload, "Send a file."},
    {"forward", "Forwarding", "Tools", build_forward, "Leaves for another application."},
    {"w1", "First step", "Wizard", build_wizard, "The first step."},
    {"w2", "Second step", "Wizard", build_wizard, "The second step."},
    {"w3", "Last step", "Wizard", build_wizard, "The last step."},
};

void destroy_navigator(void *navigator)
{
    navigator_free(static_cast<navigator_object *>(navigator));
}

void destroy_wizard(void *wizard)
{
    navigator_wizard_free(static_cast<navigator_wizard *>(wizard));
}

void register_pages(navigator_object *navigator)
{
    bool bad = hostile(navigator);
    navigator_clear_pages(navigator);
    for (const page_row &row : kPages) {
        navigator_page *page =
            navigator_page_new(row.name, bad ? kHostile : row.title, "base",
                               const_cast<char *>(row.group && bad ? kHostile : row.group), row.build, 0);
        navigator_page_set_var(page, "info", bad ? kHostile : row.help);
        navigator_add_page(navigator, page);
    }
    for (const page_row &row : kPages)
        if (std::strcmp(row.name, "top") != 0)
            navigator_add_step(navigator, "top", row.name);
    if (!navigator_object_get(navigator, "wizard")) {
        navigator_wizard *wizard = navigator_wizard_new(navigator, "Wizard done", "Step %i of %i");
        for (const char *step : {"w1", "w2", "w3"})
            navigator_wizard_add_step(wizard, step);
        navigator_object_add(navigator, "wizard", wizard, destroy_wizard);
    }
}

// ---------------------------------------------------------------- modules

// clang-format off
#define DEMO_EVENTS(X)                        \
    X(ev_ok, "Ok-Event")                      \
    X(ev_request, "Request-Event")            \
    X(ev_alarm, "Alarm-Event")                \
    X(ev_shutdown, "Shutdown-Event")          \
    X(ev_error, "Error-Event")                \
    X(ev_unknown_session, "Unknown-Event")    \
    X(ev_no_session, "No-Session-Event")      \
    X(ev_no_user, "No-User-Event")            \
    X(ev_ajax, "Ajax-Event")                  \
    X(ev_no_navigator, "No-Navigator-Event")

enum { DEMO_EVENTS(SMT_ID) event_count };

#define DEMO_STATES(X)             \
    X(st_after_init, "After-Init") \
    X(st_main, "Main")             \
    X(st_session, "Session")       \
    X(st_user, "User")             \
    X(st_navigator, "Navigator")   \
    X(st_defaults, "Defaults")

enum { DEMO_STATES(SMT_ID) state_count };
// clang-format on

void raise(int event)
{
    dialog_next_event = event;
}

void end_request()
{
    nl_free(g_state);
    g_state = nullptr;
}

void register_alias(smt_thread *thread)
{
    if (smt_thread *http = smt_lookup_thread("smthttp", "main"))
        send_wsx_install(&http->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, "", "/demo",
                         "demo_app");
}

void start_clock(smt_thread *thread)
{
    smt_qid timer = smt_agent_queue("smttime");
    send_smttime_clock(&timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, g_period, 0, 0, nullptr);
}

void change_value(smt_thread *)
{
    ++g_value;
}

void decode_wsx_request(smt_thread *thread)
{
    JX_ASSERT(!g_state);
    g_state = nl_new(kApplication);
    if (!nl_decode_request(g_state, thread)) {
        end_request();
        raise(ev_error);
    }
}

void check_session_id(smt_thread *)
{
    static constexpr int results[] = {ev_ok, ev_unknown_session, ev_no_session};
    raise(results[nl_find_session(g_state)]);
}

void check_user(smt_thread *)
{
    // A failed login deletes its session: nothing of it stays.
    if (!user_of_session(web_users, g_state->session)) {
        nl_logout(g_state);
        raise(ev_no_user);
        return;
    }
    raise(ev_ok);
}

void check_navigator(smt_thread *)
{
    static constexpr int results[] = {ev_ok, ev_ajax, ev_no_navigator};
    raise(results[nl_find_navigator(g_state)]);
}

void create_navigator_object(smt_thread *)
{
    nl_create_navigator(g_state, destroy_navigator);
    navigator_object *navigator = g_state->navigator;
    const char *user = variables_get_or_empty(g_state->session->vars, "user");
    if (std::strcmp(user, "mallory") == 0)
        variables_set(navigator->vars, "hostile", "1");
    register_pages(navigator);
    bool bad = hostile(navigator);
    error_log_add(navigator->errors, ERROR_LOG_INFO, bad ? kHostile : "Welcome to the demo",
                  bad ? kHostile : "Confirm this message with Ok.", 1);
    error_log_add(navigator->errors, ERROR_LOG_ERROR, bad ? kHostile : "A demo error",
                  bad ? "O'Brien" : "It is shown once.", 0);
}

void set_next_page_top(smt_thread *)
{
    navigator_goto(g_state->navigator, "top", 0);
    navigator_commit(g_state->navigator);
}

void renew_expiration_time(smt_thread *)
{
    session_renew(g_state->session);
    session_touch(g_state->session);
}

void reply_to_wsx_request(smt_thread *thread)
{
    nl_state *state = g_state;
    navigator_object *navigator = state->navigator;
    nl_return_page(state);
    if (nl_return_rebuild(state))
        register_pages(navigator);
    nl_check_cur_page(state);
    nl_apply_request(state);
    safestring *page_text = page_buffer_new();
    nl_dispatch_post(state);
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    visual_registry *registry = navigator->registry;
    if (nl_full_reply(state)) {
        visual_object *menubar = nullptr;
        visual_registry_add(registry,
                            page_title_bar(page, registry, "/images/pixel.gif",
                                           hostile(navigator) ? kHostile : "Demo application", nullptr,
                                           &menubar, TITLE_BAR_PATH | TITLE_BAR_BACK | TITLE_BAR_FORWARD));
        visual_registry_add(registry, page_error_box(page, registry, "errorbox"));
        nl_invalid_spacing(state);
        nl_forward(state, page);
    }
    nl_html(state);
    nl_head(state, page->title, page->parent, "text/html; charset=iso-8859-15");
    nl_body(state);
    nl_main_form(state, page->name);
    nl_ajax_script(state);
    nl_reply_headers(state, page_text);
    nl_send_page(state, thread, page_text);
    end_request();
}

void reply_to_wsx_ajax_request(smt_thread *thread)
{
    safestring *text = page_buffer_new();
    nl_ajax_reply(g_state, text, "text/html; charset=iso-8859-15");
    nl_send_page(g_state, thread, text);
    end_request();
}

void forward_to_login(smt_thread *thread)
{
    nl_redirect_page(g_state, "/login", "/demo");
    safestring *text = safestring_new(512, 256);
    nl_reply_headers(g_state, text);
    send_wsx_bin(&g_state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0, text->length,
                 safestring_cstr(text));
    safestring_free(text);
    end_request();
}

void terminate_the_thread(smt_thread *)
{
    end_request();
    raise(SMT_TERMINATE_EVENT);
}

void initialise(smt_thread *)
{
    raise(ev_ok);
}

#define DEMO_MODULES(X)                                                                                      \
    X(decode_wsx_request, "Decode-Wsx-Request")                                                              \
    X(check_session_id, "Check-Session-Id")                                                                  \
    X(check_user, "Check-User")                                                                              \
    X(check_navigator, "Check-Navigator")                                                                    \
    X(create_navigator_object, "Create-Navigator-Object")                                                    \
    X(set_next_page_top, "Set-Next-Page-Top")                                                                \
    X(renew_expiration_time, "Rewnew-Expiration-Time")                                                       \
    X(reply_to_wsx_request, "Reply-To-Wsx-Request")                                                          \
    X(reply_to_wsx_ajax_request, "Reply-To-Wsx-Ajax-Request")                                                \
    X(forward_to_login, "Forward-To-Login")                                                                  \
    X(terminate_the_thread, "Terminate-The-Thread")                                                          \
    X(register_alias, "Register-Alias")                                                                      \
    X(start_clock, "Start-Clock")                                                                            \
    X(change_value, "Change-Value")

enum module_id { DEMO_MODULES(SMT_MODULE_ID) module_count };

const smt_module_entry kModules[] = {DEMO_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {DEMO_STATES(SMT_NAME)};
const char *const kEventNames[] = {DEMO_EVENTS(SMT_NAME)};

std::vector<smt_dialog_row> dialog_rows()
{
    constexpr int SAME = SMT_SAME_STATE;
    return {
        {st_after_init, {ev_ok}, st_main, {m_register_alias, m_start_clock}},
        {st_main, {ev_request}, st_session, {m_decode_wsx_request, m_check_session_id}},
        {st_main, {ev_alarm}, SAME, {m_change_value}},
        {st_session, {ev_error}, st_main, {}},
        {st_session, {ev_ok}, st_user, {m_check_user}},
        {st_session, {ev_unknown_session, ev_no_session}, st_main, {m_forward_to_login}},
        {st_user, {ev_ok}, st_navigator, {m_check_navigator}},
        {st_user, {ev_no_user}, st_main, {m_forward_to_login}},
        {st_navigator, {ev_ok}, st_main, {m_renew_expiration_time, m_reply_to_wsx_request}},
        {st_navigator, {ev_ajax}, st_main, {m_renew_expiration_time, m_reply_to_wsx_ajax_request}},
        {st_navigator,
         {ev_no_navigator},
         st_main,
         {m_create_navigator_object, m_set_next_page_top, m_renew_expiration_time, m_reply_to_wsx_request}},
        {st_defaults, {ev_shutdown}, SAME, {m_terminate_the_thread}},
    };
}

const smt_method_entry kMethods[] = {
    {"WSX_REQBIN", ev_request, 0},
    {"TIME_ALARM", ev_alarm, 0},
    {"SHUTDOWN", ev_shutdown, 255},
};


void free_demo()
{
    nl_free(g_state);
    g_state = nullptr;
    glos_free(g_glossary);
    g_glossary = nullptr;
    smarttext_functions_release();
}

} // namespace

int demo_app_init(const char *upload_path, unsigned period_csecs)
{
    g_upload_path = upload_path;
    g_period = period_csecs;
    if (smttime_init() != 0)
        return -1;
    smt_agent_def def{.name = "demo_app", .priority = 100};
    def.dialog = {initialise, kModules, kStateNames, kEventNames, dialog_rows(), st_defaults, st_defaults};
    def.methods = kMethods;
    def.term = free_demo;
    if (!smt_declare(def))
        return -1;
    smarttext_functions_init();
    g_glossary = glos_new();
    for (const char *topic : {"PBX", "Extension", "O'Brien"})
        hashtab_insert(g_glossary->table, key_value_char_new(topic, "A word of the glossary."));
    return smt_create_thread("demo_app", "main") ? 0 : -1;
}
