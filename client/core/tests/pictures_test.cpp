// The image collection (names, sizes, depth, the missing 24_0068, the file
// fallback), ScaledPixmap's per-size copies, date texts against a fixed
// clock, display names, tokens and the document opener's argument.
#include "client/core/globalobjects.h"
#include "client/core/imagecollection.h"
#include "client/core/scaledpixmap.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

// Checks the picture lookup, the scaled copies, the date and name texts, the tokens and the way a
// document path is handed to an outside script. Most tests call static GlobalObjects functions and
// compare sizes or texts, with tables for the pictures, dates and names. Two kinds of process-wide
// state are touched: the replaceable clock, reset after every test, and the current directory,
// which two tests change and must put back themselves. That is done before the comparisons on the
// results, because a failing check returns from the function at once.
class PicturesTest : public QObject
{
    Q_OBJECT
  private slots:
    void cleanup() { GlobalObjects::setClock(nullptr); }
    void collectionNamesAndSizes_data();
    void collectionNamesAndSizes();
    void collectionHoldsAll();
    void fileFallback();
    void scaledCopiesAreKept();
    void dateTexts_data();
    void dateTexts();
    void composedNames_data();
    void composedNames();
    void tokens();
    void openDocumentPassesOneArgument();
};

void PicturesTest::collectionNamesAndSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("depth"); // of the stored picture; 0 = any
    QTest::addColumn<bool>("alpha");
    QTest::newRow("16_0017") << "16_0017.png" << 16 << 16 << 0 << true;
    QTest::newRow("54_0026") << "54_0026.png" << 54 << 54 << 0 << true;
    QTest::newRow("24_0069") << "24_0069.png" << 24 << 24 << 0 << true;
    QTest::newRow("icon_mobile") << "icon_mobile.png" << 8 << 9 << 1 << true;
    QTest::newRow("phone") << "phone.png" << 60 << 55 << 0 << false;
    QTest::newRow("hide_notify_large") << "hide_notify_large.png" << 11 << 32 << 0 << true;
    // A width of 0 marks a name that must give a null pixmap; the remaining columns are then not
    // looked at.
    QTest::newRow("missing 24_0068") << "24_0068.png" << 0 << 0 << 0 << false;
    QTest::newRow("missing 16_0067") << "16_0067.png" << 0 << 0 << 0 << false;
    QTest::newRow("wrong case") << "Phone.png" << 0 << 0 << 0 << false;
    QTest::newRow("empty name") << "" << 0 << 0 << 0 << false;
}

void PicturesTest::collectionNamesAndSizes()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, depth);
    QFETCH(bool, alpha);
    const QPixmap p = GlobalObjects::pixmap(name);
    QCOMPARE(p.isNull(), width == 0);
    if (width == 0)
        return;
    QCOMPARE(p.size(), QSize(width, height));
    // Depth and alpha are read from the resource itself, because a QPixmap may be converted to the
    // display's own format.
    const QImage stored(":/images/" + name);
    if (depth)
        QCOMPARE(stored.depth(), depth);
    if (depth != 1)
        QCOMPARE(stored.hasAlphaChannel(), alpha);
}

void PicturesTest::collectionHoldsAll()
{
    // The count is exact, so adding or removing a picture means changing it here.
    QCOMPARE(imageCollectionSize(), 335);
    // Numbered icons by number and size.
    QCOMPARE(GlobalObjects::iconPixmap("0026", 54).size(), QSize(54, 54));
    QCOMPARE(GlobalObjects::iconPixmap("0026", 16).size(), QSize(16, 16));
    // A number need not exist in every size: 0068 is there at 54 but not at 24.
    QVERIFY(GlobalObjects::iconPixmap("0068", 24).isNull());
    QVERIFY(!GlobalObjects::iconPixmap("0068", 54).isNull());
    QVERIFY(GlobalObjects::iconPixmap("0058", 32).isNull());
}

void PicturesTest::fileFallback()
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // The bare file name is resolved against the current directory, so the test moves to where the
    // file is saved.
    QDir::setCurrent(dir.path());
    QImage(7, 5, QImage::Format_ARGB32).save("local_only.png");
    const QPixmap p = GlobalObjects::pixmap("local_only.png");
    QDir::setCurrent(old);
    QCOMPARE(p.size(), QSize(7, 5));
}

void PicturesTest::scaledCopiesAreKept()
{
    QImage base(100, 50, QImage::Format_ARGB32);
    base.fill(Qt::red);
    ScaledPixmap s;
    QVERIFY(s.scaled(54).isNull()); // empty base gives an empty copy
    s.setPixmap(QPixmap::fromImage(base));
    QCOMPARE(s.copies(), 0);
    const QPixmap first = s.scaled(54);
    // The longer side takes the requested size and the other follows: 100x50 at 54 gives 54x27,
    // and 20x40 at 10 gives 5x10 further down.
    QCOMPARE(first.size(), QSize(54, 27));
    QCOMPARE(s.scaled(54).cacheKey(), first.cacheKey()); // the kept copy, not a new one
    QCOMPARE(s.copies(), 1);
    ScaledPixmap copy = s;
    QCOMPARE(copy.copies(), 1);
    QCOMPARE(copy.scaled(54).cacheKey(), first.cacheKey());
    // A new base drops the kept copies of this object only. The default scaling ignores the aspect
    // ratio, which makes the new base taller than wide.
    s.setPixmap(QPixmap::fromImage(base.scaled(20, 40)));
    QCOMPARE(s.copies(), 0);
    QCOMPARE(s.scaled(10).size(), QSize(5, 10));
    QCOMPARE(copy.scaled(54).size(), QSize(54, 27)); // the copy keeps its own data
    QCOMPARE(s.pixmap().size(), QSize(20, 40));
}

void PicturesTest::dateTexts_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    // This must be the same day as the fixed clock in dateTexts(), or the day words no longer fit.
    const QDate today(2026, 12, 10);
    QTest::newRow("today") << QDateTime(today, QTime(9, 5)) << "09:05 today";
    QTest::newRow("yesterday") << QDateTime(today.addDays(-1), QTime(23, 59)) << "23:59 yesterday";
    QTest::newRow("tomorrow") << QDateTime(today.addDays(1), QTime(0, 1)) << "00:01 tomorrow";
    QTest::newRow("two days ago") << QDateTime(today.addDays(-2), QTime(9, 5)) << "09:05 08.12.26";
    // Day and month equal today's, so only a comparison that includes the year gets this row
    // right.
    QTest::newRow("next year") << QDateTime(QDate(2027, 12, 10), QTime(9, 5)) << "09:05 10.12.27";
}

void PicturesTest::dateTexts()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    // Calendar days count, not spans of 24 hours: seen from noon, 23:59 yesterday is only 12 hours
    // and 1 minute away.
    GlobalObjects::setClock([] { return QDateTime(QDate(2026, 12, 10), QTime(12, 0)); });
    QCOMPARE(GlobalObjects::dateText(when), text);
}

void PicturesTest::composedNames_data()
{
    QTest::addColumn<QStringList>("parts"); // name, first name, company
    QTest::addColumn<QString>("text");
    QTest::newRow("all") << QStringList{"Nm", "Fn", "Co"} << "Fn Nm Co";
    // The name is followed by a blank even without a company, while a missing first name leaves no
    // blank in front.
    QTest::newRow("name only") << QStringList{"Nm", "", ""} << "Nm ";
    QTest::newRow("no company") << QStringList{"Nm", "Fn", ""} << "Fn Nm ";
    // A tag stands for one blank between words, merged with the blanks
    // around it, and for nothing at either end.
    QTest::newRow("markup") << QStringList{"a<b>x</b>c", "", ""} << "a x c ";
    QTest::newRow("blanks around a tag") << QStringList{"Nm", "Fn <i>x</i> y", "Co"} << "Fn x y Nm Co";
    QTest::newRow("tag at either end") << QStringList{"<b>Nm</b>", "", "<img src=x>"} << "Nm";
    QTest::newRow("tags between parts") << QStringList{"<b>Nm</b>", "<i>Fn</i>", "Co"} << "Fn Nm Co";
    QTest::newRow("only a tag") << QStringList{"<br>", "", ""} << "";
    QTest::newRow("blanks away from tags stay") << QStringList{"N  m", "", ""} << "N  m ";
    // Empty brackets are not taken for a tag and stay in the text.
    QTest::newRow("lone bracket") << QStringList{"a<>b", "", ""} << "a<>b ";
}

void PicturesTest::composedNames()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, text);
    QCOMPARE(composeName(parts[0], parts[1], parts[2], true), text);
}

void PicturesTest::tokens()
{
    const QString client = GlobalObjects::clientToken();
    QCOMPARE(GlobalObjects::clientToken(), client);
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString t = GlobalObjects::randomToken();
        bool ok = false;
        // A token must be a decimal number that fits into 64 unsigned bits.
        t.toULongLong(&ok);
        QVERIFY2(ok, qPrintable(t));
        seen.insert(t);
    }
    QCOMPARE(seen.size(), 200); // tokens made in the same millisecond still differ
}

void PicturesTest::openDocumentPassesOneArgument()
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QFile script("open.sh");
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > args.txt\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // If a shell evaluated this path again, the blanks would split it and the substitution would
    // create a file named "hacked".
    const QString path = "my file \"$(touch hacked)\"; x.pdf";
    QVERIFY(GlobalObjects::openDocument(path));
    // The script runs as a process of its own, so its output is awaited for up to 5 seconds.
    QVERIFY(QTest::qWaitFor([] { return QFile("args.txt").size() > 0; }, 5000));
    QFile args("args.txt");
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = args.readAll().split('\n');
    // The name is relative, so this has to be asked before the old directory is restored.
    const bool hacked = QFile::exists("hacked");
    QDir::setCurrent(old);
    QCOMPARE(lines.value(0), QByteArray("1"));
    QCOMPARE(QString::fromLocal8Bit(lines.value(1)), path);
    QVERIFY(!hacked);
}

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
