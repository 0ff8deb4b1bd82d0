// Tests web sessions: ids, lifetimes and renewal.
#include "server/webdata/session_manager.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/platform/jx_mem.h"
#include "server/webdata/tests/session_login.h"
#include "server/webdata/user_manager.h"

namespace
{

// Time stands still unless a test moves it, which makes each deadline exact to the second.
time_t fake_now = 0;
time_t fake_clock()
{
    return fake_now;
}

int destroyed = 0;
// Frees with jx_free because the tests take their task objects from jx_alloc; the leak test needs
// the two to balance.
void count_destroy(void *object)
{
    ++destroyed;
    jx_free(object);
}

// The manager starts without users. A test about logins makes them, stores them in users for the
// tear-down and hands them to manager->users itself.
class Sessions : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Any start but 0 will do: a last_sweep of 0 means that no sweep has run yet.
        fake_now = 1'000'000;
        destroyed = 0;
        previous = session_set_clock(fake_clock);
        manager = session_manager_new();
    }
    void TearDown() override
    {
        // The manager goes first, while the users it points to still exist, and the clock is put
        // back last.
        session_manager_free(manager);
        user_manager_free(users);
        session_set_clock(previous);
    }
    // Sweeps every 120 seconds up to the given time, as the timer does.
    void sweep_until(time_t until)
    {
        // A single leap would not do: a sweep more than 600 seconds after the last one is taken
        // for a clock jump and restarts the deadlines. For start + 600 the sweeps run at 120, 240,
        // 360 and 480, and the last at 600.
        while (fake_now + 120 < until) {
            fake_now += 120;
            session_expire(manager);
        }
        fake_now = until;
        session_expire(manager);
    }
    // Returns a copy of the id, since a later sweep may free the record.
    std::string new_id() { return session_new(manager)->id; }
    bool exists(const std::string &id) { return session_find(manager, id.c_str()) != nullptr; }

    session_clock previous = nullptr;
    session_manager *manager = nullptr;
    user_manager *users = nullptr;
};

TEST_F(Sessions, IdIsThirtyTwoDigits)
{
    session_object *a = session_new(manager);
    session_object *b = session_new(manager);
    EXPECT_EQ(std::strlen(a->id), 32u);
    EXPECT_EQ(std::strspn(a->id, "0123456789"), 32u);
    EXPECT_STRNE(a->id, b->id);
    EXPECT_EQ(session_find(manager, a->id), a);
}

TEST_F(Sessions, UnauthorizedSessionEndsThirtySecondsAfterRenewal)
{
    users = user_manager_new(nullptr);
    // With a user manager attached, a session without a verified user is held to its idle
    // deadline, 30 seconds after it was made.
    manager->users = users;
    time_t start = fake_now;
    std::string id = new_id();
    sweep_until(start + 29);
    EXPECT_TRUE(exists(id));
    sweep_until(start + 31);
    EXPECT_FALSE(exists(id));
}

TEST_F(Sessions, LoggedInSessionLivesUntilLifetimeEnds)
{
    users = user_manager_new(nullptr);
    user_set_password(user_manager_add(users, "anna", nullptr), "secret");
    manager->users = users;
    time_t start = fake_now;
    session_object *session = session_new(manager);
    std::string id = session->id;
    variables_set(session->vars, "user", "anna");
    // Naming the user in the variable is not enough; the password check is what verifies the
    // session.
    login_session(users, session, "secret");
    // The idle deadline passed at 30 seconds, but a logged-in session is held to its lifetime of
    // 7200.
    sweep_until(start + 7199);
    EXPECT_TRUE(exists(id));
    sweep_until(start + 7201);
    EXPECT_FALSE(exists(id));
}

TEST_F(Sessions, WithoutUserManagerEverySessionCountsAsAuthorized)
{
    time_t start = fake_now;
    std::string id = new_id();
    // manager->users stays null, so the idle deadline, long past after 600 seconds, drops nobody.
    sweep_until(start + 600);
    EXPECT_TRUE(exists(id));
}

TEST_F(Sessions, RenewalMovesTheDeadlines)
{
    users = user_manager_new(nullptr);
    manager->users = users;
    time_t start = fake_now;
    session_object *session = session_new(manager);
    std::string id = session->id;
    fake_now = start + 25;
    // The idle deadline moves from start + 30 to start + 55: the session is still there at 50 and
    // gone at 56.
    session_renew(session);
    sweep_until(start + 50);
    EXPECT_TRUE(exists(id));
    sweep_until(start + 56);
    EXPECT_FALSE(exists(id));
}

TEST_F(Sessions, ClockJumpRestartsDeadlinesInsteadOfDropping)
{
    users = user_manager_new(nullptr);
    manager->users = users;
    // A step of more than 600 seconds in either direction counts as a clock jump; 600 itself does
    // not.
    struct {
        time_t step;
        bool glitch;
    } cases[] = {{-700, true}, {+700, true}, {+601, true}, {+600, false}, {-600, false}};
    for (const auto &c : cases) {
        // Sets last_sweep to the present, so the next sweep sees exactly c.step seconds.
        session_expire(manager);
        session_object *session = session_new(manager);
        std::string id = session->id;
        time_t idle = session->idle_deadline;
        fake_now += c.step;
        session_expire(manager);
        if (c.glitch) {
            ASSERT_TRUE(exists(id)) << c.step;
            EXPECT_EQ(session->idle_deadline, fake_now + 30);
            EXPECT_EQ(session->lifetime_deadline, fake_now + 7200);
            // The lock deadline starts too, although this session was never touched and had none.
            EXPECT_EQ(session->lock_deadline, fake_now + 900);
        } else if (c.step > 0) {
            EXPECT_FALSE(exists(id)) << c.step; // an ordinary sweep: idle deadline passed
        } else {
            ASSERT_TRUE(exists(id)) << c.step;
            // A small step back leaves the deadline alone, so it now lies 630 seconds ahead
            // instead of 30.
            EXPECT_EQ(session->idle_deadline, idle);
        }
        session_delete(manager, id.c_str());
    }
}

TEST_F(Sessions, LockFollowsTheTouch)
{
    session_object *session = session_new(manager);
    EXPECT_EQ(session_is_locked(session), 0);
    fake_now += 5000;
    EXPECT_EQ(session_is_locked(session), 0); // never touched
    session_touch(session);
    fake_now += 900;
    // The session locks after its deadline, not at it: 900 seconds are still open, 901 are locked.
    EXPECT_EQ(session_is_locked(session), 0);
    fake_now += 1;
    EXPECT_EQ(session_is_locked(session), 1);
    session_touch(session);
    EXPECT_EQ(session_is_locked(session), 0);
}

TEST_F(Sessions, OverlongIdsAreRefused)
{
    session_object *session = session_new(manager);
    std::string longer = std::string(session->id) + "1";
    EXPECT_EQ(session_find(manager, longer.c_str()), nullptr);
    // 33 characters, which is refused outright, whereas a well-formed id returns 1 whether or not
    // a record has it.
    EXPECT_EQ(session_delete(manager, longer.c_str()), 0);
    EXPECT_EQ(session_find(manager, nullptr), nullptr);
    EXPECT_EQ(session_delete(manager, "12345"), 1); // unknown but well formed
    EXPECT_EQ(session_find(manager, session->id), session);
    // Copied because the id is part of the record that the deletion frees.
    std::string id = session->id;
    EXPECT_EQ(session_delete(manager, id.c_str()), 1);
    EXPECT_EQ(session_find(manager, id.c_str()), nullptr);
}

TEST_F(Sessions, RekeyGivesANewIdAndKeepsTheRecord)
{
    session_object *session = session_new(manager);
    session_object *other = session_new(manager);
    variables_set(session->vars, "user", "anna");
    session_add_task(session, "menu", jx_alloc(8), 1, count_destroy);
    // Copied, as rekeying writes the new id over the old one in the record.
    const std::string old_id = session->id;
    ASSERT_EQ(session_rekey(manager, session), 1);
    EXPECT_NE(old_id, session->id);
    EXPECT_EQ(std::strlen(session->id), 32u);
    EXPECT_EQ(session_find(manager, old_id.c_str()), nullptr);
    EXPECT_EQ(session_find(manager, session->id), session);
    EXPECT_EQ(session_find(manager, other->id), other);
    EXPECT_STREQ(variables_get(session->vars, "user"), "anna");
    EXPECT_NE(session_find_task(session, "menu", 1), nullptr);
    // The record moves to its new key without being deleted on the way, which would have destroyed
    // the task.
    EXPECT_EQ(destroyed, 0);
    // A record that is not in the table is left alone.
    session_object *loose = session_object_new();
    const std::string loose_id = loose->id;
    EXPECT_EQ(session_rekey(manager, loose), 0);
    EXPECT_EQ(loose_id, loose->id);
    session_object_free(loose);
    session_delete(manager, std::string(session->id).c_str());
    EXPECT_EQ(destroyed, 1);
}

TEST_F(Sessions, TasksAreReplacedAndDestroyed)
{
    session_object *session = session_new(manager);
    void *first = jx_alloc(8);
    void *second = jx_alloc(8);
    EXPECT_EQ(session_add_task(session, "contact", first, 1, count_destroy), 1);
    EXPECT_EQ(session_find_task(session, "contact", 1), first);
    EXPECT_EQ(session_add_task(session, "contact", second, 1, count_destroy), 1);
    // Taking a name again destroys the object that held it, so the caller must not use first any
    // more.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(session_find_task(session, "contact", 1), second);
    // A name that matches with another type finds nothing, so a caller does not get an object of
    // the wrong kind.
    EXPECT_EQ(session_find_task(session, "contact", 0), nullptr);
    EXPECT_EQ(session_find_task(session, "jxset", 1), nullptr);

    session_remove_task(session, "contact");
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(session_find_task(session, "contact", 1), nullptr);

    session_add_task(session, "jxset", jx_alloc(8), 1, count_destroy);
    session_add_task(session, "info", jx_alloc(8), 0, count_destroy);
    session_delete(manager, std::string(session->id).c_str());
    // Two were destroyed above; deleting the session destroys the two still attached.
    EXPECT_EQ(destroyed, 4);
}

TEST_F(Sessions, ListTextShowsUserAndStopsPastTheMaximum)
{
    session_object *a = session_new(manager);
    variables_set(a->vars, "user", "anna");
    session_new(manager);
    safestring *text = safestring_new(64, 64);
    // The length is tested after a line is added, so even a maximum of 0 gives one whole line.
    session_list_text(manager, text, 0);
    std::string one = safestring_cstr(text);
    // The table's order depends on the random ids, so either session may come first: 32 + 2 + 4 +
    // 1 = 39 characters with "anna", or 36 with "-".
    EXPECT_EQ(one.size(), 32u + 2 + (one.find("(anna)") != std::string::npos ? 4 : 1) + 1);
    EXPECT_EQ(one.back(), '\n');

    safestring_clear(text);
    session_list_text(manager, text, 20000);
    std::string all = safestring_cstr(text);
    EXPECT_NE(all.find(std::string(a->id) + "(anna)\n"), std::string::npos);
    EXPECT_NE(all.find("(-)\n"), std::string::npos);
    safestring_free(text);

    // No user manager is attached, and the name in the "user" variable is enough here.
    EXPECT_EQ(session_user_logged_in(manager, "anna"), 1);
    EXPECT_EQ(session_user_logged_in(manager, "bert"), 0);
}

TEST_F(Sessions, LimitDropsAnonymousAndOldestFirst)
{
    users = user_manager_new(nullptr);
    user_set_password(user_manager_add(users, "anna", nullptr), "pw");
    manager->users = users;
    // The limit is tested before a new session enters, so the table can hold one more than the
    // limit.
    session_manager_set_limit(manager, 2);

    session_object *logged_in = session_new(manager); // oldest, but logged in
    variables_set(logged_in->vars, "user", "anna");
    login_session(users, logged_in, "pw");
    std::string logged_in_id = logged_in->id;
    fake_now += 10;
    std::string older = new_id();
    fake_now += 10;
    std::string newer = new_id(); // 3 sessions: not above the limit yet
    EXPECT_TRUE(exists(older));
    fake_now += 10;
    std::string newest = new_id(); // 3 > 2: drop to 2, then enter
    // The oldest anonymous session goes. The logged-in one is older still but is spared.
    EXPECT_FALSE(exists(older));
    EXPECT_TRUE(exists(newer));
    EXPECT_TRUE(exists(logged_in_id));
    EXPECT_TRUE(exists(newest));
}

TEST_F(Sessions, TenThousandSessionsAreSweptWithoutLeaks)
{
    // The fixture's manager was made before tracking began, so it must be gone before the baseline
    // is taken.
    session_manager_free(manager);
    bool was_tracking = jx_mem_tracking();
    jx_mem_set_tracking(true);
    std::size_t baseline = jx_mem_tracked_blocks();

    manager = session_manager_new();
    users = user_manager_new(nullptr);
    manager->users = users;
    for (int i = 0; i < 10000; ++i) {
        session_object *session = session_new(manager);
        // The variable names a user, but nobody is verified, so the idle deadline applies and 31
        // seconds end all the sessions.
        variables_set(session->vars, "user", "nobody");
        session_add_task(session, "contact", jx_alloc(16), 1, count_destroy);
    }
    EXPECT_EQ(hashtab_count(manager->sessions), 10000);
    fake_now += 31;
    session_expire(manager);
    EXPECT_EQ(hashtab_count(manager->sessions), 0);
    EXPECT_EQ(destroyed, 10000);
    session_manager_free(manager);
    user_manager_free(users);
    // Cleared so that the tear-down does not free them a second time.
    manager = nullptr;
    users = nullptr;

    EXPECT_EQ(jx_mem_tracked_blocks(), baseline);
    jx_mem_set_tracking(was_tracking);
}

} // namespace
