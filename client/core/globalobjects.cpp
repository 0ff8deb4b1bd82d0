/*
 * Holds the program-wide objects and the helpers that turn settings, telephone numbers and dates
 * into the form a caller needs. Server access starts at locationValue(), which picks an entry for
 * the current profile or local address; the host text is then split into host and port. Number
 * handling goes through dialableNumber(), on which canonicalNumber() and externalDialString()
 * build, with the country code from the session and the area code from cfgManager. Either object
 * may be null, and the number code then uses fixed values or does without.
 */
#include "client/core/globalobjects.h"

#include "client/core/cfgmanager.h"
#include "client/core/clientlog.h"
#include "client/core/imagecollection.h"
#include "client/core/jxsock_connection.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxttranslator.h"
#include "client/core/settingsdefaults.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QWidget>

// Filled by CfgManager::finished() after each transfer and empty until then, so
// externalDialString() adds nothing before the configuration is read.
QString lineAccessPrefix;

bool GlobalObjects::localServerMode = false;
int GlobalObjects::portBase = 5000;
QvxtSettingsManager *GlobalObjects::settingsManager = nullptr;
jxsock_session *GlobalObjects::session = nullptr;
CfgManager *GlobalObjects::cfgManager = nullptr;
QvxtErrorLog *GlobalObjects::errorLog = nullptr;
QvxtObjectCache *GlobalObjects::objectCache = nullptr;
jxsock_proc *GlobalObjects::serverProcess = nullptr;
TrayIcon *GlobalObjects::trayIcon = nullptr;
QvxtBrowser *GlobalObjects::browser = nullptr;
UpdateCheck *GlobalObjects::updateCheck = nullptr;
QString GlobalObjects::localServerPassword;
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
            // A "-" is left bare so that "[1-3]" stays a range; the others are escaped, so a "^"
            // or "\" in the set is an ordinary character.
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

// The host field may carry the control port, "host:6081" or "[v6]:6081",
// for a server on another port base; a bare IPv6 address stays a host.
struct HostPort {
    QString host;
    int port = 0; // 0: none given
};

HostPort splitHostPort(const QString &text)
{
    // The last colon decides. "pbx:6081" gives pbx and 6081, "[::1]:6081" gives ::1 and 6081,
    // while in "::1" the part before it still holds a colon, so the text is returned whole with
    // port 0.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return {text};
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return {text};
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok, 10);
    // The web port (one below) must be a port as well.
    if (!ok || port < 2 || port > 65535 || host.isEmpty())
        return {text};
    return {host, port};
}

} // namespace

QString GlobalObjects::serverHost()
{
    if (localServerMode)
        return QStringLiteral("127.0.0.1");
    return splitHostPort(locationValue(setting("host"))).host;
}

int GlobalObjects::serverPort()
{
    if (localServerMode)
        return portBase + 81;
    const int port = splitHostPort(locationValue(setting("host"))).port;
    return port ? port : numSetting("port");
}

int GlobalObjects::serverHttpPort()
{
    if (localServerMode)
        return portBase + 80;
    // The web port lies one below the control port on every port base.
    const int port = splitHostPort(locationValue(setting("host"))).port;
    return port ? port - 1 : numSetting("http_port");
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
        return localServerPassword;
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

// Profile names come from the host setting alone, in the order they stand:
// "#office/pbx1,#home/pbx2,pbx3" gives office and home. A name listed twice appears once.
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

// Gives the stored backslash pairs a form without commas and slashes, so that every comma or slash
// left is a separator and the text can be split. unescapeListValue() must then be run on each
// piece.
QString GlobalObjects::escapeListValue(const QString &stored)
{
    QString text = stored;
    // Double backslashes go first: in "x\\,y" the comma is a separator, and replacing "\," first
    // would take the second backslash for its escape.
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
        // The default is the first value that is not empty, even one that belongs to a profile or
        // pattern; an entry that fits may return an empty value.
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
        const QString made = randomToken();
        qCDebug(lcClient).noquote() << QStringLiteral("RAND %1").arg(made);
        return made;
    }();
    return token;
}

QString GlobalObjects::getIP()
{
    QString address = session ? session->localAddress() : QString();
    qCDebug(lcClient).noquote() << QStringLiteral("GlobalObjects::getIP %1").arg(address);
    return address;
}

void GlobalObjects::setOwnExtension(const QString &extension)
{
    if (settingsManager)
        settingsManager->writeEntry(QStringLiteral("preferences"), QStringLiteral("client"), extension);
    reportOwnExtension(extension);
}

// The right is checked before the port, so an extension failing both reports NoRight. Without a
// session id, or for an administrator, the right is not checked.
GlobalObjects::OwnExtensionBar GlobalObjects::ownExtensionBar(const QString &extension)
{
    // The server refuses every command for an extension outside the right.
    if (session && !sessionId().isEmpty() && !session->isAdmin()) {
        const QStringList rights = session->phoneRights();
        if (!rights.contains(extension) && !rights.contains(QLatin1String("*")))
            return OwnExtensionBar::NoRight;
    }
    bool ok = false;
    int number = extension.toInt(&ok, 10);
    // A text that is no number is looked up as 0, which passes while the PBX restricts no remote
    // dialling and otherwise needs a subscriber with extension 0.
    if (!ok)
        number = 0;
    if (cfgManager && !cfgManager->ctiAllowed(number))
        return OwnExtensionBar::PortWithoutCti;
    return OwnExtensionBar::None;
}

bool GlobalObjects::ownExtensionAllowed(const QString &extension)
{
    return ownExtensionBar(extension) == OwnExtensionBar::None;
}

void GlobalObjects::reportOwnExtension(const QString &extension)
{
    if (extension.isEmpty() || !errorLog)
        return;
    const OwnExtensionBar bar = ownExtensionBar(extension);
    if (bar == OwnExtensionBar::None)
        return;
    qCDebug(lcClient).noquote() << QStringLiteral("own extension %1 not allowed: %2")
                                       .arg(extension, bar == OwnExtensionBar::NoRight
                                                           ? QStringLiteral("right")
                                                           : QStringLiteral("port"));
    // Each says what was found, not more: the PBX may still refuse or take a
    // call from a port its configuration marks without remote dialling.
    QString text = QCoreApplication::translate(
        "GlobalObjects", bar == OwnExtensionBar::NoRight ? "client_no_right" : "client_no_cti");
    // translate() returns the key itself when no translation is found; that text has no place for
    // the extension, and arg() would warn about it.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(extension);
    errorLog->add(text, QvxtErrorLog::ErrorClass::ClientFailure);
}

void GlobalObjects::checkOwnExtension()
{
    if (!settingsManager)
        return;
    reportOwnExtension(settingText(settingsManager, "preferences", "client"));
}

bool GlobalObjects::flexibleNumbering()
{
    if (!cfgManager)
        return false;
    std::optional<QString> fnp = cfgManager->namedValue(QStringLiteral("fnp"));
    return fnp && fnp->toInt() != 0;
}

// ------------------------------------------------------------- numbers

namespace
{

QString profileValue(const char *key, const char *fallback)
{
    return GlobalObjects::session ? GlobalObjects::session->profileValue(QLatin1String(key))
                                  : QString::fromLatin1(fallback);
}

std::optional<QString> areaCode()
{
    if (!GlobalObjects::cfgManager)
        return std::nullopt;
    return GlobalObjects::cfgManager->element(0, 1, 0);
}

// Every "(...)" removed with both brackets; an unclosed "(" stays.
QString withoutBrackets(const QString &text)
{
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'(') {
            qsizetype close = text.indexOf(u')', i + 1);
            if (close >= 0) {
                i = close + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

} // namespace

QString dialableDigits(const QString &text)
{
    QString digits;
    for (QChar c : text) {
        if ((c >= u'0' && c <= u'9') || c == u'#' || c == u'*')
            digits += c;
        else if (c == u'+')
            digits += QStringLiteral("00");
    }
    return digits;
}

bool isFeatureCode(const QString &text)
{
    return !text.isEmpty() && (text[0] == u'#' || text[0] == u'*');
}

bool looksLikeNumber(const QString &text)
{
    const QString d = dialableDigits(text);
    // Both leading characters must be digits, so "*21" is no number, but letters are dropped
    // before the test and "Room 12" passes.
    return d.size() >= 2 && d[0].isDigit() && d[1].isDigit();
}

// The national "0" must come out exactly once. "+49 (0)711 123" loses its brackets and "+49"
// becomes "0"; in "+49 (0711) 123" the zero is already there and "+49" becomes nothing; both give
// 0711123. "+43 1 23" keeps its country and gives 0043123.
QString GlobalObjects::dialableNumber(const QString &number)
{
    const qsizetype close = number.lastIndexOf(u')');
    // Without a closing bracket the search is skipped, since -1 as a start position means the last
    // character and would find an unclosed "(".
    const qsizetype open = close < 0 ? -1 : number.lastIndexOf(u'(', close);
    QString working = number;
    QString trunk = QStringLiteral("0");
    if (open >= 0) {
        const QString inner = number.mid(open + 1, close - open - 1);
        if (inner == QLatin1String("0"))
            working = withoutBrackets(number);
        else if (inner.startsWith(u'0'))
            trunk.clear();
    }
    const QString country = profileValue("contact:country_code", "49");
    // With an empty code the search text would be a bare "+", and every foreign number would lose
    // its international prefix.
    if (!country.isEmpty())
        working.replace(u'+' + country, trunk);
    working.replace(u'+', profileValue("contact:foreign_prefix", "00"));
    return dialableDigits(working);
}

QString GlobalObjects::canonicalNumber(const QString &number)
{
    const QString n = dialableNumber(number);
    QString country = profileValue("contact:country_code", "49");
    const QString c = u'+' + (country.isEmpty() ? QStringLiteral("49") : country);
    // The test for "00" comes before the one for "0", which such a number would also pass: 0043123
    // becomes +43123, 0711123 becomes +49711123.
    if (n.startsWith(QLatin1String("00")))
        return u'+' + n.mid(2);
    if (n.startsWith(u'0'))
        return c + n.mid(1);
    std::optional<QString> area = areaCode();
    // A number without a leading zero is local: with the area code 0711, 123 becomes +49711123.
    // With no area code known it is returned as it is.
    if (area)
        return c + area->mid(1) + n;
    return n;
}

QString GlobalObjects::externalDialString(const QString &number)
{
    // A leading "!" asks for no line access prefix and is itself dropped: "!21" dials 21, whereas
    // 0711123 with the prefix 0 dials 00711123.
    if (number.startsWith(u'!'))
        return dialableDigits(number);
    return lineAccessPrefix + dialableNumber(number);
}

bool GlobalObjects::numbersMatch(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    std::optional<QString> area = areaCode();
    if (!area || area->isEmpty())
        return false;
    // The texts are not normalised: with 0711, "123" matches "0711123" but not "0711 123" or
    // "+49711123".
    return *area + a == b || *area + b == a;
}

// ------------------------------------------- pictures, dates and tokens

namespace
{

std::function<QDateTime()> &clockFunction()
{
    static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    return clock;
}

} // namespace

QDateTime GlobalObjects::currentDateTime()
{
    return clockFunction()();
}

void GlobalObjects::setClock(std::function<QDateTime()> clock)
{
    // An empty function restores the system clock instead of leaving one that throws when called.
    clockFunction() = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

QPixmap GlobalObjects::iconPixmap(const QString &number, int size)
{
    return resourcePixmap(number, size);
}

QPixmap GlobalObjects::pixmap(const QString &name)
{
    return namedResourcePixmap(name);
}

QString GlobalObjects::trCommType(const QString &type)
{
    return QCoreApplication::translate("QApplication", type.toUtf8().constData());
}

QString GlobalObjects::trCommKind(const QString &kind)
{
    // The words the server's contacts and the field names use ("Phone
    // business"), not the capitalised heading of the same name; a kind
    // without a text shows as it is.
    if (kind.isEmpty())
        return kind;
    const QByteArray key = "kind_" + kind.toUtf8();
    const QString text = QCoreApplication::translate("QApplication", key.constData());
    // translate() returns its key when no text is found, so equality means the kind has none.
    return text == QString::fromUtf8(key) ? kind : text;
}

QString GlobalObjects::dateText(const QDateTime &dateTime)
{
    const QString text = dateTime.toString(settingText(settingsManager, "system", "date_format_cl"));
    const QDate date = dateTime.date();
    const char *word = nullptr;
    if (date == currentDateTime().date())
        word = "today";
    else if (date == currentDateTime().date().addDays(-1))
        word = "yesterday";
    else if (date == currentDateTime().date().addDays(1))
        word = "tomorrow";
    if (!word)
        return text;
    // The first six characters stay and the word replaces the rest: a format such as "hh:mm
    // dd.MM.yy" reads "14:05 today".
    return text.left(6) + QCoreApplication::translate("GlobalObjects", word);
}

// Each run of tags, with the spaces around it, becomes one space, or nothing at either end of the
// text: a tag between "Max " and " Muster" leaves "Max Muster". Spaces away from a tag are kept.
QString withoutTags(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString out;
    bool afterTag = false; // a tag stands between the last character written and the next
    const auto write = [&](QStringView piece) {
        for (const QChar c : piece) {
            if (afterTag) {
                // Spaces after a tag are dropped until another character comes; afterTag therefore
                // stays set across pieces holding only spaces.
                if (c == u' ')
                    continue;
                while (out.endsWith(u' '))
                    out.chop(1);
                if (!out.isEmpty())
                    out += u' ';
                afterTag = false;
            }
            out += c;
        }
    };
    qsizetype from = 0;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        write(QStringView(text).mid(from, m.capturedStart() - from));
        afterTag = true;
        from = m.capturedEnd();
    }
    write(QStringView(text).mid(from));
    if (afterTag)
        while (out.endsWith(u' '))
            out.chop(1);
    return out;
}

// A space follows the first name and the name whenever they are set, so an empty company can leave
// a space at the end.
QString composeName(const QString &name, const QString &firstName, const QString &company, bool stripMarkup)
{
    QString text = firstName;
    if (!firstName.isEmpty())
        text += u' ';
    text += name;
    if (!name.isEmpty())
        text += u' ';
    text += company;
    return stripMarkup ? withoutTags(text) : text;
}

QString plainTitle(const QString &text)
{
    QString title = text;
    // Qt takes a single "&" in a title as the mark of a shortcut key; doubled, it shows as one.
    title.replace(u'&', QStringLiteral("&&"));
    return title;
}

int titleBarWidth(const QWidget &window)
{
    QFont font = window.font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + kTitleBarRoom;
}

void fitTitle(QDialog &dialog)
{
    // The dialog's layout decides its least size; a spacer in it holds.  A
    // dialog that builds its layout late (an input dialog) builds it when
    // asked for its size.
    dialog.minimumSizeHint();
    // The spacer's least width is the title's; in a grid it spans all columns of a new last row.
    // The layout owns it once added; with neither kind of layout it is deleted here.
    auto *spacer = new QSpacerItem(titleBarWidth(dialog), 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else if (auto *box = qobject_cast<QBoxLayout *>(dialog.layout()))
        box->addSpacerItem(spacer);
    else
        delete spacer;
}

// The script is looked for in the working directory, and being detached it may outlive the client.
bool GlobalObjects::openDocument(const QString &path)
{
    // No shell: the path is one argument whatever it holds.
    QProcess::startDetached(QStringLiteral("./open.sh"), {path});
    return true;
}

QString GlobalObjects::randomToken()
{
    // The system generator needs no seed; the result is a decimal text of up to 20 digits, without
    // padding to a fixed length.
    return QString::number(QRandomGenerator::system()->generate64());
}
