// Shared pieces of the telephony tests: connection records as the call-event
// listener delivers them, contacts with numbers, a stand-in CTI server that
// logs a manager's listener in and reads back the command pairs it sends,
// and recorded scenes (whole connection lists) of the own extension 11.
#pragma once

#include "client/contacts/contactsobjects.h"
#include "client/contacts/info_contact.h"
#include "client/contacts/whoismanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_listener.h"
#include "client/core/paramstrparser.h"
#include "client/core/qvxtobjectcache.h"
#include "client/telephony/connectionmanager.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace callfixture
{

inline Connection rec(unsigned long guid, const QString &user, const QString &peer, int callId, int state,
                      bool outgoing = false, bool internal = false, int cause = 0)
{
    Connection c;
    c.setGuid(guid);
    c.setUser(user);
    c.setPeer(peer);
    c.setCallId(callId);
    c.setState(state);
    c.setOutgoing(outgoing);
    c.setInternal(internal);
    c.setCause(cause);
    return c;
}

inline ContactObject contact(const QString &name, const QStringList &numbers, int powerdial = 0,
                             int rings = 1)
{
    ContactObject co(false);
    co.name = name;
    co.firstname = QStringLiteral("F");
    for (const QString &n : numbers) {
        Communication comm(n, n, "fon", "fon", "business", "business", QString(), powerdial, rings);
        co.comms().append(comm);
    }
    return co;
}

// Puts a contact into the object cache as the lookup for its number would
// have found it.
inline void knowContact(QvxtObjectCache *cache, const QString &number, const ContactObject &co)
{
    GlobalObjects::objectCache = cache;
    ContactsObjects::contactForNumber(number, false); // creates the cache's contact item
    auto *item = qobject_cast<InformationItemContactInfos *>(
        cache->find(QLatin1String(InformationItemContactInfos::kKey)));
    WhoIsSearchCondList key;
    key.insert(QStringLiteral("number"), number);
    if (item)
        item->store(key.toString(), co);
}

// Recorded lists of the own extension 11.
namespace scene
{
// An external call from 0301234 rings at 11 (call 5).
inline ConnectionList incomingRinging()
{
    return {rec(1, "11", "0301234", 5, 2)};
}
// 11 talks to 0301234 (call 5) while an internal call with 22 is held (call 6).
inline ConnectionList activeExternalHeldInternal()
{
    return {rec(1, "11", "0301234", 5, 1), rec(2, "11", "#22", 6, 4, true, true),
            rec(3, "22", "#11", 6, 4, false, true)};
}
// 11 holds 0301234 (call 5) and has set up a consultation call to 23 that rings there (call 7).
inline ConnectionList consultationBesideHeld()
{
    return {rec(1, "11", "0301234", 5, 4), rec(2, "11", "#23", 7, 2, true, true),
            rec(3, "23", "#11", 7, 2, false, true)};
}
} // namespace scene

// A stand-in for the server's "cti" service: logs the listener in and
// collects the raw_out pairs the manager sends.
class CtiStandin
{
  public:
    CtiStandin() { m_server.listen(QHostAddress::LocalHost); }

    // Logs the manager's listener in; returns the server end, null on failure.
    QTcpSocket *login(ConnectionManager *cm)
    {
        QSignalSpy ok(cm->listener(), &jxsock_connection::jxsock_login_ok);
        cm->listener()->connect_to_jxsock("127.0.0.1", m_server.serverPort(), "cti", "u", "p");
        if (!QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, 5000))
            return nullptr;
        m_peer = m_server.nextPendingConnection();
        (void)QTest::qWaitFor([&] { return m_peer->canReadLine(); }, 3000);
        m_peer->readLine();
        m_peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" user=\"u\" oem=\"x\" \n");
        if (!QTest::qWaitFor([&] { return ok.count() == 1; }, 3000))
            return nullptr;
        sent(); // the update requests
        return m_peer;
    }

    // The raw_out pairs sent since the last call, as "o1 o2".
    QStringList sent()
    {
        QStringList lines;
        QTest::qWait(50);
        while (m_peer && (m_peer->canReadLine() || m_peer->waitForReadyRead(50))) {
            while (m_peer->canReadLine()) {
                ParamstrParser p;
                p.parse(QString::fromLatin1(m_peer->readLine()).trimmed());
                if (p.command() == "raw_out")
                    lines << p.value("o1") + " " + p.value("o2");
            }
        }
        return lines;
    }

    // Sends the list as the server does (list_begin, one list_entry per
    // record, list_end) and waits until the manager has taken it.
    bool play(ConnectionManager *cm, const ConnectionList &list)
    {
        if (!m_peer)
            return false;
        QSignalSpy updated(cm, &ConnectionManager::update);
        QByteArray data = "list_begin \n";
        for (const Connection &c : list) {
            // Internal peers travel without their "#"; the listener adds it.
            const QString peer = c.internal() && c.peer().startsWith(u'#') ? c.peer().mid(1) : c.peer();
            data += QStringLiteral(
                        "list_entry guid=\"%1\" prefix=\"%2\" user=\"%3\" peer=\"%4\" call_id=\"%5\" "
                        "internal=\"%6\" state=\"%7\" cause=\"%8\" outgoing=\"%9\" msn=\"555\" cbc=\"0\" \n")
                        .arg(c.guid())
                        .arg(c.prefix())
                        .arg(ParamstrParser::escapeValue(c.user()), ParamstrParser::escapeValue(peer))
                        .arg(c.callId())
                        .arg(int(c.internal()))
                        .arg(c.state())
                        .arg(c.cause())
                        .arg(int(c.outgoing()))
                        .toUtf8();
        }
        data += "list_end \n";
        m_peer->write(data);
        return QTest::qWaitFor([&] { return updated.count() > 0; }, 3000);
    }

    QTcpServer &server() { return m_server; }
    QTcpSocket *peer() const { return m_peer; }
    void forget() { m_peer = nullptr; }

  private:
    QTcpServer m_server;
    QTcpSocket *m_peer = nullptr;
};

} // namespace callfixture
