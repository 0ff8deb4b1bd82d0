// The translator: the binary language file (entries with a class and
// without), files cut short or holding entries over the limits, the
// language from LANG and the localized file names.
#include "client/core/qvxttranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Writes the low 16 bits of n, high byte first, so 1024 becomes 04 00. The largest length that
// fits is 65535 (ff ff); higher bits are dropped.
void putLength(QByteArray &out, int n)
{
    out += char((n >> 8) & 0xff);
    out += char(n & 0xff);
}

// Key and value each follow their own two-byte length, with no terminator: entry("a", "1") is the
// six bytes 00 01 'a' 00 01 '1'. A class is simply part of the key, as in "ConnectionTab:hangup".
QByteArray entry(const QByteArray &key, const QByteArray &value)
{
    QByteArray out;
    putLength(out, int(key.size()));
    out += key;
    putLength(out, int(value.size()));
    out += value;
    return out;
}

// The count is written as given and not compared with the entries, so a test can announce more
// than follow.
QByteArray lng(int count, const QByteArray &entries)
{
    QByteArray out;
    putLength(out, count);
    return out + entries;
}

// Opening for writing truncates, so a name can be reused for new contents. The QFile is closed
// when it goes out of scope, so the bytes are flushed before the caller loads the path.
QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir + u'/' + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

class TranslatorTest : public QObject
{
    Q_OBJECT
  private slots:
    void contextThenKey();
    void damagedFiles_data();
    void damagedFiles();
    void missingFile();
    void languageCode_data();
    void languageCode();
    void localizedFileName();

  private:
    // Shared by all test functions, so files written by one are still there for the next; the
    // directory goes with the test object.
    QTemporaryDir m_dir;
};

void TranslatorTest::contextThenKey()
{
    // The greeting is in Latin-1 bytes. Its literal is split because the hex escape would
    // otherwise take the following "e" as another digit.
    const QString path =
        writeFile(m_dir.path(), "pravik_de.lng",
                  lng(4, entry("ConnectionTab:hangup", "Auflegen") + entry("hangup", "Beenden") +
                             entry("greeting", "Gr\xfc\xdf"
                                               "e") +
                             entry("hangup", "Ende")));
    QvxtTranslator translator;
    QVERIFY(translator.load(path));
    // Four entries are stored, but "hangup" occurs twice, which leaves three keys.
    QCOMPARE(translator.count(), 3);
    QVERIFY(QCoreApplication::installTranslator(&translator));
    QCOMPARE(QCoreApplication::translate("ConnectionTab", "hangup"), QStringLiteral("Auflegen"));
    // A later entry replaces an earlier one of the same key.
    QCOMPARE(QCoreApplication::translate("LookupTab", "hangup"), QStringLiteral("Ende"));
    QCOMPARE(QCoreApplication::translate("LookupTab", "greeting"), QStringLiteral("Grüße"));
    // Without an entry the key itself shows.
    QCOMPARE(QCoreApplication::translate("LookupTab", "no_such_key"), QStringLiteral("no_such_key"));
    // A null string from the translator is what makes QCoreApplication::translate() fall back to
    // the source text.
    QVERIFY(translator.translate("LookupTab", "no_such_key").isNull());
    QCoreApplication::removeTranslator(&translator);
    QVERIFY(!translator.isEmpty());
}

void TranslatorTest::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("keys");
    const QByteArray a = entry("a", "1"), b = entry("b", "2");
    QTest::newRow("count larger than the entries") << lng(9, a + b) << QStringList{"a", "b"};
    // The full entry has nine bytes; the first four are the key length and two of the four key
    // bytes.
    QTest::newRow("ends inside a key") << lng(3, a + b + entry("cccc", "3").left(4)) << QStringList{"a", "b"};
    // Six bytes hold the key length, "c", the value length and just one of the four value bytes.
    QTest::newRow("ends inside a value") << lng(3, a + entry("c", "3333").left(6)) << QStringList{"a"};
    // The explicit size is needed: without it the array would end at the zero byte and be empty.
    QTest::newRow("ends after a key length") << lng(2, a + QByteArray("\x00", 1)) << QStringList{"a"};
    QTest::newRow("key of 64 bytes skipped whole")
        << lng(3, a + entry(QByteArray(64, 'k'), "x") + b) << QStringList{"a", "b"};
    QTest::newRow("key of 63 bytes kept")
        << lng(1, entry(QByteArray(63, 'k'), "x")) << QStringList{QString(63, u'k')};
    QTest::newRow("value of 1024 bytes skipped whole")
        << lng(3, a + entry("big", QByteArray(1024, 'v')) + b) << QStringList{"a", "b"};
    // The largest length two bytes can hold. Finding "b" afterwards shows that the whole value was
    // passed over and the length not taken as negative.
    QTest::newRow("value of 65535 bytes skipped whole")
        << lng(2, entry("huge", QByteArray(65535, 'v')) + b) << QStringList{"b"};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("half a count") << QByteArray("\x00", 1) << QStringList{};
}

// A damaged file still has to load successfully, keeping the complete entries within the limits.
void TranslatorTest::damagedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, keys);
    const QString path = writeFile(m_dir.path(), "damaged.lng", bytes);
    QvxtTranslator translator;
    QVERIFY(translator.load(path));
    QCOMPARE(translator.count(), keys.size());
    for (const QString &key : keys)
        QVERIFY2(!translator.translate("Any", key.toLatin1().constData()).isNull(), qPrintable(key));
    // No row stores the key "k", though two contain long runs of that letter, so a lookup must not
    // match on a prefix.
    QCOMPARE(translator.translate("Any", "k").size(), 0);
}

void TranslatorTest::missingFile()
{
    QvxtTranslator translator;
    QVERIFY(!translator.load(m_dir.path() + "/absent.lng"));
    QVERIFY(translator.isEmpty());
}

void TranslatorTest::languageCode_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("code");
    QTest::newRow("unset") << false << QByteArray() << "en";
    QTest::newRow("C") << true << QByteArray("C") << "en";
    QTest::newRow("de_DE") << true << QByteArray("de_DE.UTF-8") << "de";
    // The first two characters are taken with their case kept; "C" above gives "en" instead.
    QTest::newRow("POSIX") << true << QByteArray("POSIX") << "PO";
    // Set but empty gives an empty code, unlike the unset case, which gives "en".
    QTest::newRow("empty") << true << QByteArray("") << "";
}

void TranslatorTest::languageCode()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, lang);
    QFETCH(QString, code);
    const QByteArray saved = qgetenv("LANG");
    if (set)
        qputenv("LANG", lang);
    else
        qunsetenv("LANG");
    QCOMPARE(QvxtTranslator::languageCode(), code);
    qputenv("LANG", saved);
}

// The files are added one at a time and each check depends on those already present, so the order
// of the steps matters.
void TranslatorTest::localizedFileName()
{
    const QString cwd = QDir::currentPath();
    const QByteArray saved = qgetenv("LANG");
    // The names are looked up relative to the current directory.
    QDir::setCurrent(m_dir.path());
    qputenv("LANG", "fr_FR");
    // Neither file: the English name, unchecked.
    QCOMPARE(QvxtTranslator::localizedFileName("pravik", "lng", "en"), QStringLiteral("pravik_en.lng"));
    writeFile(m_dir.path(), "pravik_en.lng", lng(0, {}));
    QCOMPARE(QvxtTranslator::localizedFileName("pravik", "lng", "en"), QStringLiteral("pravik_en.lng"));
    writeFile(m_dir.path(), "pravik_de.lng", lng(0, {}));
    // LANG asks for "fr", which has no file yet, so the fallback language passed in decides.
    QCOMPARE(QvxtTranslator::localizedFileName("pravik", "lng", "de"), QStringLiteral("pravik_de.lng"));
    writeFile(m_dir.path(), "pravik_fr.lng", lng(0, {}));
    // Once the file for LANG exists it wins over the fallback, although pravik_de.lng is there
    // too.
    QCOMPARE(QvxtTranslator::localizedFileName("pravik", "lng", "de"), QStringLiteral("pravik_fr.lng"));
    qputenv("LANG", "");
    QCOMPARE(QvxtTranslator::localizedFileName("qt", "qm", "en"), QStringLiteral("qt_en.qm"));
    QCOMPARE(QvxtTranslator::dataPath(), QString());
    qputenv("LANG", saved);
    QDir::setCurrent(cwd);
}

// Creates a QCoreApplication, which installing a translator needs, without requiring a display.
QTEST_GUILESS_MAIN(TranslatorTest)
#include "translator_test.moc"
