#include "client/core/qvxtbrowser.h"

#include <QProcess>

QString QvxtBrowser::script = QStringLiteral("./browser.sh");

bool QvxtBrowser::openUrl(const QString &url) const
{
    return run({url, m_kind});
}

bool QvxtBrowser::sendMail(const QString &address) const
{
    return run({QStringLiteral("mailto:") + address, m_kind});
}

bool QvxtBrowser::run(const QStringList &arguments) const
{
    return QProcess::startDetached(script, arguments);
}
