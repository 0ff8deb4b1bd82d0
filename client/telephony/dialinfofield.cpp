#include "client/telephony/dialinfofield.h"

#include "client/contacts/contactobject.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/connectionmanager.h"

#include <QCoreApplication>

DialInfoField::DialInfoField(ConnectionManager *manager, const QString &ownExtension, QWidget *parent)
    : QLabel(parent), m_manager(manager), m_ownExtension(ownExtension)
{
    // Numbers and names from outside show as written, never as markup.
    setTextFormat(Qt::PlainText);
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
        m_peerText = c.peerText(true);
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
            m_peerText = c.peerText(true);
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
                m_peerText = c.peerText(true);
                m_lineState = 4;
            } else {
                m_lineState = 3;
            }
        }
    }
    if (!found && m_lineState != -2)
        m_lineState = 0;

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
}

void DialInfoField::showRefusal(const QString &reason)
{
    m_text = tr("command_refused").arg(reason);
    setText(m_text);
}

void DialInfoField::setDialUp(const ContactObject &co, int ci)
{
    // An index outside the contact's numbers shows an empty number.
    m_text = tr("build_connection_to") + u' ' + co.getComm(ci).number;
    setText(m_text);
}
