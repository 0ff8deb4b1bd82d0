// Connection records: cleared values, peer texts, every filter flag with a
// record that passes and one that fails, unique call ids, list updates.
#include "client/core/connection.h"

#include <QTest>

// Checks call records and the filters and lists built on them, without any server or window. A
// record is matched against a ConnectionFilter whose flags choose which fields are compared, and
// ConnectionList uses the same matching to find and count its records. The list cases also cover
// the lookup and removal of records by guid.
class ConnectionTest : public QObject
{
    Q_OBJECT
  private slots:
    void clearedRecord();
    void peerText_data();
    void peerText();
    void filterFlags_data();
    void filterFlags();
    void uniqueCallIds();
    void listUpdates();
};

namespace
{
// The defaults describe an incoming external call with cause 0 and no msn. The guid is not set, so
// it keeps its cleared value of 0.
Connection record(int callId, int state, const QString &user, const QString &peer, bool internal = false,
                  bool outgoing = false, int cause = 0, const QString &msn = QString())
{
    Connection c;
    c.setCallId(callId);
    c.setState(state);
    c.setUser(user);
    c.setPeer(peer);
    c.setInternal(internal);
    c.setOutgoing(outgoing);
    c.setCause(cause);
    c.setMsn(msn);
    return c;
}
} // namespace

void ConnectionTest::clearedRecord()
{
    Connection c;
    QCOMPARE(c.callId(), -1);
    QCOMPARE(c.state(), -1);
    QCOMPARE(c.cause(), -1);
    QCOMPARE(c.prefix(), -1);
    QCOMPARE(c.guid(), 0ul);
    // State 0 and call id 0 are values a filter can ask for. The cleared value is -1 so that an
    // unfilled record does not match them.
    ConnectionFilter byState(ConnectionFilter::StateIn);
    byState.addState(0);
    QVERIFY(!c.matches(byState));
    ConnectionFilter byCall(ConnectionFilter::CallIdEqual);
    byCall.setCallId(0);
    QVERIFY(!c.matches(byCall));
    QCOMPARE(c.debugText(),
             QString("guid: 0 user:  peer:  callId: -1 state: -1 cause: -1 internal: 0 outgoing: 0"));
}

void ConnectionTest::peerText_data()
{
    // "stripped" is the result of peerText(true), which drops a leading "#"; "kept" is that of
    // peerText(false). Only the whole text "unknown" turns into an empty one: "#unknown" is
    // stripped to "unknown" and stays, so the comparison applies to the text before stripping.
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("stripped");
    QTest::addColumn<QString>("kept");
    QTest::newRow("internal") << "#11"
                              << "11"
                              << "#11";
    QTest::newRow("unknown") << "unknown"
                             << ""
                             << "";
    QTest::newRow("internal unknown") << "#unknown"
                                      << "unknown"
                                      << "#unknown";
    QTest::newRow("external") << "0301234"
                              << "0301234"
                              << "0301234";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void ConnectionTest::peerText()
{
    QFETCH(QString, peer);
    QFETCH(QString, stripped);
    QFETCH(QString, kept);
    Connection c;
    c.setPeer(peer);
    QCOMPARE(c.peerText(true), stripped);
    QCOMPARE(c.peerText(false), kept);
}

void ConnectionTest::filterFlags_data()
{
    // The flags come in pairs, a test and, one bit higher, its opposite: 0x0010 wants the cause
    // equal, 0x0020 wants it different.
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<bool>(
        "passes"); // the record (callId 5, state 1, user 11, peer 030, cause 16, msn 7, ext, out)
    // Pattern: callId 5, state list {1}, user "11", peer "030", cause 16, msn "7", internal false, outgoing
    // true.
    QTest::newRow("none") << 0u << true;
    QTest::newRow("callId equal") << 0x0001u << true;
    QTest::newRow("callId differs") << 0x0002u << false;
    QTest::newRow("state in") << 0x0004u << true;
    QTest::newRow("state not in") << 0x0008u << false;
    QTest::newRow("cause equal") << 0x0010u << true;
    QTest::newRow("cause differs") << 0x0020u << false;
    QTest::newRow("user equal") << 0x0040u << true;
    QTest::newRow("user differs") << 0x0080u << false;
    QTest::newRow("peer matches") << 0x0100u << true;
    QTest::newRow("peer differs") << 0x0200u << false;
    QTest::newRow("msn equal") << 0x0400u << true;
    QTest::newRow("msn differs") << 0x0800u << false;
    QTest::newRow("internal equal") << 0x1000u << true;
    QTest::newRow("internal differs") << 0x2000u << false;
    QTest::newRow("outgoing equal") << 0x4000u << true;
    QTest::newRow("outgoing differs") << 0x8000u << false;
    // 0x5555 sets the lower bit of all eight pairs.
    QTest::newRow("all equal") << 0x5555u << true;
    // 0x4047 is 0x4000 + 0x0040 + 0x0004 + 0x0002 + 0x0001. It wants the call id both equal and
    // different, and one failing test is enough to reject the record.
    QTest::newRow("one failing test") << 0x4047u << false;
}

void ConnectionTest::filterFlags()
{
    QFETCH(unsigned, flags);
    QFETCH(bool, passes);
    const Connection c = record(5, 1, "11", "030", false, true, 16, "7");
    ConnectionFilter f(flags);
    // The whole pattern is filled in for every row; the flags alone decide which of these values
    // count.
    f.setCallId(5);
    f.addState(1);
    f.setUser("11");
    f.setPeer("030");
    f.setCause(16);
    f.setMsn("7");
    f.setInternal(false);
    f.setOutgoing(true);
    QCOMPARE(c.matches(f), passes);
    // Against a record that differs in every field, each single test flips.
    Connection other = record(6, 2, "12", "040", true, false, 21, "8");
    // The flip holds for a single test only. Flags 0 accept both records and 0x4047 rejects both,
    // so neither changes its answer.
    if (flags != 0 && flags != 0x5555u && flags != 0x4047u)
        QCOMPARE(other.matches(f), !passes);
}

void ConnectionTest::uniqueCallIds()
{
    ConnectionList list;
    // The first two records share call id 7 and mirror each other's user and peer, like the two
    // ends of one internal call.
    list << record(7, 1, "11", "#12", true) << record(7, 1, "12", "#11", true) << record(8, 2, "11", "030");
    ConnectionFilter all(0);
    QCOMPARE(list.find(all, false).size(), 3);
    // With the second argument true, only the first record of each call id is kept, in list order:
    // user "11" for call 7, then call 8.
    const ConnectionList one = list.find(all, true);
    QCOMPARE(one.size(), 2);
    QCOMPARE(one.first().user(), QString("11"));
    QCOMPARE(one.at(1).callId(), 8);
    // With no states added, StateIn accepts no record and StateNotIn accepts every one.
    ConnectionFilter empty(ConnectionFilter::StateIn);
    QVERIFY(!list.contains(empty));
    empty.setFlags(ConnectionFilter::StateNotIn);
    QCOMPARE(list.count(empty), 3);
    ConnectionFilter ringing(ConnectionFilter::StateIn);
    // The filter lists states 0 and 2; the records have 1, 1 and 2, so only call 8 counts.
    ringing.addState(0).addState(2);
    QCOMPARE(list.count(ringing), 1);
    // reset() empties the pattern but keeps the flags, so the filter still tests the state, now
    // against an empty list.
    ringing.reset();
    QVERIFY(ringing.states().isEmpty());
    QCOMPARE(ringing.flags(), unsigned(ConnectionFilter::StateIn));
    // Peers and users come in list order and are not made unique: "11" appears twice among the
    // users.
    QCOMPARE(list.peers(), QStringList({"#12", "#11", "030"}));
    QCOMPARE(list.users(), QStringList({"11", "12", "11"}));
    // Joining the lists merges nothing: 3 + 2 = 5, although both records of the second are also in
    // the first.
    QCOMPARE((list + one).size(), 5);
}

void ConnectionTest::listUpdates()
{
    ConnectionList list;
    Connection a;
    a.setGuid(1);
    list << a;
    // Removing a guid that is not in the list changes nothing.
    list.removeGuid(99);
    QCOMPARE(list.size(), 1);
    // An unknown guid appends a cleared record and returns a reference to the element inside the
    // list, so changes through it reach the list directly.
    Connection &fresh = list.findOrAppend(2);
    QCOMPARE(list.size(), 2);
    QCOMPARE(fresh.state(), -1);
    fresh.setGuid(2);
    // The addresses are compared to show that the second lookup finds the existing element and
    // neither copies it nor appends another.
    QCOMPARE(&list.findOrAppend(2), &list[1]);
    list.removeGuid(1);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().guid(), 2ul);
}

QTEST_GUILESS_MAIN(ConnectionTest)
#include "connection_test.moc"
