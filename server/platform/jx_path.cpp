#include "server/platform/jx_path.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

int jx_path_normalise(char *path)
{
    if (!path)
        return 0;
    // Written in place (the result is never longer than what was read so
    // far): a request's path is normalised twice per request.
    const std::size_t base = path[0] == '/' ? 1 : 0;
    std::size_t out = base; // end of the result
    std::size_t count = 0;  // segments in the result
    bool trailing = false;
    bool ok = true;
    const char *p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char *end = std::strchr(p, '/');
        std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (len == 0)
            break;
        trailing = end != nullptr;
        if (std::strspn(p, ".") == len) {
            std::size_t up = len - 1;
            if (up > count) {
                ok = false;
                up = count;
            }
            for (; up > 0; --up, --count) {
                while (out > base && path[out - 1] != '/')
                    --out;
                if (out > base)
                    --out; // the separator before the segment
            }
            trailing = true; // "a/.." names the directory a
        } else {
            if (count)
                path[out++] = '/';
            std::memmove(path + out, p, len);
            out += len;
            ++count;
        }
        p += len; // the writes stay behind the reading
    }
    if (trailing && count)
        path[out++] = '/';
    path[out] = '\0';
    return ok ? 1 : 0;
}

namespace
{

// The resolved root of the last call, kept for a second: a web root is
// checked on every request, and resolving it each time costs more than the
// request's own file.
struct root_memo {
    std::string root;
    std::string real;
    std::int64_t taken_ms = 0;
};
root_memo g_root_memo;

std::int64_t monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The root's real path, kept in the memo (valid until the next call).
const std::string *real_root_of(const char *root)
{
    std::int64_t now = monotonic_ms();
    if (!g_root_memo.real.empty() && now - g_root_memo.taken_ms < 1000 && g_root_memo.root == root)
        return &g_root_memo.real;
    char buffer[PATH_MAX];
    if (!realpath(root, buffer)) {
        g_root_memo.real.clear();
        return nullptr;
    }
    g_root_memo = root_memo{root, buffer, now};
    return &g_root_memo.real;
}

// Whether the file is named below the root's text (a trailing "/" of the
// root aside), with what follows the root's "/" in *rest.
bool named_below(const char *root, const char *file, std::string_view *rest)
{
    std::string_view base(root);
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    std::string_view path(file);
    if (base.empty() || path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
        path[base.size()] != '/')
        return false;
    *rest = path.substr(base.size() + 1);
    return true;
}

// A file named below the root's own text: 1 inside, 0 outside, -1 when the
// general resolution has to decide (a link, a missing or a dot segment).
// Each segment below the root is checked to be no symbolic link; together
// with the resolved root that makes the whole path resolved.
int inside_below(const char *root, const std::string &real_root, const char *file, bool plain_leaf)
{
    std::string_view rest;
    if (!named_below(root, file, &rest))
        return -1;
    char walked[PATH_MAX];
    std::size_t length = real_root == "/" ? 0 : real_root.size();
    if (length + rest.size() + 2 > sizeof walked)
        return -1;
    std::memcpy(walked, real_root.data(), length);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (segment.empty())
            continue;
        if (segment == "." || segment == "..")
            return -1;
        walked[length++] = '/';
        std::memcpy(walked + length, segment.data(), segment.size());
        length += segment.size();
        walked[length] = '\0';
        if (plain_leaf && rest.empty())
            break; // the caller saw this one
        char target[2];
        if (readlink(walked, target, sizeof target) >= 0 || errno != EINVAL)
            return -1; // a link, or nothing there
    }
    return 1;
}

} // namespace

namespace
{

// The real path of a file below an existing real root: the longest existing
// parent resolved and the rest put back (the file may not exist yet).  The
// rest holds no dot segments once normalised.
bool resolve_file(const char *file, std::string *resolved)
{
    std::string target(file);
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    std::string rest;
    char real_file[PATH_MAX];
    while (!realpath(target.c_str(), real_file)) {
        std::size_t slash = target.find_last_of('/');
        std::string tail = slash == std::string::npos ? target : target.substr(slash + 1);
        if (tail == "." || tail == "..")
            return false;
        rest = rest.empty() ? tail : tail + "/" + rest;
        if (slash == std::string::npos) {
            if (!realpath(".", real_file))
                return false;
            break;
        }
        target.erase(slash == 0 ? 1 : slash);
    }
    *resolved = real_file;
    if (!rest.empty())
        *resolved += (resolved->back() == '/' ? "" : "/") + rest;
    return true;
}

bool within(const std::string &real_root, const std::string &resolved)
{
    return real_root == "/" || resolved == real_root ||
           resolved.compare(0, real_root.size() + 1, real_root + "/") == 0;
}

int path_inside(const char *root, const char *file, bool plain_leaf)
{
    if (!root || !file)
        return 0;
    const std::string *real_root = real_root_of(root);
    if (!real_root)
        return 0;
    if (int below = inside_below(root, *real_root, file, plain_leaf); below >= 0)
        return below;
    std::string resolved;
    return resolve_file(file, &resolved) && within(*real_root, resolved) ? 1 : 0;
}

// The file's path with the root's text replaced by the real root, when the
// file is named below the root's text with no dot segment; empty otherwise.
std::string below_real_root(const char *root, const std::string &real_root, const char *file)
{
    std::string_view rest;
    if (!named_below(root, file, &rest))
        return {};
    for (std::size_t at = 0; at <= rest.size();) {
        std::size_t slash = rest.find('/', at);
        std::string_view segment = rest.substr(at, slash == std::string_view::npos ? slash : slash - at);
        if (segment == "." || segment == "..")
            return {};
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    std::string below;
    const std::size_t base = real_root == "/" ? 0 : real_root.size();
    below.reserve(base + 1 + rest.size());
    below.append(real_root, 0, base).append(1, '/').append(rest);
    return below;
}

// Without openat2, each segment is opened below the one before, never
// following a link.
int open_walking(const char *path, int flags, mode_t mode)
{
    std::string_view rest(path);
    int dir = open(rest.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (dir >= 0) {
        while (rest.starts_with('/'))
            rest.remove_prefix(1);
        std::size_t slash = rest.find('/');
        std::string segment(rest.substr(0, slash));
        std::string_view after = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        while (after.starts_with('/'))
            after.remove_prefix(1);
        if (after.empty()) {
            // The last segment: "a/" asks for a directory.
            int leaf_flags =
                flags | O_NOFOLLOW | O_CLOEXEC | (slash != std::string_view::npos ? O_DIRECTORY : 0);
            int fd = segment.empty() ? openat(dir, ".", leaf_flags, mode)
                                     : openat(dir, segment.c_str(), leaf_flags, mode);
            const int failure = errno;
            close(dir);
            errno = failure;
            return fd;
        }
        int next = openat(dir, segment.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int failure = errno;
        close(dir);
        errno = failure == ENOTDIR ? ELOOP : failure; // a link opened as a path is no directory
        dir = next;
        rest = after;
    }
    return -1;
}

} // namespace

int jx_path_inside(const char *root, const char *file)
{
    return path_inside(root, file, false);
}

int jx_path_inside_plain_leaf(const char *root, const char *file)
{
    return path_inside(root, file, true);
}

int jx_path_open_resolved(const char *path, int flags, mode_t mode)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // O_TMPFILE holds O_DIRECTORY's bit: a mode is given only with either whole.
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd < 0 && errno == ENOSYS)
        return open_walking(path, flags, mode);
    return static_cast<int>(fd);
}

int jx_path_open_inside(const char *root, const char *file, int flags, mode_t mode, std::string *real)
{
    // The memo's copy serves: nothing below resolves another root.
    const std::string *found = root && file ? real_root_of(root) : nullptr;
    if (!found) {
        errno = EACCES;
        return -1;
    }
    const std::string &real_root = *found;
    // Most files lie below the root's own text with no link on the way: one
    // open tells that and opens them.
    if (std::string below = below_real_root(root, real_root, file); !below.empty()) {
        int fd = jx_path_open_resolved(below.c_str(), flags, mode);
        if (fd >= 0 || errno != ELOOP) {
            if (fd >= 0 && real)
                *real = std::move(below);
            return fd;
        }
    }
    std::string resolved;
    if (!resolve_file(file, &resolved) || !within(real_root, resolved)) {
        errno = EACCES;
        return -1;
    }
    // A link swapped in since the resolution fails this open (ELOOP).
    int fd = jx_path_open_resolved(resolved.c_str(), flags, mode);
    if (fd >= 0 && real)
        *real = std::move(resolved);
    return fd;
}

bool jx_path_write_all(int fd, const char *data, std::size_t length)
{
    for (std::size_t done = 0; done < length;) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int jx_path_write_file(const char *path, const char *data, std::size_t length, mode_t mode)
{
    return jx_path_write_file_midway(path, data, length, mode, nullptr);
}

int jx_path_write_file_midway(const char *path, const char *data, std::size_t length, mode_t mode,
                              void (*midway)())
{
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return 0;
    bool ok = fchmod(fd, mode) == 0;
    const std::size_t first = midway ? length / 2 : length;
    ok = ok && jx_path_write_all(fd, data, first);
    if (ok && midway)
        midway();
    ok = ok && jx_path_write_all(fd, data + first, length - first);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path) == 0;
    if (!ok) {
        const int failure = errno; // the caller reports the failure, not the clean-up
        unlink(temp.c_str());
        errno = failure;
    }
    return ok ? 1 : 0;
}

int jx_path_open_regular(const char *path, long long max_size)
{
    // Not blocking while it is looked at: opening a pipe for reading waits
    // for a writer.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (max_size >= 0 && static_cast<long long>(st.st_size) > max_size)
        error = EFBIG;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string jx_path_link_line(const char *path)
{
    char target[4096];
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0)
        return {};
    const std::string to(target, static_cast<std::size_t>(n));
    return std::string(path) + " is a link to " + to +
           ": read through it; its first write replaces the link by a private file, and " + to +
           " is left as it is";
}

std::FILE *jx_path_fopen_regular(const char *path, long long max_size)
{
    const int fd = jx_path_open_regular(path, max_size);
    if (fd < 0)
        return nullptr;
    std::FILE *file = fdopen(fd, "r");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

const char *jx_path_open_error(int error)
{
    if (error == EINVAL)
        return "not a regular file (a pipe, a device or a socket)";
    if (error == EFBIG)
        return "larger than its bound";
    return std::strerror(error);
}

bool jx_path_read_line(std::FILE *file, std::string &line, std::size_t max, bool &too_long)
{
    line.clear();
    too_long = false;
    int c = getc_unlocked(file);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = getc_unlocked(file)) {
        if (line.size() < max)
            line += static_cast<char>(c);
        else
            too_long = true;
    }
    return true;
}
