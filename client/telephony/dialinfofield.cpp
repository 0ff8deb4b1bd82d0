#include "client/telephony/dialinfofield.h"

#include "client/contacts/contactobject.h"
#include "client/contacts/contactsobjects.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/connectionmanager.h"

#include <QCoreApplication>
#include <QTimer>

namespace
{
// The PBX shows a dialled call within a second or two; far beyond that the
// dial is lost.
int g_answerBound = 15000;

// An outside party by the contact the lookup found, with the number; the
// number alone while none is known (or for an internal party).
QString partyText(const Connection &c)
{
    const QString number = c.peerText(true);
    if (number.isEmpty() || c.internal() || !GlobalObjects::objectCache)
        return number;
    const ContactObject co = ContactsObjects::contactForNumber(number, false);
    if (!co.isKnown())
        return number;
    QString name = composeName(co.name, co.firstname, QString(), true).simplified();
    if (name.isEmpty())
        name = ContactObject::shownText(co.company).simplified();
    return name.isEmpty() || name == number ? number : name + QStringLiteral(" (") + number + u')';
}
} // namespace

int DialInfoField::answerBound()
{
    return g_answerBound;
}

void DialInfoField::setAnswerBound(int ms)
{
    g_answerBound = ms;
}

DialInfoField::DialInfoField(ConnectionManager *manager, const QString &ownExtension, QWidget *parent)
    : QLabel(parent), m_manager(manager), m_ownExtension(ownExtension), m_dialTimer(new QTimer(this))
{
    // Numbers and names from outside show as written, never as markup.
    setTextFormat(Qt::PlainText);
    m_dialTimer->setSingleShot(true);
    connect(m_dialTimer, &QTimer::timeout, this, &DialInfoField::dialUnanswered);
    // A refusal (often "the link to the PBX is down") is old news once the
    // server's link is back.
    if (m_manager)
        connect(m_manager, &ConnectionManager::ctiStatusChanged, this, [this] {
            if (m_refused && m_manager->isCtiEnabled()) {
                m_refused = false;
                setLabelText();
            }
        });
}

void DialInfoField::settingsChanged(const QString &group)
{
    if (group != QLatin1String("preferences") || !GlobalObjects::settingsManager)
        return;
    m_ownExtension = settingText(GlobalObjects::settingsManager, "preferences", "client");
}

void DialInfoField::collectMembers(const QString &extension)
{
    for (const Connection &c : m_manager->conferenceConnections(extension)) {
        const QString peer = c.peerText(true);
        if (m_members.contains(peer))
            continue;
        m_members.append(peer);
        collectMembers(peer);
    }
}

void DialInfoField::setLabelText()
{
    m_members.clear();
    bool found = false;
    for (const Connection &c : m_manager->ringingConnections()) {
        if (c.user() != m_ownExtension)
            continue;
        m_peerText = partyText(c);
        m_outgoing = c.outgoing();
        m_ringingUser = c.user();
        found = true;
    }
    if (found) {
        m_lineState = LineState::Ringing;
    } else {
        for (const Connection &c : m_manager->activeConnections()) {
            if (c.user() != m_ownExtension)
                continue;
            m_peerText = partyText(c);
            found = true;
        }
        if (found)
            m_lineState = LineState::Connected;
    }
    if (!found) {
        collectMembers(m_ownExtension);
        found = !m_members.isEmpty();
        if (found)
            m_lineState = LineState::Conference;
    }
    if (!found) {
        for (const Connection &c : m_manager->disconnectedConnections()) {
            if (c.user() != m_ownExtension && c.peerText(false) != m_ownExtension)
                continue;
            found = true;
            if (c.cause() == 23) {
                m_peerText = partyText(c);
                m_lineState = LineState::NotReachable;
            } else {
                m_lineState = LineState::Disconnected;
            }
        }
    }
    if (!found && m_lineState != LineState::Dialling)
        m_lineState = LineState::NoCall;
    if (found)
        m_refused = false;
    if (m_lineState != LineState::Dialling)
        m_dialTimer->stop();

    switch (m_lineState) {
    case LineState::NoCall:
        // A refusal stays until a call shows or the link comes back.
        if (!m_refused)
            m_text.clear();
        break;
    case LineState::Connected:
        m_text = tr("connected_with") + u' ' + m_peerText;
        break;
    case LineState::Ringing:
        m_text = m_outgoing ? m_peerText + u' ' + tr("calling")
                            : m_ringingUser + u' ' + tr("is_called_by") + u' ' + m_peerText;
        break;
    case LineState::Disconnected:
        m_text = tr("disconnected");
        break;
    case LineState::NotReachable:
        m_text = m_peerText + u' ' + tr("not_reachable");
        break;
    case LineState::Conference:
        m_text = tr("in_conference") + u' ' + m_members.join(QStringLiteral(" -- "));
        break;
    case LineState::Dialling:
    case LineState::NotDerived:
        break;
    }
    setText(m_text);
}

void DialInfoField::tryToDial()
{
    m_lineState = LineState::Dialling;
    m_refused = false;
    m_text = tr("try_to_build_connection");
    setText(m_text);
    m_dialTimer->start(g_answerBound);
}

void DialInfoField::showRefusal(const QString &reason)
{
    m_dialTimer->stop();
    // The dial is over: the next update derives the line again.
    m_lineState = LineState::NoCall;
    m_refused = true;
    m_text = tr("command_refused").arg(reason);
    setText(m_text);
}

void DialInfoField::dialUnanswered()
{
    if (m_lineState != LineState::Dialling)
        return;
    m_lineState = LineState::NoCall;
    if (m_manager)
        m_manager->dialGivenUp();
    m_text = tr("dial_unanswered");
    setText(m_text);
    // The status line keeps it after the next list update clears this line.
    if (GlobalObjects::errorLog)
        GlobalObjects::errorLog->add(m_text, QvxtErrorLog::ErrorClass::ServiceError);
}

void DialInfoField::setDialUp(const ContactObject &co, int ci)
{
    // An index outside the contact's numbers shows an empty number.
    m_text = tr("build_connection_to") + u' ' + co.getComm(ci).number;
    setText(m_text);
}
