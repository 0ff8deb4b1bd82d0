// The print application, aliases "print" and "pdfprint": walks the page
// tree of the navigator named by the session's "print_for_task" from "top",
// depth first along the step lists, and prints each selected page of the
// request's kind into one document.
#include "server/apps/wsx_print.h"

#include <cstring>
#include <string>

#include "server/apps/wsx_agent.h"
#include "server/apps/wsx_download.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/pdf_document.h"
#include "server/webfw/visual_registry.h"

namespace
{

wsx_agent g_agent;

// A page named "page_ui" is selected by the variable "print_page_page_ui" starting with '1'. A
// missing variable means not selected.
bool selected(navigator_object *navigator, const navigator_page *page)
{
    std::string key = std::string("print_page_") + page->name;
    const char *value = variables_get(navigator->vars, key.c_str());
    return value && value[0] == '1';
}

// Visits a page before its steps and calls print for those that qualify. An unknown name ends only
// its own branch. Visited pages are not remembered, so a page named in two step lists is printed
// twice. "top" has depth 0 and depth 64 is still visited, which allows 65 levels.
template <typename Print>
void walk(navigator_object *navigator, const char *name, int mode, Print print, int depth)
{
    navigator_page *page = navigator_find(navigator, name);
    // A page the user may no longer see is not printed either.
    // Steps cannot loop back for long: a page list is finite, but a step
    // list naming an ancestor would.
    if (!page || depth > 64)
        return;
    if (page->print_kind == mode && selected(navigator, page) && navigator_page_is_enabled(page))
        print(page);
    // The steps are followed even when the page itself was not printed, so a selected page below
    // an unselected one is still found.
    for (const std::string &step : page->steps)
        walk(navigator, step.c_str(), mode, print, depth + 1);
}

// Serves both aliases: it checks the request, writes headers and document into one buffer, sends
// it and gives up the state.
void print_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    // Checked before any output is started: without a user nothing may be printed, and without
    // "top" the walk has no place to begin.
    if (!user_of_session(web_users, state->session) || !navigator_find(navigator, "top")) {
        wsx_send_error(agent, thread, 13);
        return;
    }
    // The number is compared with each page's print_kind in walk(): 2 selects the pages for PDF, 1
    // those for HTML. Any address other than exactly "/pdfprint" counts as HTML.
    int mode = std::strcmp(state->message->url, "/pdfprint") == 0 ? 2 : 1;
    const char *filename = nl_field(state, "filename");
    // The name goes into the quoted part of the Content-disposition header below, so it is checked
    // before anything is written. HTML output does not use it.
    if (mode == 2 && !wsx_safe_filename(filename)) {
        wsx_send_error(agent, thread, 13);
        return;
    }
    safestring *text = page_buffer_new();
    if (mode == 1) {
        safestring_append(text, "Pragma: no-cache\nCache-Control: no-cache, must-revalidate\n"
                                "Expires: Mon, 26 Jul 1997 05:00:00 GMT\n");
        safestring_append(text, NL_FRAME_OPTIONS);
        // This empty line ends the headers; whatever is appended after it belongs to the document.
        safestring_append(text, "\n");
        safestring_append(text,
                          "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=iso-8859-15\"><title></title><link rel=\"stylesheet\" type=\"text/css\" "
                          "href=\"/lib/styles_print.css\"><script src=\"/lib/jsfuncs.js\" "
                          "language=\"JavaScript\"></script></head><body marginwidth=\"0\" "
                          "marginheight=\"0\" topmargin=\"0\" leftmargin=\"0\" bgcolor=\"#ffffff\">");
        // The pages are built into the navigator's current registry, so a separate one in print
        // mode takes its place during the walk. The navigator's own must be put back before the
        // temporary one is freed, or the navigator would keep a pointer to freed memory.
        visual_registry *own = navigator->registry;
        visual_registry *registry = visual_registry_new(navigator);
        registry->print_mode = 1;
        navigator->registry = registry;
        walk(
            navigator, "top", 1,
            [&](navigator_page *page) {
                log_message("printing page %s\n", page->name);
                navigator_page_build(page);
                visual_registry_reset_all(registry);
                html_object *form = visual_registry_build_form(registry, "");
                html_render(form, text);
                html_free(form);
                // The registry serves all pages of the walk. Without clearing it, each page would
                // be rendered again together with the next one.
                visual_registry_clear(registry);
            },
            0);
        safestring_append(text, "</body></html>");
        navigator->registry = own;
        visual_registry_free(registry);
    } else {
        safestring_append(text, "Content-type: application/pdf\nPragma: no-cache\n"
                                "Content-disposition: attachment; filename=\"");
        safestring_append(text, filename);
        safestring_append(text, "\"\n\n");
        // The document is given the buffer that already holds the headers, so these must be
        // complete, blank line included, before it is created.
        pdf_document *doc = pdf_new(text);
        pdf_set_unit(doc, 0);
        pdf_set_font(doc, 10, "Helvetica");
        pdf_stroke_color(doc, 1, 0, 0);
        // No registry is exchanged here, because each page draws straight into the document.
        walk(
            navigator, "top", 2, [&](navigator_page *page) { navigator_page_print_pdf(page, doc); }, 0);
        // Must come before the length is logged and the buffer sent, so that both cover the
        // finished document.
        pdf_finish(doc);
        pdf_free(doc);
    }
    log_message("length: %i\n", static_cast<int>(text->length));
    nl_send_page(state, thread, text);
    // Freed only after sending, which still needs the state. Clearing the pointer keeps the agent
    // from holding on to freed memory.
    nl_free(state);
    agent->state = nullptr;
}

// Both aliases lead to the same reply function, which tells them apart by the address of the
// request.
const wsx_application kPrint = {
    .agent_name = "wsx_print",
    .aliases = {"print", "pdfprint"},
    .texts_required = 0,
    .application = "jxset",
    .dialog = WSX_DIALOG_DOCUMENT,
    .reply = print_reply,
    .notice = "WSX_PRINT",
    .task_variable = "print_for_task",
};

} // namespace

int wsx_print_init()
{
    g_agent.app = &kPrint;
    return wsx_agent_declare(&g_agent);
}
