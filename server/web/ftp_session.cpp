/*
 * Carries out the commands of an FTP session: login, access rights, path mapping, directory
 * changes, listings and reply texts. Command handlers read the session's parameter and leave a
 * reply code, which ftp_format_reply turns into text. A client path goes through ftp_virtual_path,
 * ftp_real_path and ftp_path_inside in that order, because the mapping records in the session the
 * base directory that the check then measures against. Rights are looked up by the path below the
 * user's root, and the last answer is cached in the session. User and root must be set before
 * paths are mapped.
 */
#include "server/web/ftp_session.h"

#include "server/platform/jx_ini.h"
#include "server/platform/jx_path.h"
#include "server/web/http_access.h"
#include "server/web/http_config.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

namespace
{

struct reply_row {
    int code;
    const char *text; // none: built by ftp_format_reply
};

// A row with a null text still makes its code known to ftp_reply_known, whereas ftp_reply_text
// returns null both for such a row and for a code that is not in the table.
const reply_row kReplies[] = {
    {110, nullptr},
    {120, "Service ready in %d minutes"},
    {125, "Data connection already open; transfer starting"},
    {150, nullptr},
    {200, "Command okay"},
    {202, "Command not implemented"},
    {211, "System status, or system help reply"},
    {212, "Directory status"},
    {213, nullptr},
    {214, nullptr},
    {215, nullptr},
    {220, nullptr},
    {221, nullptr},
    {225, "Data connection open; no transfer in progress"},
    {226, "Closing data connection"},
    {227, nullptr},
    {230, nullptr},
    {250, "Requested file action okay, completed"},
    {257, nullptr},
    {331, nullptr},
    {332, "Need account for login"},
    {350, nullptr},
    {421, "Service not available at present"},
    {425, "Can't open data connection"},
    {426, "Connection closed; transfer aborted"},
    {450, "Requested file action not taken"},
    {451, "Requested action aborted: local error in processing"},
    {452, "Command failed - insufficient disk quota"},
    {500, nullptr},
    {501, "Syntax error in parameters or arguments"},
    {502, nullptr},
    {503, nullptr},
    {504, "Command not implemented for that parameter"},
    {530, nullptr},
    {532, "Need account for storing files"},
    {550, nullptr},
    {551, "Failed: page type unknown"},
    {552, "Failed: aborted"},
    {553, nullptr},
};
static_assert(std::size(kReplies) == 39);

// Maps a permission letter to its FTP_AUTH_ bits. Characters that ftp_permissions_init does not
// set stay 0 and grant nothing.
int g_letter_bits[256];
bool g_letters_ready = false;
unsigned g_listing_counter = 0;
// Raised by ftp_rights_reset. Rights cached in a session count only while the generation stored
// with them equals this one.
unsigned g_rights_generation = 1;
std::time_t g_six_months_ago = 0;
std::time_t g_first_listing = 0;

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Looks in the section named after the session's user. Callers may pass a null default to tell a
// missing key from a set one.
const char *user_key(const ftp_session *s, const char *key, const char *dflt)
{
    if (!s->users)
        return dflt;
    return jx_ini_get(s->users, s->user.c_str(), key, dflt);
}

// Uses stat and so follows links: a path that ends in a link to a directory passes here and is
// turned down by ftp_path_inside, which uses lstat.
bool is_directory(const std::string &path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An absolute name ignores dir. If dir is not a directory, the name is taken relative to the
// working directory of the process.
std::string join_dir(const char *dir, const char *name)
{
    if (name[0] == '/')
        return name;
    if (!is_directory(dir))
        return std::string("./") + name;
    std::string out = dir;
    if (out.empty() || out.back() != '/')
        out += '/';
    return out + name;
}

// Gives the canonical path with links followed, or an empty string on failure, which inside()
// counts as outside.
std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

bool inside(const std::string &base, const std::string &path)
{
    if (base.empty() || path.empty())
        return false;
    if (path == base)
        return true;
    // The added slash makes the comparison stop at a whole path component: with base "/srv/a", the
    // path "/srv/ab" does not start with "/srv/a/" and is outside. Both paths must already be
    // canonical, as only text is compared.
    std::string prefix = base.back() == '/' ? base : base + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Pattern match for listings: "*" any run, "?" one character, letters
// without regard to case.
bool matches(const char *pattern, const char *name)
{
    for (; *pattern; ++pattern, ++name) {
        if (*pattern == '*') {
            // A run of stars means the same as one star; collapsing it avoids needless levels of
            // recursion.
            while (pattern[1] == '*')
                ++pattern;
            // A final star takes whatever is left, even nothing, so "a*" matches "a".
            if (!pattern[1])
                return true;
            // Tries the rest of the pattern at each position of the name. For "*.txt" and
            // "a.b.txt" it fails at ".b.txt" and succeeds at ".txt".
            for (const char *n = name; *n; ++n)
                if (matches(pattern + 1, n))
                    return true;
            return false;
        }
        if (!*name)
            return false;
        if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                                   std::tolower(static_cast<unsigned char>(*name)))
            return false;
    }
    // The pattern is used up here, so it is a match only if the name is too.
    return *name == 0;
}

// Looks at the owner's read bit alone, whatever user the process runs as. Listings and
// ftp_tree_size both skip entries that fail it.
bool owner_can_read(const struct stat &st)
{
    return (st.st_mode & S_IRUSR) != 0;
}

void append_format(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string &out, const char *format, ...)
{
    char buffer[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out += buffer;
}

// Quota warnings go in as continuation lines before the reply's last line,
// so that the reply stays one reply for the client.
void quota_warnings(const ftp_session *s, std::string &out, int code)
{
    if (!s->quotas)
        return;
    std::string lines;
    if (s->usage > s->soft_quota)
        append_format(lines, "%d-***  Warning - FTP disk quota exceeded  ***\r\n", code);
    if (s->usage > s->hard_quota)
        append_format(lines, "%d-***   Uploads are no longer permitted   ***\r\n", code);
    if (lines.empty())
        return;
    // The search starts in front of the final line break and so finds the one that ends the line
    // before the last. In "230- Hi\r\n230 User x logged-in\r\n" the warnings go in after "Hi\r\n";
    // a reply of one line has no earlier break and gets them at the front.
    std::size_t last = out.size() >= 2 ? out.rfind("\r\n", out.size() - 3) : std::string::npos;
    out.insert(last == std::string::npos ? 0 : last + 2, lines);
}

// Multi-line reply with the text or file of the key and the final text.
void reply_with_text(ftp_session *s, std::string &out, int code, const char *key,
                     const std::string &final_text)
{
    const char *value = http_config_get(s->config, key);
    // A value that starts with "@" names a file to read; any other value is the text itself, and
    // an empty one leaves just the final line.
    if (value[0] == '@') {
        std::string name = value + 1;
        std::FILE *f = nullptr;
        if (s->logged_in) {
            // A message file in the user's tree is read as it was checked.
            std::string mapped = ftp_real_path(s, "/" + name);
            std::string checked;
            struct stat st {
            };
            const int fd = ftp_path_inside(s, mapped, &checked)
                               ? jx_path_open_resolved(checked.c_str(), O_RDONLY, 0)
                               : -1;
            // fdopen takes over the descriptor when it succeeds. In the other cases, such as a
            // directory or a failed fstat, it still belongs to this function and is closed here.
            if (fd >= 0 && !(fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (f = fdopen(fd, "r"))))
                close(fd);
        }
        // Reached before login, when there is no user's tree to look in, and also when the tree
        // gave no readable file. The configured name is then opened as it stands.
        if (!f)
            f = std::fopen(name.c_str(), "re");
        if (f) {
            char line[1025];
            std::size_t count = 0;
            bool first = true;
            // Reading stops once the count has passed 2000. Each line adds six to its own length
            // for what surrounds it, and a line longer than 1024 characters arrives in several
            // pieces.
            while (count <= 2000 && std::fgets(line, sizeof line, f)) {
                std::string text;
                for (const char *p = line; *p && *p != '\n'; ++p) {
                    if (*p == '\r')
                        continue;
                    if (*p == '\t') {
                        // A tab gives at least one space and then fills up to a multiple of eight:
                        // six spaces after "ab", eight after a text of eight characters.
                        do
                            text += ' ';
                        while (text.size() % 8);
                    } else
                        text += *p;
                }
                // Lines that start with "#" are comments of the message file. They neither count
                // towards the limit nor use up the first line.
                if (!text.empty() && text[0] == '#')
                    continue;
                // The code with a hyphen opens the multi-line reply. Later lines begin with a
                // blank, so one that starts with digits cannot be taken for the closing line.
                if (first)
                    append_format(out, "%d- %s\r\n", code, text.c_str());
                else
                    out += " " + text + "\r\n";
                first = false;
                count += text.size() + 6;
            }
            std::fclose(f);
        }
    } else if (*value)
        append_format(out, "%d- %s\r\n", code, value);
    append_format(out, "%d %s\r\n", code, final_text.c_str());
}

std::string owner_name(uid_t uid)
{
    struct passwd pw {
    };
    struct passwd *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return "<none>";
}

std::string group_name(gid_t gid)
{
    struct group gr {
    };
    struct group *found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found)
        return found->gr_name;
    return "<none>";
}

struct listing_entry {
    std::string name;
    bool directory = false;
    struct stat st {
    };
    // Marks an entry made from the configuration instead of read from disk. Its stat fields are
    // filled in by hand, and its owner, group and size are printed as fixed values.
    bool alias = false;
};

std::string shown_name(const std::string &name)
{
    std::string out;
    for (unsigned char c : name) {
        // Control characters become a backslash and three octal digits, so a line feed in a name
        // shows as \012 and cannot start a new row of the listing.
        if (c < 32 || c == 127) {
            // Room for exactly the backslash, three digits and the terminator.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string listing_date(std::time_t when)
{
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {
    };
    localtime_r(&when, &tm);
    char buffer[32];
    // Times from the last six months show hour and minute; older ones, and those in the future,
    // show the year instead, as ls does. The boundary has to be set before the first call, which
    // ftp_make_listing sees to.
    if (when >= g_six_months_ago && when <= std::time(nullptr))
        std::snprintf(buffer, sizeof buffer, "%s %2d %02d:%02d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                      tm.tm_min);
    else
        std::snprintf(buffer, sizeof buffer, "%s %2d  %4d", kMonths[tm.tm_mon], tm.tm_mday,
                      tm.tm_year + 1900);
    return buffer;
}

} // namespace

// ================================================================ session

void ftp_session_init(ftp_session *session)
{
    *session = ftp_session{};
}

void ftp_session_free(ftp_session *session)
{
    // Wiped before the assignment below releases the string. A plain memset on data that is not
    // read again could be optimised away.
    if (!session->password.empty())
        explicit_bzero(session->password.data(), session->password.size());
    *session = ftp_session{};
}

void ftp_permissions_init()
{
    if (g_letters_ready)
        return;
    std::fill(std::begin(g_letter_bits), std::end(g_letter_bits), 0);
    for (unsigned char c : {'G', 'g'})
        g_letter_bits[c] = FTP_AUTH_GET;
    for (unsigned char c : {'P', 'p', 'S', 's'})
        g_letter_bits[c] = FTP_AUTH_PUT;
    for (unsigned char c : {'D', 'd'})
        g_letter_bits[c] = FTP_AUTH_DELETE;
    for (unsigned char c : {'M', 'm'})
        g_letter_bits[c] = FTP_AUTH_MKDIR;
    for (unsigned char c : {'R', 'r'})
        g_letter_bits[c] = FTP_AUTH_RMDIR;
    for (unsigned char c : {'U', 'u'})
        g_letter_bits[c] = FTP_AUTH_UPLOAD;
    g_letter_bits[static_cast<unsigned char>('*')] = FTP_AUTH_ALL;
    g_letters_ready = true;
}

// Combines the bits of all letters in the text: "gp" gives get and put, "*" gives everything.
// Unknown characters add nothing, and a null or empty text gives 0.
int ftp_permission_bits(const char *text)
{
    ftp_permissions_init();
    int bits = 0;
    for (const char *p = text ? text : ""; *p; ++p)
        bits |= g_letter_bits[static_cast<unsigned char>(*p)];
    return bits;
}

// ================================================================== login

bool ftp_check_user(ftp_session *session)
{
    if (!session->has_parameter || !session->users) {
        session->reply = 501;
        return false;
    }
    session->user = lower(std::string_view(session->parameter).substr(0, FTP_USER_MAX));
    // The cached rights belong to the previous user, and the cache comparison does not include the
    // user name.
    session->have_last = false;
    // The name is not looked up at this point, so the reply code does not tell whether the user
    // exists.
    session->reply = 331;
    return true;
}

void ftp_load_password(ftp_session *session)
{
    // "-" is the value for a user without a password entry, and "*" marks anonymous access.
    // ftp_begin_password_check treats both apart from real passwords.
    session->password = user_key(session, "password", "-");
}

// Returns true when the login is settled here, with the reply already set. On false the comparison
// is still to be made from the two strings and its result passed to ftp_end_password_check; stored
// stays empty if the user has no entry or is anonymous.
bool ftp_begin_password_check(ftp_session *session, std::string *stored, std::string *given)
{
    const std::string &kept = session->password;
    stored->clear();
    given->clear();
    if (kept == "*" && session->has_parameter) {
        // Anonymous: the password is the client's e-mail address.
        const char *check = jx_strtab_get(session->config, "ftp:check-email");
        // An unset ftp:check-email leaves the check on, and then the parameter must contain "@".
        // Only the value "0" lets any text through.
        const bool email =
            (check && std::strcmp(check, "0") == 0) || session->parameter.find('@') != std::string::npos;
        if (email)
            session->email = session->parameter;
        if (email || session->logged_in) {
            ftp_end_password_check(session, true);
            return true;
        }
    } else if (kept != "-" && kept != "*") {
        *stored = kept;
    }
    // A refusal too is the gate's: it is counted and logged like any.
    if (session->has_parameter) {
        *given = session->parameter;
        // With "0" the given password is lowered before it is compared; the stored one is handed
        // on unchanged.
        if (std::strcmp(http_config_get(session->config, "ftp:password-case"), "0") == 0)
            *given = lower(*given);
    }
    return false;
}

bool ftp_end_password_check(ftp_session *session, bool matched)
{
    session->logged_in = matched;
    session->reply = matched ? 230 : 530;
    return matched;
}

void ftp_set_user_root(ftp_session *session, const char *host_root)
{
    session->root_setting = user_key(session, "root", "");
    std::string root;
    // An absolute setting replaces the host's root, a relative one is put below it: host root
    // "/srv/www" and setting "joe" give "/srv/www/joe/".
    if (!session->root_setting.empty() && session->root_setting[0] == '/')
        root = session->root_setting;
    else {
        root = host_root ? host_root : "";
        if (root.empty() || root.back() != '/')
            root += '/';
        root += session->root_setting;
    }
    root = ftp_clean_path(root);
    // real_root keeps a final slash. ftp_permissions strips it as a prefix, and without the slash
    // "/srv/joe" would also match the start of "/srv/joey".
    if (root.empty() || root.back() != '/')
        root += '/';
    session->real_root = root;
    // Aliases are on by default for users without a root of their own and off for the others; the
    // user's own key overrides both.
    const char *aliases = user_key(session, "aliases", session->root_setting.empty() ? "1" : "0");
    session->aliases = aliases[0] == '1';
    session->cwd = "/";
    // The resource that the rights are cached under was built from the former root setting.
    session->have_last = false;
}

// Adds up the lengths of regular files, not the blocks they occupy. A directory that cannot be
// opened counts as 0, and one handle stays open for each level of depth.
std::int64_t ftp_tree_size(const std::string &dir)
{
    std::int64_t total = 0;
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d)
        return 0;
    while (dirent *e = readdir(d.get())) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        std::string path = dir + (dir.back() == '/' ? "" : "/") + e->d_name;
        struct stat st {
        };
        // lstat keeps links from being followed, so a linked file is not counted and a link to a
        // parent cannot make the recursion endless.
        if (lstat(path.c_str(), &st) != 0 || !owner_can_read(st))
            continue;
        if (S_ISDIR(st.st_mode))
            total += ftp_tree_size(path);
        else if (S_ISREG(st.st_mode))
            total += st.st_size;
    }
    return total;
}

void ftp_set_user_quotas(ftp_session *session)
{
    session->quotas = user_key(session, "use-quotas", "0")[0] == '1';
    if (!session->quotas)
        return;
    auto megabytes = [&](const char *key) {
        double value = std::strtod(user_key(session, key, "0"), nullptr);
        // Written as a negation so that a NaN from strtod also gives 0. The cap of 1e12 keeps the
        // product near 1.05e18, within 64 bits. A value of "1.5" gives 1572864 bytes.
        if (!(value > 0))
            return std::int64_t{0};
        if (value > 1e12)
            value = 1e12;
        return static_cast<std::int64_t>(value * 1048576.0);
    };
    session->soft_quota = megabytes("soft-quota");
    // Never below the soft quota: with a soft quota of 100 and no hard one, both are 100
    // megabytes. Passing the hard limit therefore means that the soft one is passed too.
    session->hard_quota = std::max(megabytes("hard-quota"), session->soft_quota);
    // Walks the whole tree below real_root, so ftp_set_user_root must have run first.
    session->usage = ftp_tree_size(session->real_root);
}

void ftp_set_user_pipe(ftp_session *session)
{
    // Only a null answer falls back to the general setting; an empty string counts as the user's
    // own choice.
    const char *pipe = user_key(session, "pipe", nullptr);
    session->pipe = pipe ? pipe : http_config_get(session->config, "ftp:pipe");
}

// ================================================================= rights

void ftp_rights_reset()
{
    // No session is visited. Each finds at its next lookup that its stored generation differs and
    // works its rights out anew.
    ++g_rights_generation;
}

int ftp_permissions(ftp_session *session, const char *path, bool below_root)
{
    std::string p = path ? path : "";
    // With below_root the path is a real one and loses the user's root; without it the path is a
    // virtual one and is used as it is. Both forms of the same place thus end up as the same
    // resource.
    if (below_root && p.compare(0, session->real_root.size(), session->real_root) == 0)
        p.erase(0, session->real_root.size());
    if (!p.empty() && p[0] == '/')
        p.erase(0, 1);
    std::string resource;
    // Rights are kept by the root setting plus the path below it: setting "joe" and path "/pub/a"
    // give the resource "joe/pub/a".
    if (!session->root_setting.empty()) {
        resource = session->root_setting;
        if (!p.empty()) {
            if (resource.back() != '/')
                resource += '/';
            resource += p;
        }
    } else
        resource = p;
    resource = ftp_clean_path(resource);
    while (!resource.empty() && resource.back() == '/')
        resource.pop_back();
    while (!resource.empty() && resource[0] == '/')
        resource.erase(0, 1);
    // User and root are not compared here, so the code that changes either of them has to clear
    // have_last.
    if (session->have_last && session->rights_generation == g_rights_generation &&
        resource == session->last_resource)
        return session->last_rights;

    std::string key = lower(resource);
    const char *rights = nullptr;
    if (session->dirs) {
        std::string section = key;
        // Climbs from the resource to its parents and last to the empty section: "pub/a/b",
        // "pub/a", "pub", "". The nearest section with an entry for the user decides alone;
        // entries further up are not added to it.
        while (true) {
            rights = jx_ini_get(session->dirs, section.c_str(), session->user.c_str(), nullptr);
            if (rights || section.empty())
                break;
            std::size_t slash = section.rfind('/');
            section = slash == std::string::npos ? "" : section.substr(0, slash);
        }
    }
    // Without an entry on the way up, the user's general access applies, and if that is missing
    // too the empty text grants nothing.
    if (!rights)
        rights = user_key(session, "access", "");
    int bits = ftp_permission_bits(rights);
    http_trace("FTP access: user=%s resource=%s permissions=%s", session->user.c_str(), resource.c_str(),
               rights);
    session->last_resource = resource;
    session->last_rights = bits;
    session->have_last = true;
    session->rights_generation = g_rights_generation;
    return bits;
}

// ================================================================== paths

std::string ftp_clean_path(const std::string &path)
{
    // Works on the text alone, without looking at the disk, and keeps a leading and a trailing
    // slash: "/a//./b/../c/" becomes "/a/c/".
    const bool absolute = !path.empty() && path[0] == '/';
    const bool trailing = path.size() > 1 && path.back() == '/';
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string seg = path.substr(start, end - start);
        start = end + 1;
        if (seg.empty() || seg == ".")
            continue;
        // A segment of n dots climbs n - 1 levels, so "/a/b/c/..." becomes "/a". The drop is
        // limited to the segments there are, so climbing stops at the top and "/../x" becomes
        // "/x".
        if (seg.size() >= 2 && seg.find_first_not_of('.') == std::string::npos) {
            std::size_t drop = std::min(seg.size() - 1, segments.size());
            segments.resize(segments.size() - drop);
            continue;
        }
        segments.push_back(seg);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i)
            out += '/';
        out += segments[i];
    }
    if (trailing && !segments.empty())
        out += '/';
    return out;
}

std::string ftp_virtual_path(const ftp_session *session, const char *parameter)
{
    std::string path;
    if (!parameter)
        path = session->cwd;
    else if (parameter[0] == '/')
        path = std::string(parameter).substr(0, FTP_PATH_MAX);
    else {
        // A relative parameter is joined to the current directory before cleaning, so that its
        // dots can climb through that directory: "../x" in "/pub" becomes "/x".
        path = session->cwd;
        if (path.empty() || path.back() != '/')
            path += '/';
        path += parameter;
        if (path.size() > FTP_PATH_MAX)
            path.resize(FTP_PATH_MAX);
    }
    if (path.empty() || path[0] != '/')
        path.insert(0, "/");
    path = ftp_clean_path(path);
    // The result carries no trailing slash unless it is "/" itself; ftp_directory_up depends on
    // this when it cuts the current directory at its last slash.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        path = "/";
    return path;
}

std::string ftp_real_path(ftp_session *session, const std::string &virtual_path)
{
    std::string base = session->real_root;
    std::string rest = virtual_path;
    // An alias moves the base out of the user's root to its own directory, and only the part of
    // the path behind the alias remains. FTP aliases are tried before those of the web server,
    // which take part only when ftp:http-aliases is "1".
    if (session->aliases && server_config) {
        const char *tail = nullptr;
        const char *dir = http_match_alias(server_config, virtual_path.c_str(), "ftp-alias", &tail);
        if (!dir && std::strcmp(http_config_get(session->config, "ftp:http-aliases"), "1") == 0)
            dir = http_match_alias(server_config, virtual_path.c_str(), "alias", &tail);
        if (dir) {
            base = dir;
            rest = tail ? tail : "";
        }
    }
    base = ftp_clean_path(base);
    // Remembered because ftp_path_inside and ftp_make_directory must judge by the alias's
    // directory when there is one. Each call overwrites it, so a path has to be checked before the
    // next one is mapped.
    session->real_base = base;
    std::string out = base;
    if (out.empty() || out.back() != '/')
        out += '/';
    // The rest is cleaned apart from the base, so dots in it cannot climb above the base. Its
    // leading slashes go first, as the base already ends in one.
    std::size_t skip = 0;
    while (skip < rest.size() && rest[skip] == '/')
        ++skip;
    out += ftp_clean_path(rest.substr(skip));
    return out;
}

bool ftp_path_inside(const ftp_session *session, const std::string &real_path, std::string *checked)
{
    // Both sides are resolved before they are compared, since the base itself may be reached
    // through a link.
    std::string base = resolved(session->real_base.empty() ? session->real_root : session->real_base);
    if (base.empty())
        return false;
    std::string path = real_path;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st {
    };
    std::string real;
    if (lstat(path.c_str(), &st) == 0) {
        // A link as the last component is refused wherever it leads. Links among the parents are
        // followed, and the place they lead to is what gets compared.
        if (S_ISLNK(st.st_mode))
            return false;
        real = resolved(path);
    } else {
        // realpath fails for a file that does not exist yet, so its parent is resolved and the
        // name added: for a new "/srv/joe/up/x" that is "/srv/joe/up" plus "/x". A missing parent
        // leaves the result empty, which counts as outside.
        std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return false;
        std::string name = path.substr(slash + 1);
        // The name is added without being resolved, so "." or ".." would pass the prefix
        // comparison while meaning another directory.
        if (name.empty() || name == "." || name == "..")
            return false;
        real = resolved(slash ? path.substr(0, slash) : "/");
        if (!real.empty())
            real += (real.back() == '/' ? "" : "/") + name;
    }
    // An update's temporary file (an upload being written, or one a crash
    // left) is no client's to read, write or name.
    if (!inside(base, real) || http_update_temporary(std::string_view(real).substr(base.size())))
        return false;
    // Gives callers the resolved path, so that they open what was compared here and not the path
    // as first given.
    if (checked)
        *checked = std::move(real);
    return true;
}

// Splits a path checked by ftp_path_inside into its last name and an open handle on the parent,
// for calls such as mkdirat and unlinkat. The caller closes the handle. A path without a last
// name, such as "/", gives -1 with errno set to ENOENT.
int ftp_open_directory_of(const std::string &checked, std::string *leaf)
{
    std::size_t slash = checked.rfind('/');
    if (slash == std::string::npos || slash + 1 == checked.size()) {
        errno = ENOENT;
        return -1;
    }
    *leaf = checked.substr(slash + 1);
    // A slash at position 0 means that the parent is the root, which would otherwise be cut to an
    // empty string.
    return jx_path_open_resolved(slash ? checked.substr(0, slash).c_str() : "/", O_PATH | O_DIRECTORY, 0);
}

bool ftp_resolve_directory(ftp_session *session, const char *parameter, std::string *virtual_path)
{
    std::string v = ftp_virtual_path(session, parameter);
    std::string real = ftp_real_path(session, v);
    // ftp_real_path has just set the base for this check. A null parameter tests the current
    // directory itself.
    if (is_directory(real) && ftp_path_inside(session, real)) {
        *virtual_path = v;
        return true;
    }
    *virtual_path = session->cwd;
    return false;
}

// ============================================================ directories

void ftp_change_directory(ftp_session *session)
{
    if (!session->has_parameter) {
        // Without a parameter the directory stays as it is, and this still counts as success.
        session->reply = 250;
        return;
    }
    std::string target;
    if (!ftp_resolve_directory(session, session->parameter.c_str(), &target)) {
        session->reply = 550;
        return;
    }
    // Either right is enough, so a directory that may only be uploaded to can be entered as well.
    if (ftp_permissions(session, target.c_str(), false) & (FTP_AUTH_GET | FTP_AUTH_PUT)) {
        session->cwd = target;
        session->reply = 250;
    } else
        session->reply = 553;
}

void ftp_directory_up(ftp_session *session)
{
    std::string up = session->cwd;
    std::size_t slash = up.rfind('/');
    // "/pub/a" becomes "/pub". "/pub" has its only slash at position 0 and becomes "/", and "/"
    // stays where it is.
    up = slash == 0 || slash == std::string::npos ? "/" : up.substr(0, slash);
    if (ftp_permissions(session, up.c_str(), false) & (FTP_AUTH_GET | FTP_AUTH_PUT)) {
        session->cwd = up;
        session->reply = 250;
    } else
        session->reply = 553;
}

void ftp_make_directory(ftp_session *session)
{
    if (!session->has_parameter) {
        session->reply = 501;
        return;
    }
    std::string v = ftp_virtual_path(session, session->parameter.c_str());
    if (!(ftp_permissions(session, v.c_str(), false) & FTP_AUTH_MKDIR)) {
        session->reply = 553;
        return;
    }
    std::string real = ftp_real_path(session, v);
    // Create the missing parents one by one, each checked to stay inside.
    std::string built = session->real_base;
    if (built.empty() || built.back() != '/')
        built += '/';
    // The part below the base: base "/srv/joe/" and path "/srv/joe/a/b" leave "a/b", so the loop
    // handles "/srv/joe/a" and then "/srv/joe/a/b". The base itself leaves nothing and is refused.
    std::string rest = real.substr(std::min(real.size(), built.size()));
    bool ok = real.compare(0, built.size(), built) == 0 && !rest.empty();
    std::size_t start = 0;
    while (ok && start < rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string step = built + rest.substr(0, end);
        start = end + 1;
        std::string checked;
        // Checked at each step and not once for the whole path, because the check needs an
        // existing parent, and that may have been made only by the step before.
        if (!ftp_path_inside(session, step, &checked)) {
            ok = false;
            break;
        }
        // Directories already there are passed over, so asking for one that exists replies 250.
        if (is_directory(step))
            continue;
        std::string leaf;
        int dir = ftp_open_directory_of(checked, &leaf);
        // The directory is made by name in the opened parent, without a second walk along the
        // path. The process's umask may take bits away from 0775.
        if (dir < 0 || mkdirat(dir, leaf.c_str(), 0775) != 0)
            ok = false;
        if (dir >= 0)
            close(dir);
    }
    session->reply = ok ? 250 : 553;
}

void ftp_remove_directory(ftp_session *session)
{
    std::string v = ftp_virtual_path(session, session->has_parameter ? session->parameter.c_str() : nullptr);
    std::string real = ftp_real_path(session, v);
    if (!is_directory(real)) {
        session->reply = 550;
        return;
    }
    std::string checked;
    if (!ftp_path_inside(session, real, &checked)) {
        session->reply = 553;
        return;
    }
    if (!(ftp_permissions(session, v.c_str(), false) & FTP_AUTH_RMDIR)) {
        session->reply = 553;
        return;
    }
    std::string leaf;
    int dir = ftp_open_directory_of(checked, &leaf);
    // AT_REMOVEDIR takes away only an empty directory; one with contents gives the same 553 as a
    // lack of rights.
    session->reply = dir >= 0 && unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0 ? 250 : 553;
    if (dir >= 0)
        close(dir);
}

void ftp_set_type(ftp_session *session)
{
    if (!session->has_parameter) {
        session->reply = 501;
        return;
    }
    static const struct {
        char letter;
        int bit;
    } kTypes[] = {{'A', FTP_TYPE_ASCII},    {'E', FTP_TYPE_EBCDIC}, {'I', FTP_TYPE_IMAGE},
                  {'N', FTP_TYPE_NONPRINT}, {'T', FTP_TYPE_TELNET}, {'C', FTP_TYPE_CARRIAGE},
                  {'L', FTP_TYPE_LOCAL}};
    int type = 0;
    // Letters count in either case and their bits add up; characters not in the table are passed
    // over. If none is known the type ends as 0 and the reply is 501.
    for (char c : session->parameter)
        for (const auto &t : kTypes)
            if (std::toupper(static_cast<unsigned char>(c)) == t.letter)
                type |= t.bit;
    session->type = type;
    if (type == 0)
        session->reply = 501;
}

void ftp_set_port(ftp_session *session)
{
    unsigned long n[6];
    int count = 0;
    const char *p = session->parameter.c_str();
    bool ok = session->has_parameter;
    // Reads six numbers separated by commas, four address bytes and two port bytes:
    // "10,0,0,5,19,137" means port 19 * 256 + 137 = 5001. The digit test comes first because
    // strtoul would also accept blanks and signs.
    while (ok && count < 6) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            ok = false;
            break;
        }
        char *end = nullptr;
        n[count++] = std::strtoul(p, &end, 10);
        p = end;
        if (count < 6) {
            if (*p != ',')
                ok = false;
            else
                ++p;
        }
    }
    if (!ok || count != 6) {
        session->reply = 501;
        return;
    }
    // Tested before the bytes are packed, so none can spill into its neighbour. The largest value,
    // which strtoul returns on overflow, is caught here too.
    for (unsigned long v : n)
        if (v > 255) {
            session->reply = 501;
            return;
        }
    std::uint32_t address = static_cast<std::uint32_t>((n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3]);
    std::uint32_t port = static_cast<std::uint32_t>(n[4] * 256 + n[5]) & 0xFFFF;
    // No bounce: data connections go only back to the control peer, and
    // never to a privileged port.
    if (address != session->peer_address || port < 1024) {
        session->reply = 504;
        return;
    }
    // Stored only after all checks, so a refused command leaves the earlier address and port in
    // place.
    session->client_address = address;
    session->client_port = static_cast<std::uint16_t>(port);
}

// =============================================================== listings

std::string ftp_listing_mode(unsigned mode)
{
    // Only directories have a letter of their own; other kinds, links among them, show "-".
    std::string out = S_ISDIR(mode) ? "d" : "-";
    const unsigned shifts[] = {6, 3, 0};
    for (int i = 0; i < 3; ++i) {
        unsigned bits = (mode >> shifts[i]) & 7;
        out += (bits & 4) ? 'r' : '-';
        out += (bits & 2) ? 'w' : '-';
        bool exec = bits & 1;
        char special = 0;
        // The special bit takes the place of the execute letter, lower case when execute is set as
        // well: 04755 on a file gives "-rwsr-xr-x", 04644 gives "-rwSr--r--".
        if (i == 0 && (mode & S_ISUID))
            special = exec ? 's' : 'S';
        if (i == 1 && (mode & S_ISGID))
            special = exec ? 's' : 'S';
        if (i == 2 && (mode & S_ISVTX))
            special = exec ? 't' : 'T';
        out += special ? special : (exec ? 'x' : '-');
    }
    return out;
}

// Writes the listing to a temporary file and records it in the session. The result is true even
// when no file could be written, so session->listing is what tells whether there is one.
bool ftp_make_listing(ftp_session *session, bool full)
{
    std::string pattern;
    bool have_pattern = false;
    const char *param = session->has_parameter ? session->parameter.c_str() : nullptr;
    // For "-la *.txt" the letters are "-la", which ask for the full form, and the pattern is
    // "*.txt". Without a blank there are only options and no pattern.
    if (param && param[0] == '-') {
        std::string opts = param;
        std::size_t blank = opts.find(' ');
        std::string letters = opts.substr(0, blank);
        full = full || letters.find('l') != std::string::npos;
        if (blank != std::string::npos) {
            pattern = opts.substr(blank + 1);
            have_pattern = !pattern.empty();
        }
    } else if (param) {
        pattern = param;
        have_pattern = true;
    }
    std::string dir_virtual;
    // A parameter that names a directory lists all of it. Otherwise the current directory is
    // listed and the parameter acts as a pattern on its names.
    if (param && ftp_resolve_directory(session, param, &dir_virtual))
        have_pattern = false;
    else {
        ftp_resolve_directory(session, nullptr, &dir_virtual);
        // A pattern with a path lists in its directory only by its name.
        std::size_t slash = pattern.rfind('/');
        if (slash != std::string::npos)
            pattern.erase(0, slash + 1);
        have_pattern = have_pattern && !pattern.empty();
    }
    // Maps the chosen directory once more, which also sets the base for the inside check below.
    std::string real_dir = ftp_real_path(session, dir_virtual);
    int rights = ftp_permissions(session, dir_virtual.c_str(), false);
    http_trace("FTP list: directory=%s permissions=%d", real_dir.c_str(), rights);

    std::vector<listing_entry> entries;
    std::string checked_dir;
    // Without the rights, or outside the base, the listing comes out empty; it is not an error.
    if ((rights & (FTP_AUTH_GET | FTP_AUTH_PUT)) && ftp_path_inside(session, real_dir, &checked_dir)) {
        const int dir_fd = jx_path_open_resolved(checked_dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
        // On success the stream owns the descriptor and closedir closes it, so it is closed by
        // hand only when fdopendir failed.
        DIR *opened = dir_fd >= 0 ? fdopendir(dir_fd) : nullptr;
        if (!opened && dir_fd >= 0)
            close(dir_fd);
        if (std::unique_ptr<DIR, int (*)(DIR *)> d(opened, closedir); d) {
            while (dirent *e = readdir(d.get())) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..") ||
                    http_update_temporary(e->d_name))
                    continue;
                listing_entry entry;
                entry.name = e->d_name;
                // Looks the name up in the open directory and does not follow links. An entry
                // deleted since it was read is skipped.
                if (fstatat(dirfd(d.get()), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !owner_can_read(entry.st))
                    continue;
                if (have_pattern && !matches(pattern.c_str(), entry.name.c_str()))
                    continue;
                entry.directory = S_ISDIR(entry.st.st_mode);
                entries.push_back(entry);
            }
        }
        // Aliases have no entry on disk in the user's root, so they are added by hand, and only to
        // the listing of the root.
        if (dir_virtual == "/" && session->aliases && session->config) {
            auto add_section = [&](const char *section) {
                std::string prefix = std::string(section) + ":";
                const char *name = nullptr;
                const char *value = nullptr;
                const char *after = nullptr;
                std::string last;
                while (jx_strtab_next(session->config, after, &name, &value)) {
                    last = name;
                    // The next call continues from this key. It points into the local copy, so it
                    // stays valid whatever happens to the name just returned.
                    after = last.c_str();
                    if (last.compare(0, prefix.size(), prefix) != 0)
                        continue;
                    std::string key = last.substr(prefix.size());
                    if (!key.empty() && key[0] == '/')
                        key.erase(0, 1);
                    // Only names of one level belong in the root: "/img" is shown as "img", while
                    // "/a/b" is passed over.
                    if (key.empty() || key.find('/') != std::string::npos)
                        continue;
                    if (have_pattern && !matches(pattern.c_str(), key.c_str()))
                        continue;
                    listing_entry entry;
                    entry.name = key;
                    entry.directory = true;
                    entry.alias = true;
                    entry.st.st_mode = S_IFDIR | 0777;
                    entry.st.st_nlink = 1;
                    entry.st.st_mtime = std::time(nullptr);
                    entries.push_back(entry);
                }
            };
            add_section("ftp-alias");
            if (std::strcmp(http_config_get(session->config, "ftp:http-aliases"), "1") == 0)
                add_section("alias");
        }
    }
    std::string sort = http_config_get(session->config, "ftp:dirsort");
    std::stable_sort(entries.begin(), entries.end(), [&](const listing_entry &a, const listing_entry &b) {
        // Directories come first whatever the sort setting says.
        if (a.directory != b.directory)
            return a.directory;
        // Each letter is one sort key, and the next is used only on a tie; upper case reverses it.
        // "tN" sorts by time with the oldest first, then by name from the end of the alphabet.
        // Unknown letters are ignored, and full ties keep their order.
        for (char letter : sort) {
            int c = 0;
            switch (letter) {
            case 'n':
            case 'N':
                c = strcasecmp(a.name.c_str(), b.name.c_str());
                break;
            case 's':
            case 'S':
                c = a.st.st_size < b.st.st_size ? -1 : a.st.st_size > b.st.st_size ? 1 : 0;
                break;
            case 't':
            case 'T':
                // Compared by the minute, so files changed within the same minute count as equal
                // and fall to the next letter.
                c = a.st.st_mtime / 60 < b.st.st_mtime / 60   ? -1
                    : a.st.st_mtime / 60 > b.st.st_mtime / 60 ? 1
                                                              : 0;
                break;
            default:
                continue;
            }
            if (std::isupper(static_cast<unsigned char>(letter)))
                c = -c;
            if (c)
                return c < 0;
        }
        return false;
    });

    // FTP_LISTING_MAX acts as a bit mask, so the counter wraps evenly only if it is one less than
    // a power of two.
    g_listing_counter = (g_listing_counter + 1) & FTP_LISTING_MAX;
    char name[32];
    std::snprintf(name, sizeof name, FTP_LISTING_NAME, static_cast<long>(g_listing_counter));
    std::string path = join_dir(http_config_get(session->config, "server:temp-dir"), name);
    // A name left over by a crashed run is removed first; the new file is
    // never one that exists.
    unlink(path.c_str());
    // With O_EXCL the call fails if something has taken the name since the unlink. Mode 0600 keeps
    // the listing from other users.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Cleared before the first early return, so a failed listing does not leave the session
    // pointing to an earlier one.
    session->file_name.clear();
    session->listing_file.clear();
    session->file_size = 0;
    session->listing = false;
    if (fd < 0)
        return true;
    // Has to happen before rows are formatted, since listing_date compares with this boundary, 183
    // days before the first full listing.
    if (full && g_first_listing == 0) {
        g_first_listing = std::time(nullptr);
        g_six_months_ago = g_first_listing - 183L * 24 * 3600;
    }
    std::string out;
    for (const listing_entry &e : entries) {
        if (!full) {
            out += shown_name(e.name) + "\r\n";
            continue;
        }
        std::string owner = e.alias ? "jxweb" : owner_name(e.st.st_uid);
        std::string group = e.alias ? "alias" : group_name(e.st.st_gid);
        // Owner and group are padded or cut to eight characters, so the columns stay aligned.
        append_format(out, "%s %3d %-8.8s %-8.8s %8lld %s %s\r\n", ftp_listing_mode(e.st.st_mode).c_str(),
                      static_cast<int>(e.st.st_nlink), owner.c_str(), group.c_str(),
                      static_cast<long long>(e.alias ? 0 : e.st.st_size), listing_date(e.st.st_mtime).c_str(),
                      shown_name(e.name).c_str());
    }
    // A short write counts as failure too, and the partial file is removed.
    bool written = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return true;
    }
    // Names the directory listed; the file that holds the text is listing_file.
    session->file_name = real_dir;
    session->listing_file = path;
    session->file_size = static_cast<std::int64_t>(out.size());
    session->listing = true;
    return true;
}

// ================================================================ replies

const char *ftp_reply_text(int code)
{
    for (const reply_row &row : kReplies)
        if (row.code == code)
            return row.text;
    return nullptr;
}

bool ftp_reply_known(int code)
{
    return std::any_of(std::begin(kReplies), std::end(kReplies),
                       [code](const reply_row &r) { return r.code == code; });
}

const char *ftp_banner()
{
    return "jxsock FTP server ready";
}

// The buffer must hold FTP_REPLY_MAX bytes. The session's own parameter is cut to 40 characters
// here, so anything that needs it in full has to run before.
const char *ftp_format_reply(ftp_session *session, char *buffer)
{
    if (session->has_parameter && session->parameter.size() > 40)
        session->parameter.resize(40);
    const std::string param = session->has_parameter ? session->parameter : "(none)";
    const int code = session->reply;
    std::string out;
    switch (code) {
    case 150:
        append_format(out, "150 Preparing to transfer %s file\r\n",
                      session->type == FTP_TYPE_ASCII ? "ASCII" : "binary");
        break;
    case 213:
        append_format(out, "213 %lld\r\n", static_cast<long long>(session->file_size));
        break;
    case 214: {
        static const char *const kWords[6][8] = {
            {"USER", "PASV", "STOU*", "MAIL*", "ALLO*", "CWD", "PWD", "XMKD"},
            {"PASS", "TYPE", "SYST", "MSND*", "REST", "CDUP", "RMD", "XRMD"},
            {"ACCT*", "STRU", "XSYS*", "MSOM*", "RNFR", "XCWD", "SITE*", "XPWD"},
            {"REIN", "MODE", "PASV", "MSAM*", "RNTO", "LIST", "STAT*", "XCUP*"},
            {"QUIT", "RETR", "APPE", "MRSQ*", "ABOR", "MKD", "HELP", "XEXC*"},
            {"PORT", "STOR", "MLFL*", "MRCP*", "DELE", "NLST", "NOOP", "SIZE"},
        };
        out = "214-The following commands are recognized (* =>'s unimplemented).\r\n";
        for (const auto &line : kWords) {
            out += "    ";
            for (int i = 0; i < 8; ++i)
                append_format(out, i < 7 ? "%-8s" : "%-5s", line[i]);
            out += "\r\n";
        }
        append_format(out, "214 %s\r\n", ftp_banner());
        break;
    }
    case 215:
        out = "215 UNIX Type: Linux\r\n";
        break;
    case 220:
        reply_with_text(session, out, 220, "ftp:welcome", ftp_banner());
        break;
    case 221:
        reply_with_text(session, out, 221, "ftp:signoff", "User " + session->user + " signed-off");
        quota_warnings(session, out, 221);
        break;
    case 227: {
        std::uint32_t a = session->client_address;
        // Address and port go out byte by byte, highest first, in the form ftp_set_port reads:
        // port 5001 is sent as 19,137.
        append_format(out, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)\r\n", a >> 24, (a >> 16) & 255,
                      (a >> 8) & 255, a & 255, session->client_port >> 8, session->client_port & 255u);
        break;
    }
    case 230:
        reply_with_text(session, out, 230, "ftp:login-text", "User " + session->user + " logged-in");
        quota_warnings(session, out, 230);
        break;
    case 257:
        append_format(out, "257 \"%s\" is the current directory\r\n", session->cwd.c_str());
        quota_warnings(session, out, 257);
        break;
    case 331:
        // Relies on ftp_load_password having run for the user just named; "*" selects the
        // anonymous wording.
        if (session->password == "*")
            out = "331 Anonymous access ok: give e-mail address as password\r\n";
        else
            append_format(out, "331 Password required for user %s\r\n", session->user.c_str());
        break;
    case 350:
        append_format(out, "350 Restarting from %lld\r\n", static_cast<long long>(session->restart));
        break;
    case 500:
        append_format(out, "500 '%s' is not a valid command\r\n", param.c_str());
        break;
    case 502:
        append_format(out, "502 '%s' not implemented\r\n", session->command.c_str());
        break;
    case 503:
        if (session->logged_in)
            append_format(out, "503 '%s' not valid at this time\r\n", session->command.c_str());
        else
            out = "503 Log-in with 'USER' first\r\n";
        break;
    case 530:
        append_format(out, "530 User %s cannot login\r\n", session->user.c_str());
        break;
    case 550:
        append_format(out, "550 %s: No such file or directory\r\n", param.c_str());
        break;
    case 553:
        append_format(out, "553 %s: Permission denied\r\n", param.c_str());
        break;
    default: {
        // An unknown code still gives a well-formed line, with the code and no text.
        const char *text = ftp_reply_text(code);
        append_format(out, "%d %s\r\n", code, text ? text : "");
        break;
    }
    }
    // Leaves room for the terminator, which the copy below includes.
    if (out.size() >= FTP_REPLY_MAX)
        out.resize(FTP_REPLY_MAX - 1);
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    // Only the first line is traced, at most 100 characters of it; if there is no line break, find
    // returns npos and the limit of 100 applies.
    std::string first = out.substr(0, std::min<std::size_t>(out.find('\r'), 100));
    http_trace("FTP reply: %s", first.c_str());
    return buffer;
}

bool ftp_rename_allowed(ftp_session *session, std::string *target, std::string *checked_target)
{
    // The session's file_name must already hold the real path of the file to be renamed.
    const std::string source = session->file_name;
    *target = ftp_real_path(session, ftp_virtual_path(session, session->parameter.c_str()));
    // Must come before the next ftp_real_path call, which replaces the base that this check uses.
    const bool target_ok = ftp_path_inside(session, *target, checked_target);
    const int target_rights = ftp_permissions(session, target->c_str(), true);
    session->file_name = source;
    ftp_real_path(session, ftp_virtual_path(session, nullptr)); // base back to the root
    const int source_rights = ftp_permissions(session, source.c_str(), true);
    // The target needs both delete and put, hence the comparison with the whole mask: put alone
    // would make a plain test true. For the source, get is enough.
    return target_ok &&
           (target_rights & (FTP_AUTH_DELETE | FTP_AUTH_PUT)) == (FTP_AUTH_DELETE | FTP_AUTH_PUT) &&
           (source_rights & FTP_AUTH_GET);
}
