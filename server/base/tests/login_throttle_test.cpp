#include "server/base/login_throttle.h"

#include "server/platform/jx_console.h"
#include "server/platform/jx_path.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

TEST(LoginThrottle, DelayGrowsPerAddressAndIsForgotten)
{
    login_throttle_clear();
    const std::time_t t0 = 1000000;
    const int expected[] = {0, 0, 500, 1000, 2000, 3000, 3000, 3000};
    int count = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(login_throttle_failed("10.0.0.1", t0 + i, &count), expected[i]) << i;
        EXPECT_EQ(count, i + 1);
    }
    for (int i = 0; i < 1100; ++i) // no overflow of the count or the delay
        EXPECT_EQ(login_throttle_failed("10.0.0.1", t0 + 10), LOGIN_THROTTLE_MAX_MS);
    // Another address is not slowed by the first one's failures.
    EXPECT_EQ(login_throttle_failed("10.0.0.2", t0 + 10), 0);
    // A quiet quarter of an hour forgets them.
    for (int i = 0; i < 5; ++i)
        login_throttle_failed("10.0.0.2", t0 + 20);
    EXPECT_EQ(login_throttle_failed("10.0.0.2", t0 + 20 + LOGIN_THROTTLE_FORGET_SECONDS + 1), 0);
}

// A good login forgets only its own user's failures: a guesser's own
// account does not wipe the guesses at another one.
TEST(LoginThrottle, AGoodLoginForgetsOnlyItsOwnUsersFailures)
{
    login_throttle_clear();
    const std::time_t t0 = 2000000;
    std::vector<std::string> told;
    static std::vector<std::string> *g_told;
    g_told = &told;
    login_throttle_set_pause([](const char *address, int ms, int failures) {
        g_told->push_back(std::string(address) + " " + std::to_string(ms) + " " + std::to_string(failures));
    });
    int count = 0;
    for (int round = 0; round < 4; ++round) {
        login_throttle_failed("10.0.0.1", t0, &count, "admin");
        login_throttle_failed("10.0.0.1", t0, &count, "admin");
        login_throttle_succeeded("10.0.0.1", "mallory");
    }
    EXPECT_EQ(count, 8);
    EXPECT_EQ(login_throttle_failures("10.0.0.1"), 8);
    EXPECT_EQ(login_throttle_failed("10.0.0.1", t0, &count, "admin"), LOGIN_THROTTLE_MAX_MS);
    // The user's own failures go with its login; a login without a name
    // forgets nothing.
    login_throttle_failed("10.0.0.1", t0, &count, "anna");
    login_throttle_succeeded("10.0.0.1");
    EXPECT_EQ(login_throttle_failures("10.0.0.1"), 10);
    login_throttle_succeeded("10.0.0.1", "anna");
    EXPECT_EQ(login_throttle_failures("10.0.0.1"), 9);
    login_throttle_succeeded("10.0.0.1", "admin");
    EXPECT_EQ(login_throttle_failures("10.0.0.1"), 0);
    EXPECT_EQ(login_throttle_failed("10.0.0.1", t0, &count, "admin"), 0);
    // Names beyond the few kept are counted, and no login forgets them.
    login_throttle_clear();
    for (int i = 0; i < 20; ++i)
        login_throttle_failed("10.0.0.2", t0, &count, ("name" + std::to_string(i)).c_str());
    for (int i = 0; i < 20; ++i)
        login_throttle_succeeded("10.0.0.2", ("name" + std::to_string(i)).c_str());
    EXPECT_GT(login_throttle_failures("10.0.0.2"), 2);
    // The password checker hears of every change of an address's delay.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "10.0.0.1 0 1");
    EXPECT_EQ(told[2], "10.0.0.1 0 2");
    login_throttle_set_pause(nullptr);
    login_throttle_clear();
}

TEST(LoginThrottle, TableStaysBounded)
{
    login_throttle_clear();
    for (int i = 0; i < 10000; ++i)
        login_throttle_failed(("a" + std::to_string(i)).c_str(), 5000);
    // The address failing now is still counted after the flood.
    login_throttle_failed("victim", 5001);
    login_throttle_failed("victim", 5001);
    EXPECT_EQ(login_throttle_failed("victim", 5001), 500);
    login_throttle_clear();
}

// Failures made from many other addresses cannot push out an address that
// is being delayed: the table gives up the ones that delay nothing.
TEST(LoginThrottle, AFloodOfOtherAddressesDoesNotWipeADelayedOne)
{
    login_throttle_clear();
    for (int i = 0; i < 4; ++i)
        login_throttle_failed("victim", 5000);
    for (int i = 0; i < 10000; ++i)
        login_throttle_failed(("b" + std::to_string(i)).c_str(), 5001 + i / 100);
    EXPECT_EQ(login_throttle_failed("victim", 5200), 2000);
    // With the table full of delayed addresses, failures of new ones are
    // still counted, together.
    login_throttle_clear();
    for (int i = 0; i < 4096; ++i)
        for (int k = 0; k < 3; ++k)
            login_throttle_failed(("c" + std::to_string(i)).c_str(), 6000);
    login_throttle_failed("new-1", 6001);
    login_throttle_failed("new-2", 6001);
    EXPECT_EQ(login_throttle_failed("new-3", 6001), 500);
    EXPECT_EQ(login_throttle_failed("c7", 6001), 1000);
    login_throttle_clear();
}

// A refusal that hashed nothing (an empty password) costs its sender
// nothing: a flood of them must not fill the table, which would put every
// new address's failures into the shared entry and slow its first typo.
TEST(LoginThrottle, FailuresWithoutAHashCannotFillTheTable)
{
    login_throttle_clear();
    for (int i = 0; i < 5000; ++i)
        for (int k = 0; k < 3; ++k)
            login_throttle_failed(("e" + std::to_string(i)).c_str(), 7000, nullptr, "admin", false);
    for (int i = 0; i < 8; ++i) {
        const std::string address = "typo-" + std::to_string(i);
        int count = 0;
        EXPECT_EQ(login_throttle_failed(address.c_str(), 7001, &count, "anna"), 0) << address;
        EXPECT_EQ(count, 1) << address;
        EXPECT_EQ(login_throttle_failures(address.c_str()), 1) << address;
    }
    // Such failures still slow their own address while it is in the table.
    EXPECT_EQ(login_throttle_failed("e4999", 7001, nullptr, "admin", false), 1000);
    login_throttle_clear();
}

TEST(LoginThrottle, AddressesThatLoggedInAreKnownPerUserUpToABound)
{
    login_throttle_clear();
    EXPECT_FALSE(login_throttle_known("10.1.0.1"));
    login_throttle_failed("10.1.0.1", 8000, nullptr, "admin");
    EXPECT_FALSE(login_throttle_known("10.1.0.1")); // a failure is no log-in
    login_throttle_succeeded("10.1.0.1", "admin");
    EXPECT_TRUE(login_throttle_known("10.1.0.1"));
    EXPECT_TRUE(login_throttle_known("10.1.0.1", "admin"));
    EXPECT_FALSE(login_throttle_known("10.1.0.1", "anna"));
    // One account logging in from ever new addresses pushes out only its
    // own oldest ones, never another user's.
    for (std::size_t i = 0; i < 1100; ++i) {
        if (i == LOGIN_THROTTLE_KNOWN_PER_USER / 2)
            login_throttle_succeeded("k0", "anna"); // logs in again: stays
        login_throttle_succeeded(("k" + std::to_string(i)).c_str(), "anna");
    }
    EXPECT_TRUE(login_throttle_known("10.1.0.1", "admin"));
    EXPECT_TRUE(login_throttle_known("k1099", "anna"));
    EXPECT_TRUE(login_throttle_known("k1099"));
    EXPECT_FALSE(login_throttle_known("k1"));
    EXPECT_FALSE(login_throttle_known("k1", "anna"));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < 1100; ++i)
        kept += login_throttle_known(("k" + std::to_string(i)).c_str(), "anna");
    EXPECT_EQ(kept, LOGIN_THROTTLE_KNOWN_PER_USER);
    // An address two users know stays known while one of them keeps it.
    login_throttle_succeeded("10.1.0.2", "admin");
    login_throttle_succeeded("10.1.0.2", "anna");
    for (std::size_t i = 0; i < LOGIN_THROTTLE_KNOWN_PER_USER; ++i)
        login_throttle_succeeded(("m" + std::to_string(i)).c_str(), "anna");
    EXPECT_FALSE(login_throttle_known("10.1.0.2", "anna"));
    EXPECT_TRUE(login_throttle_known("10.1.0.2"));
    login_throttle_clear();
    EXPECT_FALSE(login_throttle_known("10.1.0.1"));
}

bool g_anna_privileged = false;

// The addresses an administrator logged in from are told apart from those
// only other accounts did (the descriptors kept for him follow them), by
// the predicate installed, however many users know an address.
TEST(LoginThrottle, TheAddressesOfPrivilegedUsersAreToldApart)
{
    login_throttle_clear();
    g_anna_privileged = false;
    login_throttle_succeeded("10.2.0.1", "admin");
    login_throttle_succeeded("10.2.0.2", "anna");
    login_throttle_succeeded("10.2.0.3", "ftp:alice");
    // Nobody is privileged without a predicate.
    EXPECT_FALSE(login_throttle_known_privileged("10.2.0.1"));
    // Installed, it is asked for every user known.
    login_throttle_set_privileged([](const char *user) {
        return std::strcmp(user, "admin") == 0 || (g_anna_privileged && std::strcmp(user, "anna") == 0);
    });
    EXPECT_TRUE(login_throttle_privileged("admin"));
    EXPECT_FALSE(login_throttle_privileged("ftp:alice"));
    const struct {
        const char *address;
        bool privileged;
    } before[] = {{"10.2.0.1", true}, {"10.2.0.2", false}, {"10.2.0.3", false}, {"10.2.0.9", false}};
    for (const auto &c : before)
        EXPECT_EQ(login_throttle_known_privileged(c.address), c.privileged) << c.address;
    // Another account at the administrator's address takes nothing from it;
    // he at another account's address makes it his.
    login_throttle_succeeded("10.2.0.1", "ftp:alice");
    login_throttle_succeeded("10.2.0.3", "admin");
    EXPECT_TRUE(login_throttle_known_privileged("10.2.0.1"));
    EXPECT_TRUE(login_throttle_known_privileged("10.2.0.3"));
    // Rights given count from the account's next log-in.
    g_anna_privileged = true;
    EXPECT_FALSE(login_throttle_known_privileged("10.2.0.2"));
    login_throttle_succeeded("10.2.0.4", "anna");
    EXPECT_TRUE(login_throttle_known_privileged("10.2.0.2"));
    EXPECT_TRUE(login_throttle_known_privileged("10.2.0.4"));
    // His addresses pushed out by newer ones are his no more.
    for (std::size_t i = 0; i < LOGIN_THROTTLE_KNOWN_PER_USER; ++i)
        login_throttle_succeeded(("10.3.0." + std::to_string(i)).c_str(), "admin");
    EXPECT_FALSE(login_throttle_known_privileged("10.2.0.1"));
    EXPECT_TRUE(login_throttle_known("10.2.0.1")); // alice's still
    EXPECT_TRUE(login_throttle_known_privileged("10.3.0.0"));
    login_throttle_set_privileged(nullptr);
    EXPECT_FALSE(login_throttle_known_privileged("10.3.0.0"));
    login_throttle_clear();
}

// A connection asks by its address's number what the look-ups by text
// tell, as log-ins, rights and removals change it; a text that is no IPv4
// address (a row written by hand) is known by its text, and by no number.
TEST(LoginThrottle, AnAddressIsKnownByItsNumberAsByItsText)
{
    login_throttle_clear();
    login_throttle_set_privileged([](const char *user) { return std::strcmp(user, "admin") == 0; });
    login_throttle_succeeded("10.5.0.1", "admin");
    login_throttle_succeeded("10.5.0.1", "anna");
    login_throttle_succeeded("10.5.0.2", "anna");
    login_throttle_succeeded("host-a", "anna");
    auto number = [](const char *text) {
        in_addr a{};
        EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
        return a.s_addr;
    };
    struct row {
        const char *address;
        login_known standing;
    };
    auto expect = [&](const char *step, std::initializer_list<row> rows) {
        SCOPED_TRACE(step);
        for (const row &r : rows) {
            EXPECT_EQ(login_throttle_known_address(number(r.address)), r.standing) << r.address;
            EXPECT_EQ(login_throttle_known(r.address), r.standing != login_known::nobody) << r.address;
            EXPECT_EQ(login_throttle_known_privileged(r.address), r.standing == login_known::privileged)
                << r.address;
        }
    };
    expect("logged in", {{"10.5.0.1", login_known::privileged},
                         {"10.5.0.2", login_known::account},
                         {"10.5.0.3", login_known::nobody},
                         {"0.0.0.0", login_known::nobody}});
    EXPECT_TRUE(login_throttle_known("host-a"));
    login_throttle_forget_user("admin");
    expect("the administrator removed",
           {{"10.5.0.1", login_known::account}, {"10.5.0.2", login_known::account}});
    login_throttle_forget_user("anna");
    expect("both removed", {{"10.5.0.1", login_known::nobody}, {"10.5.0.2", login_known::nobody}});
    EXPECT_FALSE(login_throttle_known("host-a"));
    login_throttle_set_privileged(nullptr);
    login_throttle_clear();
}

} // namespace

namespace
{

struct temp_dir {
    std::string path;
    temp_dir()
    {
        char name[] = "/tmp/login_known_XXXXXX";
        path = mkdtemp(name);
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
};

} // namespace

bool g_bob_admin = true;

// A change of rights told (the users page) moves the standing of every
// address of the user at once, not at its next log-in; a removed user's
// addresses stand by their other users only, in memory and in the file.
TEST(LoginThrottle, AChangeOfRightsOrARemovedUserCountsAtOnce)
{
    temp_dir dir;
    const std::string file = dir.path + "/login_known";
    login_throttle_clear();
    ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
    g_bob_admin = true;
    login_throttle_set_privileged(
        [](const char *user) { return g_bob_admin && std::strcmp(user, "bob") == 0; });
    login_throttle_succeeded("10.4.0.1", "bob");
    login_throttle_succeeded("10.4.0.2", "bob");
    login_throttle_succeeded("10.4.0.2", "alice");
    struct standing {
        bool known, privileged;
    };
    auto expect = [](const char *step, standing first, standing shared) {
        SCOPED_TRACE(step);
        EXPECT_EQ(login_throttle_known("10.4.0.1"), first.known);
        EXPECT_EQ(login_throttle_known_privileged("10.4.0.1"), first.privileged);
        EXPECT_EQ(login_throttle_known("10.4.0.2"), shared.known);
        EXPECT_EQ(login_throttle_known_privileged("10.4.0.2"), shared.privileged);
    };
    expect("an administrator", {true, true}, {true, true});
    g_bob_admin = false;
    login_throttle_restate("bob");
    expect("demoted", {true, false}, {true, false});
    login_throttle_restate("bob"); // told twice: nothing counted twice
    g_bob_admin = true;
    login_throttle_restate("bob");
    expect("an administrator again", {true, true}, {true, true});
    // Renamed, the addresses go with the name, standing as it does.
    login_throttle_rename_user("bob", "robert");
    EXPECT_TRUE(login_throttle_known("10.4.0.1", "robert"));
    EXPECT_FALSE(login_throttle_known("10.4.0.1", "bob"));
    expect("renamed to a name without rights", {true, false}, {true, false});
    login_throttle_rename_user("robert", "bob");
    expect("named back", {true, true}, {true, true});
    login_throttle_restate("nobody");
    login_throttle_forget_user("nobody");
    login_throttle_forget_user("bob");
    expect("removed", {false, false}, {true, false});
    login_throttle_flush_known();
    // Not known again after a restart either.
    login_throttle_clear();
    ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
    expect("after a restart", {false, false}, {true, false});
    EXPECT_TRUE(login_throttle_known("10.4.0.2", "alice"));
    login_throttle_set_privileged(nullptr);
    login_throttle_clear();
}

// The addresses users logged in from come back after a restart (a new
// load of the file), in the order they were used, with names that hold
// bytes a line cannot; the file is private and written whole.
TEST(LoginThrottle, KnownAddressesSurviveARestart)
{
    temp_dir dir;
    const std::string file = dir.path + "/login_known";
    login_throttle_clear();
    ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
    const std::string odd = std::string("odd\tname%\n") + "\x01";
    login_throttle_succeeded("10.1.0.1", "admin");
    login_throttle_succeeded("10.1.0.2", odd.c_str());
    for (std::size_t i = 0; i < LOGIN_THROTTLE_KNOWN_PER_USER; ++i)
        login_throttle_succeeded(("10.2.0." + std::to_string(i + 1)).c_str(), "anna");
    login_throttle_flush_known();
    struct stat st {
    };
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    login_throttle_clear(); // the restart
    EXPECT_FALSE(login_throttle_known("10.1.0.1", "admin"));
    ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
    EXPECT_TRUE(login_throttle_known("10.1.0.1", "admin"));
    EXPECT_FALSE(login_throttle_known("10.1.0.1", "anna"));
    EXPECT_TRUE(login_throttle_known("10.1.0.2", odd.c_str()));
    // One more of anna's pushes out her oldest, as before the restart.
    login_throttle_succeeded("10.2.0.99", "anna");
    EXPECT_FALSE(login_throttle_known("10.2.0.1", "anna"));
    EXPECT_TRUE(login_throttle_known("10.2.0.2", "anna"));

    // A file that cannot be read is never written over.
    login_throttle_clear();
    const std::string unreadable = dir.path + "/dir";
    std::filesystem::create_directory(unreadable);
    EXPECT_EQ(login_throttle_keep_known(unreadable.c_str()), 0);
    login_throttle_succeeded("10.1.0.1", "admin");
    EXPECT_TRUE(std::filesystem::is_directory(unreadable));
    login_throttle_clear();
}

namespace
{

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A writer that holds its first write until the test lets it go, and
// keeps the text of every write.
struct held_writer {
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    std::vector<std::string> texts;

    static held_writer *current;
    static int write(const char *path, const char *data, std::size_t length, mode_t mode)
    {
        held_writer &w = *current;
        std::unique_lock hold(w.lock);
        w.texts.emplace_back(data, length);
        w.changed.notify_all();
        w.changed.wait(hold, [&w] { return !w.held; });
        hold.unlock();
        return jx_path_write_file(path, data, length, mode);
    }
    void wait_for_writes(std::size_t count)
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return texts.size() >= count; });
    }
    void release()
    {
        std::lock_guard hold(lock);
        held = false;
        changed.notify_all();
    }
};
held_writer *held_writer::current = nullptr;

std::vector<std::string> g_console;

} // namespace

// Log-ins while a write of the file is under way return without waiting
// for it, and all of them together make one more write, of the latest
// state: with a slow disk a burst of log-ins costs two writes, not one
// each.
TEST(LoginThrottle, ChangesDuringAWriteMakeOneMoreWriteOfTheLatestState)
{
    temp_dir dir;
    const std::string file = dir.path + "/login_known";
    login_throttle_clear();
    held_writer writer;
    held_writer::current = &writer;
    login_throttle_set_known_writer(held_writer::write);
    ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
    login_throttle_succeeded("10.5.0.1", "admin");
    writer.wait_for_writes(1); // held in flight from here on
    for (int i = 0; i < 100; ++i)
        login_throttle_succeeded(("10.5.1." + std::to_string(i)).c_str(), "anna");
    for (int i = 0; i < 20; ++i)
        login_throttle_succeeded(("10.5.2." + std::to_string(i)).c_str(),
                                 ("user" + std::to_string(i)).c_str());
    login_throttle_succeeded("10.5.0.1", "admin"); // known: its order changes only
    EXPECT_EQ(writer.texts.size(), 1u);
    writer.release();
    login_throttle_flush_known();
    ASSERT_EQ(writer.texts.size(), 2u);
    EXPECT_EQ(writer.texts[0], "10.5.0.1\tadmin\n");
    // The second write holds the latest state, oldest log-in first: anna's
    // last 16 addresses, the twenty users, then admin's log-in again.
    std::string latest;
    for (int i = 100 - static_cast<int>(LOGIN_THROTTLE_KNOWN_PER_USER); i < 100; ++i)
        latest += "10.5.1." + std::to_string(i) + "\tanna\n";
    for (int i = 0; i < 20; ++i)
        latest += "10.5.2." + std::to_string(i) + "\tuser" + std::to_string(i) + "\n";
    latest += "10.5.0.1\tadmin\n";
    EXPECT_EQ(writer.texts[1], latest);
    EXPECT_EQ(file_text(file), latest);
    login_throttle_set_known_writer(nullptr);
    login_throttle_clear();
    // Forgetting everything first writes what is pending.
    ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
    login_throttle_succeeded("10.5.0.2", "admin");
    login_throttle_clear();
    EXPECT_EQ(file_text(file), latest + "10.5.0.2\tadmin\n");
    login_throttle_clear();
}

// A file that cannot be written is told once, however many writes fail
// (a flood of log-ins from new addresses makes one write after another),
// and once more when a write goes through again.
TEST(LoginThrottle, AFileThatCannotBeWrittenIsToldOnceEachWay)
{
    temp_dir dir;
    const std::string file = dir.path + "/login_known";
    login_throttle_clear();
    ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
    std::filesystem::create_directory(file);
    g_console.clear();
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    for (int i = 0; i < 5; ++i) {
        login_throttle_succeeded(("10.6.0." + std::to_string(i)).c_str(), "anna");
        login_throttle_flush_known();
    }
    std::filesystem::remove(file);
    login_throttle_succeeded("10.6.1.1", "anna");
    login_throttle_flush_known();
    jx_console_flush();
    jx_console_set_callback(nullptr);
    ASSERT_EQ(g_console.size(), 2u);
    EXPECT_NE(g_console[0].find("login: cannot write " + file + ": "), std::string::npos) << g_console[0];
    EXPECT_NE(g_console[1].find("login: " + file + " is written again"), std::string::npos) << g_console[1];
    EXPECT_NE(file_text(file).find("10.6.1.1\tanna\n"), std::string::npos);
    login_throttle_clear();
}

// Lines that are no rows (too long for one, without a tab, empty) are
// skipped whole, whatever their length: no part of a long line is read as
// a row of its own.  A row may end in a carriage return or without a line
// feed.
TEST(LoginThrottle, TheFileIsReadByWholeLines)
{
    temp_dir dir;
    const std::string file = dir.path + "/login_known";
    const std::string long_address(70, '1');
    const struct {
        std::string text;
        std::vector<std::pair<const char *, const char *>> known, unknown;
    } cases[] = {
        {std::string(511, 'x') + "10.6.0.1\tmallory\n10.6.0.2\tadmin\n",
         {{"10.6.0.2", "admin"}},
         {{"10.6.0.1", "mallory"}}},
        {"10.6.0.3\t" + std::string(5000, 'n') + "\n10.6.0.4\tanna\r\n\n",
         {{"10.6.0.4", "anna"}},
         {{"10.6.0.3", nullptr}}},
        {"10.6.0.5\tmallory" + std::string(300, 'y') + "\n\tadmin\nno tab\n10.6.0.6\tanna",
         {{"10.6.0.6", "anna"}},
         {{"10.6.0.5", nullptr}}},
        {long_address + "\tadmin\n10.6.0.7\tod%09d\n",
         {{"10.6.0.7", "od\td"}},
         {{long_address.c_str(), nullptr}}},
    };
    for (const auto &c : cases) {
        login_throttle_clear();
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
        for (const auto &[address, user] : c.known)
            EXPECT_TRUE(login_throttle_known(address, user)) << address;
        for (const auto &[address, user] : c.unknown)
            EXPECT_FALSE(login_throttle_known(address, user)) << address;
    }
    login_throttle_clear();
}

// A file beyond the bounds (a hand-made one, or one of an older version)
// is read to the bounds: the latest users stay, each with its latest
// addresses, and the console says how many were read and that the rest
// was dropped.  The next write holds only what was kept.
TEST(LoginThrottle, AFileBeyondTheBoundsIsReadToThem)
{
    temp_dir dir;
    const std::string file = dir.path + "/login_known";
    constexpr std::size_t users = LOGIN_THROTTLE_KNOWN_USERS + 1000;
    {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < users; ++i)
            out << "10.7." << i / 250 << '.' << i % 250 << "\tu" << i << '\n';
        for (int i = 0; i < 40; ++i) // the newest user has too many
            out << "10.8.0." << i << "\tu" << users - 1 << '\n';
    }
    login_throttle_clear();
    g_console.clear();
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    ASSERT_EQ(login_throttle_keep_known(file.c_str()), 1);
    jx_console_flush();
    jx_console_set_callback(nullptr);
    EXPECT_FALSE(login_throttle_known("10.7.3.249", "u999"));
    EXPECT_TRUE(login_throttle_known("10.7.4.0", "u1000"));
    EXPECT_TRUE(login_throttle_known("10.7.20.94", "u5094"));
    EXPECT_FALSE(login_throttle_known("10.7.20.95", "u5095"));
    EXPECT_FALSE(login_throttle_known("10.8.0.23", "u5095"));
    EXPECT_TRUE(login_throttle_known("10.8.0.24", "u5095"));
    EXPECT_TRUE(login_throttle_known("10.8.0.39", "u5095"));
    ASSERT_EQ(g_console.size(), 1u);
    EXPECT_NE(g_console[0].find("4096 users read"), std::string::npos) << g_console[0];
    EXPECT_NE(g_console[0].find("dropped"), std::string::npos) << g_console[0];
    // The next write keeps the bounds.
    login_throttle_succeeded("10.9.0.1", "admin");
    login_throttle_flush_known();
    const std::string text = file_text(file);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              (LOGIN_THROTTLE_KNOWN_USERS - 2) + LOGIN_THROTTLE_KNOWN_PER_USER + 1);
    EXPECT_EQ(text.find("\tu1000\n"), std::string::npos); // pushed out by admin
    EXPECT_NE(text.find("\tu1001\n"), std::string::npos);
    login_throttle_clear();
}

namespace
{

std::vector<std::string> g_logged;

// The refusal's line shows the name as the other logs show a client's
// text in quotes: control bytes and the quote as "%XX", one line whatever
// the name holds; a long name is cut, never the line's end.
TEST(LoginThrottle, RefusalLinesShowTheNameEscaped)
{
    login_throttle_clear();
    login_throttle_set_log([](const char *line) { g_logged.emplace_back(line); });
    const struct {
        std::string user;
        const char *shown;
    } cases[] = {
        {"anna", "anna"},
        {"ev\x1b[2Je", "ev%1B[2Je"},
        {"a\"b\r\nc", "a%22b%0D%0Ac"},
        {"tab\there\x7f", "tab%09here%7F"},
        {std::string(64, '\x01') + "rest", nullptr},
    };
    for (const auto &c : cases) {
        g_logged.clear();
        login_throttle_refused("door", c.user.c_str(), "10.9.0.1");
        ASSERT_EQ(g_logged.size(), 1u);
        std::string shown = c.shown ? c.shown : "";
        if (!c.shown)
            for (int i = 0; i < 64; ++i)
                shown += "%01";
        EXPECT_EQ(g_logged[0].substr(0, g_logged[0].find(" (")),
                  "door: login failed: user \"" + shown + "\" from 10.9.0.1")
            << c.user;
    }
    login_throttle_set_log(nullptr);
    login_throttle_clear();
}

} // namespace
