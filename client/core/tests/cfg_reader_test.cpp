// Configuration reads against an in-process server socket (request lines,
// progress, "err" answers, replies of the wrong form) and the values that
// CfgManager builds from a finished transfer (CTI permission, line labels,
// extension index, line-access prefix).
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_cfg.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Plays the server's side of a configuration transfer over a real local TCP socket: a jxsock_cfg
// reader logs in, sends its queued requests, and the test answers line by line and then looks at
// signals and stored values. Most CfgManager cases need no socket; they put values straight into
// the manager's reader and call finished(), which builds the lookups that are then queried. QtTest
// runs init() and cleanup() around each test function and each data row, so they all start with
// their own listening server.
class CfgReaderTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void batchProgressAndValues();
    void wrongReplyEndsBatch_data();
    void wrongReplyEndsBatch();
    void ctiAllowed_data();
    void ctiAllowed();
    void lineLabels();
    void extensionIndexAndPrefix();
    void managerQueues526Tasks();

  private:
    // Returns the server's end of the connection with the login line already consumed, or nullptr
    // if no connection came or the login line differed.
    QTcpSocket *accept(jxsock_cfg &reader);
    QByteArray readLine(QTcpSocket *peer);
    QTcpServer *m_server = nullptr;
};

void CfgReaderTest::init()
{
    // listen() gets no port, so the system picks a free one; the tests read it back through
    // serverPort().
    m_server = new QTcpServer(this);
    QVERIFY(m_server->listen(QHostAddress::LocalHost));
}

void CfgReaderTest::cleanup()
{
    delete m_server;
    m_server = nullptr;
    // This global outlives the test that sets it, so it is emptied here to keep one test's prefix
    // out of the next.
    lineAccessPrefix.clear();
}

// Waiting runs the event loop, which lets reader and peer make progress in the same thread. The
// result of the wait is dropped: after 3 seconds without a full line the caller gets what has
// arrived, possibly nothing, and its own comparison fails.
QByteArray CfgReaderTest::readLine(QTcpSocket *peer)
{
    (void)QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000);
    return peer->readLine();
}

QTcpSocket *CfgReaderTest::accept(jxsock_cfg &reader)
{
    reader.connect_to_jxsock("127.0.0.1", m_server->serverPort(), "cfg", "admin", "pw");
    if (!QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000))
        return nullptr;
    QTcpSocket *peer = m_server->nextPendingConnection();
    // A pending connection is a child of the server. Moving it to the test object keeps cleanup()
    // from deleting it together with m_server.
    peer->setParent(this);
    // The login line joins service, user and password with nothing but a colon: "cfg", "admin" and
    // "pw" give "cfgadmin:pw".
    if (readLine(peer) != "cfgadmin:pw\n")
        return nullptr;
    return peer;
}

void CfgReaderTest::batchProgressAndValues()
{
    jxsock_cfg reader("local");
    QSignalSpy progress(&reader, &jxsock_cfg::progress);
    QSignalSpy finished(&reader, &jxsock_cfg::finished);
    reader.clear();
    QTcpSocket *peer = accept(reader);
    QVERIFY(peer);
    reader.queueFeature("fnp");
    reader.queueFeature("rem_dial");
    reader.queueGet(5, 2, 7, 0);
    reader.queueGet(5, 3, 300, 0);
    reader.queueGet(10, 0, 1, 1);
    reader.queueEnd();
    // Two features, three reads and the end mark make 6, so the end counts as a task of its own.
    QCOMPARE(reader.total(), 6);
    // Nothing goes out before the login reply.
    QTest::qWait(50);
    QVERIFY(!peer->canReadLine());
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\n");
    // Each pair is the next expected request and the reply to it. The last argument of queueGet()
    // selects the command: 0 asks with get_str, 1 with get_str_b.
    const QList<QPair<QByteArray, QByteArray>> exchange = {
        {"get_meta pool=\"local\" func=\"pbx_feature\" param=\"fnp\"\n", "err code=\"1\"\n"},
        {"get_meta pool=\"local\" func=\"pbx_feature\" param=\"rem_dial\"\n", "ok value=\"1\"\n"},
        {"get_str pool=\"local\" ogrp=\"5\" ugrp=\"2\" index=\"7\"\n", "err info=\"data not found\"\n"},
        {"get_str pool=\"local\" ogrp=\"5\" ugrp=\"3\" index=\"300\"\n", "ok\n"},
        {"get_str_b pool=\"local\" ogrp=\"10\" ugrp=\"0\" index=\"1\"\n", "ok value=\"255\"\n"},
    };
    for (const auto &[request, reply] : exchange) {
        QCOMPARE(readLine(peer), request);
        peer->write(reply);
    }
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, 3000));
    QList<int> received;
    for (const QList<QVariant> &args : progress) {
        // The first signal reports 0 of 0, before anything is queued; the later ones carry the
        // full total of 6. With one signal for each task that makes seven entries, 0 to 6.
        QCOMPARE(args[1].toInt(), args == progress.first() ? 0 : 6);
        received << args[0].toInt();
    }
    QCOMPARE(received, (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    // An "err" answer means different things by request: a feature is stored as an empty string,
    // while a read leaves no value at all (5/2/7 below). A plain "ok" without value also stores an
    // empty string, as for 5/3/300.
    QCOMPARE(reader.namedValue("fnp"), std::optional<QString>(""));
    QCOMPARE(reader.namedValue("rem_dial"), std::optional<QString>("1"));
    QVERIFY(!reader.value(5, 2, 7));
    QCOMPARE(reader.value(5, 3, 300), std::optional<QString>(""));
    QCOMPARE(reader.value(10, 0, 1), std::optional<QString>("255"));
    // The key packs the first number into the top byte, the second into the next byte and the
    // index into the low 16 bits: 83886080 + 196608 + 300 = 84082988.
    QCOMPARE(jxsock_cfg::elementKey(5, 3, 300), quint32(5u * 16777216u + 3u * 65536u + 300u));
}

void CfgReaderTest::wrongReplyEndsBatch_data()
{
    // The kind goes to queueGet() as its last argument: 0 reads text, 1 a byte, 2 a word. 256 and
    // 65536 are the first values past the upper limits of the two numeric kinds.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("bin to a text read") << 0 << QByteArray("bin len=\"2\"\n");
    QTest::newRow("text to a byte read") << 1 << QByteArray("ok value=\"abc\"\n");
    QTest::newRow("byte out of range") << 1 << QByteArray("ok value=\"256\"\n");
    QTest::newRow("negative byte") << 1 << QByteArray("ok value=\"-1\"\n");
    QTest::newRow("byte without value") << 1 << QByteArray("ok\n");
    QTest::newRow("word out of range") << 2 << QByteArray("ok value=\"65536\"\n");
}

void CfgReaderTest::wrongReplyEndsBatch()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, reply);
    jxsock_cfg reader("local");
    QSignalSpy failed(&reader, &jxsock_connection::jxsock_protocol_failed);
    QSignalSpy finished(&reader, &jxsock_cfg::finished);
    reader.clear();
    QTcpSocket *peer = accept(reader);
    QVERIFY(peer);
    reader.queueGet(0, 0, 0, kind);
    // The second read exists only to show that it is never sent once the first reply has been
    // refused.
    reader.queueGet(0, 0, 1, kind);
    reader.queueEnd();
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\n");
    QVERIFY(readLine(peer).contains("index=\"0\""));
    peer->write(reply);
    QVERIFY(QTest::qWaitFor([&] { return failed.count() == 1; }, 3000));
    QCOMPARE(failed.first().first().toString(), QString("error requesting configuration data"));
    QTest::qWait(50);
    QVERIFY(!peer->canReadLine()); // nothing more is asked
    QCOMPARE(finished.count(), 0);
    QVERIFY(!reader.value(0, 0, 0));
}

// CTI permission: subscriber 3 has extension 21 and port 7.
void CfgReaderTest::ctiAllowed_data()
{
    // An empty remDial or portFlag means that the value is not set at all, not that it is set to
    // an empty string. Extension 99 belongs to no subscriber.
    QTest::addColumn<QString>("remDial");
    QTest::addColumn<QString>("portFlag");
    QTest::addColumn<int>("extension");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("restricted, port allowed") << "1"
                                              << "1" << 21 << true;
    QTest::newRow("restricted, port not allowed") << "1"
                                                  << "0" << 21 << false;
    // A flag the configuration does not hold restricts nothing: the PBX
    // may not have it, and a claim of "not allowed" would be a guess.
    QTest::newRow("restricted, no port flag") << "1"
                                              << "" << 21 << true;
    QTest::newRow("not restricted") << "0"
                                    << "0" << 21 << true;
    // Extension 99 has no subscriber and still passes, because without rem_dial there is no
    // restriction to apply. The last row has the same extension refused once rem_dial is "1".
    QTest::newRow("rem_dial absent") << ""
                                     << "0" << 99 << true;
    QTest::newRow("restricted, no subscriber") << "1"
                                               << "1" << 99 << false;
}

void CfgReaderTest::ctiAllowed()
{
    QFETCH(QString, remDial);
    QFETCH(QString, portFlag);
    QFETCH(int, extension);
    QFETCH(bool, allowed);
    CfgManager cfg;
    QVERIFY(cfg.ctiAllowed(21)); // nothing is restricted before a transfer
    jxsock_cfg *r = cfg.reader();
    if (!remDial.isEmpty())
        r->setNamedValue("rem_dial", remDial);
    // With fnp at "1" an unlisted extension gets no default subscriber, so 99 stays unknown;
    // extensionIndexAndPrefix() shows the difference with 20.
    r->setNamedValue("fnp", "1");
    // The permission is found in three steps: 15/1/3 holds "21", so extension 21 is subscriber 3;
    // 10/0/7 holds "3", so subscriber 3 is on port 7; 10/11/7 is the flag of that port.
    r->setValue(15, 1, 3, QString("21"));
    r->setValue(10, 0, 7, QString("3"));
    // Subscriber 0 is on port 1 and may use CTI; non-subscribers must not inherit that.
    r->setValue(10, 0, 1, QString("0"));
    r->setValue(10, 11, 1, QString("1"));
    if (!portFlag.isEmpty())
        r->setValue(10, 11, 7, portFlag);
    cfg.finished();
    QVERIFY(cfg.isLoaded());
    QCOMPARE(cfg.ctiAllowed(extension), allowed);
}

void CfgReaderTest::lineLabels()
{
    CfgManager cfg;
    jxsock_cfg *r = cfg.reader();
    // 5/3/i holds the number of line i and 5/2/i its name; the shared index ties them together.
    r->setValue(5, 3, 0, QString("5"));
    r->setValue(5, 2, 0, QString("Office"));
    r->setValue(5, 3, 1, QString("55"));
    r->setValue(5, 2, 1, QString(""));
    r->setValue(5, 3, 2, QString("77")); // a line without name value is left out
    // Line names with tags show as contact names do (withoutTags).
    r->setValue(5, 3, 3, QString("8"));
    r->setValue(5, 2, 3, QString("Lager <b>Nord</b> "));
    r->setValue(5, 3, 4, QString("9"));
    r->setValue(5, 2, 4, QString("<i></i>"));
    cfg.finished();
    // A number that begins with a named line's number shows the name, a dash and the rest: "551"
    // starts with "5" and gives "Office-51". The longer match "55" does not take it, since that
    // line's name is empty. A number that matches no named line comes back unchanged.
    const QList<QPair<QString, QString>> cases = {
        {"5", "Office"},     {"551", "Office-51"},     {"55", "55"}, {"7", "7"}, {"77", "77"}, {"", ""},
        {"8", "Lager Nord"}, {"812", "Lager Nord-12"}, {"9", "9"}};
    for (const auto &[number, label] : cases)
        QCOMPARE(cfg.lineLabel(number), label);
}

void CfgReaderTest::extensionIndexAndPrefix()
{
    CfgManager cfg;
    jxsock_cfg *r = cfg.reader();
    // Set beforehand so that the check after finished() proves the prefix is reset when the
    // configuration has none, not merely left alone.
    lineAccessPrefix = "9";
    r->setNamedValue("fnp", "0");
    r->setValue(15, 1, 5, QString("8"));
    r->setValue(15, 1, 6, QString(""));   // unused subscriber: no entry for 0
    r->setValue(15, 1, 7, QString("4x")); // not a number: absent
    cfg.finished();
    QCOMPARE(lineAccessPrefix, QString()); // no 12/5/0
    QCOMPARE(cfg.subscriberOf(8), std::optional<int>(5));
    // With fnp at "0", an extension above 10 that is not listed stands for the subscriber of the
    // same number.
    QCOMPARE(cfg.subscriberOf(20), std::optional<int>(20));
    QCOMPARE(cfg.subscriberOf(0), std::nullopt);
    QCOMPARE(cfg.subscriberOf(7), std::nullopt); // i <= 10 has no default
    // A second finished() on the same manager must rebuild everything: the default for 20
    // disappears and the prefix now comes from 12/5/0.
    r->setNamedValue("fnp", "1");
    r->setValue(12, 5, 0, QString("0"));
    cfg.finished();
    QCOMPARE(cfg.subscriberOf(20), std::nullopt);
    QCOMPARE(lineAccessPrefix, QString("0"));
}

void CfgReaderTest::managerQueues526Tasks()
{
    CfgManager cfg;
    QSignalSpy started(&cfg, &CfgManager::requestStarted);
    // No server: the transfer never finishes and the values stay unloaded.
    GlobalObjects::portBase = m_server->serverPort() - 81;
    GlobalObjects::localServerMode = true;
    cfg.updateCfg();
    // Switched back before the first check, because a failing QCOMPARE returns from the function
    // and would leave the flag set for later tests.
    GlobalObjects::localServerMode = false;
    QCOMPARE(started.count(), 1);
    QCOMPARE(cfg.reader()->total(), 526);
    QVERIFY(!cfg.isLoaded());
    QVERIFY(QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000));
    QTcpSocket *peer = m_server->nextPendingConnection();
    peer->setParent(this);
    // No password is configured here, so the line ends right after the colon.
    QCOMPARE(readLine(peer), QByteArray("cfgadmin:\n"));
    peer->write("err code=\"20\" info=\"authentication failed\"\n");
    QTest::qWait(100);
    QVERIFY(!cfg.isLoaded());
}

QTEST_MAIN(CfgReaderTest)
#include "cfg_reader_test.moc"
