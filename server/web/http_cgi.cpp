#include "server/web/http_cgi.h"

#include "server/kernel/tcpserver.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_logtext.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/platform/jx_process.h"
#include "server/web/ftp_session.h"
#include "server/web/http_config.h"
#include "server/web/http_kept.h"
#include "server/web/http_response.h"
#include "server/web/xixlogm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

extern char **environ;

namespace
{

constexpr const char *kCgiErrors[] = {
    nullptr,
    "Insufficient resources to run this CGI program",
    "CGI arguments are too long - request was refused",
    "Cannot create stdin stream for CGI",
    "Cannot create CGI process - program not found",
    "CGI process ended with an error status",
    "CGI process was interrupted before ending",
    "Internal server error while running CGI",
};

// Short release text of the server given to programs.
constexpr const char *kServerVersion = "2.0";
// Local redirects one request may follow.
constexpr int kMaxRedirects = 10;
// The header lines of program output, line ends included, take at most
// this many bytes together: the reply header they are copied into holds
// them beside the server's own lines.  Longer ones are refused, never cut.
constexpr std::size_t kOutputHeaderMax = HTTP_HEADER_MAX;

int g_temp_counter = 0;
constexpr int kTempCounterMax = 10000;

// "pipe", the counter in four digits or more, "." and the extension.
std::string temp_file_name(int counter, std::string_view extension)
{
    char name[16];
    std::snprintf(name, sizeof name, "pipe%04d", counter);
    std::string text = name;
    if (!extension.empty()) {
        text += '.';
        text += extension;
    }
    return text;
}

const jx_strtab *config_of(const http_context *context)
{
    return context->config ? context->config : server_config;
}

const char *setting(const http_context *context, const char *key)
{
    return http_config_get(config_of(context), key);
}

bool setting_on(const http_context *context, const char *key)
{
    return std::strcmp(setting(context, key), "1") == 0;
}

void set_text(char **field, std::string_view text)
{
    jx_free(*field);
    *field = jx_strndup(text.data(), text.size());
}

void clear_text(char **field)
{
    jx_free(*field);
    *field = nullptr;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string peer_address(int socket)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    char text[INET_ADDRSTRLEN] = "";
    if (socket < 0 || getpeername(socket, reinterpret_cast<sockaddr *>(&sin), &len) != 0 ||
        sin.sin_family != AF_INET || !inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text))
        return "0.0.0.0";
    return text;
}

// Absolute, normalised, without a final "/".
std::string absolute_dir(const char *dir)
{
    std::string path = dir && *dir ? dir : ".";
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        path = resolved;
    else if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            path = std::string(cwd) + "/" + path;
    }
    jx_path_normalise(path.data());
    path.resize(std::strlen(path.c_str()));
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The same as resolved at most a second ago: every request to a web
// application or program is told its roots.
const std::string &absolute_dir_kept(const char *dir)
{
    static http_kept<std::string> kept;
    return kept.get(dir ? dir : "", [dir] { return absolute_dir(dir); });
}

std::string dos_style(std::string text)
{
    for (char &c : text)
        if (c == '/')
            c = '\\';
    return text;
}

// Decodes one form text: "+" is a blank, "%" and two hex digits a byte.
// A decoded NUL ends the text (it cannot stand in an environment).
std::string form_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out.substr(0, out.find('\0'));
}

// Environment texts "NAME=value" for execve.
std::vector<std::string> environment_texts(const http_env &env)
{
    std::vector<std::string> texts;
    texts.reserve(env.size());
    for (const auto &[name, value] : env) {
        std::string entry = http_env_name(name) + "=" + value.substr(0, value.find('\0'));
        texts.push_back(std::move(entry));
    }
    return texts;
}

// The descriptors a request's program takes pass its connection's budget
// where they are opened (tcp_file_admit: its address's bound, the numbers
// kept for the administrator); after the first refusal none does.
struct admission {
    const http_context *context;
    bool refused = false;
};

bool admit_fd(void *owner, int fd)
{
    auto *admit = static_cast<admission *>(owner);
    if (!admit->refused && fd >= 0 && admit->context->socket > 0 &&
        !tcp_file_admit(admit->context->socket, fd))
        admit->refused = true;
    return !admit->refused;
}

// Opens a new file of that name, removing an old one first.
int create_fresh(const std::string &path, int access = O_WRONLY)
{
    unlink(path.c_str());
    return open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// False when the file cannot be written whole, or its descriptor is refused
// (admit->refused).
bool write_file(admission *admit, const std::string &path, std::string_view data)
{
    int fd = create_fresh(path);
    if (fd < 0)
        return false;
    if (!admit_fd(admit, fd)) {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    bool ok = true;
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return close(fd) == 0 && ok;
}

// The program's standard error: a file of the temporary directory, removed
// at once (the descriptor stays), copied to the programs' error log when
// the program has ended.  -1 (the program's errors go nowhere) when the
// file cannot be made.
int open_error_capture(const http_context *context)
{
    const std::string path = http_temp_name(context, "cge");
    // Appending: the program's writes through its descriptor and through
    // /dev/stderr opened anew never overwrite each other.
    int fd = create_fresh(path, O_RDWR | O_APPEND);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    // Never a standard stream's number: a context that was never reset
    // holds 0 there, which must not pass for a capture.
    if (fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    return fd;
}

// At most this much of one run's standard error goes to the log.
constexpr std::size_t kErrorsLogged = 4096;

// Copies what the ended program wrote on its standard error to the
// programs' error log, a line each, time-stamped and named by the program.
void log_program_errors(http_context *context)
{
    const int fd = context->cgi_stderr;
    if (fd <= 2)
        return;
    context->cgi_stderr = -1;
    char data[kErrorsLogged];
    const ssize_t n = pread(fd, data, sizeof data, 0);
    struct stat st {
    };
    const long long size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    close(fd);
    if (n <= 0 || !context->cgi_log.ident)
        return;
    auto put = [&](std::string_view text) {
        send_xixlog_put(&context->cgi_log, nullptr, nullptr, nullptr, nullptr, 0,
                        http_cgi_log_line(context, text).c_str());
    };
    std::string_view rest(data, static_cast<std::size_t>(n));
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        put(line);
    }
    if (size > n)
        put("(" + std::to_string(size - n) + " more bytes left out)");
}

std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// A program the request was checked for: the descriptor of the check, the
// directory it lies in and its name there (see jx_process_spec::exec_dir).
// No descriptor: the program is run by its name.
struct checked_program {
    int fd = -1;
    int dir = -1;
    std::string leaf;
    void close_all()
    {
        for (int *held : {&fd, &dir})
            if (*held >= 0) {
                close(*held);
                *held = -1;
            }
    }
};

// Opens the program inside the root, and the directory its resolved path
// names with no link on the way; the file in that directory must be the
// one opened (a directory or a file swapped in between fails, ELOOP).
bool open_checked_program(const char *root, const std::string &file, checked_program *program)
{
    std::string real;
    program->fd = jx_path_open_inside(root, file.c_str(), O_PATH, 0, &real);
    if (program->fd < 0)
        return false;
    const std::size_t slash = real.rfind('/');
    program->leaf = real.substr(slash + 1);
    program->dir =
        jx_path_open_resolved(slash == 0 ? "/" : real.substr(0, slash).c_str(), O_PATH | O_DIRECTORY, 0);
    struct stat opened {
    }, named{};
    if (program->dir >= 0 && fstat(program->fd, &opened) == 0 &&
        fstatat(program->dir, program->leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        return true;
    const int failure = program->dir < 0 ? errno : ELOOP;
    program->close_all();
    errno = failure;
    return false;
}

// Starts the program; fds but err are closed here whatever happens.
int start_program(http_context *context, const std::vector<std::string> &args, const http_env &env,
                  const std::string &workdir, int in, int out, int err, bool as_cgi_user,
                  const checked_program &checked, admission *admit)
{
    std::vector<std::string> texts = environment_texts(env);
    std::vector<const char *> envp;
    for (const std::string &t : texts)
        envp.push_back(t.c_str());
    envp.push_back(nullptr);
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    jx_process_spec launch{checked.dir >= 0 ? checked.leaf.c_str() : args[0].c_str(),
                           argv.data(),
                           envp.data(),
                           workdir.c_str(),
                           in,
                           out,
                           err,
                           as_cgi_user ? setting(context, "security:cgi-username") : nullptr,
                           as_cgi_user ? setting(context, "security:cgi-groupname") : nullptr,
                           checked.fd,
                           checked.dir};
    // The program's files are its own: it may open them again by the names
    // its environment gives (CGI_STDERR is /dev/stderr).
    launch.streams_to_user = as_cgi_user;
    launch.admit_fd = admit_fd;
    launch.admit_owner = admit;
    int error = 0;
    pid_t pid = jx_process_create(&launch, &error);
    for (int fd : {in, out, checked.fd, checked.dir})
        if (fd >= 0)
            close(fd);
    if (pid < 0) {
        http_trace("Can't start process: %s", std::strerror(error));
        context->cgi_error = HTTP_CGI_NOT_FOUND;
        return -1;
    }
    context->process = pid;
    return 0;
}

void set_deadline(http_context *context)
{
    long seconds = std::atol(setting(context, "cgi:timeout"));
    if (seconds <= 0)
        seconds = 3600;
    context->deadline_ms = now_ms() + seconds * 1000LL;
}

// The reply file becomes the request's file, removed with the request.
void take_output(http_context *context, const std::string &path)
{
    set_text(&context->file_name, path);
    context->temp_file = 1;
    context->content_size = -1;
    context->content_offset = 0;
}

void set_extension(http_context *context)
{
    std::string_view url(context->url ? context->url : "");
    std::size_t slash = url.rfind('/');
    std::size_t dot = url.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        clear_text(&context->extension);
    else
        set_text(&context->extension, url.substr(dot));
}

// A header name as http_parse_output_header reads it.
bool is_location(std::string_view name)
{
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return lower(name) == "location";
}

// A header line as it came, without its line end: one that holds a CR (it
// would end the line early at many a client) or a NUL (it would cut the
// name or the value short, so that what is taken differs from what was
// checked) is left out whole, never passed on nor taken as a Location.
bool whole_header_line(std::string_view line)
{
    return line.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos;
}

bool has_scheme(std::string_view text)
{
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

void add_reply_header(http_context *context, std::string_view name, std::string_view value)
{
    if (!context->reply_headers)
        context->reply_headers = jx_strtab_new();
    std::string key(name);
    // The table keeps one value a name; a repeated header (Set-Cookie) is
    // kept as further lines of the same name in that value.  Values come
    // from single lines, so they hold no line break of their own.
    if (const char *old = jx_strtab_get(context->reply_headers, key.c_str())) {
        std::string shown = key;
        shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
        std::string joined = std::string(old) + "\r\n" + shown + ": " + std::string(value);
        jx_strtab_set(context->reply_headers, key.c_str(), joined.c_str());
    } else {
        jx_strtab_set(context->reply_headers, key.c_str(), std::string(value).c_str());
    }
}

} // namespace

const char *http_cgi_error_text(int index)
{
    if (index <= 0 || index >= static_cast<int>(sizeof kCgiErrors / sizeof kCgiErrors[0]))
        return nullptr;
    return kCgiErrors[index];
}

std::string http_temp_name(const http_context *context, const char *extension)
{
    if (++g_temp_counter > kTempCounterMax)
        g_temp_counter = 1;
    std::string dir = setting(context, "server:temp-dir");
    if (dir.empty())
        dir = ".";
    std::string path = dir;
    if (path.back() != '/')
        path += '/';
    return path + temp_file_name(g_temp_counter, extension ? extension : "");
}

namespace
{

// Whether name is the text format (one "%ld" conversion, with a width or
// not) gives for a number from min to max.
bool numbered_name(std::string_view name, const std::string &format, long min, long max)
{
    const std::string_view prefix(format.c_str(), format.find('%'));
    if (!name.starts_with(prefix))
        return false;
    long number = 0;
    std::size_t end = prefix.size();
    while (end < name.size() && end < prefix.size() + 10 &&
           std::isdigit(static_cast<unsigned char>(name[end])))
        number = number * 10 + (name[end++] - '0');
    if (end == prefix.size() || number < min || number > max)
        return false;
    char text[64];
    std::snprintf(text, sizeof text, format.c_str(), number);
    return name == text;
}

} // namespace

bool http_is_temp_name(std::string_view name, std::string_view extension)
{
    const std::string format = extension.empty() ? "pipe%04ld" : "pipe%04ld." + std::string(extension);
    return numbered_name(name, format, 1, kTempCounterMax);
}

bool http_is_counted_temp_name(std::string_view name)
{
    for (const char *extension : {"cgi", "cgo", "cge", "flt"})
        if (http_is_temp_name(name, extension))
            return true;
    return numbered_name(name, HTTP_LISTING_NAME, 0, LONG_MAX) ||
           numbered_name(name, FTP_LISTING_NAME, 0, FTP_LISTING_MAX);
}

std::string http_env_name(std::string_view name)
{
    std::string out(name);
    for (char &c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        c = std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_';
    }
    return out;
}

http_env http_cgi_environment(const http_context *context, int whole_url)
{
    http_env env;
    if (setting_on(context, "cgi:environment"))
        for (char **e = environ; e && *e; ++e) {
            const char *eq = std::strchr(*e, '=');
            if (eq)
                env.emplace_back(std::string(*e, static_cast<std::size_t>(eq - *e)), eq + 1);
        }
    const jx_strtab *config = config_of(context);
    const char *name = nullptr;
    const char *value = nullptr;
    while (config && jx_strtab_next(config, name, &name, &value))
        if (std::strncmp(name, "cgi-environment:", 16) == 0 && name[16])
            env.emplace_back(name + 16, value);
    if (setting_on(context, "cgi:http-fields")) {
        std::string prefix = setting(context, "cgi:http-prefix");
        name = nullptr;
        while (context->headers && jx_strtab_next(context->headers, name, &name, &value)) {
            // Credentials stay with the server, and a "Proxy" header must not
            // become the programs' HTTP_PROXY setting.
            if (std::strcmp(name, "authorization") == 0 || std::strcmp(name, "proxy") == 0 ||
                std::strcmp(name, "proxy-authorization") == 0)
                continue;
            if (prefix.size() + std::strlen(name) >= 4096)
                continue;
            env.emplace_back(prefix + lower(name), value);
        }
    }
    if (context->body && setting_on(context, "cgi:form-fields")) {
        std::string prefix = setting(context, "cgi:form-prefix");
        std::string_view body(context->body, static_cast<std::size_t>(std::max(0L, context->body_length)));
        while (!body.empty()) {
            std::size_t amp = body.find('&');
            std::string_view pair = body.substr(0, amp);
            body.remove_prefix(amp == std::string_view::npos ? body.size() : amp + 1);
            std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos || eq == 0)
                continue;
            std::string key = form_decode(pair.substr(0, eq));
            while (!key.empty() && (key.back() == '\r' || key.back() == '\n'))
                key.pop_back();
            std::string val = form_decode(pair.substr(eq + 1));
            while (!val.empty() && (val.back() == '\r' || val.back() == '\n'))
                val.pop_back();
            env.emplace_back(prefix + key, val);
        }
    }

    bool dos = setting_on(context, "cgi:msdos-style");
    auto path_text = [&](std::string text) { return dos ? dos_style(std::move(text)) : text; };
    std::string method = http_method_name(context->method, "GET");
    char *server_url = http_full_url(context, "/", "");
    const std::string document_root = absolute_dir_kept(context->rootdir);
    const char *content_length = http_header_value(context, "content-length");
    std::string query;
    if (context->query)
        query = context->query;
    else if (context->body && setting_on(context, "cgi:form-query"))
        query = std::string(context->body, static_cast<std::size_t>(std::max(0L, context->body_length)));
    std::string translated = document_root + (whole_url ? (context->url ? context->url : "")
                                                        : (context->path_info ? context->path_info : ""));
    // The address the connection was accepted from; asked of the socket
    // only for a context that was not given it.
    const std::string peer = context->peer_address ? context->peer_address : peer_address(context->socket);
    const http_env fixed = {
        {"Server-Software", "Jxweb"},
        {"Server-Version", kServerVersion},
        {"Server-Name", http_host_name(context)},
        {"Server-Url", server_url},
        {"Server-Port", std::to_string(context->port)},
        {"Server-Protocol", "HTTP/1.1"},
        {"Server-Security", "-"},
        {"Gateway-Interface", "CGI/1.1"},
        {"Request-Method", method},
        {"Query-Method", method},
        {"Script-Path", path_text(context->script_path ? context->script_path : "")},
        {"Script-Name", path_text(context->script_name ? context->script_name : "")},
        {"Content-Type", http_header_value(context, "content-type")},
        {"Content-Length", *content_length ? content_length : "0"},
        // Only a user whose password was checked is named to the program.
        {"Remote-User", context->authenticated && context->username ? context->username : "-"},
        {"Remote-Host", peer},
        {"Remote-Addr", peer},
        {"Path-Info", context->path_info ? context->path_info : ""},
        {"Path-Translated", path_text(translated)},
        {"Document-Root", path_text(document_root)},
        {"Cgi-Root", path_text(absolute_dir_kept(context->cgidir))},
        {"Cgi-Url", setting(context, "server:cgi-url")},
        {"Query-String", query},
    };
    jx_free(server_url);
    // A fixed variable replaces every entry of the same name; each name is
    // normalised once (this runs for every application request).
    std::vector<std::string> fixed_names;
    fixed_names.reserve(fixed.size());
    for (const auto &entry : fixed)
        fixed_names.push_back(http_env_name(entry.first));
    std::erase_if(env, [&](const auto &entry) {
        return std::find(fixed_names.begin(), fixed_names.end(), http_env_name(entry.first)) !=
               fixed_names.end();
    });
    env.insert(env.end(), fixed.begin(), fixed.end());
    return env;
}

namespace
{

// Starts the program with its standard input read from the input file and
// its output going to a fresh output file, and arms the time-out.
// in_fd, when given, is the program's input already opened (and then
// owned here); otherwise input is opened by name.
int run_with_files(http_context *context, const std::vector<std::string> &args, const http_env &env,
                   const std::string &workdir, const std::string &input, const std::string &output,
                   bool as_cgi_user, const checked_program &checked, int in_fd = -1)
{
    admission admit{context};
    int in = in_fd >= 0 ? in_fd : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    int out = create_fresh(output);
    const int errors = in >= 0 && out >= 0 ? open_error_capture(context) : -1;
    for (int fd : {checked.fd, checked.dir, in, out, errors})
        admit_fd(&admit, fd);
    if (in < 0 || out < 0 || admit.refused) {
        if (!admit.refused)
            http_trace("Can't redirect i/o: %s", std::strerror(errno));
        for (int fd : {in, out, checked.fd, checked.dir, errors})
            if (fd >= 0)
                close(fd);
        if (out >= 0)
            unlink(output.c_str());
        if (admit.refused) {
            http_trace("CGI refused for descriptors");
            return HTTP_CGI_REFUSED;
        }
        context->cgi_error = HTTP_CGI_NOT_FOUND;
        return -1;
    }
    if (start_program(context, args, env, workdir, in, out, errors, as_cgi_user, checked, &admit) != 0) {
        if (errors >= 0)
            close(errors);
        unlink(output.c_str());
        if (admit.refused) {
            context->cgi_error = 0;
            return HTTP_CGI_REFUSED;
        }
        return -1;
    }
    context->cgi_stderr = errors;
    take_output(context, output);
    set_deadline(context);
    return 0;
}

} // namespace

int http_create_cgi(http_context *context)
{
    context->cgi_error = 0;
    if (!context->posted_file) {
        std::string input = http_temp_name(context, "cgi");
        std::string body(context->body ? context->body : "",
                         context->body ? static_cast<std::size_t>(std::max(0L, context->body_length)) : 0);
        if (!body.empty())
            body += '\n';
        admission admit{context};
        if (!write_file(&admit, input, body)) {
            if (admit.refused)
                return HTTP_CGI_REFUSED;
            http_trace("Can't redirect i/o: %s", std::strerror(errno));
            context->cgi_error = HTTP_CGI_NOT_FOUND;
            return -1;
        }
        set_text(&context->posted_file, input);
    }
    std::string input = context->posted_file;
    std::string output = input;
    output.back() = 'o';
    bool dos = setting_on(context, "cgi:msdos-style");
    http_env env = http_cgi_environment(context, 0);
    // What a program writes to its standard error goes to the programs'
    // error log, a line each with the time and the program.
    const std::string errors = "/dev/stderr";
    env.emplace_back("Cgi-Stdin", dos ? dos_style(input) : input);
    env.emplace_back("Cgi-Stdout", dos ? dos_style(output) : output);
    env.emplace_back("Cgi-Stderr", dos ? dos_style(errors) : errors);

    // "-": the script's own directory, the one held open from its check.
    std::string workdir = setting(context, "cgi:workdir");
    if (workdir == "-")
        workdir.clear();

    std::vector<std::string> args = {context->file_name ? context->file_name : ""};
    const char *query = context->query;
    if (query && *query && !std::strchr(query, '=') &&
        std::strcmp(setting(context, "cgi:passargs"), "0") != 0) {
        std::string words = query;
        for (char &c : words)
            if (c == '+' || c == '|' || c == '<' || c == '>')
                c = ' ';
        // A word that looks like an option never reaches the program.
        for (std::string &word : split_words(words))
            if (word.front() != '-')
                args.push_back(std::move(word));
    }

    // What runs is the program the request was checked for: a binary from
    // the descriptor of the check, a script by its name in the directory
    // held open from the check, the name its interpreter opens and shows
    // as $0.
    checked_program script;
    if (!open_checked_program(context->file_root, args[0], &script)) {
        http_trace("Can't run %s: %s", args[0].c_str(), std::strerror(errno));
        context->cgi_error = HTTP_CGI_NOT_FOUND;
        return -1;
    }
    return run_with_files(context, args, env, workdir, input, output, true, script);
}

int http_create_filter(http_context *context)
{
    context->cgi_error = 0;
    std::string workdir = setting(context, "cgi:workdir");
    if (workdir == "-")
        workdir.clear();
    if (context->method != HTTP_GET && context->method != HTTP_HEAD && context->method != HTTP_POST) {
        http_trace("CGI internal error: invalid method %d", context->method);
        context->cgi_error = HTTP_CGI_INTERNAL;
        return -1;
    }
    const char *program = http_find_filter(context);
    std::string file = context->file_name ? context->file_name : "";
    std::string input = file;
    if (context->method == HTTP_POST) {
        if (!context->posted_file) {
            input = http_temp_name(context, "flt");
            std::string_view body(context->body ? context->body : "",
                                  context->body ? static_cast<std::size_t>(std::max(0L, context->body_length))
                                                : 0);
            admission admit{context};
            if (!write_file(&admit, input, body)) {
                if (admit.refused)
                    return HTTP_CGI_REFUSED;
                http_trace("Can't redirect i/o: %s", std::strerror(errno));
                context->cgi_error = HTTP_CGI_NOT_FOUND;
                return -1;
            }
            set_text(&context->posted_file, input);
        }
        input = context->posted_file;
    }
    std::string output = http_temp_name(context, "flt");
    std::vector<std::string> args = split_words(program ? program : "");
    if (args.empty()) {
        context->cgi_error = HTTP_CGI_NOT_FOUND;
        return -1;
    }
    // The file the program reads is the one the request was checked for: a
    // link swapped into its path since then fails here.
    int in = -1;
    if (context->method != HTTP_POST) {
        in = jx_path_open_inside(context->file_root, file.c_str(), O_RDONLY, 0);
        if (in < 0) {
            http_trace("Can't filter %s: %s", file.c_str(), std::strerror(errno));
            context->cgi_error = HTTP_CGI_NOT_FOUND;
            return -1;
        }
    }
    args.push_back(setting_on(context, "cgi:msdos-style") ? dos_style(file) : file);
    if (context->url)
        set_text(&context->script_name, context->url);
    http_env env = http_cgi_environment(context, 1);

    return run_with_files(context, args, env, workdir, input, output, false, {}, in);
}

http_cgi_result http_cgi_state(http_context *context)
{
    if (context->process <= 0) {
        http_trace("CGI internal error: process not created");
        context->cgi_error = HTTP_CGI_INTERNAL;
        return HTTP_CGI_FAILED;
    }
    int code = 0;
    const jx_process_state state = jx_process_status(context->process, &code);
    if (state != JX_PROCESS_RUNNING)
        log_program_errors(context);
    switch (state) {
    case JX_PROCESS_RUNNING:
        return HTTP_CGI_RUNNING;
    case JX_PROCESS_EXITED:
        context->process = 0;
        return HTTP_CGI_ENDED;
    case JX_PROCESS_SIGNALLED:
        context->process = 0;
        context->cgi_error = HTTP_CGI_INTERRUPTED;
        return HTTP_CGI_FAILED;
    case JX_PROCESS_UNKNOWN:
        break;
    }
    context->process = 0;
    http_trace("CGI internal error: unknown process state");
    context->cgi_error = HTTP_CGI_INTERNAL;
    return HTTP_CGI_FAILED;
}

int http_cgi_overdue(const http_context *context)
{
    return context->deadline_ms > 0 && now_ms() > context->deadline_ms;
}

void http_close_cgi(http_context *context)
{
    if (context->process > 0)
        jx_process_end(context->process, 5);
    context->process = 0;
    log_program_errors(context);
}

std::string http_cgi_log_line(const http_context *context, std::string_view text)
{
    std::string line;
    jx_log_escape(line, context->script_name && *context->script_name ? context->script_name : "-",
                  jx_log_field::plain);
    line += ": ";
    jx_log_escape(line, text, jx_log_field::plain);
    return line;
}

int http_parse_output_header(http_context *context, const char *name, const char *value)
{
    std::string key = lower(name ? name : "");
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    std::string_view text(value ? value : "");
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A CR inside a line would end the header line at many a client: such a
    // line is left out, never passed on.
    if (key.find('\r') != std::string::npos || text.find('\r') != std::string_view::npos)
        return 0;
    if (key == "location") {
        clear_text(&context->status_text);
        if (has_scheme(text)) {
            set_text(&context->url, text);
            context->status = HTTP_INDEX_FOUND;
            return 0;
        }
        if (!text.empty() && text.front() == '/') {
            std::size_t question = text.find('?');
            if (question != std::string_view::npos)
                set_text(&context->query, text.substr(question + 1));
            else
                clear_text(&context->query);
            std::string path(text.substr(0, question));
            path.resize(jx_http_unescape(path.data()));
            if (path.find('\0') != std::string::npos || !jx_path_normalise(path.data())) {
                context->status = HTTP_INDEX_NOT_FOUND;
                return 0;
            }
            path.resize(std::strlen(path.c_str()));
            set_text(&context->url, path);
            set_extension(context);
            context->status = HTTP_INDEX_OK; // an earlier Location is replaced
            return 1;
        }
        set_text(&context->url, text);
        context->status = HTTP_INDEX_NOT_FOUND;
        return 0;
    }
    if (key == "status") {
        set_text(&context->status_text, text);
        return 0;
    }
    // The length is the server's to state: a wrong one would break the
    // connection's framing.
    if (key == "content-length" || key.empty())
        return 0;
    add_reply_header(context, key, text);
    return 0;
}

int http_reparse_output(http_context *context)
{
    jx_strtab_free(context->reply_headers);
    context->reply_headers = nullptr;
    context->content_offset = 0;
    context->own_header = 0;
    struct stat st {
    };
    if (!context->file_name || stat(context->file_name, &st) != 0) {
        http_trace("Cannot reparse %s: %s", context->file_name ? context->file_name : "",
                   std::strerror(errno));
        return 0;
    }
    context->content_size = static_cast<long>(st.st_size);
    std::ifstream in(context->file_name, std::ios::binary);
    if (!in) {
        http_trace("Cannot reparse %s: %s", context->file_name, std::strerror(errno));
        return 0;
    }
    bool redirect = false;
    long offset = 0;
    std::string line;
    while (true) {
        line.clear();
        char c;
        bool got = false;
        // A line is kept up to one byte beyond the bound: enough to tell
        // what it is, and that it is too long for a header line.
        while (in.get(c)) {
            got = true;
            if (c == '\n')
                break;
            if (line.size() <= kOutputHeaderMax)
                line += c;
        }
        if (!got)
            break;
        std::string_view text(line);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text.size() >= 6 && strncasecmp(text.data(), "<html>", 6) == 0) {
            offset = 0;
            break;
        }
        offset = in.eof() ? context->content_size : static_cast<long>(in.tellg());
        if (text.empty())
            break;
        std::size_t colon = text.find(':');
        if (colon == std::string_view::npos || text.find('<') != std::string_view::npos) {
            offset = 0;
            context->own_header = text.substr(0, 5) == "HTTP/";
            break;
        }
        if (static_cast<std::size_t>(offset) > kOutputHeaderMax) {
            http_trace("CGI output header of %s longer than %zu bytes", context->file_name, kOutputHeaderMax);
            jx_strtab_free(context->reply_headers);
            context->reply_headers = nullptr;
            return -1;
        }
        if (!whole_header_line(text))
            continue;
        const std::string name(text.substr(0, colon));
        const int local =
            http_parse_output_header(context, name.c_str(), std::string(text.substr(colon + 1)).c_str());
        // The last Location taken decides, as it decides the URL: a local
        // one followed by another is no longer a local redirect.
        if (is_location(name))
            redirect = local != 0;
    }
    if (redirect) {
        if (context->url_kind == HTTP_KIND_WSX) {
            // A web application's local Location is answered as a redirect
            // to the browser: its request is never served again here.
            context->status = HTTP_INDEX_FOUND;
            return 0;
        }
        unlink(context->file_name);
        clear_text(&context->file_name);
        context->temp_file = 0;
        context->content_size = -1;
        context->content_offset = 0;
        return 1;
    }
    context->content_offset = offset;
    return 0;
}

int http_prepare_local_redirect(http_context *context)
{
    if (++context->redirects > kMaxRedirects) {
        http_trace("Too many local redirects for %s", context->url ? context->url : "");
        context->status = HTTP_INDEX_INTERNAL_ERROR;
        return -1;
    }
    http_close_cgi(context);
    context->status = HTTP_INDEX_OK;
    clear_text(&context->status_text);
    clear_text(&context->script_path);
    clear_text(&context->script_name);
    clear_text(&context->path_info);
    clear_text(&context->wsx_agent);
    jx_strtab_free(context->reply_headers);
    context->reply_headers = nullptr;
    context->url_kind = HTTP_KIND_FILE;
    context->cgi_url = 0;
    context->own_header = 0;
    context->file_date = context->file_time = 0;
    context->content_size = -1;
    context->content_offset = 0;
    context->deadline_ms = 0;
    return 0;
}

int http_reparse_body(http_context *context)
{
    jx_strtab_free(context->reply_headers);
    context->reply_headers = nullptr;
    context->content_offset = 0;
    context->own_header = 0;
    std::string_view data(context->reply_body ? context->reply_body : "",
                          context->reply_body ? static_cast<std::size_t>(std::max(0L, context->reply_size))
                                              : 0);
    context->content_size = static_cast<long>(data.size());
    if (data.substr(0, 5) == "HTTP/") {
        context->own_header = 1;
        return 0;
    }
    // The header block ends at the first empty line; a reply that starts
    // with one has no header lines.
    std::size_t end;
    if (data.substr(0, 2) == "\r\n")
        end = 2;
    else if (data.substr(0, 1) == "\n")
        end = 1;
    else {
        // The first "\r\n\r\n" or "\n\n", whichever starts first.  Only
        // the header block is read: a page of megabytes is not scanned for
        // a blank line that ends in its first hundred bytes.
        end = std::string_view::npos;
        for (std::size_t nl = data.find('\n'); nl != std::string_view::npos && nl + 1 < data.size();
             nl = data.find('\n', nl + 1)) {
            if (data[nl + 1] == '\n') {
                end = nl + 2;
                break;
            }
            if (nl > 0 && data[nl - 1] == '\r' && data.substr(nl + 1, 2) == "\r\n") {
                end = nl + 3;
                break;
            }
        }
        if (end == std::string_view::npos)
            return -1;
    }
    std::string_view block = data.substr(0, end);
    while (!block.empty()) {
        std::size_t nl = block.find('\n');
        std::string_view line = block.substr(0, nl);
        block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            jx_strtab_free(context->reply_headers);
            context->reply_headers = nullptr;
            return -1;
        }
        if (!whole_header_line(line))
            continue;
        std::string name(line.substr(0, colon));
        std::string value(line.substr(colon + 1));
        if (http_parse_output_header(context, name.c_str(), value.c_str()))
            context->status = HTTP_INDEX_FOUND; // see http_reparse_output
    }
    context->content_offset = static_cast<long>(end);
    return 0;
}
