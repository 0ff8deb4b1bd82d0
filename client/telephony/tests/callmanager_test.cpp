// The call manager against the caller-list stand-in: the request and its
// parameter order, offsets and overlapping answers, incremental loads,
// missed calls and their confirmation, deletes confirmed or refused, time
// limits, and answers that do not have the expected shape.
#include "callerlist_standin.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/telephony/callmanager.h"

#include <QSignalSpy>
#include <QTest>

namespace
{

class TestCallManager : public CallManager
{
  public:
    QUrl url;
    // Checked as the sid parameter of the list request; noSessionNoRequest clears it to stop every
    // request.
    QString sid = QStringLiteral("S-11");

  protected:
    QUrl soapUrl() const override { return url; }
    QString sessionId() const override { return sid; }
};

// Keeps the order of the list, so comparing the result with a literal checks the sorting as well
// as the contents, and a duplicate id would show up as an extra element.
QList<int> ids(const CallObjectArray &list)
{
    QList<int> out;
    for (const CallObject &e : list)
        out << e.entry_id;
    return out;
}

const QString kList = QStringLiteral("contactGetCallerList");
const QString kDelete = QStringLiteral("contactDeleteFromCallerList");

} // namespace

class CallManagerTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void preferencesSendOffsetZeroInOrder();
    void answerFillsListsAndOffset();
    void overlappingAnswersDoNotDuplicate();
    void updateAsksFromOffset();
    void missedCallsAndConfirmation();
    void deleteConfirmed();
    void deleteRefusedReloads();
    void deleteDropsAnswerInFlight();
    void timeLimitsAndMissedOnly();
    void timeLimitMovesWithTheClock();
    void serverAnnouncementResetsOnly();
    void noSessionNoRequest();
    void oddAnswersReadEmpty();

  private:
    // Announces the groups and waits for the answer's signal.
    void load(const QStringList &groups);
    // Counts every list request since init(), so tests compare it with a value taken earlier, not
    // with a fixed number.
    int listRequests() const { return int(m_standin->requestsOf(kList).size()); }

    // All four objects are created anew in init() and deleted in cleanup(), so no list, offset or
    // setting carries over from one test to the next.
    CallerListStandin *m_standin = nullptr;
    QvxtSettingsManager *m_settings = nullptr;
    QvxtErrorLog *m_log = nullptr;
    TestCallManager *m_cm = nullptr;
};

void CallManagerTest::init()
{
    // Half a minute past midnight is chosen for the time limits: "today" starts only 30 s back,
    // while one hour back already falls on the previous day.
    GlobalObjects::setClock([] { return QDateTime(QDate(2026, 12, 12), QTime(0, 0, 30)); });
    m_standin = new CallerListStandin;
    m_settings = new QvxtSettingsManager(false);
    m_log = new QvxtErrorLog;
    // The global pointers are set before the manager is created, so it finds the settings and the
    // log from its constructor on.
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::errorLog = m_log;
    // The extension that the requests carry as "ext". Rows in the tests use "11" to belong to this
    // client and "12" to belong to another.
    m_settings->values().insert("preferences:client", "11");
    m_cm = new TestCallManager;
    m_cm->url = m_standin->url();
    // Lets changes announced by the settings manager reach the call manager as well. The tests
    // mostly call the slot directly, after writing to values().
    connect(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), m_cm,
            &CallManager::settingsChanged);
    // Nine rows with ids 1 to 9 and times one second apart, 10:00:01 to 10:00:09. The highest id
    // is 9, so the offset after a full load is 10.
    for (int id = 1; id <= 9; ++id)
        m_standin->rows << CallerRow{id, "11", QStringLiteral("030%1").arg(id),
                                     QStringLiteral("2026-12-11T10:00:0%1").arg(id)};
}

void CallManagerTest::cleanup()
{
    delete m_cm;
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::errorLog = nullptr;
    delete m_log;
    delete m_settings;
    delete m_standin;
    GlobalObjects::setClock(nullptr);
}

void CallManagerTest::load(const QStringList &groups)
{
    // Both spies must exist before the slot is called, or a signal could be missed. Either one
    // ends the wait, because an answer is announced as a whole list or as new entries.
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    QSignalSpy part(m_cm, &CallManager::oneNewEntry);
    m_cm->settingsChanged(groups);
    QTRY_VERIFY(full.size() + part.size() > 0);
}

void CallManagerTest::preferencesSendOffsetZeroInOrder()
{
    load({"preferences"});
    const QList<CallerRequest> sent = m_standin->requestsOf(kList);
    QCOMPARE(sent.size(), 1);
    // Names are compared as a list, so a parameter in the wrong position fails here even if all
    // values are right.
    QCOMPARE(sent[0].names(), (QStringList{"sid", "ext", "offset", "outgoing", "intern", "reached",
                                           "timelimit", "checkformissed", "checkmissedinternal"}));
    QCOMPARE(sent[0].value("sid"), QStringLiteral("S-11"));
    QCOMPARE(sent[0].value("ext"), QStringLiteral("11"));
    QCOMPARE(sent[0].value("offset"), QStringLiteral("0"));
    QCOMPARE(sent[0].value("outgoing"), QStringLiteral("0"));
    QCOMPARE(sent[0].value("timelimit"), QString());
    // Nothing confirmed yet: every missed call counts.
    QCOMPARE(sent[0].value("checkformissed"), QStringLiteral("0"));
    QCOMPARE(sent[0].value("checkmissedinternal"), QStringLiteral("true"));
}

void CallManagerTest::answerFillsListsAndOffset()
{
    // The rows are deliberately out of order, and 39 belongs to extension 12. It has the latest
    // time of all, 10:03, yet must appear in neither list.
    m_standin->rows = {{40, "11", "0301", "2026-12-11T10:00:00"},
                       {42, "11", "0303", "2026-12-11T10:02:00"},
                       {41, "11", "0302", "2026-12-11T10:01:00"},
                       {39, "12", "0309", "2026-12-11T10:03:00"}};
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    load({"preferences"});
    QCOMPARE(full.size(), 1);
    // The complete list runs from the lowest id to the highest, the latest entries the other way
    // round.
    QCOMPARE(ids(m_cm->completeList()), (QList<int>{40, 41, 42}));
    QCOMPARE(ids(m_cm->latestEntries()), (QList<int>{42, 41, 40}));
    // The offset is the highest id taken plus one: 42 + 1 = 43, not the id of the last row
    // received, which was 41.
    QCOMPARE(m_cm->currentOffset(), 43);
}

void CallManagerTest::overlappingAnswersDoNotDuplicate()
{
    m_standin->rows = {{40, "11", "0301", "2026-12-11T10:00:00"},
                       {41, "11", "0302", "2026-12-11T10:01:00"},
                       {42, "11", "0303", "2026-12-11T10:02:00"}};
    // With the answers held back, two requests can be open at the same time; without this the
    // first answer could arrive before the second request is sent.
    m_standin->holding = true;
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    m_cm->settingsChanged({"preferences"});
    m_cm->getCallObjectArray();
    QTRY_COMPARE(m_standin->held.size(), 2);
    // Releases the second answer before the first. Both carry rows 40 to 42, so the one that comes
    // in last brings nothing new.
    m_standin->release({1, 0});
    // Each answer is still announced, even the one that adds no entry; only the list and the
    // offset stay as they were.
    QTRY_COMPARE(full.size(), 2);
    QCOMPARE(ids(m_cm->completeList()), (QList<int>{40, 41, 42}));
    QCOMPARE(m_cm->currentOffset(), 43);
}

void CallManagerTest::updateAsksFromOffset()
{
    load({"preferences"});
    QCOMPARE(m_cm->currentOffset(), 10);
    m_standin->rows << CallerRow{10, "11", "0310", "2026-12-11T11:00:00"};
    // These spies are created after load(), so its signal is not counted and the numbers below
    // belong to the update alone.
    QSignalSpy part(m_cm, &CallManager::oneNewEntry);
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    m_cm->update();
    QTRY_COMPARE(part.size(), 1);
    QCOMPARE(full.size(), 0);
    QCOMPARE(m_standin->requestsOf(kList).last().value("offset"), QStringLiteral("10"));
    // The latest entries are replaced by those of the newest answer, here only 10, while the
    // complete list grows from 9 to 10.
    QCOMPARE(ids(m_cm->latestEntries()), (QList<int>{10}));
    QCOMPARE(m_cm->completeList().size(), 10);
    QCOMPARE(m_cm->currentOffset(), 11);

    // After a reset the next update asks for everything, and announces it
    // as the whole list: new entries alone would land beside the rows the
    // journal still shows from before.
    m_cm->settingsChanged({"server"});
    m_cm->update();
    QTRY_COMPARE(full.size(), 1);
    // Still 1 from the first update: the answer after the reset was announced only as a whole
    // list.
    QCOMPARE(part.size(), 1);
    QCOMPARE(m_standin->requestsOf(kList).last().value("offset"), QStringLiteral("0"));
    QCOMPARE(m_cm->completeList().size(), 10);
}

void CallManagerTest::missedCallsAndConfirmation()
{
    // Rows 1 and 2 are the missed ones, 2 being the internal call. Rows 3 and 4 differ from row 1
    // in the first and the last flag and do not count, although they are later; so the latest
    // missed call is 09:30, not 10:30.
    m_standin->rows = {{1, "11", "0301", "2026-12-11T09:00:00", 1, 0, 0},
                       {2, "11", "#22", "2026-12-11T09:30:00", 1, 1, 0},
                       {3, "11", "0303", "2026-12-11T10:00:00", 0, 0, 0},
                       {4, "11", "0304", "2026-12-11T10:30:00", 1, 0, 1}};
    QSignalSpy missed(m_cm, &CallManager::missedCalls);
    QSignalSpy none(m_cm, &CallManager::noMissedCalls);
    load({"preferences"});
    QCOMPARE(missed.size(), 1);
    QCOMPARE(missed[0][0].toInt(), 2); // internal ones count too
    QCOMPARE(m_cm->latestMissed(), QDateTime(QDate(2026, 12, 11), QTime(9, 30)));

    // Confirming stores the time of the newest missed call and reloads at once.
    m_cm->storeConfirmationTime();
    QCOMPARE(m_settings->readEntry("callsettings", "callconfirmationtime"),
             QStringLiteral("2026-12-11T09:30:00"));
    // The first load found missed calls and so did not raise this signal; the one seen here comes
    // from the reload. It asks from 09:30:00 on, the time of row 2 itself, and nothing is newer.
    QTRY_COMPARE(none.size(), 1);
    QCOMPARE(m_standin->requestsOf(kList).last().value("checkformissed"),
             QStringLiteral("2026-12-11T09:30:00"));
    QCOMPARE(m_cm->missedCount(), 0);

    // Nothing newer: no latest, so confirming again writes nothing and sends nothing.
    const int before = listRequests();
    m_cm->confirmMissedCalls();
    QTest::qWait(100);
    QCOMPARE(listRequests(), before);
}

void CallManagerTest::deleteConfirmed()
{
    load({"preferences"});
    QSignalSpy deleted(m_cm, &CallManager::entriesDeleted);
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    m_cm->deleteEntries({7, 3});
    QTRY_COMPARE(deleted.size(), 1);
    // value(0) returns an empty request if none was sent, so the test fails at the comparison
    // below instead of reading past the end of the list.
    const CallerRequest sent = m_standin->requestsOf(kDelete).value(0);
    QCOMPARE(sent.names(), (QStringList{"sid", "entry_id", "ext"}));
    // The ids travel as one array parameter in the order given, neither sorted nor sent as one
    // request per id. The signal below repeats the same order.
    QCOMPARE(sent.value("entry_id"), QStringLiteral("[7,3]"));
    QCOMPARE(sent.value("ext"), QStringLiteral("11"));
    QCOMPARE(deleted[0][0].value<QList<int>>(), (QList<int>{7, 3}));
    QCOMPARE(ids(m_cm->completeList()), (QList<int>{1, 2, 4, 5, 6, 8, 9}));
    QCOMPARE(full.size(), 0); // no reload follows
    QCOMPARE(m_standin->rows.size(), 7);
    // An empty list sends nothing.
    m_cm->deleteEntries({});
    QTest::qWait(50);
    QCOMPARE(m_standin->requestsOf(kDelete).size(), 1);
}

void CallManagerTest::deleteRefusedReloads()
{
    load({"preferences"});
    m_standin->failDeletes = true;
    QSignalSpy deleted(m_cm, &CallManager::entriesDeleted);
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    QSignalSpy errors(m_log, &QvxtErrorLog::newError);
    m_cm->deleteEntries({7, 3});
    // A refused delete is recognised by the whole list arriving again. It is asked from offset 0,
    // because an incremental request would not bring back entries below the offset.
    QTRY_COMPARE(full.size(), 1);
    // The entries must not be reported as deleted, and the server's own text goes to the error log
    // exactly once.
    QCOMPARE(deleted.size(), 0);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("database error"));
    QCOMPARE(m_standin->requestsOf(kList).last().value("offset"), QStringLiteral("0"));
    QVERIFY(ids(m_cm->completeList()).contains(7));
    QVERIFY(ids(m_cm->completeList()).contains(3));
    QCOMPARE(m_cm->completeList().size(), 9);
}

void CallManagerTest::deleteDropsAnswerInFlight()
{
    load({"preferences"});
    m_standin->rows << CallerRow{10, "11", "0310", "2026-12-11T11:00:00"};
    // Holds both the update and the delete, so that the delete is certainly sent while the answer
    // with row 10 is still outstanding.
    m_standin->holding = true;
    QSignalSpy part(m_cm, &CallManager::oneNewEntry);
    QSignalSpy deleted(m_cm, &CallManager::entriesDeleted);
    m_cm->update();
    QTRY_COMPARE(m_standin->held.size(), 1);
    m_cm->deleteEntries({2});
    QTRY_COMPARE(m_standin->held.size(), 2);
    m_standin->release();
    QTRY_COMPARE(deleted.size(), 1);
    // Gives the update's answer time to arrive after the delete was confirmed. It must be ignored:
    // no signal, and entry 10 not in the list.
    QTest::qWait(100);
    QCOMPARE(part.size(), 0);
    QVERIFY(!ids(m_cm->completeList()).contains(10));
    // The next request is heard again.
    m_cm->update();
    // Entry 10 is not lost. The dropped answer did not move the offset past it, so the next update
    // fetches it and announces it as a new entry.
    QTRY_COMPARE(part.size(), 1);
    QVERIFY(ids(m_cm->completeList()).contains(10));
}

void CallManagerTest::timeLimitsAndMissedOnly()
{
    struct Case {
        int filter;
        QString limit;
    };
    // Counted from the fixed clock, 12 December 00:00:30: filter 1 goes back one hour, 2 two
    // hours, 4 one day and 5 two days. Filter 3 is cut to midnight, and 0 and 9 send an empty
    // limit.
    const Case cases[] = {{0, ""},
                          {1, "2026-12-11T23:00:30"},
                          {2, "2026-12-11T22:00:30"},
                          {3, "2026-12-12T00:00:00"}, // today: 30 s back
                          {4, "2026-12-11T00:00:30"},
                          {5, "2026-12-10T00:00:30"},
                          {9, ""}};
    for (const Case &c : cases) {
        // Written straight into the values; load() then announces the group, which makes the
        // manager read the filter again.
        m_settings->values().insert("callsettings:calltime", QString::number(c.filter));
        load({"callsettings"});
        QCOMPARE(m_standin->requestsOf(kList).last().value("timelimit"), c.limit);
    }
    // Missed-only: incoming, unreached, since the confirmation time.
    m_settings->values().insert("callsettings:callconfirmationtime", "2026-12-11T09:00:00");
    load({"callsettings"});
    m_cm->setMissedOnly(true);
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    m_cm->reloadWithFilters();
    QTRY_COMPARE(full.size(), 1);
    const CallerRequest sent = m_standin->requestsOf(kList).last();
    QCOMPARE(sent.value("outgoing"), QStringLiteral("1"));
    QCOMPARE(sent.value("intern"), QStringLiteral("0"));
    QCOMPARE(sent.value("reached"), QStringLiteral("2"));
    // The confirmation time takes the place of the limit from the time filter, which the loop
    // above left at 9, meaning none.
    QCOMPARE(sent.value("timelimit"), QStringLiteral("2026-12-11T09:00:00"));
    // With missed-only on, the current filter reads 6, not the 9 still stored in the settings.
    QCOMPARE(m_cm->currentTimeFilter(), 6);
}

// A request sent later counts back from when it is sent: an hour after the
// filter was read "last hour" still covers one hour, and "today" begins at
// the new day's midnight.
void CallManagerTest::timeLimitMovesWithTheClock()
{
    struct Case {
        int filter;
        QDateTime readAt, sentAt;
        QString limit;
    };
    // A limit fixed when the filter was read would differ in each case. The first would be
    // 08:00:00 instead of 09:00:05, the second midnight of the 12th instead of the 13th, the third
    // 10 December instead of the 12th.
    const Case cases[] = {
        {1, QDateTime(QDate(2026, 12, 12), QTime(9, 0)), QDateTime(QDate(2026, 12, 12), QTime(10, 0, 5)),
         "2026-12-12T09:00:05"},
        {3, QDateTime(QDate(2026, 12, 12), QTime(23, 59, 30)), QDateTime(QDate(2026, 12, 13), QTime(0, 10)),
         "2026-12-13T00:00:00"},
        {5, QDateTime(QDate(2026, 12, 12), QTime(8, 0)), QDateTime(QDate(2026, 12, 14), QTime(8, 0)),
         "2026-12-12T08:00:00"},
    };
    for (const Case &c : cases) {
        GlobalObjects::setClock([t = c.readAt] { return t; });
        m_settings->values().insert("callsettings:calltime", QString::number(c.filter));
        load({"callsettings"});
        // Only the clock moves here; the settings are not announced again, so the manager has to
        // work out the limit anew when it sends.
        GlobalObjects::setClock([t = c.sentAt] { return t; });
        const qsizetype before = m_standin->requestsOf(kList).size();
        m_cm->update();
        // Waits for the request, not for a signal, because the limit is checked on what was sent.
        // The reload below goes through the other way of asking and must carry the same limit.
        QTRY_COMPARE(m_standin->requestsOf(kList).size(), before + 1);
        QCOMPARE(m_standin->requestsOf(kList).last().value("timelimit"), c.limit);
        QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
        m_cm->reloadWithFilters();
        QTRY_COMPARE(full.size(), 1);
        QCOMPARE(m_standin->requestsOf(kList).last().value("timelimit"), c.limit);
    }
}

void CallManagerTest::serverAnnouncementResetsOnly()
{
    load({"preferences"});
    QCOMPARE(m_cm->completeList().size(), 9);
    const int before = listRequests();
    m_cm->settingsChanged({"server"});
    QTest::qWait(100);
    QCOMPARE(listRequests(), before);
    // The list and the offset are cleared together. With an offset left at 10, the next update
    // would never fetch the nine entries again.
    QVERIFY(m_cm->completeList().isEmpty());
    QCOMPARE(m_cm->currentOffset(), 0);
}

void CallManagerTest::noSessionNoRequest()
{
    m_cm->sid.clear();
    m_cm->settingsChanged({"preferences"});
    // Both ways of asking are tried, and the check below covers requests of every kind, not just
    // the list.
    m_cm->update();
    QTest::qWait(100);
    QCOMPARE(m_standin->requests.size(), 0);
}

void CallManagerTest::oddAnswersReadEmpty()
{
    // Members missing or of the wrong type read as empty values; none ends the client.
    const QList<QByteArray> bodies{
        SoapStandin::soapResponse("r", XMLRPC_CreateValueString("response", "text", 0)),
        [] {
            XMLRPC_VALUE r = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
            XMLRPC_AddValueToVector(r, XMLRPC_CreateValueString("callerlist", "no list", 0));
            // The text "7" is not converted to a count of 7: this answer, too, must end in
            // noMissedCalls.
            XMLRPC_AddValueToVector(r, XMLRPC_CreateValueString("missed", "7", 0));
            XMLRPC_AddValueToVector(r, XMLRPC_CreateValueString("latest", "not a time", 0));
            return SoapStandin::soapResponse("r", r);
        }(),
        [] {
            XMLRPC_VALUE r = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
            XMLRPC_VALUE a = XMLRPC_CreateVector("callerlist", xmlrpc_vector_array);
            XMLRPC_AddValueToVector(a, XMLRPC_CreateValueInt(nullptr, 5));
            XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
            XMLRPC_AddValueToVector(s, XMLRPC_CreateValueInt("entry_id", 2147483647));
            XMLRPC_AddValueToVector(s, XMLRPC_CreateValueString("time", "2026-13-45T99:99:99", 0));
            XMLRPC_AddValueToVector(a, s);
            XMLRPC_AddValueToVector(r, a);
            return SoapStandin::soapResponse("r", r);
        }(),
    };
    int n = 0;
    m_standin->standin.setHandler([&](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(bodies[n++]));
    });
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    QSignalSpy none(m_cm, &CallManager::noMissedCalls);
    for (int i = 0; i < bodies.size(); ++i) {
        m_cm->settingsChanged({"callsettings"});
        // Even an answer that yields nothing is announced, so a listener waiting for the signal is
        // not left hanging.
        QTRY_COMPARE(full.size(), i + 1);
        QCOMPARE(none.size(), i + 1);
        QVERIFY(m_cm->latestMissed().isNull());
    }
    // The last answer: the highest possible id is taken once (no wrap of the
    // next offset); the int element reads as entry 0, below the offset.
    QCOMPARE(ids(m_cm->completeList()), (QList<int>{2147483647}));
    QCOMPARE(m_cm->currentOffset(), 2147483647);
    // Month 13 does not parse, so the time is null, but the entry itself is kept.
    QVERIFY(m_cm->completeList()[0].time.isNull());
}

QTEST_MAIN(CallManagerTest)
#include "callmanager_test.moc"
