// The download application, alias "download": the file a page of the
// navigator named by the session's "dl_for_task" produces.
#include "server/apps/wsx_download.h"

#include <cctype>
#include <cstring>
#include <string>

#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"

namespace
{

// Checks a download request and answers it with headers followed by the body that a page of the
// session's navigator writes into the same buffer. wsx_download_init ties the agent to the
// kDownload table, whose reply entry is download_reply. User, page, file name and type are all
// checked before the first header is written, since the last two go into the headers unchanged.
// The request's p1 and p2 reach the page through the navigator's variables.
wsx_agent g_agent;

// The types the applications' download pages produce.
constexpr const char *kMimeTypes[] = {
    "application/octet-stream", "text/csv",      "text/plain", "text/comma-separated-values",
    "application/vnd.ms-excel", "text/calendar",
};

// The comparison is exact and case-sensitive: "text/csv" passes, while "text/csv; charset=utf-8"
// and a null type fail.
bool offered_type(const char *type)
{
    if (!type)
        return false;
    for (const char *known : kMimeTypes)
        if (std::strcmp(type, known) == 0)
            return true;
    return false;
}

// A field missing from the request removes the variable, so a value from an earlier download does
// not reach this page.
void set_or_remove(variables *vars, const char *key, const char *value)
{
    if (value)
        variables_set(vars, key, value);
    else
        variables_remove(vars, key);
}

void download_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    user_object *user = user_of_session(web_users, state->session);
    const char *page_name = nl_field(state, "page");
    const char *filename = nl_field(state, "filename");
    const char *type = nl_field(state, "mimetype");
    navigator_page *page = page_name ? navigator_find(navigator, page_name) : nullptr;
    // The configuration's pool holds the PBX's access code: administrators only.
    const char *admin = user_right_plain(user, "admin");
    bool allowed =
        user && (std::strcmp(state->application, "jxset") != 0 || (admin && std::strcmp(admin, "1") == 0));
    // The tests run left to right, so a missing page ends the check before
    // navigator_page_is_enabled would use it.
    if (!allowed || !page || !navigator_page_is_enabled(page) || !wsx_safe_filename(filename) ||
        !offered_type(type)) {
        wsx_send_error(agent, thread, 13);
        return;
    }
    set_or_remove(navigator->vars, "download_p1", nl_field(state, "p1"));
    set_or_remove(navigator->vars, "download_p2", nl_field(state, "p2"));
    safestring *text = page_buffer_new();
    safestring_append(text, "Pragma: no-cache\n");
    if (!browser_skips_download_cache_headers(navigator->browser))
        safestring_append(text, "Cache-Control: no-cache, must-revalidate\n"
                                "Expires: Mon, 26 Jul 1997 05:00:00 GMT\n");
    safestring_append(text, "Content-disposition: attachment; filename=\"");
    safestring_append(text, filename);
    safestring_append(text, "\"\nContent-Type: ");
    safestring_append(text, type);
    // The first line break ends the Content-Type line, the second makes the empty line between
    // headers and body.
    safestring_append(text, "\n\n");
    navigator_page_download(page, text);
    nl_send_page(state, thread, text);
    // The agent must not keep a pointer to the freed state, so it is cleared right after.
    nl_free(state);
    agent->state = nullptr;
}

const wsx_application kDownload = {
    .agent_name = "wsx_download",
    .aliases = {"download", nullptr},
    .texts_required = 0,
    .application = "jxset",
    .dialog = WSX_DIALOG_DOCUMENT,
    .reply = download_reply,
    .notice = "WSX_DOWNLOAD",
    .task_variable = "dl_for_task",
};

} // namespace

int wsx_safe_filename(const char *name)
{
    if (!name || !*name)
        return 0;
    for (const char *p = name; *p; ++p) {
        // std::isalnum is undefined for negative values, which a signed char gives for bytes above
        // 127.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
            return 0;
    }
    return 1;
}

int wsx_download_init()
{
    g_agent.app = &kDownload;
    return wsx_agent_declare(&g_agent);
}
