// The SOAP client against a stand-in /soap endpoint: the request it
// writes, replies in pieces, faults, silence, wrong lengths and oversized
// replies; the XML-RPC value helpers and the base64 codec.
#include "client/core/qvxtbase64.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/tests/heldport.h"
#include "client/core/tests/soap_standin.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Collects what one call reports; reads the result inside the slot, where
// the data is valid.
// The parser's boxes on screen now.
static QList<QMessageBox *> parserBoxes()
{
    QList<QMessageBox *> out;
    // The boxes have no parent, so they are found among the top-level widgets. The window title
    // tells them from others, and hidden ones do not count.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->isVisible() && box->windowTitle() == QLatin1String("XML-Parser"))
            out << box;
    return out;
}

// Keeps what the client reports for one call. One of the two slots is expected to run, once; both
// copy what they need, because the client deletes itself soon afterwards. Tests wait on the
// counters and then read the copies.
class Receiver : public QObject
{
    Q_OBJECT
  public:
    int results = 0;
    int faults = 0;
    int errorCode = -1;
    int faultCode = 0;
    QString errorText;
    QString faultMessage;
    QString name;
    int number = -1;
    bool truth = true;
    QByteArray bytes;
    // The three missing fields start with something other than an empty value, so a helper that
    // left its target alone for an absent member would be noticed.
    QString missingText = QStringLiteral("x");
    int missingInt = -1;
    QDateTime missingDate = QDateTime::currentDateTime();
    // Stays -1 until a fault arrives, which keeps "no fault" apart from "a fault without a box".
    qsizetype boxesAtFault = -1;
    int scalar = -1;
    bool noValue = false;

  public slots:
    void soapResult(QvxtSoapClient *client)
    {
        ++results;
        // Of use to oneValueReplies(), where the result is the value itself; the tests with a
        // struct read its members instead.
        xmlrpcGetInt(client->resultData(), scalar);
        noValue = client->resultData() == nullptr;
        xmlrpcGetQString(client->resultMember("name"), name);
        xmlrpcGetInt(client->resultMember("count"), number);
        xmlrpcGetBool(client->resultMember("ok"), truth);
        xmlrpcGetByteArray(client->resultMember("image"), bytes);
        // No reply in these tests has a member of this name, so the lookup gives null and the
        // helpers have to cope with it.
        xmlrpcGetQString(client->resultMember("absent"), missingText);
        xmlrpcGetInt(client->resultMember("absent"), missingInt);
        xmlrpcGetDateTime(client->resultMember("absent"), missingDate);
    }
    void soapFault(QvxtSoapClient *client)
    {
        ++faults;
        // Counted while the fault is being reported, which shows whether the box was already open
        // by then.
        boxesAtFault = parserBoxes().size();
        errorCode = client->errorCode();
        faultCode = client->faultCode();
        errorText = client->errorText();
        faultMessage = client->faultMessage();
    }
};

class SoapClientTest : public QObject
{
    Q_OBJECT
  private slots:
    // The deadline is shared by all calls and some tests shorten it, so each test starts again
    // from the default.
    void init() { QvxtSoapClient::setDeadline(QvxtSoapClient::kDeadlineMs); }
    // A box has no parent to delete it, and one left over would be counted by the next test.
    void cleanup() { qDeleteAll(parserBoxes()); }
    void requestAndResult();
    void replyInPieces_data();
    void replyInPieces();
    void serverFault();
    void brokenReplies_data();
    void brokenReplies();
    void malformedReplyShowsParserBox();
    void boundedReplies_data();
    void boundedReplies();
    void encodedReplies_data();
    void encodedReplies();
    void oneValueReplies_data();
    void oneValueReplies();
    void hostileReplies_data();
    void hostileReplies();
    void manyNamespacesAreRefusedAtOnce();
    void silentServerHitsDeadline();
    void endlessReplyIsCapped();
    void refusedConnection();
    void valueHelpers();
    void base64Vectors();
    void base64Decoding_data();
    void base64Decoding();

  private:
    // Starts a call with fixed parameters and returns a guarded pointer, since the client deletes
    // itself and tests wait for the pointer to become null.
    QPointer<QvxtSoapClient> start(SoapStandin &standin, Receiver &receiver,
                                   const char *method = "testMethod");
};

QPointer<QvxtSoapClient> SoapClientTest::start(SoapStandin &standin, Receiver &receiver, const char *method)
{
    // The path differs from /soap on purpose: requestAndResult() checks that the request goes to
    // /soap all the same.
    QUrl url(QStringLiteral("http://127.0.0.1/ignored/path"));
    url.setPort(standin.port());
    auto *client = new QvxtSoapClient(url, QString::fromLatin1(method), &receiver);
    xmlrpcSetQString(client->param("sid"), QStringLiteral("S1"));
    // Brings together what can get lost on the way: letters beyond ASCII, markup characters,
    // quotes and a CR LF.
    xmlrpcSetQString(client->param("text"), QStringLiteral("Grüße <&> \"q\"\r\nline 2"));
    xmlrpcSetInt(client->param("n"), 42);
    // The reply arrives through the event loop, so a test must wait on the receiver's counters
    // after this.
    client->call();
    return client;
}

// Builds a new tree each time. The member names are those that Receiver::soapResult() looks up.
static XMLRPC_VALUE sampleResult()
{
    XMLRPC_VALUE data = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
    xmlrpcSetQString(xmlrpcAddMember(data, "name"), QStringLiteral("Müller & Söhne"));
    xmlrpcSetInt(xmlrpcAddMember(data, "count"), 7);
    xmlrpcSetBool(xmlrpcAddMember(data, "ok"), true);
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end. Seven bytes are written out; the eighth is the literal's own terminating zero.
    xmlrpcSetByteArray(xmlrpcAddMember(data, "image"), QByteArray("\x00\x01\xff png", 8));
    return data;
}

void SoapClientTest::requestAndResult()
{
    SoapStandin standin;
    QVariantList seen;
    standin.setHandler([](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(SoapStandin::soapResponse("testMethod", sampleResult())));
        socket->disconnectFromHost();
    });
    Receiver receiver;
    QPointer<QvxtSoapClient> client = start(standin, receiver);
    // Waits for the slot to have run; the values it copied can then be checked without waiting.
    QTRY_COMPARE(receiver.results, 1);
    QCOMPARE(receiver.faults, 0);
    QCOMPARE(receiver.name, QStringLiteral("Müller & Söhne"));
    QCOMPARE(receiver.number, 7);
    QVERIFY(receiver.truth);
    QCOMPARE(receiver.bytes, QByteArray("\x00\x01\xff png", 8));
    QCOMPARE(receiver.missingText, QString());
    QCOMPARE(receiver.missingInt, 0);
    QVERIFY(receiver.missingDate.isNull());
    // The object goes on the next pass of the event loop.
    QTRY_VERIFY(client.isNull());

    // The request: fixed header, "/soap" whatever the URL's path, the
    // exact body length, and a SOAP body that names the method and holds
    // the parameters in UTF-8.
    QCOMPARE(standin.requests.size(), 1);
    const StandinRequest &request = standin.requests.first();
    const QByteArray expectedHead =
        "POST /soap HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(standin.port()) +
        "\r\nConnection: Close\r\nUser-Agent: vextSoap 0.01\r\n"
        "Content-Type: text/xml; charset=\"UTF-8\"\r\nSOAPAction:\r\n"
        "Content-Length: " +
        QByteArray::number(request.body.size()) + "\r\n\r\n";
    // Compared as a whole, so the order of the header lines, their spelling and the empty
    // SOAPAction matter, not just their presence.
    QCOMPARE(request.header, expectedHead);
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS in{};
    // Parsed with strings in UTF-8, to match the encoding named in the request's header.
    in.xml_elem_opts.encoding = "UTF-8";
    XMLRPC_REQUEST parsed = XMLRPC_REQUEST_FromXML(request.body.constData(), int(request.body.size()), &in);
    QVERIFY(parsed);
    QCOMPARE(QByteArray(XMLRPC_RequestGetMethodName(parsed)), QByteArray("testMethod"));
    QString text, sid;
    int n = 0;
    xmlrpcGetQString(xmlrpcMember(XMLRPC_RequestGetData(parsed), "text"), text);
    xmlrpcGetQString(xmlrpcMember(XMLRPC_RequestGetData(parsed), "sid"), sid);
    xmlrpcGetInt(xmlrpcMember(XMLRPC_RequestGetData(parsed), "n"), n);
    // Frees the parsed data as well. The values were copied into text, sid and n before this,
    // which is why they can still be compared below.
    XMLRPC_RequestFree(parsed, 1);
    // A line break inside a value keeps its CR (XML would make it a bare LF).
    QCOMPARE(text, QStringLiteral("Grüße <&> \"q\"\r\nline 2"));
    QCOMPARE(sid, QStringLiteral("S1"));
    QCOMPARE(n, 42);
}

void SoapClientTest::replyInPieces_data()
{
    // cut is added to the position just after the blank line that ends the header; the reply is
    // sent in two pieces, split there.
    QTest::addColumn<int>("cut");
    // Offsets from the end of the header: inside CRLFCRLF at each place,
    // right after it, and in the middle of the body.
    QTest::newRow("after CR") << -3;
    QTest::newRow("after CRLF") << -2;
    QTest::newRow("after CRLFCR") << -1;
    // The first piece is a complete header without a single byte of the body.
    QTest::newRow("header whole") << 0;
    QTest::newRow("inside body") << 100;
}

void SoapClientTest::replyInPieces()
{
    QFETCH(int, cut);
    SoapStandin standin;
    // The header name is sent in capitals here, so these rows also show that it is matched without
    // regard to case.
    standin.setHandler([cut](QTcpSocket *socket, const StandinRequest &) {
        const QByteArray reply = SoapStandin::httpReply(
            SoapStandin::soapResponse("testMethod", sampleResult()), "CONTENT-LENGTH: ");
        // The 4 is the length of CRLFCRLF, so a cut of 0 splits exactly between header and body.
        const qsizetype at = reply.indexOf("\r\n\r\n") + 4 + cut;
        socket->write(reply.left(at));
        // Pushes the first piece out now; otherwise both pieces could leave together and the
        // client would see one read.
        socket->flush();
        QPointer<QTcpSocket> guard(socket);
        // The reply is captured by value because the handler has returned when the timer fires.
        // With the socket as context, the timer's function does not run once the socket is gone.
        QTimer::singleShot(100, socket, [guard, reply, at] {
            if (guard) {
                guard->write(reply.mid(at));
                guard->disconnectFromHost();
            }
        });
    });
    Receiver receiver;
    start(standin, receiver);
    // Waiting for either outcome lets an unexpected fault fail at the next check instead of
    // running into the timeout.
    QTRY_COMPARE(receiver.results + receiver.faults, 1);
    QCOMPARE(receiver.results, 1);
    QCOMPARE(receiver.name, QStringLiteral("Müller & Söhne"));
}

void SoapClientTest::serverFault()
{
    SoapStandin standin;
    standin.setHandler([](QTcpSocket *socket, const StandinRequest &) {
        // The connection is not closed here, so the call has to finish on the announced length
        // alone.
        socket->write(SoapStandin::httpReply(SoapStandin::soapFault(-32500, "invalid login")));
    });
    Receiver receiver;
    start(standin, receiver, "devezerLoadSettings");
    QTRY_COMPARE(receiver.faults, 1);
    QCOMPARE(receiver.results, 0);
    // errorCode says which kind of failure it was, faultCode is the number the server sent. The
    // text comes in two forms: errorText as sent, faultMessage with the method's name added.
    QCOMPARE(receiver.errorCode, int(QvxtSoapClient::SoapFault));
    QCOMPARE(receiver.faultCode, -32500);
    QCOMPARE(receiver.errorText, QStringLiteral("invalid login"));
    QCOMPARE(receiver.faultMessage, QStringLiteral("invalid login\n\nmethod: devezerLoadSettings"));
}

void SoapClientTest::brokenReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    // Says whether the server closes after writing. In the rows with false the connection stays
    // open, so the close cannot be what ends the call.
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("textStart");

    const QByteArray good = SoapStandin::soapResponse("testMethod", sampleResult());
    // 100000 bytes are promised and 50 arrive before the close: a failure of the network, not a
    // bad document.
    QTest::newRow("length larger than sent, then closed")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-length: 100000\r\n\r\n" + good.left(50)) << true
        << int(QvxtSoapClient::NetworkError) << "SOAP Network: connection closed before the reply";
    // The body is complete and well formed, yet without a length the client cannot know that, so
    // the reply is not accepted.
    QTest::newRow("no length, closed")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\n" + good) << true << int(QvxtSoapClient::InvalidData)
        << "SOAP: reply without Content-length";
    // Decided from the header alone: the four bytes sent are far from the length announced, and
    // the connection stays open.
    QTest::newRow("length over the cap")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-length: 999999999999\r\n\r\n<x/>") << false
        << int(QvxtSoapClient::InvalidData) << "SOAP: reply larger than 16 MiB";
    // The leading digits must not be taken as a length of 12.
    QTest::newRow("length not a number")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-length: 12ab\r\n\r\n<x/>") << false
        << int(QvxtSoapClient::InvalidData) << "SOAP: reply with an invalid";
    // The first 60 bytes are cut out of the envelope and cannot parse. The complete document that
    // did arrive must not be used in their place.
    QTest::newRow("length shorter than the body: the rest is not parsed")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-length: 60\r\n\r\n" + good) << false
        << int(QvxtSoapClient::SoapFault) << "parse error. not well formed.";
    // An empty start matches any text, so brokenReplies() has an extra check for this row.
    QTest::newRow("length 0") << QByteArray("HTTP/1.1 200 OK\r\nContent-length: 0\r\n\r\n") << false
                              << int(QvxtSoapClient::SoapFault) << "";
    // Writing an empty array sends nothing; the client sees just the close.
    QTest::newRow("closed before any byte") << QByteArray() << true << int(QvxtSoapClient::NetworkError)
                                            << "SOAP Network: connection closed before the reply";
    QTest::newRow("closed inside the header")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-le") << true << int(QvxtSoapClient::NetworkError)
        << "SOAP Network: connection closed before the reply";
    QTest::newRow("malformed XML") << SoapStandin::httpReply(
                                          "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><broken")
                                   << false << int(QvxtSoapClient::SoapFault)
                                   << "parse error. not well formed.";
}

void SoapClientTest::brokenReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, close);
    QFETCH(int, errorCode);
    QFETCH(QString, textStart);
    SoapStandin standin;
    // Captured by value, as the handler runs from the event loop.
    standin.setHandler([reply, close](QTcpSocket *socket, const StandinRequest &) {
        socket->write(reply);
        if (close)
            socket->disconnectFromHost();
    });
    // Well below the default of 30 seconds, so a call that keeps waiting does not last long.
    QvxtSoapClient::setDeadline(5000);
    Receiver receiver;
    QPointer<QvxtSoapClient> client = start(standin, receiver);
    QTRY_COMPARE(receiver.results + receiver.faults, 1);
    QCOMPARE(receiver.faults, 1);
    QCOMPARE(receiver.errorCode, errorCode);
    QVERIFY2(receiver.errorText.startsWith(textStart), qPrintable(receiver.errorText));
    // This row's expected start is empty and lets any text pass; at least some text must have been
    // given.
    if (errorCode == QvxtSoapClient::SoapFault && QTest::currentDataTag() == QByteArray("length 0"))
        QVERIFY(!receiver.errorText.isEmpty());
    QTRY_VERIFY(client.isNull());
    // Reported once only, also when more bytes or the close follow.
    QTest::qWait(50);
    QCOMPARE(receiver.results + receiver.faults, 1);
}

// An envelope whose body's end tag does not match.
static const QByteArray kMismatched = "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
                                      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                      "<SOAP-ENV:Body></b>";

// The parser's diagnostic reaches the user once, in a box of its own, before
// the receiver hears of the fault; a well-formed fault shows no box.
void SoapClientTest::malformedReplyShowsParserBox()
{
    SoapStandin standin;
    standin.setHandler([](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(kMismatched));
        socket->disconnectFromHost();
    });
    Receiver receiver;
    QPointer<QvxtSoapClient> client = start(standin, receiver);
    QTRY_COMPARE(receiver.faults, 1);
    QCOMPARE(receiver.results, 0);
    // The count was taken inside the fault slot, so the box was open before the receiver was told.
    QCOMPARE(receiver.boxesAtFault, 1);
    QCOMPARE(receiver.errorCode, int(QvxtSoapClient::SoapFault));
    // This code comes from the parse on the client's side; the reply itself holds no fault.
    QCOMPARE(receiver.faultCode, -32700);
    QVERIFY2(receiver.errorText.startsWith(QStringLiteral("parse error. not well formed.")),
             qPrintable(receiver.errorText));
    // The box outlives the call: the client is gone and the box is still on the screen.
    QTRY_VERIFY(client.isNull());
    const QList<QMessageBox *> boxes = parserBoxes();
    QCOMPARE(boxes.size(), 1);
    QMessageBox *box = boxes.first();
    QCOMPARE(box->parentWidget(), nullptr);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->buttons().size(), 1);
    // The text quotes bytes of the reply, here "</b>", which must appear as they are and not be
    // taken for markup.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    const QString text = box->text();
    // The numbers agree with each other: the first line takes 22 bytes with its line feed, and 117
    // - 22 = 95. That is the b of "</b>", just after the slash.
    QVERIFY2(text.startsWith(QStringLiteral("Expat Error 7\n\tdescription: mismatched tag\n\tline: 2\n"
                                            "\tcolumn: 95\n\tbyte index: 117\n")),
             qPrintable(text));
    // Ten bytes before index 117 lies the N of "SOAP-ENV:Body", which is why the quoted piece
    // begins in the middle of a name.
    QVERIFY2(text.contains(QStringLiteral("data beginning 10 before byte index: NV:Body></b>")),
             qPrintable(text));
    // Removed before the next part, so that its count of boxes starts from zero.
    qDeleteAll(boxes);

    standin.setHandler([](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(SoapStandin::soapFault(-32500, "session required")));
    });
    Receiver second;
    start(standin, second);
    QTRY_COMPARE(second.faults, 1);
    QCOMPARE(second.boxesAtFault, 0);
    QCOMPARE(second.errorText, QStringLiteral("session required"));

    // With the boxes turned off (the reply harness) the fault is the same
    // and no box opens.
    soapSetParserErrorBoxes(false);
    // The same document as in the first part, so any difference comes from the switch alone.
    standin.setHandler([](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(kMismatched));
        socket->disconnectFromHost();
    });
    Receiver third;
    start(standin, third);
    QTRY_COMPARE(third.faults, 1);
    // The switch holds for the whole program, so it is turned on again before the checks below can
    // leave the function.
    soapSetParserErrorBoxes(true);
    QCOMPARE(third.faultCode, -32700);
    QCOMPARE(third.boxesAtFault, 0);
    QVERIFY(parserBoxes().isEmpty());
}

// Replies the library must not see: a fixed buffer it overruns, nesting
// that overruns the stack, entities.  Each ends in a fault of its own and
// the client lives on; the largest array type a real reply could carry
// still reads.
void SoapClientTest::boundedReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("refusal"); // empty: the reply reads
    // Places the given array type in an otherwise ordinary reply. The name member beside the list
    // is what a reading row checks, as proof that the reply came through whole.
    const auto arrayReply = [](const QByteArray &type) {
        return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
               "envelope/\" xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
               "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"><SOAP-ENV:Body><testMethodResponse><response>"
               "<list xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"" +
               type +
               "\"><item>1</item></list><name>ok</name></response></testMethodResponse></SOAP-ENV:Body>"
               "</SOAP-ENV:Envelope>";
    };
    // "xsd:string[" has 11 characters, and 17 digits and the closing bracket make 29: the longest
    // type that is let through.
    QTest::newRow("array type of 29 characters")
        << arrayReply("xsd:string[" + QByteArray(17, '1') + "]") << QString();
    // One digit more makes 30, the first length refused. The two rows together fix the bound from
    // both sides.
    QTest::newRow("array type of 30 characters")
        << arrayReply("xsd:string[" + QByteArray(18, '1') + "]") << "array type too long";
    // 3997 letters and "[1]" make 4000, a length far from the bound.
    QTest::newRow("array type of 4000 characters")
        << arrayReply(QByteArray(3997, 'x') + "[1]") << "array type too long";
    // Wraps any content in an envelope and a response element, so a row supplies just the part it
    // is about.
    const auto inReply = [](const QByteArray &value) {
        return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
               "envelope/\"><SOAP-ENV:Body><testMethodResponse>" +
               value + "</testMethodResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    };
    QByteArray deep;
    // Each opened element is closed again, so the document is well formed and the depth alone is
    // the reason for the refusal.
    for (int i = 0; i < 70; ++i)
        deep += "<a>";
    for (int i = 0; i < 70; ++i)
        deep += "</a>";
    QTest::newRow("nested 70 deep") << inReply(deep) << "elements nested too deep";
    // Each use of b would grow to four times a, 16 characters. The document type itself is
    // refused, so nothing is expanded.
    QTest::newRow("entities") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">"
                                            "<!ENTITY b \"&a;&a;&a;&a;\">]><x>&b;&b;</x>")
                              << "document type not allowed";
    QByteArray many = "<x>";
    // 500,001 empty elements and the x around them give the 500,002 of the row's name.
    for (int i = 0; i < 500001; ++i)
        many += "<e/>";
    many += "</x>";
    QTest::newRow("500,002 elements") << inReply(many) << "too many elements";
    // The library takes each value of a reply over the last and leaks it.
    QTest::newRow("two values") << inReply("<a>1</a><name>ok</name>") << "reply of more than one value";
    // replace() changes the start tag and the end tag, so the document stays well formed and
    // differs just in the name of its body element.
    QTest::newRow("a call, not a reply")
        << QByteArray(inReply("<a>1</a>")).replace("testMethodResponse", "testMethod") << "not a reply";
    // The library's other dialect: a vector of a type it does not know
    // leaked every member.
    QTest::newRow("simpleRPC") << QByteArray("<simpleRPC version=\"0.9\"><methodResponse><vector type=\"x\">"
                                             "<scalar>1</scalar><scalar>2</scalar></vector></methodResponse>"
                                             "</simpleRPC>")
                               << "not a SOAP envelope";
}

void SoapClientTest::boundedReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, refusal);
    SoapStandin standin;
    standin.setHandler([body](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(body));
        socket->disconnectFromHost();
    });
    Receiver receiver;
    QPointer<QvxtSoapClient> client = start(standin, receiver);
    // The row with half a million elements has a large body to send and scan, hence more than the
    // default wait.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.results + receiver.faults, 1, 30000);
    if (refusal.isEmpty()) {
        QCOMPARE(receiver.results, 1);
        QCOMPARE(receiver.name, QStringLiteral("ok"));
    } else {
        QCOMPARE(receiver.faults, 1);
        // InvalidData marks a reply turned away before the parse, while SoapFault would mean that
        // the parser or the server reported it. For the same reason no parser box is open.
        QCOMPARE(receiver.errorCode, int(QvxtSoapClient::InvalidData));
        QCOMPARE(receiver.errorText, QStringLiteral("SOAP: reply refused (%1)").arg(refusal));
        QCOMPARE(receiver.boxesAtFault, 0);
    }
    QTRY_VERIFY(client.isNull());
}

// Replies in each encoding a server may declare: read as the library would
// read them once converted to UTF-8, or refused before it sees them (an
// ISO-8859-1 reply once overran its buffer past the check, a US-ASCII one
// holding UTF-8 bytes leaked its partial tree; the test runs with leak
// detection and no suppression for the parser).
void SoapClientTest::encodedReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    // A row fills either name or refusal, and an empty refusal means that the reply has to read.
    QTest::addColumn<QString>("name");    // the name read, when the reply reads
    QTest::addColumn<QString>("refusal"); // else the refusal
    // The name is put into an attribute and into the text, so the conversion has to be right in
    // both places.
    const auto reply = [](const QByteArray &declared, const QByteArray &type, const QByteArray &name) {
        return "<?xml version=\"1.0\" encoding=\"" + declared +
               "\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
               "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"><SOAP-ENV:Body><testMethodResponse><response>"
               "<list xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"" +
               type + "\"><item>1</item></list><name note=\"" + name + "\">" + name +
               "</name></response></testMethodResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    };
    const QString gruesse = QStringLiteral("Gr\u00fc\u00dfe");
    // 28 characters, one beyond ASCII: 29 bytes in UTF-8.
    const QByteArray type28 = "xsd:stringgggggggggggggg\xE9[1]";
    // The literal is split before the e because a hexadecimal escape takes in every hex digit that
    // follows; "\xDFe" would be read as one number.
    QTest::newRow("ISO-8859-1") << reply("ISO-8859-1", type28,
                                         "Gr\xFC\xDF"
                                         "e")
                                << gruesse << QString();
    // The 28 bytes of an attack: UTF-8 bytes declared ISO-8859-1, 30 bytes
    // once converted.
    QTest::newRow("ISO-8859-1, array type of 30 bytes")
        << reply("ISO-8859-1", "xsd:stringggggggggggggg\xC3\xA9[1]", "x") << QString()
        << "array type too long";
    // ASCII is a subset of UTF-8, so this reply reads without any byte being changed.
    QTest::newRow("US-ASCII") << reply("US-ASCII", "xsd:int[1]", "plain") << QStringLiteral("plain")
                              << QString();
    // Read by expat as US-ASCII: a byte above 0x7F is not well-formed.
    QTest::newRow("US-ASCII holding UTF-8") << reply("US-ASCII", "xsd:int[1]",
                                                     "Gr\xC3\xBC\xC3\x9F"
                                                     "e")
                                            << QString() << "parse error. not well formed.";
    QByteArray utf16("\xFF\xFE");
    // fromLatin1() makes one character of each byte, so the FC and DF of the name become the two
    // letters meant.
    const QString text = QString::fromLatin1(reply("UTF-16", type28,
                                                   "Gr\xFC\xDF"
                                                   "e"));
    // The mark announces little-endian, and QString's 16-bit units are copied as they lie in
    // memory, so this row relies on a little-endian machine. Two bytes per unit give the size.
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QTest::newRow("UTF-16 with a mark") << utf16 << gruesse << QString();
    // The content is plain ASCII, so the declaration alone causes the refusal.
    QTest::newRow("unknown encoding")
        << reply("KOI8-R", "xsd:int[1]", "x") << QString() << "encoding not supported";
}

void SoapClientTest::encodedReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    SoapStandin standin;
    standin.setHandler([body](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(body));
        socket->disconnectFromHost();
    });
    Receiver receiver;
    QPointer<QvxtSoapClient> client = start(standin, receiver);
    QTRY_COMPARE(receiver.results + receiver.faults, 1);
    // Three outcomes are possible: the reply reads, the parser finds it malformed (SoapFault), or
    // it is refused before the parse (InvalidData). The start of the expected text chooses between
    // the last two.
    if (refusal.isEmpty()) {
        QCOMPARE(receiver.results, 1);
        QCOMPARE(receiver.name, name);
    } else if (refusal.startsWith(QStringLiteral("parse error."))) {
        QCOMPARE(receiver.faults, 1);
        QCOMPARE(receiver.errorCode, int(QvxtSoapClient::SoapFault));
        QVERIFY2(receiver.errorText.startsWith(refusal), qPrintable(receiver.errorText));
    } else {
        QCOMPARE(receiver.faults, 1);
        QCOMPARE(receiver.errorCode, int(QvxtSoapClient::InvalidData));
        QCOMPARE(receiver.errorText, QStringLiteral("SOAP: reply refused (%1)").arg(refusal));
        QCOMPARE(receiver.boxesAtFault, 0);
    }
    QTRY_VERIFY(client.isNull());
}

// A reply holds one value or none; the library once kept the head of a reply
// holding one scalar (run with leak detection, no suppression for it).
void SoapClientTest::oneValueReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("scalar");
    // A string read as a number and a missing value both give 0; this column keeps them apart.
    QTest::addColumn<bool>("noValue");
    QTest::newRow("an int") << SoapStandin::soapResponse("testMethod", XMLRPC_CreateValueInt("sum", 3)) << 3
                            << false;
    QTest::newRow("a string") << SoapStandin::soapResponse("testMethod",
                                                           XMLRPC_CreateValueString("s", "x", 0))
                              << 0 << false;
    // A response without a value is a result and not a fault. resultData() is then null, which a
    // receiver must be ready for.
    QTest::newRow("no value") << SoapStandin::soapResponse("testMethod", nullptr) << 0 << true;
}

void SoapClientTest::oneValueReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, scalar);
    QFETCH(bool, noValue);
    SoapStandin standin;
    standin.setHandler([body](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(body));
        socket->disconnectFromHost();
    });
    Receiver receiver;
    QPointer<QvxtSoapClient> client = start(standin, receiver);
    QTRY_COMPARE(receiver.results + receiver.faults, 1);
    // No faults remain to be checked: the sum waited for was 1, and this is the 1.
    QCOMPARE(receiver.results, 1);
    QCOMPARE(receiver.scalar, scalar);
    QCOMPARE(receiver.noValue, noValue);
    QTRY_VERIFY(client.isNull());
}

// The shapes that once ended the client inside the library or leaked there:
// a second byte order mark hiding the declared encoding, UTF-16 inside
// UTF-16, replies of more than one value, the library's simpleRPC dialect.
// Each ends in a fault; the client lives and leaks nothing.
void SoapClientTest::hostileReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("textStart");
    const QByteArray ns = "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                          "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                          "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
                          "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"";
    // An empty declaration is allowed: a document without one is read as UTF-8, unless a byte
    // order mark says otherwise.
    const auto reply = [ns](const QByteArray &declaration, const QByteArray &values) {
        return declaration + "<SOAP-ENV:Envelope " + ns + "><SOAP-ENV:Body><testMethodResponse>" + values +
               "</testMethodResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    };
    // A UTF-8 byte order mark, twice. One mark may open a document; the second counts as a
    // character in front of the XML declaration, where none is allowed.
    const QByteArray marks = "\xEF\xBB\xBF\xEF\xBB\xBF";
    QTest::newRow("two marks, ISO-8859-1")
        << marks + reply("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                         "<l SOAP-ENC:arrayType=\"xsd:stringggggggggggggg\xC3\xA9[1]\"><i/></l>")
        << int(QvxtSoapClient::SoapFault) << "parse error. not well formed.";
    QTest::newRow("two marks, US-ASCII")
        << marks + reply("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "<l><e/><e/>\xC3\xA9</l>")
        << int(QvxtSoapClient::SoapFault) << "parse error. not well formed.";
    // Each step makes one character of every byte and writes two bytes for it. After one
    // conversion the text again begins with the characters FF and FE instead of "<", and a single
    // decoding must not be followed by another.
    const QString inner = QString::fromLatin1(reply("", "<name>x</name>"));
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char *>(inner.utf16()), inner.size() * 2);
    const QString twice = QString::fromLatin1(utf16);
    QByteArray utf16in16("\xFF\xFE");
    utf16in16.append(reinterpret_cast<const char *>(twice.utf16()), twice.size() * 2);
    QTest::newRow("UTF-16 inside UTF-16")
        << utf16in16 << int(QvxtSoapClient::SoapFault) << "parse error. not well formed.";
    QTest::newRow("three values") << reply("", "<a>1</a><b>2</b><c>3</c>") << int(QvxtSoapClient::InvalidData)
                                  << "SOAP: reply refused (reply of more than one value)";
    // Values the library reads at fixed places, and what the envelope may hold.
    QTest::newRow("a date not in ISO 8601 form")
        << reply("", "<t xsi:type=\"xsd:timeInstant\">2026-13-11T09:30:00</t>")
        << int(QvxtSoapClient::InvalidData) << "SOAP: reply refused (date not in ISO 8601 form)";
    // An empty element of the date type offers no characters at all at the places where a date's
    // fields are read.
    QTest::newRow("an empty date") << reply("", "<t xsi:type=\"xsd:timeInstant\"/>")
                                   << int(QvxtSoapClient::InvalidData)
                                   << "SOAP: reply refused (date not in ISO 8601 form)";
    // A valid date in valid form, so the range is what refuses it. A signed 32-bit count of
    // seconds ends in January 2038.
    QTest::newRow("a date beyond the library's clock")
        << reply("", "<t xsi:type=\"xsd:timeInstant\">2040-01-01T00:00:00Z</t>")
        << int(QvxtSoapClient::InvalidData) << "SOAP: reply refused (date out of range)";
    QTest::newRow("a start tag beyond the bound")
        << reply("", "<t n=\"" + QByteArray(70000, 'x') + "\">1</t>") << int(QvxtSoapClient::InvalidData)
        << "SOAP: reply refused (start tag too long)";
    // The four letters in front are valid base64. A reply is held to a stricter rule than
    // QvxtBase64::decode(), which skips foreign characters.
    QTest::newRow("base64 of other characters")
        << reply("", "<b xsi:type=\"SOAP-ENC:base64\">R3L8\xC3\xA9</b>") << int(QvxtSoapClient::InvalidData)
        << "SOAP: reply refused (base64 value holds other characters)";
    QByteArray declarations;
    // The prefixes n0 to n64 differ because declaring one prefix twice on an element would already
    // be malformed; here just their number may cause the refusal.
    for (int i = 0; i < 65; ++i)
        declarations += " xmlns:n" + QByteArray::number(i) + "=\"u\"";
    QTest::newRow("too many namespace declarations")
        << reply("", "<v" + declarations + ">1</v>") << int(QvxtSoapClient::InvalidData)
        << "SOAP: reply refused (too many namespace declarations on one element)";
    // In SOAP 1.1 the value 1 obliges the receiver to refuse a message whose header entry it does
    // not know, even if the body is fine.
    QTest::newRow("a header entry that must be understood")
        << QByteArray("<SOAP-ENV:Envelope " + ns +
                      "><SOAP-ENV:Header><t SOAP-ENV:mustUnderstand=\"1\"/></SOAP-ENV:Header><SOAP-ENV:Body>"
                      "<testMethodResponse><v>1</v></testMethodResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>")
        << int(QvxtSoapClient::InvalidData) << "SOAP: reply refused (header entry not understood)";
    QTest::newRow("simpleRPC, a vector of an unknown type")
        << QByteArray("<simpleRPC version=\"0.9\"><methodResponse><vector type=\"mixed\"><scalar>1</scalar>"
                      "<scalar>2</scalar></vector></methodResponse></simpleRPC>")
        << int(QvxtSoapClient::InvalidData) << "SOAP: reply refused (not a SOAP envelope)";
}

void SoapClientTest::hostileReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, errorCode);
    QFETCH(QString, textStart);
    SoapStandin standin;
    standin.setHandler([body](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(body));
        socket->disconnectFromHost();
    });
    // The first three rows end in a parse error, and each would open a box that this test does not
    // look at.
    soapSetParserErrorBoxes(false);
    Receiver receiver;
    QPointer<QvxtSoapClient> client = start(standin, receiver);
    QTRY_COMPARE(receiver.results + receiver.faults, 1);
    // Switched on again before the checks, any of which may leave the function.
    soapSetParserErrorBoxes(true);
    QCOMPARE(receiver.faults, 1);
    QCOMPARE(receiver.errorCode, errorCode);
    // Compared by its beginning, since a parse error's text may go on with details.
    QVERIFY2(receiver.errorText.startsWith(textStart), qPrintable(receiver.errorText));
    QTRY_VERIFY(client.isNull());
}

// A reply of 5.8 MB: 150,000 namespace declarations and 120,000 typed
// values.  Each type's prefix was looked up through every declaration in
// scope (20 s); the declarations are bounded, and the scan before the parse
// refuses the reply at its envelope (the gate's tests count its steps).
void SoapClientTest::manyNamespacesAreRefusedAtOnce()
{
    // This start tag is left open, so the loop below adds its declarations to the envelope itself.
    QByteArray body = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
                      "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"";
    for (int i = 0; i < 150000; ++i)
        body += " xmlns:n" + QByteArray::number(i) + "=\"u\"";
    body += "><SOAP-ENV:Body><testMethodResponse><v>";
    for (int i = 0; i < 120000; ++i)
        body += "<a xsi:type=\"xsd:int\">1</a>";
    body += "</v></testMethodResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // Declarations take about 2.59 million bytes (12 each plus the digits of the number) and
    // values 3.24 million (27 each). The check makes sure that a change to the loops does not
    // shrink the body unnoticed.
    QVERIFY(body.size() > 5800000);
    SoapStandin standin;
    standin.setHandler([body](QTcpSocket *socket, const StandinRequest &) {
        socket->write(SoapStandin::httpReply(body));
        socket->disconnectFromHost();
    });
    Receiver receiver;
    start(standin, receiver);
    // The limit allows for sending several megabytes on a slow machine; it does not measure the
    // speed of the refusal.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.faults, 1, 60000);
    QCOMPARE(receiver.errorText,
             QStringLiteral("SOAP: reply refused (too many namespace declarations on one element)"));
}

void SoapClientTest::silentServerHitsDeadline()
{
    SoapStandin standin;
    standin.setHandler([](QTcpSocket *socket, const StandinRequest &) {
        // A header that promises a body that never comes.
        socket->write("HTTP/1.1 200 OK\r\nContent-length: 500\r\n\r\n<?xml");
    });
    // Short enough for a test. It holds for both calls below and is set back by init() before the
    // next test.
    QvxtSoapClient::setDeadline(400);
    Receiver receiver;
    QElapsedTimer clock;
    clock.start();
    QPointer<QvxtSoapClient> client = start(standin, receiver);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.faults, 1, 5000);
    // A little under the 400 ms set, as a timer may fire slightly early. It shows that the call
    // really waited and did not fail at once.
    QVERIFY(clock.elapsed() >= 350);
    QCOMPARE(receiver.errorCode, int(QvxtSoapClient::NetworkError));
    // The text goes on with the time allowed, so just its beginning is compared.
    QVERIFY2(receiver.errorText.startsWith(QStringLiteral("SOAP Network: no complete reply within")),
             qPrintable(receiver.errorText));
    QTRY_VERIFY(client.isNull());

    // No answer at all.
    standin.setHandler([](QTcpSocket *, const StandinRequest &) {});
    // This call gets no byte back, so the deadline must also run while the client is still waiting
    // for a header.
    Receiver second;
    start(standin, second);
    QTRY_COMPARE_WITH_TIMEOUT(second.faults, 1, 5000);
    QCOMPARE(second.results, 0);
    // The default is a constant; setDeadline() above did not change it.
    QCOMPARE(QvxtSoapClient::kDeadlineMs, 30000);
}

void SoapClientTest::endlessReplyIsCapped()
{
    // A reply without a length that never ends: the call stops at the cap
    // instead of collecting the stream.
    SoapStandin standin;
    // The client drops the connection when it reaches the cap, and the socket may then be deleted
    // while the loop below is still running.
    QPointer<QTcpSocket> peer;
    standin.setHandler([&peer](QTcpSocket *socket, const StandinRequest &) {
        peer = socket;
        socket->write("HTTP/1.1 200 OK\r\n\r\n");
    });
    Receiver receiver;
    start(standin, receiver);
    const QByteArray chunk(1 << 20, 'x');
    // At most 40 pieces of 1 MiB, more than twice the 16 MiB at which the client must stop, so the
    // loop also ends if no fault comes.
    for (int i = 0; i < 40 && receiver.faults == 0; ++i) {
        // No more is queued while 4 MiB are still unsent; otherwise a slow reader would make the
        // test pile up memory itself.
        if (peer && peer->bytesToWrite() < 4 * chunk.size())
            peer->write(chunk);
        // Runs the event loop: without it nothing would be sent, and the client in the same
        // process could not read.
        QTest::qWait(20);
    }
    QTRY_COMPARE(receiver.faults, 1);
    QCOMPARE(receiver.errorCode, int(QvxtSoapClient::InvalidData));
    QCOMPARE(receiver.errorText, QStringLiteral("SOAP: reply larger than 16 MiB"));
}

void SoapClientTest::refusedConnection()
{
    // Held, never listening: refused, and no other program's port.
    HeldPort closed;
    QVERIFY(closed.ok());
    QUrl url(QStringLiteral("http://127.0.0.1/soap"));
    url.setPort(closed.port());
    Receiver receiver;
    auto *client = new QvxtSoapClient(url, QStringLiteral("m"), &receiver);
    client->call();
    QTRY_COMPARE(receiver.faults, 1);
    QCOMPARE(receiver.errorCode, int(QvxtSoapClient::NetworkError));
    // The number is Qt's socket error, where 0 stands for ConnectionRefusedError; it does not mean
    // success.
    QCOMPARE(receiver.errorText, QStringLiteral("SOAP Network: Socket Error 0"));
    // No server answered, so there is no fault number to pass on.
    QCOMPARE(receiver.faultCode, 0);
}

void SoapClientTest::valueHelpers()
{
    XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    const QDateTime when(QDate(2026, 3, 9), QTime(7, 5, 59));
    xmlrpcSetDateTime(xmlrpcAddMember(s, "when"), when);
    xmlrpcSetDate(xmlrpcAddMember(s, "day"), QDate(1999, 12, 31));
    // A number given as text counts up to the first character that is not a digit: "12abc" becomes
    // 12, and "abc" becomes 0.
    xmlrpcSetIntText(xmlrpcAddMember(s, "num"), "12abc");
    xmlrpcSetIntText(xmlrpcAddMember(s, "bad"), "abc");
    xmlrpcSetString(xmlrpcAddMember(s, "raw"), "plain");
    xmlrpcSetQString(xmlrpcAddMember(s, "empty"), QString());

    QDateTime back;
    xmlrpcGetDateTime(xmlrpcMember(s, "when"), back);
    QCOMPARE(back, when);
    QString text;
    // A date can also be read as text and then appears in ISO form, without a zone.
    xmlrpcGetQString(xmlrpcMember(s, "when"), text);
    QCOMPARE(text, QStringLiteral("2026-03-09T07:05:59"));
    QDate day;
    xmlrpcGetDate(xmlrpcMember(s, "day"), day);
    QCOMPARE(day, QDate(1999, 12, 31));
    int n = -1;
    xmlrpcGetInt(xmlrpcMember(s, "num"), n);
    QCOMPARE(n, 12);
    // n still holds 12 from the line above, so a 0 shows that the helper wrote it.
    xmlrpcGetInt(xmlrpcMember(s, "bad"), n);
    QCOMPARE(n, 0);
    // Another kind, a missing member or an empty string read as nothing.
    xmlrpcGetInt(xmlrpcMember(s, "raw"), n);
    QCOMPARE(n, 0);
    bool truth = true;
    // truth starts as true; a missing member must turn it to false and not leave it alone.
    xmlrpcGetBool(xmlrpcMember(s, "nothing"), truth);
    QVERIFY(!truth);
    QDateTime none = QDateTime::currentDateTime();
    xmlrpcGetDateTime(xmlrpcMember(s, "empty"), none);
    QVERIFY(none.isNull());
    QByteArray kept("kept");
    // Bytes behave differently from the other kinds: if the value is not of that type the target
    // keeps its contents, so a caller has to clear it beforehand if that matters.
    xmlrpcGetByteArray(xmlrpcMember(s, "raw"), kept);
    QCOMPARE(kept, QByteArray("kept"));
    // Asking a null value for a member gives null, so lookups can be chained without a check at
    // each step.
    QVERIFY(xmlrpcMember(nullptr, "x") == nullptr);
    // Frees the struct together with the members added to it; they must not be freed one by one.
    XMLRPC_CleanupValue(s);
}

void SoapClientTest::base64Vectors()
{
    // RFC 4648 vectors, each ended by the line feed.
    const QList<QPair<QByteArray, QString>> vectors = {
        {"", "\n"},
        {"f", "Zg==\n"},
        {"fo", "Zm8=\n"},
        {"foo", "Zm9v\n"},
        {"foob", "Zm9vYg==\n"},
        {"fooba", "Zm9vYmE=\n"},
        {"foobar", "Zm9vYmFy\n"},
    };
    for (const auto &[bytes, text] : vectors) {
        // Each vector runs both ways, so the closing line feed must be written by encode() and
        // accepted by decode().
        QCOMPARE(QvxtBase64::encode(bytes), text);
        QCOMPARE(QvxtBase64::decode(text), bytes);
    }

    // 54 bytes: one full line of 72 characters and the closing line feed.
    QByteArray data;
    // i * 7 goes beyond 255 and wraps when cast, giving varied bytes; 54 of them are 18 groups of
    // three, thus 18 * 4 = 72 characters.
    for (int i = 0; i < 54; ++i)
        data += char(i * 7);
    QString text = QvxtBase64::encode(data);
    // 72 characters and two line feeds: the first ends the full line, the second closes the text,
    // so the text ends in an empty line.
    QCOMPARE(text.size(), 74);
    QCOMPARE(text.count(u'\n'), 2);
    QCOMPARE(text.indexOf(u'\n'), 72);
    QCOMPARE(QvxtBase64::decode(text), data);

    // Longer: the first line holds 72 characters, every following one 71.
    QByteArray all;
    // More than 256 bytes, so each byte value occurs at least once.
    for (int i = 0; i < 600; ++i)
        all += char(i);
    text = QvxtBase64::encode(all);
    const QStringList lines = text.split(u'\n');
    QCOMPARE(lines.first().size(), 72);
    // 600 bytes give 800 characters: 72, then ten lines of 71, then 18. The bound leaves out that
    // short line and the empty string that split() returns after the closing line feed.
    for (qsizetype i = 1; i + 2 < lines.size(); ++i)
        QCOMPARE(lines[i].size(), 71);
    QCOMPARE(lines.last(), QString());
    QCOMPARE(QvxtBase64::decode(text), all);
    // Qt's decoder confirms the result independently. remove() changes text itself, so this check
    // has to come last.
    QCOMPARE(QByteArray::fromBase64(text.remove(u'\n').toLatin1()), all);
}

void SoapClientTest::base64Decoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("two chars and ==") << "QQ==" << QByteArray("A");
    // The white space falls inside a group of four as well as between groups; neither place may
    // break the grouping.
    QTest::newRow("white space and CR LF skipped") << " Zm9v\r\n Ym\tFy " << QByteArray("foobar");
    QTest::newRow("foreign characters skipped") << "Zm*9v!Y#mFy" << QByteArray("foobar");
    // The "=" ends the decoding: the valid group "Zm9v" after it is not read.
    QTest::newRow("stops after a short group") << "Zg==Zm9v" << QByteArray("f");
    // "Ym" could give one more byte, but without its padding the group is incomplete and is
    // dropped.
    QTest::newRow("incomplete group dropped") << "Zm9vYm" << QByteArray("foo");
    QTest::newRow("non-Latin-1 skipped") << QStringLiteral("Zm9v€") << QByteArray("foo");
}

void SoapClientTest::base64Decoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QvxtBase64::decode(text), bytes);
}

// These tests open message boxes, so unlike the settings tests they need an application object
// that supports widgets.
QTEST_MAIN(SoapClientTest)
#include "soap_client_test.moc"
