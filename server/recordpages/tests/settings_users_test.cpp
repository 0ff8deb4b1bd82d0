// The rights rules of the users page's setters on a user table of its own.
#include "server/recordpages/settings_users.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "server/base/error_log.h"
#include "server/base/login_throttle.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"

namespace
{

class SettingsUsersTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved = web_users;
        web_users = user_manager_new(nullptr);
        admin = user_manager_add(web_users, "admin", "Administrator");
        variables_set(admin->rights, "admin", "1");
        boss = user_manager_add(web_users, "boss", "Second administrator");
        variables_set(boss->rights, "admin", "1");
        keeper = user_manager_add(web_users, "keeper", "User manager");
        variables_set(keeper->rights, "user", "1");
        plain = user_manager_add(web_users, "plain", "Plain user");
    }
    void TearDown() override
    {
        user_manager_free(web_users);
        web_users = saved;
    }
    // Sets the rights box of target as viewer with the given positions on.
    void set_rights(user_object *viewer, user_object *target, std::initializer_list<int> on)
    {
        unsigned char bits[2] = {0, 0};
        for (int i : on)
            bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
        user_field_binding *b =
            user_field_binding_new(nullptr, viewer->user_id, target->user_id, nullptr, UF_RIGHTS);
        user_field_set(b, bits, 2);
        user_field_binding_free(b);
    }
    void set_text(user_object *viewer, user_object *target, int kind, const char *value)
    {
        user_field_binding *b =
            user_field_binding_new(nullptr, viewer->user_id, target->user_id, nullptr, kind);
        user_field_set(b, value, 4);
        user_field_binding_free(b);
    }
    bool has(user_object *user, const char *right) { return user_right_plain(user, right) != nullptr; }

    user_manager *saved = nullptr;
    user_object *admin = nullptr, *boss = nullptr, *keeper = nullptr, *plain = nullptr;
};

// A page's navigator for the user logged in with the password: the
// session, verified as the log-in does, and the navigator that holds it.
struct LoggedIn {
    LoggedIn(user_object *user, const char *password)
    {
        variables_set(session->vars, "user", user_name(user));
        user_set_password(user, password);
        user_session_verified(session, user);
        navigator->session = session;
    }
    ~LoggedIn()
    {
        navigator->session = nullptr;
        navigator_free(navigator);
        session_manager_free(sessions);
    }
    LoggedIn(const LoggedIn &) = delete;
    LoggedIn &operator=(const LoggedIn &) = delete;

    session_manager *sessions = session_manager_new();
    session_object *session = session_new(sessions);
    navigator_object *navigator = navigator_new();
};

constexpr int kPb = 0, kBill = 7, kUser = 9, kAdmin = 10;

TEST_F(SettingsUsersTest, UserHolderCannotGrantOrRemoveAdminOrUser)
{
    set_rights(keeper, plain, {kPb, kUser, kAdmin});
    EXPECT_TRUE(has(plain, "pb"));
    EXPECT_FALSE(has(plain, "user"));
    EXPECT_FALSE(has(plain, "admin"));
    // Nor take them from itself, nor touch administrators at all.
    set_rights(keeper, keeper, {kBill});
    EXPECT_TRUE(has(keeper, "user"));
    EXPECT_TRUE(has(keeper, "bill"));
    set_rights(keeper, boss, {});
    EXPECT_TRUE(has(boss, "admin"));
    set_text(keeper, boss, UF_NAME, "renamed");
    set_text(keeper, boss, UF_PASSWORD, "Stolen-Pw1");
    EXPECT_STREQ(user_name(boss), "boss");
    EXPECT_STREQ(user_password(boss), "");
    // A plain user changes nothing.
    set_rights(plain, plain, {kPb, kUser, kAdmin});
    set_text(plain, plain, UF_NAME, "other");
    EXPECT_FALSE(has(plain, "user"));
    EXPECT_STREQ(user_name(plain), "plain");
}

TEST_F(SettingsUsersTest, AdministratorGrantsAdminWithAllPhonesAndKeepsOwnRights)
{
    set_rights(admin, plain, {kAdmin});
    EXPECT_TRUE(has(plain, "admin"));
    EXPECT_STREQ(user_right_plain(plain, "phone"), "*");
    // Removing one's own "user" stops the walk: "admin" stays untouched.
    variables_set(boss->rights, "user", "1");
    set_rights(boss, boss, {});
    EXPECT_TRUE(has(boss, "user"));
    EXPECT_TRUE(has(boss, "admin"));
}

TEST_F(SettingsUsersTest, NamesAndPasswords)
{
    // "#" names are for administrators; taken names keep the old one.
    set_text(keeper, plain, UF_NAME, "#ldap");
    EXPECT_STREQ(user_name(plain), "plain");
    set_text(keeper, plain, UF_NAME, "keeper");
    EXPECT_STREQ(user_name(plain), "plain");
    set_text(admin, plain, UF_NAME, "#ldap");
    EXPECT_STREQ(user_name(plain), "#ldap");
    // Passwords are stored hashed and never handed out.
    set_text(keeper, plain, UF_PASSWORD, "Plain-Pw-9");
    EXPECT_TRUE(user_check_password(plain, "Plain-Pw-9"));
    user_field_binding *b =
        user_field_binding_new(nullptr, admin->user_id, plain->user_id, nullptr, UF_PASSWORD);
    char *out = nullptr;
    user_field_get(b, &out, 4);
    EXPECT_STREQ(out, "");
    jx_free(out);
    user_field_binding_free(b);
    // An empty post keeps the password.
    set_text(admin, plain, UF_PASSWORD, "");
    EXPECT_TRUE(user_check_password(plain, "Plain-Pw-9"));
}

// A password too long to store is refused: the page's error box tells
// whose password was not changed, and the old one stays.
TEST_F(SettingsUsersTest, PasswordTooLongToStoreIsRefusedWithAMessage)
{
    error_log *log = error_log_new();
    error_log *saved_log = current_error_log;
    current_error_log = log;
    set_text(admin, plain, UF_PASSWORD, "Plain-Pw-9");
    for (const std::size_t length : {USER_PASSWORD_MAX + 1, std::size_t{100 * 1024}}) {
        SCOPED_TRACE(length);
        for (user_object *viewer : {admin, keeper}) {
            set_text(viewer, plain, UF_PASSWORD, std::string(length, 'x').c_str());
            EXPECT_TRUE(user_check_password(plain, "Plain-Pw-9"));
            error_log_entry *entry = error_log_first(log);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->severity, ERROR_LOG_ERROR);
            EXPECT_STREQ(entry->detail, "plain");
            EXPECT_EQ(error_log_next(log, entry), nullptr);
            error_log_purge(log);
        }
    }
    const std::string longest(USER_PASSWORD_MAX, 'y');
    set_text(admin, plain, UF_PASSWORD, longest.c_str());
    EXPECT_TRUE(user_check_password(plain, longest.c_str()));
    EXPECT_EQ(error_log_first(log), nullptr);
    current_error_log = saved_log;
    error_log_free(log);
}

// A user who changes their own password stays logged in under the new
// one (the page sets it, no password is checked again); another user's
// change logs nobody in or out.
TEST_F(SettingsUsersTest, OwnPasswordKeepsTheSession)
{
    LoggedIn own(plain, "Old-Plain-Pw-1");
    session_object *session = own.session;
    ASSERT_EQ(user_of_session(web_users, session), plain);
    user_field_binding *b =
        user_field_binding_new(nullptr, plain->user_id, plain->user_id, own.navigator, UF_PASSWORD);
    user_field_set(b, "New-Plain-Pw-8", 4);
    user_field_binding_free(b);
    EXPECT_EQ(user_of_session(web_users, session), plain);
    EXPECT_EQ(variables_get(session->vars, "password"), nullptr);
    // The administrator sets it again: plain's session no longer holds.
    set_text(admin, plain, UF_PASSWORD, "Admin-Set-Pw-7");
    EXPECT_EQ(user_of_session(web_users, session), nullptr);
}

// The descriptors kept for the administrator follow the page: an
// administrator demoted, renamed or removed there no longer gives his
// addresses his standing, from the next connection on; given the right
// back, they have it again at once.
TEST_F(SettingsUsersTest, ChangesOfRightsMoveTheAddressesStandingAtOnce)
{
    login_throttle_clear();
    login_throttle_set_privileged([](const char *name) {
        const user_object *user = user_manager_find(web_users, name);
        return user && user_is_admin(user);
    });
    login_throttle_succeeded("10.9.0.1", "boss");
    login_throttle_succeeded("10.9.0.2", "plain");
    ASSERT_TRUE(login_throttle_known_privileged("10.9.0.1"));
    set_rights(admin, boss, {kPb});
    EXPECT_FALSE(login_throttle_known_privileged("10.9.0.1"));
    EXPECT_TRUE(login_throttle_known("10.9.0.1")); // an account's address now
    set_rights(admin, boss, {kPb, kAdmin});
    EXPECT_TRUE(login_throttle_known_privileged("10.9.0.1"));
    // Renamed, his addresses go with him.
    set_text(admin, boss, UF_NAME, "chief");
    ASSERT_STREQ(user_name(boss), "chief");
    EXPECT_TRUE(login_throttle_known("10.9.0.1", "chief"));
    EXPECT_FALSE(login_throttle_known("10.9.0.1", "boss"));
    EXPECT_TRUE(login_throttle_known_privileged("10.9.0.1"));
    // Removed: nobody's address any more.
    LoggedIn page(admin, "Admin-Pw-1");
    ASSERT_EQ(user_of_session(web_users, page.session), admin);
    navigator_object *navigator = page.navigator;
    std::string id = user_id_text(plain);
    settings_delete_user_click(navigator, id.data());
    EXPECT_EQ(user_manager_find(web_users, "plain"), nullptr);
    EXPECT_FALSE(login_throttle_known("10.9.0.2"));
    id = user_id_text(boss);
    settings_delete_user_click(navigator, id.data());
    EXPECT_FALSE(login_throttle_known("10.9.0.1"));
    EXPECT_FALSE(login_throttle_known_privileged("10.9.0.1"));
    login_throttle_set_privileged(nullptr);
    login_throttle_clear();
}

} // namespace
