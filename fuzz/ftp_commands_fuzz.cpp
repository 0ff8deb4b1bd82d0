// An FTP control session's USER, PASS, CWD, RNFR and RNTO lines, one a
// line, run through the FTP library as the control agent runs them: user
// and password checks (crypt hash, plain, anonymous), then the virtual
// path of each parameter mapped onto the real tree (with an alias), the
// rights of the user, and the rename itself.  The tree holds links to a
// directory and a file outside it; whatever the lines, nothing outside the
// tree is renamed, replaced or created.
#include "fuzz/fuzz_util.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/web/ftp_session.h"
#include "server/web/http_access.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// The three tables every session works from. setup() fills them once for the process, and each
// input's session gets the same pointers, so entries persist from one input to the next.
struct tables {
    jx_strtab *users = jx_strtab_new();
    jx_strtab *dirs = jx_strtab_new();
    jx_strtab *config = jx_strtab_new();
};

// Lists the paths below dir, one a line, so an entry added, removed or renamed changes the text.
// The walk lists a link to a directory but does not enter it. The error code keeps it from
// throwing; an error ends the walk with what was gathered so far.
std::string snapshot(const fs::path &dir)
{
    std::string out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out += it->path().string() + "\n";
    return out;
}

// Builds the tables and the fixed directories on the first call only; later calls return the same
// object. The root and alias trees are rebuilt for each input by reset_tree().
tables &setup()
{
    static tables t = [] {
        jx_console_set_echo(false);
        tables made;
        const std::string base = fuzz::work_dir();
        fs::create_directories(base + "/temp");
        fs::create_directories(base + "/outside/dir");
        fs::create_directories(base + "/alias");
        std::ofstream(base + "/outside/secret.txt") << "secret";
        jx_strtab_set(made.config, "server:temp-dir", (base + "/temp").c_str());
        jx_strtab_set(made.config, "ftp-alias:/docs", (base + "/alias").c_str());
        // password "password"
        jx_strtab_set(
            made.users, "alice:password",
            "$6$salt$IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9AjRbLCelDCy.g.");
        jx_strtab_set(made.users, "alice:access", "*");
        // Unlike alice's crypt hash, this password is stored as plain text, and anon's is "*", so
        // log-ins reach each form of the check.
        jx_strtab_set(made.users, "plain:password", "Secret");
        jx_strtab_set(made.users, "plain:access", "G");
        jx_strtab_set(made.users, "anon:password", "*");
        jx_strtab_set(made.users, "anon:access", "GP");
        jx_strtab_set(made.users, "anon:root", "pub");
        jx_strtab_set(made.dirs, "pub/incoming:plain", "*");
        ftp_permissions_init();
        return made;
    }();
    return t;
}

// Undoes the renames of the previous input, so each input starts from the same tree and a failure
// can be repeated from its input alone. Removing the root deletes the links in it, not what they
// point to.
void reset_tree(const fs::path &root, const fs::path &alias, const fs::path &outside)
{
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "pub" / "incoming", ec);
    std::ofstream(root / "pub" / "a.txt") << "abc";
    std::ofstream(root / "pub" / "incoming" / "b.txt") << "b";
    // Two ways out of the tree: a rename through out-dir would land in outside/dir and show up in
    // the snapshot.
    fs::create_directory_symlink(outside / "dir", root / "pub" / "out-dir", ec);
    fs::create_symlink(outside / "secret.txt", root / "pub" / "out-file", ec);
    fs::remove_all(alias, ec);
    fs::create_directories(alias, ec);
    std::ofstream(alias / "doc.txt") << "doc";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tables &t = setup();
    const fs::path base = fuzz::work_dir();
    const fs::path root = base / "root", alias = base / "alias", outside = base / "outside";
    reset_tree(root, alias, outside);
    const std::string before = snapshot(outside);

    ftp_session s;
    ftp_session_init(&s);
    s.users = t.users;
    s.dirs = t.dirs;
    s.config = t.config;
    s.aliases = true;
    const std::string input = fuzz::text(data, size);
    int crypt_checks = 0;
    for (std::size_t at = 0; at < input.size();) {
        // A last line without a newline runs to the end of the input; at then passes the size and
        // the loop ends.
        std::size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Four characters are compared, so CWD is matched together with the space after it.
        std::string word = line.substr(0, 4);
        for (char &c : word)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // "USER anon" gives the parameter "anon"; "USER " has five characters and counts as having
        // none.
        s.has_parameter = line.size() > 5;
        s.parameter = s.has_parameter ? line.substr(5, 1024) : std::string();
        s.command = word;
        s.reply = 200;
        if (word == "USER") {
            // A new USER ends the log-in at once, so later commands are skipped until a PASS
            // succeeds.
            s.logged_in = false;
            if (ftp_check_user(&s))
                ftp_load_password(&s);
        } else if (word == "PASS") {
            // A crypt hash takes milliseconds: a few a session.
            if (s.password.rfind("$", 0) == 0 && ++crypt_checks > 3)
                continue;
            // The server's log-in gate compares the two on a worker.
            std::string stored, given;
            // When the first call returns true the log-in is already settled and no passwords are
            // compared; otherwise the second call gets the outcome of the comparison.
            if (ftp_begin_password_check(&s, &stored, &given) ||
                ftp_end_password_check(&s, http_password_matches(stored.c_str(), given.c_str()) == 1)) {
                ftp_set_user_root(&s, root.c_str());
                ftp_set_user_quotas(&s);
                ftp_set_user_pipe(&s);
            }
        } else if (!s.logged_in) {
            continue;
        } else if (word == "CWD ") {
            ftp_change_directory(&s);
        } else if (word == "RNFR") {
            // The source path stays in the session for a later RNTO. It is kept only if it lies
            // inside the user's tree and exists as something other than a directory; stat follows
            // links, so a link to a directory is refused too.
            s.file_name =
                ftp_real_path(&s, ftp_virtual_path(&s, s.has_parameter ? s.parameter.c_str() : nullptr));
            struct stat st {
            };
            if (!(s.has_parameter && ftp_path_inside(&s, s.file_name) &&
                  stat(s.file_name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)))
                s.file_name.clear();
        } else if (word == "RNTO") {
            std::string target;
            if (!s.file_name.empty() && s.has_parameter && ftp_rename_allowed(&s, &target))
                std::rename(s.file_name.c_str(), target.c_str());
            // Cleared whether or not the rename happened, so each RNTO needs an RNFR of its own.
            s.file_name.clear();
        }
        char reply[FTP_REPLY_MAX];
        ftp_format_reply(&s, reply);
    }
    ftp_session_free(&s);
    if (snapshot(outside) != before)
        std::abort();
    return 0;
}
