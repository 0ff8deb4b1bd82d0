/*
 * Opens web and mail addresses by starting a script with an argument list, and turns to
 * QDesktopServices when the script is absent or can't be started. Both public openers go through
 * runScript(), whose result decides on that second way.
 */
#include "client/core/qvxtbrowser.h"

#include "client/core/clientlog.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace
{
const QString kScript = QStringLiteral("./browser.sh");
}

QvxtBrowser::QvxtBrowser(QObject *parent, const QString &caption, const QPixmap &icon, int x, int y,
                         int width, int height, bool maximised)
    : QObject(parent), m_caption(caption), m_icon(icon), m_maximised(maximised)
{
    setup(x, y, width, height, maximised);
}

void QvxtBrowser::setup(int x, int y, int width, int height, bool)
{
    m_position = QPoint(x > 0 ? x : 40, y > 0 ? y : 40);
    m_size = QSize(width > 0 ? width : 700, height > 0 ? height : 500);
}

QStringList QvxtBrowser::urlArguments(const QUrl &url) const
{
    // toEncoded() yields plain ASCII, so the Latin-1 conversion loses nothing.
    return {QString::fromLatin1(url.toEncoded()), m_kind == 1 ? QStringLiteral("m") : QStringLiteral("k")};
}

QStringList QvxtBrowser::mailArguments(const QString &address)
{
    return {QStringLiteral("mailto:") + address};
}

bool QvxtBrowser::runScript(const QStringList &arguments)
{
    if (!QFileInfo(kScript).isFile())
        return false;
    // True means only that the process started; if the script fails afterwards, the desktop
    // handler isn't tried.
    return QProcess::startDetached(kScript, arguments);
}

void QvxtBrowser::openUrl(const QUrl &url)
{
    // The desktop handler is asked only after runScript() fails, and the log names just the
    // scheme, not the address.
    if (!runScript(urlArguments(url)) && !QDesktopServices::openUrl(url))
        qCDebug(lcClient) << "QvxtBrowser: no browser for" << url.scheme();
}

void QvxtBrowser::sendMail(const QString &address)
{
    if (runScript(mailArguments(address)))
        return;
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(address);
    if (!QDesktopServices::openUrl(mail))
        qCDebug(lcClient) << "QvxtBrowser: no mail program";
}

void QvxtBrowser::windowClosed() {}
