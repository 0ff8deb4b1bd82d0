#include "client/core/jxsock_proc.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

jxsock_proc::jxsock_proc() : QProcess(nullptr)
{
    connect(this, &QProcess::readyReadStandardOutput, this, &jxsock_proc::readFromStdout);
    connect(this, &QProcess::readyReadStandardError, this, &jxsock_proc::readFromStderr);
}

jxsock_proc::~jxsock_proc()
{
    // Never leave the server behind: it gets the time a normal stop needs.
    if (state() != QProcess::NotRunning) {
        disconnect(this, nullptr, this, nullptr);
        terminate();
        if (!waitForFinished(5000)) {
            kill();
            waitForFinished(1000);
        }
    }
}

QString jxsock_proc::serverProgram()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/jxsock");
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef JX_BUILD_JXSOCK
    const QString built = QStringLiteral(JX_BUILD_JXSOCK);
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return QString();
}

QString jxsock_proc::workDir()
{
    return QDir::homePath() + QStringLiteral("/.qt/jxclient-server");
}

QString jxsock_proc::prepareWorkDir(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return QString();
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The server refuses to run without its web root; var holds its data.
    for (const char *sub : {"var", "webpages", "files"})
        QDir(dir).mkpath(QString::fromLatin1(sub));
    const QString cfg = dir + QStringLiteral("/jxsock.cfg");
    QFile existing(cfg);
    if (existing.open(QIODevice::ReadOnly)) {
        static const QRegularExpression line(QStringLiteral("^\\s*admin-password\\s*=\\s*\"([A-Za-z0-9]+)\""),
                                             QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(existing.readAll()));
        if (m.hasMatch())
            return m.captured(1);
    }
    // Letters and digits only: the value sits in a quoted configuration
    // value and on the login line.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 24; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    QSaveFile out(cfg);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    out.write(QStringLiteral("; The client's own server: web and control on this machine only.\n"
                             "[server]\n    ipaddress = \"127.0.0.1\"\n"
                             "[security]\n    filename = \"\"\n"
                             "[ftp]\n    enabled = \"0\"\n"
                             "[jxsock]\n    var-dir = \"var\"\n    admin-password = \"%1\"\n")
                  .arg(password)
                  .toUtf8());
    if (!out.commit())
        return QString();
    QFile::setPermissions(cfg, QFile::ReadOwner | QFile::WriteOwner);
    return password;
}

// The server reads its language tables and help files from its working
// directory: copies of the shipped ones (beside the program, else the build
// tree's) go there; files already there stay.
static void installLanguageFiles(const QString &programDir, const QString &dir)
{
    QStringList sources{programDir};
#ifdef JX_BUILD_LANG_DIR
    sources << QStringLiteral(JX_BUILD_LANG_DIR);
#endif
    for (const QString &source : sources) {
        const QFileInfoList files =
            QDir(source).entryInfoList({QStringLiteral("*.lng"), QStringLiteral("*.hlp")}, QDir::Files);
        if (files.isEmpty())
            continue;
        for (const QFileInfo &file : files) {
            const QString target = dir + u'/' + file.fileName();
            if (!QFileInfo::exists(target))
                QFile::copy(file.absoluteFilePath(), target);
        }
        return;
    }
}

bool jxsock_proc::startup()
{
    const QString program = serverProgram();
    if (program.isEmpty()) {
        qCDebug(lcClient) << "jxsock_proc: no jxsock program found";
        return false;
    }
    const QString dir = workDir();
    const QString password = prepareWorkDir(dir);
    if (password.isEmpty()) {
        qCDebug(lcClient).noquote() << QStringLiteral("jxsock_proc: cannot prepare %1").arg(dir);
        return false;
    }
    GlobalObjects::localServerPassword = password;
    installLanguageFiles(QFileInfo(program).absolutePath(), dir);
    setWorkingDirectory(dir);
    setProgram(program);
    setArguments({QStringLiteral("-b"), QString::number(GlobalObjects::portBase)});
    // The server starts its media program from PATH: the one beside it (an
    // installation), else the build tree's, comes first.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString path = QFileInfo(program).absolutePath();
#ifdef JX_BUILD_JXMEDIA_DIR
    path += QStringLiteral(":") + QStringLiteral(JX_BUILD_JXMEDIA_DIR);
#endif
    const QString inherited = env.value(QStringLiteral("PATH"));
    if (!inherited.isEmpty())
        path += QStringLiteral(":") + inherited;
    env.insert(QStringLiteral("PATH"), path);
    setProcessEnvironment(env);
    start();
    if (!waitForStarted(10000))
        return false;
    connect(this, &QProcess::finished, this, &jxsock_proc::checkProcessExit, Qt::UniqueConnection);
    return true;
}

bool jxsock_proc::shutdown()
{
    qCDebug(lcClient).noquote() << QStringLiteral("terminating PID %1").arg(processId());
    // The end our own request causes is an expected one, also when it
    // arrives while we wait for it.
    m_shuttingDown = true;
    if (state() != QProcess::NotRunning) {
        terminate();
        waitForFinished(1000);
    }
    emit shuttingDown();
    return true;
}

void jxsock_proc::readFromStdout()
{
    // Read even with the debug output off: the pipe is drained either way.
    const QByteArray text = readAllStandardOutput();
    qCDebug(lcClient).noquote() << QString::fromLocal8Bit(text);
}

void jxsock_proc::readFromStderr()
{
    // Read even with the debug output off: the pipe is drained either way.
    const QByteArray text = readAllStandardError();
    qCDebug(lcClient).noquote() << QString::fromLocal8Bit(text);
}

void jxsock_proc::checkProcessExit()
{
    if (m_shuttingDown)
        emit processExitOk();
    else
        emit processExitError();
}
