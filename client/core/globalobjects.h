// The client's global objects (created once by the start-up) and the
// helpers that say where and how the client reaches the server.  The helpers
// keep no state: every call reads the settings again.
//
// Location-dependent settings (server:host, server:user, server:password)
// are comma-separated entries "value", "pattern/value" (an IP address
// wildcard) or "#profile/value"; inside a value or pattern "\\", "\," and
// "\/" stand for a backslash, a comma and a slash.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class CfgManager;
class QvxtErrorLog;
class QvxtObjectCache;
class QvxtSettingsManager;
class jxsock_session;

// The own line-access prefix of the PBX, written by the configuration reads.
extern QString lineAccessPrefix;

class GlobalObjects
{
  public:
    static bool localServerMode;
    static int portBase;
    static QvxtSettingsManager *settingsManager;
    static jxsock_session *session;
    static CfgManager *cfgManager;
    static QvxtErrorLog *errorLog;
    static QvxtObjectCache *objectCache;
    // The password typed at the prompt when server:ask_password is set.
    static QString enteredPassword;

    static QString serverHost();
    static int serverPort();
    static int serverHttpPort();
    static QString serverUser();
    static QString serverPassword();
    static QUrl soapUrl();

    static QString currentProfile();
    static void setCurrentProfile(const QString &profile);
    static QStringList serverProfiles();

    static QString locationValue(const QString &stored);
    // The same against the given addresses and profile (the helpers pass
    // localAddresses() and server:profile).
    static QString locationValue(const QString &stored, const QList<QHostAddress> &addresses,
                                 const QString &profile);
    static QString escapeListValue(const QString &stored);
    static QString unescapeListValue(const QString &text);

    // base_<language>.extension in the working directory, English when the
    // user's language has none.
    static QString localizedFileName(const QString &base, const QString &extension);
    static QString dataPath() { return QString(); }

    static QString sessionId();
    // This client instance's token: made once per run, the same until exit.
    static QString clientToken();
    static QString getIP();
    static void setOwnExtension(const QString &extension);
    static bool flexibleNumbering();
};
