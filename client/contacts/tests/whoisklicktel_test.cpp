// The "klicktel" source against a line server on the loopback that plays
// the directory server: it greets, logs every request (the lines up to
// ".") and answers from the test's script.  Checked from its log: the
// select requests of number, DDI, name and field searches, the results
// request, records into contacts, error lines, and the bounds: a value
// cannot end a request, an over-long reply line or a silent server ends
// the query empty, and every dropped query still reports.
#include "client/contacts/whoisklicktel.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <tuple>

namespace
{

// Handles one connection at a time: buffer and current belong to the latest one, while requests
// and connections run on over reconnects. It connects lambdas only and so needs no Q_OBJECT.
class LineServer : public QObject
{
  public:
    LineServer()
    {
        // Port 0 lets the system pick a free port, which init() then writes into the settings.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                peer = s;
                // Half a request left over from a closed connection must not become the start of
                // the next one's first request.
                buffer.clear();
                current.clear();
                s->write(greeting);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
    }

    void read(QTcpSocket *s)
    {
        buffer += s->readAll();
        qsizetype nl;
        // Data arrives in pieces of any size: complete lines are taken off the front, and an
        // unfinished rest waits in the buffer for the next read.
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromLatin1(buffer.left(nl));
            buffer.remove(0, nl + 1);
            current.append(line);
            // Only the bare "." ends a request. Just the LF is cut off, so a "." sent with CR LF
            // would not match.
            if (line != QLatin1String("."))
                continue;
            requests.append(current);
            // Takes the finished request and empties current in one step, ready for the lines of
            // the next one.
            const QStringList request = std::exchange(current, {});
            // The request is already in the log here, so tests can count requests that get no
            // answer.
            if (silent || !answer)
                continue;
            // A script can return an empty array to leave a single request unanswered; the test
            // then writes the reply itself through peer.
            QByteArray reply = answer(request);
            // Changes the scripted replies only; the greeting is written as it stands.
            if (crlf)
                reply.replace("\n", "\r\n");
            s->write(reply);
        }
    }

    // The select requests of the log, each joined with "/".
    QStringList selects() const
    {
        // mid(1, size - 2) drops the "SELECT Addresses" line and the closing ".". A request of
        // four lines leaves two, joined as "FIELD_Last_Name=Meier/FIELD_City=Berlin".
        QStringList out;
        for (const QStringList &r : requests)
            if (r.value(0) == QLatin1String("SELECT Addresses"))
                out.append(r.mid(1, r.size() - 2).join(u'/'));
        return out;
    }

    QTcpServer server;
    // The latest connection, for tests that write or close at a moment of their own. It is null
    // until a client has connected, so such tests first wait for a connection or a request.
    QTcpSocket *peer = nullptr;
    QByteArray greeting = "KlickTel test\n42\n.\n";
    QByteArray buffer;
    QStringList current;
    QList<QStringList> requests;
    std::function<QByteArray(const QStringList &)> answer;
    bool silent = false;
    bool crlf = false;
    int connections = 0;
};

// The reply to a select: the number of hits on a line, then the "." line.
QByteArray hits(int n)
{
    return QByteArray::number(n) + "\n.\n";
}

// Counts a back end's reports and keeps the last one.
struct Recorder {
    explicit Recorder(WhoIs *backend)
    {
        QObject::connect(backend, &WhoIs::result, [this](ContactObjectArray &a) {
            last = a;
            ++count;
        });
    }
    int count = 0;
    ContactObjectArray last;
};

// The values stand in the order of the FIELDS line of the results request: area code 030 and
// number 12345 make 03012345, and the last value is Denied_Ident.
const QByteArray kRecord = "Hans|Meier|030|12345|0|Hauptstr.|5|10115|Berlin|0\n";

} // namespace

// Settings and error log are made once and shared by the tests. Server and factory are new for
// each test or data row, so each starts without a connection or logged requests.
class KlickTelTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void ddiSequence();
    void ddiHitNamesTheExtension();
    void queryArrivingMidSequence();
    void singleExactSelect_data();
    void singleExactSelect();
    void fieldSearches();
    void resultsWindow();
    void deniedIdentification();
    void errorLines();
    void valuesCannotEndARequest();
    void nothingToSend();
    void droppedQueriesReportEmpty();
    void silentServerEndsEmpty();
    void overlongLineReconnects();
    void settingsPane();

  private:
    // Runs one search on a fresh back end and waits for its report.
    ContactObjectArray lookup(const WhoIsSearchCondList &c, int *reports = nullptr);
    void set(const QString &key, const QString &value) { m_settings->writeEntry("klicktel", key, value); }

    QvxtSettingsManager *m_settings = nullptr;
    QvxtErrorLog *m_log = nullptr;
    std::unique_ptr<LineServer> m_server;
    std::unique_ptr<WhoIsKlickTelFactory> m_factory;
};

void KlickTelTest::initTestCase()
{
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_log = new QvxtErrorLog;
    GlobalObjects::errorLog = m_log;
}

void KlickTelTest::init()
{
    // The bound is static and one test lowers it to 300 ms, so it is set again before each test.
    KlickTelSession::setAnswerBound(5000);
    m_server = std::make_unique<LineServer>();
    m_settings->values().clear();
    set("enable", "1");
    set("host", "127.0.0.1");
    set("port", QString::number(m_server->server.serverPort()));
    // Made last, as the session it brings needs the host and port set above.
    m_factory = std::make_unique<WhoIsKlickTelFactory>();
}

void KlickTelTest::cleanup()
{
    // The client side goes first, so that it doesn't see its server vanish and start to react.
    m_factory.reset();
    m_server.reset();
}

ContactObjectArray KlickTelTest::lookup(const WhoIsSearchCondList &c, int *reports)
{
    WhoIsKlickTel backend;
    ContactObjectArray got;
    int n = 0;
    connect(&backend, &WhoIs::result, [&](ContactObjectArray &a) {
        got = a;
        ++n;
    });
    backend.search(c);
    // Waits longer than the 5 second answer bound, so a query without an answer is ended by the
    // session and not by this limit. If no report comes, n stays 0 and the caller's count shows
    // it.
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return n > 0; }, 10000);
    if (reports)
        *reports = n;
    return got;
}

static WhoIsSearchCondList conds(std::initializer_list<std::pair<QString, QString>> entries)
{
    WhoIsSearchCondList c;
    for (const auto &e : entries)
        c.insert(e.first, e.second);
    return c;
}

// The blank is taken out of the number and the whole of it is tried as an exact match. After each
// empty answer one more digit is cut from the end and "$" added: ten digits, then nine, eight and
// seven.
void KlickTelTest::ddiSequence()
{
    m_server->answer = [](const QStringList &) { return hits(0); };
    int reports = 0;
    QVERIFY(lookup(conds({{"number", "030 1234567"}}), &reports).isEmpty());
    QCOMPARE(reports, 1);
    QCOMPARE(m_server->selects(),
             (QStringList{"FIELD_Phone_No=0301234567/PARAM_PHONE_NO=EXACT", "FIELD_Phone_No=030123456$",
                          "FIELD_Phone_No=03012345$", "FIELD_Phone_No=0301234$"}));
}

void KlickTelTest::ddiHitNamesTheExtension()
{
    m_server->answer = [](const QStringList &r) {
        if (r.value(0) == QLatin1String("RESULTS"))
            return kRecord + ".\n";
        // Only the eight-digit select finds something, which is the third one sent; the
        // seven-digit one must then not follow.
        return hits(r.value(1) == QLatin1String("FIELD_Phone_No=03012345$") ? 1 : 0);
    };
    const ContactObjectArray got = lookup(conds({{"number", "0301234567"}}));
    QCOMPARE(m_server->selects().size(), 3);
    QCOMPARE(got.size(), 1);
    // The name gains the digits cut off before the hit: 0301234567 without 03012345 leaves 67.
    QCOMPARE(got[0].name, QString("Meier - 67"));
    QCOMPARE(got[0].firstname, QString("Hans"));
    QCOMPARE(got[0].source, QString("klicktel"));
    QCOMPARE(got[0].communications.size(), 2);
    QCOMPARE(got[0].communications[0].number, QString("03012345"));
    // The contact keeps both numbers: first the one from the record, then the one searched for,
    // marked "query_number".
    QCOMPARE(got[0].communications[1].number, QString("0301234567"));
    QCOMPARE(got[0].communications[1].description, QString("query_number"));
}

void KlickTelTest::queryArrivingMidSequence()
{
    // A second query while a DDI sequence runs waits its turn and leaves
    // the sequence as it was.
    // The first retry is left unanswered until the second query is in.
    m_server->answer = [](const QStringList &r) {
        // The empty reply holds the sequence at its second select, so that the other query surely
        // arrives in the middle of it.
        return r.value(1) == QLatin1String("FIELD_Phone_No=030123456$") ? QByteArray() : hits(0);
    };
    WhoIsKlickTel first, second;
    Recorder firstSeen(&first), secondSeen(&second);
    first.search(conds({{"number", "0301234567"}}));
    QTRY_COMPARE(m_server->requests.size(), 2);
    second.search(conds({{"name", "Meier"}}));
    // Gives the missing answer by hand, and the sequence goes on. The name search may come only
    // after the two shorter numbers, as the log below shows.
    m_server->peer->write(hits(0));
    QTRY_COMPARE(secondSeen.count, 1);
    QCOMPARE(firstSeen.count, 1);
    QCOMPARE(m_server->selects(),
             (QStringList{"FIELD_Phone_No=0301234567/PARAM_PHONE_NO=EXACT", "FIELD_Phone_No=030123456$",
                          "FIELD_Phone_No=03012345$", "FIELD_Phone_No=0301234$", "FIELD_Last_Name=Meier"}));
}

// Three reasons for no retry. The first row's number has ten digits and would be shortened if DDI
// search were on; the other two have it on, but the number itself rules out a retry.
void KlickTelTest::singleExactSelect_data()
{
    QTest::addColumn<QString>("ddi");
    QTest::addColumn<QString>("number");
    QTest::newRow("DDI off") << "0"
                             << "0301234567";
    QTest::newRow("mobile prefix") << "1"
                                   << "01711234567";
    QTest::newRow("seven digits") << "1"
                                  << "0301234";
}

void KlickTelTest::singleExactSelect()
{
    QFETCH(QString, ddi);
    QFETCH(QString, number);
    set("ddi_search", ddi);
    m_server->answer = [](const QStringList &) { return hits(0); };
    lookup(conds({{"number", number}}));
    QCOMPARE(m_server->selects(), QStringList{"FIELD_Phone_No=" + number + "/PARAM_PHONE_NO=EXACT"});
}

void KlickTelTest::fieldSearches()
{
    m_server->answer = [](const QStringList &) { return hits(0); };
    // With a name beside it the number is sent without the EXACT line and isn't shortened,
    // although DDI search is not switched off here.
    lookup(conds({{"number", "0301234567"}, {"name", "Meier"}}));
    lookup(conds({{"name", "Meier"}, {"city", "Berlin"}}));
    lookup(conds({{"firstname", "Hans"}, {"zip", "10115"}, {"street", "Hauptstr."}}));
    QCOMPARE(m_server->selects(),
             (QStringList{"FIELD_Phone_No=0301234567/FIELD_Last_Name=Meier",
                          "FIELD_Last_Name=Meier/FIELD_City=Berlin",
                          "FIELD_First_Name=Hans/FIELD_ZIP_Code=10115/FIELD_Street=Hauptstr."}));
    // The whole request as it arrived, since selects() leaves out the first line and the closing
    // ".".
    QCOMPARE(m_server->requests[1],
             (QStringList{"SELECT Addresses", "FIELD_Last_Name=Meier", "FIELD_City=Berlin", "."}));
}

void KlickTelTest::resultsWindow()
{
    // A server that sends 40 records where at most 31 were asked for, or 3
    // where 2 were: only what was asked for is kept.
    for (const auto &[announced, sent, kept] : {std::tuple{45, 40, 31}, std::tuple{2, 3, 2}}) {
        m_server->answer = [announced, sent](const QStringList &r) {
            if (r.value(0) != QLatin1String("RESULTS"))
                return hits(announced);
            QByteArray out;
            for (int i = 0; i < sent; ++i)
                out += "Hans|Meier" + QByteArray::number(i) + "|030|12345|0|Hauptstr.|5|10115|Berlin|0\n";
            return out + ".\n";
        };
        const ContactObjectArray got = lookup(conds({{"name", "Meier"}}));
        QCOMPARE(got.size(), kept);
        // Records are kept from the front: with 31 kept, the last is Meier30.
        QCOMPARE(got.last().name, QStringLiteral("Meier%1").arg(kept - 1));
    }
    // START and END count from 0 and both are included. One hit gives END=0, while 45 hits are
    // held to END=30, which is 31 records.
    for (int announced : {45, 1}) {
        m_server->requests.clear();
        m_server->answer = [announced](const QStringList &r) {
            return r.value(0) == QLatin1String("RESULTS") ? QByteArray(".\n") : hits(announced);
        };
        lookup(conds({{"name", "Meier"}}));
        QCOMPARE(m_server->requests.size(), 2);
        QCOMPARE(
            m_server->requests[1],
            (QStringList{"RESULTS",
                         "FIELDS=First_Name,Last_Name,Phone_Area_Code,Phone_No,Phone_No_Add,Street,Street_No,"
                         "ZIP_Code,City,Denied_Ident",
                         "START=0", announced == 45 ? "END=30" : "END=0", "."}));
    }
}

void KlickTelTest::deniedIdentification()
{
    // Replies ended by CR LF read like LF alone.
    m_server->crlf = true;
    m_server->answer = [](const QStringList &r) {
        if (r.value(0) != QLatin1String("RESULTS"))
            return hits(2);
        // The first record has an empty Phone_No_Add and ends in 1, so its identification is
        // denied. The empty line after it must not turn into a contact.
        return "Anna|Frei|040|777||Weg|1|20095|Hamburg|1\n\n" + kRecord + ".\n";
    };
    set("ddi_search", "0");
    const ContactObjectArray byNumber = lookup(conds({{"number", "0401234567"}}));
    // A search by number leaves out the denied entry, so only Meier remains; the search by name
    // below returns both.
    QCOMPARE(byNumber.size(), 1);
    QCOMPARE(byNumber[0].name, QString("Meier"));
    const ContactObjectArray byName = lookup(conds({{"name", "Frei"}}));
    QCOMPARE(byName.size(), 2);
    QCOMPARE(byName[0].name, QString("Frei"));
    QCOMPARE(byName[0].communications.size(), 1);
    QCOMPARE(byName[0].communications[0].number, QString("040777"));
    QCOMPARE(byName[0].addresses.size(), 1);
    QCOMPARE(byName[0].addresses[0].street, QString("Weg 1"));
    QCOMPARE(byName[0].addresses[0].zip, QString("20095"));
    QCOMPARE(byName[0].addresses[0].city, QString("Hamburg"));
}

void KlickTelTest::errorLines()
{
    QSignalSpy shown(m_log, &QvxtErrorLog::newError);
    // The "Zu viele Treffer" line appears twice because its handling depends on the query: it
    // isn't logged during a number search with DDI, but it is for a name.
    const struct {
        const char *error;
        bool ddi;
        bool logged;
    } cases[] = {
        {"E:Keine Lizenz", true, true},
        {"E:License expired", true, true},
        {"E:Zu viele Treffer", true, false},
        {"E:Zu viele Treffer", false, true},
    };
    for (const auto &c : cases) {
        shown.clear();
        m_server->requests.clear();
        const QByteArray error = c.error;
        m_server->answer = [error](const QStringList &) { return error + "\n.\n"; };
        const ContactObjectArray got =
            lookup(c.ddi ? conds({{"number", "0301234567"}}) : conds({{"name", "Meier"}}));
        // The query still has to report, and with no contacts.
        QVERIFY(got.isEmpty());
        // An error ends the query: no DDI retry, no results request.
        QCOMPARE(m_server->requests.size(), 1);
        QCOMPARE(shown.size(), c.logged ? 1 : 0);
        if (c.logged) {
            // The logged text has the "E:" replaced: "E:Keine Lizenz" becomes "KlickTel: Keine
            // Lizenz".
            QCOMPARE(shown[0][0].toString(), "KlickTel: " + QString(c.error).mid(2));
            QCOMPARE(shown[0][1].toInt(), 1);
        }
    }
    // Error lines among the records are shown and skipped.
    shown.clear();
    // Two hits are announced, but one of the two lines is an error, which leaves one contact and
    // one log entry.
    m_server->answer = [](const QStringList &r) {
        return r.value(0) == QLatin1String("RESULTS") ? "E:broken\n" + kRecord + ".\n" : hits(2);
    };
    QCOMPARE(lookup(conds({{"name", "Meier"}})).size(), 1);
    QCOMPARE(shown.size(), 1);
}

void KlickTelTest::valuesCannotEndARequest()
{
    m_server->answer = [](const QStringList &) { return hits(0); };
    QString hostile = "Mei\ner\n.\nRESULTS\r\nEND=9";
    // Appended on its own because a zero inside the literal would end the string there.
    hostile += QChar(0);
    lookup(conds({{"name", hostile}, {"city", "Ber\r\nlin"}}));
    QCOMPARE(m_server->requests.size(), 1);
    // CR, LF and the zero character are taken out and the rest is joined, so the inner "." never
    // stands alone on a line and the server sees one request instead of several.
    QCOMPARE(m_server->requests[0], (QStringList{"SELECT Addresses", "FIELD_Last_Name=Meier.RESULTSEND=9",
                                                 "FIELD_City=Berlin", "."}));
}

void KlickTelTest::nothingToSend()
{
    // Announces hits, so a select sent by mistake would bring a results request too and show in
    // the log.
    m_server->answer = [](const QStringList &) { return hits(3); };
    // The session must be ready first; otherwise an empty log could just mean that it had not
    // connected yet.
    QTRY_COMPARE(m_factory->session()->isReady(), true);
    int reports = 0;
    // A short internal number alone: nothing is left to search for.
    QVERIFY(lookup(conds({{"number", "123"}}), &reports).isEmpty());
    QCOMPARE(reports, 1);
    // A number with "*" or "#" in it is not searched for at all, rather than sent without those
    // characters.
    for (const char *number : {"0301234*56", "#0301234567"}) {
        QVERIFY(lookup(conds({{"number", number}}), &reports).isEmpty());
        QCOMPARE(reports, 1);
    }
    // Nothing is left of this value once its line breaks are taken out, so there is no condition
    // to send.
    QVERIFY(lookup(conds({{"name", "\r\n"}}), &reports).isEmpty());
    QCOMPARE(reports, 1);
    set("enable", "0");
    QVERIFY(lookup(conds({{"name", "Meier"}}), &reports).isEmpty());
    QCOMPARE(reports, 1);
    // Leaves time for a stray request to reach the server before the log is checked.
    QTest::qWait(100);
    QCOMPARE(m_server->requests.size(), 0);
}

void KlickTelTest::droppedQueriesReportEmpty()
{
    // Two queries before the greeting: the first is dropped, and reports.
    m_server->greeting.clear();
    m_server->answer = [](const QStringList &r) {
        return r.value(0) == QLatin1String("RESULTS") ? kRecord + ".\n" : hits(1);
    };
    WhoIsKlickTel first, second;
    Recorder firstSpy(&first), secondSpy(&second);
    first.search(conds({{"name", "One"}}));
    second.search(conds({{"name", "Two"}}));
    // The report comes while second.search() runs: only one query waits for the greeting, and a
    // newer one takes its place.
    QCOMPARE(firstSpy.count, 1);
    QTRY_COMPARE(m_server->connections, 1);
    // Sends the greeting by hand; only now may the waiting query go out.
    m_server->peer->write("7\n.\n");
    QTRY_COMPARE(secondSpy.count, 1);
    QCOMPARE(m_server->selects(), QStringList{"FIELD_Last_Name=Two"});
    QCOMPARE(secondSpy.last.size(), 1);

    // The query in flight when the server goes away reports empty.
    m_server->silent = true;
    WhoIsKlickTel third;
    Recorder thirdSpy(&third);
    third.search(conds({{"name", "Three"}}));
    // "Two" made a select and a results request, so the third request is the select of "Three",
    // now waiting for its answer.
    QTRY_COMPARE(m_server->requests.size(), 3);
    m_server->peer->close();
    QTRY_COMPARE(thirdSpy.count, 1);
    QVERIFY(thirdSpy.last.isEmpty());

    // The next query connects again.
    m_server->silent = false;
    // The connection still to come needs a greeting of its own, as the default one was cleared at
    // the start.
    m_server->greeting = "1\n.\n";
    QCOMPARE(lookup(conds({{"name", "Four"}})).size(), 1);
    QCOMPARE(m_server->connections, 2);
}

void KlickTelTest::silentServerEndsEmpty()
{
    KlickTelSession::setAnswerBound(300);
    m_server->silent = true;
    QElapsedTimer t;
    t.start();
    int reports = 0;
    QVERIFY(lookup(conds({{"name", "Meier"}}), &reports).isEmpty());
    QCOMPARE(reports, 1);
    // Ten times the 300 ms bound, but well under the usual 5 seconds, so the report must come from
    // the lowered bound.
    QVERIFY(t.elapsed() < 3000);
    // A query that runs out of time is not sent again.
    QCOMPARE(m_server->requests.size(), 1);
    // A late answer is not taken for the next query's.
    m_server->peer->write(hits(5));
    m_server->silent = false;
    m_server->answer = [](const QStringList &r) {
        return r.value(0) == QLatin1String("RESULTS") ? kRecord + ".\n" : hits(1);
    };
    QCOMPARE(lookup(conds({{"name", "Meier"}})).size(), 1);
    // A second connection shows that the session gave up the first one after the timeout. The 5
    // hits written to the old connection can't be read as the reply to the new query.
    QCOMPARE(m_server->connections, 2);
}

void KlickTelTest::overlongLineReconnects()
{
    // The select is answered normally, so the long line arrives among the records, ten characters
    // over the limit.
    m_server->answer = [](const QStringList &r) {
        if (r.value(0) == QLatin1String("RESULTS"))
            return QByteArray(KlickTelSession::kMaxLine + 10, 'x') + "\n.\n";
        return hits(1);
    };
    int reports = 0;
    QVERIFY(lookup(conds({{"name", "Meier"}}), &reports).isEmpty());
    QCOMPARE(reports, 1);
    m_server->answer = [](const QStringList &r) {
        return r.value(0) == QLatin1String("RESULTS") ? kRecord + ".\n" : hits(1);
    };
    QCOMPARE(lookup(conds({{"name", "Meier"}})).size(), 1);
    // After such a line the connection isn't used again; the next query opens a new one and works
    // as usual.
    QCOMPARE(m_server->connections, 2);
}

void KlickTelTest::settingsPane()
{
    set("enable", "0"); // no connect to the new host
    QWidget parent;
    // The parent owns the pane and deletes it at the end of the test. The cast gives null if the
    // factory returned another kind of widget.
    auto *pane = qobject_cast<WhoIsKlickTelPref *>(m_factory->createPrefPane(&parent));
    QVERIFY(pane);
    QCOMPARE(pane->hostEdit()->text(), QString("127.0.0.1"));
    // init() clears the settings and sets no "ddi_search", so this is the default: on.
    QVERIFY(pane->ddiBox()->isChecked());
    pane->hostEdit()->setText("dir.example");
    pane->portEdit()->setText("5001");
    pane->ddiBox()->setChecked(false);
    pane->apply();
    // The values are read back from the settings, not from the pane, so this checks that apply()
    // really stored them; the unticked box is stored as "0".
    QCOMPARE(m_settings->readEntry("klicktel", "host"), QString("dir.example"));
    QCOMPARE(m_settings->readEntry("klicktel", "port"), QString("5001"));
    QCOMPARE(m_settings->readEntry("klicktel", "ddi_search"), QString("0"));
    QCOMPARE(m_factory->capabilities(), 5);
    QCOMPARE(m_factory->searchFields().size(), 6);
}

QTEST_MAIN(KlickTelTest)
#include "whoisklicktel_test.moc"
