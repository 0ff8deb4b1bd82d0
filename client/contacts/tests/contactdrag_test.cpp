// Contact drags with HOME set to a test folder: the temporary vCard file
// and its name, folder and file modes, removal after the (shortened)
// delay, folders that must not be used, and every kind of drop.
#include "client/contacts/contactobjectdrag.h"
#include "client/contacts/contactobjectvcardparse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QUrl>

#include <jx_test_paths.h>
#include <sys/stat.h>

namespace
{

// The contact is known (not flagged unknown) and has exactly one number, so commCount() is 1 and
// index 0 is its one valid number index. Tests that check counts or indexes build on this.
ContactObject person(const QString &name, const QString &firstname)
{
    ContactObject c(false, "devezer");
    c.name = name;
    c.firstname = firstname;
    c.addComm("0123 4567", true, "fon", "business", "", 0, 0);
    return c;
}

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type but keeps the permission, setuid, setgid and sticky bits. A path that can't be
// examined gives -1, which equals no mode, so a comparison with 0700 fails for a missing folder
// too.
int modeOf(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The caller owns the result. The file need not exist, because just the URL is stored.
QMimeData *uriDrop(const QString &path)
{
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path)});
    return mime;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and, for data-driven tests, around
// each row, so each row starts with an empty home folder.
class ContactDragTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void fileNames_data();
    void fileNames();
    void formatsAndBytes();
    void removedAfterDelay();
    void unusableFolder_data();
    void unusableFolder();
    void ownDrag();
    void foreignContactType();
    void textDrop();
    void vcfDrops_data();
    void vcfDrops();
    void oversizedVcfRefused();

  private:
    // Stands in for the user's home. Destroying it deletes the folder with whatever a test left
    // inside.
    std::unique_ptr<QTemporaryDir> m_home;
    // HOME as it was before init(), put back by cleanup().
    QByteArray m_savedHome;
};

void ContactDragTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    // Must be read before the next line overwrites the variable.
    m_savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_home->path()));
    // A long delay keeps the files in place while a test looks at them; removedAfterDelay() sets a
    // short one itself. It is set again for each test, so the short value does not carry over.
    DelayedDelete::setDelay(30000);
}

void ContactDragTest::cleanup()
{
    // HOME is put back before the folder goes, so the variable does not name a deleted folder in
    // between.
    qputenv("HOME", m_savedHome);
    m_home.reset();
}

// The last column spells the file name out in full, so the table is a second source beside the
// rule computed in fileNames().
void ContactDragTest::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("firstname");
    QTest::addColumn<QString>("file");
    // The u umlaut is two bytes in UTF-8, hence two escapes. The blank inside "Anna Lena" becomes
    // %20, while the blanks that separate the parts stay as they are.
    QTest::newRow("name and first name") << QString::fromUtf8("M\xc3\xbcller") << "Anna Lena"
                                         << "DE-Vezer M%C3%BCller Anna%20Lena.vcf";
    QTest::newRow("no name") << ""
                             << "Anna"
                             << "DE-Vezer Anna.vcf";
    // The blank belongs to the name, not to the first name: it stays before ".vcf" here, but is
    // gone in the row without a name.
    QTest::newRow("no first name") << "Corp"
                                   << ""
                                   << "DE-Vezer Corp .vcf";
    // Each slash turns into %2F while dots are left alone, so "../../x" becomes "..%2F..%2Fx".
    // That is part of one file name and no longer a path that climbs out of the folder.
    QTest::newRow("slashes stay in the folder") << "../../x"
                                                << "/etc/passwd"
                                                << "DE-Vezer ..%2F..%2Fx %2Fetc%2Fpasswd.vcf";
}

void ContactDragTest::fileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, firstname);
    QFETCH(QString, file);
    const ContactObject c = person(name, firstname);
    // The name is the encoded name, a blank and the encoded first name.
    const QString expected = "DE-Vezer " + QString::fromLatin1(QUrl::toPercentEncoding(name)) +
                             (name.isEmpty() ? "" : " ") +
                             QString::fromLatin1(QUrl::toPercentEncoding(firstname)) + ".vcf";
    // Compares the table with the rule first, so a wrong row fails here and is not mistaken for a
    // fault of the drag.
    QCOMPARE(expected, file);
    // No number is picked (-1), and a file is still expected.
    ContactObjectDrag drag(c, -1);
    const QList<QUrl> urls = drag.urls();
    QCOMPARE(urls.size(), 1);
    // The escapes are part of the file name on disk. toLocalFile() undoes one level of encoding,
    // so the URL itself has to carry each of these percent signs as %25 for the path to match.
    const QString path = urls[0].toLocalFile();
    const QString folder = m_home->path() + "/devezer_vcard.tmp";
    QCOMPARE(path, folder + "/" + file);
    QVERIFY(QFileInfo::exists(path));
    // Exactly one file, so no partly written or second copy stays beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{file});
    QCOMPARE(QDir(m_home->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"devezer_vcard.tmp"});
    // Folder and file are open to the owner alone, whatever the umask of the test run.
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(path), 0600);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QTextStream stream(&f);
    QList<ContactObject> back;
    ContactObjectVCardParse::parse(stream, back);
    QCOMPARE(back.size(), 1);
    // With an empty name the first name comes back as the name, as for "Anna" in the second row.
    QCOMPARE(back[0].name, name.isEmpty() ? firstname : name);
}

void ContactDragTest::formatsAndBytes()
{
    // Each of the 300 letters takes six characters once encoded, 1800 in all, far over the limit
    // for a file name.
    const ContactObject c = person(QString(300, u'\u00fc'), "x");
    ContactObjectDrag drag(c, 0);
    QCOMPARE(QString(drag.format(0)), QString("application/x-contact-object"));
    QCOMPARE(QString(drag.format(1)), QString("text/uri-list"));
    // A null pointer marks the end of the list for callers that count upwards.
    QVERIFY(drag.format(2) == nullptr);
    QCOMPARE(drag.formats(), QStringList({"application/x-contact-object", "text/uri-list"}));
    // The contact type is announced but has no bytes: a drop inside this process takes the contact
    // from the running drag object, as ownDrag() shows.
    QVERIFY(drag.encodedData("application/x-contact-object").isEmpty());
    QVERIFY(drag.encodedData("text/plain").isEmpty());
    // A long name is cut to a file name of at most 255 bytes, never inside an escape.
    const QByteArray list = drag.encodedData("text/uri-list");
    // Lines of a URI list end in CR LF, which is why trimmed() is needed before the URL is parsed.
    QVERIFY(list.endsWith("\r\n"));
    const QString file = QFileInfo(QUrl::fromEncoded(list.trimmed()).toLocalFile()).fileName();
    QVERIFY(file.size() <= 255);
    QVERIFY(file.endsWith(".vcf"));
    // "DE-Vezer " and ".vcf" take 13 characters and leave 242. Forty letters of six characters
    // fit, giving 253; one more would give 259. The lower bound catches a cut that throws away too
    // much.
    QVERIFY(file.size() >= 250);
    QVERIFY2(QRegularExpression("^DE-Vezer (%C3%BC)+\\.vcf$").match(file).hasMatch(), qPrintable(file));
    QVERIFY(QFileInfo::exists(QUrl::fromEncoded(list.trimmed()).toLocalFile()));
}

void ContactDragTest::removedAfterDelay()
{
    DelayedDelete::setDelay(100);
    const QString folder = m_home->path() + "/devezer_vcard.tmp";
    QString first, second;
    {
        // The inner scope ends the drag object before the file is checked, so the file has to
        // outlive the drag that made it.
        ContactObjectDrag drag(person("A", "B"), 0);
        first = drag.urls().value(0).toLocalFile();
    }
    // Puts the two removals about 40 ms apart, so there is a time when the first file is gone and
    // the second is not.
    QTest::qWait(40);
    {
        ContactObjectDrag drag(person("C", "D"), 0);
        second = drag.urls().value(0).toLocalFile();
    }
    QVERIFY(QFileInfo::exists(first));
    QVERIFY(QFileInfo::exists(second));
    // The first goes; the folder stays while the second is in it.
    QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(first); }, 5000));
    QVERIFY(QFileInfo::exists(second));
    QVERIFY(QFileInfo::exists(folder));
    // qWaitFor() keeps the event loop running, which a delayed removal driven by events needs. The
    // 5000 ms are an upper bound, not a fixed wait.
    QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(second); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(folder); }, 5000));
}

void ContactDragTest::unusableFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link") << "symlink";
    QTest::newRow("plain file") << "file";
    QTest::newRow("loose mode is tightened") << "mode";
}

void ContactDragTest::unusableFolder()
{
    QFETCH(QString, kind);
    const QString folder = m_home->path() + "/devezer_vcard.tmp";
    const QString elsewhere = m_home->path() + "/elsewhere";
    QVERIFY(QDir().mkdir(elsewhere));
    if (kind == "symlink") {
        // The second argument is the link, so the drag folder's name leads to "elsewhere".
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (kind == "file") {
        QFile f(folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkdir(folder));
        // Set with chmod because the mode given by mkdir depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    }
    ContactObjectDrag drag(person("A", "B"), 0);
    const QByteArray list = drag.encodedData("text/uri-list");
    // For the symbolic link this proves that nothing was written through it.
    QVERIFY(QDir(elsewhere).isEmpty());
    if (kind == "mode") {
        QVERIFY(!list.isEmpty());
        QCOMPARE(modeOf(folder), 0700);
    } else {
        // A refused folder gives no URL at all, not one that leads to a missing file.
        QVERIFY(list.isEmpty());
        QVERIFY(drag.urls().isEmpty());
    }
}

void ContactDragTest::ownDrag()
{
    ContactObject c = person("Own", "Drag");
    c.addComm("0999", true, "mobile", "private", "", 0, 0);
    auto *older = new ContactObjectDrag(person("Old", "One"), 0);
    // Made after "older", so this is the running drag that decode() has to find.
    ContactObjectDrag drag(c, 1);
    delete older; // an older drag object going away leaves this drag alone
    QVERIFY(ContactObjectDrag::canDecode(&drag));
    ContactObject target;
    // A value decode() would not give, so an index left unset is noticed. Other tests start from
    // 5, -5, 9 and 3 for the same reason.
    int index = 7;
    QVERIFY(ContactObjectDrag::decode(&drag, target, index));
    QCOMPARE(index, 1);
    QCOMPARE(target.name, QString("Own"));
    // The whole contact arrives with both numbers; the index just tells which one was dragged.
    QCOMPARE(target.commCount(), 2);
    QVERIFY(!QFileInfo::exists(m_home->path() + "/devezer_vcard.tmp")); // no file for an own drop
}

void ContactDragTest::foreignContactType()
{
    // The type alone, as another process's drag shows it: no bytes, no contact.
    ContactObjectDrag running(person("Here", "Only"), 0);
    QMimeData foreign;
    foreign.setData("application/x-contact-object", QByteArray());
    QVERIFY(!ContactObjectDrag::canDecode(&foreign));
    ContactObject target(true, "x");
    int index = 5;
    QVERIFY(!ContactObjectDrag::decode(&foreign, target, index));
    // A failed decode still sets the index to -1, while the target stays as it was.
    QCOMPARE(index, -1);
    QCOMPARE(target.commCount(), 0);
    QVERIFY(target.name.isEmpty());
    // With a text beside it the drop falls back to the text.
    foreign.setText("0123 4567");
    QVERIFY(ContactObjectDrag::canDecode(&foreign));
    QVERIFY(ContactObjectDrag::decode(&foreign, target, index));
    QCOMPARE(target.firstComm().number, QString("0123 4567"));
    QMimeData html;
    html.setHtml("<b>x</b>");
    QVERIFY(!ContactObjectDrag::canDecode(&html));
}

void ContactDragTest::textDrop()
{
    QMimeData mime;
    mime.setText("21#");
    QVERIFY(ContactObjectDrag::canDecode(&mime));
    ContactObject target(false, "devezer");
    int index = -5;
    QVERIFY(ContactObjectDrag::decode(&mime, target, index));
    QCOMPARE(index, 0);
    QCOMPARE(target.commCount(), 1);
    QCOMPARE(target.firstComm().number, QString("21#"));
    QCOMPARE(target.firstComm().type, QString("fon"));
    QCOMPARE(target.firstComm().kind, QString("business"));
    QVERIFY(target.isInternal());
}

void ContactDragTest::vcfDrops_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    // The index points at the first number of the card. A card without numbers gives -1, yet
    // decode() succeeds and fills in the name.
    QTest::newRow("two cards give the first") << "two_cards.vcf"
                                              << "First" << 0;
    QTest::newRow("first card without a number") << "no_number.vcf"
                                                 << "No" << -1;
}

void ContactDragTest::vcfDrops()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(int, index);
    const QString path = m_home->path() + "/" + file;
    // Copied into the test home so that the path handed back can be compared with a known one.
    QVERIFY(QFile::copy(QStringLiteral(JX_SOURCE_DIR "/client/contacts/tests"
                                                     "/data/") +
                            file,
                        path));
    std::unique_ptr<QMimeData> mime(uriDrop(path));
    QString found;
    QVERIFY(ContactObjectDrag::canDecodeVcf(mime.get(), found));
    QCOMPARE(found, path);
    QVERIFY(ContactObjectDrag::canDecode(mime.get()));
    ContactObject target;
    int got = 9;
    QVERIFY(ContactObjectDrag::decode(mime.get(), target, got));
    QCOMPARE(got, index);
    QCOMPARE(target.name, name);
    QCOMPARE(target.source, QString("vcard"));
    // Not a .vcf, or not a local file: nothing to decode.
    std::unique_ptr<QMimeData> other(uriDrop(m_home->path() + "/card.txt"));
    QVERIFY(!ContactObjectDrag::canDecode(other.get()));
    QMimeData remote;
    remote.setUrls({QUrl("http://example.com/card.vcf")});
    QVERIFY(!ContactObjectDrag::canDecode(&remote));
}

void ContactDragTest::oversizedVcfRefused()
{
    const QString path = m_home->path() + "/big.vcf";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray card = "BEGIN:VCARD\r\nN:Big;Card\r\nTEL:0123\r\nEND:VCARD\r\n";
    QVERIFY(f.write(card) == card.size());
    // Growing the file fills it with zero bytes. The card at the front stays valid, so size alone
    // is the reason for the refusal.
    QVERIFY(f.resize(5 * 1024 * 1024));
    f.close();
    std::unique_ptr<QMimeData> mime(uriDrop(path));
    ContactObject target = person("Kept", "As is");
    int index = 3;
    QVERIFY(!ContactObjectDrag::decode(mime.get(), target, index));
    QCOMPARE(index, -1);
    // The refusal must come before anything is written to the target.
    QCOMPARE(target.name, QString("Kept"));
    QCOMPARE(target.commCount(), 1);
    // At the bound it is read.
    QVERIFY(f.resize(ContactObjectDrag::kMaxVcfBytes));
    QVERIFY(ContactObjectDrag::decode(mime.get(), target, index));
    QCOMPARE(target.name, QString("Big"));
    QCOMPARE(index, 0);
}

// The moc file is included below because the Q_OBJECT class is declared in this source file, not
// in a header.
QTEST_MAIN(ContactDragTest)
#include "contactdrag_test.moc"
