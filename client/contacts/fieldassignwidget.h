// Which contact field each column of a foreign table holds.  Two
// drag-and-drop lists side by side: the columns, each shown with its field,
// and the catalogue of fields an import can fill (its length set by two
// counters: sets of numbers and sets of addresses per contact, with "---"
// last, which clears an assignment).  Dropping a field on a column, or a
// column on a field, assigns that field to that column.
#pragma once

#include "client/contacts/contactfield.h"

#include <QDataStream>
#include <QList>
#include <QMap>
#include <QWidget>

class DDListBox;
class QSpinBox;

class ColumnAssignment
{
  public:
    ColumnAssignment() = default;
    ColumnAssignment(const QString &name_, const ContactField &field_ = ContactField())
        : name(name_), field(field_)
    {
    }
    QString name;
    ContactField field;

    bool operator==(const ColumnAssignment &other) const = default;
};

QDataStream &operator<<(QDataStream &stream, const ColumnAssignment &column);
QDataStream &operator>>(QDataStream &stream, ColumnAssignment &column);

struct FieldAssignmentData {
    QList<ColumnAssignment> columns;
    QList<ContactField> fields;
    QMap<QString, ContactField> fieldsByBaseName;
    QMap<QString, ContactField> fieldsByLabel;
    // The index into columns of the entry shown under a text.
    QMap<QString, int> columnByText;
};

class FieldAssignWidget : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kMinColumnListWidth = 150;
    static constexpr int kMaxColumnListWidth = 300;

    explicit FieldAssignWidget(QWidget *parent = nullptr);
    ~FieldAssignWidget() override;

    // Counts the column list at its widest, so that a window sized by it
    // still shows everything once a file's columns widen the list.
    QSize sizeHint() const override;

    FieldAssignmentData &assignment() { return *m_data; }
    int setColumns(const QList<ColumnAssignment> &columns);
    QMap<QString, ContactField> fieldsById() const { return m_data->fieldsByBaseName; }

    DDListBox *columnList() const { return m_columnList; }
    DDListBox *fieldList() const { return m_fieldList; }
    QSpinBox *commCounter() const { return m_commCounter; }
    QSpinBox *addrCounter() const { return m_addrCounter; }

  public slots:
    void setFieldTypeNumComm(int n);
    void setFieldTypeNumAddr(int n);
    void fieldAssign(DDListBox *source, int draggedIndex, int targetIndex);

  private:
    void buildFieldList();
    int fillColumnList();

    DDListBox *m_columnList;
    DDListBox *m_fieldList;
    QSpinBox *m_commCounter;
    QSpinBox *m_addrCounter;
    int m_commSets = 1;
    int m_addrSets = 1;
    FieldAssignmentData *m_data;
};
