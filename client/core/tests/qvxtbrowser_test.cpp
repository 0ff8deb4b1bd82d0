// The browser launcher against a stand-in ./browser.sh that writes its
// arguments NUL-separated: each address arrives as one argument, with the
// kind letter, and nothing in it reaches a shell.
#include "client/core/qvxtbrowser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Runs QvxtBrowser against a real child process and checks the geometry it settles on and the
// arguments its launches pass. initTestCase() makes a temporary directory the working directory
// and puts browser.sh there, so the relative names browser.sh, args.out and x all mean files
// inside it. The launch tests hand their call to received(), which clears the last result, runs
// the call and waits for the script's output. The directory and the script are shared by all test
// functions, from initTestCase() to cleanupTestCase().
class BrowserTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void geometryDefaults_data();
    void geometryDefaults();
    void urlAndKind_data();
    void urlAndKind();
    void mailAddressIsOneArgument();

  private:
    // Runs the request and returns the arguments the script received.
    QStringList received(const std::function<void()> &request);

    QTemporaryDir m_dir;
    QString m_oldDir;
};

void BrowserTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QFile script(QStringLiteral("browser.sh"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script renames args.tmp to args.out only when all is written, so a waiting reader that
    // sees args.out never gets half the arguments.
    script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > args.tmp && mv args.tmp args.out\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void BrowserTest::cleanupTestCase()
{
    // Steps out of the directory before m_dir's destructor removes it.
    QDir::setCurrent(m_oldDir);
}

QStringList BrowserTest::received(const std::function<void()> &request)
{
    // A result left from an earlier call would end the wait at once and be read as this call's.
    QFile::remove(QStringLiteral("args.out"));
    request();
    QFile out(QStringLiteral("args.out"));
    // The wait keeps the event loop running. After 10 s without a file the marker text is
    // returned, which matches no expected list and so names the cause in the failure.
    if (!QTest::qWaitFor([&] { return out.exists(); }, 10000) || !out.open(QIODevice::ReadOnly))
        return {QStringLiteral("<script not run>")};
    QByteArray bytes = out.readAll();
    // Each argument ends in a NUL, so "u\0k\0" would split into "u", "k" and an empty third item
    // without this.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList args;
    for (const QByteArray &arg : bytes.split('\0'))
        args << QString::fromUtf8(arg);
    return args;
}

void BrowserTest::geometryDefaults_data()
{
    QTest::addColumn<QList<int>>("given");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("zeros") << QList<int>{0, 0, 0, 0} << QList<int>{40, 40, 700, 500};
    QTest::newRow("negative") << QList<int>{-5, -1, -700, -2} << QList<int>{40, 40, 700, 500};
    QTest::newRow("given") << QList<int>{3, 4, 300, 200} << QList<int>{3, 4, 300, 200};
    QTest::newRow("mixed") << QList<int>{1, 0, 0, 1} << QList<int>{1, 40, 700, 1};
}

void BrowserTest::geometryDefaults()
{
    QFETCH(QList<int>, given);
    QFETCH(QList<int>, expected);
    QvxtBrowser b(nullptr, "DE-Vezer", QPixmap(), given[0], given[1], given[2], given[3], true);
    QCOMPARE(b.position(), QPoint(expected[0], expected[1]));
    QCOMPARE(b.size(), QSize(expected[2], expected[3]));
    QVERIFY(b.isMaximised());
    QCOMPARE(b.browserType(), 0);
    // Zeros bring the default size back even after the row "given" had set 300 x 200.
    b.setup(0, 0, 0, 0, false); // the flag stays
    QCOMPARE(b.size(), QSize(700, 500));
    QVERIFY(b.isMaximised());
}

void BrowserTest::urlAndKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QStringList>("expected");
    const QUrl bill(QStringLiteral("http://h:5080/bill?JXSID=S"));
    QTest::newRow("kind 0") << 0 << bill << QStringList{"http://h:5080/bill?JXSID=S", "k"};
    QTest::newRow("kind 1") << 1 << bill << QStringList{"http://h:5080/bill?JXSID=S", "m"};
    QTest::newRow("kind 2") << 2 << bill << QStringList{"http://h:5080/bill?JXSID=S", "k"};
    // Quotes, blanks and shell characters stay inside the one argument,
    // percent-encoded.
    QTest::newRow("hostile") << 0 << QUrl(QStringLiteral("http://h/a b\"$(touch x)`id`;x"))
                             << QStringList{"http://h/a%20b%22$(touch%20x)%60id%60;x", "k"};
}

void BrowserTest::urlAndKind()
{
    QFETCH(int, kind);
    QFETCH(QUrl, url);
    QFETCH(QStringList, expected);
    QvxtBrowser b(nullptr, "DE-Vezer", QPixmap());
    b.setBrowserType(kind);
    QCOMPARE(received([&] { b.openUrl(url); }), expected);
    // Had a shell run the "touch x" of the hostile row, x would now lie in the working directory.
    QVERIFY(!QFile::exists(QStringLiteral("x")));
}

void BrowserTest::mailAddressIsOneArgument()
{
    QvxtBrowser b(nullptr, "DE-Vezer", QPixmap());
    b.setBrowserType(1); // no kind letter for mail
    const QString address = QStringLiteral("a\"$(touch x)@y");
    QCOMPARE(received([&] { b.sendMail(address); }), QStringList{"mailto:" + address});
    // received() returns as soon as args.out is there; the pause gives a stray touch time to show.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(QStringLiteral("x")));
}

QTEST_MAIN(BrowserTest)
#include "qvxtbrowser_test.moc"
