/*
 * Calls the FTP session functions directly on an ftp_session, without a connection, and checks the
 * session's fields, the reply code or the reply text afterwards. The fixture builds a scratch
 * directory tree and the user, directory and configuration tables the session reads. A test
 * normally runs login(), then sets a parameter with command(), calls one handler and looks at the
 * outcome. Since handlers read and write the same session, the order of steps within a test
 * matters: working directory, rights cache and reply code carry over from one step to the next.
 */
#include "server/web/ftp_session.h"

#include "server/platform/jx_path.h"
#include "server/platform/jx_strtab.h"
#include "server/web/http_access.h"
#include "server/web/http_config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// A session on a scratch tree: root/ with pub/incoming, a file, a link to
// /etc and a link to a file outside.
class FtpSession : public ::testing::Test
{
  protected:
    fs::path dir;
    // The fixture owns these tables and the session only points to them, so TearDown() frees the
    // session first and the tables after it.
    jx_strtab *users = nullptr, *dirs = nullptr, *config = nullptr;
    ftp_session s;

    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart; remove_all() clears
        // what an earlier run with the same id may have left.
        dir = fs::temp_directory_path() / ("jx_ftp_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "root/pub/incoming");
        fs::create_directories(dir / "temp");
        // The sizes and the letter case matter: 3 + 5 bytes make the usage of 8 in the quota test,
        // and the listing test relies on one name being in capitals.
        std::ofstream(dir / "root/pub/a.txt") << "abc";
        std::ofstream(dir / "root/pub/B.TXT") << "hello";
        std::ofstream(dir / "outside.txt") << "secret";
        fs::create_symlink("/etc", dir / "root/etc-link");
        fs::create_symlink(dir / "outside.txt", dir / "root/pub/out-link");
        users = jx_strtab_new();
        dirs = jx_strtab_new();
        config = jx_strtab_new();
        jx_strtab_set(config, "server:temp-dir", (dir / "temp").c_str());
        ftp_session_init(&s);
        s.users = users;
        s.dirs = dirs;
        s.config = config;
        ftp_permissions_init();
    }
    void TearDown() override
    {
        ftp_session_free(&s);
        jx_strtab_free(users);
        jx_strtab_free(dirs);
        jx_strtab_free(config);
        fs::remove_all(dir);
    }

    // Writes the user's entries first, because the session functions look them up, then marks the
    // session logged in without checking the password. The root is set before the quotas, whose
    // usage is counted from the files. A failed ASSERT_TRUE leaves only this helper, not the test
    // that called it.
    void login(const char *user, const char *root = nullptr, const char *access = "*")
    {
        std::string u = user;
        jx_strtab_set(users, (u + ":password").c_str(), "pw");
        jx_strtab_set(users, (u + ":access").c_str(), access);
        if (root)
            jx_strtab_set(users, (u + ":root").c_str(), root);
        s.parameter = user;
        s.has_parameter = true;
        ASSERT_TRUE(ftp_check_user(&s));
        ftp_load_password(&s);
        s.logged_in = true;
        ftp_set_user_root(&s, (dir / "root").c_str());
        ftp_set_user_quotas(&s);
    }
    // Stands in for the command parser. A null parameter means none was given, which has_parameter
    // tells apart from an empty one. The reply goes back to 200 so that an error from the command
    // before cannot be taken for this one's.
    void command(const char *parameter)
    {
        s.has_parameter = parameter != nullptr;
        s.parameter = parameter ? parameter : "";
        s.reply = 200;
    }
    // Returns a std::string, so the text outlives the local buffer.
    std::string reply()
    {
        char buffer[FTP_REPLY_MAX];
        return ftp_format_reply(&s, buffer);
    }
};

TEST(FtpPaths, CleanPath)
{
    // Each dot beyond the first climbs one level: in "/a/b/.../c" three dots climb two, from /a/b
    // to /, giving "/c". Climbing past the root stops there, a trailing slash is kept, and a
    // relative path stays relative, so ".." ends up empty.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b/", "/a/b/"},
        {"/../../etc", "/etc"},
        {"/a/b/.../c", "/c"},
        {"a//b", "a/b"},
        {"/", "/"},
        {"..", ""},
        {"/a/b/c/....", "/"},
        {"/x/../../../y", "/y"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ftp_clean_path(c.in), c.out) << c.in;
}

TEST_F(FtpSession, VirtualPathsNeverLeaveTheRoot)
{
    login("alice");
    const struct {
        const char *cwd, *param, *virt;
    } cases[] = {
        {"/", nullptr, "/"},
        {"/pub", "a.txt", "/pub/a.txt"},
        {"/pub", "/x", "/x"},
        {"/pub", "../..", "/"},
        {"/", "../../etc/passwd", "/etc/passwd"},
        {"/pub", "incoming/", "/pub/incoming"},
    };
    for (const auto &c : cases) {
        s.cwd = c.cwd;
        std::string v = ftp_virtual_path(&s, c.param);
        EXPECT_EQ(v, c.virt) << c.param;
        std::string real = ftp_real_path(&s, v);
        // rfind() with position 0 can match only at the start, so this asks whether the real path
        // begins with the user's root.
        EXPECT_EQ(real.rfind(s.real_root, 0), 0u) << real;
    }
    // A parameter longer than the path buffer is cut.
    std::string longer(3000, 'x');
    EXPECT_LE(ftp_virtual_path(&s, longer.c_str()).size(), FTP_PATH_MAX + 1);
}

TEST_F(FtpSession, SymlinksLeadingOutAreRefused)
{
    login("alice");
    // A name that does not exist yet is inside if its directory exists and is inside, as uploads
    // need. "/nodir/new" fails because its directory is missing, "/etc-link/new" because its
    // directory lies elsewhere.
    const struct {
        const char *virt;
        bool inside;
    } cases[] = {
        {"/pub/a.txt", true},     {"/pub/new-file", true},     {"/pub", true},
        {"/etc-link", false},     {"/etc-link/passwd", false}, {"/etc-link/new", false},
        {"/pub/out-link", false}, {"/nodir/new", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ftp_path_inside(&s, ftp_real_path(&s, c.virt)), c.inside) << c.virt;

    command("etc-link");
    ftp_change_directory(&s);
    EXPECT_EQ(s.reply, 550);
    EXPECT_EQ(s.cwd, "/");
    // Going up from the root is no error: it succeeds and stays at "/".
    command("..");
    ftp_change_directory(&s);
    EXPECT_EQ(s.reply, 250);
    EXPECT_EQ(s.cwd, "/");
    command("etc-link/jx-test-dir");
    ftp_make_directory(&s);
    EXPECT_EQ(s.reply, 553);
    // The reply alone would not prove that nothing was made through the link, so the file system
    // is looked at too.
    EXPECT_FALSE(fs::exists("/etc/jx-test-dir"));
}

// What was checked is what is worked on: a directory checked inside and
// then swapped for a link out is neither opened, listed, made in nor
// removed from; while it is its own directory, all of that works.
TEST_F(FtpSession, DirectorySwappedForALinkAfterItsCheck)
{
    login("alice");
    fs::create_directories(dir / "outside/sub");
    std::ofstream(dir / "outside/only-outside.txt") << "x";
    std::string checked, leaf;
    ASSERT_TRUE(ftp_path_inside(&s, ftp_real_path(&s, "/pub/a.txt"), &checked));
    EXPECT_EQ(checked, fs::canonical(dir / "root/pub/a.txt").string());
    // The descriptor is for the directory holding the file, and leaf receives the last path
    // component. The caller has to close the descriptor.
    int fd = ftp_open_directory_of(checked, &leaf);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(leaf, "a.txt");
    if (fd >= 0)
        close(fd);

    // The path in checked is unchanged, but its "pub" component is now a link. Opening the
    // directory must therefore fail instead of following the link.
    fs::rename(dir / "root/pub", dir / "root/pub-own");
    fs::create_directory_symlink(dir / "outside", dir / "root/pub");
    EXPECT_LT(ftp_open_directory_of(checked, &leaf), 0);
    EXPECT_LT(jx_path_open_resolved(checked.c_str(), O_RDONLY, 0), 0);
    // The same swap found by the check itself.
    EXPECT_FALSE(ftp_path_inside(&s, ftp_real_path(&s, "/pub/only-outside.txt")));
    // outside/sub is empty, so a removal that followed the link would succeed and the directory
    // would be gone.
    command("pub/sub");
    ftp_remove_directory(&s);
    EXPECT_EQ(s.reply, 553);
    EXPECT_TRUE(fs::exists(dir / "outside/sub"));
    command("pub");
    // The call still returns true here; what counts is that the text names nothing from outside.
    EXPECT_TRUE(ftp_make_listing(&s, false));
    std::ifstream listing(s.listing_file);
    std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("only-outside"), std::string::npos) << text;
}

TEST_F(FtpSession, AliasesMapIntoTheirOwnDirectory)
{
    fs::create_directories(dir / "docs/sub");
    std::ofstream(dir / "docs/sub/d.txt") << "d";
    fs::create_symlink(dir / "outside.txt", dir / "docs/leak");
    jx_strtab *saved = server_config;
    // server_config is a global, replaced before login() because the session has to know of its
    // aliases by the end of the log-in. The old table is put back at the end for the tests that
    // follow.
    server_config = jx_strtab_new();
    jx_strtab_set(server_config, "ftp-alias:/docs", (dir / "docs").c_str());
    login("alice");
    ASSERT_TRUE(s.aliases);
    // The path is cleaned before the alias is looked up, so "/docs/../pub/a.txt" becomes
    // "/pub/a.txt" and maps into the root. A link within the alias directory is held to the same
    // rule as one within the root: "leak" points out and is refused.
    const struct {
        const char *virt;
        std::string real;
        bool inside;
    } cases[] = {
        {"/docs/sub/d.txt", (dir / "docs/sub/d.txt").string(), true},
        {"/docs/leak", (dir / "docs/leak").string(), false},
        {"/docs/../pub/a.txt", (dir / "root/pub/a.txt").string(), true},
        {"/pub/a.txt", (dir / "root/pub/a.txt").string(), true},
    };
    for (const auto &c : cases) {
        std::string v = ftp_virtual_path(&s, c.virt);
        std::string real = ftp_real_path(&s, v);
        EXPECT_EQ(real, c.real) << c.virt;
        EXPECT_EQ(ftp_path_inside(&s, real), c.inside) << c.virt;
    }
    // The alias shows in the listing of the virtual root.
    s.cwd = "/";
    jx_strtab_set(config, "ftp-alias:/docs", (dir / "docs").c_str());
    command(nullptr);
    ASSERT_TRUE(ftp_make_listing(&s, false));
    std::ifstream in(s.listing_file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("docs\r\n"), std::string::npos) << text;
    unlink(s.listing_file.c_str());
    jx_strtab_free(server_config);
    server_config = saved;
}

TEST_F(FtpSession, RightsFromTheDirectoryFile)
{
    // A user rooted in pub whose rights in pub/incoming are "U".
    jx_strtab_set(dirs, "pub/incoming:bob", "U");
    // Keys are paths from the server's root, not the user's: for a user rooted in pub, "/incoming"
    // is looked up as "pub/incoming". A path without its own entry takes that of the nearest
    // directory above, so "/a.txt" gets G from the root entry and "/incoming/x" gets U.
    jx_strtab_set(dirs, ":bob", "G");
    login("bob", "pub", "");
    EXPECT_EQ(ftp_permissions(&s, "/incoming", false), FTP_AUTH_UPLOAD);
    EXPECT_EQ(ftp_permissions(&s, "/incoming/x", false), FTP_AUTH_UPLOAD);
    EXPECT_EQ(ftp_permissions(&s, "/a.txt", false), FTP_AUTH_GET);
    EXPECT_EQ(s.real_root, (dir / "root/pub/").string());
    EXPECT_FALSE(s.aliases);
    // The last answer is cached until a reload.
    EXPECT_EQ(ftp_permissions(&s, "/incoming", false), FTP_AUTH_UPLOAD);
    // The call before this made "/incoming" the last path asked about, so the new entry stays
    // unseen until ftp_rights_reset().
    jx_strtab_set(dirs, "pub/incoming:bob", "GP");
    EXPECT_EQ(ftp_permissions(&s, "/incoming", false), FTP_AUTH_UPLOAD);
    ftp_rights_reset();
    EXPECT_EQ(ftp_permissions(&s, "/incoming", false), FTP_AUTH_GET | FTP_AUTH_PUT);

    // Letters count in either case, and unknown ones add no right.
    EXPECT_EQ(ftp_permission_bits("gPdMrU"), FTP_AUTH_ALL);
    EXPECT_EQ(ftp_permission_bits("*"), FTP_AUTH_ALL);
    EXPECT_EQ(ftp_permission_bits("xyz"), 0);
}

TEST_F(FtpSession, Passwords)
{
    jx_strtab_set(
        users, "alice:password",
        "$6$salt$IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9AjRbLCelDCy.g.");
    jx_strtab_set(users, "plain:password", "Secret");
    jx_strtab_set(users, "empty:password", "");
    jx_strtab_set(users, "anon:password", "*");
    const std::string hash = jx_strtab_get(users, "alice:password");
    // Every password but an anonymous user's e-mail address goes to the
    // log-in gate, with the account's stored password ("" for none).
    const struct {
        const char *user, *given;
        bool at_once;
        std::string stored;
        bool ok;
    } cases[] = {
        {"alice", "password", false, hash, true},
        {"alice", "wrong", false, hash, false},
        {"ALICE", "password", false, hash, true},
        {"plain", "Secret", false, "Secret", true},
        {"plain", "secret", false, "Secret", false},
        {"empty", "", false, "", false},
        {"empty", "x", false, "", false},
        {"dash", "-", false, "", false}, // no such user
        {"anon", "a@b", true, "", true},
        {"anon", "no-at", false, "", false},
    };
    for (const auto &c : cases) {
        // A fresh session for each case keeps an earlier successful log-in from passing for this
        // one's.
        ftp_session_init(&s);
        s.users = users;
        s.config = config;
        command(c.user);
        ASSERT_TRUE(ftp_check_user(&s));
        EXPECT_EQ(s.reply, 331);
        ftp_load_password(&s);
        command(c.given);
        // The filler "left" shows that the call really wrote both strings whenever it leaves the
        // decision to the gate.
        std::string stored = "left", given = "left";
        EXPECT_EQ(ftp_begin_password_check(&s, &stored, &given), c.at_once) << c.user << "/" << c.given;
        if (!c.at_once) {
            EXPECT_EQ(stored, c.stored) << c.user;
            EXPECT_EQ(given, c.given) << c.user;
            // Plays the log-in gate: the passwords are compared outside the session, and just a
            // result of 1 counts as a match.
            ftp_end_password_check(&s, http_password_matches(stored.c_str(), given.c_str()) == 1);
        }
        EXPECT_EQ(s.logged_in, c.ok) << c.user << "/" << c.given;
        EXPECT_EQ(s.reply, c.ok ? 230 : 530);
    }
    // A user name is cut to 50 characters.
    command(std::string(80, 'u').c_str());
    ftp_check_user(&s);
    EXPECT_EQ(s.user.size(), FTP_USER_MAX);
}

TEST_F(FtpSession, PortAndType)
{
    s.peer_address = 0x0A000005; // 10.0.0.5
    // The last two numbers are the port's high and low bytes. Port 21 and an address other than
    // the peer's get 504; too few numbers, letters or a value above 255 get 501.
    const struct {
        const char *param;
        int reply;
    } ports[] = {
        {"10,0,0,5,4,1", 200}, {"10,0,0,5,0,21", 504}, {"10,0,0,6,4,1", 504},
        {"10,0,0,5", 501},     {"a,b,c,d,e,f", 501},   {"10,0,0,5,300,1", 501},
    };
    for (const auto &p : ports) {
        s.client_port = 0;
        command(p.param);
        ftp_set_port(&s);
        EXPECT_EQ(s.reply, p.reply) << p.param;
    }
    command("10,0,0,5,4,1");
    ftp_set_port(&s);
    EXPECT_EQ(s.client_address, 0x0A000005u);
    // 4 * 256 + 1 = 1025.
    EXPECT_EQ(s.client_port, 1025);

    // After "A N" the type is not 0, so the last case shows that a bad parameter clears it instead
    // of leaving the old one.
    const struct {
        const char *param;
        int type, reply;
    } types[] = {
        {"I", FTP_TYPE_IMAGE, 200},
        {"L 8", FTP_TYPE_LOCAL, 200},
        {"a", FTP_TYPE_ASCII, 200},
        {"A N", FTP_TYPE_ASCII | FTP_TYPE_NONPRINT, 200},
        {"Z", 0, 501},
    };
    for (const auto &t : types) {
        command(t.param);
        ftp_set_type(&s);
        EXPECT_EQ(s.type, t.type) << t.param;
        EXPECT_EQ(s.reply, t.reply) << t.param;
    }
}

TEST_F(FtpSession, ListingsAndQuotas)
{
    login("alice");
    s.cwd = "/pub";
    command("*.TXT");
    ASSERT_TRUE(ftp_make_listing(&s, false));
    ASSERT_TRUE(s.listing);
    // The session's file, which the log names, is the listed directory;
    // the listing itself is a temporary file.
    EXPECT_EQ(s.file_name, (dir / "root/pub").string());
    EXPECT_NE(s.listing_file.find("ls"), std::string::npos) << s.listing_file;
    struct stat st {
    };
    ASSERT_EQ(stat(s.listing_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(s.listing_file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The pattern matches in any case, and so does the sorting: by byte value "B.TXT" would come
    // before "a.txt".
    EXPECT_EQ(text, "a.txt\r\nB.TXT\r\n");
    unlink(s.listing_file.c_str());

    command("-la");
    ASSERT_TRUE(ftp_make_listing(&s, false));
    std::ifstream full(s.listing_file);
    std::string line;
    std::getline(full, line);
    // This expects a umask of 022, since create_directories() asks for 0777 and the umask takes
    // bits away.
    EXPECT_EQ(line.substr(0, 10), "drwxr-xr-x") << line; // directories first
    unlink(s.listing_file.c_str());
    // The set-id and sticky bits take the place of the execute letter: small when execute is also
    // set, capital when it is not. 02644 has no group execute, hence the "S".
    EXPECT_EQ(ftp_listing_mode(S_IFREG | 04755), "-rwsr-xr-x");
    EXPECT_EQ(ftp_listing_mode(S_IFDIR | 01777), "drwxrwxrwt");
    EXPECT_EQ(ftp_listing_mode(S_IFREG | 02644), "-rw-r-Sr--");

    jx_strtab_set(users, "q:password", "pw");
    jx_strtab_set(users, "q:use-quotas", "1");
    jx_strtab_set(users, "q:soft-quota", "0.000001");
    // The hard quota is given lower than the soft one, yet the two must end up equal.
    jx_strtab_set(users, "q:hard-quota", "0.0000001");
    login("q");
    EXPECT_EQ(s.usage, 8); // "abc" and "hello"; links are not counted
    EXPECT_EQ(s.hard_quota, s.soft_quota);
    s.reply = 257;
    std::string r = reply();
    // The warning goes out as "257-" continuation lines, and the line with "257 " ends the reply.
    // The directory was "/pub" before this second log-in, and "/" is expected after it.
    EXPECT_EQ(r, "257-***  Warning - FTP disk quota exceeded  ***\r\n"
                 "257-***   Uploads are no longer permitted   ***\r\n"
                 "257 \"/\" is the current directory\r\n");
}

TEST_F(FtpSession, Replies)
{
    const struct {
        int code;
        const char *param;
        const char *text;
    } cases[] = {
        {200, nullptr, "200 Command okay\r\n"},
        {550, "x.txt", "550 x.txt: No such file or directory\r\n"},
        {553, nullptr, "553 (none): Permission denied\r\n"},
        {452, nullptr, "452 Command failed - insufficient disk quota\r\n"},
        {215, nullptr, "215 UNIX Type: Linux\r\n"},
        {500, "BOGUS line", "500 'BOGUS line' is not a valid command\r\n"},
    };
    for (const auto &c : cases) {
        command(c.param);
        s.reply = c.code;
        EXPECT_EQ(reply(), c.text);
    }
    command(std::string(60, 'p').c_str());
    s.reply = 550;
    EXPECT_EQ(reply(), "550 " + std::string(40, 'p') + ": No such file or directory\r\n");
    // Formatting the reply shortens the session's own parameter, not just the printed text.
    EXPECT_EQ(s.parameter.size(), 40u);
    s.reply = 214;
    std::string help = reply();
    EXPECT_EQ(help.rfind("214-The following commands are recognized", 0), 0u);
    EXPECT_NE(help.find("    PORT    STOR    MLFL*   MRCP*   DELE    NLST    NOOP    SIZE \r\n"),
              std::string::npos);
    // A plain welcome text, then the banner.
    jx_strtab_set(config, "ftp:welcome", "Hi there");
    s.reply = 220;
    EXPECT_EQ(reply(), std::string("220- Hi there\r\n220 ") + ftp_banner() + "\r\n");
    int known = 0;
    // Counts the codes that have a text; a reply code added in this range must raise the expected
    // number too.
    for (int code = 100; code < 600; ++code)
        known += ftp_reply_known(code);
    EXPECT_EQ(known, 39);
}

} // namespace
