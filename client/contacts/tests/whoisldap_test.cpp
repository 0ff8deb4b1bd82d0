// The "ldap" source: the filter for each kind of condition (hostile values
// escaped, unusable attribute names refused), the command line, and the
// search against stand-in programs: one that prints LDIF and records how
// it was called, a missing one, one that never ends and one that never
// stops printing.  The search against a real directory runs in the
// process-level tests.
#include "client/contacts/whoisldap.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <jx_test_paths.h>

// Drives the LDAP lookup at two levels. The static builders are called directly and their filter
// text and argument lists compared with literal expectations, while whole searches go through
// runSearch(), which starts a shell script put in the place of the search program. Both levels
// take their configuration from one settings manager, published through GlobalObjects. init()
// empties it before each test and each data row, so a test first writes its own entries and then
// creates the source. The scripts live in one temporary directory that lasts for the whole run.
Q_DECLARE_METATYPE(WhoIsSearchCondList)

namespace
{

// Builds a condition list inline, so that a data row can state its keys and values in one
// expression.
WhoIsSearchCondList conds(std::initializer_list<std::pair<QString, QString>> entries)
{
    WhoIsSearchCondList c;
    for (const auto &e : entries)
        c.insert(e.first, e.second);
    return c;
}

// Writes an executable shell script; the body needs no interpreter line of its own. A failed
// QVERIFY returns from this helper only, so the calling test goes on and fails again at its own
// checks.
void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    // Closed before the script is run, because Linux refuses to execute a file that is still open
    // for writing.
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Runs one search and waits for its one report.
ContactObjectArray runSearch(const WhoIsSearchCondList &c, int *reports = nullptr, int waitMs = 10000)
{
    WhoIsLDAP ldap;
    ContactObjectArray got;
    int n = 0;
    // Connected before search() is called, since a search that has nothing to do reports while
    // search() is still running. The handler copies the array out, as it gets only a reference.
    QObject::connect(&ldap, &WhoIs::result, [&](ContactObjectArray &a) {
        got = a;
        ++n;
    });
    ldap.search(c);
    // The outcome of the wait is dropped on purpose: on a timeout n stays 0, and callers that care
    // compare the report count.
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return n > 0; }, waitMs);
    // Keeps the event loop running a little longer, so that a second report would still be
    // counted. Without it, a count of 1 would only mean "at least one".
    QTest::qWait(50);
    if (reports)
        *reports = n;
    return got;
}

} // namespace

// Holds the settings and the script directory that the tests share. The directory is not emptied
// between tests, which is why the scripts have different file names.
class LdapTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void filters_data();
    void filters();
    void refusedAttributes();
    void arguments_data();
    void arguments();
    void offOrEmptyReportsAtOnce();
    void missingProgramGivesFailureContact();
    void entriesBecomeContacts();
    void multiValuedEntries();
    void passwordOnlyInFile();
    void timeBound();
    void outputBound();
    void searchFields();

  private:
    void set(const QString &key, const QString &value) { m_settings->writeEntry("ldap", key, value); }

    QvxtSettingsManager *m_settings = nullptr;
    QTemporaryDir m_dir;
};

void LdapTest::initTestCase()
{
    m_settings = new QvxtSettingsManager(false);
    // WhoIsLDAP and its factory are created without a settings argument, so the manager has to be
    // in place before the first of them is used.
    GlobalObjects::settingsManager = m_settings;
}

// Qt Test calls this before each test function and again before each row of a data-driven one, so
// no entry leaks from one case into the next.
void LdapTest::init()
{
    m_settings->values().clear();
    set("enable", "1");
    // The bound is static and outlives a WhoIsLDAP object. timeBound() and outputBound() change
    // it, and this line undoes that for whichever test runs next.
    WhoIsLDAP::setKillBound(35000);
}

void LdapTest::filters_data()
{
    QTest::addColumn<WhoIsSearchCondList>("conditions");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    const QString person = "(objectclass=person)";
    // A number is matched from its start only, in each of the number attributes: "030" becomes
    // "030*" with no leading star.
    QTest::newRow("number") << conds({{"number", "030"}}) << person
                            << "(&(objectclass=person)(|(telephoneNumber=030*)(homePhone=030*)(mobile=030*)"
                               "(facsimileTelephoneNumber=030*)(fax=030*)(physicalDeliveryOfficeName=030*)))";
    // This row and the next mark the limit between the two ways a name is matched: a word of three
    // characters is a prefix ("abc*"), one of four may stand anywhere ("*abcd*").
    QTest::newRow("name of 3") << conds({{"name", "abc"}}) << person
                               << "(&(objectclass=person)(|(cn=abc*)(givenName=abc*)(sn=abc*)(o=abc*)))";
    QTest::newRow("name of 4")
        << conds({{"name", "abcd"}}) << person
        << "(&(objectclass=person)(|(cn=*abcd*)(givenName=*abcd*)(sn=*abcd*)(o=*abcd*)))";
    // A blank after the last word says that the word is complete, so the closing star goes: "abcd
    // " gives "*abcd", which matches only at the end of a value.
    QTest::newRow("trailing blank")
        << conds({{"name", "abcd "}}) << person
        << "(&(objectclass=person)(|(cn=*abcd)(givenName=*abcd)(sn=*abcd)(o=*abcd)))";
    // Commas separate words. Each word gets its own group over the name attributes and the groups
    // are joined by AND, so both words must be found, though in different attributes if need be.
    // The length rule is applied per word: "*abcd*" but "xyz*".
    QTest::newRow("two words")
        << conds({{"name", "abcd,xyz"}}) << person
        << "(&(objectclass=person)(&(|(cn=*abcd*)(givenName=*abcd*)(sn=*abcd*)(o=*abcd*))"
           "(|(cn=xyz*)(givenName=xyz*)(sn=xyz*)(o=xyz*))))";
    QTest::newRow("two fields") << conds({{"l", "x"}, {"sn", "y"}}) << person
                                << "(&(objectclass=person)(&(l=x*)(sn=y*)))";
    // No word is left after splitting, so no group is added and only the base filter remains,
    // still inside its AND.
    QTest::newRow("only commas") << conds({{"name", ",,"}}) << person << "(&(objectclass=person))";
    // A plain attribute is trimmed on both sides and keeps its closing star, unlike the trailing
    // blank of a "name" search. One condition without a base filter needs no AND around it.
    QTest::newRow("no base filter") << conds({{"sn", " Mei "}}) << ""
                                    << "(sn=Mei*)";
    // "name" and "number" stand for a group of attributes only when they are the sole condition.
    // Here they are taken as attribute names like other keys.
    QTest::newRow("name and number together are fields") << conds({{"name", "x"}, {"number", "1"}}) << ""
                                                         << "(&(name=x*)(number=1*))";
    // Hostile values stay values.
    QTest::newRow("filter injection")
        << conds({{"name", "a*)(cn=*"}}) << person
        << "(&(objectclass=person)(|(cn=*a\\2a\\29\\28cn=\\2a*)(givenName=*a\\2a\\29\\28cn=\\2a*)"
           "(sn=*a\\2a\\29\\28cn=\\2a*)(o=*a\\2a\\29\\28cn=\\2a*)))";
    // The NUL is appended as a QChar because a C string literal would end there. In the filter,
    // both special characters become a backslash and two hex digits.
    QTest::newRow("backslash and NUL") << conds({{"sn", QString("a\\b") + QChar(0) + "c"}}) << ""
                                       << "(sn=a\\5cb\\00c*)";
    QTest::newRow("non-ASCII kept") << conds({{"sn", "Müller"}}) << ""
                                    << "(sn=Müller*)";
    // A dotted number is accepted as an attribute name; refusedAttributes() has the counterpart
    // "1.2.", which ends in a dot.
    QTest::newRow("numeric OID") << conds({{"2.5.4.4", "x"}}) << ""
                                 << "(2.5.4.4=x*)";
}

void LdapTest::filters()
{
    QFETCH(WhoIsSearchCondList, conditions);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    LDAPSearchSettings s;
    // Only the base filter is set. The attribute lists in the expected texts are therefore the
    // ones used when the settings name none.
    s.filter = base;
    QCOMPARE(WhoIsLDAP::buildFilter(conditions, s), expected);
}

void LdapTest::refusedAttributes()
{
    LDAPSearchSettings s;
    // Each case pairs a configured name list with a condition key. With the key "name" the
    // configured list is the unusable part; in the other cases the list is a good "cn" and the key
    // itself is refused.
    const struct {
        const char *fieldsName;
        const char *key;
    } cases[] = {
        {"cn,sn)(uid=*", "name"},    // from settings
        {"cn", "cn)(objectClass=*"}, // a field-search key
        {"cn", "cn=x"},
        {"cn", "1.2."},
        {"c n", "name"},
        {"cn", "-cn"},
    };
    for (const auto &c : cases) {
        s.fieldsName = c.fieldsName;
        // Refusal is told by a null string, not just an empty one, so the check is isNull().
        QVERIFY2(WhoIsLDAP::buildFilter(conds({{c.key, "v"}}), s).isNull(), c.key);
    }
    // The search with such a name reports empty and runs no program.
    set("fields_name", "cn,sn)(uid=*");
    set("path", m_dir.filePath("never-run"));
    // The configured program does not exist. Starting it would yield a failure contact, as
    // missingProgramGivesFailureContact() shows, so an empty result proves that no start was
    // tried.
    int reports = 0;
    QVERIFY(runSearch(conds({{"name", "x"}}), &reports).isEmpty());
    QCOMPARE(reports, 1);
}

void LdapTest::arguments_data()
{
    QTest::addColumn<QStringList>("settings"); // host, port, bind, base, args
    QTest::addColumn<QString>("passwordFile");
    QTest::addColumn<QStringList>("expected");
    // The two blanks in "-x  -v" must not produce an empty argument between the options. The
    // configured extra arguments come after the built ones, and the filter is last.
    QTest::newRow("all") << QStringList{"dir.example", "3389", "cn=admin", "dc=x", "-x  -v"} << "/tmp/pw"
                         << QStringList{
                                "-L", "-z",       "30", "-l",      "30", "-H",   "ldap://dir.example:3389",
                                "-D", "cn=admin", "-y", "/tmp/pw", "-b", "dc=x", "-x",
                                "-v", "F"};
    // Options without a value are left out altogether rather than passed empty: no -D, -y or -b.
    QTest::newRow("nothing set") << QStringList{"", "", "", "", ""} << ""
                                 << QStringList{"-L", "-z", "30", "-l", "30", "-H", "ldap://", "F"};
    // The address needs brackets in the URL, or its colons could not be told from the one before
    // the port.
    QTest::newRow("IPv6 host") << QStringList{"::1", "389", "", "", ""} << ""
                               << QStringList{"-L", "-z", "30", "-l", "30", "-H", "ldap://[::1]:389", "F"};
}

void LdapTest::arguments()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, passwordFile);
    QFETCH(QStringList, expected);
    LDAPSearchSettings s;
    s.host = settings[0];
    s.port = settings[1];
    s.bindDn = settings[2];
    s.baseDn = settings[3];
    s.args = settings[4];
    // Set in each row and expected in none: only the path of the password file may reach the
    // arguments.
    s.password = "never-on-the-line";
    QCOMPARE(WhoIsLDAP::buildArguments(s, "F", passwordFile), expected);
}

void LdapTest::offOrEmptyReportsAtOnce()
{
    set("path", m_dir.filePath("never-run"));
    // The first pass is switched off but has a usable condition, the second is switched on but has
    // none, so each reason for not searching is tested alone.
    for (bool enabled : {false, true}) {
        set("enable", enabled ? "1" : "0");
        WhoIsLDAP ldap;
        QSignalSpy spy(&ldap, &WhoIs::result);
        ldap.search(enabled ? WhoIsSearchCondList() : conds({{"name", "abc"}}));
        QCOMPARE(spy.size(), 1); // before search() returned
        QCOMPARE(ldap.process()->state(), QProcess::NotRunning);
        // Stronger than the state check above: a program that had started and already ended would
        // also be "not running", but would have left its name here.
        QVERIFY(ldap.process()->program().isEmpty());
    }
}

void LdapTest::missingProgramGivesFailureContact()
{
    set("path", m_dir.filePath("no-such-ldapsearch"));
    set("bind_dn", "cn=admin,dc=x");
    set("pwd", "s3cret-pw");
    int reports = 0;
    const ContactObjectArray got = runSearch(conds({{"number", "030"}}), &reports);
    QCOMPARE(reports, 1);
    QCOMPARE(got.size(), 1);
    // A failure travels the same way as a result: one contact flagged unknown, whose name holds
    // the command line for the user to read.
    QVERIFY(got[0].unknown);
    QCOMPARE(got[0].source, QString("ldap"));
    QVERIFY2(got[0].name.contains(m_dir.filePath("no-such-ldapsearch")), qPrintable(got[0].name));
    // Even the path of the password file is masked in the text shown.
    QVERIFY2(got[0].name.contains("-y ***"), qPrintable(got[0].name));
    QVERIFY(!got[0].name.contains("s3cret-pw"));
}

void LdapTest::entriesBecomeContacts()
{
    const QString script = m_dir.filePath("ldif-printer");
    // Output in two pieces, cut inside a UTF-8 sequence.
    writeScript(script, "printf 'version: 1\\n\\ndn: cn=a\\nsn: M\\303'\n"
                        "sleep 0.1\n"
                        "printf '\\274ller\\ngivenName: Hans\\ncompanyName: Big\\no: Small\\n"
                        "telephoneNumber: 030 1\\ntelephoneNumber: 030 2\\nmobileFax: 0171\\nhomeFax: 0399\\n"
                        "mail: h@x\\nhomepage: http://x\\n\\n"
                        "dn: cn=b\\nsn: Other\\ncompanyName:\\no: Org\\nhomePhone: 040\\n'\n");
    set("path", script);
    set("fields_number", "telephoneNumber,homePhone,mobileFax,homeFax");
    // The script ignores its arguments, so the condition only has to be good enough for the search
    // to start.
    const ContactObjectArray got = runSearch(conds({{"name", "x"}}));
    // The last entry has no blank line after it; the end of the output must close it too.
    QCOMPARE(got.size(), 2);
    const ContactObject &a = got[0];
    QCOMPARE(a.name, QString("Müller"));
    QCOMPARE(a.firstname, QString("Hans"));
    // companyName wins over o when both have a value. The second entry has an empty companyName
    // and falls back to o, giving "Org".
    QCOMPARE(a.company, QString("Big"));
    QCOMPARE(a.source, QString("ldap"));
    QVERIFY(!a.unknown);
    QStringList comms;
    for (const Communication &c : a.communications)
        comms << c.type + '/' + c.kind + '/' + c.number;
    // The web and mail addresses come first, whatever their place in the entry, then the numbers.
    // The attribute name decides type and kind: mobileFax counts as a mobile and homeFax as a
    // private fax.
    QCOMPARE(comms, (QStringList{"web/business/http://x", "email/business/h@x", "fon/business/030 1",
                                 "fon/business/030 2", "mobile/business/0171", "fax/private/0399"}));
    QCOMPARE(got[1].company, QString("Org"));
    QCOMPARE(got[1].communications.size(), 1);
    QCOMPARE(got[1].communications[0].kind, QString("private"));
}

// An export with two and three numbers and two mail addresses per entry:
// each value is a communication of its own, in the order of the file.
void LdapTest::multiValuedEntries()
{
    const QString script = m_dir.filePath("ldif-file");
    writeScript(script, "cat '" JX_SOURCE_DIR "/client/contacts/tests/data/phonebook.ldif'\n");
    set("path", script);
    set("fields_number", "telephoneNumber,mobile,homePhone");
    const ContactObjectArray got = runSearch(conds({{"name", "x"}}));
    QCOMPARE(got.size(), 2);
    QStringList comms;
    for (const ContactObject &c : got) {
        // Each contact adds one heading text before its communications, so a single list
        // comparison also shows which number belongs to whom.
        comms << c.name + "," + c.firstname + "," + c.company;
        for (const Communication &comm : c.communications)
            comms << comm.type + '/' + comm.kind + '/' + comm.number;
    }
    // The literal is split after \xa4 because a hex escape takes in as many hex digits as follow,
    // and the "c" of the next letters is one.
    QCOMPARE(comms, (QStringList{QString::fromUtf8("M\xc3\xbcller,J\xc3\xbcrgen,B\xc3\xa4"
                                                   "ckerei M\xc3\xbcller"),
                                 "email/business/juergen@example.de", "email/business/j.mueller@example.org",
                                 "fon/business/+49 30 1234567", "fon/business/+49 30 1234568",
                                 "mobile/business/+49 171 7654321", "Schmidt,Anna,", "fon/business/040 111",
                                 "fon/business/040 222", "fon/business/040 333", "fon/private/040 999"}));
}

void LdapTest::passwordOnlyInFile()
{
    const QString script = m_dir.filePath("recorder");
    const QString log = m_dir.filePath("recorded");
    // Records its arguments, the password file's mode and content, and
    // whether the file is still there after the run.
    writeScript(script, QString("for a in \"$@\"; do echo \"arg:$a\"; done > '%1'\n"
                                "while [ $# -gt 0 ]; do if [ \"$1\" = -y ]; then f=\"$2\"; fi; shift; done\n"
                                "echo \"mode:$(stat -c %a \"$f\")\" >> '%1'\n"
                                "echo \"pw:$(cat \"$f\")\" >> '%1'\n"
                                "echo \"file:$f\" >> '%1'\n"
                                "echo 'version: 1'\n")
                            .arg(log)
                            .toUtf8());
    set("path", script);
    set("host", "127.0.0.1");
    set("port", "1");
    set("bind_dn", "cn=admin");
    set("pwd", "pw with blanks");
    // The script prints a version line but no entry, so the result is empty although the program
    // ran.
    QVERIFY(runSearch(conds({{"number", "1"}})).isEmpty());
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY2(text.contains("mode:600\n"), qPrintable(text));
    QVERIFY2(text.contains("pw:pw with blanks\n"), qPrintable(text));
    // Matching two neighbouring lines shows that the option and the URL arrive as separate
    // arguments, in this order.
    QVERIFY(text.contains("arg:-H\narg:ldap://127.0.0.1:1\n"));
    // Only the argument lines are searched for the password, since the "pw:" line is meant to
    // contain it.
    const QStringList args = text.split('\n').filter(QRegularExpression("^arg:"));
    for (const QString &a : args)
        QVERIFY2(!a.contains("blanks"), qPrintable(a));
    const QString file = text.section("file:", 1).trimmed();
    // Without this check an empty path would pass the next one, as it names no existing file.
    QVERIFY(!file.isEmpty());
    QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
}

void LdapTest::timeBound()
{
    const QString script = m_dir.filePath("sleeper");
    // exec puts sleep in the place of the shell, so the process that gets killed is the one that
    // sleeps. A child would outlive the shell and hold the output pipe open.
    writeScript(script, "echo 'version: 1'\necho 'dn: cn=a'\necho 'sn: Early'\nexec sleep 60\n");
    set("path", script);
    WhoIsLDAP::setKillBound(500);
    QElapsedTimer t;
    t.start();
    int reports = 0;
    const ContactObjectArray got = runSearch(conds({{"name", "x"}}), &reports, 10000);
    QCOMPARE(reports, 1);
    // Far above the bound of 500 ms, to allow for a slow machine, yet well below the 10 s wait and
    // the 60 s sleep.
    QVERIFY(t.elapsed() < 5000);
    QCOMPARE(got.size(), 1); // what was printed before the bound counts
    QCOMPARE(got[0].name, QString("Early"));
}

void LdapTest::outputBound()
{
    const QString script = m_dir.filePath("flood");
    // Never ends by itself: entries of 1 KiB each, for ever.
    writeScript(script, "echo 'version: 1'\n"
                        "line=$(head -c 1000 /dev/zero | tr '\\0' x)\n"
                        "while :; do printf 'dn: cn=%s\\nsn: A\\n\\n' \"$line\" || exit 0; done\n");
    set("path", script);
    // Longer than the 50 s wait below, so the time bound cannot be what ends this search; only the
    // limit on output can.
    WhoIsLDAP::setKillBound(60000);
    QElapsedTimer t;
    t.start();
    int reports = 0;
    // An entry has 7 + 1000 + 1 bytes in its dn line, 6 in its sn line and 1 for the blank line,
    // 1015 in all. 8 MiB are 8388608 bytes, so about 8264 entries fit, which lies inside the range
    // checked below.
    const ContactObjectArray got = runSearch(conds({{"name", "x"}}), &reports, 50000);
    QCOMPARE(reports, 1);
    QVERIFY2(t.elapsed() < 50000, qPrintable(QString::number(t.elapsed())));
    // About 8 MiB of 1 KiB entries, not more.
    QVERIFY2(got.size() > 7000 && got.size() < 8600, qPrintable(QString::number(got.size())));
}

void LdapTest::searchFields()
{
    set("fields_complex", "sn,givenName,o,telephoneNumber,l,zip");
    WhoIsLDAPFactory factory;
    const QList<WhoIsSearchField> fields = factory.searchFields();
    QStringList seen;
    for (const WhoIsSearchField &f : fields)
        seen << f.key + '|' + f.label + '|' + (f.commonKey.isNull() ? "null" : f.commonKey);
    // A field gets a common key only where other sources have an equivalent; zip has none. The
    // null is spelled out so that an empty key would not pass for it.
    QCOMPARE(seen, (QStringList{"sn|LDAP: sn|name", "givenName|LDAP: givenName|firstname",
                                "o|LDAP: o|company", "telephoneNumber|LDAP: telephoneNumber|number",
                                "l|LDAP: l|city", "zip|LDAP: zip|null"}));
    QCOMPARE(factory.capabilities(), 7);
    factory.setEnabled(false);
    // Switching the factory off is written to the settings at once, which is where a search looks
    // for it.
    QCOMPARE(m_settings->readEntry("ldap", "enable"), QString("0"));
    QVERIFY(!factory.isEnabled());
}

// Supplies main() with an application object, which the event loop in runSearch() needs. The moc
// output is included below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(LdapTest)
#include "whoisldap_test.moc"
