#include "server/web/http_access.h"

#include "server/base/password_hash.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/web/ftp_session.h"
#include "server/web/http_config.h"
#include "server/web/http_kept.h"
#include "server/web/http_response.h"
#include "server/web/http_webmask.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace
{

const jx_strtab *config_of(const http_context *context)
{
    return context->config ? context->config : server_config;
}

// Updates work in the directory of their files, opened once as checked:
// every name below is a last segment, so a directory swapped for a link
// after the check cannot carry them out of the root.
bool file_exists(int dir, const char *leaf)
{
    struct stat st {
    };
    return fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

const char *leaf_of(const std::string &path)
{
    return path.c_str() + path.rfind('/') + 1;
}

// The length of a URI's scheme (before its ":"), 0 when it has none.
std::size_t scheme_length(std::string_view text)
{
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return 0;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return colon;
}

// Host (lower case, an IPv6 literal with its brackets) and port of an
// authority; the port is default_port when it names none, -1 when it is
// no number.
std::pair<std::string, long> host_and_port(std::string_view authority, long default_port)
{
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) != std::string_view::npos)
        colon = std::string_view::npos; // inside an IPv6 literal
    std::string host(authority.substr(0, colon));
    for (char &c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    long port = default_port;
    if (colon != std::string_view::npos && colon + 1 < authority.size()) {
        const std::string_view digits = authority.substr(colon + 1);
        port = digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string_view::npos
                   ? std::atol(std::string(digits).c_str())
                   : -1;
    }
    return {host, port};
}

// Whether an "http" URI's authority names this server as the request
// reached it: the request's Host, or without one the server's name and
// port.  User information names somebody's account elsewhere.
bool own_authority(const http_context *context, std::string_view authority)
{
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return false;
    const auto [host, port] = host_and_port(authority, 80);
    const char *header = http_header_value(context, "host");
    const auto own = *header ? host_and_port(header, 80)
                             : std::pair<std::string, long>(http_host_name(context), context->port);
    std::string own_host = own.first;
    for (char &c : own_host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return port >= 0 && !host.empty() && host == own_host && port == own.second;
}

// The decoded path a target header names (Content-Location, Destination,
// New-URI), decoded as the request line's own path: an absolute path, one
// relative to the URL's directory, or an "http" URI of this server.
// HTTP_INDEX_OK with the path, HTTP_INDEX_BAD_REQUEST for one the decoding
// refuses, HTTP_INDEX_FORBIDDEN for another server's.
int target_path_of(const http_context *context, std::string_view value, const std::string &url_dir,
                   std::string *path)
{
    if (const std::size_t scheme = scheme_length(value)) {
        std::string_view rest = value.substr(scheme + 1);
        if (strncasecmp(value.data(), "http", scheme) != 0 || scheme != 4 || rest.substr(0, 2) != "//")
            return HTTP_INDEX_FORBIDDEN;
        rest.remove_prefix(2);
        const std::size_t end = std::min(rest.find('/'), rest.find('?'));
        if (!own_authority(context, rest.substr(0, end)))
            return HTTP_INDEX_FORBIDDEN;
        value = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
        if (value.front() != '/')
            return HTTP_INDEX_FORBIDDEN; // a query without a path
    }
    return http_decode_path(value, url_dir, path) ? HTTP_INDEX_OK : HTTP_INDEX_BAD_REQUEST;
}

std::string directory_of(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

void failed(http_context *context, int *error)
{
    http_trace("  failed with error: %s", std::strerror(errno));
    context->status = HTTP_INDEX_FORBIDDEN;
    if (error)
        *error = errno ? errno : EIO;
}

// Copies count bytes (all when negative) from an open file to another; the
// input is closed here.
bool copy_bytes(int in, int out, long count)
{
    if (in < 0)
        return false;
    char buffer[16384];
    bool ok = true;
    while (ok && count != 0) {
        std::size_t want = count < 0 ? sizeof buffer : std::min<std::size_t>(sizeof buffer, count);
        ssize_t n = read(in, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = jx_path_write_all(out, buffer, static_cast<std::size_t>(n));
        if (count > 0)
            count -= n;
    }
    int saved = errno;
    close(in);
    errno = saved;
    return ok;
}

// The new file of a PUT or COPY: written beside its target under a name of
// its own, and renamed over the target only once whole, so that a full
// disk, a quota or a write error leaves the old file as it was and no
// partial one.  Removed unless placed.
class new_file
{
  public:
    explicit new_file(int dir) : dir_(dir)
    {
        // A name left by an earlier process is passed over.
        static unsigned serial = 0;
        for (int tries = 0; fd_ < 0 && tries < 100; ++tries) {
            name_ = HTTP_UPDATE_PREFIX + std::to_string(getpid()) + "." + std::to_string(serial++);
            fd_ = openat(dir, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        created_ = fd_ >= 0;
        // Held until closed: the start of another server sharing the
        // directory leaves a file being written alone.
        if (created_)
            flock(fd_, LOCK_EX | LOCK_NB);
    }
    new_file(const new_file &) = delete;
    new_file &operator=(const new_file &) = delete;
    ~new_file()
    {
        if (fd_ >= 0)
            close(fd_);
        if (created_ && !placed_) {
            int saved = errno; // the caller reports the failure, not the clean-up
            unlinkat(dir_, name_.c_str(), 0);
            errno = saved;
        }
    }
    // -1 (errno set) when no new file could be made.
    int fd() const { return fd_; }
    // Closes the file and puts it in the target's place.
    bool place(const char *leaf)
    {
        const int fd = fd_;
        fd_ = -1;
        if (fd < 0 || close(fd) != 0)
            return false;
        placed_ = renameat(dir_, name_.c_str(), dir_, leaf) == 0;
        return placed_;
    }

  private:
    int dir_;
    int fd_ = -1;
    bool created_ = false;
    bool placed_ = false;
    std::string name_;
};

// The "content-" headers an update understands.
int check_content_headers(const http_context *context)
{
    const char *name = nullptr;
    const char *value = nullptr;
    while (context->headers && jx_strtab_next(context->headers, name, &name, &value)) {
        std::string_view header(name);
        if (header.substr(0, 8) != "content-")
            continue;
        std::string_view rest = header.substr(8);
        if (rest == "language" || rest == "length" || rest == "md5" || rest == "type" || rest == "location")
            continue;
        if (rest == "base" || rest == "encoding" || rest == "range")
            return HTTP_INDEX_NOT_IMPLEMENTED;
        return HTTP_INDEX_BAD_REQUEST;
    }
    return HTTP_INDEX_OK;
}

// An existing target may be replaced unless the client said not to
// overwrite it.  It stays until its replacement is whole.
bool may_replace(http_context *context, int dir, const char *target)
{
    if (!file_exists(dir, target))
        return true;
    std::string_view overwrite = http_header_value(context, "overwrite");
    if (!overwrite.empty() && overwrite.front() == '"')
        overwrite.remove_prefix(1);
    if (!overwrite.empty() && (overwrite.front() == 'f' || overwrite.front() == 'F')) {
        context->status = HTTP_INDEX_PRECONDITION;
        return false;
    }
    return true;
}

// The section's entry for the request's user name, or none.
const char *section_entry(const http_context *context, const std::string &section)
{
    const char *name = context->username;
    if (!name || !*name || http_reserved_key(name))
        return nullptr;
    return jx_ini_get(context->passwords, section.c_str(), name, nullptr);
}

} // namespace

bool http_update_temporary(std::string_view path)
{
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(at, end - at);
        if (segment.starts_with(HTTP_UPDATE_PREFIX) || segment.starts_with(FTP_UPLOAD_PREFIX))
            return true;
        at = end + 1;
    }
    return false;
}

namespace
{

// The process id in an update's temporary name of exactly the form the
// server makes ("<prefix><pid>.<number>"), 0 for any other name.
pid_t leftover_pid(std::string_view name)
{
    constexpr std::string_view prefix = HTTP_UPDATE_PREFIX;
    if (!name.starts_with(prefix))
        return 0;
    name.remove_prefix(prefix.size());
    const std::size_t dot = name.find('.');
    auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 9 &&
               text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dot == std::string_view::npos || !digits(name.substr(0, dot)) || !digits(name.substr(dot + 1)))
        return 0;
    return static_cast<pid_t>(std::atol(std::string(name.substr(0, dot)).c_str()));
}

std::string program_of(const std::string &proc)
{
    char name[64] = "";
    const int fd = open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
}

// Whether the process may still be writing: this one, or a live process
// of this program (another server sharing the tree); in doubt, yes.
bool live_writer(pid_t pid)
{
    if (pid == getpid())
        return true;
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    const std::string own = program_of("/proc/self");
    return own.empty() || own == program_of("/proc/" + std::to_string(pid));
}

// Removes the file when it is a leftover nobody holds: locked while it is
// removed, so a writer elsewhere that still holds it keeps it.
bool remove_leftover(int dir, const char *name)
{
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    const bool removed = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         unlinkat(dir, name, 0) == 0;
    close(fd);
    return removed;
}

int sweep_leftovers(int dir, const std::string &path, int depth, void (*tell)(const char *))
{
    DIR *listing = fdopendir(dir);
    if (!listing) {
        close(dir);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string full = path + "/" + entry->d_name;
        if (const pid_t pid = leftover_pid(name)) {
            if (!live_writer(pid) && remove_leftover(dirfd(listing), entry->d_name)) {
                ++removed;
                if (tell)
                    tell(full.c_str());
            }
            continue;
        }
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        // Deeper than any tree of pages; a link is not followed.
        if (depth >= 32)
            continue;
        const int sub =
            openat(dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            removed += sweep_leftovers(sub, full, depth + 1, tell);
    }
    closedir(listing);
    return removed;
}

} // namespace

int http_remove_update_leftovers(const char *root, void (*tell)(const char *path))
{
    if (!root || !*root)
        return 0;
    const int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir < 0 ? 0 : sweep_leftovers(dir, root, 0, tell);
}

int http_reserved_key(const char *key)
{
    // "all" and "http-update" hold flags, not passwords: as user names they
    // would let anybody in who knows the flag's value.
    static constexpr const char *kReserved[] = {"realm",       "webmask",     "http-put",
                                                "http-delete", "http-update", "all"};
    if (!key)
        return 0;
    for (const char *reserved : kReserved)
        if (strcasecmp(key, reserved) == 0)
            return 1;
    return 0;
}

namespace
{

// -1 when the stored value is a hash that only hashing the given password
// can tell, else whether they match.
int cheap_match(const char *stored, const char *given)
{
    if (!stored || !given || !*stored)
        return 0;
    if (std::strcmp(stored, "-") == 0 || std::strcmp(stored, "*SSL") == 0 || std::strcmp(given, "*SSL") == 0)
        return 0;
    if (crypt_hash_text(stored))
        return -1;
    return secret_equal(stored, given) ? 1 : 0;
}

} // namespace

int http_password_matches(const char *stored, const char *given)
{
    // A log-in's check: a wrong password answers as a name that is no
    // account would where memory is short (crypt_password_check).
    const int cheap = cheap_match(stored, given);
    return cheap >= 0 ? cheap : crypt_password_check(stored, given);
}

int http_password_confirmed(const char *stored, const char *given)
{
    const int cheap = cheap_match(stored, given);
    return cheap >= 0 ? cheap : crypt_password_confirmed(stored, given);
}

int http_password_at_once(const char *stored, const char *given)
{
    const int cheap = cheap_match(stored, given);
    if (cheap >= 0)
        return cheap;
    return crypt_password_confirmed(stored, given) ? 1 : -1;
}

int http_protection_at_once(const char *stored, const char *given)
{
    const char *cut = stored ? std::strchr(stored, '\n') : nullptr;
    if (!cut)
        return http_password_at_once(stored, given);
    const std::string superuser(stored, cut);
    const int user = http_password_at_once(cut + 1, given);
    const int super = http_password_at_once(superuser.c_str(), given);
    if (user == 1 || super == 1)
        return 1;
    return user == 0 && super == 0 ? 0 : -1;
}

int http_protection_matches(const char *stored, const char *given)
{
    const char *cut = stored ? std::strchr(stored, '\n') : nullptr;
    if (!cut)
        return http_password_matches(stored, given);
    const std::string superuser(stored, cut);
    const char *user = cut + 1;
    if (http_password_confirmed(user, given))
        return 1;
    const int as_superuser = http_password_matches(superuser.c_str(), given);
    if (as_superuser == 1)
        return 1;
    const int as_user = http_password_matches(user, given);
    return as_user == 1 ? 1 : std::min(as_superuser, as_user);
}

namespace
{

std::string protected_section(const jx_strtab *passwords, const char *url)
{
    std::string name = url;
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!name.empty()) {
        if (jx_strtab_get(passwords, name.c_str()))
            return name;
        if (name[0] == '/' && name.size() > 1 && jx_strtab_get(passwords, name.c_str() + 1))
            return name.substr(1);
        std::size_t slash = name.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        name.resize(slash);
    }
    if (jx_strtab_get(passwords, "/"))
        return "/";
    return {};
}

} // namespace

std::string http_url_protected(const jx_strtab *passwords, const char *url)
{
    if (!passwords || !url)
        return {};
    // Kept per URL while the password table is unchanged.
    static http_answers<std::string> answers;
    const http_answers<std::string>::stamp when{jx_strtab_version(passwords), 0};
    if (const std::string *kept = answers.find(when, url))
        return *kept;
    return answers.keep(when, url, protected_section(passwords, url));
}

http_protection http_protection_of(http_context *context, const char *local_address, const char *peer_address,
                                   std::string *stored)
{
    http_protection p{};
    p.refusal = HTTP_EV_UNAUTHORIZED;
    stored->clear();
    context->authenticated = 0;
    std::string section = http_url_protected(context->passwords, context->url);
    if (section.empty()) {
        p.admitted = 1;
        return p;
    }
    p.guarded = 1;
    const jx_strtab *table = context->passwords;
    const char *realm = jx_ini_get(table, section.c_str(), "realm", section.c_str());
    jx_free(context->realm);
    context->realm = jx_strdup(realm);
    context->status = HTTP_INDEX_UNAUTHORIZED;

    const char *superuser = http_config_get(config_of(context), "security:superuser");
    // Basic authentication gave a name (perhaps empty) and a password.
    const bool credentials = context->username != nullptr;
    char *mask = http_webmask_load(jx_ini_get(table, section.c_str(), "webmask", "*"), context->socket);
    bool permitted = http_webmask_allows_on(mask, local_address, context->socket, peer_address) == 1;
    jx_free(mask);
    if (!permitted) {
        context->status = HTTP_INDEX_FORBIDDEN;
        p.refusal = HTTP_EV_FORBIDDEN;
        if (credentials && *superuser) {
            p.check = 1;
            p.superuser = 1;
            *stored = superuser;
        }
        return p;
    }
    p.updates = std::strcmp(jx_ini_get(table, section.c_str(), "http-update", "0"), "1") == 0;
    if (std::strcmp(jx_ini_get(table, section.c_str(), "all", ""), "*") == 0) {
        p.admitted = 1;
        return p;
    }
    if (!credentials)
        return p;
    p.check = 1;
    const char *entry = section_entry(context, section);
    if (*superuser) {
        p.superuser = 1;
        *stored = superuser;
    }
    if (entry) {
        p.user = 1;
        if (!stored->empty())
            *stored += '\n';
        *stored += entry;
    }
    return p;
}

http_event http_protection_outcome(http_context *context, const http_protection &protection, bool matched,
                                   int *update_allowed)
{
    if (update_allowed)
        *update_allowed = 0;
    const bool in = protection.admitted || (protection.check && matched);
    if (!in) {
        if (protection.refusal == HTTP_EV_FORBIDDEN)
            context->status = HTTP_INDEX_FORBIDDEN;
        else
            context->status = HTTP_INDEX_UNAUTHORIZED;
        return protection.refusal;
    }
    if (protection.check)
        context->authenticated = context->username && *context->username;
    if (protection.guarded)
        context->status = HTTP_INDEX_OK;
    // In by the superuser's password, the path is open but not for updates.
    // The gate hashed the user's entry only after the superuser's failed,
    // and a match is remembered: a password it does not confirm here is
    // taken for the superuser's.
    bool own = protection.user && !protection.superuser;
    if (protection.user && protection.superuser) {
        const std::string section = http_url_protected(context->passwords, context->url);
        own = !section.empty() && http_password_confirmed(section_entry(context, section), context->password);
    }
    if (update_allowed && (protection.admitted || own))
        *update_allowed = protection.updates;
    return HTTP_EV_OK;
}

int http_update_resource(http_context *context, int *error)
{
    if (error)
        *error = 0;
    context->status = check_content_headers(context);
    if (context->status != HTTP_INDEX_OK)
        return -1;
    if (!context->url || !context->file_name) {
        context->status = HTTP_INDEX_NOT_FOUND;
        return -1;
    }
    std::string source = context->file_name;
    std::string target = source;
    const char *header = http_header_value(context, "content-location");
    if (!*header)
        header = http_header_value(context, "destination");
    if (!*header)
        header = http_header_value(context, "new-uri");
    if (*header) {
        const std::string url_dir = directory_of(context->url);
        std::string resolved;
        context->status = target_path_of(context, header, url_dir, &resolved);
        if (context->status != HTTP_INDEX_OK)
            return -1;
        std::string name = resolved.substr(resolved.rfind('/') + 1);
        if (directory_of(resolved) != url_dir || name.empty() || name == "." || name == ".." ||
            http_update_temporary(name)) {
            context->status = HTTP_INDEX_FORBIDDEN;
            return -1;
        }
        target = directory_of(source) + "/" + name;
    }
    // No update may reach outside the web root, also not through a link.
    if (!context->file_root || jx_path_inside(context->file_root, target.c_str()) != 1 ||
        jx_path_inside(context->file_root, source.c_str()) != 1) {
        context->status = HTTP_INDEX_FORBIDDEN;
        return -1;
    }
    if (!http_unchanged_since(context, "if-unmodified-since")) {
        context->status = HTTP_INDEX_PRECONDITION;
        return -1;
    }
    // Source and target share their directory.
    const int dir =
        jx_path_open_inside(context->file_root, directory_of(target).c_str(), O_PATH | O_DIRECTORY, 0);
    if (dir < 0) {
        failed(context, error);
        return -1;
    }
    const char *to = leaf_of(target);
    const char *from = leaf_of(source);
    context->status = HTTP_INDEX_OK;
    switch (context->method) {
    case HTTP_PUT: {
        long size = std::max(0L, context->body_length);
        http_trace("HTTP PUT file=%s size=%ld", target.c_str(), size);
        if (!file_exists(dir, to))
            context->status = HTTP_INDEX_CREATED;
        new_file file(dir);
        bool ok = file.fd() >= 0 &&
                  (context->posted_file
                       ? copy_bytes(open(context->posted_file, O_RDONLY | O_CLOEXEC), file.fd(), size)
                       : jx_path_write_all(file.fd(), context->body ? context->body : "",
                                           context->body ? static_cast<std::size_t>(size) : 0)) &&
                  file.place(to);
        if (!ok)
            failed(context, error);
        else if (size == 0)
            context->status = HTTP_INDEX_NO_CONTENT;
        break;
    }
    case HTTP_DELETE:
        http_trace("HTTP DELETE file=%s", target.c_str());
        if (!file_exists(dir, to))
            context->status = HTTP_INDEX_NOT_FOUND;
        else if (unlinkat(dir, to, 0) != 0)
            failed(context, error);
        break;
    case HTTP_MOVE:
        http_trace("HTTP MOVE from=%s to=%s", source.c_str(), target.c_str());
        // The rename replaces an existing target in one step.
        if (source == target)
            context->status = HTTP_INDEX_FORBIDDEN;
        else if (!file_exists(dir, from))
            context->status = HTTP_INDEX_NOT_FOUND;
        else if (may_replace(context, dir, to) && renameat(dir, from, dir, to) != 0)
            failed(context, error);
        break;
    case HTTP_COPY:
        http_trace("HTTP COPY from=%s to=%s", source.c_str(), target.c_str());
        if (!file_exists(dir, from))
            context->status = HTTP_INDEX_NOT_FOUND;
        else if (source == target)
            context->status = HTTP_INDEX_FORBIDDEN;
        else if (may_replace(context, dir, to)) {
            new_file file(dir);
            if (file.fd() < 0 ||
                !copy_bytes(jx_path_open_inside(context->file_root, source.c_str(), O_RDONLY, 0), file.fd(),
                            -1) ||
                !file.place(to))
                failed(context, error);
        }
        break;
    default:
        context->status = HTTP_INDEX_BAD_REQUEST;
        break;
    }
    close(dir);
    // An update answers with an empty body.
    context->content_size = 0;
    context->content_offset = 0;
    return context->status > HTTP_LAST_SUCCESS_INDEX ? -1 : 0;
}
