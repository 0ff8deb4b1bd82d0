/*
 * Fetches and verifies an update in asynchronous steps, each begun when the one before has ended:
 * server query, package transfer, checksum transfer, comparison. m_reply holds whichever transfer
 * is running, so a restart or the destructor can cancel either the same way, while m_file exists
 * only as long as the package is being written. Results leave through setState() and fail(), whose
 * signals drive the dialog. The path kept in the delete_file setting outlives the program, which
 * lets a later run remove the package.
 */
#include "client/core/updatecheck.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/qvxttranslator.h"
#include "client/core/settingsdefaults.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace
{

const QString kGroup = QStringLiteral("update");

QvxtSettingsManager *settings()
{
    return GlobalObjects::settingsManager;
}

QString setting(const char *key)
{
    return settingText(settings(), "update", key);
}

void writeSetting(const char *key, const QString &value)
{
    if (settings())
        settings()->writeEntry(kGroup, QString::fromLatin1(key), value);
}

bool fetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

UpdateCheck::UpdateCheck(QObject *parent, const char *name) : QObject(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
}

UpdateCheck::~UpdateCheck()
{
    // No report from a transfer cut short here.
    if (m_reply) {
        // abort() emits finished at once; still connected, that would run packageFinished or
        // hashFinished in the middle of destruction.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    delete m_file; // an uncommitted save file leaves nothing behind
}

bool UpdateCheck::isIgnoredVersion() const
{
    // Before an offer m_version is empty, and so may be the setting: without the first test the
    // two would match.
    return !m_version.isEmpty() && m_version == setting("ignore_version");
}

QString UpdateCheck::localFileFor(const QUrl &url)
{
    // For "/dl/.my pkg.deb" the name goes from ".my pkg.deb" to ".my_pkg.deb" to "my_pkg.deb",
    // giving "update_my_pkg.deb" in the home directory. The test against 128 is needed because
    // isLetterOrNumber() also accepts letters outside ASCII.
    QString name = url.fileName();
    for (QChar &c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'_' && c != u'-')
            c = u'_';
    // Neither "." nor ".." nor a hidden file.
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("package");
    return QDir::homePath() + QStringLiteral("/update_") + name;
}

QByteArray UpdateCheck::expectedHash(const QByteArray &text)
{
    // simplified() turns line ends and tabs into single spaces, so "AB12  pkg.deb\n" yields
    // "ab12". An empty text yields an empty word, which hashFinished rejects.
    const QList<QByteArray> words = text.simplified().split(' ');
    return words.isEmpty() ? QByteArray() : words.first().toLower();
}

void UpdateCheck::setState(UpdateState state)
{
    m_state = state;
    emit updateState(state);
}

void UpdateCheck::fail(const QString &text, int code)
{
    // Stored before the signal goes out, because UpdateDialog reads errorText() from within its
    // slot.
    m_errorText = text;
    m_errorCode = code;
    setState(Failed);
}

void UpdateCheck::performCheck()
{
    m_message.clear();
    emit updateCheck();
    auto *call = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("devezerUpdateCheck"), this);
    xmlrpcSetQString(call->param("sid"), GlobalObjects::sessionId());
    xmlrpcSetQString(call->param("oem"), QStringLiteral("devezer"));
    xmlrpcSetQString(call->param("version"), GlobalObjects::version());
    xmlrpcSetQString(call->param("os"), QStringLiteral("linux"));
    xmlrpcSetQString(call->param("lng"), QvxtTranslator::languageCode());
    call->call();
}

void UpdateCheck::soapResult(QvxtSoapClient *client)
{
    int code = 0;
    xmlrpcReadString(client->resultMember("url"), m_url);
    xmlrpcReadString(client->resultMember("info"), m_info);
    xmlrpcGetInt(client->resultMember("mode"), m_mode);
    xmlrpcGetInt(client->resultMember("update_code"), code);
    qCDebug(lcClient).noquote() << QStringLiteral("UpdateCheck: url %1").arg(m_url);
    switch (code) {
    case 4:
        // Must be read before isIgnoredVersion(), which compares m_version with the setting.
        xmlrpcReadString(client->resultMember("version"), m_version);
        setState(isIgnoredVersion() ? Idle : Available);
        break;
    case 3:
    case 5:
        m_message.clear();
        setState(Idle);
        break;
    case 100:
        // A directory to search: there is no way to list one over HTTP.
        xmlrpcReadString(client->resultMember("pattern"), m_pattern);
        fail(tr("update_no_listing"), code);
        break;
    default:
        m_message = tr("not_cfg");
        setState(Idle);
        break;
    }
}

void UpdateCheck::soapFault(QvxtSoapClient *) {}

void UpdateCheck::startUpdate()
{
    qCDebug(lcClient) << "UpdateCheck: Starting update...";
    const QUrl url(m_url);
    if (!fetchable(url)) {
        fail(tr("update_bad_url"), 0);
        return;
    }
    if (m_reply) {
        // A download still running is dropped without a report.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        // deleteLater() leaves the object alive until the event loop runs, so the pointer would
        // not clear itself yet.
        m_reply = nullptr;
    }
    delete m_file;
    m_file = nullptr;
    // Has to run while m_localFile still names the previous package; after the next assignment
    // that file could no longer be found here.
    dropLocalFile();
    m_localFile = localFileFor(url);
    // A file of this name from an earlier run goes too, so a failed download leaves no older
    // package under this path.
    QFile::remove(m_localFile);
    m_file = new QSaveFile(m_localFile);
    // The permissions are set on the temporary file while it is still empty, so no data is written
    // under wider ones.
    if (!m_file->open(QIODevice::WriteOnly) ||
        !m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        delete m_file;
        m_file = nullptr;
        fail(tr("update_no_file"), 0);
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    m_reply = m_network->get(QNetworkRequest(url));
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        // Written as it arrives, so the package need not fit in memory; packageFinished writes
        // whatever is left.
        if (m_file && m_reply)
            m_file->write(m_reply->readAll());
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Qt counts in 64 bits and gives -1 for an unknown total. That becomes 0, and 3000000000
        // becomes 2147483647.
        emit updateProgress(int(qMin<qint64>(received, INT_MAX)),
                            int(qBound<qint64>(0, total, qint64(INT_MAX))));
    });
    connect(m_reply, &QNetworkReply::finished, this, &UpdateCheck::packageFinished);
    setState(Downloading);
}

void UpdateCheck::packageFinished()
{
    QNetworkReply *reply = m_reply;
    // This slot runs inside the reply's own signal, so the object may only be deleted later; the
    // local pointer stays usable until then.
    reply->deleteLater();
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(lcClient).noquote() << QStringLiteral("UpdateCheck: copyFinished? %1").arg(reply->error());
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        delete m_file; // uncommitted: nothing is left behind
        m_file = nullptr;
        // An answer such as 404 is reported by its HTTP status. Without an answer the status is 0,
        // and a transfer broken off after a 200 has no telling status either: both report Qt's own
        // error.
        if (status > 0 && status != 200)
            fail(tr("update_http %1").arg(status), status);
        else
            fail(reply->errorString(), int(reply->error()));
        return;
    }
    m_file->write(reply->readAll());
    // commit() also returns false when an earlier write failed, which is why the results of
    // write() are not tested one by one.
    const bool saved = m_file->commit();
    delete m_file;
    m_file = nullptr;
    qCDebug(lcClient).noquote() << QStringLiteral("UpdateCheck: Archive copied? %1").arg(saved);
    if (!saved) {
        fail(tr("update_no_file"), 0);
        return;
    }
    // Removed at the next start whatever happens now.
    writeSetting("delete_file", m_localFile);
    // The state stays Downloading during this second transfer; only hashFinished moves it on.
    m_reply = m_network->get(QNetworkRequest(QUrl(m_url + QStringLiteral(".sha256"))));
    connect(m_reply, &QNetworkReply::finished, this, &UpdateCheck::hashFinished);
}

void UpdateCheck::hashFinished()
{
    QNetworkReply *reply = m_reply;
    reply->deleteLater();
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        dropLocalFile();
        fail(tr("update_no_hash"), status);
        return;
    }
    // A SHA-256 in hex has 64 characters, so 4096 bytes leave ample room for a file name after it,
    // and a huge answer is not read whole.
    const QByteArray expected = expectedHash(reply->read(4096));
    QFile file(m_localFile);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash is taken from the committed file on disk, not from the data received. toHex() gives
    // lower case, as expectedHash() does, so a plain comparison is enough.
    if (expected.isEmpty() || !file.open(QIODevice::ReadOnly) || !hash.addData(&file) ||
        hash.result().toHex() != expected) {
        file.close();
        dropLocalFile();
        fail(tr("update_bad_hash"), 0);
        return;
    }
    setState(Downloaded);
}

void UpdateCheck::dropLocalFile()
{
    if (m_localFile.isEmpty())
        return;
    QFile::remove(m_localFile);
    // A note naming another package stays, so that cleanup() can still remove that one.
    if (setting("delete_file") == m_localFile)
        writeSetting("delete_file", QString());
}

void UpdateCheck::startInstaller()
{
    // The file may have been deleted since it was verified, so the state alone is not enough.
    if (m_state == Downloaded && QFileInfo::exists(m_localFile))
        GlobalObjects::openDocument(m_localFile);
}

void UpdateCheck::cleanup()
{
    // Belongs before this run's first download: afterwards the setting names the new package, and
    // this would delete it.
    const QString path = setting("delete_file");
    if (!path.isEmpty())
        QFile::remove(path);
    writeSetting("delete_file", QString());
}

void UpdateCheck::ignoreVersion()
{
    writeSetting("ignore_version", m_version);
}

void UpdateCheck::clearIgnoreVersion()
{
    // ClientWidget::checkForUpdates calls this before performCheck, so a check the user asks for
    // offers an ignored version again.
    if (settings())
        settings()->setDefault(kGroup, QStringLiteral("ignore_version"), "");
    writeSetting("ignore_version", QString());
}

// ------------------------------------------------------------------ dialog

UpdateDialog::UpdateDialog(UpdateCheck *check, QWidget *parent, const char *name)
    : QDialog(parent), m_check(check)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setWindowTitle(tr("update"));
    resize(300, 150);
    auto *layout = new QVBoxLayout(this);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    m_progress = new QProgressBar(this);
    m_progress->hide();
    layout->addWidget(m_progress);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_install = new QPushButton(tr("install"), this);
    m_ok = new QPushButton(tr("ok"), this);
    buttons->addWidget(m_install);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    m_install->hide();
    m_ok->hide();
    connect(m_install, &QPushButton::clicked, this, &UpdateDialog::install);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    if (check) {
        // This delivers later changes only; ClientWidget::showUpdateDialog therefore passes in the
        // current state once after creating the dialog.
        connect(check, &UpdateCheck::updateState, this, &UpdateDialog::updateState);
        connect(check, &UpdateCheck::updateProgress, this, [this](int progress, int total) {
            // The maximum comes first because QProgressBar ignores a value outside its range. A
            // maximum of 0, used for an unknown size, makes it a busy indicator.
            m_progress->setMaximum(total > 0 ? total : 0);
            m_progress->setValue(progress);
        });
    }
}

void UpdateDialog::updateState(UpdateCheck::UpdateState state)
{
    // Both buttons go first and each state shows those it needs, so none stays from the state
    // before.
    m_install->hide();
    m_ok->hide();
    switch (state) {
    case UpdateCheck::Downloading:
        m_progress->show();
        m_label->setText(tr("update_copy"));
        break;
    case UpdateCheck::Downloaded:
        // Every mode asks before anything is started.
        m_progress->hide();
        m_label->setText(m_check ? m_check->infoText() : QString());
        m_install->show();
        m_ok->show();
        break;
    case UpdateCheck::Failed:
        m_progress->hide();
        // The label reads this text as HTML because of the bold tag, so a "<" in the reason must
        // be escaped to appear as typed.
        m_label->setText(
            QStringLiteral("<b>%1</b>").arg((m_check ? m_check->errorText() : QString()).toHtmlEscaped()));
        m_ok->show();
        break;
    default:
        break;
    }
}

void UpdateDialog::install()
{
    // The dialog does not own the check, and its QPointer turns null if that object goes first.
    if (m_check)
        m_check->startInstaller();
    accept();
}
