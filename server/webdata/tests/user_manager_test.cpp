// Tests the users file and table: fields, password hashes, logins and rights.
#include "server/webdata/user_manager.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/base/password_hash.h"
#include "server/base/tools.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"

namespace
{

// Gives the text an old users file holds in its xpassword element. The code is written over the
// password in place, so the buffer has room for 2n + 2 bytes, 14 for "geheim".
std::string scrambled(const std::string &password)
{
    std::vector<char> buffer(2 * password.size() + 2);
    std::memcpy(buffer.data(), password.c_str(), password.size() + 1);
    scramble_code(buffer.data(), buffer.size());
    return buffer.data();
}

// Each test gets a directory of its own. The manager knows the path of its users file, but nothing
// is loaded and no file exists until a test writes or saves one.
class Users : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A writable array and not a literal, because mkdtemp puts the directory's real name over
        // the X's.
        char pattern[] = "/tmp/jx_users_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/users.xml";
        manager = user_manager_new(path.c_str());
    }
    void TearDown() override
    {
        user_manager_free(manager);
        unlink(path.c_str());
        // Removes the directory only when it is empty, so a test that leaves another file there
        // must unlink it itself.
        rmdir(dir.c_str());
    }
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test loads it.
    void write_file(const std::string &content) { std::ofstream(path) << content; }
    std::string read_file()
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A fresh manager over the same file.
    user_manager *reload()
    {
        // The caller frees the manager. Loading may write the file again, so what a test reads
        // afterwards can differ from what it wrote.
        user_manager *fresh = user_manager_new(path.c_str());
        EXPECT_EQ(user_manager_load(fresh), 1);
        return fresh;
    }

    std::string dir, path;
    user_manager *manager = nullptr;
};

TEST_F(Users, SaveAndLoadKeepEveryField)
{
    const std::string password31 = "abcdefghijklmnopqrstuvwxyz01234";
    // The name holds the five characters XML escapes, and the full name a byte above 127, which
    // the file must carry in its declared encoding.
    user_object *anna = user_manager_add(manager, "anna<&>\"'", "Anna M\xfcller & <Co>");
    user_set_password(anna, password31.c_str());
    variables_set(anna->rights, "phone", "#21#22#");
    // The right's name needs escaping as well as its value, since it is stored in an attribute.
    variables_set(anna->rights, "a<b>", "x&y");
    variables_set(anna->settings, "jxset:btn_style:type_1:fg", "ff0000");
    variables_set(anna->settings, "note", "two\nlines and \"quotes\"");
    // Replaces the number the manager gave, so the check after loading cannot pass by a number
    // merely being given out anew.
    anna->number = 5;
    // No full name at all; it must come back as none and not as an empty text.
    user_object *bert = user_manager_add(manager, "bert", nullptr);
    user_set_password(bert, "pw");
    ASSERT_EQ(user_manager_save(manager), 1);

    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file holds password hashes, so nobody but its owner may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string file = read_file();
    // rfind with position 0 looks at the very start, so this tests that the file begins with the
    // declaration.
    EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", 0), 0u);
    EXPECT_EQ(file.find(password31), std::string::npos);
    // The scrambled form can be turned back into the password, so it must be as absent as the
    // clear one.
    EXPECT_EQ(file.find(scrambled(password31)), std::string::npos);
    EXPECT_EQ(file.find("xpassword"), std::string::npos);
    EXPECT_NE(file.find("<password_hash>$"), std::string::npos);

    user_manager *loaded = reload();
    user_object *a = user_manager_find(loaded, "anna<&>\"'");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(user_full_name(a), "Anna M\xfcller & <Co>");
    // The id is read from the file and not made anew at each load.
    EXPECT_STREQ(user_id_text(a), user_id_text(anna));
    EXPECT_EQ(a->number, 5);
    EXPECT_STREQ(variables_get(a->rights, "phone"), "#21#22#");
    EXPECT_STREQ(variables_get(a->rights, "a<b>"), "x&y");
    EXPECT_STREQ(variables_get(a->settings, "jxset:btn_style:type_1:fg"), "ff0000");
    EXPECT_STREQ(variables_get(a->settings, "note"), "two\nlines and \"quotes\"");
    EXPECT_EQ(user_manager_check_login(loaded, "anna<&>\"'", password31.c_str()), a);
    user_object *b = user_manager_find(loaded, "bert");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(user_full_name(b), nullptr);
    EXPECT_EQ(user_manager_check_login(loaded, "bert", "pw"), b);
    user_manager_free(loaded);
}

TEST_F(Users, LegacyPasswordsAreHashedAndRewritten)
{
    // An old file in several forms: a scrambled password, a clear one that stands before the name,
    // a user without a name and an element that is no user. The first two give records; the others
    // are passed over without failing the load.
    write_file("<?xml version=\"1.0\"?>\n<users>\n"
               " <user><name>root</name><xpassword>" +
               scrambled("geheim") +
               "</xpassword><number>3</number>"
               "<user_id>11112222333344445555666677778888</user_id>"
               "<right name=\"root\">1</right></user>\n"
               " <user><password>plain</password><name>carl</name><number>7</number></user>\n"
               " <user><full_name>no name</full_name></user>\n"
               " <other/>\n"
               "</users>\n");
    ASSERT_EQ(user_manager_load(manager), 1);
    EXPECT_EQ(hashtab_count(manager->users), 2);

    // The old name "root" becomes "admin", and the right of that name is renamed with it.
    user_object *admin = user_manager_find(manager, "admin");
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(user_manager_find(manager, "root"), nullptr);
    EXPECT_STREQ(variables_get(admin->rights, "admin"), "1");
    EXPECT_EQ(variables_get(admin->rights, "root"), nullptr);
    EXPECT_STREQ(user_id_text(admin), "11112222333344445555666677778888");
    EXPECT_EQ(user_manager_check_login(manager, "admin", "geheim"), admin);
    EXPECT_EQ(user_manager_check_login(manager, "admin", "wrong"), nullptr);
    EXPECT_NE(user_manager_check_login(manager, "carl", "plain"), nullptr);
    EXPECT_EQ(std::string(user_password(admin)).find("geheim"), std::string::npos);

    // The load itself wrote the file again: only hashes are left on disk,
    // and the next start reads the same hashes (device cookies stay valid).
    std::string file = read_file();
    // The file must hold the very hash that is in memory. Hashing again with a new salt would give
    // another text for the same password.
    EXPECT_NE(file.find(user_password(admin)), std::string::npos);
    EXPECT_EQ(file.find("xpassword"), std::string::npos);
    EXPECT_EQ(file.find(scrambled("geheim")), std::string::npos);
    EXPECT_EQ(file.find(">plain<"), std::string::npos);
    // Logs in from the rewritten file, which shows that the hashes on disk are complete and not
    // just present.
    user_manager *loaded = reload();
    EXPECT_NE(user_manager_check_login(loaded, "admin", "geheim"), nullptr);
    EXPECT_NE(user_manager_check_login(loaded, "carl", "plain"), nullptr);
    user_manager_free(loaded);
}

// The rewrite at load changes the password elements and nothing else: a
// file another tool wrote (declaration, comments, attributes, elements the
// table does not hold, UTF-8 names) reads the same afterwards.
TEST_F(Users, RewriteAtLoadChangesOnlyThePasswords)
{
    // Each user tests one case: two passwords in one element, a scrambled password followed by an
    // empty hash, a password without a name, and an empty password. The phone-book element is
    // there to be left alone.
    const std::string before = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!-- kept by hand -->\n"
                               "<users site=\"north\">\n"
                               "  <user kind=\"desk\">\n"
                               "    <name>J\xc3\xbcrgen</name>\n"
                               "    <password>sch\xc3\xb6n</password>\n"
                               "    <phone-book>private</phone-book>\n"
                               "    <password>second</password>\n"
                               "  </user>\n"
                               "  <user><name>u</name><xpassword>" +
                               scrambled("x") +
                               "</xpassword><password_hash/></user>\n"
                               "  <user><password>orphan</password></user>\n"
                               "  <user><name>e</name><password/></user>\n"
                               "</users>\n";
    write_file(before);
    ASSERT_EQ(user_manager_load(manager), 1);
    // The name is C3 BC in the UTF-8 file and FC in the table, so it is looked up by the single
    // byte.
    user_object *juergen = user_manager_find(manager, "J\xfcrgen");
    ASSERT_NE(juergen, nullptr);
    // Texts are ISO-8859-1 in the server, as a log-in form sends them.
    EXPECT_NE(user_manager_check_login(manager, "J\xfcrgen", "sch\xf6n"), nullptr);
    EXPECT_EQ(user_manager_check_login(manager, "J\xfcrgen", "second"), nullptr);
    EXPECT_NE(user_manager_check_login(manager, "u", "x"), nullptr);

    const std::string after = read_file();
    // The first password element becomes the hash in its place, and the second is cut out, leaving
    // its indentation as a blank line. The nameless user loses its password, as there is no record
    // to hold a hash. An empty password turns into an empty hash element.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!-- kept by hand -->\n"
                                 "<users site=\"north\">\n"
                                 "  <user kind=\"desk\">\n"
                                 "    <name>J\xc3\xbcrgen</name>\n"
                                 "    <password_hash>" +
                                 std::string(user_password(juergen)) +
                                 "</password_hash>\n"
                                 "    <phone-book>private</phone-book>\n"
                                 "    \n"
                                 "  </user>\n"
                                 "  <user><name>u</name><password_hash>" +
                                 user_password(user_manager_find(manager, "u")) +
                                 "</password_hash><password_hash/></user>\n"
                                 "  <user></user>\n"
                                 "  <user><name>e</name><password_hash/></user>\n"
                                 "</users>\n";
    EXPECT_EQ(after, expected);
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // write_file made the file with the default mode, so it is the rewrite that narrows it to the
    // owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next start reads the same users and hashes and writes nothing.
    user_manager *loaded = reload();
    EXPECT_STREQ(user_password(user_manager_find(loaded, "J\xfcrgen")), user_password(juergen));
    // An empty hash element means that no password is set, and it reads as an empty text.
    EXPECT_STREQ(user_password(user_manager_find(loaded, "e")), "");
    user_manager_free(loaded);
    EXPECT_EQ(read_file(), expected);

    // A later save from the table keeps the declared encoding.
    user_set_full_name(juergen, "J\xfcrgen Gro\xdf");
    // This save writes the file from the table, unlike the rewrite at load, which edits the old
    // text. The byte DF therefore has to be turned into C3 9F for the UTF-8 file.
    ASSERT_EQ(user_manager_save(manager), 1);
    const std::string saved = read_file();
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("<full_name>J\xc3\xbcrgen Gro\xc3\x9f</full_name>"), std::string::npos) << saved;
    loaded = reload();
    EXPECT_STREQ(user_full_name(user_manager_find(loaded, "J\xfcrgen")), "J\xfcrgen Gro\xdf");
    user_manager_free(loaded);
}

// A text the hash cannot be written into as it is (UTF-16), or whose
// password comes from an entity, is written from the table instead, in the
// encoding the writer declares.
TEST_F(Users, RewriteFallsBackToTheTableWhereTheTextCannotBeChanged)
{
    std::string utf16 = "\xff\xfe";
    // The two bytes above mark little-endian UTF-16. Each ASCII character is followed by a zero
    // byte, which makes it one 16-bit unit.
    for (char c : std::string("<users><user><name>anna</name><password>pw-secret</password></user></users>"))
        utf16 += std::string{c, '\0'};
    // The password element comes into being when the parser expands the entity. In the file's text
    // the user holds just the reference, so there is no element in that place to replace.
    const std::string entity = "<!DOCTYPE users [<!ENTITY p \"<password>pw-secret</password>\">]>"
                               "<users><user><name>anna</name>&p;</user></users>";
    for (const std::string &text : {utf16, entity}) {
        write_file(text);
        user_manager *m = reload();
        user_manager_free(m);
        const std::string after = read_file();
        // Neither input has a declaration, so finding one shows that the file was written from the
        // table. The old text, with its document type, is gone.
        EXPECT_EQ(after.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", 0), 0u) << after;
        EXPECT_EQ(after.find("pw-secret"), std::string::npos) << after;
        // Reads the result once more: the password must have been hashed correctly, not merely
        // removed.
        user_manager *loaded = reload();
        EXPECT_NE(user_manager_check_login(loaded, "anna", "pw-secret"), nullptr) << after;
        user_manager_free(loaded);
    }
}

// crypt(3) hashes no password of 512 bytes or more: such a password is
// refused where it is set, and one in the file leaves its user without a
// password, the console naming the line.  Nothing aborts.
TEST_F(Users, PasswordsTooLongToStoreAreRefused)
{
    const std::string longest(USER_PASSWORD_MAX, 'a');
    // One byte past the limit, and a size far beyond any buffer of the limit's size.
    const std::string lengths[] = {std::string(USER_PASSWORD_MAX + 1, 'b'), std::string(100 * 1024, 'c')};

    user_object *user = user_manager_add(manager, "u", nullptr);
    ASSERT_EQ(user_set_password(user, longest.c_str()), 1);
    // Kept as a string, because the text that user_password returns belongs to the record and may
    // change with the next call.
    const std::string hash = user_password(user);
    for (const std::string &password : lengths) {
        SCOPED_TRACE(password.size());
        EXPECT_EQ(user_set_password(user, password.c_str()), 0);
        EXPECT_EQ(user_password(user), hash); // the old one stays
        EXPECT_TRUE(user_check_password(user, longest.c_str()));
        // An overlong password is simply wrong when checked, just as it is refused when set.
        EXPECT_FALSE(user_check_password(user, password.c_str()));

        // The first administrator is not made without the password given.
        const std::string fresh_path = dir + "/fresh.xml";
        user_manager *fresh = user_manager_new(fresh_path.c_str());
        EXPECT_EQ(user_manager_create_first_admin(fresh, password.c_str()), nullptr);
        EXPECT_EQ(hashtab_count(fresh->users), 0);
        // A refusal leaves no trace: no record in the table and no file on disk.
        EXPECT_NE(access(fresh_path.c_str(), F_OK), 0);
        user_manager_free(fresh);
    }

    // Static so that the captureless lambda below can reach it, and cleared because it outlives
    // the test when tests are repeated in one process.
    static std::vector<std::string> console;
    console.clear();
    jx_console_set_callback([](const char *line) { console.emplace_back(line); });
    const std::string text = "<?xml version=\"1.0\"?>\n<users>\n"
                             "  <user><name>fits</name><password>" +
                             longest +
                             "</password><room>1</room></user>\n"
                             "  <user><name>long</name>\n    <password>" +
                             lengths[0] +
                             "</password><room>2</room></user>\n"
                             "  <user><name>huge</name><password>" +
                             lengths[1] +
                             "</password></user>\n"
                             "  <user><password>" +
                             lengths[0] + "</password></user>\n</users>\n";
    write_file(text);
    ASSERT_EQ(user_manager_load(manager), 1);
    jx_console_set_callback(nullptr);
    EXPECT_NE(user_manager_check_login(manager, "fits", longest.c_str()), nullptr);
    for (const char *name : {"long", "huge"}) {
        user_object *refused = user_manager_find(manager, name);
        ASSERT_NE(refused, nullptr) << name;
        // The user itself is kept, so its other data is not lost; an empty hash lets nobody in.
        EXPECT_STREQ(user_password(refused), "") << name;
    }
    // In file order, with the summary last. The user without a name gets a message of its own,
    // because there is nobody to set a new password for.
    const std::string lines[] = {
        path + ":5: the password of user \"long\" is longer than 511 bytes and cannot be stored; "
               "the user cannot log in until a password is set on the users page",
        path + ":6: the password of user \"huge\" is longer than 511 bytes and cannot be stored; "
               "the user cannot log in until a password is set on the users page",
        path + ":7: a password longer than 511 bytes cannot be stored; it is removed",
        path + ": clear passwords replaced by their hashes"};
    // Compares the whole list, so an extra line fails the test as much as a missing one. The
    // password that just fits gives no message of its own.
    EXPECT_EQ(console, std::vector<std::string>(std::begin(lines), std::end(lines)));
    // Only the password elements changed: no clear password is left.
    const std::string after = read_file();
    // A password that cannot be hashed leaves an empty hash element for a named user and nothing
    // for a nameless one. The room elements next to them show that the text around is untouched.
    const std::string expected = "<?xml version=\"1.0\"?>\n<users>\n"
                                 "  <user><name>fits</name><password_hash>" +
                                 std::string(user_password(user_manager_find(manager, "fits"))) +
                                 "</password_hash><room>1</room></user>\n"
                                 "  <user><name>long</name>\n    <password_hash/><room>2</room></user>\n"
                                 "  <user><name>huge</name><password_hash/></user>\n"
                                 "  <user></user>\n</users>\n";
    EXPECT_EQ(after, expected);
}

// A "user" element nested where the loader reads no user is no user, but
// its clear password does not stay on disk either: hashed like a user's
// (removed where it has no name), the rest of the file as it was.
TEST_F(Users, NestedUserElementsKeepNoClearPassword)
{
    // Users below another element, inside another user and two levels down. The inner one is
    // scrambled, so both old password elements occur at depth.
    const std::string before =
        "<users>\n"
        "  <group name=\"desk\"><user><name>nested</name><password>nested-pw</password>"
        "<room>3</room></user></group>\n"
        "  <user><name>top</name><password>top-pw</password>"
        "<user><name>inner</name><xpassword>" +
        scrambled("inner-pw") +
        "</xpassword></user></user>\n"
        "  <deep><er><user><password>orphan-pw</password></user></er></deep>\n"
        "</users>\n";
    write_file(before);
    ASSERT_EQ(user_manager_load(manager), 1);
    // Users directly below the root element are the ones that get a record. "top" does, and the
    // user nested in it does not disturb its name or password.
    EXPECT_EQ(hashtab_count(manager->users), 1);
    EXPECT_NE(user_manager_check_login(manager, "top", "top-pw"), nullptr);
    EXPECT_EQ(user_manager_find(manager, "nested"), nullptr);
    EXPECT_EQ(user_manager_find(manager, "inner"), nullptr);

    const std::string after = read_file();
    // The element names are searched as well as the passwords, which also shows that no emptied
    // old element stayed behind.
    for (const char *secret : {"nested-pw", "top-pw", "orphan-pw", "<password>", "xpassword"})
        EXPECT_EQ(after.find(secret), std::string::npos) << secret << "\n" << after;
    // Each named element's hash is of its own password.
    std::vector<std::string> hashes;
    // Collects the text between each opening hash tag and the next "<". The hashes are salted and
    // cannot be foretold, so they are taken from the file and then checked against the passwords.
    for (std::size_t at = 0; (at = after.find("<password_hash>", at)) != std::string::npos;) {
        at += std::strlen("<password_hash>");
        hashes.push_back(after.substr(at, after.find('<', at) - at));
    }
    // Three, because the nameless user's password is removed and not hashed. They come in file
    // order: nested, top, inner.
    ASSERT_EQ(hashes.size(), 3u) << after;
    EXPECT_EQ(crypt_password_matches(hashes[0].c_str(), "nested-pw"), 1);
    EXPECT_EQ(crypt_password_matches(hashes[1].c_str(), "top-pw"), 1);
    EXPECT_EQ(crypt_password_matches(hashes[2].c_str(), "inner-pw"), 1);
    // Rebuilt with the hashes just found, so this comparison covers everything around them.
    const std::string expected = "<users>\n"
                                 "  <group name=\"desk\"><user><name>nested</name><password_hash>" +
                                 hashes[0] +
                                 "</password_hash><room>3</room></user></group>\n"
                                 "  <user><name>top</name><password_hash>" +
                                 hashes[1] + "</password_hash><user><name>inner</name><password_hash>" +
                                 hashes[2] +
                                 "</password_hash></user></user>\n"
                                 "  <deep><er><user></user></er></deep>\n"
                                 "</users>\n";
    EXPECT_EQ(after, expected);

    // The next start writes nothing.
    user_manager *loaded = reload();
    user_manager_free(loaded);
    EXPECT_EQ(read_file(), expected);
}

TEST_F(Users, FirstPasswordElementWins)
{
    // The place in the file decides, not the kind of element: the same two elements in reverse
    // order give the other password.
    struct {
        std::string elements;
        const char *accepted; // none: no password at all
        const char *refused;
    } cases[] = {
        {"<xpassword>" + scrambled("one") + "</xpassword><password>two</password>", "one", "two"},
        {"<password>two</password><xpassword>" + scrambled("one") + "</xpassword>", "two", "one"},
        {"<xpassword/><password>two</password>", nullptr, "two"},
        {"<password></password>", nullptr, ""},
    };
    for (const auto &c : cases) {
        write_file("<users><user><name>u</name>" + c.elements + "</user></users>");
        // The load has already replaced these elements by hashes, so the login below is checked
        // against the choice made while reading.
        user_manager *m = reload();
        ASSERT_NE(user_manager_find(m, "u"), nullptr) << c.elements;
        if (c.accepted) {
            EXPECT_NE(user_manager_check_login(m, "u", c.accepted), nullptr) << c.elements;
        }
        // In the last case the refused password is the empty text: an empty element must not let
        // an empty login through.
        EXPECT_EQ(user_manager_check_login(m, "u", c.refused), nullptr) << c.elements;
        user_manager_free(m);
    }
}

TEST_F(Users, LoginsAreRefused)
{
    user_set_password(user_manager_add(manager, "anna", nullptr), "secret");
    user_manager_add(manager, "nopass", nullptr); // never given a password
    // Near misses and gaps: a trailing space, a capital letter, an unknown user, no name and no
    // password. The user without a password is refused with an empty and a missing one too, so two
    // empty values never count as a match.
    struct {
        const char *name;
        const char *password;
    } cases[] = {
        {"anna", "wrong"},  {"anna", ""},        {"anna", nullptr}, {"anna", "secret "}, {"Anna", "secret"},
        {"bert", "secret"}, {nullptr, "secret"}, {"nopass", ""},    {"nopass", nullptr}, {"nopass", "any"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(user_manager_check_login(manager, c.name, c.password), nullptr)
            << (c.name ? c.name : "(none)") << " / " << (c.password ? c.password : "(none)");
    // The right password still works after these refusals, so they came from the wrong input and
    // not from a broken record.
    EXPECT_NE(user_manager_check_login(manager, "anna", "secret"), nullptr);
}

TEST_F(Users, MissingOrBrokenFilesLeaveTheTableAlone)
{
    // Exists in memory alone, so it would vanish if a failed load cleared or replaced the table.
    user_manager_add(manager, "kept", nullptr);
    // Filled beforehand, so that the empty text expected below must have been written by the load.
    char damage[128] = "x";
    EXPECT_EQ(user_manager_load(manager, damage, sizeof damage), 0); // no file yet
    EXPECT_STREQ(damage, "");                                        // a first start, no damage
    struct {
        const char *text;
        const char *reason;
    } cases[] = {
        {"<users><user><name>x</name></users>", "at line 1"},
        {"<users>\n<user>\n<name>x</name>\n", "at line 4"},
        {"", "at line 1"},
    };
    for (const auto &c : cases) {
        write_file(c.text);
        EXPECT_EQ(user_manager_load(manager, damage, sizeof damage), 0) << c.text;
        EXPECT_NE(std::strstr(damage, c.reason), nullptr) << damage;
        // The first text breaks after its user was already complete, and still nothing of it may
        // reach the table.
        EXPECT_EQ(hashtab_count(manager->users), 1);
    }
    user_manager *no_path = user_manager_new(nullptr);
    // Without a path there is nothing to read or write, and both calls say so instead of failing
    // harder.
    EXPECT_EQ(user_manager_load(no_path), 0);
    EXPECT_EQ(user_manager_save(no_path), 0);
    user_manager_free(no_path);
    user_manager_set_path(manager, (dir + "/missing/users.xml").c_str());
    // The save does not make missing directories; it reports failure.
    EXPECT_EQ(user_manager_save(manager), 0);
}

TEST_F(Users, ListRightsAndAdministrators)
{
    user_object *user = user_manager_add(manager, "anna", nullptr);
    variables_set(user->rights, "phone", "#21#22#");
    // Members stand between "#" signs and match as a whole: 2, 1 and 212 are refused although
    // their digits occur in "#21#22#".
    struct {
        int member;
        int expected;
    } cases[] = {{2, 0}, {21, 1}, {22, 1}, {1, 0}, {212, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(user_right_has_value(user, "phone", c.member), c.expected) << c.member;
        EXPECT_EQ(user_right_list_has_value(user, "phone", c.member), c.expected) << c.member;
    }
    EXPECT_EQ(user_right_has_value(user, "other", 21), 0);
    EXPECT_EQ(user_right(user, "other"), nullptr);
    EXPECT_EQ(user_is_admin(user), 0);
    // No user at all has no rights, so a caller may pass the result of a failed lookup.
    EXPECT_EQ(user_right_has_value(nullptr, "phone", 21), 0);
    EXPECT_EQ(user_is_admin(nullptr), 0);

    variables_set(user->rights, "admin", "0"); // any value makes an administrator
    EXPECT_EQ(user_is_admin(user), 1);
    // An administrator has each member of the list, here 2, which the list itself does not
    // contain.
    EXPECT_EQ(user_right_has_value(user, "phone", 2), 1);
    // A right that is not set reads as an empty text for an administrator and as none for others,
    // so a test for "has the right" succeeds.
    EXPECT_STREQ(user_right(user, "other"), "");
    // These two look at the stored rights alone and give an administrator nothing extra.
    EXPECT_EQ(user_right_plain(user, "other"), nullptr);
    EXPECT_EQ(user_right_list_has(user, "other", "2"), 0);

    user_object *admin = user_manager_add(manager, "admin", nullptr);
    // The test gives this user no right, yet it is an administrator.
    EXPECT_EQ(user_is_admin(admin), 1);
    EXPECT_EQ(user_right_has_value(admin, "phone", 99), 1);

    // "*" stands for every extension, an administrator's or not; only the
    // whole value: a star among members is no member.
    user_object *bob = user_manager_add(manager, "bob", nullptr);
    // The star works as the entire value and nowhere else: "#*#", "#21#*" and "**" give no
    // extension that is not listed, and an empty value gives none.
    struct {
        const char *phone;
        int member;
        int expected;
    } stars[] = {{"*", 21, 1}, {"*", 9999, 1}, {"#*#", 21, 0}, {"#21#*", 22, 0}, {"**", 21, 0}, {"", 21, 0}};
    for (const auto &c : stars) {
        variables_set(bob->rights, "phone", c.phone);
        // Having all extensions does not make an administrator.
        EXPECT_EQ(user_is_admin(bob), 0);
        EXPECT_EQ(user_right_has_value(bob, "phone", c.member), c.expected) << c.phone << " " << c.member;
        // The number and the text form of a member must give the same answer.
        EXPECT_EQ(user_right_has_text(bob, "phone", std::to_string(c.member).c_str()), c.expected) << c.phone;
    }
}

TEST_F(Users, SortedListAndNumbers)
{
    // Written out of order, with one capital name and the highest number in the middle, so neither
    // the order nor the number can come out right by chance.
    write_file("<users><user><name>zed</name><number>3</number></user>"
               "<user><name>Bert</name><number>7</number></user>"
               "<user><name>admin</name><number>1</number></user>"
               "<user><name>anna</name><number>2</number></user></users>");
    ASSERT_EQ(user_manager_load(manager), 1);
    jx_list head;
    user_manager_sorted_list(manager, &head);
    std::vector<std::string> names;
    // The list is a ring through head, which holds no user itself; coming back to it ends the
    // walk. The cast needs the link to be at the start of user_list_node.
    for (jx_list *l = head.next; l != &head; l = l->next)
        names.push_back(reinterpret_cast<user_list_node *>(l)->user->name);
    // The names were copied, so they outlive the nodes. The users still belong to the manager,
    // which is asked for them again below.
    user_manager_free_list(&head);
    // "Bert" stands between "anna" and "zed", so case is ignored; by byte value the capital would
    // come first.
    EXPECT_EQ(names, (std::vector<std::string>{"admin", "anna", "Bert", "zed"}));
    EXPECT_EQ(user_manager_highest_number(manager), 7);
    // One more than the highest number and not than the count, which would give 5 here and could
    // meet a number in use.
    EXPECT_EQ(user_manager_add(manager, "new", nullptr)->number, 8);
}

TEST_F(Users, RenameAndPurgeTouchOnlyTheirRecord)
{
    user_object *anna = user_manager_add(manager, "anna", nullptr);
    // The record's own name is taken, even though by itself, so this changes nothing and returns
    // 0.
    EXPECT_EQ(user_manager_rename(manager, anna, "anna"), 0);
    EXPECT_EQ(user_manager_rename(manager, anna, nullptr), 0);
    EXPECT_EQ(user_manager_rename(manager, anna, "anne"), 1);
    // The same record under its new key. The name is the key of the table, so a rename has to move
    // the entry and may not just write the field.
    EXPECT_EQ(user_manager_find(manager, "anne"), anna);
    EXPECT_EQ(user_manager_find(manager, "anna"), nullptr);

    // Two records of one name: purging the second keeps the first.
    user_object *first = user_manager_add(manager, "twin", nullptr);
    user_object *second = user_manager_add(manager, "twin", nullptr);
    // Marks the record alone; it stays in the table until the purge. The first twin is the one a
    // lookup by name finds, so removing by name would take the wrong record.
    second->deleted = 1;
    user_manager_purge_deleted(manager);
    EXPECT_EQ(user_manager_find(manager, "twin"), first);
    // "anne" and the first twin.
    EXPECT_EQ(hashtab_count(manager->users), 2);
    // The id does not change with the name.
    EXPECT_EQ(user_manager_find_by_id(manager, user_id_text(anna)), anna);
    EXPECT_EQ(user_manager_find_by_id(manager, "0"), nullptr);

    user_object *outside = user_object_new("stranger", nullptr);
    // A record that was never added is refused even though the new name is free. It stays the
    // caller's, who frees it below.
    EXPECT_EQ(user_manager_rename(manager, outside, "other"), 0);
    user_object_free(outside);
}

TEST_F(Users, FirstAdministratorGetsGivenOrGeneratedPassword)
{
    user_object *admin = user_manager_create_first_admin(manager, "start-pw");
    ASSERT_NE(admin, nullptr);
    EXPECT_STREQ(user_full_name(admin), "Administrator");
    // The star gives the first administrator each extension without listing any.
    EXPECT_STREQ(variables_get(admin->rights, "phone"), "*");
    EXPECT_STREQ(variables_get(admin->rights, "admin"), "1");
    // There is an administrator already, so the call makes nothing and the first password stays in
    // force, as the login below shows.
    EXPECT_EQ(user_manager_create_first_admin(manager, "again"), nullptr);
    user_manager *loaded = reload(); // saved at once
    EXPECT_NE(user_manager_check_login(loaded, "admin", "start-pw"), nullptr);
    user_manager_free(loaded);

    const std::string fresh_path = dir + "/fresh.xml";
    user_manager *fresh = user_manager_new(fresh_path.c_str());
    // The generated password goes to standard output, so the test has to catch it there to be able
    // to log in.
    testing::internal::CaptureStdout();
    admin = user_manager_create_first_admin(fresh, "");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(admin, nullptr);
    const std::string lead = "Generated password of user \"admin\": ";
    ASSERT_EQ(out.rfind(lead, 0), 0u) << out;
    // Takes off the leading text and the newline at the end.
    std::string generated = out.substr(lead.size(), out.size() - lead.size() - 1);
    EXPECT_EQ(generated.size(), 16u);
    EXPECT_NE(user_manager_check_login(fresh, "admin", generated.c_str()), nullptr);
    // The empty text asked for a generated password; it must not have become the password.
    EXPECT_EQ(user_manager_check_login(fresh, "admin", ""), nullptr);
    user_manager_free(fresh);
    // Left in place, this file would keep the tear-down from removing the directory.
    unlink(fresh_path.c_str());
}

TEST_F(Users, GeneratedPasswordIsShownOnlyOnceStored)
{
    // The directory of the users file is missing: nothing keeps the
    // password, so none is shown and the manager says it is unsaved.
    const std::string nowhere = dir + "/missing/users.xml";
    // Once with a generated password and once with a given one; the outcome must be the same.
    for (const char *given : {"", "start-pw"}) {
        user_manager *lost = user_manager_new(nowhere.c_str());
        testing::internal::CaptureStdout();
        // The administrator exists in memory although the save failed, so the return value alone
        // does not tell that it is lost at the next start. The unsaved mark does.
        ASSERT_NE(user_manager_create_first_admin(lost, given), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << given;
        EXPECT_EQ(lost->unsaved, 1) << given;
        user_manager_free(lost);
    }
    testing::internal::CaptureStdout();
    // The same call with a path that can be written: now the password is shown and nothing is left
    // unsaved.
    ASSERT_NE(user_manager_create_first_admin(manager, ""), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(manager->unsaved, 0);
}

TEST_F(Users, SessionKeepsOnlyTheVerifiedUser)
{
    user_object *anna = user_manager_add(manager, "anna", nullptr);
    user_set_password(anna, "secret");
    user_set_password(user_manager_add(manager, "bert", nullptr), "other");
    // Made without a session manager, since user_of_session needs just the record; so it is freed
    // by hand at the end.
    session_object *session = session_object_new();

    EXPECT_EQ(user_of_session(manager, session), nullptr); // no login yet
    variables_set(session->vars, "user", "anna");
    // A password in the session is never checked here (the log-in gate
    // checks passwords): nobody is logged in, and however often the session
    // is asked, the password stays for the gate's check.
    variables_set(session->vars, "password", "secret");
    // Asked twice, because a first call that used up the password would show in the second or in
    // the check after it.
    for (int use = 0; use < 2; ++use)
        EXPECT_EQ(user_of_session(manager, session), nullptr);
    EXPECT_STREQ(variables_get(session->vars, "password"), "secret");
    // The gate's outcome logs the session in and drops the password.
    user_session_verified(session, anna);
    // Once the user is verified the clear password has no further use in the session.
    EXPECT_EQ(variables_get(session->vars, "password"), nullptr);
    EXPECT_EQ(user_of_session(manager, session), anna);
    EXPECT_EQ(user_of_session(manager, session), anna); // still logged in

    variables_set(session->vars, "user", "bert"); // another name without its password
    // The verified user counts only while the "user" variable still names it. The verification
    // itself is kept, so going back to "anna" needs no new one.
    EXPECT_EQ(user_of_session(manager, session), nullptr);
    variables_set(session->vars, "user", "anna");
    EXPECT_EQ(user_of_session(manager, session), anna);

    // A password change ends the login until the session is verified again.
    user_set_password(anna, "new");
    // The session holds a code of the password as it was at verification, and it no longer fits
    // after the change.
    EXPECT_EQ(user_of_session(manager, session), nullptr);
    user_session_verified(session, anna);
    EXPECT_EQ(user_of_session(manager, session), anna);

    // No user as the outcome clears what was verified before, although the variable still names
    // "anna".
    user_session_verified(session, nullptr); // a failed attempt logs out
    EXPECT_EQ(user_of_session(manager, session), nullptr);
    session_object_free(session);
}

TEST_F(Users, CloneIsDeep)
{
    user_object *anna = user_manager_add(manager, "anna", "Anna");
    user_set_password(anna, "pw");
    variables_set(anna->rights, "phone", "#1#");
    user_object *copy = user_object_clone(anna);
    // Both changes are made to the original after cloning. A copy sharing its tables or texts
    // would show "#2#" and refuse "pw".
    variables_set(anna->rights, "phone", "#2#");
    user_set_password(anna, "changed");
    EXPECT_STREQ(user_name(copy), "anna");
    // The copy keeps the id too, so it stands for the same user and not for a new one.
    EXPECT_STREQ(user_id_text(copy), user_id_text(anna));
    EXPECT_STREQ(variables_get(copy->rights, "phone"), "#1#");
    EXPECT_EQ(user_check_password(copy, "pw"), 1);
    // The clone is in no table, so the manager does not free it.
    user_object_free(copy);
}

} // namespace
