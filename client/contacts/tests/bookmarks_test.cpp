// The bookmark list over an in-memory settings manager: how stored entries
// load and save, the list's own saves, drops, moving a row below the last,
// the column layout at the text limit, clicks and the context menu.
#include "client/contacts/contactobjectdrag.h"
#include "client/contacts/mybookmarks.h"
#include "client/core/actionbouncer.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace
{

// Gives the rows in list order as their entry() text. That form names the source even where the
// stored text left it out: "17&0301" reads back as "17$devezer&0301".
QStringList entries(const MyBookmarks &list)
{
    QStringList out;
    for (const MyBookmarkItem *item : list.items())
        out << item->entry();
    return out;
}

// Builds a contact whose entries have fixed positions that the tests count on: 0 is "0301", 1 the
// fax "0302", 2 the mobile "0171" and 3 the e-mail address. Inserting an entry shifts the indexes
// expected from drops and dial signals.
ContactObject person(const QString &id, const QString &source)
{
    ContactObject c(false, source);
    c.id = id;
    c.name = "Miller";
    c.firstname = "Anna";
    c.addComm("0301", true, "fon", "business", "", 1, 0);
    c.addComm("0302", true, "fax", "business", "", 0, 0);
    c.addComm("0171", true, "mobile", "private", "", 2, 0);
    c.addComm("anna@example.org", false, "email", "private", "", 0, 0);
    return c;
}

// A drag entering the list and dropped at the point (the drop reaches only
// the widget that accepted the drag).
void dropAt(MyBookmarks *list, const QMimeData *data, const QPoint &at)
{
    // The events go to the viewport, since that is where an item view receives its mouse and drag
    // events.
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
}

} // namespace

// Each test runs on its own settings manager and list, made in init() and deleted in cleanup(), so
// no stored text passes from one test to the next.
class BookmarksTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void entriesLoad_data();
    void entriesLoad();
    void loadedListSavesBackUnchanged();
    void ownSavesDoNotReload();
    void deletingTheLastWritesAnEmptyList();
    void dropWithoutANumberAddsNothing();
    void dropFromElsewhereAdds();
    void rowMovedBelowTheLastStaysLast();
    void picturesOnlyBelowEightyPixels_data();
    void picturesOnlyBelowEightyPixels();
    void clickDialsOnce();
    void contextMenuOffersTheOtherNumbers();
    void backgroundColour();

  private:
    void store(const QString &text);

    QvxtSettingsManager *m_settings = nullptr;
    MyBookmarks *m_list = nullptr;
};

// Sets up the manager first and makes it global before the list is built, then connects the two,
// so that a change written by a test reaches the list.
void BookmarksTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_list = new MyBookmarks(nullptr, "bookmarks");
    connect(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), m_list,
            &MyBookmarks::settingsChanged);
    // The width is above the 80 pixels from which text is shown. The height leaves free space
    // below a few rows, which the drop below the last row and the click beside the rows need.
    m_list->resize(200, 400);
    m_list->show();
    // The tests work with row rectangles and viewport sizes, so the window has to be on screen
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(m_list));
}

void BookmarksTest::cleanup()
{
    // The list goes before the manager it is connected to, and the global pointer is cleared
    // before the manager is deleted.
    delete m_list;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
}

// Writes the list as a change from elsewhere. The manager announces it during the call, so the
// rows are already rebuilt when store() returns, and the tests read them without waiting.
void BookmarksTest::store(const QString &text)
{
    m_settings->writeEntry("bookmarks", "list", text);
}

void BookmarksTest::entriesLoad_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("rows"); // id, source, number per row
    QTest::newRow("id, source and number") << "17$jxsuite&0301" << QStringList{"17", "jxsuite", "0301"};
    // An entry without "$" gets the source "devezer".
    QTest::newRow("no source") << "17&0301" << QStringList{"17", "devezer", "0301"};
    QTest::newRow("directory contact") << "-1$ldap&0301" << QStringList{"-1", "ldap", "0301"};
    QTest::newRow("source with a b") << "4$odbc&0301" << QStringList{"4", "odbc", "0301"};
    QTest::newRow("no number") << "17$devezer" << QStringList{"17", "devezer", ""};
    QTest::newRow("extension") << "-1$devezer&#21" << QStringList{"-1", "devezer", "#21"};
    QTest::newRow("empty entries skipped") << "|17&0301||" << QStringList{"17", "devezer", "0301"};
    QTest::newRow("two in order") << "17&0301|-1$ldap&0402"
                                  << QStringList{"17", "devezer", "0301", "-1", "ldap", "0402"};
    QTest::newRow("oversized entry skipped") << "17&0301|" + QString(2000, u'9') + "|18&0302"
                                             << QStringList{"17", "devezer", "0301", "18", "devezer", "0302"};
}

void BookmarksTest::entriesLoad()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, rows);
    store(stored);
    // The rows are flattened to three strings each, in the same order as the expected list; that
    // is why the row count below is the size divided by 3.
    QStringList got;
    for (const MyBookmarkItem *item : m_list->items())
        got << item->id << item->source << item->number;
    QCOMPARE(got, rows);
    QCOMPARE(m_list->topLevelItemCount(), rows.size() / 3);
}

void BookmarksTest::loadedListSavesBackUnchanged()
{
    const QString stored = "17$jxsuite&0301|17$devezer&0301|-1$ldap&0402";
    store(stored);
    // Not fetched yet: every row keeps the link it was loaded with.
    QCOMPARE(entries(*m_list), (QStringList{"17$jxsuite&0301", "17$devezer&0301", "-1$ldap&0402"}));
    // The spy starts after store(), so it counts what follows: save() writes the same text back
    // and is not announced, while the added bookmark changes the text and gives the one signal.
    QSignalSpy announced(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    m_list->save();
    m_list->addNewBookmark(person("9", "devezer"), "0301");
    QCOMPARE(m_settings->readEntry("bookmarks", "list"),
             QString("17$jxsuite&0301|17$devezer&0301|-1$ldap&0402|9$devezer&0301"));
    QCOMPARE(announced.size(), 1);
}

void BookmarksTest::ownSavesDoNotReload()
{
    store("17&0301");
    // Kept as a pointer, so that a list rebuilt after its own save would show up as a different
    // item in the first row.
    MyBookmarkItem *first = m_list->items().value(0);
    m_list->addNewBookmark(person("9", "devezer"), "0171");
    QCOMPARE(m_list->items().value(0), first); // not rebuilt
    QCOMPARE(m_list->items().size(), 2);
    QCOMPARE(m_list->currentBookmark(), m_list->items().value(1)); // selected...
    QVERIFY(m_list->unselectTimer()->isActive());                  // ...briefly
    // The same number may be bookmarked again.
    m_list->addNewBookmark(person("9", "devezer"), "0171");
    QCOMPARE(m_list->items().size(), 3);
    // A save that changes nothing is not announced and leaves no flag
    // behind: the next change from elsewhere still reloads.
    m_list->save();
    store("18&0302");
    QCOMPARE(entries(*m_list), QStringList{"18$devezer&0302"});
}

void BookmarksTest::deletingTheLastWritesAnEmptyList()
{
    store("17&0301");
    // Makes the row current by hand, because the delete action works on the current bookmark.
    m_list->selectionChanged(m_list->items().value(0));
    m_list->deleteAction()->activate();
    QCOMPARE(m_list->topLevelItemCount(), 0);
    // The default "absent" tells the two cases apart: an entry written empty reads as an empty
    // string, a missing one would read as "absent".
    QCOMPARE(m_settings->readEntry("bookmarks", "list", "absent"), QString());
    QCOMPARE(m_list->currentBookmark(), nullptr);
    m_list->deleteBookmark(); // nothing current: nothing happens
}

void BookmarksTest::dropWithoutANumberAddsNothing()
{
    store("17&0301");
    QString shown;
    // The drop opens a modal message box and does not return until it is closed. The timer keeps
    // firing inside the box's own event loop, notes title and text and accepts it; it must be
    // started before the drop, or the test would hang.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    closer.start(20);
    // Index -1 stands for no particular number of the contact, which is the case the list refuses
    // with a message.
    ContactObjectDrag data(person("9", "devezer"), -1, nullptr);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_list->viewport(), &drop);
    QCOMPARE(shown, QString("ZO-Zivav-Eridod|info_drag_number"));
    QCOMPARE(entries(*m_list), QStringList{"17$devezer&0301"});
    // The settings still hold the short form "17&0301". A save would have written
    // "17$devezer&0301", so this also shows that the refused drop saved nothing.
    QCOMPARE(m_settings->readEntry("bookmarks", "list"), QString("17&0301"));
}

void BookmarksTest::dropFromElsewhereAdds()
{
    // A number dropped as text, and a contact's third number from another view.
    QMimeData text;
    // Bare text has no contact behind it, so the bookmark gets the id -1 and the source "devezer".
    text.setText("0309876");
    dropAt(m_list, &text, QPoint(20, 20));
    QWidget elsewhere;
    // Index 2 is the mobile number "0171" in person(). The drag names another widget as its
    // origin, so the list adds a row instead of moving one.
    ContactObjectDrag data(person("9", "devezer"), 2, &elsewhere);
    dropAt(m_list, &data, QPoint(20, 20));
    QCOMPARE(entries(*m_list), (QStringList{"-1$devezer&0309876", "9$devezer&0171"}));
    QCOMPARE(m_settings->readEntry("bookmarks", "list"), QString("-1$devezer&0309876|9$devezer&0171"));
}

void BookmarksTest::rowMovedBelowTheLastStaysLast()
{
    store("1&0301|2&0302|3&0303");
    // The rectangles are taken before the move, while the rows still stand in their loaded order.
    const QRect first = m_list->visualItemRect(m_list->topLevelItem(0));
    const QRect last = m_list->visualItemRect(m_list->topLevelItem(2));
    // Pressed on the first row, dragged and dropped below the last.
    QTest::mousePress(m_list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    // The press alone makes the row current, and the drop then moves the current row.
    QCOMPARE(m_list->currentBookmark(), m_list->items().value(0));
    // The drag names the list itself as its origin, which makes the drop a move: there are still
    // three entries afterwards.
    ContactObjectDrag data(m_list->currentBookmark()->contact, 0, m_list);
    // A point 30 pixels under the last row, where itemAt() finds nothing; the row has to go to the
    // end.
    const QPoint below(last.center().x(), last.bottom() + 30);
    QVERIFY(m_list->itemAt(below) == nullptr);
    dropAt(m_list, &data, below);
    QCOMPARE(entries(*m_list), (QStringList{"2$devezer&0302", "3$devezer&0303", "1$devezer&0301"}));
    // Saved, and so it loads again.
    m_settings->markGroupChanged("bookmarks");
    // No value differs at this point, so the group was marked by hand to have the change
    // announced. The list then reloads from what the move has saved.
    m_settings->emitChanged();
    QCOMPARE(entries(*m_list), (QStringList{"2$devezer&0302", "3$devezer&0303", "1$devezer&0301"}));

    // Moving up puts it before the row dropped on, moving down after it.
    const QRect row0 = m_list->visualItemRect(m_list->topLevelItem(0));
    const QRect row2 = m_list->visualItemRect(m_list->topLevelItem(2));
    m_list->selectionChanged(m_list->topLevelItem(2));
    // The first point is the target, the second the place where the drag began. The order 2, 3, 1
    // becomes 1, 2, 3, as the last row goes before the first.
    m_list->moveCurrent(row0.center(), row2.center());
    QCOMPARE(entries(*m_list), (QStringList{"1$devezer&0301", "2$devezer&0302", "3$devezer&0303"}));
    m_list->selectionChanged(m_list->topLevelItem(0));
    // Downwards the row goes behind its target: "1" dropped on "2" turns 1, 2, 3 into 2, 1, 3.
    m_list->moveCurrent(m_list->visualItemRect(m_list->topLevelItem(1)).center(), row0.center());
    QCOMPARE(entries(*m_list), (QStringList{"2$devezer&0302", "1$devezer&0301", "3$devezer&0303"}));
    QCOMPARE(m_settings->readEntry("bookmarks", "list"),
             QString("2$devezer&0302|1$devezer&0301|3$devezer&0303"));
}

void BookmarksTest::picturesOnlyBelowEightyPixels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("text");
    // The widths 79 and 80 stand on either side of the limit: 80 itself still shows text.
    QTest::newRow("40") << 40 << false;
    QTest::newRow("79") << 79 << false;
    QTest::newRow("80") << 80 << true;
    QTest::newRow("150") << 150 << true;
}

void BookmarksTest::picturesOnlyBelowEightyPixels()
{
    QFETCH(int, width);
    QFETCH(bool, text);
    store("17&0301");
    // Called directly, so the width need not match the real size of the list.
    m_list->layoutColumns(width);
    if (text) {
        QCOMPARE(m_list->columnWidth(0), MyBookmarks::kPictureColumnWidth);
        // The two columns together come to width + 1, so at 80 the text column gets 81 less the
        // picture column.
        QCOMPARE(m_list->columnWidth(1), width - MyBookmarks::kPictureColumnWidth - 2 + 3);
        QCOMPARE(m_list->pictureAlignment(), Qt::AlignRight);
    } else {
        QCOMPARE(m_list->columnWidth(1), 0);
        // Without text the picture column takes everything: at 40 it is 43 wide, at 79 it is 82.
        QCOMPARE(m_list->columnWidth(0), width + 3);
        QCOMPARE(m_list->pictureAlignment(), Qt::AlignHCenter);
    }
    // A resize lays the columns out for the visible width.
    m_list->resize(m_list->width() - m_list->viewport()->width() + width, 300);
    // The resize above added what the list is wider than its viewport, so that the viewport itself
    // ends up at the wanted width. The check is repeated because the new layout may arrive with
    // later events.
    QTRY_COMPARE(m_list->viewport()->width(), width);
    QCOMPARE(m_list->columnWidth(1) > 0, text);
}

void BookmarksTest::clickDialsOnce()
{
    store("17&0301");
    MyBookmarkItem *item = m_list->items().value(0);
    // A loaded row knows just id, source and number. The contact is set by hand here, so the test
    // needs no lookup.
    item->contact = person("17", "devezer");
    QSignalSpy dial(m_list, &MyBookmarks::dial);
    const QPoint at = m_list->visualItemRect(item).center();
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(dial.size(), 1);
    // The signal carries the contact and then the position of the number in it; "0301" is at 0.
    QCOMPARE(dial[0][1].toInt(), 0);
    QCOMPARE(dial[0][0].value<ContactObject>().id, QString("17"));
    QVERIFY(m_list->bouncer()->isActive());
    // Again while the feedback runs: dialled again, the feedback goes on.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(dial.size(), 2);
    QVERIFY(m_list->bouncer()->isActive());
    // A click beside the rows dials nothing.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(at.x(), 390));
    QCOMPARE(dial.size(), 2);
}

void BookmarksTest::contextMenuOffersTheOtherNumbers()
{
    store("17&0301");
    MyBookmarkItem *item = m_list->items().value(0);
    item->contact = person("17", "devezer");
    m_list->selectionChanged(item);
    QSignalSpy dial(m_list, &MyBookmarks::dial);
    // The test owns the returned menu and deletes it at the end.
    std::unique_ptr<QMenu> menu(m_list->buildPopup(item));
    // Separators are noted as "-". Of the other texts only the part before a tab counts, because
    // Qt shows what follows it in the shortcut column.
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? "-" : a->text().section(u'\t', 0, 0));
    // Dial, staple dial, the other telephone and e-mail entries (not the fax), delete.
    QCOMPARE(texts,
             (QStringList{"0301", "staple_dial", "-", "0171", "anna@example.org", "-", "delete_bookmark"}));
    QVERIFY(m_list->stapleDialAction()->isEnabled());
    // Action 3 is "0171", after the first number, the staple dial and a separator. The signal must
    // give its position in the contact, 2, and not its place in the menu.
    menu->actions().at(3)->trigger();
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][1].toInt(), 2);
    menu->actions().at(1)->trigger();
    // Staple dialling sends -2 in place of a position.
    QCOMPARE(dial[1][1].toInt(), -2);
    // -5 is neither a position nor the staple value, so nothing is emitted.
    m_list->dialSingleNumber(-5);
    QCOMPARE(dial.size(), 2);
}

void BookmarksTest::backgroundColour()
{
    QCOMPARE(m_list->palette().color(QPalette::Base), QColor("#ffffff"));
    m_settings->writeEntry("bookmarksettings", "backgroundcolor", "#102030");
    QCOMPARE(m_list->palette().color(QPalette::Base), QColor("#102030"));
    // An empty value falls back to the same white as a missing one.
    m_settings->writeEntry("bookmarksettings", "backgroundcolor", "");
    QCOMPARE(m_list->palette().color(QPalette::Base), QColor("#ffffff"));
}

QTEST_MAIN(BookmarksTest)
#include "bookmarks_test.moc"
