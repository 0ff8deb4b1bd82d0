// The update check against a stand-in HTTP server that answers the SOAP
// call and serves the package and its ".sha256": the offer, the ignored
// version, the verified download (0600, noted for removal) and every way a
// download is refused (wrong or missing hash, HTTP error, another scheme).
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/updatecheck.h"
#include "soap_standin.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Content-Length is taken from the body, and the connection is announced as closing, which serve()
// then does. Every status other than 200 gets the reason "Not Found", so another error code would
// need its own text here.
QByteArray reply(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found") +
           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// An update answer as the server writes it.
QByteArray answer(const QString &url, int code, const char *version, int mode = 0)
{
    XMLRPC_VALUE v = XMLRPC_CreateVector("result", xmlrpc_vector_struct);
    XMLRPC_VectorAppendString(v, "url", url.toUtf8().constData(), 0);
    XMLRPC_VectorAppendString(v, "info", "New things", 0);
    // Code 100 carries the string as "pattern" and leaves "version" out, so answers() compares the
    // offered version for code 4 only.
    XMLRPC_VectorAppendString(v, code == 100 ? "pattern" : "version", version, 0);
    XMLRPC_VectorAppendInt(v, "mode", mode);
    XMLRPC_VectorAppendInt(v, "update_code", code);
    return SoapStandin::soapResponse("devezerUpdateCheckResponse", v);
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so every row gets its own settings
// manager and server. The home directory is shared by the whole run, which is why init() has to
// clear files that an earlier row left there.
class UpdateCheckTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupRemovesTheLeftover_data();
    void cleanupRemovesTheLeftover();
    void localFileName_data();
    void localFileName();
    void answers_data();
    void answers();
    void ignoredVersionIsNotOffered();
    void verifiedDownloadStartsOnlyOnInstall();
    void refusedDownloads_data();
    void refusedDownloads();

  private:
    // Serves the SOAP answer and the files by path.
    void serve(const QByteArray &soap);
    // Serves as both HOME and the working directory, so absolute download paths and relative names
    // such as "open.out" end up in the same place.
    QTemporaryDir m_home;
    QString m_oldDir;
    // Owned by the test: created in init(), deleted in cleanup(). GlobalObjects only borrows the
    // pointer.
    QvxtSettingsManager *m_settings = nullptr;
    std::unique_ptr<SoapStandin> m_server;
    // Maps a request path to the body served for it. The handler looks it up when a request
    // arrives, so entries may be added before or after serve().
    QMap<QByteArray, QByteArray> m_files;
};

void UpdateCheckTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    // On Unix QDir::homePath() follows HOME, so this has to be set before any test asks for a
    // local file name.
    qputenv("HOME", m_home.path().toUtf8());
    m_oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_home.path()));
    // The document opener's stand-in records its arguments.
    QFile script(QStringLiteral("open.sh"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Each argument is written with a NUL behind it, which keeps the number of arguments visible
    // even if one holds blanks. Writing to open.tmp and renaming it means open.out appears only
    // when complete; the install test reads it as soon as it exists.
    script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > open.tmp && mv open.tmp open.out\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void UpdateCheckTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_server = std::make_unique<SoapStandin>();
    m_settings->writeEntry("server", "host", "127.0.0.1");
    // The server is new for each row, so its port has to be written to the settings again before a
    // check runs.
    m_settings->writeNumEntry("server", "http_port", m_server->port());
    m_files.clear();
    // A leftover open.out would make the tests that expect nothing to have been started fail.
    QFile::remove(QStringLiteral("open.out"));
    for (const QString &name : QDir(m_home.path()).entryList({"update_*"}, QDir::Files | QDir::Hidden))
        QFile::remove(m_home.filePath(name));
}

void UpdateCheckTest::cleanup()
{
    m_server.reset();
    // The global pointer is cleared before the manager is deleted, so that it does not point at a
    // destroyed object between rows.
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    QDir::setCurrent(m_oldDir);
    QDir::setCurrent(m_home.path());
}

void UpdateCheckTest::serve(const QByteArray &soap)
{
    // The SOAP answer is captured by value because the handler runs later, when the caller's
    // temporary is gone.
    m_server->setHandler([this, soap](QTcpSocket *socket, const StandinRequest &request) {
        // The request line splits at blanks: "GET /updates/p.tgz HTTP/1.1" gives the method as
        // word 0 and the path as word 1. value() yields an empty array where a word is absent,
        // which ends in the 404 branch.
        const QList<QByteArray> words = request.header.split(' ');
        const QByteArray path = words.value(1);
        if (words.value(0) == "POST")
            socket->write(SoapStandin::httpReply(soap));
        else if (m_files.contains(path))
            socket->write(reply(200, m_files[path]));
        else
            socket->write(reply(404, "missing"));
        // Qt sends what is still buffered before it closes the socket, so the reply is not cut
        // short.
        socket->disconnectFromHost();
    });
}

void UpdateCheckTest::cleanupRemovesTheLeftover_data()
{
    QTest::addColumn<bool>("set");
    QTest::newRow("left file") << true;
    QTest::newRow("empty setting") << false;
}

void UpdateCheckTest::cleanupRemovesTheLeftover()
{
    QFETCH(bool, set);
    const QString path = m_home.filePath("update_old.tgz");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (set)
        m_settings->writeEntry("update", "delete_file", path);
    UpdateCheck check;
    check.cleanup();
    QCOMPARE(QFile::exists(path), !set);
    // Passing "x" as the fallback makes the comparison demand an entry that really reads as empty,
    // in both rows.
    QCOMPARE(m_settings->readEntry("update", "delete_file", "x"), QString());
    // In the "empty setting" row the file is still there; removing it gives the second cleanup()
    // the same starting point in both rows.
    QFile::remove(path);
    // A file that is gone already is no error.
    m_settings->writeEntry("update", "delete_file", path);
    check.cleanup();
    QCOMPARE(m_settings->readEntry("update", "delete_file", "x"), QString());
}

void UpdateCheckTest::localFileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "http://h/updates/jxclient-3.4.0.tgz"
                           << "update_jxclient-3.4.0.tgz";
    QTest::newRow("escaped blank") << "http://h/updates/jx%20client.tgz"
                                   << "update_jx_client.tgz";
    // Each unwanted character becomes one underscore: "$(" gives two, ")`" two and "`;" two, hence
    // a__x__y__z.sh.
    QTest::newRow("shell characters") << "http://h/a$(x)`y`;z.sh"
                                      << "update_a__x__y__z.sh";
    QTest::newRow("dot segments") << "http://h/updates/%2E%2E/%2E%2E/etc"
                                  << "update_etc";
    // The escaped slashes are part of a single URL segment, so the name must be cut after
    // decoding: "../../etc" leaves "etc".
    QTest::newRow("encoded slash") << "http://h/updates/..%2F..%2Fetc"
                                   << "update_etc";
    QTest::newRow("no name") << "http://h/updates/"
                             << "update_package";
    // A name made only of dots falls back to "package", like an empty one.
    QTest::newRow("dots only") << "http://h/.."
                               << "update_package";
}

void UpdateCheckTest::localFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(UpdateCheck::localFileFor(QUrl(url)), QDir::homePath() + "/" + name);
}

void UpdateCheckTest::answers_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("message");
    QTest::newRow("newer version") << 4 << int(UpdateCheck::Available) << QString();
    QTest::newRow("nothing newer") << 5 << int(UpdateCheck::Idle) << QString();
    QTest::newRow("no match") << 3 << int(UpdateCheck::Idle) << QString();
    // The states travel as int, so the column needs no metatype for the enum. Of these codes only
    // 4 leads to an offer, and only 100 is an error.
    QTest::newRow("directory only") << 100 << int(UpdateCheck::Failed) << QString();
    QTest::newRow("not configured") << 1 << int(UpdateCheck::Idle) << QString("not_cfg");
}

void UpdateCheckTest::answers()
{
    QFETCH(int, code);
    QFETCH(int, state);
    QFETCH(QString, message);
    serve(answer("http://127.0.0.1/updates/p-3.4.0.tgz", code, "3.4.0"));
    UpdateCheck check;
    // The spy is created before the check starts, so that no state change is missed.
    QSignalSpy states(&check, &UpdateCheck::updateState);
    check.performCheck();
    QVERIFY(states.wait(10000));
    QCOMPARE(int(check.state()), state);
    QCOMPARE(check.message(), message);
    QCOMPARE(check.infoText(), QString("New things"));
    if (code == 4)
        QCOMPARE(check.offeredVersion(), QString("3.4.0"));
    if (code == 100)
        QCOMPARE(check.errorText(), QString("update_no_listing"));
    // The request names the client.
    const QByteArray body = m_server->requests.value(0).body;
    // value(0) above gives an empty request if none arrived, so the test then fails here and names
    // the first absent part.
    for (const char *part : {"devezerUpdateCheck", "3.3.20", "linux", "devezer"})
        QVERIFY2(body.contains(part), part);
}

void UpdateCheckTest::ignoredVersionIsNotOffered()
{
    serve(answer("http://127.0.0.1/updates/p-3.4.0.tgz", 4, "3.4.0"));
    UpdateCheck check;
    QSignalSpy states(&check, &UpdateCheck::updateState);
    check.performCheck();
    QVERIFY(states.wait(10000));
    QCOMPARE(check.state(), UpdateCheck::Available);
    check.ignoreVersion();
    QCOMPARE(m_settings->readEntry("update", "ignore_version"), QString("3.4.0"));
    QVERIFY(check.isIgnoredVersion());
    check.performCheck();
    // wait() needs a further emission, so the signal from the first check does not satisfy it. The
    // server's answer is unchanged; only the ignored version can turn Available into Idle.
    QVERIFY(states.wait(10000));
    QCOMPARE(check.state(), UpdateCheck::Idle);
    // Asking again clears it.
    check.clearIgnoreVersion();
    check.performCheck();
    QVERIFY(states.wait(10000));
    QCOMPARE(check.state(), UpdateCheck::Available);
}

void UpdateCheckTest::verifiedDownloadStartsOnlyOnInstall()
{
    const QByteArray package = QByteArray("package bytes ").repeated(5000);
    m_files["/updates/p-3.4.0.tgz"] = package;
    // Upper-case digits followed by a file name: the check has to compare without regard to case
    // and take just the first word.
    m_files["/updates/p-3.4.0.tgz.sha256"] =
        QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex().toUpper() + "  p-3.4.0.tgz\n";
    const QString url = QStringLiteral("http://127.0.0.1:%1/updates/p-3.4.0.tgz").arg(m_server->port());
    serve(answer(url, 4, "3.4.0", 2));
    UpdateCheck check;
    UpdateDialog dialog(&check);
    QSignalSpy states(&check, &UpdateCheck::updateState);
    QSignalSpy progress(&check, &UpdateCheck::updateProgress);
    check.performCheck();
    QVERIFY(states.wait(10000));
    check.startUpdate();
    QCOMPARE(check.state(), UpdateCheck::Downloading);
    // isVisibleTo() tells whether the bar would show along with its dialog, so the dialog itself
    // need not be on screen.
    QVERIFY(dialog.progressBar()->isVisibleTo(&dialog));
    QTRY_COMPARE_WITH_TIMEOUT(check.state(), UpdateCheck::Downloaded, 10000);
    QVERIFY(!progress.isEmpty());
    const QString local = m_home.filePath("update_p-3.4.0.tgz");
    QCOMPARE(check.localFile(), local);
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), package);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                      QFile::ExeOwner;
    // The unwanted bits are masked out instead of comparing the whole set, because Qt also reports
    // the current user's rights as separate flags.
    QCOMPARE(file.permissions() & others, QFile::Permissions());
    QVERIFY(file.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(m_settings->readEntry("update", "delete_file"), local);
    // Mode 2 asks too: nothing has been started yet.
    QTest::qWait(200);
    QVERIFY(!QFile::exists("open.out"));
    QVERIFY(dialog.installButton()->isVisibleTo(&dialog));
    QCOMPARE(dialog.label()->text(), QString("New things"));
    dialog.installButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("open.out"), 10000);
    QFile out("open.out");
    QVERIFY(out.open(QIODevice::ReadOnly));
    // Exactly one argument, the local path; a second one would add its own text and NUL.
    QCOMPARE(out.readAll(), local.toUtf8() + '\0');
}

void UpdateCheckTest::refusedDownloads_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("hash"); // empty: none served
    QTest::addColumn<QString>("error");
    // 64 hex digits have the right form for a SHA-256, so this row fails on the comparison and not
    // on the format.
    const QByteArray wrong = QByteArray(64, 'a');
    QTest::newRow("wrong hash") << "http://127.0.0.1:%1/updates/p.tgz" << wrong << "update_bad_hash";
    // A hash file is served here but holds only a line end, which counts as a bad hash; the next
    // row's empty array means that the hash file itself answers 404.
    QTest::newRow("empty hash") << "http://127.0.0.1:%1/updates/p.tgz" << QByteArray("\n")
                                << "update_bad_hash";
    QTest::newRow("no hash") << "http://127.0.0.1:%1/updates/p.tgz" << QByteArray() << "update_no_hash";
    QTest::newRow("no package") << "http://127.0.0.1:%1/updates/gone.tgz" << wrong << "update_http 404";
    QTest::newRow("ftp") << "ftp://127.0.0.1:%1/updates/p.tgz" << wrong << "update_bad_url";
    QTest::newRow("file") << "file:///etc/passwd" << wrong << "update_bad_url";
}

void UpdateCheckTest::refusedDownloads()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, hash);
    QFETCH(QString, error);
    m_files["/updates/p.tgz"] = "package";
    if (!hash.isEmpty())
        m_files["/updates/p.tgz.sha256"] = hash;
    // The file URL has no %1, and QString::arg() would print a warning for it.
    serve(answer(url.contains("%1") ? url.arg(m_server->port()) : url, 4, "3.4.0"));
    UpdateCheck check;
    UpdateDialog dialog(&check);
    QSignalSpy states(&check, &UpdateCheck::updateState);
    check.performCheck();
    QVERIFY(states.wait(10000));
    // Even a URL that will be refused is offered at first; the refusal comes from startUpdate().
    QCOMPARE(check.state(), UpdateCheck::Available);
    check.startUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(check.state(), UpdateCheck::Failed, 10000);
    QCOMPARE(check.errorText(), error);
    // A refused package must not stay on disk, nor be noted for removal.
    const QStringList left = QDir(m_home.path()).entryList({"update_*"}, QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(',')));
    QCOMPARE(m_settings->readEntry("update", "delete_file"), QString());
    QVERIFY(dialog.okButton()->isVisibleTo(&dialog));
    QVERIFY(!dialog.installButton()->isVisibleTo(&dialog));
    QVERIFY(dialog.label()->text().contains(error));
    // Nothing to start.
    check.startInstaller();
    // The pause gives a wrongly started script time to write open.out before the check.
    QTest::qWait(200);
    QVERIFY(!QFile::exists("open.out"));
}

QTEST_MAIN(UpdateCheckTest)
#include "updatecheck_test.moc"
