// The lookup framework over fake sources (answering at once, later, empty
// or never): ids, the report sequences of modes 0, 1 and 2, skipped keys,
// the final report of a walk that finds no source, the clean-up and the
// answer bound of a silent source.
#include "client/contacts/whoismanager.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace
{

// Sync answers inside search(), before it returns; Async answers from a timer 10 ms later; Silent
// never answers by itself.
enum class Answer { Sync, Async, Silent };

// The key is a bare pointer that copies share, so it must outlive them; the tests use string
// literals.
struct FakeSetup {
    const char *key;
    Answer answer;
    QStringList names; // contacts found (empty: none)
};

// Shared by the fakes of a test: factories add to "created" when a source is made, sources add to
// "asked" when a search reaches them. The order of the entries is the order of the calls.
struct Log {
    QStringList created;
    QStringList asked;
};

// Needs no Q_OBJECT, since it declares no signals of its own and only emits the inherited
// result(). It holds the log by reference, so the log must outlive the source.
class FakeWhoIs : public WhoIs
{
  public:
    FakeWhoIs(const FakeSetup &setup, Log &log) : m_setup(setup), m_log(log) {}
    void search(const WhoIsSearchCondList &c) override
    {
        // Logged before the silent case returns, so a source that never answers still shows as
        // asked. An entry reads like "ldap:number=0301234".
        m_log.asked << QString::fromLatin1(m_setup.key) + u':' + c.toString();
        if (m_setup.answer == Answer::Silent)
            return;
        auto reply = [this] {
            ContactObjectArray out;
            for (const QString &n : m_setup.names) {
                ContactObject contact(false, QString::fromLatin1(m_setup.key));
                contact.name = n;
                out << contact;
            }
            emit result(out);
        };
        // The timer has this source as its context, so if the source is deleted within the 10 ms,
        // the reply is never called on a dead object.
        if (m_setup.answer == Answer::Sync)
            reply();
        else
            QTimer::singleShot(10, this, reply);
    }
    // Answers once more (a late or repeated answer).
    void answerAgain()
    {
        // One contact with the source "late" and no name. A report made from it would raise the
        // report count that the tests compare.
        ContactObjectArray out{ContactObject(false, "late")};
        emit result(out);
    }

  private:
    FakeSetup m_setup;
    Log &m_log;
};

class FakeFactory : public WhoIsFactory
{
  public:
    FakeFactory(const FakeSetup &setup, Log &log)
        : WhoIsFactory(QLatin1String(setup.key)), m_setup(setup), m_log(log)
    {
    }
    WhoIs *create() override
    {
        m_log.created << key;
        // Keeps a plain pointer to the newest source so that a test can make it answer again. The
        // factory doesn't own it, and it is valid only while that source lives.
        last = new FakeWhoIs(m_setup, m_log);
        return last;
    }
    QString name() override { return key; }
    QPixmap icon() override { return {}; }
    QList<WhoIsSearchField> searchFields() override { return {}; }
    void setEnabled(bool) override {}
    // A fake is always on and setEnabled() does nothing, so in these tests only the key decides
    // whether a source is found. FieldFactory below overrides this.
    bool isEnabled() override { return true; }
    FakeWhoIs *last = nullptr;

  private:
    FakeSetup m_setup;
    Log &m_log;
};

// "names" holds the contacts of this report alone, "total" those of the request so far: after
// Smith, a report with Jones and Brown has a total of 3.
struct Report {
    int id;
    QStringList names;
    bool firstHit;
    bool done;
    int total;
};

} // namespace

// Records every report it is given, as a receiver must: by value, by id.
class Receiver : public QObject
{
    Q_OBJECT
  public:
    QList<Report> reports;
  public slots:
    void whoIsResult(WhoIsRequest *r)
    {
        QStringList names;
        // The values are copied out during the call because the manager removes finished requests
        // later; a stored request pointer would dangle.
        for (const ContactObject &c : r->results())
            names << c.name;
        reports.append({r->id(), names, r->isFirstHit(), r->isDone(), r->totalCount()});
    }
};

class WhoIsFrameworkTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void idsCountFromZero();
    void conditionText();
    void reportSequences_data();
    void reportSequences();
    void nothingStartsBeforeTheEventLoop();
    void finishedRequestsAreCleanedUp();
    void silentSourceEndsAfterTheBound();
    void repeatedAnswersAreIgnored();
    void fieldSearchSource();

  private:
    void registerSetups(const QList<FakeSetup> &setups);
    WhoIsManager *m_manager = nullptr;
    Log m_log;
};

void WhoIsFrameworkTest::init()
{
    m_manager = new WhoIsManager;
    // Assigning a fresh Log empties the member in place, so its address, which the fakes hold,
    // stays the same.
    m_log = Log();
}

void WhoIsFrameworkTest::cleanup()
{
    // The manager goes before the factories its requests draw on. Factories and answer bound are
    // static and outlive it, so both are reset here; otherwise the 200 ms of one test would carry
    // over to the next.
    delete m_manager;
    WhoIsManager::clearFactories();
    WhoIsRequest::setAnswerBound(30000);
}

void WhoIsFrameworkTest::registerSetups(const QList<FakeSetup> &setups)
{
    // The order of registration matters: with an empty source list the lookup takes the registered
    // sources in this order.
    for (const FakeSetup &s : setups)
        WhoIsManager::registerFactory(new FakeFactory(s, m_log));
}

// Must run first: the process-wide counter starts at 0.
void WhoIsFrameworkTest::idsCountFromZero()
{
    Receiver r;
    // The id comes back at once, without a factory registered and whatever the mode.
    QCOMPARE(m_manager->lookup(&r, {}, {}, "t", 0), 0);
    QCOMPARE(m_manager->lookup(&r, {}, {}, "t", 0), 1);
    QCOMPARE(m_manager->lookup(&r, {}, {}, "t", 2), 2);
}

void WhoIsFrameworkTest::conditionText()
{
    WhoIsSearchCondList c;
    QCOMPARE(c.toString(), QString());
    // Inserted as zip, then name, but the text comes out sorted by key. A key that was never set
    // gives a null string.
    c.insert("zip", "123");
    c.insert("name", "Miller");
    QCOMPARE(c.toString(), QString("name=Miller|zip=123"));
    QVERIFY(c.get("city").isNull());
}

using Setups = QList<FakeSetup>;
using Reports = QList<Report>;
// Makes the two list types known to the meta-type system, through which addColumn and QFETCH pass
// them.
Q_DECLARE_METATYPE(Setups)
Q_DECLARE_METATYPE(Reports)

void WhoIsFrameworkTest::reportSequences_data()
{
    // "created" lists the sources that had to be made, which shows where a walk stopped. The id in
    // the expected reports is not compared, as the real one depends on the tests run before.
    QTest::addColumn<Setups>("setups");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<Reports>("expected");

    const FakeSetup devHit{"devezer", Answer::Sync, {"Smith"}};
    const FakeSetup devEmpty{"devezer", Answer::Sync, {}};
    const FakeSetup ldapHit{"ldap", Answer::Async, {"Jones", "Brown"}};
    const FakeSetup ldapEmpty{"ldap", Answer::Async, {}};
    const QStringList both{"devezer", "ldap"};

    // The hit ends the request at once: the report is marked done and ldap is never created.
    QTest::newRow("mode 0 stops at the first hit")
        << Setups{devHit, ldapHit} << both << 0 << QStringList{"devezer"}
        << Reports{{0, {"Smith"}, true, true, 1}};
    QTest::newRow("mode 0 all empty")
        << Setups{devEmpty, ldapEmpty} << QStringList() << 0 << both << Reports{{0, {}, false, true, 0}};
    QTest::newRow("mode 0 later hit")
        << Setups{devEmpty, ldapHit} << both << 0 << both << Reports{{0, {"Jones", "Brown"}, true, true, 2}};
    // Mode 2 goes on after a hit and reports each one. The last source's hit is not marked done
    // and no closing report follows it.
    QTest::newRow("mode 2 two hits") << Setups{devHit, ldapHit} << both << 2 << both
                                     << Reports{{0, {"Smith"}, true, false, 1},
                                                {0, {"Jones", "Brown"}, false, false, 3}};
    // Here the last source finds nothing, so a closing report without names ends the request; its
    // total of 1 is Smith from before.
    QTest::newRow("mode 2 only the first finds")
        << Setups{devHit, ldapEmpty} << both << 2 << both
        << Reports{{0, {"Smith"}, true, false, 1}, {0, {}, false, true, 1}};
    QTest::newRow("mode 2 only the second finds")
        << Setups{devEmpty, ldapHit} << both << 2 << both << Reports{{0, {"Jones", "Brown"}, true, false, 2}};
    QTest::newRow("unregistered key skipped")
        << Setups{devEmpty, ldapHit} << QStringList{"odbc", "ldap"} << 2 << QStringList{"ldap"}
        << Reports{{0, {"Jones", "Brown"}, true, false, 2}};
    QTest::newRow("no registered source: one final empty report")
        << Setups{devHit} << QStringList{"odbc"} << 2 << QStringList() << Reports{{0, {}, false, true, 0}};
    QTest::newRow("no factories at all")
        << Setups{} << QStringList() << 0 << QStringList() << Reports{{0, {}, false, true, 0}};
    // Both sources start together. ldap is created first but answers after 10 ms, so devezer's
    // report comes first, and the last answer to arrive carries the done mark.
    QTest::newRow("mode 1 all at once, in answer order")
        << Setups{{"ldap", Answer::Async, {"Late"}}, devHit} << QStringList() << 1
        << QStringList{"ldap", "devezer"}
        << Reports{{0, {"Smith"}, true, false, 1}, {0, {"Late"}, false, true, 2}};
}

void WhoIsFrameworkTest::reportSequences()
{
    QFETCH(Setups, setups);
    QFETCH(QStringList, sources);
    QFETCH(int, mode);
    QFETCH(QStringList, created);
    QFETCH(Reports, expected);
    registerSetups(setups);
    Receiver r;
    WhoIsSearchCondList c;
    c.insert("number", "0301234");
    const int id = m_manager->lookup(&r, c, sources, "tok", mode);
    // Waits only until enough reports are in. The comparison after the extra wait then catches one
    // too many.
    QTRY_COMPARE(r.reports.size(), expected.size());
    QTest::qWait(50); // nothing more may follow
    QCOMPARE(m_log.created, created);
    QCOMPARE(r.reports.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Compared with the id lookup() returned, not with the 0 in the table.
        QCOMPARE(r.reports[i].id, id);
        QCOMPARE(r.reports[i].names, expected[i].names);
        QCOMPARE(r.reports[i].firstHit, expected[i].firstHit);
        QCOMPARE(r.reports[i].done, expected[i].done);
        QCOMPARE(r.reports[i].total, expected[i].total);
    }
    for (const QString &asked : m_log.asked)
        QVERIFY2(asked.endsWith(":number=0301234"), qPrintable(asked));
}

void WhoIsFrameworkTest::nothingStartsBeforeTheEventLoop()
{
    registerSetups({{"devezer", Answer::Sync, {"Smith"}}});
    Receiver r;
    m_manager->lookup(&r, {}, {}, "t", 0);
    // Even a source that answers at once may not be created inside lookup(), so the caller knows
    // the id before the first report arrives.
    QVERIFY(m_log.created.isEmpty());
    QVERIFY(r.reports.isEmpty());
    QTRY_COMPARE(r.reports.size(), 1);
}

void WhoIsFrameworkTest::finishedRequestsAreCleanedUp()
{
    registerSetups({{"devezer", Answer::Sync, {"Smith"}}, {"ldap", Answer::Silent, {}}});
    Receiver r;
    m_manager->lookup(&r, {}, {"devezer"}, "t", 0);
    m_manager->lookup(&r, {}, {"ldap"}, "t", 0); // waits for its silent source
    // Only devezer can report. The ldap request stays open under the usual answer bound, far
    // longer than this test runs.
    QTRY_COMPARE(r.reports.size(), 1);
    // A finished request is kept until the clean-up timer fires, so both still count here.
    QCOMPARE(m_manager->requestCount(), 2);
    QVERIFY(m_manager->cleanUpTimer()->isActive());
    QCOMPARE(m_manager->cleanUpTimer()->interval(), WhoIsManager::kCleanUpMs);
    // Waits for the real timer, with 500 ms to spare for a slow machine.
    QVERIFY(QTest::qWaitFor([&] { return m_manager->requestCount() == 1; }, WhoIsManager::kCleanUpMs + 500));
    QTest::qWait(100);
    QCOMPARE(m_manager->requestCount(), 1); // the waiting one stays
}

void WhoIsFrameworkTest::silentSourceEndsAfterTheBound()
{
    WhoIsRequest::setAnswerBound(200);
    registerSetups({{"devezer", Answer::Silent, {}}, {"ldap", Answer::Async, {"Jones"}}});
    // The cast holds because registerSetups() adds nothing but FakeFactory objects; index 0 is the
    // one registered first, devezer.
    auto *silentFactory = static_cast<FakeFactory *>(WhoIsManager::factories()[0]);
    Receiver r;
    QElapsedTimer clock;
    clock.start();
    m_manager->lookup(&r, {}, {}, "t", 2);
    QTRY_COMPARE(r.reports.size(), 1);
    // ldap is asked only once devezer's 200 ms are over and answers 10 ms later. The limit of 190
    // leaves room for a timer that fires slightly early.
    QVERIFY(clock.elapsed() >= 190);
    QCOMPARE(r.reports[0].names, QStringList{"Jones"});
    QCOMPARE(m_log.created, (QStringList{"devezer", "ldap"}));
    // The silent source's late answer changes nothing.
    silentFactory->last->answerAgain();
    QTest::qWait(30);
    QCOMPARE(r.reports.size(), 1);

    // Alone and silent: the request ends with an empty final report and goes.
    WhoIsManager::clearFactories();
    // Starts the log afresh for the second half, after the first factories are gone.
    m_log = Log();
    registerSetups({{"devezer", Answer::Silent, {}}});
    Receiver alone;
    m_manager->lookup(&alone, {}, {}, "t", 0);
    QTRY_COMPARE(alone.reports.size(), 1);
    QVERIFY(alone.reports[0].done);
    QCOMPARE(alone.reports[0].total, 0);
    // Called directly instead of waiting for the timer. A count of 0 means the first request is
    // gone as well, although a hit from the last source in mode 2 isn't marked done.
    m_manager->cleanUp();
    QCOMPARE(m_manager->requestCount(), 0);
}

void WhoIsFrameworkTest::repeatedAnswersAreIgnored()
{
    registerSetups({{"devezer", Answer::Sync, {"Smith"}}, {"ldap", Answer::Async, {"Jones"}}});
    auto *first = static_cast<FakeFactory *>(WhoIsManager::factories()[0]);
    Receiver r;
    m_manager->lookup(&r, {}, {}, "t", 2);
    QTRY_COMPARE(r.reports.size(), 2);
    // The request has already had both answers, so devezer's second one must not become a third
    // report.
    first->last->answerAgain();
    QTest::qWait(30);
    QCOMPARE(r.reports.size(), 2);
}

namespace
{
// A fake whose capability bits and on/off state the test sets.
class FieldFactory : public FakeFactory
{
  public:
    FieldFactory(const FakeSetup &s, Log &l, int caps, bool on) : FakeFactory(s, l), m_caps(caps), m_on(on) {}
    int capabilities() override { return m_caps; }
    bool isEnabled() override { return m_on; }

  private:
    int m_caps;
    bool m_on;
};
} // namespace

void WhoIsFrameworkTest::fieldSearchSource()
{
    QVERIFY(!WhoIsManager::hasFieldSearchSource());
    // 6 and 7 differ only in the lowest bit. "names" is on but lacks it, "ldap" has it but is off,
    // and only "odbc" with 7 and on makes the answer true.
    WhoIsManager::registerFactory(new FieldFactory({"names", Answer::Sync, {}}, m_log, 6, true));
    WhoIsManager::registerFactory(new FieldFactory({"ldap", Answer::Sync, {}}, m_log, 7, false));
    QVERIFY(!WhoIsManager::hasFieldSearchSource()); // field search switched off
    WhoIsManager::registerFactory(new FieldFactory({"odbc", Answer::Sync, {}}, m_log, 7, true));
    QVERIFY(WhoIsManager::hasFieldSearchSource());
    // Looking up by key also finds a factory that is switched off; an unknown key gives null.
    QCOMPARE(WhoIsManager::factory("ldap")->key, QString("ldap"));
    QVERIFY(!WhoIsManager::factory("devezer"));
}

QTEST_MAIN(WhoIsFrameworkTest)
#include "whoisframework_test.moc"
