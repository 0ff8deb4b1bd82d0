#include "client/telephony/dialinfofield.h"

#include "client/contacts/contactobject.h"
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
    const ContactObject co = GlobalObjects::contactForNumber(number, false);
    if (!co.isKnown())
        return number;
    QString name = composeName(co.name, co.firstname, QString(), true).simplified();
    if (name.isEmpty())
        name = co.company.simplified();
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
        m_lineState = 2;
    } else {
        for (const Connection &c : m_manager->activeConnections()) {
            if (c.user() != m_ownExtension)
                continue;
            m_peerText = partyText(c);
            found = true;
        }
        if (found)
            m_lineState = 1;
    }
    if (!found) {
        collectMembers(m_ownExtension);
        found = !m_members.isEmpty();
        if (found)
            m_lineState = 5;
    }
    if (!found) {
        for (const Connection &c : m_manager->disconnectedConnections()) {
            if (c.user() != m_ownExtension && c.peerText(false) != m_ownExtension)
                continue;
            found = true;
            if (c.cause() == 23) {
                m_peerText = partyText(c);
                m_lineState = 4;
            } else {
                m_lineState = 3;
            }
        }
    }
    if (!found && m_lineState != -2)
        m_lineState = 0;
    if (m_lineState != -2)
        m_dialTimer->stop();

    switch (m_lineState) {
    case 0:
        m_text.clear();
        break;
    case 1:
        m_text = tr("connected_with") + u' ' + m_peerText;
        break;
    case 2:
        m_text = m_outgoing ? m_peerText + u' ' + tr("calling")
                            : m_ringingUser + u' ' + tr("is_called_by") + u' ' + m_peerText;
        break;
    case 3:
        m_text = tr("disconnected");
        break;
    case 4:
        m_text = m_peerText + u' ' + tr("not_reachable");
        break;
    case 5:
        m_text = tr("in_conference") + u' ' + m_members.join(QStringLiteral(" -- "));
        break;
    default:
        break;
    }
    setText(m_text);
}

void DialInfoField::tryToDial()
{
    m_lineState = -2;
    m_text = tr("try_to_build_connection");
    setText(m_text);
    m_dialTimer->start(g_answerBound);
}

void DialInfoField::showRefusal(const QString &reason)
{
    m_dialTimer->stop();
    m_text = tr("command_refused").arg(reason);
    setText(m_text);
}

void DialInfoField::dialUnanswered()
{
    if (m_lineState != -2)
        return;
    m_lineState = 0;
    if (m_manager)
        m_manager->dialGivenUp();
    m_text = tr("dial_unanswered");
    setText(m_text);
    // The status line keeps it after the next list update clears this line.
    if (GlobalObjects::errorLog)
        GlobalObjects::errorLog->add(m_text, 1);
}

void DialInfoField::setDialUp(const ContactObject &co, int ci)
{
    // An index outside the contact's numbers shows an empty number.
    m_text = tr("build_connection_to") + u' ' + co.getComm(ci).number;
    setText(m_text);
}
