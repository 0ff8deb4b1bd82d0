/*
 * Builds the pairs of extension and digit string that ConnectionManager hands to its raw sender.
 * Each builder joins fixed digits and its operands, then goes through one helper that widens the
 * acting extension, so callers pass extensions as they are stored. The device and line prefixes
 * come from the settings: the constructor fills them, a change of the settings group fills them
 * again, and the builders just read them.
 */
#include "client/telephony/compose.h"

#include "client/core/connection.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

Compose::Compose()
{
    if (QvxtSettingsManager *settings = GlobalObjects::settingsManager)
        connect(settings, qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), this,
                &Compose::settingsChanged);
    settingsChanged(QStringLiteral("callsettings"));
}

void Compose::settingsChanged(const QString &group)
{
    if (group != QLatin1String("callsettings"))
        return;
    const int headset = settingNum(GlobalObjects::settingsManager, "callsettings", "headset");
    m_device = headset ? QStringLiteral("09") : QStringLiteral("01");
    m_internalPrefix = headset ? QStringLiteral("8") : QStringLiteral("0");
    m_externalPrefix = headset ? QStringLiteral("9") : QStringLiteral("1");
}

QString Compose::widenedExtension(const QString &ext)
{
    if (!GlobalObjects::flexibleNumbering())
        return ext;
    // With flexible numbering "11" has length 2 and becomes "0011"; an empty text or one of four
    // or more digits comes back unchanged.
    const qsizetype length = ext.startsWith(u'#') ? ext.size() - 1 : ext.size();
    if (length < 1 || length > 3)
        return ext;
    return QString(4 - length, u'0') + ext;
}

QString Compose::widenedCallId(int callId)
{
    const QString text = QString::number(callId);
    if (!GlobalObjects::flexibleNumbering() || text.size() < 1 || text.size() > 4)
        return text;
    // Call id 42 becomes "00042"; an id of five digits or more is left as it is.
    return QString(5 - text.size(), u'0') + text;
}

QStringList Compose::command(const QString &ext, const QString &o2) const
{
    return {widenedExtension(ext), o2};
}

QStringList Compose::offHook(const QString &ext) const
{
    return command(ext, QStringLiteral("21010") + m_device);
}

QStringList Compose::answer(const QString &ext) const
{
    return command(ext, QStringLiteral("21040") + m_device);
}

QStringList Compose::unpark(const QString &ext) const
{
    return command(ext, QStringLiteral("2104400"));
}

QStringList Compose::hangUp(const QString &ext) const
{
    return command(ext, QStringLiteral("2105016"));
}

QStringList Compose::reject(const QString &ext) const
{
    return command(ext, QStringLiteral("2105021"));
}

QStringList Compose::park(const QString &ext) const
{
    return command(ext, QStringLiteral("2105400"));
}

QStringList Compose::conference(const QString &ext) const
{
    return command(ext, QStringLiteral("21070"));
}

QStringList Compose::pickUpFrom(const QString &ext, const QString &target) const
{
    return command(ext, QStringLiteral("21084") + widenedExtension(target));
}

QStringList Compose::dtmf(const QString &ext, const QString &digit) const
{
    return command(ext, QStringLiteral("2206004") + dialableDigits(digit.left(1)));
}

// A leading '#' selects the internal prefix and is not sent: with the handset "#12" gives "012"
// and a plain "12" gives "112". A lone "#" has no number behind it and takes the external path.
QStringList Compose::dial(const QString &ext, const QString &number) const
{
    // Only dialable characters reach the PBX, whatever the number holds.
    if (number.size() > 1 && number.startsWith(u'#'))
        return command(ext, m_internalPrefix + dialableDigits(number.mid(1)));
    return command(ext, m_externalPrefix + dialableDigits(number));
}

QStringList Compose::switchCall(const Connection &c) const
{
    switch (c.state()) {
    case Connection::Active:
    case Connection::Held:
    case Connection::Conference:
        return command(c.user(), QStringLiteral("21064") + widenedCallId(c.callId()));
    case Connection::Ringing: {
        // With prefix 1 the connection's own user answers; otherwise the command is issued for the
        // peer, whose '#' has to go first.
        if (c.prefix() == 1)
            return answer(c.user());
        QString peer = c.peerText(false);
        if (peer.startsWith(u'#'))
            peer.remove(0, 1);
        return answer(peer);
    }
    // ConnectionManager::sendRaw ignores a list shorter than two, so no command goes out for the
    // remaining states.
    default:
        return {};
    }
}

QStringList Compose::transfer(const Connection &c) const
{
    return command(c.user(), QStringLiteral("21080") + widenedCallId(c.callId()));
}
