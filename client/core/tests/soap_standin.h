// A stand-in for the server's /soap endpoint in the Qt tests: a local
// QTcpServer that reads one HTTP request per connection (header and the
// announced body) and hands it to a handler, which answers as it likes
// (whole, in pieces, never, or with a wrong length).  Helpers build SOAP
// replies with xmlrpc-epi exactly as the server's library writes them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <xmlrpc.h>

struct StandinRequest {
    QByteArray header;
    QByteArray body;
};

class SoapStandin : public QObject
{
  public:
    using Handler = std::function<void(QTcpSocket *, const StandinRequest &)>;

    SoapStandin()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QList<StandinRequest> requests;

    static QByteArray httpReply(const QByteArray &body, const char *lengthField = "Content-length: ")
    {
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
        if (lengthField)
            out += lengthField + QByteArray::number(body.size()) + "\r\n";
        out += "\r\n";
        return out + body;
    }

    // Serialises a response whose data is the value (consumed).
    static QByteArray soapResponse(const char *method, XMLRPC_VALUE data)
    {
        XMLRPC_REQUEST r = XMLRPC_RequestNew();
        STRUCT_XMLRPC_REQUEST_OUTPUT_OPTIONS o{};
        o.xml_elem_opts.verbosity = xml_elem_pretty;
        o.xml_elem_opts.escaping = xml_elem_markup_escaping;
        o.xml_elem_opts.encoding = "UTF-8";
        o.version = xmlrpc_version_soap_1_1;
        XMLRPC_RequestSetOutputOptions(r, &o);
        XMLRPC_RequestSetMethodName(r, method);
        XMLRPC_RequestSetRequestType(r, xmlrpc_request_response);
        XMLRPC_RequestSetData(r, data);
        int len = 0;
        char *xml = XMLRPC_REQUEST_ToXML(r, &len);
        QByteArray out(xml, len);
        XMLRPC_Free(xml);
        XMLRPC_RequestFree(r, 1);
        return out;
    }

    static QByteArray soapFault(int code, const char *text)
    {
        return soapResponse(nullptr, XMLRPC_UtilityCreateFault(code, text));
    }

  private:
    void readFrom(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype sep = buffer.indexOf("\r\n\r\n");
        if (sep < 0)
            return;
        StandinRequest request{buffer.left(sep + 4), buffer.mid(sep + 4)};
        qsizetype length = 0;
        for (const QByteArray &line : request.header.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (request.body.size() < length)
            return;
        m_buffers.remove(socket);
        QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        requests.append(request);
        if (m_handler)
            m_handler(socket, request);
    }

    QTcpServer m_server;
    Handler m_handler;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
