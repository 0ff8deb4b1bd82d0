// The export page: the contacts the user may see in the server's contact
// database, written to a delimited text file.  The field catalogue follows
// the richest contact (contactGetFieldInfo) so every number and address has
// a column; the export fetches the contacts set by set (contactExportStart,
// then contactExport until an empty set) into a result list with a column
// per selected field, and saving writes that list in the layout of the
// current field map (separator, header line, names, order in mode "pos").
//
// Fields are keyed by their composed id, never by their shown label.  A
// value holding the separator, a double quote or a line break is written in
// double quotes (inner quotes doubled) so the import reads it back whole.
// The file is written beside its target and renamed into place: a write
// error leaves no half file under the chosen name.
#pragma once

#include "client/contacts/contactfield.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <xmlrpc.h>

class QCheckBox;
class QListWidget;
#include <QProgressDialog>
class QTextStream;
class QTreeWidget;
class QvxtSoapClient;

class ContactFieldCount
{
  public:
    int c = 0;
    QString kind;
    QString type;
    QString kind_desc;
    QString type_desc;
    XMLRPC_VALUE fromXmlrpc(XMLRPC_VALUE value);
};

class ExportForm : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kSetSize = 10;

    explicit ExportForm(QWidget *parent = nullptr);
    ~ExportForm() override;

    void updateSelection();
    // Saves the result list to path as saveResult does after its dialog;
    // false (with a warning box) when the file cannot be written.
    bool saveTo(const QString &path);

    QListWidget *fieldList() const { return m_fieldList; }
    QTreeWidget *resultList() const { return m_resultList; }
    const QList<ContactField> &catalogue() const { return m_catalogue; }
    int step() const { return m_step; }
    bool running() const { return m_progress != nullptr; }
    QString lastMessage() const { return m_lastMessage; }

  public slots:
    void getFieldInfo();
    void startExport();
    void saveResult();
    void writeResultLine(const QMap<int, QString> &values, int n, QTextStream &stream);
    void selectAll();
    void fieldNamesForDbState(int state);
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  private:
    void buildFieldCatalogue();
    void fillFieldList();
    void addContactRow(const class ContactObject &contact);
    void setColumnValue(const ContactField &field, const QString &value);
    void requestNextSet();
    void closeProgress();

    QListWidget *m_fieldList;
    QTreeWidget *m_resultList;
    QCheckBox *m_fieldNames;
    QPointer<QProgressDialog> m_progress;

    int m_step = 0;
    QList<ContactFieldCount> m_commCounts;
    QList<ContactFieldCount> m_addrCounts;
    QList<ContactField> m_catalogue;
    QMap<int, QString> m_rowValues;
    QMap<QString, int> m_columnOfField;
    QMap<int, ContactField> m_fieldOfColumn;
    int m_columns = 0;
    int m_totalContacts = 0;
    int m_rowsDone = 0;
    bool m_fieldNamesForDb = true;
    QString m_lastMessage;
};
