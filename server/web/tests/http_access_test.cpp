// Tests access control and the PUT, DELETE, MOVE and COPY updates.
#include "server/web/http_access.h"

#include "server/base/password_hash.h"
#include "server/platform/jx_mem.h"
#include "server/web/http_response.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Hashes a password with crypt's SHA-512 scheme, which the "$6$" prefix selects. The fixed salt
// makes equal passwords give equal hashes from test to test. The result is copied into a string
// because crypt returns a pointer to static storage that its next call overwrites. A failed crypt,
// which returns null, gives "".
std::string sha512_hash(const char *password)
{
    const char *hash = crypt(password, "$6$saltsaltsalt$");
    return hash ? hash : "";
}

TEST(HttpAccess, PasswordMatches)
{
    std::string hash = sha512_hash("opensesame");
    // Stops the test if crypt did not produce a SHA-512 hash, since the hash rows below would then
    // compare against something else. An empty result fails here too: substr(0, 3) of "" is "".
    ASSERT_EQ(hash.substr(0, 3), "$6$");
    // One comparison: the stored value, the password given, and the 1 or 0 expected. Either side
    // may be null, and a null must answer 0.
    struct Case {
        const char *stored;
        const char *given;
        int match;
    } cases[] = {
        {"secret", "secret", 1},
        {"secret", "Secret", 0},
        {"secret", "secret ", 0},
        {"secret", "", 0},
        {"-", "-", 0},       // "-" never matches
        {"*SSL", "*SSL", 0}, // nor does "*SSL"
        {"secret", "*SSL", 0},
        {"", "", 0}, // a user without a password cannot log in
        {nullptr, "x", 0},
        {"x", nullptr, 0},
        {hash.c_str(), "opensesame", 1},
        {hash.c_str(), "opensesamE", 0},
        {hash.c_str(), hash.c_str(), 0}, // the hash itself is no password
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_password_matches(c.stored, c.given), c.match)
            << (c.stored ? c.stored : "(none)") << " / " << (c.given ? c.given : "(none)");
}

// The comparison at once: a secret kept in the clear answers 1 or 0, a
// stored hash -1 (only hashing can tell) until the password matched it in
// this process; with the superuser's and a user's joined, either that
// matches in the clear answers 1, and 0 needs both to be clear.
TEST(HttpAccess, PasswordAtOnce)
{
    // A match made earlier in this process is remembered. PasswordMatches confirms this very
    // password against this very hash, as the salt is fixed, so without the reset the first hash
    // row could answer 1 instead of -1.
    crypt_password_forget();
    const std::string hash = sha512_hash("opensesame");
    // Two joined values, superuser first and user second, parted by a line feed. One has its hash
    // in the first half and the other in the second, so the clear half is tried in both positions.
    const std::string user_hashed = hash + "\nalice-pw", super_hashed = "root-pw\n" + hash;
    const struct {
        const char *stored, *given;
        int answer;
        // Rows with this set must stay at the end. The confirmation lasts until the next
        // crypt_password_forget(), and an earlier "opensesame" row that expects -1 would get 1
        // after it.
        bool confirmed; // after the hash matched once
    } cases[] = {
        {"secret", "secret", 1, false},
        {"secret", "Secret", 0, false},
        {"-", "-", 0, false},
        {"", "x", 0, false},
        {hash.c_str(), "opensesame", -1, false},
        {hash.c_str(), "wrong", -1, false},
        {"root-pw\nalice-pw", "alice-pw", 1, false},
        {"root-pw\nalice-pw", "root-pw", 1, false},
        {"root-pw\nalice-pw", "x", 0, false},
        {user_hashed.c_str(), "alice-pw", 1, false},
        {user_hashed.c_str(), "x", -1, false},
        {super_hashed.c_str(), "root-pw", 1, false},
        {super_hashed.c_str(), "x", -1, false},
        {hash.c_str(), "opensesame", 1, true},
        {hash.c_str(), "wrong", -1, true},
        {super_hashed.c_str(), "opensesame", 1, true},
    };
    for (const auto &c : cases) {
        // The full comparison hashes the password and so confirms it. Only that password gains
        // from it: "wrong" still answers -1 against the same hash afterwards.
        if (c.confirmed) {
            ASSERT_EQ(http_password_matches(hash.c_str(), "opensesame"), 1);
        }
        // A line feed in the stored value marks a joined pair, which goes to
        // http_protection_at_once; a single value goes to http_password_at_once.
        const bool joined = std::strchr(c.stored, '\n') != nullptr;
        EXPECT_EQ(joined ? http_protection_at_once(c.stored, c.given)
                         : http_password_at_once(c.stored, c.given),
                  c.answer)
            << c.stored << " / " << c.given;
    }
    // Leaves no confirmed password behind for tests that run later in the same process.
    crypt_password_forget();
}

TEST(HttpAccess, ReservedKeys)
{
    // These names after the colon of a "section:name" entry are settings, not users. "REALM" shows
    // that letter case does not matter.
    for (const char *key : {"realm", "webmask", "http-put", "http-delete", "http-update", "all", "REALM"})
        EXPECT_EQ(http_reserved_key(key), 1) << key;
    // The whole name has to match: "realms" begins with a reserved key and is still free for a
    // user, and the empty name is not reserved.
    for (const char *key : {"alice", "realms", ""})
        EXPECT_EQ(http_reserved_key(key), 0) << key;
}

TEST(HttpAccess, ProtectingSection)
{
    // A bare path declares a section, while "/private:alice" is an entry within one.
    // "docs/internal" has no leading slash on purpose: it must still cover "/docs/internal/x.htm",
    // and it is returned as the table spells it.
    jx_strtab *table = jx_strtab_new();
    jx_strtab_set(table, "/private", "");
    jx_strtab_set(table, "/private:alice", "pw");
    jx_strtab_set(table, "docs/internal", "");
    // A URL and the section expected to cover it, with "" for none. A section covers whole path
    // segments, so "/private" covers "/private/a/b.htm" but not "/privateer"; letter case is
    // ignored.
    struct Case {
        const char *url;
        const char *section;
    } cases[] = {
        {"/private", "/private"},
        {"/private/a/b.htm", "/private"},
        {"/PRIVATE/x", "/private"},
        {"/privateer", ""},
        {"/docs/internal/x.htm", "docs/internal"},
        {"/docs/public.htm", ""},
        {"/", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_url_protected(table, c.url), c.section) << c.url;
    // Added after the loop because "/" covers every path, and the rows that expect "" would fail.
    // With both sections present the more specific one wins: "/private/a" still gives "/private".
    jx_strtab_set(table, "/", "");
    EXPECT_EQ(http_url_protected(table, "/docs/public.htm"), "/");
    EXPECT_EQ(http_url_protected(table, "/private/a"), "/private");
    jx_strtab_free(table);
    jx_strtab *empty = jx_strtab_new();
    EXPECT_EQ(http_url_protected(empty, "/anything"), "");
    jx_strtab_free(empty);
}

// Runs the access check on a password table built in memory. A test sets the client's side with
// request(), then calls check() or the protection functions on the shared context.
class HttpProtect : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Has to come before http_context_init, which is handed this table. Tests set
        // "security:superuser" in it later, through the same pointer.
        server_config = jx_strtab_new();
        passwords = jx_strtab_new();
        // Each section is declared by its bare path with an empty value, and "path:name" entries
        // give its settings and users. "all" set to "*" admits clients without a password, as far
        // as the section's webmask lets their address through.
        for (auto [name, value] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"/private", ""},
                 {"/private:realm", "Members"},
                 {"/private:alice", "wonder"},
                 {"/private:carol", "-"},
                 {"/upload", ""},
                 {"/upload:http-update", "1"},
                 {"/upload:alice", "wonder"},
                 {"/lan", ""},
                 {"/lan:all", "*"},
                 {"/lan:webmask", "192.168.*"},
                 {"/mixed", ""},
                 {"/mixed:webmask", "!10.1.*,10.*"},
                 {"/mixed:all", "*"},
                 {"/nofile", ""},
                 {"/nofile:all", "*"},
                 {"/nofile:webmask", "@/no/such/mask/file"},
             })
            jx_strtab_set(passwords, name, value);
        http_context_init(&context, server_config);
        context.passwords = passwords;
    }
    void TearDown() override
    {
        // The context goes first because it refers to both tables. It does not own the password
        // table, which is therefore freed separately.
        http_context_free(&context);
        jx_strtab_free(passwords);
        jx_strtab_free(server_config);
        // server_config outlives the fixture, so it is cleared rather than left pointing at freed
        // memory.
        server_config = nullptr;
    }
    // Swaps the client's URL, name and password in the context, which owns these strings. A null
    // user or password stands for a request without credentials. The authenticated flag is
    // deliberately not reset here: a refused row after an admitted one must find it cleared by the
    // check itself.
    void request(const char *url, const char *user, const char *password)
    {
        jx_free(context.url);
        jx_free(context.username);
        jx_free(context.password);
        jx_free(context.realm);
        // Cleared so that a realm read after check() was set for this request and not left from
        // the one before.
        context.realm = nullptr;
        context.url = jx_strdup(url);
        context.username = user ? jx_strdup(user) : nullptr;
        context.password = password ? jx_strdup(password) : nullptr;
    }
    // Check-If-Protected as the HTTP agent runs it, the password compared
    // here instead of by the log-in gate.
    http_event check(const char *peer, int *update)
    {
        // Three steps in a fixed order: http_protection_of finds out what applies and fills in the
        // stored password, the comparison runs only if p.check asks for it, and
        // http_protection_outcome turns both into an event and the update permission. A missing
        // password is compared as "".
        std::string stored;
        const http_protection p = http_protection_of(&context, "127.0.0.1", peer, &stored);
        const bool matched =
            p.check && http_protection_matches(stored.c_str(), context.password ? context.password : "") == 1;
        return http_protection_outcome(&context, p, matched, update);
    }
    jx_strtab *passwords = nullptr;
    http_context context{};
};

TEST_F(HttpProtect, UsersRealmsMasksAndUpdatePermission)
{
    struct Case {
        const char *url;
        const char *user;
        const char *password;
        const char *peer;
        http_event event;
        int update;
    } cases[] = {
        {"/public.htm", nullptr, nullptr, "127.0.0.1", HTTP_EV_OK, 0},
        {"/private/a.htm", nullptr, nullptr, "127.0.0.1", HTTP_EV_UNAUTHORIZED, 0},
        {"/private/a.htm", "alice", "wonder", "127.0.0.1", HTTP_EV_OK, 0},
        {"/private/a.htm", "alice", "Wonder", "127.0.0.1", HTTP_EV_UNAUTHORIZED, 0},
        {"/private/a.htm", "bob", "wonder", "127.0.0.1", HTTP_EV_UNAUTHORIZED, 0},
        {"/private/a.htm", "carol", "-", "127.0.0.1", HTTP_EV_UNAUTHORIZED, 0},
        {"/private/a.htm", "realm", "Members", "127.0.0.1", HTTP_EV_UNAUTHORIZED, 0},
        {"/upload/f.txt", "alice", "wonder", "127.0.0.1", HTTP_EV_OK, 1},
        // A flag's value is no password.
        {"/upload/f.txt", "http-update", "1", "127.0.0.1", HTTP_EV_UNAUTHORIZED, 0},
        {"/lan/x", nullptr, nullptr, "192.168.1.5", HTTP_EV_OK, 0},
        {"/lan/x", nullptr, nullptr, "10.0.0.1", HTTP_EV_FORBIDDEN, 0},
        {"/mixed/x", nullptr, nullptr, "10.1.2.3", HTTP_EV_FORBIDDEN, 0},
        {"/mixed/x", nullptr, nullptr, "10.2.3.4", HTTP_EV_OK, 0},
        {"/mixed/x", nullptr, nullptr, "127.0.0.1", HTTP_EV_FORBIDDEN, 0},
        // An unreadable mask file lets nobody in.
        {"/nofile/x", nullptr, nullptr, "127.0.0.1", HTTP_EV_FORBIDDEN, 0},
    };
    for (const Case &c : cases) {
        request(c.url, c.user, c.password);
        // Starts at a value that no row expects, so a check that fails to write the permission is
        // noticed, also when the request is refused.
        int update = -1;
        EXPECT_EQ(check(c.peer, &update), c.event)
            << c.url << " " << (c.user ? c.user : "-") << " from " << c.peer;
        EXPECT_EQ(update, c.update) << c.url;
        EXPECT_EQ(context.authenticated, c.event == HTTP_EV_OK && c.user ? 1 : 0) << c.url;
    }
    // A refusal also sets the realm to name to the client: the section's "realm" entry if it has
    // one, otherwise the section's own path. The null update pointer shows that a caller may leave
    // the permission out.
    request("/private/x", nullptr, nullptr);
    check("127.0.0.1", nullptr);
    EXPECT_STREQ(context.realm, "Members");
    request("/upload/x", nullptr, nullptr);
    check("127.0.0.1", nullptr);
    EXPECT_STREQ(context.realm, "/upload");
}

// Looks at http_protection_of alone, before any password is compared: whether the client is
// admitted at once, what its password would have to match, and which event answers a failure.
TEST_F(HttpProtect, WhatThePasswordMustMatch)
{
    // The expected fields of http_protection. The entry column is compared with p.user, which is 1
    // when the section has a password entry under the client's name. "realm" is a setting and
    // gives 0, while "ALICE" finds the entry of "alice".
    const struct {
        const char *url, *user, *peer;
        int admitted, check, superuser, entry;
        const char *stored;
        http_event refusal;
    } cases[] = {
        // An unprotected path checks nothing, whatever the client sends.
        {"/public.htm", "alice", "127.0.0.1", 1, 0, 0, 0, "", HTTP_EV_UNAUTHORIZED},
        {"/lan/x", "alice", "192.168.1.5", 1, 0, 0, 0, "", HTTP_EV_UNAUTHORIZED}, // all=*
        {"/private/a", nullptr, "127.0.0.1", 0, 0, 0, 0, "", HTTP_EV_UNAUTHORIZED},
        // A user of the section: the superuser's password first, then its own.
        {"/private/a", "alice", "127.0.0.1", 0, 1, 1, 1, "root-pw\nwonder", HTTP_EV_UNAUTHORIZED},
        {"/private/a", "ALICE", "127.0.0.1", 0, 1, 1, 1, "root-pw\nwonder", HTTP_EV_UNAUTHORIZED},
        {"/private/a", "carol", "127.0.0.1", 0, 1, 1, 1, "root-pw\n-", HTTP_EV_UNAUTHORIZED},
        // A name that is no user of the section: the superuser's password.
        {"/private/a", "bob", "127.0.0.1", 0, 1, 1, 0, "root-pw", HTTP_EV_UNAUTHORIZED},
        {"/private/a", "", "127.0.0.1", 0, 1, 1, 0, "root-pw", HTTP_EV_UNAUTHORIZED},
        {"/private/a", "realm", "127.0.0.1", 0, 1, 1, 0, "root-pw", HTTP_EV_UNAUTHORIZED},
        // Outside the webmask only the superuser gets in.
        {"/lan/x", "alice", "10.0.0.1", 0, 1, 1, 0, "root-pw", HTTP_EV_FORBIDDEN},
        {"/lan/x", nullptr, "10.0.0.1", 0, 0, 0, 0, "", HTTP_EV_FORBIDDEN},
    };
    jx_strtab_set(server_config, "security:superuser", "root-pw");
    for (const auto &c : cases) {
        request(c.url, c.user, "typed");
        // Prefilled so that rows which expect "" prove that the string is emptied even when there
        // is nothing to check.
        std::string stored = "left";
        const http_protection p = http_protection_of(&context, "127.0.0.1", c.peer, &stored);
        const std::string what = std::string(c.url) + " " + (c.user ? c.user : "(none)");
        EXPECT_EQ(p.admitted, c.admitted) << what;
        EXPECT_EQ(p.check, c.check) << what;
        EXPECT_EQ(p.superuser, c.superuser) << what;
        EXPECT_EQ(p.user, c.entry) << what;
        EXPECT_EQ(stored, c.stored) << what;
        EXPECT_EQ(p.refusal, c.refusal) << what;
        EXPECT_EQ(context.authenticated, 0) << what; // nobody is in before the outcome
    }
    // Without a superuser a name that is no user has nothing to match, and
    // a user only its own entry.
    jx_strtab_set(server_config, "security:superuser", "");
    request("/private/a", "bob", "typed");
    std::string stored = "left";
    http_protection p = http_protection_of(&context, "127.0.0.1", "127.0.0.1", &stored);
    // The check is still asked for although there is nothing to compare with. The unknown name
    // thus goes through the comparison and fails there, like a wrong password.
    EXPECT_EQ(p.check, 1);
    EXPECT_EQ(stored, "");
    request("/private/a", "alice", "typed");
    p = http_protection_of(&context, "127.0.0.1", "127.0.0.1", &stored);
    // With one candidate the stored value is the bare entry "wonder", without the line feed that
    // joins two.
    EXPECT_EQ(p.superuser, 0);
    EXPECT_EQ(p.user, 1);
    EXPECT_EQ(stored, "wonder");
}

// The superuser's password is kept as a hash here, so the stored value joins a hash with a plain
// entry for alice and with a second hash for dora.
TEST_F(HttpProtect, SuperuserOpensEveryPathButUpdatesNone)
{
    std::string hash = sha512_hash("root-pass");
    jx_strtab_set(server_config, "security:superuser", hash.c_str());
    const struct {
        const char *url, *user, *password, *peer;
        http_event event;
        int authenticated;
    } cases[] = {
        {"/private/a.htm", "anyone", "root-pass", "127.0.0.1", HTTP_EV_OK, 1},
        {"/private/a.htm", "", "root-pass", "127.0.0.1", HTTP_EV_OK, 0},
        {"/private/a.htm", "anyone", "wrong", "127.0.0.1", HTTP_EV_UNAUTHORIZED, 0},
        {"/lan/x", "anyone", "root-pass", "10.0.0.1", HTTP_EV_OK, 1},
        {"/lan/x", "anyone", "wrong", "10.0.0.1", HTTP_EV_FORBIDDEN, 0},
        // Under a user's own name too; that user's password still opens.
        {"/private/a.htm", "alice", "root-pass", "127.0.0.1", HTTP_EV_OK, 1},
        {"/private/a.htm", "alice", "wonder", "127.0.0.1", HTTP_EV_OK, 1},
        {"/private/a.htm", "alice", "wrong", "127.0.0.1", HTTP_EV_UNAUTHORIZED, 0},
        {"/upload/f.txt", "anyone", "root-pass", "127.0.0.1", HTTP_EV_OK, 1},
        {"/upload/f.txt", "alice", "root-pass", "127.0.0.1", HTTP_EV_OK, 1},
        {"/hashed/f.txt", "dora", "root-pass", "127.0.0.1", HTTP_EV_OK, 1},
    };
    // A section that permits updates and stores its user's password as a hash, the counterpart of
    // "/upload" with its plain entry.
    jx_strtab_set(passwords, "/hashed", "");
    jx_strtab_set(passwords, "/hashed:http-update", "1");
    const std::string dora = sha512_hash("doras-pass");
    jx_strtab_set(passwords, "/hashed:dora", dora.c_str());
    for (const auto &c : cases) {
        request(c.url, c.user, c.password);
        int update = -1;
        EXPECT_EQ(check(c.peer, &update), c.event) << c.url << " " << c.user << "/" << c.password;
        // Expected 0 even where the section has http-update set and the name is one of its users.
        // The permission depends on which password matched, not on the name it came with.
        EXPECT_EQ(update, 0) << c.url << " " << c.user << "/" << c.password;
        EXPECT_EQ(context.authenticated, c.authenticated) << c.url << " " << c.user;
    }
    // A user's own password may update, a plain entry or a hash alike.
    for (const auto &[url, user, password] : {std::tuple{"/upload/f.txt", "alice", "wonder"},
                                              std::tuple{"/hashed/f.txt", "dora", "doras-pass"}}) {
        // The superuser is still configured, so two passwords are joined here as well. The outcome
        // has to tell that the second one matched, the user's own, and then permits the update.
        request(url, user, password);
        int update = -1;
        EXPECT_EQ(check("127.0.0.1", &update), HTTP_EV_OK) << url;
        EXPECT_EQ(update, 1) << url;
    }
}

// ------------------------------------------------------------- updates

class HttpUpdate : public ::testing::Test
{
  protected:
    // Builds a fresh tree for each test. The served root lies one level below the temporary
    // directory, so a test can put files outside the root that are still removed with the rest.
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/http_update_XXXXXX";
        dir = mkdtemp(pattern);
        root = dir / "root";
        fs::create_directories(root / "docs");
        fs::create_directories(root / "other");
        server_config = jx_strtab_new();
        http_context_init(&context, server_config);
    }
    void TearDown() override
    {
        http_context_free(&context);
        jx_strtab_free(server_config);
        server_config = nullptr;
        // Deletes symbolic links themselves without following them, so the links that some tests
        // create do no harm here.
        fs::remove_all(dir);
    }
    // Sets the request: method, URL under root, headers and body.
    void request(int method, const char *url,
                 std::initializer_list<std::pair<const char *, const char *>> headers,
                 const char *body = nullptr)
    {
        // Starts from a new context, so that the status, headers and body of an earlier request
        // cannot affect this one. Fields that a test sets by hand, such as posted_file, must
        // therefore be set after this call.
        http_context_free(&context);
        http_context_init(&context, server_config);
        context.method = method;
        context.url = jx_strdup(url);
        // The URL is appended to the root as it stands, without decoding. It has to begin with a
        // slash and be a decoded path already: "/docs/d%41/a.txt" means a directory whose name
        // really contains "%41".
        context.file_name = jx_strdup((root.string() + url).c_str());
        context.file_root = jx_strdup(root.c_str());
        context.headers = jx_strtab_new();
        for (auto [name, value] : headers)
            jx_strtab_set(context.headers, name, value);
        // Without a body both fields stay as http_context_init left them. The length comes from
        // strlen, so a body passed this way cannot contain a zero byte.
        if (body) {
            context.body = jx_strdup(body);
            context.body_length = static_cast<long>(std::strlen(body));
        }
        http_file_info(&context); // as "Check-File-Or-Directory" does
    }
    // Returns the whole file as bytes. A file that cannot be opened also gives "", so a test for
    // an empty file needs fs::exists as well.
    static std::string read(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir, root;
    http_context context{};
};

// The steps build on each other: a.txt is created, replaced and copied to b.txt, which is moved to
// c.txt, which is deleted. Each request() looks at the tree as the step before left it.
TEST_F(HttpUpdate, PutDeleteMoveCopy)
{
    fs::path file = root / "docs" / "a.txt";
    request(HTTP_PUT, "/docs/a.txt", {}, "first");
    EXPECT_EQ(http_update_resource(&context), 0);
    EXPECT_EQ(context.status, HTTP_INDEX_CREATED);
    EXPECT_EQ(read(file), "first");
    request(HTTP_PUT, "/docs/a.txt", {}, "second");
    EXPECT_EQ(http_update_resource(&context), 0);
    EXPECT_EQ(context.status, HTTP_INDEX_OK);
    EXPECT_EQ(read(file), "second");
    // An empty body still creates the file but answers "no content" instead of "created".
    request(HTTP_PUT, "/docs/empty.txt", {});
    EXPECT_EQ(http_update_resource(&context), 0);
    EXPECT_EQ(context.status, HTTP_INDEX_NO_CONTENT);
    EXPECT_TRUE(fs::exists(root / "docs" / "empty.txt"));

    // A destination without a leading slash is taken relative to the directory of the URL, so
    // "b.txt" becomes "/docs/b.txt". The move below gives the full path instead.
    request(HTTP_COPY, "/docs/a.txt", {{"destination", "b.txt"}});
    EXPECT_EQ(http_update_resource(&context), 0);
    EXPECT_EQ(read(root / "docs" / "b.txt"), "second");
    request(HTTP_MOVE, "/docs/b.txt", {{"destination", "/docs/c.txt"}});
    EXPECT_EQ(http_update_resource(&context), 0);
    EXPECT_FALSE(fs::exists(root / "docs" / "b.txt"));
    EXPECT_EQ(read(root / "docs" / "c.txt"), "second");

    request(HTTP_DELETE, "/docs/c.txt", {});
    EXPECT_EQ(http_update_resource(&context), 0);
    EXPECT_FALSE(fs::exists(root / "docs" / "c.txt"));
    // Deleting is not silently repeatable: the file is gone after the first request, so the second
    // one returns -1 with "not found".
    request(HTTP_DELETE, "/docs/c.txt", {});
    EXPECT_EQ(http_update_resource(&context), -1);
    EXPECT_EQ(context.status, HTTP_INDEX_NOT_FOUND);
}

TEST_F(HttpUpdate, RefusedUpdatesChangeNothing)
{
    // Each temporary stream closes at the end of its statement, so the bytes are in the file
    // before an update looks at it.
    std::ofstream(root / "docs" / "a.txt") << "keep";
    std::ofstream(root / "docs" / "b.txt") << "also keep";
    std::ofstream(dir / "outside.txt") << "outside";
    fs::create_symlink(dir / "outside.txt", root / "docs" / "link.txt");
    // One refused update and its status. A move or copy has to name another file in the same
    // directory: "../a.txt" from "/docs/" leads to "/a.txt" and is refused, as is the file's own
    // name. For "overwrite", F counts in lower case and in quotes too.
    struct Case {
        int method;
        const char *url;
        std::initializer_list<std::pair<const char *, const char *>> headers;
        int status;
    } cases[] = {
        {HTTP_PUT, "/docs/a.txt", {{"content-encoding", "gzip"}}, HTTP_INDEX_NOT_IMPLEMENTED},
        {HTTP_PUT, "/docs/a.txt", {{"content-range", "bytes 0-1/2"}}, HTTP_INDEX_NOT_IMPLEMENTED},
        {HTTP_PUT, "/docs/a.txt", {{"content-disposition", "x"}}, HTTP_INDEX_BAD_REQUEST},
        {HTTP_MOVE, "/docs/a.txt", {{"destination", "/other/a.txt"}}, HTTP_INDEX_FORBIDDEN},
        {HTTP_MOVE, "/docs/a.txt", {{"destination", "../a.txt"}}, HTTP_INDEX_FORBIDDEN},
        {HTTP_MOVE, "/docs/a.txt", {{"destination", "http://host/docs/x.txt"}}, HTTP_INDEX_FORBIDDEN},
        {HTTP_MOVE, "/docs/a.txt", {{"destination", "/docs/"}}, HTTP_INDEX_FORBIDDEN},
        {HTTP_MOVE, "/docs/a.txt", {{"destination", "a.txt"}}, HTTP_INDEX_FORBIDDEN},
        {HTTP_MOVE, "/docs/a.txt", {{"destination", "b.txt"}, {"overwrite", "F"}}, HTTP_INDEX_PRECONDITION},
        {HTTP_COPY,
         "/docs/a.txt",
         {{"destination", "b.txt"}, {"overwrite", "\"f\""}},
         HTTP_INDEX_PRECONDITION},
        {HTTP_COPY, "/docs/a.txt", {{"destination", "a.txt"}}, HTTP_INDEX_FORBIDDEN},
        {HTTP_MOVE, "/docs/none.txt", {{"destination", "n.txt"}}, HTTP_INDEX_NOT_FOUND},
        {HTTP_COPY, "/docs/none.txt", {{"destination", "n.txt"}}, HTTP_INDEX_NOT_FOUND},
        // No write goes through a link that leads out of the root.
        {HTTP_PUT, "/docs/link.txt", {}, HTTP_INDEX_FORBIDDEN},
        {HTTP_COPY, "/docs/a.txt", {{"destination", "link.txt"}}, HTTP_INDEX_FORBIDDEN},
        {HTTP_PUT,
         "/docs/a.txt",
         {{"if-unmodified-since", "Sat, 01 Jan 2000 00:00:00 GMT"}},
         HTTP_INDEX_PRECONDITION},
    };
    for (const Case &c : cases) {
        // The body is "new" in every row, so a write that slips through shows up in the contents
        // compared after the loop. The rows share the same files, and nothing is restored between
        // them.
        request(c.method, c.url, c.headers, "new");
        EXPECT_EQ(http_update_resource(&context), -1) << c.url << " " << c.method;
        EXPECT_EQ(context.status, c.status) << c.url << " " << c.method;
    }
    EXPECT_EQ(read(root / "docs" / "a.txt"), "keep");
    EXPECT_EQ(read(root / "docs" / "b.txt"), "also keep");
    EXPECT_EQ(read(dir / "outside.txt"), "outside");
    EXPECT_FALSE(fs::exists(root / "other" / "a.txt"));
}

TEST_F(HttpUpdate, TargetHeadersAreDecodedAsTheRequestPath)
{
    // A target names a resource by its URI: escapes decoded once, dot
    // segments resolved, and an absolute URI only of the authority the
    // request was sent to.  Each case copies a.txt (or the file in d%41, a
    // directory of that very name) and names the file that must then exist.
    std::ofstream(root / "docs" / "a.txt") << "A";
    // Decoded once more, "d%41" would become "dA", a directory that does not exist. The relative
    // target "b%20c.txt" must therefore land in "docs/d%41" as "b c.txt".
    fs::create_directories(root / "docs" / "d%41");
    std::ofstream(root / "docs" / "d%41" / "a.txt") << "A";
    // Decoding happens exactly once: "%2541" gives "%41" and stops there. The status tells two
    // kinds of climbing apart: "/docs/%2e%2e/other/x.txt" resolves to another directory and is
    // forbidden, while a second "%2e%2e" leaves the root and is a bad request.
    struct Case {
        const char *url;
        const char *header;
        const char *value;
        int status;
        const char *created; // under root, when the update is done
    } cases[] = {
        {"/docs/a.txt", "destination", "My%20File.txt", HTTP_INDEX_OK, "docs/My File.txt"},
        {"/docs/a.txt", "destination", "/docs/Second%20File.txt", HTTP_INDEX_OK, "docs/Second File.txt"},
        {"/docs/a.txt", "destination", "/docs/%41%62.txt", HTTP_INDEX_OK, "docs/Ab.txt"},
        {"/docs/a.txt", "destination", "/docs/%2541.txt", HTTP_INDEX_OK, "docs/%41.txt"},
        {"/docs/a.txt", "destination", "/docs/q.txt?x=%20", HTTP_INDEX_OK, "docs/q.txt"},
        {"/docs/a.txt", "destination", "/docs/sub/%2E%2E/up.txt", HTTP_INDEX_OK, "docs/up.txt"},
        {"/docs/a.txt", "destination", "http://Example.ORG:5080/docs/abs%20one.txt", HTTP_INDEX_OK,
         "docs/abs one.txt"},
        {"/docs/a.txt", "destination", "HTTP://example.org:5080/docs/abs2.txt", HTTP_INDEX_OK,
         "docs/abs2.txt"},
        {"/docs/a.txt", "content-location", "c%20l.txt", HTTP_INDEX_OK, "docs/c l.txt"},
        // Percent signs that start no escape stay, as in a request's path.
        {"/docs/a.txt", "destination", "/docs/100%", HTTP_INDEX_OK, "docs/100%"},
        {"/docs/a.txt", "destination", "/docs/%zz%4.txt", HTTP_INDEX_OK, "docs/%zz%4.txt"},
        // A relative target below a directory whose own name has an escape:
        // the URL's path is decoded already and is not decoded again.
        {"/docs/d%41/a.txt", "destination", "b%20c.txt", HTTP_INDEX_OK, "docs/d%41/b c.txt"},
        // Another server's, or not "http".
        {"/docs/a.txt", "destination", "http://example.org/docs/x.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "http://other.org:5080/docs/x.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "http://u@example.org:5080/docs/x.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "http://example.org:5080x/docs/x.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "ftp://example.org:5080/docs/x.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "http:/docs/x.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        // Escaped separators and dot segments lead elsewhere or out.
        {"/docs/a.txt", "destination", "/docs/a%2Fb.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "x%2F..%2F..%2Fx.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "/docs/%2e%2e/other/x.txt", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "/docs/%2e%2e/%2e%2e/x.txt", HTTP_INDEX_BAD_REQUEST, nullptr},
        {"/docs/a.txt", "destination", "http://example.org:5080/%2e%2e/x.txt", HTTP_INDEX_BAD_REQUEST,
         nullptr},
        {"/docs/a.txt", "destination", "/docs/x%00.txt", HTTP_INDEX_BAD_REQUEST, nullptr},
        // An update's temporary name, spelt with escapes.
        {"/docs/a.txt", "destination", "/docs/%2Ejxweb-update.1.0", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "%2ejxftp-upload.7", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "/docs/", HTTP_INDEX_FORBIDDEN, nullptr},
        {"/docs/a.txt", "destination", "/docs/%2e", HTTP_INDEX_FORBIDDEN, nullptr},
    };
    for (const Case &c : cases) {
        request(HTTP_COPY, c.url, {{"host", "example.org:5080"}, {c.header, c.value}});
        const int result = http_update_resource(&context);
        EXPECT_EQ(context.status, c.status) << c.value;
        EXPECT_EQ(result, c.status == HTTP_INDEX_OK ? 0 : -1) << c.value;
        // Refused rows name no file; the listing below covers them by showing that nothing extra
        // appeared.
        if (c.created) {
            EXPECT_EQ(read(root / c.created), "A") << c.value;
        }
    }
    // Nothing but the named files was made.
    std::vector<std::string> names;
    // Lists the whole tree relative to the root, which also catches temporary files left behind
    // and targets written to the wrong directory.
    for (const auto &entry : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(entry.path(), root));
    std::sort(names.begin(), names.end());
    // What the test set up itself, to which each successful row adds one name. The rows must
    // therefore create different files, or this list would hold a name twice. Both lists are
    // sorted because directory order is unspecified.
    std::vector<std::string> expected = {"docs", "docs/a.txt", "docs/d%41", "docs/d%41/a.txt", "other"};
    for (const Case &c : cases)
        if (c.created)
            expected.push_back(c.created);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(HttpUpdate, LeftoversOfEndedWritersAreRemovedAtStart)
{
    // Writers: a process that has ended, a live one of another program, a
    // live one of this program (another server sharing the tree), this
    // process itself.
    const pid_t ended = fork();
    // Leaves through _exit so that the child does not run the rest of the test or flush output
    // buffers copied from the parent.
    if (ended == 0)
        _exit(0);
    // Reaps the child. Until then it would remain as a zombie and its process number would still
    // exist.
    waitpid(ended, nullptr, 0);
    const pid_t other = fork();
    if (other == 0) {
        execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
        // Reached only when exec fails; without it a second copy of the test would carry on from
        // here.
        _exit(1);
    }
    const pid_t same = fork();
    if (same == 0) {
        // Keeps a child alive that never calls exec and so remains the same program as the test,
        // until it is killed below.
        pause();
        _exit(0);
    }
    // The child has become "sleep" once its name shows it.
    for (int i = 0; i < 500; ++i) {
        // Before its exec the child still runs this program, and its leftover would rightly be
        // kept. The wait is limited to 500 rounds of 10 ms, about 5 seconds.
        std::ifstream comm("/proc/" + std::to_string(other) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep")
            break;
        usleep(10000);
    }
    const std::string prefix = HTTP_UPDATE_PREFIX;
    // Builds a temporary file's name: the prefix, the writer's process number, then the rest,
    // which in a genuine name is a dot and digits, such as ".12".
    auto name = [&](pid_t pid, const char *rest) { return prefix + std::to_string(pid) + rest; };
    fs::create_directories(root / "docs" / "deep" / "deeper");
    fs::create_directories(dir / "elsewhere");
    // A link inside the root to a directory outside it. The clean-up must not walk through it, so
    // the leftover behind it stays although its writer has ended.
    fs::create_directory_symlink(dir / "elsewhere", root / "docs" / "link");
    // A file and whether the clean-up should remove it. Removal needs a name that fits from start
    // to end, a writer that has ended or is another program, and no lock on the file. The rows
    // that are kept each break one of these or lie behind the link.
    struct Case {
        fs::path file;
        bool removed;
    } cases[] = {
        {root / name(ended, ".0"), true},
        {root / "docs" / "deep" / "deeper" / name(ended, ".12"), true},
        {root / "docs" / name(other, ".3"), true},
        {root / "docs" / name(same, ".0"), false},
        {root / "docs" / name(getpid(), ".0"), false},
        {root / "docs" / name(ended, ".7"), false}, // held locked below
        {root / "docs" / name(ended, ".0.bak"), false},
        {root / "docs" / name(ended, ""), false},
        {root / "docs" / name(ended, ".x"), false},
        {root / "docs" / (prefix + "x" + std::to_string(ended) + ".0"), false},
        {root / "docs" / ("a" + name(ended, ".0")), false},
        {dir / "elsewhere" / name(ended, ".0"), false}, // behind a link
    };
    for (const Case &c : cases)
        std::ofstream(c.file) << "part of a file";
    // A directory of the name is no file of an update.
    fs::create_directories(root / "docs" / name(ended, ".5"));
    // The lock is held through this descriptor until after the clean-up. A flock lock belongs to
    // the open file, not to the process, so it also stands against a second open of the same file
    // within this process.
    const int held = open((root / "docs" / name(ended, ".7")).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    // Static so that the lambda below can reach it without a capture.
    static std::vector<std::string> told;
    // A static vector keeps its contents if the test is repeated in one process.
    told.clear();
    const int removed =
        http_remove_update_leftovers(root.c_str(), [](const char *path) { told.push_back(path); });
    // Only now may the lock go and the children be killed: the clean-up had to find the file
    // locked and both processes alive.
    close(held);
    kill(other, SIGKILL);
    kill(same, SIGKILL);
    waitpid(other, nullptr, 0);
    waitpid(same, nullptr, 0);

    std::vector<std::string> expected;
    for (const Case &c : cases) {
        EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
        if (c.removed)
            expected.push_back(c.file.string());
    }
    // Its name fits and its writer has ended, so only its being a directory keeps it.
    EXPECT_TRUE(fs::is_directory(root / "docs" / name(ended, ".5")));
    // The return value counts the removed files, and the callback must have been told the same
    // paths, once each.
    EXPECT_EQ(removed, static_cast<int>(expected.size()));
    std::sort(expected.begin(), expected.end());
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, expected);
}

TEST_F(HttpUpdate, PutFromPostedFileTakesExactlyTheBody)
{
    // The posted-data file ends with an extra line feed that is no body.
    fs::path posted = dir / "post.cgi";
    // Writes 8 bytes while body_length is set to 7 below. The target must end after "payload", so
    // the length decides and not the size of the file.
    std::ofstream(posted, std::ios::binary) << "payload\n";
    request(HTTP_PUT, "/docs/big.bin", {});
    // Set after request(), which would have replaced the context. It is a jx_strdup copy, like the
    // other strings the context owns.
    context.posted_file = jx_strdup(posted.c_str());
    context.body_length = 7;
    EXPECT_EQ(http_update_resource(&context), 0);
    EXPECT_EQ(read(root / "docs" / "big.bin"), "payload");
}

TEST_F(HttpUpdate, FailedWriteKeepsTheOldFile)
{
    // Each new file is larger than the file-size limit: its writes fail
    // part way, as on a full disk.  A move of a directory onto a file is
    // refused by the rename itself.
    const std::string old_bytes(3000, 'o');
    // 20000 bytes against a limit of 8192, while the old file has 3000. A failed update can thus
    // be told from the old file by its size as well as its bytes.
    const std::string big(20000, 'n');
    const fs::path posted = dir / "post.cgi";
    std::ofstream(posted, std::ios::binary) << big;
    std::ofstream(root / "docs" / "big.txt", std::ios::binary) << big;
    fs::create_directories(root / "docs" / "folder");
    // The ways a new a.txt can come about, each made to fail. The destination is null for the two
    // PUT rows, and from_posted_file chooses between their two sources.
    struct Case {
        const char *what;
        int method;
        const char *url;
        const char *destination;
        bool from_posted_file;
    } cases[] = {
        {"put from memory", HTTP_PUT, "/docs/a.txt", nullptr, false},
        {"put from the posted file", HTTP_PUT, "/docs/a.txt", nullptr, true},
        {"copy", HTTP_COPY, "/docs/big.txt", "a.txt", false},
        {"move of a directory", HTTP_MOVE, "/docs/folder", "a.txt", false},
    };
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the update can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    for (const Case &c : cases) {
        // Renewed in each round, and before the limit is lowered, so that damage by one case does
        // not count against the next.
        std::ofstream(root / "docs" / "a.txt", std::ios::binary) << old_bytes;
        if (c.destination)
            request(c.method, c.url, {{"destination", c.destination}});
        else if (c.from_posted_file) {
            request(c.method, c.url, {});
            // Follows request() because that call starts a new context. The body is not in memory
            // here, so its length has to be given by hand.
            context.posted_file = jx_strdup(posted.c_str());
            context.body_length = static_cast<long>(big.size());
        } else
            request(c.method, c.url, {}, big.c_str());
        // Copies the old limit and lowers only the soft value. With the hard value untouched, an
        // unprivileged process can raise the limit again afterwards.
        rlimit small = old_limit;
        small.rlim_cur = 8192;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = http_update_resource(&context);
        // Restored before the first check, because the limit holds for the whole process and would
        // also hit a test log written to a file.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(context.status, HTTP_INDEX_FORBIDDEN) << c.what;
        const std::string kept = read(root / "docs" / "a.txt");
        // Compares inside EXPECT_TRUE and reports just the size, since EXPECT_EQ would print
        // thousands of bytes on a failure.
        EXPECT_TRUE(kept == old_bytes) << c.what << ": " << kept.size() << " bytes of another file";
        // The directory must look as before: no half-written temporary file remains, and the
        // folder whose move was refused is still in its place.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(root / "docs"))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "big.txt", "folder"})) << c.what;
    }
}

} // namespace
