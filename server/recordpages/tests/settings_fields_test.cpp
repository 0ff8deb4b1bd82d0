// The settings fields against the settings table: posted values as the
// widgets hand them over, stored keys and what the getters hand back.
#include "server/recordpages/settings_fields.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "server/base/error_log.h"
#include "server/base/variables.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/settings/tests/settings_fixture.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/tests/session_login.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"

namespace
{

// Drives the settings fields by number and compares the result with the stored ini keys. The four
// helpers bind a field with a null navigator and pass a value with size 4 to settings_load_field
// or settings_save_field. Most tests post through them, then check the key with ini_get and the
// value handed back by the getter. The rights test binds to a real navigator instead, since the
// null one stores without any log-in.
std::string load_text(int field)
{
    char *out = nullptr;
    settings_load_field(settings_field(nullptr, field), &out, 4);
    std::string text = out ? out : "<none>";
    // The getter hands over an allocated text, which the caller releases.
    jx_free(out);
    return text;
}

int load_number(int field)
{
    // An unlikely start value, so that a getter which writes nothing can be told from one that
    // returns 0.
    int out = -12345;
    settings_load_field(settings_field(nullptr, field), &out, 4);
    return out;
}

void save_text(int field, const char *text)
{
    settings_save_field(settings_field(nullptr, field), text, 4);
}

void save_number(int field, int value)
{
    settings_save_field(settings_field(nullptr, field), &value, 4);
}

using SettingsFieldsTest = SettingsTest;

TEST_F(SettingsFieldsTest, TextAndNumberFieldsStoreTheirKeys)
{
    // Field 28 brings a time into the form HH:MM: "7:5" gets its zeros, "8" is taken as a full
    // hour and "1230" is split into 12 and 30. Fields 3 and 30 store the text as posted.
    struct {
        int field;
        const char *posted;
        const char *key;
        const char *stored;
    } cases[] = {
        {28, "7:5", "bill:schedule_time", "07:05"},  {28, "8", "bill:schedule_time", "08:00"},
        {28, "1230", "bill:schedule_time", "12:30"}, {28, "23:59", "bill:schedule_time", "23:59"},
        {3, "my files", "path:files", "my files"},   {30, "0 6 * * 1-5", "bill:schedule_cron", "0 6 * * 1-5"},
    };
    for (const auto &c : cases) {
        save_text(c.field, c.posted);
        EXPECT_STREQ(ini_get(c.key, "-"), c.stored) << c.posted;
        EXPECT_EQ(load_text(c.field), c.stored) << c.posted;
    }
    // Defaults when the key is missing; no row: output untouched.
    EXPECT_EQ(load_number(22), 115200);
    EXPECT_EQ(load_text(1), "59");
    EXPECT_EQ(load_number(7), -12345);
    save_number(7, 3);
    EXPECT_EQ(load_number(7), -12345);
}

TEST_F(SettingsFieldsTest, ScheduleTimeOutsideTheDayIsRefused)
{
    error_log *log = error_log_new();
    error_log *saved = current_error_log;
    current_error_log = log;
    // A valid time is stored first, so a refused post shows as this value staying in place.
    save_text(28, "06:30");
    // "75:80" breaks both limits, "24:00" and "2400" the hour, "12:60" the minute, and "99" is
    // refused as well. Each post must add exactly one log entry.
    for (const char *posted : {"75:80", "24:00", "12:60", "99", "2400"}) {
        const int before = log->count;
        save_text(28, posted);
        EXPECT_STREQ(ini_get("bill:schedule_time", "-"), "06:30") << posted;
        EXPECT_EQ(log->count, before + 1) << posted;
    }
    current_error_log = saved;
    error_log_free(log);
}

TEST_F(SettingsFieldsTest, LanguageIsTwoLettersAsANumber)
{
    ini_set("variant:lng", "en");
    // The first letter counts 256 times: 'e' is 101 and 'n' is 110, so 101 * 256 + 110 = 25966.
    // Below, 25956 is ten less and gives 'd' as the second letter.
    EXPECT_EQ(load_number(34), 25966);
    save_number(34, 25956);
    EXPECT_STREQ(ini_get("variant:lng", ""), "ed");
    ini_set("variant:lng", "x");
    // A missing second letter counts as zero.
    EXPECT_EQ(load_number(34), 'x' * 256);
}

TEST_F(SettingsFieldsTest, OldModelsSwitchAndAjaxTakeEffectAtOnce)
{
    // Any value but 0 is meant to switch on: 7 is stored as "1", and the global legacy_mode
    // follows without a restart.
    save_number(5, 7);
    EXPECT_STREQ(ini_get("variant:legacy", ""), "1");
    EXPECT_EQ(legacy_mode, 1);
    save_number(5, 0);
    EXPECT_STREQ(ini_get("variant:legacy", ""), "0");
    EXPECT_EQ(legacy_mode, 0);

    save_number(45, 0);
    EXPECT_STREQ(ini_get("ui:ajax", ""), "0");
    EXPECT_EQ(ajax_enabled(), 0);
    save_number(45, 1);
    EXPECT_EQ(ajax_enabled(), 1);
}

TEST_F(SettingsFieldsTest, AccessCodeIsScrambledAndNeverHandedOut)
{
    save_text(0, "1234");
    const std::string stored = ini_get("admin:pbx_code", "");
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_EQ(stored.find("1234"), std::string::npos);
    char code[16];
    EXPECT_STREQ(admin_pbx_code(code, sizeof code), "1234");
    // The page gets the mask only; posting it back keeps the code.
    EXPECT_EQ(load_text(0), settings_code_mask);
    // A form sent with the field untouched posts the mask, which must not replace the code.
    save_text(0, settings_code_mask);
    EXPECT_EQ(ini_get("admin:pbx_code", ""), stored);
    // Malformed codes are refused and the stored code stays.
    for (const char *bad : {"12345", "12a4", "12 4"}) {
        save_text(0, bad);
        EXPECT_EQ(ini_get("admin:pbx_code", ""), stored) << bad;
    }
    // Shorter codes are codes too; empty clears.
    save_text(0, "*9#");
    EXPECT_STREQ(admin_pbx_code(code, sizeof code), "*9#");
    save_text(0, "");
    // The default "-" does not come back, so the key is still there with an empty value.
    EXPECT_STREQ(ini_get("admin:pbx_code", "-"), "");
    EXPECT_EQ(load_text(0), "");
    // A stored text that is no scrambled code reads as no code.
    ini_set("admin:pbx_code", "ABCDEFG");
    EXPECT_EQ(load_text(0), "");
}

TEST_F(SettingsFieldsTest, OnlyAnAdministratorsPageStores)
{
    user_manager *saved_users = web_users;
    // A table of its own replaces the global one until the end of the test. No rights are set
    // here; the account named admin counts as administrator all the same.
    web_users = user_manager_new(nullptr);
    user_set_password(user_manager_add(web_users, "admin", "Administrator"), "secret-a");
    user_set_password(user_manager_add(web_users, "anna", "Anna"), "secret-b");
    session_object *session = session_object_new();
    navigator_object *navigator = navigator_new();
    const auto post = [&](int field, const char *text) {
        settings_save_field(settings_field(navigator, field), text, 4);
    };
    const auto log_in = [&](const char *name, const char *password) {
        variables_set(session->vars, "user", name);
        login_session(web_users, session, password);
    };

    // Five refusals in a row: no session, nobody logged in, a user without the right (two fields),
    // and the administrator's name with a wrong password. The keys are checked once after them
    // all.
    post(3, "no session");
    navigator->session = session;
    post(3, "nobody logged in");
    log_in("anna", "secret-b");
    post(3, "anna");
    post(0, "1234");
    log_in("admin", "wrong");
    post(3, "wrong password");
    EXPECT_STREQ(ini_get("path:files", "-"), "-");
    EXPECT_STREQ(ini_get("admin:pbx_code", "-"), "-");
    EXPECT_STREQ(settings_field_id(settings_field(navigator, 3)), "cfg_3");

    log_in("admin", "secret-a");
    post(3, "elsewhere");
    EXPECT_STREQ(ini_get("path:files", "-"), "elsewhere");
    // Each page keeps one binding per field.
    EXPECT_EQ(settings_field(navigator, 3), settings_field(navigator, 3));

    // The navigator is freed before the session it points to, and the global table is put back
    // last.
    navigator_free(navigator);
    session_object_free(session);
    user_manager_free(web_users);
    web_users = saved_users;
}

TEST_F(SettingsFieldsTest, FieldIds)
{
    EXPECT_STREQ(settings_field_id(settings_field(nullptr, 22)), "cfg_22");
    EXPECT_STREQ(settings_field_id(settings_field(nullptr, 0)), "cfg_0");
}

TEST_F(SettingsFieldsTest, WrongSizeIsAViolatedPrecondition)
{
    int value = 0;
    // The call is expected to end the process, so gtest runs it in a child and matches the text
    // against its error output.
    EXPECT_DEATH(settings_load_field(settings_field(nullptr, 22), &value, 8), "settings_fields");
}

} // namespace
