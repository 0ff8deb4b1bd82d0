// Tests the web configuration: defaults, aliases, virtual hosts, reloads and the trace.
#include "server/web/http_config.h"

#include "server/base/scron.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_ini.h"

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// One "EVENT text" string per operator message. The list is shared by the tests in this file and
// SetUp empties it, so a test can check the exact number of messages.
std::vector<std::string> operator_texts;
void collect_operator(const char *event, const char *text)
{
    operator_texts.push_back(std::string(event) + " " + text);
}

// Not emptied by SetUp: the test that collects log lines clears the list itself just before the
// load it watches.
std::vector<std::string> log_lines;
int collect_log(const char *text)
{
    log_lines.emplace_back(text);
    return 0;
}

// Runs in a scratch working directory with a daemon-style server_config.
class HttpConfig : public ::testing::Test
{
  protected:
    // Each test works in a directory named after the process id and the test name, so runs side by
    // side do not share files. Relative names such as "jxsock.cfg" or "webpages" then mean files
    // in there.
    void SetUp() override
    {
        // Must be read before the working directory changes, because TearDown goes back to it.
        old_cwd = fs::current_path();
        dir = fs::temp_directory_path() / ("jx_httpcfg_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        fs::current_path(dir);
        operator_texts.clear();
        http_set_operator(collect_operator);
        // Process-wide, like the operator callback: a test that sets other directories, as
        // VirtualHosts does, is undone by the next SetUp.
        http_set_given_dirs("webpages", "cgi-bin");
    }
    void TearDown() override
    {
        // Hosts go first, then the configuration, then the daemon's table. Where http_config_load
        // made server_config itself, http_config_free has already reset it to null, so the next
        // line does not free that table a second time.
        http_free_all_hosts();
        http_config_free();
        jx_strtab_free(server_config);
        server_config = nullptr;
        http_set_operator(nullptr);
        // The scratch directory has to be left before it is deleted; otherwise the process would
        // stand in a directory that no longer exists, and current_path() in the next SetUp would
        // throw.
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the next line reads it. An existing file is replaced whole.
    void write(const std::string &name, const std::string &text) { std::ofstream(dir / name) << text; }
    // Plays the daemon's part: server_config exists before http_config_load runs, so it stays the
    // property of the test and TearDown frees it. LoadsOwnFileWithDefaultsMerge covers the other
    // case, where it is null at the load.
    void load_daemon_config(const std::string &text)
    {
        write("jxsock.cfg", text);
        server_config = jx_strtab_new();
        jx_ini_load(server_config, "jxsock.cfg");
        http_config_load();
    }
    // Moves both file times two minutes ahead. utime counts whole seconds, so a file rewritten
    // within the second of its first load could otherwise carry an unchanged time and no reload
    // would be seen.
    static void touch_later(const std::string &name)
    {
        utimbuf times{time(nullptr) + 120, time(nullptr) + 120};
        utime(name.c_str(), &times);
    }
    fs::path old_cwd, dir;
};

// Order of the answers: the table's own value, then the built-in default, then "". An unknown key
// gives "" rather than null, and a null table gives "" even for "server:timeout", which has a
// default.
TEST_F(HttpConfig, LookupFallsBackToDefaults)
{
    jx_strtab *table = jx_strtab_new();
    jx_strtab_set(table, "server:timeout", "99");
    struct Case {
        const jx_strtab *table;
        const char *key;
        const char *value;
    } cases[] = {
        {table, "server:timeout", "99"},
        {table, "server:keep-alive-max", "50"},
        {table, "mime:.", "text/plain"},
        {table, "mime:gif", "image/gif"},
        {table, "ssi:timefmt", "%A, %d-%b-%y %H:%M:%S %Z"},
        {table, "accesslog:custom", ""},
        {table, "accesslog:cycle-date", ""},
        {table, "nosuch:key", ""},
        {nullptr, "server:timeout", ""},
        {table, "console:cycle", "size"},
        {table, "console:cycle-size", "10240"},
        {table, "console:cycle-arg", "co%yy%mm%dd.log"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(http_config_get(c.table, c.key), c.value) << c.key;
    // Pins the size of the defaults table, so adding or removing a default means changing this
    // number as well.
    EXPECT_EQ(jx_strtab_count(http_defaults()), 313u);
    jx_strtab_free(table);
}

// server_config is null here, so http_config_load makes the table from jxweb.cfg and then lays the
// file named by "defaults" over it: timeout goes from 5 to 6, while refresh stays 7 because
// more.cfg does not mention it.
TEST_F(HttpConfig, LoadsOwnFileWithDefaultsMerge)
{
    write("jxweb.cfg", "[server]\ndefaults=more.cfg\ntimeout=5\nrefresh=7\n"
                       "[virtual-hosts]\nbad_name=x.cfg\n");
    write("more.cfg", "[server]\ntimeout=6\n");
    // Logging and its callback are process-wide, so they are on just for the load and switched
    // back before the checks; log_lines then holds what this one call wrote.
    log_enable(1);
    log_set_callback(collect_log);
    log_lines.clear();
    http_config_load();
    log_set_callback(nullptr);
    log_enable(0);
    ASSERT_NE(server_config, nullptr);
    EXPECT_STREQ(http_config_get(server_config, "server:timeout"), "6");
    EXPECT_STREQ(http_config_get(server_config, "server:refresh"), "7");
    // The "filename" entry names the file read last, not the one the load began with.
    EXPECT_STREQ(http_config_get(server_config, "filename"), "more.cfg");
    EXPECT_EQ(log_lines,
              std::vector<std::string>{"Warning: '_' in 'virtual-hosts:bad_name' should probably '-'"});
    http_config_free(); // loaded here, freed here
    // The pointer must be null again, or TearDown would hand an already freed table to
    // jx_strtab_free.
    EXPECT_EQ(server_config, nullptr);
}

// An alias matches whole path parts, ignoring letter case and a missing first "/" on either side.
// "/docs/older" does not match "/docs/old", because after the alias the URL must end or go on with
// "/". The rest is what follows the alias, so "/jxset" leaves "".
TEST_F(HttpConfig, MatchAlias)
{
    jx_strtab *table = jx_strtab_new();
    jx_strtab_set(table, "alias:jxset", "/apps/jxset");
    jx_strtab_set(table, "alias:/docs/old", "/srv/old");
    // An entry for "/" matches any path of its section and takes nothing away: "/any/thing" comes
    // back whole as the rest, its first slash included.
    jx_strtab_set(table, "root:/", "/srv/all");
    struct Case {
        const char *url;
        const char *section;
        const char *value; // none: no match
        const char *rest;
    } cases[] = {
        {"/jxset/page", "alias", "/apps/jxset", "/page"},
        {"/JXSET/page", "alias", "/apps/jxset", "/page"},
        {"/jxset", "alias", "/apps/jxset", ""},
        {"jxset/a/b", "alias", "/apps/jxset", "/a/b"},
        {"/docs/old/x.htm", "alias", "/srv/old", "/x.htm"},
        {"/docs/older", "alias", nullptr, nullptr},
        {"/jxsetting", "alias", nullptr, nullptr},
        {"/any/thing", "root", "/srv/all", "/any/thing"},
        {"/any", "nosection", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Set anew for each case, so a match that leaves the rest untouched shows up as "unset"
        // instead of passing with the value of the case before.
        const char *rest = "unset";
        const char *value = http_match_alias(table, c.url, c.section, &rest);
        if (!c.value) {
            EXPECT_EQ(value, nullptr) << c.url;
            continue;
        }
        ASSERT_NE(value, nullptr) << c.url;
        EXPECT_STREQ(value, c.value) << c.url;
        EXPECT_STREQ(rest, c.rest) << c.url;
    }
    jx_strtab_free(table);
}

// Settings and aliases are read many times per request and kept between
// lookups: a change to the table shows at the next lookup, also when a
// caller's buffer holds another name at the same address.
TEST_F(HttpConfig, LookupsFollowChangesOfTheTable)
{
    jx_strtab *table = jx_strtab_new();
    // Reading before the first set matters: the default 30 may already be kept for this table and
    // key, and the set that follows has to make that answer void.
    EXPECT_STREQ(http_config_get(table, "server:timeout"), "30");
    jx_strtab_set(table, "server:timeout", "7");
    EXPECT_STREQ(http_config_get(table, "server:timeout"), "7");
    jx_strtab_set(table, "server:timeout", "8");
    EXPECT_STREQ(http_config_get(table, "server:timeout"), "8");
    // Removing the entry uncovers the default again, so the answer goes 7, 8 and back to 30.
    jx_strtab_remove(table, "server:timeout");
    EXPECT_STREQ(http_config_get(table, "server:timeout"), "30");

    char name[32] = "server:timeout";
    jx_strtab_set(table, "server:refresh", "11");
    EXPECT_STREQ(http_config_get(table, name), "30");
    // Same address, other text: a lookup that recognised a kept key by its pointer alone would
    // still answer 30 here instead of 11.
    std::strcpy(name, "server:refresh");
    EXPECT_STREQ(http_config_get(table, name), "11");

    // Another table freed and made at the same address starts afresh.
    jx_strtab_free(table);
    // The allocator may well hand out the address just freed. The old table's 11 must not come
    // back, so the expected value is the default of "server:refresh"; the check holds at a new
    // address too.
    table = jx_strtab_new();
    EXPECT_STREQ(http_config_get(table, "server:refresh"),
                 http_config_get(http_defaults(), "server:refresh"));

    const char *rest = nullptr;
    // A miss comes first on purpose, as a kept "no match" must also give way once the alias is
    // set.
    EXPECT_EQ(http_match_alias(table, "/docs/a.htm", "alias", &rest), nullptr);
    jx_strtab_set(table, "alias:/docs", "/srv/docs");
    EXPECT_STREQ(http_match_alias(table, "/Docs/a.htm", "alias", &rest), "/srv/docs");
    EXPECT_STREQ(rest, "/a.htm");
    jx_strtab_set(table, "alias:/docs", "/srv/other");
    EXPECT_STREQ(http_match_alias(table, "/docs/a.htm", "alias", &rest), "/srv/other");
    // Both "/docs" and "/docs/a.htm" now fit the URL. The entry for the full path wins, and
    // nothing is left over for the rest.
    jx_strtab_set(table, "alias:/docs/a.htm", "/srv/one");
    EXPECT_STREQ(http_match_alias(table, "/docs/a.htm", "alias", &rest), "/srv/one");
    EXPECT_STREQ(rest, "");
    jx_strtab_clear(table);
    EXPECT_EQ(http_match_alias(table, "/docs/a.htm", "alias", &rest), nullptr);
    jx_strtab_free(table);
}

// A setting read as a number follows the table as its text does, and reads
// as std::atoi reads the text; a key's buffer that names another setting
// gets that one's number.
TEST_F(HttpConfig, NumberOfASettingFollowsTheTable)
{
    jx_strtab *table = jx_strtab_new();
    EXPECT_EQ(http_config_int(table, "server:timeout"), 30); // the default
    const struct {
        const char *text;
        int number;
    } cases[] = {{"7", 7}, {"8", 8}, {" 12x", 12}, {"x", 0}, {"", 0}, {"-3", -3}};
    // Text that is no number reads as 0, not as the default 30: only a missing entry falls back. "
    // 12x" gives 12, since the leading blank is skipped and reading stops at the "x".
    for (const auto &c : cases) {
        jx_strtab_set(table, "server:timeout", c.text);
        EXPECT_EQ(http_config_int(table, "server:timeout"), c.number) << c.text;
        // The second read may be answered from the kept number and must agree with the first.
        EXPECT_EQ(http_config_int(table, "server:timeout"), c.number) << c.text << " (kept)";
    }
    jx_strtab_remove(table, "server:timeout");
    EXPECT_EQ(http_config_int(table, "server:timeout"), 30);

    char name[32] = "server:timeout";
    jx_strtab_set(table, "server:refresh", "11");
    EXPECT_EQ(http_config_int(table, name), 30);
    std::strcpy(name, "server:refresh");
    EXPECT_EQ(http_config_int(table, name), 11);
    // A null table has no defaults either: its text is "", which reads as 0.
    EXPECT_EQ(http_config_int(nullptr, name), 0);
    jx_strtab_free(table);
}

// The settings a request reads are resolved per table and follow each
// table's changes; more tables than the kept ones still get their own.
TEST_F(HttpConfig, ResolvedSettingsFollowEachTable)
{
    std::vector<jx_strtab *> tables;
    for (int i = 0; i < 12; ++i) {
        tables.push_back(jx_strtab_new());
        jx_strtab_set(tables.back(), "server:timeout", std::to_string(100 + i).c_str());
    }
    // In the second round all twelve tables have been resolved once, so those pushed out by later
    // ones must be resolved again and still give their own 100 + i.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(http_settings_of(tables[i]).timeout, 100 + i) << i;
    jx_strtab *table = tables[0];
    // The resolved fields must agree with the single lookups of the same keys, defaults included.
    EXPECT_STREQ(http_settings_of(table).cgi_url, http_config_get(table, "server:cgi-url"));
    EXPECT_EQ(http_settings_of(table).keep_alive_max, http_config_int(table, "server:keep-alive-max"));
    // From here each change is made after the table's settings were resolved, and http_settings_of
    // is called again for every check, so each new value has to show at the next call.
    jx_strtab_set(table, "server:keep-alive", "0");
    jx_strtab_set(table, "accesslog:local", "1");
    jx_strtab_set(table, "server:cgi-url", "/scripts/");
    EXPECT_FALSE(http_settings_of(table).keep_alive);
    EXPECT_TRUE(http_settings_of(table).accesslog_local);
    EXPECT_STREQ(http_settings_of(table).cgi_url, "/scripts/");
    jx_strtab_set(table, "server:debug", "1");
    jx_strtab_set(table, "server:header-dir", "headers");
    EXPECT_TRUE(http_settings_of(table).debug);
    EXPECT_STREQ(http_settings_of(table).header_dir, "headers");
    jx_strtab_set(table, "server:keep-alive", "1");
    jx_strtab_set(table, "server:timeout", "5");
    EXPECT_TRUE(http_settings_of(table).keep_alive);
    EXPECT_EQ(http_settings_of(table).timeout, 5);
    EXPECT_EQ(http_settings_of(nullptr).timeout, 0);
    EXPECT_STREQ(http_settings_of(nullptr).cgi_url, "");
    for (jx_strtab *t : tables)
        jx_strtab_free(t);
}

// Text over 1023 characters is shortened, not refused: 2000 come back as 1023.
TEST_F(HttpConfig, FormatTextIsCut)
{
    std::string long_text(2000, 'x');
    EXPECT_EQ(std::string(http_format_text("%s", long_text.c_str())).size(), 1023u);
    EXPECT_STREQ(http_format_text("Duplicate host '%s'", "a"), "Duplicate host 'a'");
}

// Loads the hosts twice, first with a root given to the daemon and then with the built-in one, to
// show which root wins. missing.cfg is never written, so one of the three hosts cannot load.
TEST_F(HttpConfig, VirtualHosts)
{
    fs::create_directories(dir / "webpages");
    write("www.cfg", "[server]\nwebpages=/elsewhere\n[security]\nwebmask=10.*\n");
    write("addr.cfg", "[server]\nrefresh=9\n");
    load_daemon_config(
        "[security]\nfilename=\"\"\n"
        "[virtual-hosts]\nwww.example.com=www.cfg\n10.0.0.1=addr.cfg\nlost.example.com=missing.cfg\n");
    // The result is 1 although one host file is missing: that host is left out and reported, and
    // the others still load.
    ASSERT_EQ(http_load_virtual_hosts(), 1);

    http_host *www = http_host_find("www.example.com");
    ASSERT_NE(www, nullptr);
    EXPECT_STREQ(www->rootdir, "webpages"); // the daemon's root wins over the host file
    EXPECT_STREQ(www->cgidir, "cgi-bin");
    EXPECT_STREQ(www->webmask, "10.*");
    EXPECT_STREQ(http_config_get(www->config, "server:hostname"), "www.example.com");
    EXPECT_STREQ(http_config_get(www->config, "security:filename"), ""); // copied from server_config

    http_host *addr = http_host_find("10.0.0.1");
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(jx_strtab_get(addr->config, "server:hostname"), nullptr); // an address gets no host name
    EXPECT_STREQ(http_config_get(addr->config, "server:refresh"), "9");
    EXPECT_EQ(http_host_find("lost.example.com"), nullptr);
    ASSERT_NE(http_host_find(HTTP_BASE_HOST), nullptr);
    EXPECT_STREQ(http_host_find(HTTP_BASE_HOST)->access_log.path, "./logs/access.log");
    ASSERT_EQ(operator_texts.size(), 1u);
    // Compares the beginning of the message only; what follows the dash is not pinned.
    EXPECT_EQ(operator_texts[0].rfind("ERROR Config file 'missing.cfg' not found - ", 0), 0u);

    // With the built-in root the host's own value is used.
    http_set_given_dirs("./webpages", "./cgi-bin");
    ASSERT_EQ(http_load_virtual_hosts(), 1);
    EXPECT_STREQ(http_host_find("www.example.com")->rootdir, "/elsewhere");
    EXPECT_STREQ(http_host_find("10.0.0.1")->rootdir, "webpages");
}

// A password file that is named but absent makes the load return 0 and leaves no base host. A
// configuration without passwords has to say so with an empty "security:filename", as the other
// tests do.
TEST_F(HttpConfig, MissingPasswordFileStopsTheBaseHost)
{
    load_daemon_config("[security]\nfilename=nothere.aut\n");
    EXPECT_EQ(http_load_virtual_hosts(), 0);
    EXPECT_EQ(http_host_find(HTTP_BASE_HOST), nullptr);
    ASSERT_EQ(operator_texts.size(), 3u);
    EXPECT_EQ(operator_texts[0].rfind("ERROR 'nothere.aut' not found - ", 0), 0u);
    EXPECT_EQ(operator_texts[1], "INFO For security reasons, you must define a password file");
    EXPECT_EQ(operator_texts[2], "INFO Create a password file, or set 'security:filename=\"\"'");

    write("jxweb.aut", "[/private]\nrealm=Private\nbob=secret\n");
    jx_strtab_set(server_config, "security:filename", "jxweb.aut");
    // The failed load can be repeated in the same process once the file exists and the table names
    // it.
    ASSERT_EQ(http_load_virtual_hosts(), 1);
    const http_host *base = http_host_find(HTTP_BASE_HOST);
    // The section itself is an entry with an empty value, and each user below it is stored as
    // "section:user".
    EXPECT_STREQ(jx_strtab_get(base->passwords, "/private"), "");
    EXPECT_STREQ(jx_strtab_get(base->passwords, "/private:bob"), "secret");
}

TEST_F(HttpConfig, ChangedFilesAreReloaded)
{
    write("www.cfg", "[server]\nrefresh=11\n");
    load_daemon_config(
        "[security]\nfilename=\"\"\n[server]\ntimeout=1\n[virtual-hosts]\nwww.example.com=www.cfg\n");
    ASSERT_EQ(http_load_virtual_hosts(), 1);
    EXPECT_EQ(http_reload_config_if_needed(), 0);

    // A request under way holds the host's tables: it is told where they went.
    static const jx_strtab *held_config, *held_passwords;
    // The callback below is a lambda without captures, so what it shares with the test has to be
    // static. Values are assigned at run time, not as initialisers, which would run just once.
    static int moves;
    held_config = http_host_find("www.example.com")->config;
    held_passwords = http_host_find("www.example.com")->passwords;
    moves = 0;
    write("www.cfg", "[server]\nrefresh=12\n");
    touch_later("www.cfg");
    // A changed host file gives 0 and is announced through the callback; a changed main file gives
    // 1, as checked further down.
    EXPECT_EQ(http_reload_config_if_needed(
                  [](const jx_strtab *config, const jx_strtab *passwords, const http_host *now) {
                      ++moves;
                      EXPECT_EQ(config, held_config);
                      EXPECT_EQ(passwords, held_passwords);
                      ASSERT_NE(now, nullptr);
                      EXPECT_STREQ(now->name, "www.example.com");
                      // The holder swaps its pointer during the call, which is how a request under
                      // way gets from the replaced table to the new one.
                      held_config = now->config;
                  }),
              0);
    // One call: the base host, whose files did not change, is not announced.
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(held_config, http_host_find("www.example.com")->config);
    EXPECT_STREQ(http_config_get(held_config, "server:refresh"), "12");

    write("jxsock.cfg", "[security]\nfilename=\"\"\n[server]\ntimeout=2\n");
    touch_later("jxsock.cfg");
    EXPECT_EQ(http_reload_config_if_needed(), 1);
    EXPECT_STREQ(http_config_get(server_config, "server:timeout"), "2");
    // The table is built anew rather than merged, so an entry missing from the rewritten file is
    // gone.
    EXPECT_EQ(jx_strtab_get(server_config, "virtual-hosts:www.example.com"), nullptr);
}

TEST_F(HttpConfig, TraceWritesStampedLines)
{
    fs::create_directories(dir / "debug");
    load_daemon_config("[server]\ndebug=1\n[console]\ncapture=0\n");
    EXPECT_EQ(http_trace_on(), 1);
    http_trace("Resolving URL request: %s", "/x");
    // Switched off before the second call, so that text must not reach the file; the last check of
    // this test finds no second line.
    http_trace_enable(0, nullptr);
    http_trace("not written");
    std::ifstream in(dir / "debug" / "debug.log");
    std::string line;
    std::getline(in, line);
    // The hour may begin with a blank instead of a zero, so " 9:05:03" fits as well as "09:05:03".
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        line, ::testing::internal::RE("^[0-9]{4}/[0-9]{2}/[0-9]{2} [ 0-9]{2}:[0-9]{2}:[0-9]{2}: "
                                      "Resolving URL request: /x$")))
        << line;
    EXPECT_FALSE(std::getline(in, line));
}

// Limits and time-outs of the listeners: a value that is not a whole number
// of at least 0 never becomes a limit; the fallback holds.
TEST_F(HttpConfig, NumberSettingsFallBackOnBadValues)
{
    jx_strtab *table = jx_strtab_new();
    const struct {
        const char *value; // none: unset
        int expected;
    } cases[] = {
        {nullptr, 7}, {"", 7}, {"0", 0}, {"12", 12}, {"-1", 7}, {"12x", 7}, {"99999999999", 7},
    };
    // The unset case has to come first, because every later case leaves its value in the same
    // table.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            jx_strtab_set(table, "control:per-address", c.value);
        // Stricter than http_config_int: "12x" gives the fallback 7 here, not 12, and so does a
        // number too large for an int. "0" is a valid value and stays 0.
        EXPECT_EQ(http_config_number(table, "control:per-address", 7), c.expected);
    }
    EXPECT_EQ(http_config_number(nullptr, "control:per-address", 7), 7);
    jx_strtab_free(table);
}

// Each start empties the console copy; the last run's copy is kept as
// "<file>.1", an empty one never replaces it, and appending keeps the file.
TEST_F(HttpConfig, ConsoleCaptureKeepsTheLastRunsFile)
{
    fs::create_directories(dir / "logs");
    // A missing file reads as "", the same as an empty one.
    auto read = [this](const std::string &name) {
        std::ifstream in(dir / "logs" / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    server_config = jx_strtab_new();
    jx_strtab_set(server_config, "server:log-dir", "logs");
    jx_strtab_set(server_config, "console:capture", "1");
    const struct {
        const char *append, *before; // the console copy before the start
        const char *after, *kept;    // it and "<file>.1" after it
    } starts[] = {
        {"0", "run 1\n", "", "run 1\n"},
        {"0", "", "", "run 1\n"},
        {"0", "run 3\n", "", "run 3\n"},
        {"1", "run 4\n", "run 4\n", "run 3\n"},
    };
    for (const auto &c : starts) {
        SCOPED_TRACE(c.before);
        write("logs/console.log", c.before);
        jx_strtab_set(server_config, "console:append", c.append);
        EXPECT_EQ(http_console_capture(), 1);
        EXPECT_EQ(read("console.log"), c.after);
        EXPECT_EQ(read("console.log.1"), c.kept);
    }
    // Ends the capture before TearDown deletes the directory the console copy lies in.
    jx_console_capture(nullptr);
}

} // namespace
