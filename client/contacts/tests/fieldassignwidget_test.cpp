// The field assignment widget: catalogue lengths, assigning by drop in both
// directions, "---" clearing, and the column list's width bound.
#include "client/contacts/fieldassignwidget.h"
#include "client/core/ddlistbox.h"

#include <QApplication>
#include <QSpinBox>
#include <QTest>

// Drives the widget without a mouse: the tests set the counters and columns, call fieldAssign() as
// a drop would, and compare the two lists on screen with the data from assignment(). Its first
// argument is the list dragged from and so decides the direction; the source row and the target
// row follow. Each test builds its own widget, and setColumns() has to come before the drops, as
// they need a column to land on.
class FieldAssignWidgetTest : public QObject
{
    Q_OBJECT
  private slots:
    void catalogueLength_data();
    void catalogueLength();
    void assignAndClear();
    void widthIsBounded();
    void widthStaysWhileFieldsAreDropped();
};

void FieldAssignWidgetTest::catalogueLength_data()
{
    QTest::addColumn<int>("comm");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("entries");
    QTest::newRow("one set each") << 1 << 1 << 32;
    // One more number set and two more address sets than in the row above add 36 entries.
    QTest::newRow("two number sets, three address sets") << 2 << 3 << 68;
}

void FieldAssignWidgetTest::catalogueLength()
{
    FieldAssignWidget widget;
    QFETCH(int, comm);
    QFETCH(int, addr);
    // The lists are read right after the counters change, with no event loop between, so the
    // widget has to rebuild its catalogue within setValue().
    widget.commCounter()->setValue(comm);
    widget.addrCounter()->setValue(addr);
    QFETCH(int, entries);
    QCOMPARE(widget.fieldList()->count(), entries);
    // List rows and assignment().fields must stay the same length, the closing "---" row included.
    QCOMPARE(widget.assignment().fields.size(), widget.fieldList()->count());
    QCOMPARE(widget.fieldList()->item(widget.fieldList()->count() - 1)->text(), QString("---"));
    QCOMPARE(widget.fieldList()->item(0)->text(), QString("contact_name"));
    // Rows 7 and 13 hold in both data rows, so further sets must not push the first number set
    // down.
    QCOMPARE(widget.fieldList()->item(7)->text(), QString("fon (kind_business)"));
    QCOMPARE(widget.fieldList()->item(13)->text(), QString("fon (kind_private)"));
    // The highest index is recorded under the base name.
    QCOMPARE(widget.fieldsById().value("fon_business").index, comm - 1);
    // Indexes start at 0: with three address sets the highest is 2.
    QCOMPARE(widget.fieldsById().value("address_city_private").index, addr - 1);
    QCOMPARE(widget.fieldsById().value("").category, 0);
}

void FieldAssignWidgetTest::assignAndClear()
{
    FieldAssignWidget widget;
    // setColumns() returns the number of columns it took.
    QCOMPARE(widget.setColumns({ColumnAssignment("Name"), ColumnAssignment("Phone")}), 2);
    QCOMPARE(widget.columnList()->item(1)->text(), QString("Phone (---)"));
    // A field dropped on a column.
    widget.fieldAssign(widget.fieldList(), 7, 1);
    QCOMPARE(widget.columnList()->item(1)->text(), QString("Phone (fon (kind_business))"));
    QCOMPARE(widget.assignment().columns[1].field, ContactField("fon", 2, "fon", "business", 0));
    // The column that took the drop becomes the current row.
    QCOMPARE(widget.columnList()->currentRow(), 1);
    // A column dropped on a field.
    widget.fieldAssign(widget.columnList(), 0, 0);
    // Here the rows swap roles: the first 0 is the dragged column, the second the field it lands
    // on.
    QCOMPARE(widget.assignment().columns[0].field.id, QString("contact_name"));
    QCOMPARE(widget.columnList()->item(0)->text(), QString("Name (contact_name)"));
    // "---" clears.
    widget.fieldAssign(widget.fieldList(), widget.fieldList()->count() - 1, 1);
    QCOMPARE(widget.columnList()->item(1)->text(), QString("Phone (---)"));
    QCOMPARE(widget.assignment().columns[1].field, ContactField());
    // Out-of-range rows change nothing.
    widget.fieldAssign(widget.fieldList(), 99, 0);
    QCOMPARE(widget.assignment().columns[0].field.id, QString("contact_name"));
}

void FieldAssignWidgetTest::widthIsBounded()
{
    FieldAssignWidget widget;
    QList<ColumnAssignment> columns;
    for (int i = 0; i < 9; ++i)
        columns.append(ColumnAssignment(QStringLiteral("c%1").arg(i)));
    // Four hundred wide letters would need far more than 300 pixels, so the bound has to take
    // effect.
    columns.append(ColumnAssignment(QString(400, QLatin1Char('W'))));
    QCOMPARE(widget.setColumns(columns), 10);
    QVERIFY(widget.columnList()->width() <= 300);
    QCOMPARE(widget.columnList()->maximumWidth(), 300);
    QCOMPARE(widget.setColumns({}), 0);
}

void FieldAssignWidgetTest::widthStaysWhileFieldsAreDropped()
{
    // The drop targets must not move under the pointer between two drops.
    FieldAssignWidget widget;
    QCOMPARE(widget.setColumns({ColumnAssignment("A"), ColumnAssignment("B"), ColumnAssignment("C")}), 3);
    const int width = widget.columnList()->minimumWidth();
    // Walks through the whole catalogue, "---" included, and deals the fields out to columns 0, 1,
    // 2, 0 and so on. Long and short labels thus follow each other in the same column, and neither
    // may change the width settled by setColumns().
    for (int field = 0; field < widget.fieldList()->count(); ++field) {
        widget.fieldAssign(widget.fieldList(), field, field % 3);
        QCOMPARE(widget.columnList()->minimumWidth(), width);
    }
}

// Widgets need a QApplication, which QTEST_MAIN creates.
QTEST_MAIN(FieldAssignWidgetTest)
#include "fieldassignwidget_test.moc"
