// One SOAP call to the server's /soap endpoint.  The caller names the
// method, fills the request's named parameters with the XML-RPC value
// helpers below and calls call(); the object connects through the threaded
// connect, writes one HTTP POST, reads the reply and reports exactly once,
// result(this) or fault(this), to the receiver's soapResult / soapFault
// slots.  It then deletes itself on the next pass of the event loop, so the
// result data stays valid until the receiver's slot has returned.
//
// Bounds: every call ends within its deadline (30 s) and a reply may hold
// at most 16 MiB; a time-out, a connection closed early, an oversized
// reply or a reply without a length end in fault() with a clear text.
//
// The request bodies are SOAP 1.1 in UTF-8, written and read by xmlrpc-epi.
// A reply reaches the library only as the text the body gate
// (server/codec/soap_body.h) wrote from its own parse: one value or one
// fault, never the received bytes.  Dates travel as ISO 8601 strings, byte
// arrays as base64.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <type_traits>

#include <xmlrpc.h>

class QTcpSocket;
class QTimer;
class my_connect;

class QvxtSoapClient : public QObject
{
    Q_OBJECT
  public:
    enum ErrorCode { NoError = 0, OutOfMemory = 1, NetworkError = 2, InvalidData = 3, SoapFault = 4 };

    // Where the call stands.  Once Parsed, late bytes, a close or an error
    // of the socket change nothing: the call has reported.
    enum class State {
        Created = 0,
        Connecting = 1,
        Writing = 2,
        Written = 3,
        Header = 4,
        Body = 5,
        Parsed = 6
    };

    static constexpr int kDeadlineMs = 30000;
    static constexpr qsizetype kBodyCap = 16 * 1024 * 1024;
    static constexpr qsizetype kHeaderCap = 64 * 1024;

    QvxtSoapClient(const QUrl &url, const QString &methodName, QObject *receiver);
    ~QvxtSoapClient() override;

    // Adds a named member to the request struct and returns it for a setter.
    XMLRPC_VALUE param(const char *name);
    void call();

    XMLRPC_VALUE resultData() const;
    XMLRPC_VALUE resultMember(const char *name) const;

    QString methodName() const { return m_method; }
    void setMethodName(const QString &name) { m_method = name; }
    QString errorText() const { return m_errorText; }
    int errorCode() const { return m_errorCode; }
    int faultCode() const { return m_faultCode; }
    QString faultMessage() const;
    State state() const { return m_state; }

    // Calls not yet finished and deleted (a client about to quit can wait
    // for its last saves).
    static int inFlight();

    // The deadline of calls started from now on (tests shorten it).
    static void setDeadline(int ms);
    static int deadline();

  signals:
    void connected();
    void result(QvxtSoapClient *client);
    void fault(QvxtSoapClient *client);

  public slots:
    void connector_connected(int fd);
    void receiveBytes();
    void error(int code);
    void destroyClient();

  private slots:
    void deadlinePassed();
    void socketClosed();

  private:
    void fail(int errorCode, const QString &text, int faultCode);
    void parseResponse();
    void scheduleDestruction();

    QUrl m_url;
    QString m_method;
    XMLRPC_VALUE m_request = nullptr;
    XMLRPC_REQUEST m_response = nullptr;
    XMLRPC_VALUE m_result = nullptr; // the reply's value, held by m_response
    QTcpSocket *m_socket;
    my_connect *m_connector;
    QTimer *m_deadline;
    QByteArray m_header;
    qsizetype m_contentLength = -1;
    qsizetype m_bodyCount = 0;
    QByteArray m_body;
    QString m_errorText;
    int m_errorCode = NoError;
    int m_faultCode = 0;
    State m_state = State::Created;
    bool m_reported = false;
    bool m_destroyScheduled = false;
};

// Shows a diagnostic of the XML parser to the user: a critical box without
// parent, caption "XML-Parser", one OK button.  Returns 0.
int soapXMLErrorCallback(const char *text);
// Whether soapXMLErrorCallback opens its box (the default) or only logs the
// text: a harness that feeds thousands of broken replies turns it off.
void soapSetParserErrorBoxes(bool shown);

// XML-RPC value helpers.  Setters and getters return the value they were
// given; a null value, a missing member or a value of another kind reads as
// empty text, 0, false, an untouched array or a null date.
XMLRPC_VALUE xmlrpcAddMember(XMLRPC_VALUE value, const char *name);
XMLRPC_VALUE xmlrpcMember(XMLRPC_VALUE value, const char *name);
XMLRPC_VALUE xmlrpcSetString(XMLRPC_VALUE value, const char *text);
XMLRPC_VALUE xmlrpcSetQString(XMLRPC_VALUE value, const QString &text);
XMLRPC_VALUE xmlrpcGetQString(XMLRPC_VALUE value, QString &text);
XMLRPC_VALUE xmlrpcSetInt(XMLRPC_VALUE value, int number);
XMLRPC_VALUE xmlrpcSetIntText(XMLRPC_VALUE value, const char *text);
XMLRPC_VALUE xmlrpcGetInt(XMLRPC_VALUE value, int &number);
XMLRPC_VALUE xmlrpcGetInt(XMLRPC_VALUE value, long &number);
XMLRPC_VALUE xmlrpcSetBool(XMLRPC_VALUE value, bool truth);
XMLRPC_VALUE xmlrpcGetBool(XMLRPC_VALUE value, bool &truth);
XMLRPC_VALUE xmlrpcSetByteArray(XMLRPC_VALUE value, const QByteArray &bytes);
XMLRPC_VALUE xmlrpcGetByteArray(XMLRPC_VALUE value, QByteArray &bytes);
XMLRPC_VALUE xmlrpcSetDateTime(XMLRPC_VALUE value, const QDateTime &time);
XMLRPC_VALUE xmlrpcGetDateTime(XMLRPC_VALUE value, QDateTime &time);
XMLRPC_VALUE xmlrpcSetDate(XMLRPC_VALUE value, const QDate &date);
XMLRPC_VALUE xmlrpcGetDate(XMLRPC_VALUE value, QDate &date);
// The string reader of every struct reader: UTF-8, empty when absent.
XMLRPC_VALUE xmlrpcReadString(XMLRPC_VALUE value, QString &text);

// Arrays of records: reading resizes the list to the array's length (new
// places default) and reads element k over entry k; writing makes the
// value an array of one unnamed struct (or int) per entry, in list order.
// A record reads with entry.fromXmlrpc(v) or T::fromXmlrpc(v, entry) and
// writes with entry.toXmlrpc(v).
template <class T> XMLRPC_VALUE xmlrpcReadArray(XMLRPC_VALUE value, QList<T> &list)
{
    if (!value || XMLRPC_GetValueType(value) != xmlrpc_vector) {
        list.clear();
        return value;
    }
    list.resize(XMLRPC_VectorSize(value));
    qsizetype k = 0;
    for (XMLRPC_VALUE v = XMLRPC_VectorRewind(value); v && k < list.size();
         v = XMLRPC_VectorNext(value), ++k) {
        if constexpr (requires(T & t) { t.fromXmlrpc(v); })
            list[k].fromXmlrpc(v);
        else
            T::fromXmlrpc(v, list[k]);
    }
    return value;
}

template <class T> XMLRPC_VALUE xmlrpcWriteArray(XMLRPC_VALUE value, const QList<T> &list)
{
    if (!value)
        return value;
    XMLRPC_SetIsVector(value, xmlrpc_vector_array);
    for (const T &entry : list) {
        XMLRPC_VALUE element = xmlrpcAddMember(value, nullptr);
        if constexpr (std::is_same_v<T, int>)
            xmlrpcSetInt(element, entry);
        else
            entry.toXmlrpc(element);
    }
    return value;
}
