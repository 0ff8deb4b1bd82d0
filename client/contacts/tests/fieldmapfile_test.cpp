// Field-map files: directives, pairs, duplicate names and hostile lines.
#include "client/contacts/fieldmapfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <jx_test_paths.h>

namespace
{

// Path of a map in the source tree. JX_SOURCE_DIR is a string literal joined at compile time, so
// the tests find their maps from whatever directory they are started in.
QString fixture(const char *name)
{
    return QStringLiteral(JX_SOURCE_DIR "/client/contacts/tests"
                                        "/maps/") +
           QLatin1String(name);
}

} // namespace

// Loads maps from the source tree, or ones written to a temporary directory, and compares what
// FieldMapFile reports. Loading fills two views that the tests check against each other: the pairs
// by index, in file order with duplicates kept, and the lookups by name, where a later pair
// replaces an earlier one.
class FieldMapFileTest : public QObject
{
    Q_OBJECT
  private slots:
    void missingFileLeavesDefaults();
    void directives_data();
    void directives();
    void pairs();
    void hostileLinesAreSkipped();
    void separatorSetting_data();
    void separatorSetting();
    void readInfo();
    void infoInTheUsersLanguage_data();
    void infoInTheUsersLanguage();
    void crLfReadsAsLf();
};

// The first load fills the object, so the second proves that a failed load also clears the old
// pairs and directives instead of leaving them in place.
void FieldMapFileTest::missingFileLeavesDefaults()
{
    FieldMapFile map;
    QVERIFY(map.load(fixture("edges.map")));
    QVERIFY(!map.load(fixture("does_not_exist.map")));
    QCOMPARE(map.count(), 0);
    QCOMPARE(map.separator(), QString(";"));
    QCOMPARE(map.mode(), QString("key"));
    QVERIFY(map.header());
    QCOMPARE(map.info(), QString(""));
    QVERIFY(!map.contains("contact_name"));
}

void FieldMapFileTest::directives_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("header");
    QTest::addColumn<int>("count");
    QTest::newRow("edge cases") << "edges.map"
                                << "Edge cases"
                                << ","
                                << "pos" << false << 6;
    QTest::newRow("tab, header text beginning with 1") << "tab.map"
                                                       << "Tabbed"
                                                       << "\t"
                                                       << "key" << true << 0;
    QTest::newRow("header text not beginning with 1") << "header_text.map"
                                                      << "Header words"
                                                      << ";"
                                                      << "key" << false << 0;
    // An empty directive is not the same for both settings: the separator falls back to ";", while
    // the header is turned off, although it is on when no map is loaded.
    QTest::newRow("header and separator empty") << "header_empty.map"
                                                << "Header empty"
                                                << ";"
                                                << "key" << false << 0;
    QTest::newRow("a directive twice takes the last") << "twice.map"
                                                      << "Twice"
                                                      << "|"
                                                      << "other" << true << 0;
}

void FieldMapFileTest::directives()
{
    FieldMapFile map;
    QFETCH(QString, file);
    // The temporary from toLatin1() lives until the end of the full expression, so the pointer is
    // valid while fixture() reads it.
    QVERIFY(map.load(fixture(file.toLatin1().constData())));
    QFETCH(QString, info);
    QCOMPARE(map.info(), info);
    QFETCH(QString, separator);
    QCOMPARE(map.separator(), separator);
    QFETCH(QString, mode);
    QCOMPARE(map.mode(), mode);
    QFETCH(bool, header);
    QCOMPARE(map.header(), header);
    QFETCH(int, count);
    QCOMPARE(map.count(), count);
}

void FieldMapFileTest::pairs()
{
    FieldMapFile map;
    QVERIFY(map.load(fixture("edges.map")));
    // Two "=", no "=" and the empty line add nothing and keep the index.
    QCOMPARE(map.leftAt(0), QString("contact_name"));
    QCOMPARE(map.rightAt(0), QString("Name"));
    QCOMPARE(map.leftAt(1), QString("fon_business"));
    QCOMPARE(map.leftAt(2), QString("fon_business"));
    // Both pairs of the shared name remain reachable by index, so count() includes the duplicate.
    QCOMPARE(map.rightAt(1), QString("Phone"));
    // The later pair of a shared left name wins in the name tables.
    QCOMPARE(map.mapped("fon_business"), QString("Tel"));
    // The name leads to the index of the later pair, 2, in agreement with mapped().
    QCOMPARE(map.indexOf("fon_business"), 2);
    QCOMPARE(map.reverseMapped("Phone"), QString("fon_business"));
    // The duplicates have different right names, so both of them lead back to the same left name.
    QCOMPARE(map.reverseMapped("Tel"), QString("fon_business"));
    // A name followed by "=" pairs with the empty text.
    QVERIFY(map.contains("email_private"));
    QCOMPARE(map.mapped("email_private"), QString(""));
    QCOMPARE(map.indexOf("email_private"), 3);
    // An empty left name still makes a pair and takes an index.
    QCOMPARE(map.leftAt(4), QString(""));
    QCOMPARE(map.rightAt(4), QString("empty left"));
    // Names as written: blanks kept, case matters.
    QCOMPARE(map.mapped(" Blank "), QString(" kept "));
    QVERIFY(!map.contains("Blank"));
    QVERIFY(!map.contains("Contact_name"));
    // Unknown names map to themselves; unknown indexes are empty.
    QCOMPARE(map.mapped("web_private"), QString("web_private"));
    QCOMPARE(map.reverseMapped("Fax"), QString("Fax"));
    // mapped() alone cannot tell an unknown name from one that maps to itself; indexOf() with -1
    // or contains() can.
    QCOMPARE(map.indexOf("web_private"), -1);
    // With six pairs the indexes run from 0 to 5, so 6 is the first one past the end.
    QCOMPARE(map.leftAt(6), QString(""));
    QCOMPARE(map.rightAt(-1), QString(""));
}

void FieldMapFileTest::hostileLinesAreSkipped()
{
    FieldMapFile map;
    QVERIFY(map.load(fixture("hostile.map")));
    // Only the one well-formed pair may be left; a skipped line takes no index.
    QCOMPARE(map.count(), 1);
    QCOMPARE(map.leftAt(0), QString("contact_name"));
    QCOMPARE(map.mapped("contact_name"), QString("Name"));
}

void FieldMapFileTest::separatorSetting_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("effective");
    // The tab is given as the word <tab> and stored as the character itself; other text is taken
    // literally.
    QTest::newRow("tab") << "<tab>"
                         << "\t";
    QTest::newRow("comma") << ","
                           << ",";
    QTest::newRow("typed text unchanged") << "||"
                                          << "||";
    QTest::newRow("empty keeps ;") << ""
                                   << ";";
}

void FieldMapFileTest::separatorSetting()
{
    FieldMapFile map;
    // Sets another separator first, so the empty row shows that empty text goes back to ";" and
    // does not keep the | set before.
    map.setSeparator("|");
    QFETCH(QString, given);
    map.setSeparator(given);
    QFETCH(QString, effective);
    QCOMPARE(map.separator(), effective);
}

// readInfo() is static and gets the text without a loaded map. Where noinfo.map is read, the first
// line of the file stands in for the info.
void FieldMapFileTest::readInfo()
{
    QCOMPARE(FieldMapFile::readInfo(fixture("edges.map")), QString("Edge cases"));
    QCOMPARE(FieldMapFile::readInfo(fixture("noinfo.map")), QString("first line"));
    QCOMPARE(FieldMapFile::readInfo(fixture("none.map")), QString(""));
}

void FieldMapFileTest::infoInTheUsersLanguage_data()
{
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("info");
    // The language is the part of LANG before the underscore: de_DE.UTF-8 selects #info_de. The
    // map has no #info_en, so English gets the plain #info.
    QTest::newRow("German") << QByteArray("de_DE.UTF-8") << "Kontakte";
    QTest::newRow("English") << QByteArray("en_GB.UTF-8") << "Contacts";
    QTest::newRow("unset") << QByteArray() << "Contacts";
    // A name after the first pair is not read: the directives end there.
    QTest::newRow("French, too late") << QByteArray("fr_FR") << "Contacts";
}

// The map list and the loaded map name a map in the user's language where
// the map has a name in it.
void FieldMapFileTest::infoInTheUsersLanguage()
{
    QFETCH(QByteArray, lang);
    QFETCH(QString, info);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("names.map");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The French name stands after the pair on purpose. It must neither be used as a name nor
    // counted as a pair, hence the count of 1 below.
    file.write("#info:Contacts\n#sep:;\n#info_de:Kontakte\ncontact_name=Name\n#info_fr:Contacts (fr)\n");
    // Closing writes out the buffered text before the map is opened again by its path.
    file.close();
    // LANG belongs to the whole process, so its value is kept and put back for the tests that run
    // later.
    const QByteArray saved = qgetenv("LANG");
    if (lang.isEmpty())
        qunsetenv("LANG");
    else
        qputenv("LANG", lang);
    FieldMapFile map;
    QVERIFY(map.load(path));
    // Read while the row's LANG is still set, so that the listed name and the loaded one are
    // chosen under the same language.
    const QString listed = FieldMapFile::readInfo(path);
    // qgetenv() returns a null array only for an unset variable. Testing isNull() and not
    // isEmpty() keeps a variable that was set but empty.
    if (saved.isNull())
        qunsetenv("LANG");
    else
        qputenv("LANG", saved);
    // QCOMPARE leaves the function when it fails, so the comparisons wait until LANG has been
    // restored.
    QCOMPARE(listed, info);
    QCOMPARE(map.info(), info);
    QCOMPARE(map.count(), 1);
}

void FieldMapFileTest::crLfReadsAsLf()
{
    // A map saved on a system that ends lines with CR LF: the same map.
    for (const char *name : {"edges.map", "tab.map", "twice.map"}) {
        QFile lf(fixture(name));
        QVERIFY(lf.open(QIODevice::ReadOnly));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String(name));
        QFile crlf(path);
        QVERIFY(crlf.open(QIODevice::WriteOnly));
        // Neither file is opened with QIODevice::Text, so the bytes pass through unchanged and the
        // replacement alone decides the line ends. The maps in the source tree must keep plain LF,
        // or a CR LF there would become CR CR LF.
        crlf.write(lf.readAll().replace("\n", "\r\n"));
        crlf.close();
        FieldMapFile expected, map;
        QVERIFY(expected.load(fixture(name)));
        QVERIFY(map.load(path));
        // readInfo() is compared as well as load(), since a CR left at the end of the info would
        // show in either.
        QCOMPARE(FieldMapFile::readInfo(path), FieldMapFile::readInfo(fixture(name)));
        QCOMPARE(map.info(), expected.info());
        QCOMPARE(map.separator(), expected.separator());
        QCOMPARE(map.mode(), expected.mode());
        QCOMPARE(map.header(), expected.header());
        // Checked before the loop, which runs to expected.count() and would otherwise miss extra
        // pairs in map.
        QCOMPARE(map.count(), expected.count());
        for (int i = 0; i < expected.count(); ++i) {
            QCOMPARE(map.leftAt(i), expected.leftAt(i));
            QCOMPARE(map.rightAt(i), expected.rightAt(i));
            QCOMPARE(map.mapped(expected.leftAt(i)), expected.mapped(expected.leftAt(i)));
        }
    }
}

// Nothing here needs widgets, so the tests run without a display.
QTEST_GUILESS_MAIN(FieldMapFileTest)
#include "fieldmapfile_test.moc"
