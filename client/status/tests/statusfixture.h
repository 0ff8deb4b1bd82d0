// Shared pieces of the status tests: a stand-in "ses" server that logs a
// session in with the given phone right, and a stand-in /soap endpoint
// that answers pbxGetExtInfos with a fixed extension list and records
// every pbxSetExtImages request.
#pragma once

#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/tests/soap_standin.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace statusfixture
{

// One row of the extension list that ExtensionServer serves. The members are sent in the reply
// just as they stand here, so a test sets up an odd extension, such as one with an empty name, by
// filling them that way.
struct Ext {
    int index;
    QString number;
    QString name;
    int type;
    QByteArray image;
};

// Gives a PNG file in memory, one flat colour all over, so a test can rely only on its size. A 100
// by 50 picture is the case used to check that scaling keeps the 2:1 shape.
inline QByteArray pngOf(int w, int h, QColor colour = Qt::blue)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One record of a pbxSetExtImages request.
struct SentRecord {
    int ext = 0;
    QString number;
    QString name;
    int type = 0;
    QString imageType;
    QByteArray image;
};

// Every request ends up in answer(), which either records sent pictures or serves exts. The
// handler given to m_soap holds this object's address, so an instance has to stay where it was
// built for as long as requests can arrive.
class ExtensionServer
{
  public:
    ExtensionServer()
    {
        m_soap.setHandler(
            [this](QTcpSocket *socket, const StandinRequest &request) { answer(socket, request); });
    }

    quint16 port() const { return m_soap.port(); }
    // Read afresh for each request, so a change made here shows in the next reply. The order of
    // the entries is the order in the reply.
    QList<Ext> exts;
    // One inner list per request, added before the reply goes out. A request that gets a fault is
    // recorded too, and one without records adds an empty list.
    QList<QList<SentRecord>> imageCalls;
    // Turns only the answer to pbxSetExtImages into a fault; the extension list is still served.
    bool faultImages = false;

  private:
    static QString text(XMLRPC_VALUE v)
    {
        QString s;
        xmlrpcGetQString(v, s);
        return s;
    }

    void answer(QTcpSocket *socket, const StandinRequest &request)
    {
        // This tree is owned here. params and the values taken from it point into it, so it may be
        // freed only after the last of them has been read.
        XMLRPC_REQUEST parsed =
            XMLRPC_REQUEST_FromXML(request.body.constData(), int(request.body.size()), nullptr);
        const QString method = XMLRPC_RequestGetMethodName(parsed);
        XMLRPC_VALUE params = XMLRPC_RequestGetData(parsed);
        QByteArray body;
        if (method == QLatin1String("pbxSetExtImages")) {
            QList<SentRecord> records;
            XMLRPC_VALUE list = xmlrpcMember(params, "exts");
            for (XMLRPC_VALUE e = XMLRPC_VectorRewind(list); e; e = XMLRPC_VectorNext(list)) {
                SentRecord r;
                r.ext = XMLRPC_GetValueInt(xmlrpcMember(e, "ext"));
                r.number = text(xmlrpcMember(e, "number"));
                r.name = text(xmlrpcMember(e, "name"));
                r.type = XMLRPC_GetValueInt(xmlrpcMember(e, "type"));
                r.imageType = text(xmlrpcMember(e, "imagetype"));
                xmlrpcGetByteArray(xmlrpcMember(e, "image"), r.image);
                records << r;
            }
            imageCalls << records;
            body = faultImages
                       ? SoapStandin::soapFault(-32500, "refused")
                       : SoapStandin::soapResponse("pbxSetExtImages", XMLRPC_CreateValueInt(nullptr, 1));
        } else {
            // Whatever the method is called, apart from pbxSetExtImages, the answer is the
            // extension list: an array with one struct per entry of exts.
            XMLRPC_VALUE array = XMLRPC_CreateVector("ext_info", xmlrpc_vector_array);
            for (const Ext &x : exts) {
                XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
                XMLRPC_AddValueToVector(s, XMLRPC_CreateValueInt("ext", x.index));
                // A length of 0 makes the library measure the string itself. The UTF-8 temporary
                // lives just until the end of the statement.
                XMLRPC_AddValueToVector(s,
                                        XMLRPC_CreateValueString("number", x.number.toUtf8().constData(), 0));
                XMLRPC_AddValueToVector(s, XMLRPC_CreateValueString("name", x.name.toUtf8().constData(), 0));
                XMLRPC_AddValueToVector(s, XMLRPC_CreateValueInt("type", x.type));
                // The test is for null, not for empty: an entry written with {} has no image
                // member at all in the reply, while an empty but non-null array would be sent as
                // an empty image.
                if (!x.image.isNull())
                    XMLRPC_AddValueToVector(
                        s, XMLRPC_CreateValueBase64("image", x.image.constData(), int(x.image.size())));
                XMLRPC_AddValueToVector(array, s);
            }
            body = SoapStandin::soapResponse(method.toLatin1().constData(), array);
        }
        // The 1 frees the value tree along with the request. The reply is a byte array of its own
        // by now and does not depend on it.
        XMLRPC_RequestFree(parsed, 1);
        socket->write(SoapStandin::httpReply(body));
    }

    SoapStandin m_soap;
};

// Fills the extension cache from the server and waits for its update().
inline bool loadExtensions(QvxtObjectCache *cache)
{
    // The spy has to exist before the list is asked for, or an update() sent during that call
    // would be missed.
    QSignalSpy updated(cache, &QvxtObjectCache::update);
    GlobalObjects::extensionInfos();
    // wait() looks only for a signal that comes after it starts. If update() came earlier, wait()
    // runs out and the count still gives true.
    return updated.wait(5000) || updated.count() > 0;
}

// The "ses" service: logs the session in with the given phone right.
class SessionServer : public QObject
{
  public:
    explicit SessionServer(const QByteArray &phoneRight, bool notifyRestricted = false)
        : m_phone(phoneRight), m_restricted(notifyRestricted)
    {
        // With no port given the system picks a free one, which port() then reports.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *peer = m_server.nextPendingConnection();
            peer->setParent(this);
            connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                // One readyRead may bring several lines or part of one. Whole lines are answered
                // in turn, and a partial line stays buffered until its end arrives.
                while (peer->canReadLine()) {
                    const QByteArray line = peer->readLine();
                    // The first line is answered with the greeting whatever it says. The flag
                    // belongs to the server and not to a connection, so an instance serves one
                    // session.
                    if (!m_greeted) {
                        m_greeted = true;
                        peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" \n");
                        continue;
                    }
                    peer->write(reply(line));
                }
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

  private:
    QByteArray reply(const QByteArray &line) const
    {
        // An empty line gives an empty word and falls through to the plain ok at the end.
        const QByteArray word = line.trimmed().split(' ').first();
        if (word == "create")
            return "ok sid=\"S1\"\n";
        if (word == "get_users")
            return "ok users=\"admin\"\n";
        if (word == "check")
            return "ok state=\"valid\"\n";
        if (word == "get_right") {
            // The closing quote matters: without it a query for a longer name that starts with
            // phone, such as phone_notify_restrict, would match here as well.
            if (line.contains("right=\"phone\""))
                return "ok value=\"" + m_phone + "\"\n";
            if (line.contains("phone_notify_restrict"))
                return m_restricted ? "ok value=\"1\"\n" : "ok value=\"0\"\n";
            return "ok value=\"0\"\n";
        }
        if (word == "get_profile")
            return "ok value=\"\"\n";
        return "ok\n";
    }
    QTcpServer m_server;
    QByteArray m_phone;
    bool m_restricted;
    bool m_greeted = false;
};

// Logs the session in at the stand-in; true once it is ready.
inline bool logIn(jxsock_session &session, QvxtSettingsManager *settings, quint16 port)
{
    settings->writeEntry("server", "host", "127.0.0.1");
    settings->writeNumEntry("server", "port", port);
    settings->writeEntry("server", "user", "admin");
    settings->writeEntry("server", "password", "pw");
    QSignalSpy ready(&session, &jxsock_session::sessionReady);
    session.get_new_session();
    return ready.wait(5000) || ready.count() > 0;
}

} // namespace statusfixture
