#include "client/core/globalobjects.h"

#include "client/core/cfgmanager.h"
#include "client/core/jxsock_connection.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxttranslator.h"
#include "client/core/settingsdefaults.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRandomGenerator>
#include <QRegularExpression>

QString lineAccessPrefix;

bool GlobalObjects::localServerMode = false;
int GlobalObjects::portBase = 5000;
QvxtSettingsManager *GlobalObjects::settingsManager = nullptr;
jxsock_session *GlobalObjects::session = nullptr;
CfgManager *GlobalObjects::cfgManager = nullptr;
QvxtErrorLog *GlobalObjects::errorLog = nullptr;
QvxtObjectCache *GlobalObjects::objectCache = nullptr;
QString GlobalObjects::enteredPassword;

namespace
{

QString setting(const char *key)
{
    return settingText(GlobalObjects::settingsManager, "server", key);
}

int numSetting(const char *key)
{
    return settingNum(GlobalObjects::settingsManager, "server", key);
}

// A shell-style wildcard ("*", "?", "[set]") matched against a whole
// address; every other character is taken literally.  A pattern that does
// not make a valid expression (an unclosed "[") matches nothing.
QRegularExpression wildcard(const QString &pattern)
{
    QString rx;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        QChar c = pattern[i];
        if (c == u'*') {
            rx += QStringLiteral(".*");
        } else if (c == u'?') {
            rx += u'.';
        } else if (c == u'[') {
            qsizetype close = pattern.indexOf(u']', i + 1);
            if (close < 0)
                return QRegularExpression(QStringLiteral("(?!)"));
            QString set = pattern.mid(i + 1, close - i - 1);
            bool negate = set.startsWith(u'!');
            if (negate)
                set.remove(0, 1);
            QString body;
            for (QChar s : set)
                body += (s == u'-') ? QString(u'-') : QRegularExpression::escape(QString(s));
            if (body.isEmpty())
                return QRegularExpression(QStringLiteral("(?!)"));
            rx += u'[' + QString(negate ? QStringLiteral("^") : QString()) + body + u']';
            i = close;
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    QRegularExpression re(QRegularExpression::anchoredPattern(rx));
    return re.isValid() ? re : QRegularExpression(QStringLiteral("(?!)"));
}

} // namespace

QString GlobalObjects::serverHost()
{
    if (localServerMode)
        return QStringLiteral("127.0.0.1");
    return locationValue(setting("host"));
}

int GlobalObjects::serverPort()
{
    return localServerMode ? portBase + 81 : numSetting("port");
}

int GlobalObjects::serverHttpPort()
{
    return localServerMode ? portBase + 80 : numSetting("http_port");
}

QString GlobalObjects::serverUser()
{
    if (localServerMode)
        return QStringLiteral("admin");
    return locationValue(setting("user"));
}

QString GlobalObjects::serverPassword()
{
    if (localServerMode)
        return QString();
    if (numSetting("ask_password") != 0)
        return enteredPassword;
    return locationValue(setting("password"));
}

QUrl GlobalObjects::soapUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(serverHost());
    url.setPort(serverHttpPort());
    url.setPath(QStringLiteral("/soap"));
    return url;
}

QString GlobalObjects::currentProfile()
{
    return setting("profile");
}

void GlobalObjects::setCurrentProfile(const QString &profile)
{
    if (settingsManager)
        settingsManager->writeEntry(QStringLiteral("server"), QStringLiteral("profile"), profile);
}

QStringList GlobalObjects::serverProfiles()
{
    QStringList names;
    const QStringList entries = setting("host").split(u',', Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (!entry.startsWith(u'#'))
            continue;
        QStringList parts = entry.mid(1).split(u'/', Qt::SkipEmptyParts);
        if (!parts.isEmpty() && !names.contains(parts.first()))
            names.append(parts.first());
    }
    return names;
}

QString GlobalObjects::escapeListValue(const QString &stored)
{
    QString text = stored;
    text.replace(QStringLiteral("\\\\"), QStringLiteral("\\a"));
    text.replace(QStringLiteral("\\,"), QStringLiteral("\\b"));
    text.replace(QStringLiteral("\\/"), QStringLiteral("\\c"));
    return text;
}

// One pass: replacing the pairs one after the other would read a restored
// backslash followed by "b" or "c" as another pair.
QString GlobalObjects::unescapeListValue(const QString &text)
{
    QString value;
    value.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (text[i] == u'\\' && (next == u'a' || next == u'b' || next == u'c')) {
            value += next == u'a' ? u'\\' : next == u'b' ? u',' : u'/';
            ++i;
        } else {
            value += text[i];
        }
    }
    return value;
}

QString GlobalObjects::locationValue(const QString &stored)
{
    return locationValue(stored, localAddresses(), currentProfile());
}

QString GlobalObjects::locationValue(const QString &stored, const QList<QHostAddress> &addresses,
                                     const QString &profile)
{
    const QStringList entries = escapeListValue(stored).split(u',', Qt::SkipEmptyParts);
    QString def;
    bool haveDefault = false;
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(u'/');
        const QString value = parts.size() >= 2 ? parts[1] : parts[0];
        if (!haveDefault && !value.isEmpty()) {
            def = unescapeListValue(value);
            haveDefault = true;
        }
        if (parts.size() < 2)
            continue;
        if (!profile.isEmpty() && u'#' + profile == parts[0])
            return unescapeListValue(value);
        const QRegularExpression re = wildcard(unescapeListValue(parts[0]));
        for (const QHostAddress &address : addresses)
            if (re.match(address.toString()).hasMatch())
                return unescapeListValue(value);
    }
    return def;
}

QString GlobalObjects::localizedFileName(const QString &base, const QString &extension)
{
    return QvxtTranslator::localizedFileName(base, extension, QStringLiteral("en"));
}

QString GlobalObjects::sessionId()
{
    return session ? session->sid() : QString();
}

QString GlobalObjects::clientToken()
{
    static const QString token = [] {
        const QString made = QString::number(QRandomGenerator::system()->bounded(1u << 31));
        qDebug().noquote() << QStringLiteral("RAND %1").arg(made);
        return made;
    }();
    return token;
}

QString GlobalObjects::getIP()
{
    QString address = session ? session->localAddress() : QString();
    qDebug().noquote() << QStringLiteral("GlobalObjects::getIP %1").arg(address);
    return address;
}

void GlobalObjects::setOwnExtension(const QString &extension)
{
    if (settingsManager)
        settingsManager->writeEntry(QStringLiteral("preferences"), QStringLiteral("client"), extension);
    bool ok = false;
    int number = extension.toInt(&ok, 10);
    if (!ok)
        number = 0;
    if (cfgManager && !cfgManager->ctiAllowed(number) && errorLog)
        errorLog->add(QCoreApplication::translate("GlobalObjects", "client_no_cti"), 2);
}

bool GlobalObjects::flexibleNumbering()
{
    if (!cfgManager)
        return false;
    std::optional<QString> fnp = cfgManager->namedValue(QStringLiteral("fnp"));
    return fnp && fnp->toInt() != 0;
}
