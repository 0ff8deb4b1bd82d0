// Lists' columns in views of many widths: where the headings fit, the
// columns share the view's width (no sideways scrolling, every heading
// whole, the widest texts cut and shown whole as their tip); where they do
// not, the view scrolls.  Refits follow resizes and row changes; a width
// the user dragged stays, also through the saved layout into the next view.
#include "client/core/listcolumns.h"
#include "client/core/tests/headerdrag.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include <memory>

namespace
{

const QString kLongName =
    QStringLiteral("Verband der Gemeinnuetzigen Wohnungsunternehmen Nordrhein-Westfalen "
                   "und Rheinland-Pfalz, Geschaeftsstelle Duesseldorf e.V.");

// The journal's German headings and one row of each kind of text.
const QStringList kJournal{QStringLiteral("Nummer"),  QString(),
                           QStringLiteral("Name"),    QStringLiteral("Zeit"),
                           QStringLiteral("Leitung"), QStringLiteral("Angenommen von"),
                           QStringLiteral("Dauer")};
const QStringList kJournalRow{QStringLiteral("0301234567"),
                              QString(),
                              kLongName,
                              QStringLiteral("16.12.2026 09:41"),
                              QStringLiteral("Amt1"),
                              QStringLiteral("Empfang (21)"),
                              QStringLiteral("01:02:05")};

int measure(const QTreeWidget &view, int column)
{
    return static_cast<const QAbstractItemView &>(view).sizeHintForColumn(column);
}

struct View {
    std::unique_ptr<QTreeWidget> tree = std::make_unique<QTreeWidget>();

    // A layout saved by an earlier view is restored as the lists do, right
    // after their columns are added.
    View(const QStringList &headings, const QList<QStringList> &rows, int width,
         const QString &layout = QString())
    {
        tree->setHeaderLabels(headings);
        tree->setRootIsDecorated(false);
        for (int c = 0; c < headings.size(); ++c)
            tree->setColumnWidth(c, 100);
        keepColumnsFitted(tree.get());
        tree->setSortingEnabled(true);
        tree->header()->setSortIndicatorShown(true);
        restoreColumnLayout(tree.get(), layout);
        for (const QStringList &row : rows)
            new QTreeWidgetItem(tree.get(), row);
        tree->resize(width, 300);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        settle();
    }

    // Fits are coalesced to the next turn of the event loop.
    void settle() const
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QHeaderView *header() const { return tree->header(); }
    int room() const { return tree->viewport()->width(); }
    int headings() const
    {
        int sum = 0;
        for (int c = 0; c < header()->count(); ++c)
            sum += std::max(header()->sectionSizeHint(c), header()->minimumSectionSize());
        return sum;
    }
    QList<int> widths() const
    {
        QList<int> result;
        for (int c = 0; c < header()->count(); ++c)
            result << header()->sectionSize(c);
        return result;
    }
    QList<int> cutColumns() const
    {
        QList<int> cut;
        for (int c = 0; c < header()->count(); ++c)
            if (tree->columnWidth(c) < measure(*tree, c))
                cut << c;
        return cut;
    }
};

// Every heading whole; within the view exactly when the headings fit.
QString layoutFault(const View &v)
{
    QStringList faults;
    for (int c = 0; c < v.header()->count(); ++c)
        if (v.header()->sectionSize(c) < v.header()->sectionSizeHint(c))
            faults << QStringLiteral("heading %1 cut (%2 < %3)")
                          .arg(c)
                          .arg(v.header()->sectionSize(c))
                          .arg(v.header()->sectionSizeHint(c));
    const bool headingsFit = v.headings() <= v.room();
    const bool scrolls = v.tree->horizontalScrollBar()->maximum() > 0;
    if (headingsFit && v.header()->length() > v.room())
        faults << QStringLiteral("columns %1 wider than the view %2").arg(v.header()->length()).arg(v.room());
    if (headingsFit == scrolls)
        faults << QStringLiteral("headings %1, view %2, scrolls %3")
                      .arg(v.headings())
                      .arg(v.room())
                      .arg(scrolls);
    return faults.join(QStringLiteral("; "));
}

} // namespace

class ListColumnsTest : public QObject
{
    Q_OBJECT
  private slots:
    void viewsOfManyWidths_data();
    void viewsOfManyWidths();
    void refitsOnResizeAndRows();
    void draggedWidthStays();
    void givenWidthsOutliveTheView_data();
    void givenWidthsOutliveTheView();
    void storedLayoutsOfEveryKind_data();
    void storedLayoutsOfEveryKind();
    void userChangesSavedAtOnce_data();
    void userChangesSavedAtOnce();
    void cutTextShowsAsTip();
};

void ListColumnsTest::viewsOfManyWidths_data()
{
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("cut");

    const QStringList two{QStringLiteral("Erinnerung"), QStringLiteral("Kontakt"), QStringLiteral("von"),
                          QStringLiteral("Zeit")};
    const QList<QStringList> twoLong{
        {kLongName, kLongName, QStringLiteral("anna"), QStringLiteral("16.12.2026 09:41")}};
    // The name alone is cut; the columns after it stay in sight.
    QTest::newRow("journal at 1000") << kJournal << QList<QStringList>{kJournalRow} << 1000 << QList<int>{2};
    QTest::newRow("journal at 700") << kJournal << QList<QStringList>{kJournalRow} << 700 << QList<int>{2};
    // Room for every text: nothing cut.
    QTest::newRow("journal at 1600") << kJournal << QList<QStringList>{kJournalRow} << 1600 << QList<int>{};
    // Two long texts are cut to one width; the short ones stay whole.
    QTest::newRow("two long at 600") << two << twoLong << 600 << QList<int>{0, 1};
    QTest::newRow("two long at 2000") << two << twoLong << 2000 << QList<int>{};
    // Too narrow even for the headings: the view scrolls.
    QTest::newRow("journal at 300") << kJournal << QList<QStringList>{kJournalRow} << 300 << QList<int>{2};
    QTest::newRow("no rows at 250") << kJournal << QList<QStringList>{} << 250 << QList<int>{};
}

void ListColumnsTest::viewsOfManyWidths()
{
    QFETCH(QStringList, headings);
    QFETCH(QList<QStringList>, rows);
    QFETCH(int, width);
    QFETCH(QList<int>, cut);
    View v(headings, rows, width);
    QTRY_COMPARE(layoutFault(v), QString());
    QCOMPARE(v.cutColumns(), cut);
    // Columns cut in a shared view are cut to one width (the last one may
    // stretch over what is left).
    if (v.headings() <= v.room()) {
        QSet<int> widths;
        for (int c : cut)
            if (v.header()->visualIndex(c) != v.header()->count() - 1)
                widths.insert(v.tree->columnWidth(c));
        QVERIFY2(widths.size() <= 1, qPrintable(QString::number(widths.size())));
    }
}

void ListColumnsTest::refitsOnResizeAndRows()
{
    View v(kJournal, {kJournalRow}, 1000);
    QTRY_COMPARE(v.cutColumns(), QList<int>{2});
    v.tree->resize(1800, 300);
    QTRY_COMPARE(v.cutColumns(), QList<int>{});
    QTRY_COMPARE(layoutFault(v), QString());
    v.tree->resize(900, 300);
    QTRY_COMPARE(v.cutColumns(), QList<int>{2});
    QTRY_COMPARE(layoutFault(v), QString());

    // A long line text arrives and leaves again.
    auto *row = new QTreeWidgetItem(v.tree.get(), kJournalRow);
    row->setText(4, QStringLiteral("Amt1 Vertrieb Nord und Sued, Zentrale"));
    // Too long for the room left: cut like the name, to the same width.
    QTRY_COMPARE(v.tree->columnWidth(4), v.tree->columnWidth(2));
    QCOMPARE(v.cutColumns(), (QList<int>{2, 4}));
    QTRY_COMPARE(layoutFault(v), QString());
    const int wide = v.tree->columnWidth(4);
    delete row;
    QTRY_VERIFY(v.tree->columnWidth(4) < wide);
    QTRY_COMPARE(layoutFault(v), QString());
    QCOMPARE(v.cutColumns(), QList<int>{2});
}

// Dragging the name column's edge: it keeps the dragged width through
// resizes and new rows; the other columns share what is left.
void ListColumnsTest::draggedWidthStays()
{
    View v(kJournal, {kJournalRow}, 1000);
    QTRY_COMPARE(v.cutColumns(), QList<int>{2});
    const int dragged = v.header()->sectionSize(2) - 80;
    dragSectionEdge(v.header(), 2, -80);
    QCOMPARE(v.header()->sectionSize(2), dragged);
    v.settle();
    QCOMPARE(v.header()->sectionSize(2), dragged);

    v.tree->resize(1400, 300);
    new QTreeWidgetItem(v.tree.get(), kJournalRow);
    v.settle();
    QTRY_COMPARE(layoutFault(v), QString());
    QCOMPARE(v.header()->sectionSize(2), dragged);

    // A column sized by the program, not by hand, is fitted again.
    v.header()->resizeSection(4, 20);
    v.tree->resize(1300, 300);
    QTRY_COMPARE(v.tree->columnWidth(4), std::max(v.header()->sectionSizeHint(4), measure(*v.tree, 4)));
    QCOMPARE(v.header()->sectionSize(2), dragged);
}

void ListColumnsTest::givenWidthsOutliveTheView_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("at 1000") << 1000;
    QTest::newRow("at 1400") << 1400;
    QTest::newRow("too narrow, at 400") << 400;
}

// The widths the user gave come back in the next view from the saved
// layout, which says which they are; the columns he never sized are fitted
// anew, and a view too narrow for all scrolls with every heading whole.
void ListColumnsTest::givenWidthsOutliveTheView()
{
    QFETCH(int, width);
    QString layout;
    int name = 0;
    int winner = 0;
    {
        View v(kJournal, {kJournalRow}, 1000);
        QTRY_COMPARE(v.cutColumns(), QList<int>{2});
        dragSectionEdge(v.header(), 2, 90);
        dragSectionEdge(v.header(), 5, -40);
        v.settle();
        name = v.header()->sectionSize(2);
        winner = v.header()->sectionSize(5);
        layout = columnLayout(v.tree.get());
    }
    QVERIFY2(layout.endsWith(QStringLiteral(" 2 2 5 ")), qPrintable(layout));
    View v(kJournal, {kJournalRow}, width, layout);
    v.settle();
    QCOMPARE(v.header()->sectionSize(2), name);
    QCOMPARE(v.header()->sectionSize(5), winner);
    // The others are the fit's: whole headings, and no more than the room
    // the given widths leave where the headings fit into it.
    int others = 0;
    for (int c : {0, 1, 3, 4, 6}) {
        QVERIFY2(v.header()->sectionSize(c) >= v.header()->sectionSizeHint(c),
                 qPrintable(QString::number(c)));
        others += std::max(v.header()->sectionSizeHint(c), v.header()->minimumSectionSize());
    }
    const bool headingsFit = others + name + winner <= v.room();
    QCOMPARE(v.tree->horizontalScrollBar()->maximum() > 0, !headingsFit);
    if (headingsFit)
        QCOMPARE(v.header()->length(), v.room());
    // The view's own resize keeps them too.
    v.tree->resize(width + 300, 300);
    v.settle();
    QCOMPARE(v.header()->sectionSize(2), name);
    QCOMPARE(v.header()->sectionSize(5), winner);
}

// Layouts a view may find stored: one of an earlier version, without the
// list of given widths, is the user's in every width; a list that does not
// fit the header counts as missing; a text that is no state changes
// nothing.
void ListColumnsTest::storedLayoutsOfEveryKind_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QList<int>>("kept");
    QTest::addColumn<int>("sort");

    const QString state = QStringLiteral("3 1 0 90 1 40 2 150 3 95 4 60 5 70 6 55 ");
    const QList<int> all{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("earlier version") << state << all << 3;
    QTest::newRow("none given") << state + QStringLiteral("0 ") << QList<int>{} << 3;
    QTest::newRow("name and line given") << state + QStringLiteral("2 4 2 ") << QList<int>{2, 4} << 3;
    QTest::newRow("list past the header") << state + QStringLiteral("1 7 ") << all << 3;
    QTest::newRow("list twice a section") << state + QStringLiteral("2 4 4 ") << all << 3;
    QTest::newRow("list cut short") << state + QStringLiteral("3 4 2 ") << all << 3;
    QTest::newRow("list not numbers") << state + QStringLiteral("x ") << all << 3;
    QTest::newRow("no state") << QStringLiteral("3 1 0 90 1 40 2 2 0 ") << QList<int>{} << -1;
    QTest::newRow("empty") << QString() << QList<int>{} << -1;
}

void ListColumnsTest::storedLayoutsOfEveryKind()
{
    QFETCH(QString, layout);
    QFETCH(QList<int>, kept);
    QFETCH(int, sort);
    const QList<int> stored{90, 40, 150, 95, 60, 70, 55};
    View fresh(kJournal, {kJournalRow}, 1000);
    View v(kJournal, {kJournalRow}, 1000, layout);
    v.settle();
    // The last section stretches over what the others leave.
    for (int c = 0; c < v.header()->count() - 1; ++c) {
        if (kept.contains(c))
            QCOMPARE(v.header()->sectionSize(c), stored[c]);
        else
            QVERIFY2(v.header()->sectionSize(c) >= v.header()->sectionSizeHint(c),
                     qPrintable(QString::number(c)));
    }
    if (kept.isEmpty())
        QCOMPARE(v.widths(), fresh.widths());
    QCOMPARE(v.header()->sortIndicatorSection(), sort == -1 ? fresh.header()->sortIndicatorSection() : sort);
    // Saved again, the same sections are the user's.
    const QString again = columnLayout(v.tree.get());
    QStringList tail = again.split(u' ', Qt::SkipEmptyParts).mid(2 + 2 * 7);
    QCOMPARE(tail.takeFirst().toInt(), kept.size());
    QList<int> listed;
    for (const QString &word : tail)
        listed << word.toInt();
    QCOMPARE(listed, kept);
}

// A cut text shows whole as its tip; a whole one shows none; a cell's own
// tip wins.
void ListColumnsTest::userChangesSavedAtOnce_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<bool>("saved");
    QTest::newRow("a width dragged") << "drag" << true;
    QTest::newRow("a column moved") << "move" << true;
    QTest::newRow("the sort changed") << "sort" << true;
    QTest::newRow("the view resized (the fit's widths)") << "resize" << false;
    QTest::newRow("rows added (the fit's widths)") << "rows" << false;
}

// What the user changes in a layout is handed to be saved once, when he
// has done it, not when the view goes: a program killed meanwhile keeps
// it.  The layout saved brings it back in the next view.  What the fit
// alone changes is nothing to save.
void ListColumnsTest::userChangesSavedAtOnce()
{
    QFETCH(QString, gesture);
    QFETCH(bool, saved);
    View v(kJournal, {kJournalRow}, 1000);
    QStringList layouts;
    saveColumnLayoutOnChange(v.tree.get(), [&layouts](const QString &layout) { layouts << layout; });
    QHeaderView *header = v.header();
    if (gesture == QLatin1String("drag")) {
        dragSectionEdge(header, 2, -60);
    } else if (gesture == QLatin1String("move")) {
        header->moveSection(header->visualIndex(0), 3);
    } else if (gesture == QLatin1String("sort")) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(3) + 10, header->height() / 2));
    } else if (gesture == QLatin1String("resize")) {
        v.tree->resize(700, 300);
    } else {
        new QTreeWidgetItem(v.tree.get(), kJournalRow);
    }
    v.settle();
    if (!saved) {
        QCOMPARE(layouts, QStringList());
        return;
    }
    QCOMPARE(layouts.size(), 1);
    QCOMPARE(layouts.first(), columnLayout(v.tree.get()));
    View next(kJournal, {kJournalRow}, 1000, layouts.first());
    for (int c = 0; c < header->count(); ++c) {
        QCOMPARE(next.header()->visualIndex(c), header->visualIndex(c));
        QCOMPARE(next.header()->sectionSize(c), header->sectionSize(c));
    }
    QCOMPARE(next.header()->sortIndicatorSection(), header->sortIndicatorSection());
}

void ListColumnsTest::cutTextShowsAsTip()
{
    View v(kJournal, {kJournalRow, kJournalRow}, 1000);
    QTRY_COMPARE(v.cutColumns(), QList<int>{2});
    QTreeWidgetItem *own = v.tree->topLevelItem(1);
    own->setToolTip(2, QStringLiteral("own tip"));
    v.settle();
    // The tip a pointer resting on the cell gets; a hidden tip reads empty.
    const auto tipAt = [&v](QTreeWidgetItem *item, int column) {
        const QPoint at(v.header()->sectionViewportPosition(column) + 4,
                        v.tree->visualItemRect(item).center().y());
        QHelpEvent tip(QEvent::ToolTip, at, v.tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(v.tree->viewport(), &tip);
    };
    const auto shownTip = [] { return QToolTip::isVisible() ? QToolTip::text() : QString(); };
    QTreeWidgetItem *plain = v.tree->topLevelItem(0);
    tipAt(plain, 2);
    QTRY_COMPARE(shownTip(), kLongName);
    tipAt(plain, 5);
    QTRY_COMPARE(shownTip(), QString());
    tipAt(own, 2);
    QTRY_COMPARE(shownTip(), QStringLiteral("own tip"));
    QToolTip::hideText();
}

QTEST_MAIN(ListColumnsTest)
#include "listcolumns_test.moc"
