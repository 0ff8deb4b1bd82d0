// The core library's global objects (created once by the start-up; each
// library above keeps its own beside its types) and the helpers that say
// where and how the client reaches the server.  The helpers keep no state:
// every call reads the settings again.
//
// Location-dependent settings (server:host, server:user, server:password)
// are comma-separated entries "value", "pattern/value" (an IP address
// wildcard) or "#profile/value"; inside a value or pattern "\\", "\," and
// "\/" stand for a backslash, a comma and a slash.
#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class TrayIcon;
class QvxtBrowser;
class UpdateCheck;
class jxsock_proc;
class CfgManager;
class ExtensionInfo;
class QvxtErrorLog;
class QvxtObjectCache;
class QvxtSettingsManager;
class QDialog;
class QWidget;
class jxsock_session;

// The own line-access prefix of the PBX, written by the configuration reads.
extern QString lineAccessPrefix;

// The text reduced to what a telephone dials: digits, "#" and "*", with
// "00" for each "+"; every other character is dropped.
QString dialableDigits(const QString &text);
// A PBX feature code starts with "#" or "*".
bool isFeatureCode(const QString &text);
// The text is meant as a number: its dialable form starts with two digits.
bool looksLikeNumber(const QString &text);
// A name from data without its markup tags: the tags and the blanks next
// to them become one blank between words and nothing at either end.
QString withoutTags(const QString &text);
// Display name: first name, name and company, with stripMarkup withoutTags.
QString composeName(const QString &name, const QString &firstName, const QString &company, bool stripMarkup);
// A text from data made fit for a tab, menu or button title: each "&" is
// doubled, so that it shows instead of marking the next letter a shortcut.
QString plainTitle(const QString &text);
// The least width at which a window manager shows a window's whole title:
// the title in a bold face plus room for the bar's icon and buttons.
constexpr int kTitleBarRoom = 160;
int titleBarWidth(const QWidget &window);
// Widens a dialog (a message box, an input dialog) to titleBarWidth: one
// with a short line is narrower than its title, which the window manager
// would cut.  Call it when the dialog's texts are set.
void fitTitle(QDialog &dialog);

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
    static jxsock_proc *serverProcess;
    static TrayIcon *trayIcon;
    static QvxtBrowser *browser;
    static UpdateCheck *updateCheck;
    // The password of "admin" at the client's own server (local-server mode).
    static QString localServerPassword;
    // The password typed at the prompt when server:ask_password is set.
    static QString enteredPassword;

    // server:host may be "host:port" (the control port); the web port then
    // is the one below it, as on every port base.  Without a port the
    // settings server:port and server:http_port count.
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
    // What keeps calls of the extension from being controlled from here:
    // once a session is open, the user's "phone" right must name it (or
    // "*"; administrators may use every extension), and the PBX's
    // configuration must allow remote dialling on its port.
    enum class OwnExtensionBar { None, NoRight, PortWithoutCti };
    static OwnExtensionBar ownExtensionBar(const QString &extension);
    static bool ownExtensionAllowed(const QString &extension);
    // "client_no_right" or "client_no_cti" to the error log when the stored
    // own extension (preferences:client) is barred.  Run again whenever the
    // rights or the configuration are new, so that the answer does not
    // depend on which of them arrived first.
    static void checkOwnExtension();
    static void reportOwnExtension(const QString &extension);
    static bool flexibleNumbering();

    // Numbers: stored form -> the form dialled within the own country, the
    // canonical "+CC..." form, the digits sent to the PBX for an external
    // call, and whether two forms denote the same party.
    static QString dialableNumber(const QString &number);
    static QString canonicalNumber(const QString &number);
    static QString externalDialString(const QString &number);
    static bool numbersMatch(const QString &a, const QString &b);

    // Pictures from the built-in image collection ("%1_%2.png" by size and
    // number, or by full name); empty when the collection has none.
    static QPixmap iconPixmap(const QString &number, int size);
    static QPixmap pixmap(const QString &name);
    static QString trCommType(const QString &type);
    static QString trCommKind(const QString &kind);
    // The date and time by system:date_format_cl; today, yesterday and
    // tomorrow keep the first 6 characters (the time) and name the day.
    static QString dateText(const QDateTime &dateTime);
    static QString version() { return QStringLiteral("3.3.20"); }
    // Starts ./open.sh with the path as its one argument; never waits.
    static bool openDocument(const QString &path);
    // A fresh 64-bit random token as decimal text.
    static QString randomToken();

    // The clock of every date the client computes; tests put a fixed one.
    static QDateTime currentDateTime();
    static void setClock(std::function<QDateTime()> clock);

    // Extensions through the object cache.
    static QString extensionLabel(const QString &extension, bool withNumber);
    static QPixmap extensionPixmap(const QString &extension, int size);
    static QPixmap extensionPixmap32(const QString &extension) { return extensionPixmap(extension, 32); }
    static QPixmap extensionPixmap50(const QString &extension) { return extensionPixmap(extension, 50); }
    static QList<ExtensionInfo> extensionInfos();
};
