/*
 * Lets the user pair the columns of a file with contact fields by dragging between two lists, in
 * either direction. m_data holds the columns with their assigned fields, the fields on offer, and
 * maps that lead from an item's text back to its entry. Both lists report a drop to fieldAssign,
 * which changes one column in m_data and has fillColumnList redraw the column list from it. The
 * counters rebuild only the field list.
 */
#include "client/contacts/fieldassignwidget.h"

#include "client/core/ddlistbox.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

QDataStream &operator<<(QDataStream &stream, const ColumnAssignment &column)
{
    // The leading number is the layout version; operator>> reads the values in this same order, so
    // the two must change together.
    stream << qint32(1) << column.name << column.field;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, ColumnAssignment &column)
{
    qint32 version = 0;
    stream >> version >> column.name >> column.field;
    return stream;
}

namespace
{

QSpinBox *makeCounter(QWidget *parent, const char *key, const char *singleKey)
{
    auto *box = new QSpinBox(parent);
    box->setRange(1, 10);
    box->setSingleStep(1);
    box->setValue(1);
    box->setSuffix(QLatin1Char(' ') + FieldAssignWidget::tr(key));
    // At the minimum of 1 the box shows this text in place of number and suffix; from 2 on it
    // shows the number followed by the suffix.
    box->setSpecialValueText(QLatin1Char(' ') + FieldAssignWidget::tr(singleKey));
    return box;
}

} // namespace

FieldAssignWidget::FieldAssignWidget(QWidget *parent) : QWidget(parent), m_data(new FieldAssignmentData)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_columnList = new DDListBox(this, "column_list");
    m_columnList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_columnList->setMaximumWidth(kMaxColumnListWidth);
    layout->addWidget(m_columnList);

    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto *counters = new QHBoxLayout;
    counters->setSpacing(4);
    m_commCounter = makeCounter(right, "comm_fields", "comm_fields_1");
    m_addrCounter = makeCounter(right, "addr_fields", "addr_fields_1");
    counters->addWidget(m_commCounter);
    counters->addWidget(m_addrCounter);
    rightLayout->addLayout(counters);
    m_fieldList = new DDListBox(right, "field_list");
    m_fieldList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_fieldList->setSelectionMode(QAbstractItemView::NoSelection);
    m_fieldList->setMinimumSize(450, 250);
    m_fieldList->setFlow(QListView::TopToBottom);
    m_fieldList->setWrapping(true);
    m_fieldList->setResizeMode(QListView::Adjust);
    rightLayout->addWidget(m_fieldList);
    layout->addWidget(right);

    connect(m_commCounter, &QSpinBox::valueChanged, this, &FieldAssignWidget::setFieldTypeNumComm);
    connect(m_addrCounter, &QSpinBox::valueChanged, this, &FieldAssignWidget::setFieldTypeNumAddr);
    buildFieldList();
    connect(m_columnList, &DDListBox::dragAction, this, &FieldAssignWidget::fieldAssign);
    connect(m_fieldList, &DDListBox::dragAction, this, &FieldAssignWidget::fieldAssign);
}

FieldAssignWidget::~FieldAssignWidget()
{
    delete m_data;
}

// fillColumnList fixes the column list's width, and the hint adds what that width leaves free up
// to the limit. With a limit of 400 and a list of 250, 150 is added, so a wider set of columns
// still finds room.
QSize FieldAssignWidget::sizeHint() const
{
    const int columns = std::clamp(m_columnList->sizeHint().width(), m_columnList->minimumWidth(),
                                   m_columnList->maximumWidth());
    return QWidget::sizeHint() + QSize(std::max(0, kMaxColumnListWidth - columns), 0);
}

// Offers the number and address fields once per set and kind: with two communication sets a type
// appears four times, numbered 0 and 1 for business and again for private. Has to run before
// columns are filled, since fillColumnList measures these labels.
void FieldAssignWidget::buildFieldList()
{
    static const QStringList kinds{QStringLiteral("business"), QStringLiteral("private")};
    m_data->fields.clear();
    for (const QString &id : ContactField::attributeIds())
        m_data->fields.append(ContactField(id, ContactField::Attribute, QString(), QString(), 0));
    for (int i = 0; i < m_commSets; ++i)
        for (const QString &kind : kinds)
            for (const QString &type : ContactField::commTypes())
                m_data->fields.append(ContactField(type, ContactField::Comm, type, kind, i));
    for (int i = 0; i < m_addrSets; ++i)
        for (const QString &kind : kinds)
            for (const QString &id : ContactField::addressPartIds())
                m_data->fields.append(ContactField(id, ContactField::AddressPart, QString(), kind, i));
    // The default field ends the list; dropping it on a column puts it in place of the field
    // assigned before.
    m_data->fields.append(ContactField());

    m_fieldList->clear();
    for (const ContactField &field : std::as_const(m_data->fields)) {
        m_fieldList->addItem(field.displayLabel());
        m_data->fieldsByLabel.insert(field.displayLabel(), field);
        m_data->fieldsByBaseName.insert(field.baseMapName(), field);
    }
}

int FieldAssignWidget::setColumns(const QList<ColumnAssignment> &columns)
{
    m_data->columns = columns;
    return fillColumnList();
}

int FieldAssignWidget::fillColumnList()
{
    m_columnList->clear();
    m_data->columnByText.clear();
    m_columnList->setFixedWidth(kMinColumnListWidth);
    const QFontMetrics metrics(m_columnList->font());
    // Wide enough for any field a drop may give a column: the list keeps
    // its width while fields are assigned, so the drop targets stay put.
    int longestField = 0;
    for (const ContactField &field : std::as_const(m_data->fields))
        longestField = std::max(longestField, metrics.horizontalAdvance(field.displayLabel()));
    int widest = 0;
    for (qsizetype i = 0; i < m_data->columns.size(); ++i) {
        const ColumnAssignment &column = m_data->columns[i];
        // The two-argument arg() fills both places at once, so a %2 inside a column name is left
        // as it is.
        const QString text = QStringLiteral("%1 (%2)").arg(column.name, column.field.displayLabel());
        m_columnList->addItem(text);
        m_data->columnByText.insert(text, int(i));
        // Takes the wider of the text now shown and the bare name plus the longest field label: a
        // name part of 60 pixels with labels up to 140 reserves 200, even while a short label is
        // assigned.
        widest =
            std::max({widest, metrics.horizontalAdvance(text),
                      metrics.horizontalAdvance(QStringLiteral("%1 ()").arg(column.name)) + longestField});
    }
    // A file without columns (vCard, LDIF) keeps the start width: the list
    // stays a list, not a sliver beside the field catalogue.
    m_columnList->setFixedWidth(std::clamp(widest + 30, kMinColumnListWidth, kMaxColumnListWidth));
    return int(m_data->columns.size());
}

// Columns hold their own copy of a field, so lowering the count shortens the list on offer but
// leaves earlier assignments unchanged.
void FieldAssignWidget::setFieldTypeNumComm(int n)
{
    m_commSets = n;
    buildFieldList();
}

void FieldAssignWidget::setFieldTypeNumAddr(int n)
{
    m_addrSets = n;
    buildFieldList();
}

// Field 7 dragged onto column 2 arrives as dragged 7 and target 2 and is swapped; column 2 dragged
// onto field 7 already fits. A row outside its list has no item, and the drop is then ignored.
void FieldAssignWidget::fieldAssign(DDListBox *source, int draggedIndex, int targetIndex)
{
    int columnRow = draggedIndex, fieldRow = targetIndex;
    if (source == m_fieldList)
        std::swap(columnRow, fieldRow);
    QListWidgetItem *columnItem = m_columnList->item(columnRow);
    QListWidgetItem *fieldItem = m_fieldList->item(fieldRow);
    if (!columnItem || !fieldItem)
        return;
    const auto column = m_data->columnByText.constFind(columnItem->text());
    const auto field = m_data->fieldsByLabel.constFind(fieldItem->text());
    if (column == m_data->columnByText.constEnd() || field == m_data->fieldsByLabel.constEnd())
        return;
    m_data->columns[column.value()].field = field.value();
    // The refill deletes the items and clears the index, so columnItem and column must not be used
    // after it. Only the row number still holds, and it restores the current row.
    fillColumnList();
    m_columnList->setCurrentRow(columnRow);
}
