// The settings manager and the local settings file: reads with defaults,
// batches and the order of the announcements, the file's exact bytes,
// escapes, the marker "dovar.ini", the kept-password rule and a failed
// write that must leave the old file whole.
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstoragelocal.h"
#include "client/core/settingsdefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <jx_test_paths.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A local storage that counts its saves.
class CountingLocal : public QvxtSettingsStorageLocal
{
  public:
    // The name leads to the file ~/.qt/jxclient, which the tests read back directly.
    CountingLocal() : QvxtSettingsStorageLocal(QStringLiteral("jxclient")) {}
    bool save() override
    {
        // Counted before the real save, so a save that fails counts as well.
        ++saves;
        return QvxtSettingsStorageLocal::save();
    }
    int saves = 0;
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int modeOf(const QString &path)
{
    struct stat st {
    };
    // The mask drops the file type and keeps the permission bits; -1 for a failed stat() equals no
    // real mode.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A read of a catalogued key with a literal group, key and default, found
// in the client's sources: the manager's own reads (an omitted default is
// the empty text, 0 or the empty list) and the readers' small wrappers
// called as name("group", "key", default).
struct LiteralRead {
    // File and line as "file:line"; it names the test row and opens the mismatch message.
    QString where;
    QString group;
    QString key;
    // Without its quotes. An omitted or empty text or list default is the empty text here, an
    // omitted number is "0".
    QString def;
    bool num; // read as a number
};

// Works in two passes: the Qt string wrappers are stripped to bare literals, then one pattern
// finds each call with a literal group and key. A default that is neither a literal nor one of the
// empty forms keeps the pattern from reaching the closing bracket, so such a call is passed over.
QList<LiteralRead> literalReads(QString text, const QString &file)
{
    static const QRegularExpression wrapped(QStringLiteral(
        R"re((?:QStringLiteral|QLatin1String|QString::fromLatin1|QString::fromUtf8)\s*\(\s*("[^"\\]*")\s*\))re"));
    // Captures the function name, group, key and, if given, the default with its quotes. Literals
    // holding a backslash do not match.
    static const QRegularExpression call(QStringLiteral(
        R"re(\b(\w+)\s*\(\s*"([^"\\]*)"\s*,\s*"([^"\\]*)"\s*(?:,\s*("[^"\\]*"|-?\d+|QString\(\)|QStringList\(\)|\{\})\s*)?\))re"));
    text.replace(wrapped, QStringLiteral("\\1"));
    QList<LiteralRead> reads;
    for (auto it = call.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        // The manager's own three readers count even with the default omitted. Any other name must
        // pass a default and must not look like a writer: "rite" catches both write and Write, and
        // "set" followed by a capital catches setDefault but lets a reader called setting through.
        const bool direct = name == "readEntry" || name == "readNumEntry" || name == "readListEntry";
        if (!direct && (m.captured(4).isNull() || name.contains("rite") ||
                        (name.startsWith("set") && name.size() > 3 && name[3].isUpper())))
            continue;
        // Drops calls that merely happen to take two strings: only pairs found in the catalogue
        // are reads of a setting.
        if (!findSettingDefault(m.captured(2), m.captured(3)))
            continue;
        QString def = m.captured(4);
        if (def.startsWith('"'))
            def = def.mid(1, def.size() - 2);
        else if (def.isNull() && name == "readNumEntry")
            def = QStringLiteral("0");
        else if (def == "QString()" || def == "QStringList()" || def == "{}" || def.isNull())
            def.clear();
        const int line = int(text.left(m.capturedStart()).count(u'\n')) + 1;
        // For a wrapper the form of the default decides: 50 makes it a number, "12" in quotes a
        // text.
        const bool num = name == "readNumEntry" || (!direct && !m.captured(4).startsWith('"') &&
                                                    m.captured(4).contains(QRegularExpression("^-?\\d+$")));
        reads.append({file + ':' + QString::number(line), m.captured(2), m.captured(3), def, num});
    }
    return reads;
}

// Empty when the literal is the catalogue's default or one its row's note
// names for a reader that deliberately passes another.
QString defaultMismatch(const LiteralRead &read)
{
    const SettingDefault *row = findSettingDefault(read.group, read.key);
    // A literal read of a key without a catalogued default is reported too, since there is nothing
    // it could agree with.
    if (!row || !row->def)
        return QStringLiteral("the catalogue has no default for %1:%2").arg(read.group, read.key);
    const QString def = QString::fromUtf8(row->def);
    const QString note = QString::fromUtf8(row->note);
    bool same = false;
    // A text row read through readNumEntry() is compared by number as well; a catalogue text that
    // is no number then counts as 0, as it would when read.
    if (row->form == SettingForm::Int || read.num) {
        bool ok = false;
        const int value = read.def.isEmpty() ? 0 : read.def.toInt(&ok);
        // A number too large for int is a mismatch. Otherwise it must equal the default or stand
        // alone in the note: 50 is found in "or 50", but not in "150", "500" or "#50".
        same = (read.def.isEmpty() || ok) &&
               (value == def.toInt() ||
                note.contains(QRegularExpression(QStringLiteral("(^|[^\\w#])%1\\b").arg(value))));
    } else {
        // A deviating text counts as noted only if the note has it in quotes; for the empty text
        // the word "empty" is enough.
        same = read.def == def || note.contains('"' + read.def + '"') ||
               (read.def.isEmpty() && note.contains(QStringLiteral("empty")));
    }
    if (same)
        return {};
    return QStringLiteral("%1 reads %2:%3 with \"%4\", the catalogue has \"%5\"")
        .arg(read.where, read.group, read.key, read.def, def);
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so every run
// starts with a fresh home and no settings file. Most tests take their manager from make(), write
// through it, and compare the bytes on disk or what a second manager loads.
class SettingsManagerTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void reads();
    void escapesRoundTrip_data();
    void escapesRoundTrip();
    void goldenFile();
    void loadTolerance();
    void batchOrder();
    void writesInsideAnnouncement();
    void dovarMarker();
    void passwordKeptOnlyWhenAsked();
    void failedWriteKeepsOldFile();
    void destructionSavesPending();
    void defaultsCatalogue();
    void literalDefaultsScanner_data();
    void literalDefaultsScanner();
    void literalDefaults_data();
    void literalDefaults();

  private:
    // The caller owns the manager returned. The optional pointer gives access to the save counter.
    QvxtSettingsManager *make(CountingLocal **local = nullptr);
    QTemporaryDir *m_home = nullptr;
    QString m_oldHome;
    QString m_oldCwd;
};

void SettingsManagerTest::init()
{
    // A new directory for each run; a member object would carry files from one test to the next.
    m_home = new QTemporaryDir;
    m_oldHome = qEnvironmentVariable("HOME");
    // QDir::homePath() follows HOME on Unix, so the storage and the paths built in the tests both
    // land in the temporary directory and the user's own settings stay untouched.
    qputenv("HOME", m_home->path().toUtf8());
    m_oldCwd = QDir::currentPath();
    // The marker dovar.ini is looked for in the working directory; an empty one makes sure that
    // saving is on unless a test creates the marker.
    QDir::setCurrent(m_home->path());
}

void SettingsManagerTest::cleanup()
{
    // Working directory and HOME go back first, so that neither points into the directory deleted
    // last.
    QDir::setCurrent(m_oldCwd);
    qputenv("HOME", m_oldHome.toUtf8());
    delete m_home;
}

QvxtSettingsManager *SettingsManagerTest::make(CountingLocal **local)
{
    auto *manager = createSettingsManager();
    auto *counting = new CountingLocal;
    // Takes the place of the "local" storage the factory set up, so the saves pass through the
    // counter.
    manager->registerStorage(QStringLiteral("local"), counting);
    if (local)
        *local = counting;
    return manager;
}

void SettingsManagerTest::reads()
{
    QScopedPointer<QvxtSettingsManager> m(make());
    bool found = true;
    // Only an absent key yields the caller's default and clears the flag.
    QCOMPARE(m->readEntry("window", "docks", "def", &found), QStringLiteral("def"));
    QVERIFY(!found);
    m->writeEntry("window", "win_x", "abc");
    // The key exists, so the default of 50 is out of play and "abc" converts to 0. The empty text
    // below behaves the same.
    QCOMPARE(m->readNumEntry("window", "win_x", 50, &found), 0);
    QVERIFY(found);
    m->writeEntry("window", "win_x", "");
    QCOMPARE(m->readNumEntry("window", "win_x", 50), 0);
    // An empty list is stored as the empty text, which reads back as one empty item. The default
    // {"x"} is not used, because the key now exists.
    m->writeListEntry("system", "locked_numbers", {});
    QCOMPARE(m->readListEntry("system", "locked_numbers", {"x"}), QStringList{QString()});
    // The bar separates items, and an empty item between two bars is kept, giving three items.
    m->writeEntry("system", "locked_numbers", "a||b");
    QCOMPARE(m->readListEntry("system", "locked_numbers"), (QStringList{"a", "", "b"}));
    // The length is given because the data begins with a NUL, where a constructor without it would
    // stop: three raw bytes, a blank, six letters and a line feed make 11.
    const QByteArray bytes("\x00\x10\xfe binary\n", 11);
    m->writeBinaryEntry("odbc", "assignment", bytes);
    QCOMPARE(m->readBinaryEntry("odbc", "assignment"), bytes);
    QCOMPARE(m->readBinaryEntry("odbc", "nothing", &found), QByteArray());
    QVERIFY(!found);
}

void SettingsManagerTest::escapesRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    // Four characters, a backslash and an n among them; they must not come back as a line feed.
    QTest::newRow("backslash n as text") << "a\\nb";
    QTest::newRow("line feed") << "a\nb";
    QTest::newRow("carriage return") << "a\rb\r\n";
    QTest::newRow("equals and colon") << "k=v:w==";
    QTest::newRow("trailing backslash") << "end\\";
    // Five characters: a backslash, an r, a real CR and two backslashes. An escape that did not
    // double the backslash would confuse the first pair with the CR.
    QTest::newRow("backslash r and real CR") << "\\r\r\\\\";
    QTest::newRow("blanks kept") << "  two  ";
    QTest::newRow("UTF-8") << QStringLiteral("Grüße ☎");
}

void SettingsManagerTest::escapesRoundTrip()
{
    QFETCH(QString, value);
    {
        // This manager is gone before the next one loads, so the values compared below can only
        // have come through the file.
        QScopedPointer<QvxtSettingsManager> m(make());
        m->writeEntry("window", "docks", value);
        m->writeEntry("server", "profile", value);
    }
    QScopedPointer<QvxtSettingsManager> m(make());
    m->loadAll();
    QCOMPARE(m->readEntry("window", "docks"), value);
    QCOMPARE(m->readEntry("server", "profile"), value);
    // One value, one line.
    QCOMPARE(fileBytes(QDir::homePath() + "/.qt/jxclient").count('\n'), 2);
}

void SettingsManagerTest::goldenFile()
{
    QScopedPointer<QvxtSettingsManager> m(make());
    // One batch, so that the file compared below comes from a single save of all the local values.
    m->beginUpdate();
    m->writeEntry("window", "win_w", "640");
    m->writeEntry("server", "host", "127.0.0.1");
    m->writeEntry("server", "user", "admin");
    m->writeEntry("server", "password", "se=cret\\n\n");
    m->writeListEntry("system", "locked_numbers", {"110", "112"});
    m->writeEntry("window", "docks", "a\rb");
    // Server groups and the unmapped group never reach the file.
    m->writeEntry("preferences", "idle", "300");
    m->writeListEntry("bookmarks", "list", {"x"});
    m->writeListEntry("chat", "ignorelist", {"y"});
    // ODBC has no storage and lives in memory alone, which is why the read after the batch still
    // finds it.
    m->writeEntry("ODBC", "enable", "1");
    m->endUpdate();
    QCOMPARE(m->readEntry("ODBC", "enable"), QStringLiteral("1"));

    const QString path = QDir::homePath() + "/.qt/jxclient";
    // Compared byte for byte: a change to the order of keys, the escapes or the line ends must
    // also change the stored sample.
    QCOMPARE(fileBytes(path), fileBytes(JX_SOURCE_DIR "/client/core/tests"
                                                      "/settings_golden.txt"));
    // The file can hold server:password, so group and others get no access to it or to its
    // directory.
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(modeOf(QDir::homePath() + "/.qt"), 0700);
    // No temporary file is left beside it.
    QCOMPARE(QDir(QDir::homePath() + "/.qt").entryList(QDir::Files), QStringList{"jxclient"});
}

void SettingsManagerTest::loadTolerance()
{
    QDir().mkpath(QDir::homePath() + "/.qt");
    QFile file(QDir::homePath() + "/.qt/jxclient");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written by hand to hold what the manager itself would not write: a CR LF line end, a line
    // without "=", blanks around "=", foreign groups, an unknown escape and an empty last line.
    file.write("window:win_x=12\r\n"
               "no equals sign\n"
               "window:docks = spaced\n"
               "preferences:idle=99\n"
               "unknown:key=1\n"
               "window:lookup_header=a\\qb\\\\n\n");
    file.close();
    QScopedPointer<QvxtSettingsManager> m(make());
    QSignalSpy groups(m.data(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    m->loadAll();
    QCOMPARE(m->readNumEntry("window", "win_x", 0), 12);
    // The key is all that stands before "=", blanks included, so it is "docks " here, and the
    // value keeps its leading blank.
    QCOMPARE(m->readEntry("window", "docks ", "-"), QStringLiteral(" spaced"));
    // The file has a\qb\\n. The unknown escape \q stays as it is, the double backslash becomes
    // one, and the n after it is plain text.
    QCOMPARE(m->readEntry("window", "lookup_header"), QStringLiteral("a\\qb\\n"));
    // Keys of groups kept elsewhere or nowhere are not taken from the file.
    QCOMPARE(m->readEntry("preferences", "idle", "-"), QStringLiteral("-"));
    QCOMPARE(m->readEntry("unknown", "key", "-"), QStringLiteral("-"));
    // The whole load makes one announcement, naming just the group from which keys were taken.
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first().first().toStringList(), QStringList{"window"});
}

void SettingsManagerTest::batchOrder()
{
    CountingLocal *local = nullptr;
    QScopedPointer<QvxtSettingsManager> m(make(&local));
    QStringList log;
    connect(m.data(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), this,
            [&log, local](const QStringList &groups) {
                // The save count is taken at the moment of the signal, so "saves:1" proves that
                // the file was written before anyone was told.
                log << "list:" + groups.join(',') + " saves:" + QString::number(local->saves);
            });
    connect(m.data(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), this,
            [&log](const QString &group) { log << "group:" + group; });
    m->beginUpdate();
    m->writeNumEntry("window", "win_x", 10);
    m->writeNumEntry("system", "std_browser", 1);
    m->writeNumEntry("window", "win_y", 20);
    QCOMPARE(local->saves, 0);
    QVERIFY(log.isEmpty());
    m->endUpdate();
    QCOMPARE(local->saves, 1);
    // Groups come in the order of their first write, and window comes once although two of its
    // keys changed. The list signal precedes the signals for single groups.
    QCOMPARE(log, (QStringList{"list:window,system saves:1", "group:window", "group:system"}));

    // The same value again: no save, no signal.  An empty text to an absent
    // key: nothing announced, but the key is written at the next save.
    log.clear();
    m->writeNumEntry("window", "win_x", 10);
    m->writeEntry("window", "docks", "");
    QCOMPARE(local->saves, 1);
    QVERIFY(log.isEmpty());
    m->writeNumEntry("window", "win_x", 11);
    // The empty docks value from before goes along with the save that win_x caused.
    QVERIFY(fileBytes(local->fileName()).contains("window:docks=\n"));

    // A server group changes nothing on disk.
    const QByteArray before = fileBytes(local->fileName());
    m->writeNumEntry("preferences", "idle", 5);
    QCOMPARE(fileBytes(local->fileName()), before);
    // One save for the batch and one for win_x = 11; the write to preferences added none.
    QCOMPARE(local->saves, 2);
}

void SettingsManagerTest::writesInsideAnnouncement()
{
    QScopedPointer<QvxtSettingsManager> m(make());
    QStringList log;
    connect(m.data(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), this,
            [&log, &m](const QStringList &groups) {
                log << "list:" + groups.join(',');
                // A write made while the list signal is being delivered starts no second list
                // signal. Its group joins the single-group signals that follow, as the expected
                // log shows.
                m->writeNumEntry("callsettings", "headset", 1);
            });
    connect(m.data(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), this,
            [&log](const QString &group) { log << "group:" + group; });
    m->writeNumEntry("window", "win_x", 1);
    QCOMPARE(log, (QStringList{"list:window", "group:window", "group:callsettings"}));
    // Nothing may stay pending, or the next unrelated write would announce these groups again.
    QVERIFY(m->changedGroups().isEmpty());
}

void SettingsManagerTest::dovarMarker()
{
    // Must exist before the manager is created, as the new manager already reports saving as off.
    // An empty file is enough.
    QFile marker(QDir::currentPath() + "/dovar.ini");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QString path = QDir::homePath() + "/.qt/jxclient";
    QScopedPointer<QvxtSettingsManager> m(createSettingsManager());
    QVERIFY(!m->savingEnabled());
    QSignalSpy spy(m.data(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged));
    m->writeNumEntry("window", "win_x", 1);
    m->writeNumEntry("window", "win_y", 2);
    // With saving off the changes are still announced; only the file is left out.
    QCOMPARE(spy.size(), 2);
    QVERIFY(!QFile::exists(path));
    m->setSavingEnabled(true);
    m->writeNumEntry("window", "win_w", 3);
    // The save also brings in the two values written while saving was off. Lines are sorted by
    // key, so win_w comes first although it was written last.
    QCOMPARE(fileBytes(path), QByteArray("window:win_w=3\nwindow:win_x=1\nwindow:win_y=2\n"));
}

void SettingsManagerTest::passwordKeptOnlyWhenAsked()
{
    const QString path = QDir::homePath() + "/.qt/jxclient";
    QScopedPointer<QvxtSettingsManager> m(make());
    // In one batch, so that no save can happen between the password and the switch that keeps it
    // out of the file.
    m->beginUpdate();
    m->writeNumEntry("server", "ask_password", 1);
    m->writeEntry("server", "password", "typed-at-prompt");
    m->endUpdate();
    QVERIFY(!fileBytes(path).contains("password=typed"));
    QVERIFY(!fileBytes(path).contains("typed-at-prompt"));
    // The user switches asking off and keeps the password.
    m->writeNumEntry("server", "ask_password", 0);
    QVERIFY(fileBytes(path).contains("server:password=typed-at-prompt\n"));
}

void SettingsManagerTest::failedWriteKeepsOldFile()
{
    const QString path = QDir::homePath() + "/.qt/jxclient";
    QScopedPointer<QvxtSettingsManager> m(make());
    m->writeEntry("window", "docks", "old");
    const QByteArray old = fileBytes(path);
    QCOMPARE(old, QByteArray("window:docks=old\n"));

    // A write that fails half-way (the file size limit holds for root too).
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the test
    // process.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The new content is 514 bytes: 13 for "window:docks=", 500 letters and a line feed. At 64 the
    // write breaks off part-way. Only the soft limit is lowered, so that the old one can be set
    // again without privileges.
    small.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    m->writeEntry("window", "docks", QString(500, u'n'));
    // Restored before any check, because the limit holds for every file this process writes, a
    // test report included.
    setrlimit(RLIMIT_FSIZE, &saved);
    QCOMPARE(fileBytes(path), old);
    QCOMPARE(QDir(QDir::homePath() + "/.qt").entryList(QDir::Files), QStringList{"jxclient"});
    // The value stays in memory and is written at the next save.
    QCOMPARE(m->readEntry("window", "docks").size(), 500);

    // Root is not bound by directory permissions, so the case cannot be produced there.
    if (::geteuid() != 0) {
        QFile::setPermissions(QDir::homePath() + "/.qt", QFile::ReadOwner | QFile::ExeOwner);
        m->writeEntry("window", "docks", "unwritable");
        QFile::setPermissions(QDir::homePath() + "/.qt",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(fileBytes(path), old);
    }
    m->writeEntry("window", "win_x", "1");
    QCOMPARE(fileBytes(path), "window:docks=" + QByteArray(500, 'n') + "\nwindow:win_x=1\n");

    // A home whose ".qt" cannot be made: nothing written, nothing lost.
    QFile blocker(QDir::homePath() + "/blocked");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // HOME now names a plain file, so no directory can be made below it, not even by root.
    // cleanup() sets HOME back.
    qputenv("HOME", (QDir::homePath() + "/blocked").toUtf8());
    m->writeEntry("window", "win_x", "2");
    QCOMPARE(m->readEntry("window", "win_x"), QStringLiteral("2"));
}

void SettingsManagerTest::destructionSavesPending()
{
    const QString path = QDir::homePath() + "/.qt/jxclient";
    {
        // There is no endUpdate() on purpose: the scope ends with the batch still open, and the
        // destructor has to write what is pending.
        QScopedPointer<QvxtSettingsManager> m(make());
        m->beginUpdate();
        m->writeEntry("window", "docks", "in an open batch");
    }
    QCOMPARE(fileBytes(path), QByteArray("window:docks=in an open batch\n"));
}

void SettingsManagerTest::defaultsCatalogue()
{
    // First start: the start-up's three values; the rest read as defaults.
    {
        QScopedPointer<QvxtSettingsManager> m(make());
        m->loadAll();
        QCOMPARE(m->readEntry("server", "host", ""), QString());
        m->setDefault("server", "host", "127.0.0.1");
        m->setDefault("server", "user", "admin");
        m->setDefault("server", "password", "");
    }
    QScopedPointer<QvxtSettingsManager> m(make());
    m->loadAll();
    // The empty password changed nothing, so it reaches the file with the
    // next save of the local storage.
    QCOMPARE(fileBytes(QDir::homePath() + "/.qt/jxclient"),
             QByteArray("server:host=127.0.0.1\nserver:user=admin\n"));
    // Writing the empty password triggers no save by itself; the write of win_x does, and then
    // both lines appear.
    m->writeEntry("server", "password", "");
    m->writeNumEntry("window", "win_x", 50);
    QCOMPARE(fileBytes(QDir::homePath() + "/.qt/jxclient"),
             QByteArray("server:host=127.0.0.1\nserver:password=\nserver:user=admin\nwindow:win_x=50\n"));
    // win_w was never written, so 450 comes from the catalogue, while host below comes from the
    // file.
    QCOMPARE(settingNum(m.data(), "window", "win_w"), 450);
    QCOMPARE(settingNum(m.data(), "autodial", "try_count"), 5);
    QCOMPARE(settingText(m.data(), "server", "host"), QStringLiteral("127.0.0.1"));
    QCOMPARE(settingText(m.data(), "system", "date_format_cl"), QStringLiteral("hh:mm dd.MM.yy"));
    QCOMPARE(settingNum(m.data(), "server", "http_port"), 5080);
    QCOMPARE(settingList(m.data(), "bookmarks", "list"), QStringList());

    // Sixteen groups, each mapped to its storage; every key belongs to one
    // of them (or to the memory-only group ODBC) and appears once.
    QCOMPARE(std::size(kSettingGroups), size_t(16));
    std::set<QString> groups, keys;
    for (const SettingGroup &g : kSettingGroups) {
        groups.insert(g.group);
        // groupBelongsTo() takes a full "group:key" name; the key part x is arbitrary, as the
        // group decides.
        QVERIFY(m->groupBelongsTo(QString(g.group) + ":x", m->storage(g.storage)));
    }
    QCOMPARE(m->groupsOf(m->storage("server")), (QStringList{"bookmarks", "chat", "preferences"}));
    QVERIFY(!m->groupBelongsTo("ODBC:enable", m->storage("local")));
    for (const SettingDefault *row = settingDefaultsBegin(); row != settingDefaultsEnd(); ++row) {
        QVERIFY2(groups.count(row->group) || QString(row->group) == "ODBC", row->group);
        // insert() reports false for a pair already present, so a duplicate row fails and is
        // named.
        QVERIFY2(keys.insert(QString(row->group) + ':' + row->key).second, row->key);
        // toInt() also gives 0 for text that is no number, so a result of 0 is accepted only when
        // the text is exactly "0".
        if (row->form == SettingForm::Int && row->def)
            QVERIFY2(QString(row->def).toInt() != 0 || QString(row->def) == "0", row->key);
    }
}

void SettingsManagerTest::literalDefaultsScanner_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("reads");
    QTest::addColumn<bool>("agrees");
    QTest::newRow("num agrees")
        << R"(s->readNumEntry(QStringLiteral("autodial"), QStringLiteral("rings"), 5);)" << 1 << true;
    // The call runs over a line break, which the pattern must allow for.
    QTest::newRow("num differs") << R"(s->readNumEntry(QStringLiteral("autodial"),
        QStringLiteral("rings"), 6);)"
                                 << 1 << false;
    // An omitted number counts as 0, which differs from the catalogue's 450.
    QTest::newRow("omitted num") << R"(s->readNumEntry("window", "win_w");)" << 1 << false;
    QTest::newRow("text differs")
        << R"(s->readEntry(QLatin1String("ldap"), QLatin1String("path"), QString());)" << 1 << false;
    QTest::newRow("noted default") << R"(s->readEntry("ldap", "args", QStringLiteral("-x"));)" << 1 << true;
    QTest::newRow("noted int") << R"(numEntry("statussettings", "pixsize", 50))" << 1 << true;
    QTest::newRow("wrapper differs") << R"(numSetting("window", "browser_w", 800))" << 1 << false;
    QTest::newRow("text read as number") << R"(s->readNumEntry("preferences", "client", 0))" << 1 << true;
    QTest::newRow("list agrees") << R"(s->readListEntry("chat", "ignorelist", {}))" << 1 << true;
    // The name begins with "set" but goes on in lower case, so it must not be skipped as a setter.
    QTest::newRow("wrapper named setting")
        << R"(setting("preferences", "client", QStringLiteral("12")))" << 1 << false;
    // In the rows with 0 reads the comparing loop does not run, and "agrees" has no effect.
    QTest::newRow("write ignored") << R"(s->writeNumEntry("window", "win_w", 1))" << 0 << true;
    QTest::newRow("unknown key") << R"(s->readNumEntry("window", "nothing", 7))" << 0 << true;
    QTest::newRow("variable default") << R"(s->readNumEntry("window", "win_w", def))" << 0 << true;
}

void SettingsManagerTest::literalDefaultsScanner()
{
    QFETCH(QString, source);
    QFETCH(int, reads);
    QFETCH(bool, agrees);
    const QList<LiteralRead> found = literalReads(source, "x.cpp");
    // The count is checked first, as the loop below would pass on an empty list.
    QCOMPARE(found.size(), reads);
    for (const LiteralRead &read : found)
        QCOMPARE(defaultMismatch(read).isEmpty(), agrees);
}

void SettingsManagerTest::literalDefaults_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("num");
    // Climbs from client/core/tests to client. The path is cleaned so that its length can be used
    // to cut the prefix off each file's path: client/core/x.cpp becomes core/x.cpp.
    const QString root = QDir::cleanPath(QStringLiteral(JX_SOURCE_DIR "/client/core/tests"
                                                                      "/../.."));
    int count = 0;
    QDirIterator it(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() + 1);
        // Tests pass defaults of their own choosing, such as "def" for window:docks in reads().
        // The catalogue and the settings classes themselves are left out as well.
        if (rel.contains("/tests/") || rel.startsWith("core/settingsdefaults") ||
            rel.startsWith("core/qvxtsettings"))
            continue;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const LiteralRead &read : literalReads(QString::fromUtf8(file.readAll()), rel)) {
            // Each read becomes a row of its own, so one wrong default does not hide the others
            // and the row name says where it is.
            QTest::newRow(qPrintable(read.where))
                << read.group << read.key << read.def << read.where << read.num;
            ++count;
        }
    }
    // A scanner that finds nothing would pass vacuously.
    QVERIFY(count > 0);
}

void SettingsManagerTest::literalDefaults()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QString, def);
    QFETCH(QString, where);
    QFETCH(bool, num);
    // The order must follow the fields of LiteralRead: the first four are all strings, so a swap
    // would still compile.
    const QString mismatch = defaultMismatch({where, group, key, def, num});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_GUILESS_MAIN(SettingsManagerTest)
#include "settings_manager_test.moc"
