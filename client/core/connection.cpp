/*
 * Answers queries on the PBX's calls by testing each record against a pattern. ConnectionList's
 * find() and count() run Connection::matches() over every record, and the filter's flags decide
 * which fields take part. Updates go through findOrAppend() and removeGuid(), which know a record
 * by its guid. What find() returns are copies, so changing them leaves the list as it was.
 */
#include "client/core/connection.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"

#include <QDebug>
#include <QSet>

// -1 marks a number as unset because 0 is a real value, SetUp among the states. The constructor
// relies on this function to initialise every member.
void Connection::clear()
{
    m_guid = 0;
    m_callId = -1;
    m_state = -1;
    m_cause = -1;
    m_prefix = -1;
    m_user.clear();
    m_peer.clear();
    m_msn.clear();
    m_internal = false;
    m_outgoing = false;
}

QString Connection::peerText(bool stripHash) const
{
    if (stripHash && m_peer.startsWith(u'#'))
        return m_peer.mid(1);
    if (m_peer == QLatin1String("unknown"))
        return QString();
    return m_peer;
}

// The conditions are joined by "and": with no flag set every record matches. An empty state list
// makes StateIn refuse every record and StateNotIn none.
bool Connection::matches(const ConnectionFilter &f) const
{
    const unsigned flags = f.flags();
    auto on = [flags](unsigned flag) { return (flags & flag) != 0; };
    const bool stateListed = f.states().contains(m_state);
    if (on(ConnectionFilter::CallIdEqual) && m_callId != f.callId())
        return false;
    if (on(ConnectionFilter::CallIdDiffers) && m_callId == f.callId())
        return false;
    if (on(ConnectionFilter::StateIn) && !stateListed)
        return false;
    if (on(ConnectionFilter::StateNotIn) && stateListed)
        return false;
    if (on(ConnectionFilter::CauseEqual) && m_cause != f.cause())
        return false;
    if (on(ConnectionFilter::CauseDiffers) && m_cause == f.cause())
        return false;
    if (on(ConnectionFilter::UserEqual) && m_user != f.user())
        return false;
    if (on(ConnectionFilter::UserDiffers) && m_user == f.user())
        return false;
    if (on(ConnectionFilter::PeerMatches) && !GlobalObjects::numbersMatch(f.peerText(false), m_peer))
        return false;
    // Compares the raw texts, so this is not the opposite of PeerMatches: with the area code 0711,
    // "0711123" and "123" pass both tests.
    if (on(ConnectionFilter::PeerDiffers) && m_peer == f.peer())
        return false;
    if (on(ConnectionFilter::MsnEqual) && m_msn != f.msn())
        return false;
    if (on(ConnectionFilter::MsnDiffers) && m_msn == f.msn())
        return false;
    if (on(ConnectionFilter::InternalEqual) && m_internal != f.internal())
        return false;
    if (on(ConnectionFilter::InternalDiffers) && m_internal == f.internal())
        return false;
    if (on(ConnectionFilter::OutgoingEqual) && m_outgoing != f.outgoing())
        return false;
    if (on(ConnectionFilter::OutgoingDiffers) && m_outgoing == f.outgoing())
        return false;
    return true;
}

QString Connection::debugText() const
{
    return QString::asprintf(
        "guid: %li user: %s peer: %s callId: %i state: %i cause: %i internal: %i outgoing: %i", long(m_guid),
        qPrintable(m_user), qPrintable(m_peer), m_callId, m_state, m_cause, int(m_internal), int(m_outgoing));
}

void ConnectionFilter::reset()
{
    m_states.clear();
    // Runs the inherited clear(), so a CallIdEqual still set compares with -1 until a new call id
    // is given.
    clear();
}

ConnectionList ConnectionList::find(const ConnectionFilter &filter, bool uniqueCallIds) const
{
    ConnectionList found;
    QSet<int> taken;
    for (const Connection &c : *this) {
        if (!c.matches(filter))
            continue;
        if (uniqueCallIds) {
            if (taken.contains(c.callId()))
                continue;
            // Only matching records enter the set, so a call whose first record fails the filter
            // is still found by a later one.
            taken.insert(c.callId());
        }
        found.append(c);
    }
    return found;
}

int ConnectionList::count(const ConnectionFilter &filter) const
{
    int n = 0;
    for (const Connection &c : *this)
        n += c.matches(filter) ? 1 : 0;
    return n;
}

Connection &ConnectionList::findOrAppend(unsigned long guid)
{
    for (Connection &c : *this)
        if (c.guid() == guid)
            return c;
    // The new record's guid is 0: the caller must set it, or the next search for the same guid
    // appends another. The reference holds only until the list next changes.
    append(Connection());
    return last();
}

void ConnectionList::removeGuid(unsigned long guid)
{
    for (qsizetype i = 0; i < size(); ++i) {
        if (at(i).guid() == guid) {
            removeAt(i);
            return;
        }
    }
}

QStringList ConnectionList::peers() const
{
    QStringList list;
    for (const Connection &c : *this)
        list << c.peerText(false);
    return list;
}

QStringList ConnectionList::users() const
{
    QStringList list;
    for (const Connection &c : *this)
        list << c.user();
    return list;
}

void ConnectionList::dump() const
{
    qCDebug(lcClient).noquote() << "-----------------";
    for (const Connection &c : *this)
        qCDebug(lcClient).noquote() << c.debugText();
    qCDebug(lcClient).noquote() << "-----------------";
}
