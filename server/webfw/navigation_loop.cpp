#include "server/webfw/navigation_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_registry.h"

// What the read of a spooled body gave, and for a form its fields.  The
// file stays while they are held, so that no other request's body is
// spooled under its name meanwhile.
struct spooled_read {
    std::string path;
    int status = -1; // as read_spooled
    std::string bytes;
    bool parsed = false; // a form: its pairs, read where its bytes were
    jx_http_pairs pairs;
};

namespace
{
int ajax_switch = 1;
int utf8_mode = 0;

// A body beyond what the application takes: answered as the HTTP server
// answers any request too large (413).
constexpr int wsx_error_too_large = 15;

struct browser_rule {
    const char *needle;
    int id;
};

bool has(const char *text, const char *needle)
{
    return std::strstr(text, needle) != nullptr;
}

bool one_of(int id, std::initializer_list<int> ids)
{
    for (int i : ids)
        if (i == id)
            return true;
    return false;
}

void set_text(char **slot, const char *text)
{
    jx_free(*slot);
    *slot = text ? jx_strdup(text) : nullptr;
}

const char *nav_var(nl_state *state, const char *name)
{
    return variables_get(state->navigator->vars, name);
}

// The first upload of a multipart body; nothing for a malformed one.
void parse_multipart(nl_state *state, const unsigned char *body, std::size_t length, std::string_view type)
{
    std::size_t at = type.find("boundary=");
    if (at == std::string_view::npos)
        return;
    std::string delimiter = "--" + std::string(type.substr(at + 9));
    if (delimiter.size() > 79)
        delimiter.resize(79);
    std::string_view data(reinterpret_cast<const char *>(body), length);
    std::size_t line_end = data.find("\r\n");
    if (line_end == std::string_view::npos || data.substr(0, line_end) != delimiter)
        return;
    std::size_t pos = line_end + 2;
    std::string filename;
    bool headers_ended = false;
    while (pos < data.size()) {
        std::size_t end = data.find("\r\n", pos);
        if (end == std::string_view::npos)
            break;
        std::string_view line = data.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) {
            headers_ended = true;
            break;
        }
        std::size_t name_at = line.find("filename=\"");
        if (name_at != std::string_view::npos) {
            std::string_view rest = line.substr(name_at + 10);
            filename.assign(rest.substr(0, rest.find('"')));
        }
    }
    if (!headers_ended)
        return;
    std::size_t next = data.find(delimiter, pos);
    if (next == std::string_view::npos || next < pos + 2)
        return;
    state->upload_data = body + pos;
    state->upload_length = next - 2 - pos;
    set_text(&state->upload_filename, filename.c_str());
}

// Reads a spooled body whole, into one block of its size; nothing beyond
// limit (0: any), whose bytes are then never read.  0 when read, 1 when
// the file is longer than limit, -1 when it cannot be read.  Touches no
// server data: a worker runs it.
int read_spooled(const char *path, std::size_t limit, std::string *out)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    int status = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 0 : -1;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (status == 0 && limit && size > limit)
        status = 1;
    std::size_t done = 0;
    if (status == 0) {
        out->resize(size);
        while (done < size) {
            const ssize_t n = read(fd, out->data() + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        out->resize(done);
    }
    close(fd);
    return status;
}

// Reads a spooled body, and a form's fields with it (the parse of megabytes
// is no work for the event thread either).  The file ends with a line feed
// of the HTTP server's own, which CGI programs read as their input's end:
// it is no byte of the client's, and would otherwise join the last field.
// Touches no server data.
void read_spooled(spooled_read *read, const char *path, std::size_t limit, bool form)
{
    read->path = path;
    read->status = read_spooled(path, limit, &read->bytes);
    if (read->status == 0 && !read->bytes.empty() && read->bytes.back() == '\n')
        read->bytes.pop_back();
    if (read->status == 0 && form) {
        read->pairs = jx_http_query_pairs(read->bytes);
        read->parsed = true;
    }
}

// A spooled form or upload read by a worker, kept until its request comes
// again to the application's queue (after the read, or after a log-in's
// check): the file's path -> what the read gave.  Kernel thread only.
std::unordered_map<std::string, std::unique_ptr<spooled_read>> g_spooled_reads;

void forget_spooled_reads()
{
    for (const auto &kept : g_spooled_reads)
        unlink(kept.first.c_str());
    g_spooled_reads.clear();
}

// Hands the reading of the request's spooled body to a worker; once read,
// the request is sent again to the thread's queue, as the HTTP server sent
// it, and finds the bytes waiting.  False when no worker can take it (no
// work agent: a host without the kernel's workers reads it at once).
bool read_on_worker(const smt_thread *thread, const char *path, std::size_t limit, bool form)
{
    if (!thread->queue || !thread->event)
        return false;
    // What a run's end leaves kept is removed with its file.
    smt_register_term_hook(forget_spooled_reads);
    auto read = std::make_shared<spooled_read>();
    const smt_event *request = thread->event;
    const int submitted = smtwork_submit_then(
        [read, file = std::string(path), limit, form] {
            read_spooled(read.get(), file.c_str(), limit, form);
            return std::string("1");
        },
        [read, file = std::string(path),
         event = std::string(reinterpret_cast<const char *>(request->body), request->body_size),
         sender = request->sender, self = thread->queue->qid](const std::string &result) {
            if (result.empty() || !smt_lookup_queue(&self) || !smt_lookup_queue(&sender)) {
                unlink(file.c_str());
                return;
            }
            g_spooled_reads[file] = std::make_unique<spooled_read>(std::move(*read));
            smt_send_event(&self, &sender, "WSX_REQBIN", event.data(),
                           static_cast<std::uint32_t>(event.size()), nullptr, nullptr, nullptr, 0);
        });
    return submitted == 0;
}

void error_reply(nl_state *state, smt_thread *thread, int status = NL_ERROR_OVERLOADED)
{
    send_wsx_error(&state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0, status);
}

} // namespace

// ------------------------------------------------------------ request side

nl_state *nl_new(const char *application)
{
    nl_state *state = jx_new(nl_state);
    state->application = application;
    state->valid = 1;
    state->page_url = safestring_new(64, 32);
    return state;
}

void nl_free(nl_state *state)
{
    if (!state)
        return;
    if (state->navigator && state->navigator->registry)
        visual_registry_set_posted(state->navigator->registry, nullptr);
    jx_strtab_free(state->fields);
    jx_strtab_free(state->env);
    jx_free(state->redirect_url);
    jx_free(state->device_cookie);
    html_free(state->root);
    html_arena_close(state->arena);
    if (state->file_body) {
        unlink(state->file_body->path.c_str());
        delete state->file_body;
    }
    if (state->body_file) {
        unlink(state->body_file);
        jx_free(state->body_file);
    }
    jx_free(state->upload_filename);
    if (state->message)
        free_wsx_reqbin(&state->message);
    safestring_free(state->page_url);
    jx_free(state);
}

nl_body_owner::~nl_body_owner()
{
    if (file_body) {
        unlink(file_body->path.c_str());
        delete file_body;
    }
    if (message)
        free_wsx_reqbin(&message);
}

// The owner may be freed on a worker, after the run's end has listed its
// leaks: what it holds is off the list until it comes back.
void nl_take_body(nl_state *state, nl_body_owner *owner)
{
    owner->message = std::exchange(state->message, nullptr);
    wsx_reqbin_hand_off(owner->message, true);
    owner->file_body = std::exchange(state->file_body, nullptr);
}

void nl_give_body(nl_state *state, nl_body_owner *owner)
{
    if (!state->message) {
        state->message = std::exchange(owner->message, nullptr);
        wsx_reqbin_hand_off(state->message, false);
    }
    if (!state->file_body)
        state->file_body = std::exchange(owner->file_body, nullptr);
}

jx_strtab *nl_env_to_symbols(const char *const *entries, std::size_t count)
{
    jx_strtab *table = jx_strtab_new();
    for (std::size_t i = 0; i < count; ++i) {
        const char *eq = std::strchr(entries[i], '=');
        if (!eq)
            continue;
        std::string name(entries[i], static_cast<std::size_t>(eq - entries[i]));
        for (char &c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        jx_strtab_set(table, name.c_str(), eq + 1);
    }
    return table;
}

int nl_decode_request(nl_state *state, smt_thread *thread)
{
    JX_ASSERT(state && thread && thread->event);
    state->raw_body = nullptr;
    state->raw_body_length = 0;
    state->ajax = 0;
    state->reply_queue = thread->event->sender;
    JX_ASSERT(!state->env && !state->fields && !state->message);
    if (decode_wsx_reqbin(thread->event->body, thread->event->body_size, &state->message) != 0 ||
        !state->message->arguments) {
        error_reply(state, thread);
        return 0;
    }
    wsx_reqbin_msg *message = state->message;

    // The environment: NUL-terminated strings, ending with an empty one.
    std::vector<const char *> strings;
    for (std::size_t i = 0; i < message->env_size && message->env[i];) {
        const char *text = reinterpret_cast<const char *>(message->env + i);
        std::size_t length = strnlen(text, message->env_size - i);
        if (i + length >= message->env_size) {
            error_reply(state, thread); // not terminated
            return 0;
        }
        strings.push_back(text);
        i += length + 1;
    }
    state->env = nl_env_to_symbols(strings.data(), strings.size());

    const char *type_text = jx_strtab_get(state->env, "CONTENT_TYPE");
    std::string_view type = type_text ? type_text : "";
    const bool upload = type.find("multipart/form-data") != std::string_view::npos;
    bool form = type.find("www-form") != std::string_view::npos ||
                type.find("application/iajax") != std::string_view::npos;

    // The body: in memory, or spooled to a file when the flag says so.
    const unsigned char *body = message->body;
    std::size_t length = body ? message->body_size : 0;
    bool from_file = false;
    const char *path = message->body_in_file ? wsx_reqbin_body_file(message) : nullptr;
    // The file holds the body and the line feed the HTTP server adds.
    const std::size_t limit = state->max_body ? state->max_body + 1 : 0;
    if (path && !form && !upload) {
        // Read where it is parsed, off the event thread: only its size is
        // looked at here.
        struct stat st {
        };
        const bool there = stat(path, &st) == 0 && S_ISREG(st.st_mode);
        if (there && (!limit || static_cast<std::size_t>(st.st_size) <= limit)) {
            state->body_file = jx_strdup(path);
            state->body_file_length = static_cast<std::size_t>(st.st_size);
        } else {
            unlink(path);
            if (there) {
                error_reply(state, thread, wsx_error_too_large);
                return 0;
            }
        }
        body = nullptr;
        length = 0;
    } else if (path) {
        body = nullptr;
        length = 0;
        // A form or upload is read, and a form's fields parsed, by a worker:
        // the request waits for it and comes again to find them here.
        auto waiting = g_spooled_reads.find(path);
        if (waiting == g_spooled_reads.end()) {
            if (read_on_worker(thread, path, limit, form))
                return 2;
            waiting = g_spooled_reads.emplace(path, std::make_unique<spooled_read>()).first;
            read_spooled(waiting->second.get(), path, limit, form);
        }
        state->file_body = waiting->second.release();
        g_spooled_reads.erase(waiting);
        if (state->file_body->status == 1) {
            // Beyond what the application takes: refused unread.
            error_reply(state, thread, wsx_error_too_large);
            return 0;
        }
        if (state->file_body->status == 0) {
            body = reinterpret_cast<const unsigned char *>(state->file_body->bytes.data());
            length = state->file_body->bytes.size();
            from_file = true;
        }
    } else if (message->body_in_file) {
        body = nullptr;
        length = 0;
    }

    if (state->max_body && length > state->max_body) {
        error_reply(state, thread, wsx_error_too_large);
        return 0;
    }

    bool multipart = from_file && upload;
    state->ajax = type.find("application/iajax") != std::string_view::npos;

    state->fields = jx_strtab_new();
    if (multipart) {
        if (body)
            parse_multipart(state, body, length, type);
        jx_http_query_parse(state->fields, message->arguments);
        return 1;
    }
    state->raw_body = body;
    state->raw_body_length = length;
    state->raw_body_from_file = from_file ? 1 : 0;
    if (form && from_file && state->file_body->parsed) {
        jx_http_pairs_store(state->fields, state->file_body->pairs);
        jx_http_query_parse(state->fields, message->arguments);
    } else if (form && body) {
        // The body's pairs, then the address's, as if joined by "&".
        std::string_view text(reinterpret_cast<const char *>(body), length);
        if (!text.empty() && text.back() == '\0')
            text.remove_suffix(1);
        jx_http_query_parse_text(state->fields, text);
        jx_http_query_parse(state->fields, message->arguments);
    } else {
        jx_http_query_parse(state->fields, message->arguments);
    }
    return 1;
}

std::string nl_keep_body(nl_state *state)
{
    if (!state || !state->file_body)
        return {};
    std::string path = state->file_body->path;
    g_spooled_reads[path].reset(state->file_body);
    state->file_body = nullptr;
    return path;
}

void nl_drop_kept_body(const std::string &key)
{
    const auto kept = g_spooled_reads.find(key);
    if (key.empty() || kept == g_spooled_reads.end())
        return;
    unlink(key.c_str());
    g_spooled_reads.erase(kept);
}

const char *nl_field(const nl_state *state, const char *name)
{
    return state->fields ? jx_strtab_get(state->fields, name) : nullptr;
}

int nl_find_session(nl_state *state)
{
    JX_ASSERT(state && web_sessions);
    const char *id = nl_field(state, "JXSID");
    if (!id) {
        const char *user = nl_field(state, "USER");
        const char *password = nl_field(state, "PWD");
        if (user && password) {
            nl_new_session(state);
            variables_set(state->session->vars, "user", user);
            return 0;
        }
        id = "";
    }
    if (!*id)
        return 2;
    state->session = session_find(web_sessions, id);
    return state->session ? 0 : 1;
}

void nl_new_session(nl_state *state)
{
    JX_ASSERT(state && web_sessions);
    state->session = session_new(web_sessions);
    JX_ASSERT(state->session);
}

void nl_logout(nl_state *state)
{
    JX_ASSERT(state);
    if (!state->session)
        return;
    if (state->navigator && state->navigator->registry)
        visual_registry_set_posted(state->navigator->registry, nullptr);
    state->navigator = nullptr;
    session_delete(web_sessions, state->session->id);
    state->session = nullptr;
}

int nl_find_navigator(nl_state *state)
{
    JX_ASSERT(state && state->session);
    auto *navigator =
        static_cast<navigator_object *>(session_find_task(state->session, state->application, 1));
    if (!navigator)
        return 2;
    state->navigator = navigator;
    current_error_log = navigator->errors;
    visual_registry_set_posted(navigator->registry, state->fields);
    return state->ajax ? 1 : 0;
}

void nl_create_navigator(nl_state *state, nl_navigator_destroy destroy)
{
    JX_ASSERT(state && state->session);
    navigator_object *navigator = navigator_new();
    visual_registry_set_posted(navigator->registry, state->fields);
    session_add_task(state->session, state->application, navigator, 1, destroy);
    navigator->session = state->session;
    state->navigator = navigator;
    current_error_log = navigator->errors;
}

int nl_return_page(nl_state *state)
{
    JX_ASSERT(state && state->navigator);
    const char *name = nl_field(state, "return_page");
    bool is_return = name != nullptr;
    if (!name)
        name = nl_field(state, "jump_page");
    if (!name || !*name) {
        state->valid = 1;
        return 0;
    }
    const char *pending = navigator_pending(state->navigator);
    if (pending && std::strcmp(pending, "invalid") == 0)
        return 1;
    int ok = navigator_goto(state->navigator, name, is_return ? -1 : 0);
    if (ok && is_return)
        navigator_commit(state->navigator);
    state->valid = ok ? 1 : 0;
    return 1;
}

int nl_return_rebuild(nl_state *state)
{
    JX_ASSERT(state && state->navigator);
    const char *value = nl_field(state, "return_rebuild");
    if (!value || std::strcmp(value, "1") != 0)
        return 0;
    navigator_history_clear(state->navigator, 0);
    navigator_history_clear(state->navigator, 1);
    return 1;
}

void nl_check_cur_page(nl_state *state)
{
    JX_ASSERT(state && state->navigator);
    const char *posted = nl_field(state, "cur_page");
    const char *current = navigator_current(state->navigator);
    if (state->valid == 0 && (!posted || !current || std::strcmp(posted, current) != 0)) {
        navigator_page *page = current ? navigator_find(state->navigator, current) : nullptr;
        if (!page || !page->parent || std::strcmp(page->parent, "error") != 0) {
            navigator_set_current(state->navigator, "top");
            return;
        }
    }
    state->valid = 1;
}

int nl_parse_int(const char *text)
{
    if (!text)
        return 0;
    errno = 0;
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

int nl_local_path(const char *text)
{
    if (!text || text[0] != '/' || text[1] == '/')
        return 0;
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '\\')
            return 0;
    }
    return 1;
}

namespace
{
// RFC 6265 cookie-octets: everything printable but blank, '"', ',', ';' and '\'.
bool cookie_char(unsigned char c)
{
    return c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
}

void apply_page_size(nl_state *state, const char *field, int minimum, const char *fallback)
{
    variables *vars = state->session->vars;
    const char *posted = nl_field(state, field);
    if (posted && nl_parse_int(posted) > minimum)
        variables_set_int(vars, field, nl_parse_int(posted));
    else if (!variables_get(vars, field))
        variables_set(vars, field, fallback);
}
} // namespace

void nl_apply_request(nl_state *state)
{
    JX_ASSERT(state && state->navigator && state->session);
    navigator_object *navigator = state->navigator;
    variables *vars = navigator->vars;
    if (state->upload_data) {
        safestring *data = safestring_new(static_cast<std::int32_t>(state->upload_length + 1), 0);
        safestring_append_bytes(data, state->upload_data, state->upload_length);
        variables_set_ss(vars, "upload_data", data);
        safestring_free(data);
        variables_set(vars, "upload_filename", state->upload_filename ? state->upload_filename : "");
    }
    if (const char *agent = jx_strtab_get(state->env, "USER_AGENT"))
        navigator->browser = browser_id(agent);
    if (const char *cookie = jx_strtab_get(state->env, "COOKIE")) {
        state->uid_cookie[0] = 0;
        const char *uid = std::strstr(cookie, "UID=");
        std::size_t n = 0;
        if (uid)
            for (const char *p = uid + 4; *p && *p != ';' && n < 32; ++p)
                if (cookie_char(static_cast<unsigned char>(*p)))
                    state->uid_cookie[n++] = *p;
        state->uid_cookie[n] = 0;
    }
    apply_page_size(state, "page_width", 600, "600");
    state->page_width = variables_get_int(state->session->vars, "page_width");
    apply_page_size(state, "page_height", 300, "300");
    state->scroll_x = state->scroll_y = 0;
    if (const char *y = nl_field(state, "scroll_y")) {
        state->scroll_y = nl_parse_int(y);
        variables_set_int(vars, "scroll_y", state->scroll_y);
    }
    if (const char *x = nl_field(state, "scroll_x")) {
        state->scroll_x = nl_parse_int(x);
        variables_set_int(vars, "scroll_x", state->scroll_x);
    }
    if (const char *clicked = nl_field(state, "clicked"))
        variables_set(vars, "clicked", clicked);
    // Only a local path: a login must never send the browser elsewhere.
    if (const char *back = nl_field(state, "return"); back && nl_local_path(back))
        variables_set(vars, "return", back);
    variables_set_int(vars, "sim_ajax", nl_parse_int(nl_field(state, "sim_ajax")));
    variables_set_int(vars, "post_cookie", nl_parse_int(nl_field(state, "post_cookie")));
}

int nl_dispatch_post(nl_state *state)
{
    JX_ASSERT(state && state->navigator);
    navigator_object *navigator = state->navigator;
    visual_registry *registry = navigator->registry;
    long long posted = variables_get_int(navigator->vars, "post_cookie");
    bool matched = posted == static_cast<long long>(registry->post_counter);
    if (!matched && posted != 0)
        log_message("cookie mismatch\n");
    registry->post_counter = registry->post_counter == 0x7fffffffu ? 1 : registry->post_counter + 1;
    int taken = 0;
    if (matched && state->valid == 1) {
        taken = visual_registry_dispatch_post(registry);
        navigator_page *page = navigator_find(navigator, navigator_current(navigator));
        JX_ASSERT(page);
        if (taken > 0)
            navigator_page_on_post(page);
        visual_registry_dispatch_second(registry);
        if (taken > 0)
            navigator_page_after_post(page);
    }
    state->scroll_x = variables_get_int(navigator->vars, "scroll_x");
    state->scroll_y = variables_get_int(navigator->vars, "scroll_y");
    const char *pending = navigator_pending(navigator);
    const char *current = navigator_current(navigator);
    if (pending && (!current || std::strcmp(pending, current) != 0)) {
        variables_set(navigator->vars, "page_changed", "1");
        state->scroll_x = state->scroll_y = 0;
    } else {
        variables_set(navigator->vars, "page_changed", "0");
    }
    navigator_commit(navigator);
    if (nl_full_reply(state)) {
        visual_registry_clear(registry);
    } else {
        visual_registry_reset_all(registry);
        visual_registry_purge(registry);
    }
    return taken;
}

void nl_force_full_reply(nl_state *state)
{
    state->full_reply = 1;
}

// ------------------------------------------------------------- reply side

int nl_full_reply(nl_state *state)
{
    JX_ASSERT(state && state->navigator);
    return state->full_reply || variables_get_int(state->navigator->vars, "sim_ajax") == 0;
}

html_object *nl_html(nl_state *state)
{
    JX_ASSERT(state && !state->root);
    state->root = html_new("html", nullptr, nullptr, HTML_WITH_END);
    return state->root;
}

void nl_head(nl_state *state, const char *title, const char *style, const char *content_type)
{
    JX_ASSERT(state && state->root);
    state->head = html_head(title, "/lib/jsfuncs.js");
    if (style) {
        char href[600];
        std::snprintf(href, sizeof href, "/lib/styles_%.511s.css", style);
        html_object *link = html_new("link", nullptr, nullptr, HTML_NO_END);
        html_set_attr(link, "rel", "stylesheet");
        html_set_attr(link, "type", "text/css");
        html_set_attr(link, "href", href);
        html_append_child(state->head, link);
    }
    html_object *meta = html_new("meta", nullptr, nullptr, HTML_NO_END);
    html_set_attr(meta, "http-equiv", "Content-Type");
    html_set_attr(meta, "content", content_type ? content_type : "text/html; charset=iso-8859-15");
    html_append_child(state->head, meta);
    html_append_child(state->root, state->head);
}

void nl_noscript(nl_state *state)
{
    JX_ASSERT(state && state->body);
    html_object *noscript = html_new("noscript", nullptr, nullptr, HTML_WITH_END);
    html_object *font = html_new("font", nullptr, nullptr, HTML_WITH_END);
    html_set_attr(font, "color", "red");
    // In the interface language: German, else English (as for a language
    // without tables of its own).
    const bool german = std::strcmp(ui_language(), "de") == 0;
    html_append_child(font, html_span("error", german ? "Sie m\xfcssen Javascript aktivieren, um den "
                                                        "Konfigurator benutzen zu k\xf6nnen!"
                                                      : "Please enable JavaScript to use the configurator."));
    html_append_child(noscript, font);
    html_append_child(state->body, noscript);
}

void nl_body(nl_state *state)
{
    JX_ASSERT(state && state->root && !state->body);
    state->body = html_new("body", nullptr, nullptr, HTML_WITH_END);
    nl_noscript(state);
    html_append_child(state->root, state->body);
}

void nl_forward(nl_state *state, navigator_page *page)
{
    JX_ASSERT(state && state->navigator && page);
    const char *forward = nav_var(state, "forward");
    if (forward && *forward)
        return;
    navigator_page_prepare(page);
    navigator_page_build(page);
    visual_registry_reset_all(state->navigator->registry);
}

int nl_onload(nl_state *state)
{
    JX_ASSERT(state && state->navigator && state->body);
    safestring_set(state->page_url, "/");
    safestring_append(state->page_url, state->application);
    if (state->session) {
        safestring_append(state->page_url, "?JXSID=");
        safestring_append(state->page_url, state->session->id);
    }
    const char *forward = nav_var(state, "forward");
    if (forward && *forward) {
        set_text(&state->redirect_url, forward);
        html_set_attr(state->body, "onload", "auto_submit(100)");
        if (state->session)
            variables_set(state->session->vars, "return", safestring_cstr(state->page_url));
        variables_set(state->navigator->vars, "forward", "");
        return 0;
    }
    char onload[64];
    std::snprintf(onload, sizeof onload, "restore_pos(%i, %i)", state->scroll_x, state->scroll_y);
    html_set_attr(state->body, "onload", onload);
    return 1;
}

int nl_main_form(nl_state *state, const char *page_name)
{
    JX_ASSERT(state && state->navigator && state->body);
    visual_registry *registry = state->navigator->registry;
    if (!nl_onload(state)) {
        // The attribute escaping writes the stored target safely.
        state->form = html_new("form", nullptr, nullptr, HTML_WITH_END);
        html_set_attr(state->form, "name", "mainform");
        html_set_attr(state->form, "method", "post");
        html_set_attr(state->form, "action", state->redirect_url);
        html_append_child(state->form, html_hidden_input("dummy", ""));
        html_append_child(state->body, state->form);
        return 0;
    }
    // The form is most of a page: its elements come from one arena.
    if (!state->arena)
        state->arena = html_arena_open();
    {
        html_arena_scope scope(state->arena);
        state->form = visual_registry_build_form(registry, safestring_cstr(state->page_url));
    }
    html_append_child(state->body, visual_registry_take_section(registry, 1));
    html_append_child(state->body, state->form);
    html_append_child(state->body, visual_registry_take_section(registry, 2));
    char cookie[16];
    std::snprintf(cookie, sizeof cookie, "%u", registry->post_counter);
    const char *const fields[][2] = {{"cur_page", page_name ? page_name : ""},
                                     {"clicked", "ok"},
                                     {"sim_ajax", "0"},
                                     {"post_cookie", cookie},
                                     {"page_width", ""},
                                     {"page_height", ""},
                                     {"scroll_y", ""},
                                     {"scroll_x", ""},
                                     {"jump_page", ""}};
    for (const auto &field : fields)
        html_insert_child(state->form, html_hidden_input(field[0], field[1]));
    return 0;
}

void nl_ajax_script(nl_state *state)
{
    JX_ASSERT(state && state->navigator && state->body);
    if (!ajax_enabled())
        return;
    html_object *script =
        visual_registry_ajax_script(state->navigator->registry, safestring_cstr(state->page_url));
    // A page without AJAX widgets has no script to write.
    if (script && script->text)
        html_append_child(state->body, script);
    else
        html_free(script);
}

void nl_reply_headers(nl_state *state, safestring *text)
{
    JX_ASSERT(state && text);
    safestring_append(text, "Pragma: no-cache\n"
                            "Cache-Control: no-cache, must-revalidate\n"
                            "Expires: Mon, 26 Jul 1997 05:00:00 GMT\n");
    safestring_append(text, NL_FRAME_OPTIONS);
    if (state->uid_cookie[0]) {
        safestring_append(text, "Set-cookie: UID=");
        safestring_append(text, state->uid_cookie);
        safestring_append(text, "\n");
    }
    if (state->device_cookie) {
        safestring_append(text, "Set-cookie: ");
        safestring_append(text, state->device_cookie);
        safestring_append(text, "\n");
    }
    safestring_append(text, "\n<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                            "\"http://www.w3.org/TR/html4/strict.dtd\">\n");
    if (state->root)
        html_render(state->root, text);
}

void nl_redirect_page(nl_state *state, const char *target, const char *return_value)
{
    JX_ASSERT(state && target && !state->root && !state->body);
    std::string url = target;
    if (state->session) {
        url += "?JXSID=";
        url += state->session->id;
    }
    nl_html(state);
    nl_head(state, "", nullptr, nullptr);
    state->body = html_new("body", nullptr, nullptr, HTML_WITH_END);
    html_set_attr(state->body, "onload", "auto_submit(500)");
    html_append_child(state->root, state->body);
    state->form = html_new("form", nullptr, nullptr, HTML_WITH_END);
    html_set_attr(state->form, "name", "mainform");
    html_set_attr(state->form, "method", "post");
    html_set_attr(state->form, "action", url.c_str());
    html_append_child(state->form, html_hidden_input("dummy", ""));
    if (return_value)
        html_append_child(state->form, html_hidden_input("return", return_value));
    html_append_child(state->body, state->form);
    nl_noscript(state);
}

void nl_invalid_spacing(nl_state *state)
{
    JX_ASSERT(state && state->navigator);
    if (state->valid)
        return;
    visual_registry *registry = state->navigator->registry;
    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_registry_add(registry, page_line_breaks(registry, 1));
}

void nl_ajax_reply(nl_state *state, safestring *text, const char *content_type)
{
    JX_ASSERT(state && state->navigator && text);
    navigator_object *navigator = state->navigator;
    visual_registry *registry = navigator->registry;
    safestring_append(text, "Content-Type: ");
    safestring_append(text, content_type ? content_type : "text/html; charset=iso-8859-15");
    safestring_append(text, "\n\n");
    if (const char *clicked = nl_field(state, "ajax_c"))
        variables_set(navigator->vars, "clicked", clicked);
    else
        variables_remove(navigator->vars, "clicked");
    if (nl_field(state, "ajax_p")) {
        visual_registry_dispatch_post(registry);
        visual_registry_dispatch_second(registry);
    } else {
        visual_registry_ajax_action(registry);
    }
    if (navigator_page *page = navigator_find(navigator, navigator_current(navigator)))
        navigator_page_on_post(page);
    visual_registry_ajax_reply(registry, text);
    visual_registry_purge(registry);
}

void nl_set_device_cookie(nl_state *state, const char *text)
{
    JX_ASSERT(state);
    jx_free(state->device_cookie);
    state->device_cookie = text ? jx_strdup(text) : nullptr;
}

void nl_set_uid_cookie(nl_state *state, const char *text)
{
    JX_ASSERT(state);
    std::snprintf(state->uid_cookie, sizeof state->uid_cookie, "%.32s", text ? text : "");
}

void nl_send_page(nl_state *state, smt_thread *thread, safestring *page)
{
    JX_ASSERT(state && thread && page);
    std::uint32_t length = page->length;
    page_buffer_sent(length);
    char *text = safestring_release(page);
    send_wsx_bin_pointer(&state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0, length, text,
                         0);
}

// --------------------------------------------------------------- switches

void ajax_set_enabled(int on)
{
    ajax_switch = on ? 1 : 0;
}

int ajax_enabled()
{
    return ajax_switch;
}

void web_texts_set_utf8(int on)
{
    utf8_mode = on ? 1 : 0;
}

int web_texts_utf8()
{
    return utf8_mode;
}

int browser_id(const char *ua)
{
    if (!ua)
        return 3;
    static constexpr browser_rule plain[] = {
        {"Konqueror", 5}, {"Camino", 10}, {"Opera 8.0", 7}, {"Opera 8.5", 8},
        {"Opera/9", 9},   {"Opera", 6},   {"MSIE 4.", 2},
    };
    for (const browser_rule &rule : plain)
        if (has(ua, rule.needle))
            return rule.id;
    if (has(ua, "MSIE 6.0"))
        return has(ua, "NT 5.1") ? 40 : 4;
    if (has(ua, "MSIE 7.0"))
        return 40;
    if (has(ua, "MSIE"))
        return 3;
    if (has(ua, "Mozilla/4") && ua[0] == 'M')
        return 0;
    if (has(ua, "Mozilla/5") && ua[0] == 'M')
        return 1;
    return 3;
}

int browser_supports_list_height(int)
{
    return 1;
}

int browser_supports_max_height(int id)
{
    return !one_of(id, {2, 3, 4, 40});
}

int browser_is_msie4(int id)
{
    return id == 2;
}

int browser_is_msie(int id)
{
    return one_of(id, {3, 4, 40});
}

int browser_is_old_opera(int id)
{
    return one_of(id, {6, 7, 8});
}

int browser_has_css_hover(int id)
{
    return !one_of(id, {3, 4, 40});
}

int browser_access_key_mode(int id)
{
    if (one_of(id, {1, 10}))
        return 1;
    if (one_of(id, {3, 4, 40}))
        return 2;
    return 0;
}

int browser_inline_key_buttons(int id)
{
    return one_of(id, {2, 3});
}

int browser_skips_download_cache_headers(int id)
{
    return one_of(id, {2, 3});
}

int ajax_usable(int id)
{
    return ajax_switch && !one_of(id, {0, 3, 4, 5, 7});
}

int browser_body_visible(int)
{
    return 1;
}

int browser_gecko_or_generic(int id)
{
    return one_of(id, {1, 3, 10});
}
