// Server-connection helpers: location-dependent values, profiles, the
// local-server mode, the typed password and flexible numbering.
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_cfg.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QSignalSpy>
#include <QTest>

// Checks how GlobalObjects turns stored settings into the host, ports, user and password of the
// server connection. GlobalObjects keeps its state in statics, so init() points them at a new
// settings manager and CfgManager before each test, and cleanup() takes both away again. The tests
// write entries through m_settings or m_cfg and read the outcome back through GlobalObjects. Of
// the other statics, init() resets the local-server flag and the typed password; a test that
// changes the current profile, the generated password or the error log puts it back itself.
class GlobalObjectsTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void locationValue_data();
    void locationValue();
    void listEscapes();
    void profilesAndHost();
    void hostWithPort_data();
    void hostWithPort();
    void localServerMode();
    void askedPassword();
    void defaults();
    void flexibleNumbering();
    void ownExtension();

  private:
    // Owned by the test, made in init() and deleted in cleanup(). GlobalObjects points at this
    // same object, so an entry written here is what its getters read.
    QvxtSettingsManager *m_settings = nullptr;
    CfgManager *m_cfg = nullptr;
};

void GlobalObjectsTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_cfg = new CfgManager;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::cfgManager = m_cfg;
    // Reset here and not at the end of a test, because a failing QCOMPARE leaves the test function
    // early and would skip a reset there.
    GlobalObjects::localServerMode = false;
    GlobalObjects::enteredPassword.clear();
}

void GlobalObjectsTest::cleanup()
{
    // The statics are cleared before the objects go, so GlobalObjects never holds a pointer to a
    // deleted manager.
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::cfgManager = nullptr;
    delete m_settings;
    delete m_cfg;
}

// Each row gives a stored list, the address and profile to choose by, and the value expected. List
// entries are parted by commas; an entry is a plain value, an address pattern with a value after a
// slash, or a #profile with a value.
void GlobalObjectsTest::locationValue_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "hostA"
                           << "10.1.2.3"
                           << ""
                           << "hostA";
    QTest::newRow("pattern first, matching") << "192.168.1.*/hostA,hostB"
                                             << "192.168.1.7"
                                             << ""
                                             << "hostA";
    // The address does not match, yet hostA wins over the plain hostB: the first value in the list
    // is the default even when it stands behind a pattern.
    QTest::newRow("pattern first is default") << "192.168.1.*/hostA,hostB"
                                              << "10.0.0.1"
                                              << ""
                                              << "hostA";
    // A matching pattern beats a default that stands before it, so the search cannot stop at the
    // first value.
    QTest::newRow("default first, matching") << "hostB,192.168.1.*/hostA"
                                             << "192.168.1.7"
                                             << ""
                                             << "hostA";
    QTest::newRow("default first, other host") << "hostB,192.168.1.*/hostA"
                                               << "10.0.0.1"
                                               << ""
                                               << "hostB";
    QTest::newRow("profile work") << "#home/10.0.0.2,#work/172.16.0.9,hostA"
                                  << "1.2.3.4"
                                  << "work"
                                  << "172.16.0.9";
    // Without a profile the first value is the default here too, although it belongs to #home. The
    // unknown profile in the next row falls back the same way.
    QTest::newRow("no profile: first value") << "#home/10.0.0.2,#work/172.16.0.9,hostA"
                                             << "1.2.3.4"
                                             << ""
                                             << "10.0.0.2";
    QTest::newRow("unknown profile") << "#home/10.0.0.2,hostA"
                                     << "1.2.3.4"
                                     << "away"
                                     << "10.0.0.2";
    // In memory the text is a\,b. The backslash keeps the comma from splitting the list and is
    // gone from the result.
    QTest::newRow("escaped comma") << "a\\,b"
                                   << "1.2.3.4"
                                   << ""
                                   << "a,b";
    QTest::newRow("doubled backslash") << "a\\\\b"
                                       << "1.2.3.4"
                                       << ""
                                       << "a\\b";
    QTest::newRow("escaped slash") << "a\\/b"
                                   << "1.2.3.4"
                                   << ""
                                   << "a/b";
    QTest::newRow("empty value sets no default") << "10.*/"
                                                 << "10.0.0.1"
                                                 << ""
                                                 << "";
    // The first entry neither matches nor has a value, so it does not become the default; that
    // falls to hostC.
    QTest::newRow("empty value, then default") << "10.*/,hostC"
                                               << "192.168.0.1"
                                               << ""
                                               << "hostC";
    QTest::newRow("empty text") << ""
                                << "10.0.0.1"
                                << ""
                                << "";
    QTest::newRow("only commas") << ",,,"
                                 << "10.0.0.1"
                                 << ""
                                 << "";
    // Only the field between the first and the second slash is the value.
    QTest::newRow("parts after second slash ignored") << "10.*/hostA/junk"
                                                      << "10.9.9.9"
                                                      << ""
                                                      << "hostA";
    QTest::newRow("question mark") << "hostZ,10.0.0.?/hostQ"
                                   << "10.0.0.7"
                                   << ""
                                   << "hostQ";
    // The question mark stands for exactly one character, so 17 does not fit where 7 did in the
    // row before.
    QTest::newRow("question mark is one char") << "hostZ,10.0.0.?/hostQ"
                                               << "10.0.0.17"
                                               << ""
                                               << "hostZ";
    QTest::newRow("bracket set") << "hostZ,10.0.0.[12]/hostS"
                                 << "10.0.0.2"
                                 << ""
                                 << "hostS";
    QTest::newRow("bracket range") << "hostZ,10.0.0.[3-5]/hostS"
                                   << "10.0.0.4"
                                   << ""
                                   << "hostS";
    QTest::newRow("dot is literal") << "hostZ,10.0.0.1/hostD"
                                    << "10.0.0.12"
                                    << ""
                                    << "hostZ";
    // The x stands for itself and differs from the dot at that place in the address.
    QTest::newRow("dot is literal 2") << "hostZ,10x0.0.1/hostD"
                                      << "10.0.0.1"
                                      << ""
                                      << "hostZ";
    QTest::newRow("whole address") << "hostZ,10.0.0/hostW"
                                   << "10.0.0.1"
                                   << ""
                                   << "hostZ";
    // Read as a regular expression this would match 10.0.0.1. Parentheses and the bar are plain
    // characters here, so the default stays.
    QTest::newRow("regex characters quoted") << "hostZ,(10|192).*/hostR"
                                             << "10.0.0.1"
                                             << ""
                                             << "hostZ";
    // As a regular expression, 10+ would take in the 100 and the whole address would match. The
    // plus has to be a literal character.
    QTest::newRow("regex plus quoted") << "hostZ,10+.0.0.1/hostP"
                                       << "100.0.0.1"
                                       << ""
                                       << "hostZ";
    // A bracket that is never closed is no error for the caller: the entry just fails to match and
    // the default counts.
    QTest::newRow("malformed bracket matches nothing") << "hostZ,10.[0*/hostM"
                                                       << "10.0.0.1"
                                                       << ""
                                                       << "hostZ";
    QTest::newRow("empty bracket matches nothing") << "hostZ,10.0.0.[]1/hostM"
                                                   << "10.0.0.1"
                                                   << ""
                                                   << "hostZ";
}

void GlobalObjectsTest::locationValue()
{
    QFETCH(QString, stored);
    QFETCH(QString, address);
    QFETCH(QString, profile);
    QFETCH(QString, expected);
    QHostAddress a;
    // setAddress() returns false for text that is no IP address, so a mistyped row fails here and
    // not as a puzzling mismatch below.
    QVERIFY(a.setAddress(address));
    QCOMPARE(GlobalObjects::locationValue(stored, {a}, profile), expected);
}

void GlobalObjectsTest::listEscapes()
{
    // Escaped characters become codes without a comma or slash, so the list can then be split at
    // the bare ones: an escaped backslash turns into \a, an escaped comma into \b, an escaped
    // slash into \c.
    QCOMPARE(GlobalObjects::escapeListValue("a\\\\b\\,c\\/d"), QString("a\\ab\\bc\\cd"));
    // Unescaping gives the plain characters, not the text as it was first escaped, so the two
    // calls are not inverses.
    QCOMPARE(GlobalObjects::unescapeListValue("a\\ab\\bc\\cd"), QString("a\\b,c/d"));
}

void GlobalObjectsTest::profilesAndHost()
{
    // home occurs twice and hostA has no profile: the list of profiles must name home once and
    // leave hostA out.
    m_settings->writeEntry("server", "host", "#home/10.0.0.2,#work/172.16.0.9,hostA,#home/x");
    QCOMPARE(GlobalObjects::serverProfiles(), (QStringList{"home", "work"}));
    GlobalObjects::setCurrentProfile("work");
    QCOMPARE(GlobalObjects::currentProfile(), QString("work"));
    QCOMPARE(GlobalObjects::serverHost(), QString("172.16.0.9"));
    GlobalObjects::setCurrentProfile("");
    QCOMPARE(GlobalObjects::serverHost(), QString("10.0.0.2"));
    m_settings->writeEntry("server", "http_port", "6080");
    // The URL is built from the resolved host, here the default of the stored list, and from
    // http_port.
    QCOMPARE(GlobalObjects::soapUrl().toString(), QString("http://10.0.0.2:6080/soap"));
}

// A port in the host field replaces both settings, and the HTTP port is then one below it: 6081
// gives 6080. The settings hold 7081 and 7080, so each row shows which source was used.
void GlobalObjectsTest::hostWithPort_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("httpPort");
    // Without a port in the host field the two port settings count.
    QTest::newRow("name") << "pbx.example"
                          << "pbx.example" << 7081 << 7080;
    QTest::newRow("name:port") << "pbx.example:6081"
                               << "pbx.example" << 6081 << 6080;
    QTest::newRow("address:port") << "10.0.0.2:6081"
                                  << "10.0.0.2" << 6081 << 6080;
    // The brackets part the address from the port and do not belong to the host.
    QTest::newRow("[v6]:port") << "[::1]:6081"
                               << "::1" << 6081 << 6080;
    // Without brackets the last colon is part of the address; the 1 behind it must not be taken
    // for a port.
    QTest::newRow("bare v6") << "fe80::1"
                             << "fe80::1" << 7081 << 7080;
    // The entry is chosen from the list first, and only its value is split into host and port.
    QTest::newRow("profile") << "#home/10.0.0.2:6081,hostA"
                             << "10.0.0.2" << 6081 << 6080;
    // Not a port: the text stays the host, the settings count.
    QTest::newRow("letters") << "host:abc"
                             << "host:abc" << 7081 << 7080;
    // Port numbers end at 65535.
    QTest::newRow("too big") << "host:70000"
                             << "host:70000" << 7081 << 7080;
    QTest::newRow("no host") << ":6081"
                             << ":6081" << 7081 << 7080;
}

void GlobalObjectsTest::hostWithPort()
{
    QFETCH(QString, stored);
    m_settings->writeEntry("server", "port", "7081");
    m_settings->writeEntry("server", "http_port", "7080");
    m_settings->writeEntry("server", "host", stored);
    GlobalObjects::setCurrentProfile(stored.startsWith(u'#') ? "home" : "");
    QTEST(GlobalObjects::serverHost(), "host");
    QTEST(GlobalObjects::serverPort(), "port");
    QTEST(GlobalObjects::serverHttpPort(), "httpPort");
    GlobalObjects::setCurrentProfile("");
}

void GlobalObjectsTest::localServerMode()
{
    // Every stored value differs from what the local mode should return, so a getter that still
    // reads the settings is noticed.
    m_settings->writeEntry("server", "port", "7081");
    m_settings->writeEntry("server", "http_port", "7080");
    m_settings->writeEntry("server", "user", "anna");
    m_settings->writeEntry("server", "password", "secret");
    m_settings->writeEntry("server", "host", "elsewhere");
    GlobalObjects::localServerMode = true;
    GlobalObjects::portBase = 30000;
    // Both ports are counted from portBase: 30000 + 81 here and 30000 + 80 for HTTP.
    QCOMPARE(GlobalObjects::serverPort(), 30081);
    QCOMPARE(GlobalObjects::serverHttpPort(), 30080);
    QCOMPARE(GlobalObjects::serverHost(), QString("127.0.0.1"));
    QCOMPARE(GlobalObjects::serverUser(), QString("admin"));
    // The own server's generated password, never the stored one.
    QCOMPARE(GlobalObjects::serverPassword(), QString());
    GlobalObjects::localServerPassword = "generated-Pw";
    QCOMPARE(GlobalObjects::serverPassword(), QString("generated-Pw"));
    GlobalObjects::localServerPassword.clear();
    GlobalObjects::localServerMode = false;
    // The stored values are back once the mode is off: it overrides the settings without writing
    // to them.
    QCOMPARE(GlobalObjects::serverPort(), 7081);
    QCOMPARE(GlobalObjects::serverUser(), QString("anna"));
    QCOMPARE(GlobalObjects::serverPassword(), QString("secret"));
}

void GlobalObjectsTest::askedPassword()
{
    m_settings->writeEntry("server", "password", "stored");
    m_settings->writeEntry("server", "ask_password", "1");
    // With ask_password set, the stored password is not even a fallback; the result stays empty
    // until one is typed.
    QCOMPARE(GlobalObjects::serverPassword(), QString());
    GlobalObjects::enteredPassword = "typed";
    QCOMPARE(GlobalObjects::serverPassword(), QString("typed"));
}

void GlobalObjectsTest::defaults()
{
    // Nothing has been written to the settings yet, so these are the built-in values.
    QCOMPARE(GlobalObjects::serverHost(), QString("localhost"));
    QCOMPARE(GlobalObjects::serverPort(), 5081);
    QCOMPARE(GlobalObjects::serverHttpPort(), 5080);
    QCOMPARE(GlobalObjects::serverUser(), QString("admin"));
    QCOMPARE(GlobalObjects::serverPassword(), QString());
    QCOMPARE(GlobalObjects::serverProfiles(), QStringList());
    // A port that is not a number reads as 0, not as the default.
    m_settings->writeEntry("server", "port", "abc");
    QCOMPARE(GlobalObjects::serverPort(), 0);
    QCOMPARE(GlobalObjects::sessionId(), QString());
    QCOMPARE(GlobalObjects::getIP(), QString());
}

void GlobalObjectsTest::flexibleNumbering()
{
    // A missing fnp counts as off, and so does "0" below: the value decides, not its presence.
    QVERIFY(!GlobalObjects::flexibleNumbering());
    m_cfg->reader()->setNamedValue("fnp", "0");
    QVERIFY(!GlobalObjects::flexibleNumbering());
    m_cfg->reader()->setNamedValue("fnp", "1");
    QVERIFY(GlobalObjects::flexibleNumbering());
}

void GlobalObjectsTest::ownExtension()
{
    QvxtErrorLog log;
    GlobalObjects::errorLog = &log;
    // The spy counts only signals sent after it is made, so it has to exist before
    // setOwnExtension() is called.
    QSignalSpy errors(&log, &QvxtErrorLog::newError);
    GlobalObjects::setOwnExtension("21");
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("21"));
    // Nothing restricts call control before the configuration was read.
    QCOMPARE(errors.count(), 0);
    // log lives on this function's stack, and neither init() nor cleanup() touches this pointer.
    GlobalObjects::errorLog = nullptr;
}

QTEST_GUILESS_MAIN(GlobalObjectsTest)
#include "globalobjects_test.moc"
