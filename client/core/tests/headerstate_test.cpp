// The header state text: its layout, a round trip into another header, and
// texts that do not fit the header leaving it as it is and the stream's
// status saying so.
#include "client/core/headerstate.h"

#include <QHeaderView>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

// Checks that saveHeaderState() and restoreHeaderState() carry a header's sorting, section order
// and widths through a text stream. setUp() gives each tree the same three columns, and save()
// turns a header into text, so two headers can be compared by comparing their texts. Good text
// must reproduce the state and leave the stream right behind it; bad text must change nothing and
// leave the stream's status other than Ok.
class HeaderStateTest : public QObject
{
    Q_OBJECT
  private slots:
    void roundTrip();
    void malformedLeavesHeader_data();
    void malformedLeavesHeader();
};

namespace
{
void setUp(QTreeWidget &tree)
{
    tree.setColumnCount(3);
    tree.setSortingEnabled(true);
    // A stretched last section would take its width from the view and not keep the 100 set below.
    tree.header()->setStretchLastSection(false);
    for (int i = 0; i < 3; ++i)
        tree.setColumnWidth(i, 100);
}

QString save(QHeaderView *header)
{
    QString text;
    QTextStream stream(&text);
    saveHeaderState(stream, header);
    stream.flush();
    return text;
}
} // namespace

void HeaderStateTest::roundTrip()
{
    QTreeWidget a;
    setUp(a);
    a.sortByColumn(2, Qt::DescendingOrder);
    a.header()->moveSection(0, 2); // logical order on screen: 1 2 0
    a.setColumnWidth(0, 70);
    a.setColumnWidth(1, 130);
    a.setColumnWidth(2, 55);
    const QString text = save(a.header());
    // Sort section 2 and order 1 (descending) come first, then position and width for each logical
    // section: section 0 at position 2 with 70, section 1 at 0 with 130, section 2 at 1 with 55.
    QCOMPARE(text, QStringLiteral("2 1 2 70 0 130 1 55 "));
    QCOMPARE(text.count(u' '), 8);

    // Every order of three sections comes back whole.
    const QList<QList<int>> orders{{0, 1, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}};
    for (const QList<int> &order : orders) {
        QTreeWidget src;
        setUp(src);
        src.sortByColumn(1, Qt::AscendingOrder);
        // Filling positions from the left keeps those already set, since a later move only shifts
        // sections further right. For 2 0 1, the first move already gives the whole order.
        for (int position = 0; position < 3; ++position)
            src.header()->moveSection(src.header()->visualIndex(order[position]), position);
        const QString saved = save(src.header());
        QTreeWidget dst;
        setUp(dst);
        QString copy = saved;
        QTextStream in(&copy);
        restoreHeaderState(in, dst.header());
        QCOMPARE(save(dst.header()), saved);
        QCOMPARE(dst.header()->sortIndicatorSection(), 1);
        QCOMPARE(dst.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    }
    QTreeWidget b;
    setUp(b);
    // A reader of what follows the state finds it next in the stream.
    QString copy = text + QStringLiteral("1 2 ");
    QTextStream in(&copy);
    restoreHeaderState(in, b.header());
    QCOMPARE(in.status(), QTextStream::Ok);
    QString next;
    in >> next;
    QCOMPARE(next, QStringLiteral("1"));
    QCOMPARE(b.header()->sortIndicatorSection(), 2);
    QCOMPARE(b.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(b.header()->visualIndex(0), 2);
    QCOMPARE(b.columnWidth(1), 130);
}

void HeaderStateTest::malformedLeavesHeader_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("words") << "a b c d e f g h";
    QTest::newRow("too few numbers") << "2 1 2 70 0 130";
    QTest::newRow("sort section out of range") << "7 1 2 70 0 130 1 55 ";
    // Qt's sort orders are 0 and 1.
    QTest::newRow("sort order 3") << "2 3 2 70 0 130 1 55 ";
    QTest::newRow("position out of range") << "2 1 5 70 0 130 1 55 ";
    // Sections 0 and 1 both claim position 0, although each number is in range by itself.
    QTest::newRow("two sections at one position") << "2 1 0 70 0 130 1 55 ";
    QTest::newRow("negative width") << "2 1 2 -70 0 130 1 55 ";
    // The value does not fit a 32-bit int.
    QTest::newRow("number too large") << "2 1 2 99999999999999 0 130 1 55 ";
}

void HeaderStateTest::malformedLeavesHeader()
{
    QFETCH(QString, text);
    QTreeWidget tree;
    setUp(tree);
    tree.sortByColumn(0, Qt::AscendingOrder);
    // This is "0 0 0 100 1 100 2 100 ". The rows that begin with 2 1 would change the sorting if
    // they were applied number by number, so a restore that stops halfway is noticed.
    const QString before = save(tree.header());
    QTextStream in(&text);
    restoreHeaderState(in, tree.header());
    QCOMPARE(save(tree.header()), before);
    QVERIFY(in.status() != QTextStream::Ok);
}

QTEST_MAIN(HeaderStateTest)
#include "headerstate_test.moc"
