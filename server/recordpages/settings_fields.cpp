// The settings fields: one row per field number, read and written through
// the jxsock.ini table.
#include "server/recordpages/settings_fields.h"
#include "server/recordpages/settings_pages.h"
#include "server/shell/ldap_agent.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include <map>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/error_log.h"
#include "server/base/tools.h"
#include "server/base/tools_date.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webfw/navigation_loop.h"

namespace
{

// Reads and writes numbered settings of jxsock.ini on behalf of page widgets. settings_field hands
// out a binding of field number and navigator, which the widget gives back to the getter, the
// setter and the id function. Getter and setter look the number up in kFields to learn the key,
// value kind and default. The setter first checks through the binding whether the session may
// store, then converts the value by its kind and applies the row's effect in the running server.
// Stored values wait in memory, flagged by g_unsaved, until settings_fields_save writes the file.
enum field_kind { TEXT, NUMBER, CODE, LANGUAGE };
enum field_effect { NONE, LEGACY, NUMBER_PLAN, SCHEDULE_TIME, LDAP, AJAX };

// Numbers must stay unique, because row_of returns the first match, and stable, because pages and
// widget ids use them.
struct field_row {
    int number;
    const char *key;
    field_kind kind;
    const char *def;
    // What the setter does besides a plain store; the getter ignores it.
    field_effect effect;
};

// The numbers have gaps, so a row is found by its number and not by its index: field 10 is the
// seventh row.
constexpr field_row kFields[] = {
    {0, "admin:pbx_code", CODE, "", NONE},
    {1, "admin:msn", TEXT, "59", NONE},
    {2, "gimmick:fn_pattern", TEXT, "", NONE},
    {3, "path:files", TEXT, "files", NONE},
    {4, "admin:rp", TEXT, "", NONE},
    {5, "variant:legacy", NUMBER, "0", LEGACY},
    {10, "bill:cbc_prefix_1", TEXT, "010", NONE},
    {11, "bill:cbc_len_1", TEXT, "5", NONE},
    {12, "bill:cbc_prefix_2", TEXT, "0100", NONE},
    {13, "bill:cbc_len_2", TEXT, "6", NONE},
    {14, "bill:cbc_prefix_3", TEXT, "", NONE},
    {15, "bill:cbc_len_3", TEXT, "0", NONE},
    {16, "bill:cbc_prefix_4", TEXT, "", NONE},
    {17, "bill:cbc_len_4", TEXT, "0", NONE},
    {20, "contact:mobile_codes", TEXT, "015,016,017", NONE},
    {21, "country:np", NUMBER, "0", NUMBER_PLAN},
    {22, "device:serialspeed", NUMBER, "115200", NONE},
    {23, "cti:cl", NUMBER, "1", NONE},
    {24, "cti:days", NUMBER, "7", NONE},
    {25, "contact:country_code", TEXT, "49", NONE},
    {26, "contact:foreign_prefix", TEXT, "00", NONE},
    {27, "bill:schedule_day", NUMBER, "0", NONE},
    {28, "bill:schedule_time", TEXT, "00:00", SCHEDULE_TIME},
    {29, "bill:schedule_active", NUMBER, "0", NONE},
    {30, "bill:schedule_cron", TEXT, "", NONE},
    {31, "cti:cl_pbx", NUMBER, "0", NONE},
    {32, "device:flow_ctl", NUMBER, "0", NONE},
    {33, "contact:ldap", NUMBER, "0", LDAP},
    {34, "variant:lng", LANGUAGE, "de", NONE},
    {40, "update:url_windows", TEXT, "", NONE},
    {41, "update:url_macosx", TEXT, "", NONE},
    {42, "update:url_linux-x86", TEXT, "", NONE},
    {45, "ui:ajax", NUMBER, "1", AJAX},
};

// What a widget's user data points to. A null navigator marks a field of the server's own.
struct field_binding {
    long number;
    navigator_object *navigator;
};

// The bindings of a navigator's pages by field number.
using field_bindings = std::map<long, field_binding>;

// Passed to navigator_object_add with the map, so bindings handed out for a navigator must not be
// used after it is gone.
void free_field_bindings(void *bindings)
{
    delete static_cast<field_bindings *>(bindings);
}

const field_binding *binding_of(void *field)
{
    return static_cast<const field_binding *>(field);
}

// With a navigator, a missing session or user table refuses the store instead of letting it
// through.
bool may_store(const field_binding *binding)
{
    if (!binding->navigator)
        return true;
    session_object *session = binding->navigator->session;
    return session && web_users && user_is_admin(user_of_session(web_users, session));
}

const field_row *row_of(void *field)
{
    const long number = binding_of(field)->number;
    for (const field_row &row : kFields)
        if (row.number == number)
            return &row;
    return nullptr;
}

// The longest code the page takes; the link compares codes of any length.
constexpr std::size_t kCodeMax = 4;

// strspn gives the length of the leading run of allowed characters, so "12x4" yields 2 against a
// length of 4 and fails. Empty text fails too, which is why save_code handles clearing before it
// asks here.
bool valid_code(const char *text)
{
    const std::size_t length = std::strlen(text);
    return length >= 1 && length <= kCodeMax && std::strspn(text, "0123456789*#") == length;
}

void save_code(const char *posted)
{
    // The mask stands for the stored code, which never leaves the server.
    if (std::strcmp(posted, settings_code_mask) == 0)
        return;
    if (!*posted) {
        ini_set("admin:pbx_code", "");
        return;
    }
    if (!valid_code(posted))
        return;
    // Ten bytes for a code of at most four characters: scramble_code works in this buffer, and its
    // result is stored, not the posted text.
    char buffer[2 * kCodeMax + 2] = {};
    std::snprintf(buffer, sizeof buffer, "%s", posted);
    scramble_code(buffer, sizeof buffer);
    ini_set("admin:pbx_code", buffer);
}

// atoi turns a stored text that is no number into 0, not into the row's default.
int number_of(const field_row &row)
{
    return std::atoi(ini_get(row.key, row.def));
}

void store_number(const field_row &row, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%i", value);
    ini_set(row.key, text);
}

} // namespace

void *settings_field(navigator_object *navigator, int number)
{
    static field_bindings server_fields;
    field_bindings *bindings = &server_fields;
    if (navigator) {
        bindings = static_cast<field_bindings *>(navigator_object_get(navigator, "settings_fields"));
        if (!bindings) {
            bindings = new field_bindings;
            navigator_object_add(navigator, "settings_fields", bindings, free_field_bindings);
        }
    }
    // Asking again for a number returns the same binding. std::map does not move its nodes, so
    // pointers held by widgets stay valid while further fields are added.
    return &bindings->try_emplace(number, field_binding{number, navigator}).first->second;
}

const char *const settings_code_mask = "xxxx";

void settings_load_field(void *field, void *out, int size)
{
    JX_ASSERT(size == 4);
    const field_row *row = row_of(field);
    if (!row)
        return;
    switch (row->kind) {
    case TEXT:
        *static_cast<char **>(out) = jx_strdup(ini_get(row->key, row->def));
        break;
    case CODE: {
        char code[16];
        // The code is fetched only to see whether one is stored.
        admin_pbx_code(code, sizeof code);
        *static_cast<char **>(out) = jx_strdup(*code ? settings_code_mask : "");
        break;
    }
    case NUMBER:
        *static_cast<int *>(out) = number_of(*row);
        break;
    case LANGUAGE: {
        const char *text = ini_get(row->key, row->def);
        // Packs two letters into one int, high byte first: "de" becomes 100 * 256 + 101 = 25701.
        // The test on the first byte keeps an empty text from being read past its end.
        const int first = static_cast<unsigned char>(text[0]);
        const int second = first ? static_cast<unsigned char>(text[1]) : 0;
        *static_cast<int *>(out) = first * 256 + second;
        break;
    }
    }
}

namespace
{

// A schedule time as "h:mm" (any separator) or whole hours "h", or four
// digits "hhmm"; 0 when the hour is above 23 or the minute above 59.
int schedule_time_of(const char *text, int *hours, int *minutes)
{
    long values[2] = {0, 0};
    int count = 0;
    int digits = 0;
    // Collects at most two runs of digits and skips everything else, so "7:30" gives 7 and 30, and
    // a text without digits gives 0:00.
    for (const char *p = text; *p && count < 2;) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        char *end = nullptr;
        // The cap makes the later casts to int fit, yet stays too large to pass as a time: 10000
        // alone splits into hour 100.
        values[count++] = std::min(std::strtol(p, &end, 10), 10000L);
        digits = static_cast<int>(end - p);
        p = end;
    }
    // A single run of three or more digits holds hour and minute: "730" becomes 7 and 30, while
    // "18" stays hour 18.
    if (count == 1 && digits > 2) {
        values[1] = values[0] % 100;
        values[0] /= 100;
    }
    if (values[0] > 23 || values[1] > 59)
        return 0;
    *hours = static_cast<int>(values[0]);
    *minutes = static_cast<int>(values[1]);
    return 1;
}

// A field stored a value that jxsock.ini does not hold yet.
bool g_unsaved = false;

} // namespace

int settings_fields_save()
{
    if (!g_unsaved)
        return 1;
    if (!ini_save())
        return 0;
    g_unsaved = false;
    return 1;
}

void settings_save_field(void *field, const void *value, int size)
{
    JX_ASSERT(size == 4);
    const field_row *row = row_of(field);
    if (!row || !value || !may_store(binding_of(field)))
        return;
    g_unsaved = true;
    // Text, code, language, LEGACY and LDAP rows return from their own case; the remaining numbers
    // reach the common store at the end.
    switch (row->kind) {
    case CODE:
        save_code(static_cast<const char *>(value));
        return;
    case TEXT: {
        const char *text = static_cast<const char *>(value);
        if (row->effect == SCHEDULE_TIME) {
            int hours = 0, minutes = 0;
            if (!schedule_time_of(text, &hours, &minutes)) {
                // Stored as another time, the scheduled read would never run.
                if (current_error_log)
                    error_log_add(current_error_log, ERROR_LOG_ERROR,
                                  settings_text("text_schedule_time_invalid"), text, 0);
                return;
            }
            char normal[16];
            // Brings the accepted spellings to one form: "7:5" is stored as "07:05".
            std::snprintf(normal, sizeof normal, "%02i:%02i", hours, minutes);
            ini_set(row->key, normal);
        } else {
            ini_set(row->key, text);
        }
        return;
    }
    case LANGUAGE: {
        const int number = *static_cast<const int *>(value);
        // Reverses the getter's packing: 25701 gives back 100 and 101, the letters "de".
        const char text[3] = {static_cast<char>((number / 256) & 0xFF), static_cast<char>(number % 256), 0};
        ini_set(row->key, text);
        return;
    }
    case NUMBER:
        break;
    }
    int number = *static_cast<const int *>(value);
    switch (row->effect) {
    case LEGACY:
        // Any non-zero value becomes 1, so the table and legacy_mode hold the same value.
        number = number != 0;
        store_number(*row, number);
        legacy_mode = number;
        return;
    case LDAP: {
        char text[16];
        std::snprintf(text, sizeof text, "%i", number);
        // A changed switch starts or stops the directory before it is stored.
        if (text[0] != ini_get(row->key, row->def)[0]) {
            if (text[0] == '1')
                ldap_start();
            else
                ldap_stop();
        }
        ini_set(row->key, text);
        return;
    }
    default:
        break;
    }
    // Stored before the cache is reset, so that nothing read after the reset can still find the
    // old number plan.
    store_number(*row, number);
    if (row->effect == NUMBER_PLAN)
        number_plan_cache_reset();
    else if (row->effect == AJAX)
        ajax_set_enabled(number);
}

// Field 22 gives "cfg_22", the form that settings_interface_posted compares with the clicked
// variable.
const char *settings_field_id(void *field)
{
    static char id[32];
    std::snprintf(id, sizeof id, "cfg_%li", binding_of(field)->number);
    return id;
}
