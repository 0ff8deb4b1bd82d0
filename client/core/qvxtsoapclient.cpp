#include "client/core/qvxtsoapclient.h"

#include "client/core/clientlog.h"
#include "client/core/my_connect.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/codec/soap_body.h"

namespace
{

int g_deadlineMs = QvxtSoapClient::kDeadlineMs;
int g_inFlight = 0;

// The value of a "Content-length:" header line (field names are matched
// without regard to case); -1 when there is none or it is no number.
qsizetype contentLength(const QByteArray &header)
{
    const QList<QByteArray> lines = header.split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length")
            continue;
        bool ok = false;
        const qlonglong n = line.mid(colon + 1).trimmed().toLongLong(&ok, 10);
        return ok && n >= 0 ? static_cast<qsizetype>(n) : -2;
    }
    return -1;
}

// The fault texts xmlrpc-epi puts before the message (an empty line
// between), with their codes: a SOAP fault carries only "SOAP-ENV:Server"
// as its code, so the code is read back from the text.
struct FaultPrefix {
    const char *text;
    int code;
};
constexpr FaultPrefix kFaultPrefixes[] = {
    {"parse error. not well formed.", -32700},
    {"parse error. unknown encoding", -32701},
    {"parse error. invalid character for encoding", -32702},
    {"server error. xml-rpc not conforming to spec", -32600},
    {"server error. method not found.", -32601},
    {"server error. invalid method parameters", -32602},
    {"server error. internal xmlrpc library error", -32603},
    {"application error.", -32500},
    {"system error.", -32400},
    {"transport error.", -32300},
};

XMLRPC_VALUE memberNoCase(XMLRPC_VALUE value, const char *name)
{
    if (!value || XMLRPC_GetValueType(value) != xmlrpc_vector)
        return nullptr;
    return XMLRPC_VectorGetValueWithID_Case(value, name, xmlrpc_case_insensitive);
}

// A fault in any of the forms the library produces: an XML-RPC fault
// struct, a SOAP Fault element, or the parser's own fault for XML that is
// not well-formed.
bool faultOf(XMLRPC_VALUE value, int &code, QString &text)
{
    if (!value || XMLRPC_GetValueType(value) != xmlrpc_vector)
        return false;
    XMLRPC_VALUE codeValue = memberNoCase(value, "faultCode");
    XMLRPC_VALUE textValue = memberNoCase(value, "faultString");
    const char *id = XMLRPC_GetValueID(value);
    const bool soapFault = id && QByteArray(id).split(':').last().toLower() == "fault";
    if (!soapFault && !(codeValue && textValue))
        return false;
    const char *s = textValue ? XMLRPC_GetValueString(textValue) : nullptr;
    text = QString::fromLatin1(s ? s : "");
    code = 0;
    bool numeric = false;
    if (codeValue && XMLRPC_GetValueType(codeValue) == xmlrpc_int) {
        code = XMLRPC_GetValueInt(codeValue);
        numeric = true;
    } else if (codeValue && XMLRPC_GetValueType(codeValue) == xmlrpc_string) {
        const char *c = XMLRPC_GetValueString(codeValue);
        code = QByteArray(c ? c : "").trimmed().toInt(&numeric);
    }
    for (const FaultPrefix &prefix : kFaultPrefixes) {
        const QString head = QString::fromLatin1(prefix.text);
        if (!text.startsWith(head))
            continue;
        if (!numeric)
            code = prefix.code;
        // The server's own messages are shown without the library's head.
        const QString message = text.mid(head.size()).trimmed();
        if (prefix.code == -32500 && !message.isEmpty())
            text = message;
        break;
    }
    return true;
}

// What a reply may be before xmlrpc-epi sees it: the gate the server puts
// on its requests (server/codec/soap_body.h), with the reply's own size
// bound.  Real replies nest about a dozen levels, have short array types
// ("xsd:string[12]") and no DOCTYPE, declare their namespaces once; a
// lookup or an export page may hold many elements.
constexpr soap_body_bounds kReplyBounds{static_cast<std::size_t>(QvxtSoapClient::kBodyCap), 64, 500000, 64,
                                        500000};

bool g_parserErrorBoxes = true;

struct ReplyVerdict {
    const char *refusal = nullptr; // a bound or shape the reply breaks
    bool malformed = false;        // not well-formed XML
    QString fault;                 // the library's fault text for it
    QByteArray diagnostic;         // the parser's diagnostic for the hook
    std::string text;              // what the gate wrote for the library
    int values = 0;                // the reply's values (0 or 1), a fault's members
    bool isFault = false;
};

// The parse error as xmlrpc-epi words its diagnostic and its fault, with the
// piece of the received bytes that begins up to 10 bytes before the error.
void describeParseError(const soap_body_result &checked, const char *body, qsizetype length,
                        ReplyVerdict &verdict)
{
    long index = checked.index;
    if (index > length)
        index = static_cast<long>(length);
    const char *description = checked.description ? checked.description : "";
    QByteArray near;
    if (index >= 0) {
        const long back = index > 10 ? 10 : index;
        near = "\n\tdata beginning " + QByteArray::number(qlonglong(back)) +
               " before byte index: " + QByteArray(body + index - back, length - index + back) + "\n";
    }
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Expat Error %i\n\tdescription: %s\n\tline: %lu\n\tcolumn: %lu\n\tbyte index: %ld\n"
                  "\ttotal bytes: %i\n%s ",
                  checked.error, description, checked.line, checked.column, index, checked.count,
                  near.constData());
    verdict.diagnostic = QByteArray(text);
    verdict.fault = QStringLiteral("parse error. not well formed.\n\nerror occurred at line %1, column %2, "
                                   "byte index %3: %4")
                        .arg(checked.line)
                        .arg(checked.column)
                        .arg(index)
                        .arg(QString::fromLatin1(description));
}

ReplyVerdict checkReply(const char *body, qsizetype length)
{
    ReplyVerdict verdict;
    const soap_body_shape reply{true, nullptr};
    soap_body_result checked =
        soap_body_prepare(std::string_view(body, static_cast<std::size_t>(length)), kReplyBounds, reply);
    if (checked.verdict == soap_body_verdict::malformed) {
        verdict.malformed = true;
        describeParseError(checked, body, length, verdict);
    } else if (checked.verdict != soap_body_verdict::ok) {
        verdict.refusal = checked.refusal ? checked.refusal : "refused";
    }
    verdict.text = std::move(checked.text);
    verdict.values = checked.values;
    verdict.isFault = checked.fault;
    return verdict;
}

} // namespace

void QvxtSoapClient::setDeadline(int ms)
{
    g_deadlineMs = ms;
}

int QvxtSoapClient::inFlight()
{
    return g_inFlight;
}

int QvxtSoapClient::deadline()
{
    return g_deadlineMs;
}

QvxtSoapClient::QvxtSoapClient(const QUrl &url, const QString &methodName, QObject *receiver)
    : m_url(url), m_method(methodName), m_request(XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct)),
      m_socket(new QTcpSocket(this)), m_connector(new my_connect(this)), m_deadline(new QTimer(this))
{
    ++g_inFlight;
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &QvxtSoapClient::deadlinePassed);
    connect(m_connector, &my_connect::connected, this, &QvxtSoapClient::connector_connected);
    connect(m_connector, &my_connect::error, this, &QvxtSoapClient::error);
    connect(m_socket, &QTcpSocket::readyRead, this, &QvxtSoapClient::receiveBytes);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A close after the reply is the normal end ("Connection: Close").
        if (e == QAbstractSocket::RemoteHostClosedError)
            socketClosed();
        else
            error(static_cast<int>(e));
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &QvxtSoapClient::socketClosed);
    if (receiver) {
        connect(this, SIGNAL(result(QvxtSoapClient *)), receiver, SLOT(soapResult(QvxtSoapClient *)));
        connect(this, SIGNAL(fault(QvxtSoapClient *)), receiver, SLOT(soapFault(QvxtSoapClient *)));
    }
}

QvxtSoapClient::~QvxtSoapClient()
{
    --g_inFlight;
    if (m_request)
        XMLRPC_CleanupValue(m_request);
    if (m_response)
        XMLRPC_RequestFree(m_response, 1);
}

XMLRPC_VALUE QvxtSoapClient::param(const char *name)
{
    return m_request ? xmlrpcAddMember(m_request, name) : nullptr;
}

void QvxtSoapClient::call()
{
    if (m_response) {
        XMLRPC_RequestFree(m_response, 1);
        m_response = nullptr;
    }
    m_result = nullptr;
    m_state = State::Connecting;
    m_deadline->start(g_deadlineMs);
    m_connector->connectTo(m_url.host(), m_url.port(80));
}

XMLRPC_VALUE QvxtSoapClient::resultData() const
{
    return m_result;
}

XMLRPC_VALUE QvxtSoapClient::resultMember(const char *name) const
{
    return xmlrpcMember(resultData(), name);
}

QString QvxtSoapClient::faultMessage() const
{
    return QStringLiteral("%1\n\nmethod: %2").arg(m_errorText, m_method);
}

void QvxtSoapClient::fail(int errorCode, const QString &text, int faultCode)
{
    if (m_reported)
        return;
    m_reported = true;
    m_deadline->stop();
    m_errorText = text;
    m_errorCode = errorCode;
    m_faultCode = faultCode;
    emit fault(this);
    scheduleDestruction();
}

void QvxtSoapClient::connector_connected(int fd)
{
    if (m_reported)
        return;
    m_socket->setSocketDescriptor(fd);
    emit connected();
    m_state = State::Writing;
    XMLRPC_REQUEST request = XMLRPC_RequestNew();
    if (!request) {
        fail(OutOfMemory, QStringLiteral("system: out of memory"), 0);
        return;
    }
    STRUCT_XMLRPC_REQUEST_OUTPUT_OPTIONS options{};
    options.xml_elem_opts.verbosity = xml_elem_pretty;
    options.xml_elem_opts.escaping = xml_elem_markup_escaping;
    options.xml_elem_opts.encoding = "UTF-8";
    options.version = xmlrpc_version_soap_1_1;
    XMLRPC_RequestSetOutputOptions(request, &options);
    const QByteArray method = m_method.toLatin1();
    XMLRPC_RequestSetMethodName(request, method.constData());
    XMLRPC_RequestSetRequestType(request, xmlrpc_request_call);
    XMLRPC_RequestSetData(request, m_request);
    int length = 0;
    char *body = XMLRPC_REQUEST_ToXML(request, &length);
    // The request owns the data from here on.
    m_request = nullptr;
    if (!body) {
        XMLRPC_RequestFree(request, 1);
        fail(InvalidData, QStringLiteral("system: invalid request"), 0);
        return;
    }
    // A parser turns a raw CR LF inside a value into LF: a CR written as a
    // character reference arrives as sent.  The library writes no CR of its
    // own, so every CR in its text is a value's.
    QByteArray xml(body, length);
    XMLRPC_Free(body);
    xml.replace("\r", "&#13;");
    QByteArray out = QStringLiteral("POST /soap HTTP/1.1\r\n"
                                    "Host: %1:%2\r\n"
                                    "Connection: Close\r\n"
                                    "User-Agent: vextSoap 0.01\r\n"
                                    "Content-Type: text/xml; charset=\"UTF-8\"\r\n"
                                    "SOAPAction:\r\n"
                                    "Content-Length: %3\r\n\r\n")
                         .arg(m_url.host())
                         .arg(m_url.port(80))
                         .arg(xml.size())
                         .toLatin1();
    out.append(xml);
    XMLRPC_RequestFree(request, 1);
    m_socket->write(out);
    m_state = State::Written;
    m_body.clear();
}

void QvxtSoapClient::receiveBytes()
{
    if (m_reported)
        return;
    if (m_state == State::Written) {
        m_state = State::Header;
        m_bodyCount = 0;
        m_header.clear();
    }
    if (m_state == State::Header) {
        // The header line by line: the body's bytes stay in the socket until
        // they are read into the block of the body's size.
        bool complete = false;
        while (!complete && m_socket->canReadLine()) {
            m_header += m_socket->readLine(kHeaderCap + 1);
            if (m_header.size() > kHeaderCap)
                break;
            complete = m_header.endsWith("\r\n\r\n");
        }
        if (!complete) {
            if (m_header.size() + m_socket->bytesAvailable() > kHeaderCap)
                fail(InvalidData, QStringLiteral("SOAP: reply header larger than %1 bytes").arg(kHeaderCap),
                     0);
            return;
        }
        m_state = State::Body;
        m_contentLength = contentLength(m_header.left(m_header.size() - 4));
        if (m_contentLength == -2) {
            fail(InvalidData, QStringLiteral("SOAP: reply with an invalid Content-length"), 0);
            return;
        }
        if (m_contentLength > kBodyCap) {
            fail(InvalidData,
                 QStringLiteral("SOAP: reply larger than 16 MiB (Content-length %1)").arg(m_contentLength),
                 0);
            return;
        }
        // One block for the announced body, read into from the socket.
        m_body.clear();
        if (m_contentLength >= 0)
            m_body.resize(m_contentLength);
        m_bodyCount = 0;
    }
    if (m_state != State::Body) {
        m_socket->readAll();
        return;
    }
    if (m_contentLength >= 0) {
        const qint64 read = m_socket->read(m_body.data() + m_bodyCount, m_contentLength - m_bodyCount);
        m_bodyCount += qMax<qint64>(0, read);
    } else {
        // Without a length it grows as it comes, up to the cap.
        const QByteArray bytes = m_socket->read(kBodyCap + 1 - m_bodyCount);
        m_body += bytes;
        m_bodyCount += bytes.size();
    }
    m_socket->readAll(); // bytes past the announced length are dropped
    if (m_contentLength < 0 && m_bodyCount > kBodyCap) {
        fail(InvalidData, QStringLiteral("SOAP: reply larger than 16 MiB"), 0);
        return;
    }
    if (m_contentLength >= 0 && m_bodyCount == m_contentLength)
        parseResponse();
}

void QvxtSoapClient::socketClosed()
{
    if (m_reported || m_state == State::Parsed)
        return;
    if (m_socket->bytesAvailable() > 0)
        receiveBytes();
    if (m_reported)
        return;
    if (m_state == State::Body && m_contentLength < 0)
        fail(InvalidData, QStringLiteral("SOAP: reply without Content-length"), 0);
    else
        fail(NetworkError, QStringLiteral("SOAP Network: connection closed before the reply was complete"),
             static_cast<int>(QAbstractSocket::RemoteHostClosedError));
}

void QvxtSoapClient::deadlinePassed()
{
    if (m_state == State::Parsed)
        return;
    fail(NetworkError,
         QStringLiteral("SOAP Network: no complete reply within %1 s").arg(g_deadlineMs / 1000.0, 0, 'g', 3),
         static_cast<int>(QAbstractSocket::SocketTimeoutError));
}

void QvxtSoapClient::parseResponse()
{
    m_state = State::Parsed;
    m_deadline->stop();
    if (m_response) {
        XMLRPC_RequestFree(m_response, 1);
        m_response = nullptr;
    }
    m_result = nullptr;
    const ReplyVerdict verdict = checkReply(m_body.constData(), m_bodyCount);
    if (verdict.refusal) {
        fail(InvalidData, QStringLiteral("SOAP: reply refused (%1)").arg(QLatin1String(verdict.refusal)), 0);
        return;
    }
    if (verdict.malformed) {
        // The user sees the parser's words first, then the receiver its fault.
        soapXMLErrorCallback(verdict.diagnostic.constData());
        fail(SoapFault, verdict.fault, -32700);
        return;
    }
    if (verdict.values == 0) {
        // A reply without a value: nothing for the library to read (it would
        // leak the head of the empty reply element).
        m_response = XMLRPC_RequestNew();
        XMLRPC_RequestSetRequestType(m_response, xmlrpc_request_response);
    } else {
        // The library reads only what the gate wrote: the reply's value as
        // the one member of a call element, or the fault's members.
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
        options.xml_elem_opts.encoding = "UTF-8";
        m_response =
            XMLRPC_REQUEST_FromXML(verdict.text.data(), static_cast<int>(verdict.text.size()), &options);
        if (!m_response || XMLRPC_RequestGetError(m_response)) {
            fail(InvalidData, QStringLiteral("SOAP: Error Parsing Response"), 0);
            return;
        }
        XMLRPC_VALUE data = XMLRPC_RequestGetData(m_response);
        m_result = verdict.isFault ? data : XMLRPC_VectorRewind(data);
    }
    int code = 0;
    QString text;
    if (faultOf(m_result, code, text)) {
        fail(SoapFault, text, code);
        return;
    }
    m_reported = true;
    emit result(this);
    scheduleDestruction();
}

void QvxtSoapClient::error(int code)
{
    if (m_state == State::Parsed)
        return;
    fail(NetworkError, QStringLiteral("SOAP Network: Socket Error %1").arg(code), code);
}

void QvxtSoapClient::scheduleDestruction()
{
    if (m_destroyScheduled)
        return;
    m_destroyScheduled = true;
    m_socket->abort();
    QTimer::singleShot(0, this, &QvxtSoapClient::destroyClient);
}

void QvxtSoapClient::destroyClient()
{
    delete this;
}

void soapSetParserErrorBoxes(bool shown)
{
    g_parserErrorBoxes = shown;
}

int soapXMLErrorCallback(const char *text)
{
    const QString message = QString::fromUtf8(text ? text : "");
    // Without widgets (a tool or harness on QCoreApplication), or with the
    // boxes turned off, the text goes to the log instead.
    if (!g_parserErrorBoxes || !qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcClient).noquote() << "XML-Parser:" << message;
        return 0;
    }
    // Application-modal but not a nested event loop: the call's own socket
    // and deadline must not run into the parse that is still on the stack.
    auto *box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("XML-Parser"), message, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("xml_parser_error"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return 0;
}

// ---- XML-RPC value helpers ----

XMLRPC_VALUE xmlrpcAddMember(XMLRPC_VALUE value, const char *name)
{
    if (!value)
        return nullptr;
    XMLRPC_VALUE member = XMLRPC_CreateValueEmpty();
    if (name)
        XMLRPC_SetValueID(member, name, 0);
    if (XMLRPC_GetValueType(value) != xmlrpc_vector)
        XMLRPC_SetIsVector(value, xmlrpc_vector_struct);
    // The vector takes the new value over and frees it with itself.
    XMLRPC_AddValueToVector(value, member);
    return member;
}

XMLRPC_VALUE xmlrpcMember(XMLRPC_VALUE value, const char *name)
{
    if (!value || XMLRPC_GetValueType(value) != xmlrpc_vector)
        return nullptr;
    return XMLRPC_VectorGetValueWithID(value, name);
}

XMLRPC_VALUE xmlrpcSetString(XMLRPC_VALUE value, const char *text)
{
    if (value)
        XMLRPC_SetValueString(value, text ? text : "", 0);
    return value;
}

XMLRPC_VALUE xmlrpcSetQString(XMLRPC_VALUE value, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (value)
        XMLRPC_SetValueString(value, utf8.constData(), static_cast<int>(utf8.size()));
    return value;
}

XMLRPC_VALUE xmlrpcGetQString(XMLRPC_VALUE value, QString &text)
{
    text.clear();
    if (value && XMLRPC_GetValueType(value) == xmlrpc_string) {
        const char *s = XMLRPC_GetValueString(value);
        text = QString::fromUtf8(s ? s : "", s ? XMLRPC_GetValueStringLen(value) : 0);
    }
    return value;
}

XMLRPC_VALUE xmlrpcSetInt(XMLRPC_VALUE value, int number)
{
    if (value)
        XMLRPC_SetValueInt(value, number);
    return value;
}

XMLRPC_VALUE xmlrpcSetIntText(XMLRPC_VALUE value, const char *text)
{
    return xmlrpcSetInt(value, text ? std::atoi(text) : 0);
}

XMLRPC_VALUE xmlrpcGetInt(XMLRPC_VALUE value, int &number)
{
    number = value && XMLRPC_GetValueType(value) == xmlrpc_int ? XMLRPC_GetValueInt(value) : 0;
    return value;
}

XMLRPC_VALUE xmlrpcGetInt(XMLRPC_VALUE value, long &number)
{
    int n = 0;
    xmlrpcGetInt(value, n);
    number = n;
    return value;
}

XMLRPC_VALUE xmlrpcSetBool(XMLRPC_VALUE value, bool truth)
{
    if (value)
        XMLRPC_SetValueBoolean(value, truth ? 1 : 0);
    return value;
}

XMLRPC_VALUE xmlrpcGetBool(XMLRPC_VALUE value, bool &truth)
{
    truth = value && XMLRPC_GetValueType(value) == xmlrpc_boolean && XMLRPC_GetValueBoolean(value) != 0;
    return value;
}

XMLRPC_VALUE xmlrpcSetByteArray(XMLRPC_VALUE value, const QByteArray &bytes)
{
    if (value)
        XMLRPC_SetValueBase64(value, bytes.constData(), static_cast<int>(bytes.size()));
    return value;
}

XMLRPC_VALUE xmlrpcGetByteArray(XMLRPC_VALUE value, QByteArray &bytes)
{
    if (value && XMLRPC_GetValueType(value) == xmlrpc_base64) {
        const char *data = XMLRPC_GetValueBase64(value);
        bytes = QByteArray(data ? data : "", data ? XMLRPC_GetValueStringLen(value) : 0);
    }
    return value;
}

XMLRPC_VALUE xmlrpcSetDateTime(XMLRPC_VALUE value, const QDateTime &time)
{
    return xmlrpcSetQString(value, time.toString(Qt::ISODate));
}

XMLRPC_VALUE xmlrpcGetDateTime(XMLRPC_VALUE value, QDateTime &time)
{
    QString text;
    xmlrpcGetQString(value, text);
    time = text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
    return value;
}

XMLRPC_VALUE xmlrpcSetDate(XMLRPC_VALUE value, const QDate &date)
{
    return xmlrpcSetQString(value, date.toString(Qt::ISODate));
}

XMLRPC_VALUE xmlrpcGetDate(XMLRPC_VALUE value, QDate &date)
{
    QString text;
    xmlrpcGetQString(value, text);
    date = text.isEmpty() ? QDate() : QDate::fromString(text, Qt::ISODate);
    return value;
}

XMLRPC_VALUE xmlrpcReadString(XMLRPC_VALUE value, QString &text)
{
    return xmlrpcGetQString(value, text);
}
