// The ODBC data-source list through the driver manager loaded at run time,
// against odbc.ini files in a test directory (ODBCSYSINI, ODBCINI), checked
// against what unixODBC's own odbcinst lists.
#include "client/contacts/cdsncollection.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Points unixODBC at dir: system sources in dir/odbc.ini, user ones in dir/user.ini.
void useOdbcDir(const QString &dir, const QByteArray &system, const QByteArray &user)
{
    writeFile(dir + "/odbcinst.ini", "[SQLite3]\nDescription=SQLite3 ODBC Driver\n"
                                     "Driver=libsqlite3odbc.so\n");
    writeFile(dir + "/odbc.ini", system);
    writeFile(dir + "/user.ini", user);
    qputenv("ODBCSYSINI", dir.toLocal8Bit());
    qputenv("ODBCINI", (dir + "/user.ini").toLocal8Bit());
}

} // namespace

class CDSNCollectionTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void listsWhatOdbcinstLists();
    void kindsAndUnknownKind();
    void noSources();
    void noSourcesChild();
    void setUpAnswers_data();
    void setUpAnswers();
    void setUpAnswersChild_data() { setUpAnswers_data(); }
    void setUpAnswersChild();

  private:
    QTemporaryDir m_dir;
};

void CDSNCollectionTest::initTestCase()
{
    // Kept loaded past the collections' unloads, so the driver manager's own
    // caches are still named when the leak check runs at exit.
    static QLibrary keep(QStringLiteral("odbc"), 2);
    keep.setLoadHints(QLibrary::PreventUnloadHint);
    QVERIFY(keep.load());
}

void CDSNCollectionTest::listsWhatOdbcinstLists()
{
    // unixODBC reads its configuration paths once per process: one
    // directory serves every case here, the empty one runs in a child.
    useOdbcDir(m_dir.path(),
               "[alpha]\nDriver=SQLite3\nDatabase=/tmp/a.db\n\n[beta]\nDriver=SQLite3\nDatabase=/tmp/b.db\n",
               "[gamma]\nDriver=SQLite3\nDatabase=/tmp/c.db\n");
    QProcess odbcinst;
    odbcinst.start("odbcinst", {"-q", "-s"});
    QVERIFY(odbcinst.waitForFinished(10000));
    QStringList expected;
    for (const QByteArray &line : odbcinst.readAllStandardOutput().split('\n'))
        if (line.startsWith('[') && line.endsWith(']'))
            expected.append(QString::fromLatin1(line.mid(1, line.size() - 2)));
    QCOMPARE(expected.size(), 3);

    CDSNCollection dsn;
    QVERIFY2(dsn.libraryFile().contains("odbc"), qPrintable(dsn.libraryFile()));
    // unixODBC sets up with plain SQL_SUCCESS: nothing to report yet.
    QCOMPARE(dsn.returnCode(), 0);
    QCOMPARE(dsn.errorText(), QString());
    QStringList names;
    for (QString name = dsn.first(3); !name.isEmpty(); name = dsn.next())
        names.append(name);
    QCOMPARE(names, expected);
    QCOMPARE(dsn.returnCode(), 100);
    QCOMPARE(dsn.errorText(), QString("No more DSNs to enumerate"));
}

void CDSNCollectionTest::kindsAndUnknownKind()
{
    CDSNCollection dsn;
    QCOMPARE(dsn.first(1), QString("alpha"));
    QCOMPARE(dsn.returnCode(), 0);
    QCOMPARE(dsn.next(), QString("beta"));
    QCOMPARE(dsn.next(), QString());
    QCOMPARE(dsn.returnCode(), 100);
    QCOMPARE(dsn.first(2), QString("gamma"));
    QCOMPARE(dsn.first(4), QString());
    QCOMPARE(dsn.errorText(), QString("Unknown DSN type"));
    QCOMPARE(dsn.returnCode(), -1);
}

void CDSNCollectionTest::noSources()
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CDSN_EMPTY_DIR", dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"noSourcesChild"});
    QVERIFY(child.waitForFinished(20000));
    QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
}

void CDSNCollectionTest::noSourcesChild()
{
    const QString dir = qEnvironmentVariable("CDSN_EMPTY_DIR");
    if (dir.isEmpty())
        QSKIP("runs in the child process of noSources");
    useOdbcDir(dir, "", "");
    CDSNCollection dsn;
    QCOMPARE(dsn.first(3), QString());
    QCOMPARE(dsn.returnCode(), 100);
    QCOMPARE(dsn.errorText(), QString("No more DSNs to enumerate"));
}

void CDSNCollectionTest::setUpAnswers_data()
{
    // What SQLAllocHandle and SQLSetEnvAttr answer, and what the set-up
    // then leaves: only plain success goes on to the next call.
    QTest::addColumn<QString>("allocRc");
    QTest::addColumn<QString>("setEnvRc");
    QTest::addColumn<int>("returnCode");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("calls");
    QTest::newRow("success") << "0"
                             << "0" << 0 << ""
                             << "alloc setenv free ";
    QTest::newRow("alloc with info") << "1"
                                     << "0" << 1 << "SQLAllocHandle failed"
                                     << "alloc free ";
    QTest::newRow("alloc error") << "-1"
                                 << "0" << -1 << "SQLAllocHandle failed"
                                 << "alloc ";
    QTest::newRow("version with info") << "0"
                                       << "1" << 1 << "SQLSetEnvAttr failed to set ODBC version"
                                       << "alloc setenv free ";
}

void CDSNCollectionTest::setUpAnswers()
{
    QFETCH(QString, allocRc);
    QFETCH(QString, setEnvRc);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_LIBRARY_PATH", FAKE_IODBC_DIR);
    env.insert("FAKE_ODBC_ALLOC_RC", allocRc);
    env.insert("FAKE_ODBC_SETENV_RC", setEnvRc);
    env.insert("CDSN_FAKE_ROW", QTest::currentDataTag());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"setUpAnswersChild:" + QString::fromLatin1(QTest::currentDataTag())});
    QVERIFY(child.waitForFinished(20000));
    QVERIFY2(child.exitCode() == 0, child.readAll().constData());
}

void CDSNCollectionTest::setUpAnswersChild()
{
    if (qEnvironmentVariable("CDSN_FAKE_ROW").isEmpty())
        QSKIP("runs in the child processes of setUpAnswers");
    QFETCH(int, returnCode);
    QFETCH(QString, errorText);
    QFETCH(QString, calls);
    auto dsn = std::make_unique<CDSNCollection>();
    const QString file = dsn->libraryFile();
    QCOMPARE(dsn->returnCode(), returnCode);
    QCOMPARE(dsn->errorText(), errorText);
    // A second handle keeps the fake loaded past the collection, whose
    // destruction frees the environment it was given.
    QLibrary fake(file);
    QVERIFY(fake.load());
    auto callsMade = reinterpret_cast<const char *(*)()>(fake.resolve("fake_odbc_calls"));
    QVERIFY2(callsMade, qPrintable(file)); // the fake, found first by LD_LIBRARY_PATH
    dsn.reset();
    QCOMPARE(QString::fromLatin1(callsMade()), calls);
}

QTEST_GUILESS_MAIN(CDSNCollectionTest)
#include "cdsncollection_test.moc"
