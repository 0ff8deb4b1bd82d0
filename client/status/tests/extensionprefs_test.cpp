// The extension pictures page against a stand-in /soap that serves the
// extension list and records every pbxSetExtImages request.
#include "statusfixture.h"

#include "client/status/extensionprefs.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace statusfixture;

namespace
{

// Bytes that don't decode as PNG give a default QSize, which is invalid (-1 by -1), so a bad image
// can't pass for an expected size.
QSize pngSize(const QByteArray &bytes)
{
    QImage image;
    return image.loadFromData(bytes, "PNG") ? image.size() : QSize();
}

QStringList labels(const ExtensionPrefs &page)
{
    QStringList out;
    for (int i = 0; i < page.listView()->topLevelItemCount(); ++i)
        out << page.listView()->topLevelItem(i)->text(1);
    return out;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and again for each data row,
// so every run starts with a fresh cache, settings and server. Only m_dir lives as long as the
// test object.
class PicturesTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void rowsByKind();
    void pictureFromFile_data();
    void pictureFromFile();
    void noPictureAndBuiltIn();
    void nothingSelectedOrUnreadable();
    void faultEnablesAgain();
    void scrollKeptAcrossReply();

  private:
    void selectRows(ExtensionPrefs &page, const QList<int> &rows);
    QString writeImage(int w, int h);
    QTemporaryDir m_dir;
    QvxtSettingsManager *m_settings = nullptr;
    QvxtObjectCache *m_cache = nullptr;
    ExtensionServer *m_server = nullptr;
};

void PicturesTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_cache = new QvxtObjectCache;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::objectCache = m_cache;
    m_server = new ExtensionServer;
    // The four types decide what the page lists: the 0x40 entry gets no row, while 1, 0x80 and 0
    // do. The empty name of 70 makes its label the bare number.
    m_server->exts = {{1, "21", "Anna", 1, {}},
                      {2, "22", "Bert", 0x80, {}},
                      {3, "60", "Relay", 0x40, {}},
                      {4, "70", "", 0, {}}};
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "http_port", QString::number(m_server->port()));
    QVERIFY(loadExtensions(m_cache));
}

void PicturesTest::cleanup()
{
    // Replies are handled in the event loop, so requests still running must end before the globals
    // are cleared and the objects they may use are deleted.
    QVERIFY(QTest::qWaitFor([] { return QvxtSoapClient::inFlight() == 0; }, 5000));
    GlobalObjects::objectCache = nullptr;
    GlobalObjects::settingsManager = nullptr;
    delete m_cache;
    delete m_server;
    delete m_settings;
}

// Rows are positions in the list, not extension indexes: row 2 is extension 70, because 60 has no
// row.
void PicturesTest::selectRows(ExtensionPrefs &page, const QList<int> &rows)
{
    page.listView()->clearSelection();
    for (int row : rows)
        page.listView()->topLevelItem(row)->setSelected(true);
}

QString PicturesTest::writeImage(int w, int h)
{
    // The size is part of the name, so images of different sizes don't overwrite each other in the
    // shared directory.
    const QString path = m_dir.filePath(QStringLiteral("%1x%2.png").arg(w).arg(h));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The QFile destructor closes and flushes the file on return, so the caller gets the path of a
    // complete image.
    file.write(pngOf(w, h, Qt::red));
    return path;
}

void PicturesTest::rowsByKind()
{
    ExtensionPrefs page(nullptr);
    QCOMPARE(labels(page), (QStringList{"Anna (21)", "Bert (22)", "70"}));
    QCOMPARE(page.listView()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The item's index is the zero-based position in the served list: 70 is fourth there, hence 3,
    // although its row is 2 and its own id is 4.
    QCOMPARE(static_cast<ExtPrefListViewItem *>(page.listView()->topLevelItem(2))->index, 3);
    // The menu: the standard picture, a separator, six built-in ones.
    const QList<QAction *> items = page.defaultMenu()->actions();
    QCOMPARE(items.size(), 8);
    QCOMPARE(items[0]->data().toInt(), 1000);
    QVERIFY(items[1]->isSeparator());
    QCOMPARE(items[7]->data().toInt(), 5);
}

void PicturesTest::pictureFromFile_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("sent");
    // The longer side is brought to 50 and the ratio kept: 200x100 is divided by 4 to 50x25, and
    // 60x120 becomes 25x50. A picture already within 50 isn't enlarged.
    QTest::newRow("wide, scaled down") << QSize(200, 100) << QSize(50, 25);
    QTest::newRow("tall, scaled down") << QSize(60, 120) << QSize(25, 50);
    QTest::newRow("small, unscaled") << QSize(40, 40) << QSize(40, 40);
}

void PicturesTest::pictureFromFile()
{
    QFETCH(QSize, source);
    QFETCH(QSize, sent);
    ExtensionPrefs page(nullptr);
    QSignalSpy finished(&page, &ExtensionPrefs::sendFinished);
    QSignalSpy updated(m_cache, &QvxtObjectCache::update);
    selectRows(page, {0, 2});
    QVERIFY(page.assignPictureFile(writeImage(source.width(), source.height())));
    // The page is disabled as soon as the request starts. The reply can't have come yet, since no
    // event loop has run since the call.
    QVERIFY(!page.isEnabled());
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(page.isEnabled());
    // Both selected rows travel in one request with two records, not in one request each.
    QCOMPARE(m_server->imageCalls.size(), 1);
    const QList<SentRecord> records = m_server->imageCalls.first();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].number, QString("21"));
    QCOMPARE(records[0].ext, 1);
    QCOMPARE(records[0].name, QString("Anna"));
    QCOMPARE(records[0].type, 1);
    QCOMPARE(records[1].number, QString("70"));
    for (const SentRecord &r : records) {
        QCOMPARE(r.imageType, QString("png"));
        QCOMPARE(pngSize(r.image), sent);
    }
    // The reply dropped the cache: it was announced and is asked again.
    QVERIFY(updated.count() >= 1);
    QVERIFY(loadExtensions(m_cache));
    // The page refills itself from the reloaded cache; the test doesn't rebuild it.
    QCOMPARE(labels(page), (QStringList{"Anna (21)", "Bert (22)", "70"}));
}

void PicturesTest::noPictureAndBuiltIn()
{
    ExtensionPrefs page(nullptr);
    QSignalSpy finished(&page, &ExtensionPrefs::sendFinished);
    selectRows(page, {1});
    page.defaultMenu()->actions().at(0)->trigger(); // item 1000: no picture
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_server->imageCalls.size(), 1);
    QCOMPARE(m_server->imageCalls[0].size(), 1);
    QCOMPARE(m_server->imageCalls[0][0].number, QString("22"));
    QVERIFY(m_server->imageCalls[0][0].image.isEmpty());
    // A built-in picture arrives at most 50 pixels wide.
    QVERIFY(loadExtensions(m_cache));
    selectRows(page, {0});
    page.selectDefaultPixmap(0);
    // wait() needs a new signal, so the one recorded for the first request doesn't satisfy it.
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_server->imageCalls.size(), 2);
    const QSize size = pngSize(m_server->imageCalls[1][0].image);
    // The validity check matters because an undecodable image has size -1, which would pass both
    // upper limits.
    QVERIFY2(size.isValid() && size.width() <= 50 && size.height() <= 50,
             qPrintable(QString::number(size.width())));
}

void PicturesTest::nothingSelectedOrUnreadable()
{
    ExtensionPrefs page(nullptr);
    // With no row selected there is nothing to send, so the page must not disable itself: no reply
    // would come to enable it again.
    page.assignPicture(QPixmap::fromImage(QImage(10, 10, QImage::Format_RGB32)));
    QVERIFY(page.isEnabled());
    // A file that is no picture: a warning, nothing sent (not "no picture").
    selectRows(page, {0});
    const QString corrupt = m_dir.filePath("corrupt.png");
    QFile file(corrupt);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A PNG signature and header take 33 bytes, so 40 bytes look like a PNG at the start but hold
    // no complete picture data.
    file.write(pngOf(20, 20).left(40));
    file.close();
    QVERIFY(!page.assignPictureFile(corrupt));
    QVERIFY(!page.assignPictureFile(m_dir.filePath("missing.png")));
    QVERIFY(page.isEnabled());
    // The warning is a child of the page and still exists after the calls returned, so showing it
    // didn't block them.
    QVERIFY(page.findChild<QMessageBox *>());
    // Gives a wrongly sent request time to reach the server before the count of zero is checked.
    QTest::qWait(200);
    QCOMPARE(m_server->imageCalls.size(), 0);
    QCOMPARE(QvxtSoapClient::inFlight(), 0);
}

void PicturesTest::faultEnablesAgain()
{
    m_server->faultImages = true;
    ExtensionPrefs page(nullptr);
    QSignalSpy finished(&page, &ExtensionPrefs::sendFinished);
    selectRows(page, {0});
    QVERIFY(page.assignPictureFile(writeImage(30, 30)));
    QVERIFY(!page.isEnabled());
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(page.isEnabled());
    QCOMPARE(labels(page), (QStringList{"Anna (21)", "Bert (22)", "70"}));
    QVERIFY(m_cache->find(InformationItemExtensionInfos::kKey)); // not dropped
}

void PicturesTest::scrollKeptAcrossReply()
{
    m_server->exts.clear();
    for (int i = 0; i < 40; ++i)
        m_server->exts.append({i + 1, QString::number(100 + i), QStringLiteral("E%1").arg(i), 1, {}});
    // Without clearing, the cache would still hold the four extensions loaded by init().
    m_cache->clearCache();
    QVERIFY(loadExtensions(m_cache));
    ExtensionPrefs page(nullptr);
    page.resize(300, 200);
    page.show();
    // The scroll range is known only after layout, hence the retry. It must exceed 300, or
    // setValue(300) would be clamped and the final comparison would fail.
    QTRY_VERIFY(page.listView()->verticalScrollBar()->maximum() > 300);
    page.listView()->verticalScrollBar()->setValue(300);
    selectRows(page, {20});
    page.assignPicture(QPixmap::fromImage(QImage(10, 10, QImage::Format_RGB32)));
    // Creating the spy after the send is early enough, because the reply is only processed once
    // wait() runs the event loop.
    QSignalSpy finished(&page, &ExtensionPrefs::sendFinished);
    QVERIFY(finished.wait(5000));
    QVERIFY(loadExtensions(m_cache));
    QCOMPARE(page.listView()->topLevelItemCount(), 40);
    // Refilling the list resets its layout, so the position may return only after further events;
    // the check retries until it does.
    QTRY_COMPARE(page.listView()->verticalScrollBar()->value(), 300);
}

QTEST_MAIN(PicturesTest)
#include "extensionprefs_test.moc"
