// The job application, alias "job": creates the job of the session's job
// script at the job manager, shows its progress with a cancel button and,
// once it is done, posts the browser back to the page that started it.  A
// request waits for the job manager's replies, so the master thread hands
// each one to a client thread of its own.
#include "server/apps/wsx_job.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/apps/wsx_agent.h"
#include "server/base/cmdhash.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/base/xmlstr.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/wsxmsg.h"
#include "server/link/jobmsg.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/shell/server_restart.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_escape.h"
#include "server/webfw/navigation_loop.h"

namespace
{

// Runs a state machine in which rows() maps a state and an event to the modules to call. The main
// thread installs the alias and hands the requests it decodes to client threads. A client finds
// the session, then creates a job, asks for its progress or cancels it, waits for RESULT_OK or
// RESULT_ERROR, sends one HTML page and ends. While the job is unfinished that page submits itself
// again, so following a job is a chain of requests. Between them the session's variable "job_nr"
// remembers the job.
#define JOB_EVENTS(X)                                                                                        \
    X(shutdown, "Shutdown-Event")                                                                            \
    X(client, "Client-Event")                                                                                \
    X(master, "Master-Event")                                                                                \
    X(result_ok, "Result-Ok-Event")                                                                          \
    X(result_error, "Result-Error-Event")                                                                    \
    X(request, "Request-Event")                                                                              \
    X(new_job, "New-Job-Event")                                                                              \
    X(progress_event, "Progress-Event")                                                                      \
    X(cancel, "Cancel-Event")                                                                                \
    X(error, "Error-Event")                                                                                  \
    X(exception, "Exception-Event")

// Defaults holds the rows for error, exception and shutdown, which no other state lists;
// wsx_job_init names it in the dialog definition.
#define JOB_STATES(X)                                                                                        \
    X(after_init, "After-Init")                                                                              \
    X(master_request, "Master-Request")                                                                      \
    X(have_request, "Have-Request")                                                                          \
    X(create_result, "Create-New-Job-Result")                                                                \
    X(progress_result, "Ask-For-Progress-Result")                                                            \
    X(defaults, "Defaults")

// This list yields both the table kModules and the m_ numbers used in rows(), so the two keep the
// same order. A module added here needs a function of the same name.
#define JOB_MODULES(X)                                                                                       \
    X(register_wsx_alias, "Register-Wsx-Alias")                                                              \
    X(start_client, "Start-Client")                                                                          \
    X(look_into_request, "Look-Into-Request")                                                                \
    X(create_new_job, "Create-New-Job")                                                                      \
    X(get_job_nr, "Get-Job-Nr")                                                                              \
    X(ask_for_progress, "Ask-For-Progress")                                                                  \
    X(cancel_job, "Cancel-Job")                                                                              \
    X(get_progress_data, "Get-Progress-Data")                                                                \
    X(get_error_code, "Get-Error-Code")                                                                      \
    X(reply_to_wsx_request, "Reply-To-Wsx-Request")                                                          \
    X(terminate_the_thread, "Terminate-The-Thread")

// Enumerators and name tables come from the same lists, so a number matches its entry in
// kEventNames or kStateNames even after an insertion.
enum event_id { JOB_EVENTS(SMT_ID) event_count };
enum state_id { JOB_STATES(SMT_ID) state_count };

constexpr std::int16_t KIND_CLIENT = 1;
constexpr std::int16_t KIND_MASTER = 4;

// The kernel learns just the size of this struct, so it must stay plain data without members that
// need a constructor. A request that is still set counts as unanswered: the reply frees it, and
// terminate_the_thread answers one that is left over. A job_nr of -1 means there is no job.
struct job_client_context {
    std::int16_t kind;
    smt_qid reply_queue;
    wsx_reqbin_msg *request;
    cmdhash *parser;
    // The session is found again by id at the reply: it may expire while
    // the job manager is asked.
    char session_id[SESSION_ID_LENGTH + 1];
    // Set once this request has asked for a new job; build_page then lets the browser come back
    // without delay.
    int created;
    std::int32_t job_nr;
    std::int32_t progress, maximum, state, err_code;
    char *text_list;
    // 0 after progress data was read, otherwise the job manager's error; build_page offers neither
    // refresh nor return while it is set.
    std::int32_t error;
};

smt_qid g_console;      // operator console
unsigned g_counter = 0; // makes every refresh URL differ

job_client_context *context_of(smt_thread *thread)
{
    return static_cast<job_client_context *>(thread->context);
}

// The job pages speak the jobs' own texts (loaded once at start by the
// daemon, jxjob_set_language): one file, one refusal, one conclusion.
const char *text(const char *key)
{
    return localize(jxjob_language(), key);
}

// Stores one event, so a later call within the same module replaces an earlier one;
// look_into_request uses this for cancel.
void raise(int event)
{
    dialog_next_event = event;
}

// Returns null when no session was accepted or when it has expired since, so callers must test the
// result.
session_object *session_of(job_client_context *ctx)
{
    return ctx->session_id[0] ? session_find(web_sessions, ctx->session_id) : nullptr;
}

// The body of a RESULT_OK as a parsed line; 0 when it is not one.
int parse_result(smt_thread *thread, job_client_context *ctx)
{
    jobm_result_ok_msg *msg = nullptr;
    if (decode_jobm_result_ok(thread->event->body, thread->event->body_size, &msg) != 0)
        return 0;
    // A line that ends badly still gives what was read before the fault.
    int ok = 0;
    if (msg->text) {
        cmdhash_parse(ctx->parser, msg->text, static_cast<std::int32_t>(msg->size));
        // Success needs the command word "ok"; the callers then read the fields from the same
        // parser.
        ok = cmdhash_command(ctx->parser) && std::strcmp(cmdhash_command(ctx->parser), "ok") == 0;
    }
    free_jobm_result_ok(&msg);
    return ok;
}

// ---------------------------------------------------------------- modules

void thread_start(smt_thread *thread)
{
    job_client_context *ctx = context_of(thread);
    ctx->parser = cmdhash_new();
    ctx->text_list = nullptr;
    ctx->created = 0;
    // No job is known until the session or the job manager names one.
    ctx->job_nr = -1;
}

// Without the HTTP task the alias cannot be installed and no job page could be reached, so the
// server is told to stop.
void register_wsx_alias(smt_thread *thread)
{
    smt_thread *http = smt_lookup_thread("smthttp", "main");
    if (!http) {
        server_tell_stop_reason("no http task - shutting down");
        server_request_failure_stop();
        return;
    }
    send_wsx_install(&http->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, "", "job",
                     "wsx_job");
}

// The decoded request passes to the client's context, and with it the duty to free and answer it.
// If no thread can be created, both happen here. The main thread does not wait and can take the
// next request at once.
void start_client(smt_thread *thread)
{
    wsx_reqbin_msg *request = nullptr;
    const smt_event *e = thread->event;
    if (decode_wsx_reqbin(e->body, e->body_size, &request) != 0) {
        send_wsx_error(&e->sender, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 18);
        return;
    }
    smt_thread *client = smt_create_thread("wsx_job", nullptr);
    if (!client) {
        // The request is still answered once.
        send_wsx_error(&e->sender, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 18);
        free_wsx_reqbin(&request);
        return;
    }
    job_client_context *ctx = context_of(client);
    ctx->kind = KIND_CLIENT;
    // The client replies straight to the sender of the request, not through the main thread.
    ctx->reply_queue = e->sender;
    ctx->request = request;
    // Sent last, because this event makes the client run look_into_request, which reads the
    // context filled above.
    smt_send_event(&client->queue->qid, &thread->queue->qid, "_CLIENT", "", 1, nullptr, nullptr, nullptr, 0);
}

// Chooses the client's path by raising one event. A session whose job_nr is "42" goes to
// progress_event, one without a job_nr or with "-1" goes to new_job, and cancel=1 in the query
// overrides either. Missing arguments, a missing id or a session without a user raise error, which
// still produces a page.
void look_into_request(smt_thread *thread)
{
    job_client_context *ctx = context_of(thread);
    ctx->job_nr = -1;
    const char *arguments = ctx->request ? ctx->request->arguments : nullptr;
    if (!arguments || !*arguments) {
        smt_send_text(&g_console, "INFO", "wsx_job: no arguments");
        raise(error);
        return;
    }
    jx_strtab *query = jx_strtab_new();
    jx_http_query_parse(query, arguments);
    const char *id = jx_strtab_get(query, "JXSID");
    session_object *session = id ? session_find(web_sessions, id) : nullptr;
    if (!id) {
        raise(error);
    } else if (!session || !user_of_session(web_users, session)) {
        // Only a logged-in user follows jobs.
        smt_send_text(&g_console, "INFO", "wsx_job: invalid session id %s", id);
        raise(error);
    } else {
        // The id is kept instead of the pointer; session_of looks it up again whenever the session
        // is needed.
        std::snprintf(ctx->session_id, sizeof ctx->session_id, "%s", session->id);
        session_renew(session);
        const char *nr = variables_get(session->vars, "job_nr");
        if (nr && std::strcmp(nr, "-1") != 0) {
            ctx->job_nr = std::atoi(nr);
            raise(progress_event);
        } else {
            raise(new_job);
        }
        // Comes after the choice above on purpose, since the last event raised is the one that
        // counts. The form normally sends cancel=0, which changes nothing.
        if (const char *c = jx_strtab_get(query, "cancel"); c && std::atoi(c) == 1)
            raise(cancel);
    }
    jx_strtab_free(query);
}

// Builds one line from the session's variables: with num_jobs at 2 it carries num, job1 and job2.
// If the session has gone, the line is still sent with num 0, because the dialog waits in
// create_result for an answer.
void create_new_job(smt_thread *thread)
{
    job_client_context *ctx = context_of(thread);
    session_object *session = session_of(ctx);
    safestring *line = safestring_new(256, 256);
    safestring_append(line, "create ");
    int steps = session ? variables_get_int(session->vars, "num_jobs") : 0;
    xmlstr_put_int(line, "num", steps);
    for (int i = 1; session && i <= steps; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "job%i", i);
        if (const char *step = variables_get(session->vars, name))
            xmlstr_put(line, name, step);
    }
    job_request(thread, safestring_cstr(line));
    safestring_free(line);
    ctx->created = 1;
}

// The number is set to -1 first, so a reply that cannot be used leaves "no job". A usable number
// is also stored in the session, which makes the next request ask for progress instead of creating
// a second job.
void get_job_nr(smt_thread *thread)
{
    job_client_context *ctx = context_of(thread);
    ctx->job_nr = -1;
    if (!parse_result(thread, ctx))
        return;
    const char *nr = cmdhash_get(ctx->parser, "nr");
    if (!nr)
        return;
    ctx->job_nr = std::atoi(nr);
    if (session_object *session = session_of(ctx))
        variables_set(session->vars, "job_nr", nr);
}

// The command must end in a space, as the field "nr" is appended directly behind it.
void send_nr(smt_thread *thread, const char *command)
{
    safestring *line = safestring_new(64, 64);
    safestring_append(line, command);
    xmlstr_put_int(line, "nr", context_of(thread)->job_nr);
    job_request(thread, safestring_cstr(line));
    safestring_free(line);
}

void ask_for_progress(smt_thread *thread)
{
    send_nr(thread, "progress ");
}

void cancel_job(smt_thread *thread)
{
    send_nr(thread, "cancel ");
}

// A reply that is not "ok" sets job_nr to -1, and build_page then shows its error text instead of
// a job.
void get_progress_data(smt_thread *thread)
{
    job_client_context *ctx = context_of(thread);
    if (!parse_result(thread, ctx)) {
        ctx->job_nr = -1;
        return;
    }
    ctx->progress = cmdhash_get_int(ctx->parser, "progress");
    ctx->maximum = cmdhash_get_int(ctx->parser, "max");
    ctx->state = cmdhash_get_int(ctx->parser, "state");
    ctx->err_code = cmdhash_get_int(ctx->parser, "err_code");
    ctx->error = 0;
    // The list of an earlier reply is released before the new one is duplicated.
    // terminate_the_thread frees the last copy.
    std::free(ctx->text_list);
    const char *list = cmdhash_get(ctx->parser, "text_list");
    ctx->text_list = list ? strdup(list) : nullptr;
}

void get_error_code(smt_thread *thread)
{
    job_client_context *ctx = context_of(thread);
    jobm_number_msg *msg = nullptr;
    // Starts at -1 so that a body that cannot be decoded still counts as an error.
    ctx->error = -1;
    if (decode_jobm_number(thread->event->body, thread->event->body_size, &msg) == 0) {
        ctx->error = static_cast<std::int32_t>(msg->value);
        free_jobm_number(&msg);
    }
    ctx->err_code = 0;
}

// Escapes a value for use between the quotes of an HTML attribute; null becomes an empty string.
std::string attr(const char *value)
{
    safestring *s = safestring_new(64, 64);
    html_escape_attr(s, value ? value : "", 0);
    std::string out = safestring_cstr(s);
    safestring_free(s);
    return out;
}

// The value is encoded, but the class is inserted as it stands, so it must be a plain literal.
std::string span(const char *cls, const char *value)
{
    std::string out = "<span";
    if (cls)
        out += std::string(" class=\"") + cls + "\"";
    return out + ">" + html_encode(value ? value : "") + "</span>";
}

// Letters, digits, "-", "_" and "." stay, other bytes become a percent sign and two hex digits: "a
// b" gives "a%20b". The loop variable is unsigned so that a byte such as 0xE4 splits into the
// table indexes 14 and 4 and not into negative ones.
std::string url_encode(const std::string &value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else
            out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

// Carries the session to the next request, where look_into_request reads it as JXSID.
std::string session_field(const char *id)
{
    return "<input type=\"hidden\" name=\"JXSID\" value=\"" + attr(id) + "\">\n";
}

// A session variable taken out of the session: it is passed back once.
std::string take(session_object *session, const char *key, int *present)
{
    const char *value = variables_get(session->vars, key);
    *present = value != nullptr;
    // The value is copied before the variable is removed, since the pointer refers to the
    // variable's own text. The separate flag lets callers tell an empty value from a missing one.
    std::string out = value ? value : "";
    if (value)
        variables_remove(session->vars, key);
    return out;
}

std::string progress_bar(const job_client_context *ctx)
{
    // The product is taken in 64 bits because progress times 100 overflows 32 bits from 21474837
    // on. Progress 3 of 8 gives 37, so the cells are 37% and 63% wide; a maximum of 0 counts as
    // 0%.
    int c = ctx->maximum ? static_cast<int>(static_cast<long long>(ctx->progress) * 100 / ctx->maximum) : 0;
    c = c < 0 ? 0 : c > 100 ? 100 : c;
    std::string out = "<table cellspacing=0 cellpadding=0 width=\"300\"><tr>";
    // A cell of zero width is left out: at 0 there is just the white one, at 100 just the blue
    // one.
    if (c > 0)
        out += "<td width=\"" + std::to_string(c) + "%\" bgcolor=\"#0000dd\">&nbsp;</td>";
    if (100 - c > 0)
        out += "<td width=\"" + std::to_string(100 - c) + "%\" bgcolor=\"#ffffff\">&nbsp;</td>";
    return out + "</tr></table>";
}

// Entries are separated by tabs, and the first character of an entry is its result: "oCopy" shows
// "Copy" with the ok image, another first character the error image. The list must not be null,
// which build_page tests before the call.
std::string text_list_table(const job_client_context *ctx)
{
    std::string list = ctx->text_list;
    std::string out = "<table>";
    std::size_t start = 0;
    // The comparison includes the end of the string, so a list ending in a tab still gives a last,
    // empty entry.
    while (start <= list.size()) {
        std::size_t end = list.find('\t', start);
        bool last = end == std::string::npos;
        std::string entry = list.substr(start, last ? std::string::npos : end - start);
        const char *image = !entry.empty() && entry[0] == 'o' ? "/images/job_ok.gif" : "/images/job_err.gif";
        // The last entry is the step in progress as long as the job is not done and has no error
        // code, so its own mark does not count yet.
        if (last && ctx->state != JOB_DONE && !ctx->err_code)
            image = "/images/job_running.gif";
        out += "<tr><td class=\"statustext\" width=\"20\" align=\"left\"><img alt=\"\" width=\"18\" "
               "height=\"15\" border=\"0\" src=\"";
        out += image;
        out += "\"></td><td class=\"statustext\" align=\"left\">" +
               span(nullptr, entry.empty() ? "" : entry.c_str() + 1) + "</td></tr>";
        if (last)
            break;
        start = end + 1;
    }
    return out + "</table>";
}

// Collects the parts of the page according to the job's state and joins them at the end. A
// finished job returns to its starting page by itself, an unfinished one refreshes, and a failed
// one waits for the user to press the back button. Values meant for the starting page are taken
// out of the session here, so building the page has side effects.
std::string build_page(job_client_context *ctx)
{
    session_object *session = session_of(ctx);
    // Clearing the number makes have_job false, which keeps the branches below from using the null
    // session.
    if (!session)
        ctx->job_nr = -1;
    std::string onload;
    std::string before; // raw HTML ahead of the status table
    std::string rows[3];
    std::string after;
    bool have_job = ctx->job_nr != -1;
    if (have_job && ctx->state == JOB_DONE && ctx->error == 0) {
        onload = "auto_submit(0)";
        int present = 0;
        std::string back = wsx_return_target(variables_get(session->vars, "return"));
        before = "<form name=\"mainform\" action=\"" + attr(back.c_str()) + "\" method=\"post\">\n" +
                 session_field(session->id);
        std::string page = take(session, "return_page", &present);
        before += "<input type=\"hidden\" name=\"return_page\" value=\"" + attr(page.c_str()) + "\">\n";
        // The application confirms what a finished job did (a written
        // configuration); a failed job drops the note.
        std::string note = take(session, "job_note", &present);
        // The note moves to another variable, where it remains in the session after the job has
        // ended.
        if (present)
            variables_set(session->vars, "job_note_done", note.c_str());
        take(session, "return_rebuild", &present);
        before += std::string("<input type=\"hidden\" name=\"return_rebuild\" value=\"") +
                  (present ? "1" : "") + "\">\n</form>";
    }
    // Relies on the numeric order of the job states: those up to JOB_WAITING count as unfinished.
    if (have_job && ctx->error == 0 && ctx->state <= JOB_WAITING) {
        const char *delay = "3000";
        // A page that has just created its job refreshes at once to fetch real progress. Otherwise
        // the delay is 3000, or 1000 for a single step or above 90 percent: 19 of 20 gives 95 and
        // the short delay, 18 of 20 gives exactly 90 and the long one.
        if (ctx->created)
            delay = "0";
        else if (ctx->maximum == 1 ||
                 (ctx->maximum != 0 && static_cast<long long>(ctx->progress) * 100 / ctx->maximum > 90))
            delay = "1000";
        onload = std::string("auto_submit(") + delay + ")";
        // The form carries cancel=0 on an automatic refresh; the button passes 1 for it, which
        // look_into_request turns into the cancel event.
        rows[2] = "<form name=\"mainform\" action=\"/job\" method=\"get\">\n" + session_field(session->id) +
                  "<input type=\"hidden\" name=\"clicked\">\n<input type=\"hidden\" name=\"c\" value=\"" +
                  std::to_string(++g_counter) +
                  "\">\n<input type=\"hidden\" name=\"cancel\" value=\"0\">\n<input type=\"button\" "
                  "class=\"pushbtn\" value=\"" +
                  attr(text("cancel")) + "\" onclick=\"do_submit('cancel', '1')\">\n</form>";
    }
    if (have_job) {
        rows[0] = progress_bar(ctx);
        if (ctx->text_list && *ctx->text_list)
            rows[1] = text_list_table(ctx);
        if (ctx->error == 0 && ctx->state == JOB_WAITING) {
            std::int32_t position = job_queue_position(ctx->job_nr);
            // Replaces a text list set just above. A position below 2 gets the text without a
            // number.
            rows[1] = span(nullptr, position < 2
                                        ? text("text_waiting_nr")
                                        : localize_format(jxjob_language(), "text_waiting_nr_p", position));
        }
        if (ctx->error == 0 && ctx->state == JOB_FAILED) {
            std::string url = wsx_return_target(variables_get(session->vars, "return"));
            int present = 0;
            std::string page = take(session, "return_page", &present);
            if (present) {
                url += "&return_page=";
                // Encoded because the value becomes part of an address: a page "a b" is appended
                // as "&return_page=a%20b".
                url += url_encode(page);
            }
            take(session, "return_rebuild", &present);
            if (present)
                url += "&return_rebuild=1";
            take(session, "job_note", &present);
            safestring *js = safestring_new(128, 128);
            // The address sits in a script string inside an HTML attribute, so it is escaped for
            // the script first and for the attribute second. The browser undoes these in the
            // opposite order, so swapping them would break the button.
            js_escape(js, url.c_str());
            rows[2] = "<button class=\"pushbtn\" type=\"button\" onclick=\"window.location.href='" +
                      attr(safestring_cstr(js)) + "'\">" + html_encode(text("back")) + "</button>";
            safestring_free(js);
        }
    } else {
        // Appears whenever there is no job number, which also covers a request without arguments
        // and a job that could not be created.
        after = span("error", "Invalid session id ");
    }

    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       "charset=iso-8859-15\"><title>";
    html += html_encode(text("data"));
    html += "</title><script type=\"text/javascript\" src=\"/lib/jsfuncs.js\"></script>"
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"/lib/styles_job.css\"></head><body";
    if (!onload.empty())
        html += " onload=\"" + onload + "\"";
    html +=
        ">" + before +
        "<table class=\"status\" style=\"height:250px\" width=\"300\" cellpadding=\"0\" cellspacing=\"0\" "
        "align=\"center\">";
    // The cells belong to rows[0] to rows[2] by position: bar, texts, buttons.
    static constexpr const char *kCells[] = {
        "<td width=\"300\" height=\"30\" align=\"left\" valign=\"top\">",
        "<td width=\"300\" height=\"170\" align=\"left\" valign=\"top\">",
        "<td class=\"statustext\" height=\"50\" align=\"center\" valign=\"top\">",
    };
    for (int i = 0; i < 3; ++i)
        html += std::string("<tr>") + kCells[i] + rows[i] + "</td></tr>";
    html += "</table>" + after + "</body></html>";
    return html;
}

// Sends headers and page as one buffer to the queue that asked. The line break ahead of the
// DOCTYPE closes the headers.
void reply_to_wsx_request(smt_thread *thread)
{
    job_client_context *ctx = context_of(thread);
    std::string reply = std::string("Pragma: no-cache\nCache-Control: no-cache, must-revalidate\n"
                                    "Expires: Mon, 26 Jul 1997 05:00:00 GMT\n") +
                        NL_FRAME_OPTIONS +
                        "\n"
                        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                        "\"http://www.w3.org/TR/html4/strict.dtd\">\n" +
                        build_page(ctx) + "\n";
    safestring *text = safestring_new(static_cast<std::int32_t>(reply.size() + 1), 256);
    safestring_append(text, reply.c_str());
    // Read before the call, because the order in which arguments are evaluated is not fixed and
    // safestring_release could run first.
    std::uint32_t length = text->length;
    send_wsx_bin_pointer(&ctx->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0, length,
                         safestring_release(text), 0);
    // From here on the request counts as answered, so terminate_the_thread, which follows in the
    // dialog rows, sends no error.
    free_wsx_reqbin(&ctx->request);
}

void terminate_the_thread(smt_thread *thread)
{
    job_client_context *ctx = context_of(thread);
    if (ctx->request) {
        // A client ended before its reply still answers once.
        send_wsx_error(&ctx->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 18);
        free_wsx_reqbin(&ctx->request);
    }
    std::free(ctx->text_list);
    ctx->text_list = nullptr;
    cmdhash_free(ctx->parser);
    ctx->parser = nullptr;
    // Raised last, after the thread's own memory has been released.
    raise(SMT_TERMINATE_EVENT);
}

const smt_module_entry kModules[] = {JOB_MODULES(SMT_MODULE)};
enum module_id { JOB_MODULES(SMT_MODULE_ID) module_count };
const char *const kEventNames[] = {JOB_EVENTS(SMT_NAME)};
const char *const kStateNames[] = {JOB_STATES(SMT_NAME)};

// Translates the names of incoming messages into dialog events. "_CLIENT" and "_MASTER" are sent
// by this application itself and decide which role a new thread takes.
const smt_method_entry kMethods[] = {
    {"SHUTDOWN", shutdown, 255},
    {"_CLIENT", client, 0},
    {"_MASTER", master, 0},
    {"RESULT_OK", result_ok, 0},
    {"RESULT_ERROR", result_error, 0},
    {"WSX_REQBIN", request, 0},
};

// A first request runs through have_request, create_result and progress_result: create, store the
// number, ask for progress, reply, end. A later one skips create_result. The main thread stays in
// master_request and serves one request after another, while the client rows that send a reply
// also terminate the thread, so a client answers once.
std::vector<smt_dialog_row> rows()
{
    const std::vector<int> reply = {m_reply_to_wsx_request, m_terminate_the_thread};
    return {
        {after_init, {master}, master_request, {m_register_wsx_alias}},
        {after_init, {client}, have_request, {m_look_into_request}},
        {master_request, {request}, SMT_SAME_STATE, {m_start_client}},
        {have_request, {new_job}, create_result, {m_create_new_job}},
        {have_request, {progress_event}, progress_result, {m_ask_for_progress}},
        {have_request, {cancel}, progress_result, {m_cancel_job, m_ask_for_progress}},
        {create_result, {result_ok}, progress_result, {m_get_job_nr, m_ask_for_progress}},
        {create_result,
         {result_error},
         SMT_SAME_STATE,
         {m_get_error_code, m_reply_to_wsx_request, m_terminate_the_thread}},
        {progress_result,
         {result_ok},
         SMT_SAME_STATE,
         {m_get_progress_data, m_reply_to_wsx_request, m_terminate_the_thread}},
        {progress_result,
         {result_error},
         SMT_SAME_STATE,
         {m_get_error_code, m_reply_to_wsx_request, m_terminate_the_thread}},
        {defaults, {error}, SMT_SAME_STATE, reply},
        {defaults, {exception, shutdown}, SMT_SAME_STATE, {m_terminate_the_thread}},
    };
}

} // namespace

// Declares the agent, finds the operator console and starts the main thread, in that order, since
// the thread needs the declared agent. Returns 0 when the agent already exists and -1 when one of
// the steps fails.
int wsx_job_init()
{
    if (smt_lookup_agent("wsx_job"))
        return 0;
    smt_agent_def def{
        .name = "wsx_job", .priority = 100, .max_threads = 0, .context_size = sizeof(job_client_context)};
    def.dialog = {thread_start, kModules, kStateNames, kEventNames, rows(), defaults, defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    // The console's queue is looked up after its initialisation; look_into_request later sends its
    // notices there.
    if (smtoper_init() != 0)
        return -1;
    g_console = smt_agent_queue("smtoper");
    if (!g_console.ident)
        return -1;
    smt_thread *thread = smt_create_thread("wsx_job", "main");
    if (!thread)
        return -1;
    context_of(thread)->kind = KIND_MASTER;
    // The thread sends nothing by itself at creation; this event takes it from after_init to
    // master_request and installs the alias.
    smt_send_event(&thread->queue->qid, &thread->queue->qid, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0);
    return 0;
}
