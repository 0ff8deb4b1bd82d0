// The lookup source "odbc": one table of an ODBC data source (settings
// group "odbc") searched through Qt's ODBC driver.  A search opens the data
// source, runs one SELECT of the assigned columns, makes one contact per row
// and closes the connection again before it reports, so it blocks the GUI
// thread while the data source answers.
//
// Which column holds which contact field is the stored assignment: a list
// of ColumnAssignment in the table's column order, kept as base64 of its
// Qt 3.3 data-stream form (a 32-bit count, then each entry).
//
// Safety: search values reach the data source only as bound parameters of
// "col LIKE ? ESCAPE '\'" with "\", "%" and "_" escaped, so every term is a
// literal prefix match; table and column names are quoted by the driver's
// identifier escaping.  A condition that no assigned column can answer
// makes the result empty without any statement.  Upper-case comparison
// wraps the column in the ODBC scalar function {fn UCASE()}, and in
// UPPER() where the driver does not take that (SQLite's).
#pragma once

#include "client/contacts/fieldassignwidget.h"
#include "client/contacts/whoismanager.h"

#include <QDialog>
#include <QVariantList>

#include <functional>

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSqlDatabase;

using FieldAssignmentList = QList<ColumnAssignment>;

// One statement with its bound values.
struct ODBCStatement {
    QString text;
    QVariantList values;
    bool valid = false; // false: some condition has no assigned column
};

class WhoIsODBC : public WhoIs
{
    Q_OBJECT
  public:
    // Qt's driver name ("QODBC3" in Qt 3).
    static constexpr const char *kDriver = "QODBC";

    void search(const WhoIsSearchCondList &conditions) override;

    static FieldAssignmentList loadAssignment();
    static FieldAssignmentList readAssignment(const QByteArray &bytes);
    static QByteArray writeAssignment(const FieldAssignmentList &list);

    // "\" "%" "_" escaped for LIKE ... ESCAPE '\', then "%" appended.
    static QString likePrefix(const QString &value);
    // The statement for the conditions.  upperForm is "{fn UCASE(%1)}" or
    // "UPPER(%1)" (with toUpper on); quote escapes a table or column name.
    static ODBCStatement buildStatement(const WhoIsSearchCondList &conditions,
                                        const FieldAssignmentList &assignment, const QString &table,
                                        bool toUpper, bool canonize, const QString &upperForm,
                                        const std::function<QString(const QString &, bool)> &quote);

  private:
    ContactObjectArray m_results;
};

class WhoIsODBCFactory : public WhoIsFactory
{
    Q_OBJECT
  public:
    WhoIsODBCFactory() : WhoIsFactory(QStringLiteral("odbc")) {}

    WhoIs *create() override { return new WhoIsODBC; }
    QString name() override { return QStringLiteral("ODBC"); }
    QPixmap icon() override;
    QList<WhoIsSearchField> searchFields() override;
    void setEnabled(bool enabled) override;
    bool isEnabled() override;
    int capabilities() override { return FieldSearch | NameSearch | NumberSearch; }
    QWidget *createPrefPane(QWidget *parent) override;
};

class WhoIsODBCPref : public QWidget
{
    Q_OBJECT
  public:
    explicit WhoIsODBCPref(QWidget *parent);

  public slots:
    // The settings dialog stores its values itself.
    void apply() {}
    void settings();
};

class ODBCDataSource : public QDialog
{
    Q_OBJECT
  public:
    explicit ODBCDataSource(QWidget *parent);

    QString table() const { return m_table; }
    QString dataSource() const { return m_dataSource; }
    QListWidget *sourceList() const { return m_sources; }
    QListWidget *tableList() const { return m_tables; }
    QPushButton *okButton() const { return m_ok; }

  public slots:
    void dataSourceSelected(const QString &name);
    void enableOk();
    void tableSelected();

  private:
    QString m_table;
    QString m_dataSource;
    QListWidget *m_sources;
    QListWidget *m_tables;
    QPushButton *m_ok;
};

class ODBCSettings : public QDialog
{
    Q_OBJECT
  public:
    explicit ODBCSettings(QWidget *parent);

    FieldAssignWidget *assignWidget() const { return m_assign; }
    QLabel *sourceLabel() const { return m_label; }
    QCheckBox *upperBox() const { return m_upper; }
    QCheckBox *canonizeBox() const { return m_canonize; }
    // Takes over a data source and table as editDSN() does once the
    // source dialog was accepted.
    void useSource(const QString &dataSource, const QString &table);

  public slots:
    void editDSN();
    void accept() override;

  private:
    void updateSourceLabel();

    QLabel *m_label;
    QPushButton *m_edit;
    QCheckBox *m_canonize;
    QCheckBox *m_upper;
    FieldAssignWidget *m_assign;
    QString m_dataSource;
    QString m_table;
};
