// The drag-and-drop list box: a drag carries the current item's index, a
// drop from another box onto an item reports both indices, everything else
// is ignored.
#include "client/core/ddlistbox.h"

#include <QDrag>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

// Tests both halves of a drag between two list boxes separately. Drops are fed straight into
// handleDrop() with a chosen source, text and position, while the drag is started with simulated
// mouse events and its data is inspected. The text of the drag, the index of an item, is what
// connects the two halves.
class DDListBoxTest : public QObject
{
    Q_OBJECT
  private slots:
    void drops_data();
    void drops();
    void dragCarriesCurrentIndex();
};

namespace
{
// Three short items in a box 200 pixels high leave free space below them, which the drop onto the
// empty area relies on.
void fill(DDListBox &box)
{
    for (const char *t : {"a", "b", "c"})
        box.addItem(QString::fromLatin1(t));
    box.resize(200, 200);
}
} // namespace

void DDListBoxTest::drops_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row"); // -1: the empty area below the items
    // -1 means that the drop must be ignored: handleDrop() returns false and no signal is sent.
    QTest::addColumn<int>("expectedDest");
    QTest::newRow("from the other box onto item 1") << "other"
                                                    << "2" << 1 << 1;
    QTest::newRow("from the other box onto item 0") << "other"
                                                    << "0" << 0 << 0;
    QTest::newRow("from the same box") << "self"
                                       << "2" << 1 << -1;
    QTest::newRow("onto the empty area") << "other"
                                         << "2" << -1 << -1;
    QTest::newRow("from another widget") << "widget"
                                         << "2" << 1 << -1;
    QTest::newRow("no source") << "none"
                               << "2" << 1 << -1;
    QTest::newRow("text that is no index") << "other"
                                           << "x" << 1 << -1;
}

void DDListBoxTest::drops()
{
    QFETCH(QString, source);
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, expectedDest);
    DDListBox target;
    DDListBox other;
    QWidget widget;
    fill(target);
    fill(other);
    target.show();
    QSignalSpy spy(&target, &DDListBox::dragAction);
    // The casts give the branches of the conditional a common type; "none" ends up as a null
    // source.
    QObject *src = source == "other"    ? static_cast<QObject *>(&other)
                   : source == "self"   ? static_cast<QObject *>(&target)
                   : source == "widget" ? static_cast<QObject *>(&widget)
                                        : nullptr;
    QMimeData data;
    data.setText(text);
    // The item's centre is a sure hit on its row, while y = 190 lies below the last item.
    const QPoint pos = row >= 0 ? target.visualItemRect(target.item(row)).center() : QPoint(5, 190);
    QCOMPARE(target.handleDrop(src, &data, pos), expectedDest >= 0);
    if (expectedDest < 0) {
        QCOMPARE(spy.size(), 0);
        return;
    }
    QCOMPARE(spy.size(), 1);
    // The signal carries the box the item came from, its index there as read from the text, and
    // the row it was dropped on.
    QCOMPARE(spy[0][0].value<DDListBox *>(), &other);
    QCOMPARE(spy[0][1].toInt(), text.toInt());
    QCOMPARE(spy[0][2].toInt(), expectedDest);
}

void DDListBoxTest::dragCarriesCurrentIndex()
{
    DDListBox box;
    fill(box);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QPoint start = box.visualItemRect(box.item(0)).center();
    QTest::mousePress(box.viewport(), Qt::LeftButton, {}, start);
    // The press was on item 0. Moving the current row to 2 afterwards shows that the drag takes
    // the current item when it starts, not the one that was pressed.
    box.setCurrentRow(2);
    // A short move is no drag.
    QTest::mouseMove(box.viewport(), start + QPoint(1, 0));
    QVERIFY(box.findChildren<QDrag *>().isEmpty());
    // 40 pixels each way is well past the usual distance at which Qt starts a drag, unlike the
    // single pixel before.
    QTest::mouseMove(box.viewport(), start + QPoint(40, 40));
    // The drag object is a child of the box, so it can be found and its data read from here.
    const QList<QDrag *> drags = box.findChildren<QDrag *>();
    QCOMPARE(drags.size(), 1);
    QCOMPARE(drags[0]->mimeData()->text(), QStringLiteral("2"));
}

QTEST_MAIN(DDListBoxTest)
#include "ddlistbox_test.moc"
