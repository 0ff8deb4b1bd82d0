/*
 * Keeps a local list of connections in step with the server's lines and sends call commands over
 * the same connection. Entry, modify and delete lines only change the list; the line that closes a
 * batch publishes it, so receivers do not get a half-read batch. One single-shot timer, restarted
 * by plain lines and by sent commands, sends a ping once both have been quiet for kPingInterval.
 */
#include "client/core/jxsock_listener.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxterrorlog.h"

#include <QDebug>
#include <QTimer>

namespace
{

// Numbers the server writes in decimal; anything else (or out of range) is 0.
int number(const ParamstrParser &line, const char *key)
{
    return line.value(QLatin1String(key)).toInt();
}

// A guid that does not parse reads as 0, so such lines all address the same record.
unsigned long guidOf(const ParamstrParser &line)
{
    return line.value(QStringLiteral("guid")).toULong();
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace

jxsock_listener::jxsock_listener() : m_pingTimer(new QTimer(this))
{
    m_pingTimer->setSingleShot(true);
    connect(m_pingTimer, &QTimer::timeout, this, &jxsock_listener::ping);
}

void jxsock_listener::force_update()
{
    sendLine(QStringLiteral("diff\n"));
    sendLine(QStringLiteral("dump\n"));
    sendLine(QStringLiteral("dis_comp\n"));
    // The ping_ok answer carries the CTI state, so it is reported now and not only after the first
    // quiet interval.
    sendLine(QStringLiteral("ping\n"));
    m_pingTimer->start(kPingInterval);
}

bool jxsock_listener::sendCommand(const QString &cmd, const QString &o1, const QString &o2)
{
    // A line break would end the line early and turn the rest into a second one. A space is
    // refused only in cmd, which goes out unquoted.
    if (hasLineBreak(cmd) || hasLineBreak(o1) || hasLineBreak(o2) || cmd.contains(u' ')) {
        qCDebug(lcClient).noquote() << "jxsock_listener: command refused";
        return false;
    }
    const QString line = cmd + QStringLiteral(" o1=\"") + ParamstrParser::escapeValue(o1) +
                         QStringLiteral("\" o2=\"") + ParamstrParser::escapeValue(o2) +
                         QStringLiteral("\"\n");
    sendLine(line);
    qCDebug(lcClient).noquote() << QStringLiteral("listener ... %1").arg(line.trimmed());
    m_pingTimer->start(kPingInterval);
    return true;
}

void jxsock_listener::ping()
{
    if (isLoggedIn())
        sendLine(QStringLiteral("ping\n"));
}

void jxsock_listener::loggedIn(ParamstrParser &)
{
    qCDebug(lcClient).noquote() << "jxsock_listener: connected";
}

void jxsock_listener::handleRoutedLine(ParamstrParser &line, const QString &from, const QString &to)
{
    emit dispatch(line, from, to);
}

// Overwrites all these fields, so a list_modify line has to carry the whole record, not just what
// changed. An internal peer is marked by its prefix: peer "21" with internal "1" is stored as
// "#21".
void jxsock_listener::readRecord(Connection &c, const ParamstrParser &line)
{
    const bool internal = number(line, "internal") != 0;
    QString peer = line.value(QStringLiteral("peer"));
    if (internal)
        peer.prepend(u'#');
    c.setGuid(guidOf(line));
    c.setPrefix(number(line, "prefix"));
    c.setUser(line.value(QStringLiteral("user")));
    c.setPeer(peer);
    c.setCallId(number(line, "call_id"));
    c.setState(number(line, "state"));
    c.setCause(number(line, "cause"));
    c.setOutgoing(number(line, "outgoing") != 0);
    c.setInternal(internal);
    c.setMsn(line.value(QStringLiteral("msn")));
}

Connection *jxsock_listener::recordFor(unsigned long guid)
{
    for (Connection &c : m_connections)
        if (c.guid() == guid)
            return &c;
    // Tested after the search, so known records can still be modified when the list is full. The
    // returned pointer holds only until the list changes again.
    if (m_connections.size() >= kMaxConnections) {
        if (GlobalObjects::errorLog)
            GlobalObjects::errorLog->add(
                QStringLiteral("jxsock_listener: connection list full, record dropped"),
                QvxtErrorLog::ErrorClass::ServiceError);
        return nullptr;
    }
    m_connections.append(Connection());
    return &m_connections.last();
}

void jxsock_listener::handleLine(ParamstrParser &line)
{
    const QString word = line.command();
    if (word == QLatin1String("flush")) {
        m_connections.clear();
        emit send_new_connect_list(m_connections);
    } else if (word == QLatin1String("list_begin")) {
        // Unlike flush, this clears without a signal: receivers keep the old list until list_end.
        m_connections.clear();
    } else if (word == QLatin1String("list_entry")) {
        if (m_connections.size() < kMaxConnections) {
            m_connections.append(Connection());
            readRecord(m_connections.last(), line);
        } else if (GlobalObjects::errorLog) {
            GlobalObjects::errorLog->add(
                QStringLiteral("jxsock_listener: connection list full, record dropped"),
                QvxtErrorLog::ErrorClass::ServiceError);
        }
    } else if (word == QLatin1String("list_modify")) {
        if (Connection *c = recordFor(guidOf(line)))
            readRecord(*c, line);
    } else if (word == QLatin1String("list_end") || word == QLatin1String("modify_end")) {
        m_connections.dump();
        emit send_new_connect_list(m_connections);
    } else if (word == QLatin1String("list_delete")) {
        m_connections.removeGuid(guidOf(line));
    } else if (word == QLatin1String("dial")) {
        emit dispatch(line, QString(), QString());
    } else if (word == QLatin1String("err")) {
        emit commandRefused(line.value(QStringLiteral("info")));
    } else if (word == QLatin1String("ping_ok")) {
        // Only the value 1 counts as up; an unreadable one reports the link as down.
        emit cti_enable_status(number(line, "cti") == 1);
    }
    // Reached for unknown words too. The ping's own answer comes through here and so arms the next
    // ping.
    m_pingTimer->start(kPingInterval);
}
