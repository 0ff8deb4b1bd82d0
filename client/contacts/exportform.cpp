/*
 * Turns a choice of contact fields into a table of contacts and writes that table to a delimited
 * file. Fetching is a chain of SOAP calls: m_step says which answer is awaited, and soapResult
 * acts on it and sends the next request. The first answer sizes the field catalogue, startExport
 * fixes the columns from it, and later answers add rows by looking up each field's composed id.
 * Saving works from the result list, without another call to the server.
 */
#include "client/contacts/exportform.h"

#include "client/contacts/contactobject.h"
#include "client/contacts/delimitedtext.h"
#include "client/contacts/fieldmapfile.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/listcolumns.h"
#include "client/core/qvxtsoapclient.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStringEncoder>
#include <QTextStream>
#include <QTreeWidget>
#include <QVBoxLayout>

XMLRPC_VALUE ContactFieldCount::fromXmlrpc(XMLRPC_VALUE value)
{
    xmlrpcGetInt(xmlrpcMember(value, "c"), c);
    xmlrpcReadString(xmlrpcMember(value, "kind"), kind);
    xmlrpcReadString(xmlrpcMember(value, "type"), type);
    xmlrpcReadString(xmlrpcMember(value, "kind_desc"), kind_desc);
    xmlrpcReadString(xmlrpcMember(value, "type_desc"), type_desc);
    return value;
}

namespace
{

// Items carry their index into m_catalogue under this role, so list and catalogue must be rebuilt
// together, as soapResult does.
constexpr int kFieldRole = Qt::UserRole;

// The named member of an answer, or the answer itself when it is that value.
XMLRPC_VALUE answerValue(QvxtSoapClient *client, const char *name)
{
    XMLRPC_VALUE value = client->resultMember(name);
    return value ? value : client->resultData();
}

} // namespace

ExportForm::ExportForm(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter);

    auto *selection = new QGroupBox(tr("group_field_selection"), splitter);
    auto *selectionLayout = new QVBoxLayout(selection);
    m_fieldList = new QListWidget(selection);
    m_fieldList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fieldList->setMinimumWidth(200);
    auto *selectAllButton = new QPushButton(tr("select_all"), selection);
    auto *fieldInfo = new QPushButton(tr("field_info"), selection);
    selectionLayout->addWidget(m_fieldList);
    selectionLayout->addWidget(selectAllButton);
    selectionLayout->addWidget(fieldInfo);

    auto *result = new QGroupBox(tr("group_export_result"), splitter);
    auto *resultLayout = new QVBoxLayout(result);
    auto *start = new QPushButton(tr("start_export"), result);
    m_resultList = new QTreeWidget(result);
    m_resultList->setRootIsDecorated(false);
    m_resultList->setAllColumnsShowFocus(true);
    m_resultList->header()->setSectionsMovable(false);
    m_resultList->setColumnCount(0);
    keepColumnsFitted(m_resultList);
    m_fieldNames = new QCheckBox(result);
    // Checked before the signal is connected further down, so the slot does not run;
    // m_fieldNamesForDb starts as true to match.
    m_fieldNames->setChecked(true);
    auto *save = new QPushButton(tr("save_result"), result);
    resultLayout->addWidget(start);
    resultLayout->addWidget(m_resultList);
    resultLayout->addWidget(m_fieldNames);
    resultLayout->addWidget(save);

    splitter->addWidget(selection);
    splitter->addWidget(result);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({250, 500});

    connect(selectAllButton, &QPushButton::clicked, this, &ExportForm::selectAll);
    connect(fieldInfo, &QPushButton::clicked, this, &ExportForm::getFieldInfo);
    connect(start, &QPushButton::clicked, this, &ExportForm::startExport);
    connect(m_fieldNames, &QCheckBox::stateChanged, this, &ExportForm::fieldNamesForDbState);
    connect(save, &QPushButton::clicked, this, &ExportForm::saveResult);
    updateSelection();
}

ExportForm::~ExportForm()
{
    delete m_progress;
}

// A null m_progress is what running() reports as idle, so the pointer is reset at once while
// deleteLater leaves the deletion to the event loop. With no dialog open the call does nothing.
void ExportForm::closeProgress()
{
    if (m_progress) {
        m_progress->close();
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

void ExportForm::getFieldInfo()
{
    auto *soap = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactGetFieldInfo"), this);
    xmlrpcSetQString(soap->param("sid"), GlobalObjects::sessionId());
    soap->call();
    // Set after call(), so the answer must arrive later and not from inside call(). soapResult
    // goes by this number alone, so two requests must not be under way together.
    m_step = 0;
}

// Attributes come first, then numbers, then addresses, and the export columns keep this order. A
// count of 2 for one type and kind yields two fields, numbered 0 and 1; for an address kind it
// yields the whole list of parts twice.
void ExportForm::buildFieldCatalogue()
{
    m_catalogue.clear();
    for (const QString &id : ContactField::attributeIds())
        m_catalogue.append(ContactField(id, ContactField::Attribute, QString(), QString(), 0));
    for (const ContactFieldCount &count : std::as_const(m_commCounts))
        for (int i = 0; i < count.c; ++i)
            m_catalogue.append(ContactField(count.type, ContactField::Comm, count.type, count.kind, i));
    for (const ContactFieldCount &count : std::as_const(m_addrCounts))
        for (int i = 0; i < count.c; ++i)
            for (const QString &id : ContactField::addressPartIds())
                m_catalogue.append(ContactField(id, ContactField::AddressPart, QString(), count.kind, i));
}

void ExportForm::fillFieldList()
{
    m_fieldList->clear();
    for (qsizetype i = 0; i < m_catalogue.size(); ++i) {
        auto *item = new QListWidgetItem(m_catalogue[i].displayLabel(), m_fieldList);
        item->setData(kFieldRole, int(i));
    }
}

// Makes the selection mirror the current field map: fields the map does not contain are
// deselected, even if the user had picked them. It also has to run after fillFieldList, whose
// clear() drops the selection.
void ExportForm::updateSelection()
{
    QString t = currentFieldMap.info();
    if (t.isEmpty())
        t = tr("db_app");
    const QString text = tr("fieldnames_for_db");
    // A translation may hold %1 for the name or leave it out; without the marker arg() would lose
    // the name and log a warning, so the name is appended instead.
    m_fieldNames->setText(text.contains(QLatin1String("%1")) ? text.arg(t) : text + QLatin1Char(' ') + t);
    if (t.isEmpty())
        return;
    for (int i = 0; i < m_fieldList->count(); ++i) {
        QListWidgetItem *item = m_fieldList->item(i);
        const ContactField &field = m_catalogue.at(item->data(kFieldRole).toInt());
        item->setSelected(currentFieldMap.contains(field.mapName()));
    }
}

void ExportForm::selectAll()
{
    m_fieldList->selectAll();
}

void ExportForm::fieldNamesForDbState(int state)
{
    m_fieldNamesForDb = state != 0;
}

// Sends the start request, then prepares the table. The columns are fixed here from the current
// selection, so changing the selection later does not alter a running export. Sorting stays off
// until the last set is in.
void ExportForm::startExport()
{
    auto *soap = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactExportStart"), this);
    xmlrpcSetQString(soap->param("sid"), GlobalObjects::sessionId());
    xmlrpcSetInt(soap->param("max_in_set"), kSetSize);
    soap->call();
    m_step = 1;

    m_resultList->clear();
    m_resultList->setColumnCount(0);
    m_resultList->setSortingEnabled(false);
    m_fieldOfColumn.clear();
    m_columnOfField.clear();
    m_columns = 0;
    QStringList titles;
    for (int i = 0; i < m_fieldList->count(); ++i) {
        QListWidgetItem *item = m_fieldList->item(i);
        if (!item->isSelected())
            continue;
        const ContactField &field = m_catalogue.at(item->data(kFieldRole).toInt());
        const int p = m_columns++;
        m_columnOfField.insert(field.composeFieldId(), p);
        titles.append(field.displayLabel());
        // Stored as a copy, so saving still knows the column's field after the catalogue has been
        // rebuilt.
        m_fieldOfColumn.insert(p, field);
    }
    m_resultList->setColumnCount(m_columns);
    m_resultList->setHeaderLabels(titles);

    closeProgress();
    // A range of 0 to 0 shows a busy bar until the first answer brings the total.
    m_progress = new QProgressDialog(tr("line_count"), tr("cancel"), 0, 0, this);
    m_progress->setWindowTitle(tr("export"));
    m_progress->setWindowModality(Qt::ApplicationModal);
    // Reaching the maximum must not close or reset the dialog, since the export ends with an empty
    // set and not at a row count.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setMinimumDuration(0);
}

// The request names no position, so the server has to keep the place in the sequence. It is sent
// only from soapResult, once the previous answer has been handled.
void ExportForm::requestNextSet()
{
    auto *soap = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactExport"), this);
    xmlrpcSetQString(soap->param("sid"), GlobalObjects::sessionId());
    soap->call();
    m_step = 2;
}

void ExportForm::soapResult(QvxtSoapClient *client)
{
    switch (m_step) {
    case 0:
        xmlrpcReadArray(client->resultMember("communication"), m_commCounts);
        xmlrpcReadArray(client->resultMember("address"), m_addrCounts);
        buildFieldCatalogue();
        fillFieldList();
        updateSelection();
        break;
    case 1: {
        xmlrpcGetInt(answerValue(client, "count"), m_totalContacts);
        if (m_progress) {
            m_progress->setLabelText(tr("progress"));
            m_progress->setMaximum(m_totalContacts);
            m_progress->setValue(0);
            m_progress->show();
        }
        m_rowsDone = 0;
        requestNextSet();
        break;
    }
    case 2: {
        ContactObjectArray contacts;
        xmlrpcReadArray(answerValue(client, "contacts"), contacts);
        qCDebug(lcClient).noquote() << QStringLiteral("ExportForm: set %1").arg(contacts.size());
        // An empty set is the normal end. Cancelling takes effect only here, when the next answer
        // arrives: that set is dropped, but rows from earlier sets stay in the list and can be
        // saved.
        if (contacts.isEmpty() || !m_progress || m_progress->wasCanceled()) {
            m_step = 3;
            m_resultList->sortItems(0, Qt::AscendingOrder);
            closeProgress();
            break;
        }
        for (const ContactObject &contact : std::as_const(contacts)) {
            addContactRow(contact);
            ++m_rowsDone;
        }
        // The total was taken at the start, so more rows may arrive than it announced: with a
        // total of 20 and 23 rows the bar stays at 20.
        m_progress->setValue(std::min(m_rowsDone, m_progress->maximum()));
        requestNextSet();
        break;
    }
    default:
        break;
    }
}

void ExportForm::soapFault(QvxtSoapClient *client)
{
    qCDebug(lcClient).noquote()
        << QStringLiteral("ExportForm: failed: %1: %2").arg(client->methodName(), client->errorText());
}

// A field without a column was not selected, and its value is dropped here, so addContactRow need
// not check the selection.
void ExportForm::setColumnValue(const ContactField &field, const QString &value)
{
    const auto it = m_columnOfField.constFind(field.composeFieldId());
    if (it != m_columnOfField.constEnd())
        m_rowValues.insert(it.value(), value);
}

// Collects the values by column number, then copies them into one new row. The ContactField
// objects built here must take the same arguments as those in buildFieldCatalogue, since the
// composed id is the only link to a column.
void ExportForm::addContactRow(const ContactObject &contact)
{
    // Left in place, the previous contact's values would show wherever this contact has none.
    m_rowValues.clear();
    const auto attribute = [this](const char *id, const QString &value) {
        setColumnValue(ContactField(QLatin1String(id), ContactField::Attribute, QString(), QString(), 0),
                       value);
    };
    attribute("contact_name", contact.name);
    attribute("contact_firstname", contact.firstname);
    attribute("contact_middlename", contact.middlename);
    attribute("contact_title", contact.title);
    attribute("contact_company", contact.company);
    attribute("contact_position", contact.position);
    attribute("contact_birthday", contact.birthday);
    QMap<QString, int> commSeen;
    for (const Communication &comm : contact.communications) {
        // A new key starts at 0 and is raised after reading: two business numbers of one type get
        // 0 and 1, and a private one of that type starts again at 0.
        const int n = commSeen[QStringLiteral("%1_%2").arg(comm.type, comm.kind)]++;
        setColumnValue(ContactField(comm.type, ContactField::Comm, comm.type, comm.kind, n), comm.number);
    }
    QMap<QString, int> addrSeen;
    for (const Address &address : contact.addresses) {
        const int n = addrSeen[address.kind]++;
        const auto part = [&](const char *id, const QString &value) {
            setColumnValue(
                ContactField(QLatin1String(id), ContactField::AddressPart, QString(), address.kind, n),
                value);
        };
        part("address_city", address.city);
        part("address_zip", address.zip);
        part("address_street", address.street);
        part("address_country", address.country);
        part("address_province", address.province);
        part("address_description", address.description);
    }
    auto *row = new QTreeWidgetItem(m_resultList);
    for (int i = 0; i < m_columns; ++i)
        row->setText(i, m_rowValues.value(i));
}

void ExportForm::saveResult()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("file_save"), QDir::homePath(),
                                                      QStringLiteral("Text (*.txt *.csv)"));
    if (!path.isEmpty())
        saveTo(path);
}

// The layout is taken from the field map at the time of saving, so one result can be saved again
// under another map without a new export.
bool ExportForm::saveTo(const QString &path)
{
    QSaveFile file(path);
    // Keeps the text for lastMessage() and shows the box without waiting for it; the constant
    // false lets a failing branch report and return in one statement.
    const auto warn = [this](const QString &text) {
        m_lastMessage = text;
        qCDebug(lcClient).noquote() << QStringLiteral("ExportForm: message: %1").arg(text);
        auto *box = new QMessageBox(QMessageBox::Warning, tr("error"), text, QMessageBox::NoButton, this);
        box->addButton(tr("ok"), QMessageBox::AcceptRole);
        box->setObjectName(QStringLiteral("export_message"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
        return false;
    };
    // The double quote is the quoting character: as a separator an empty
    // field would read back as a quoted one (a""b as a, b).
    if (currentFieldMap.separator().contains(QLatin1Char('"')))
        return warn(tr("error_separator_quote"));
    if (!file.open(QIODevice::WriteOnly))
        return warn(tr("error_file_open"));
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::System);
    const bool posMode = currentFieldMap.mode() == QLatin1String("pos");
    const int n = m_resultList->columnCount();
    // Gives a column's place in the output line: in mode "pos" the place of its field in the field
    // map, otherwise the column number. Header and rows both use it, so titles stay above their
    // values.
    const auto position = [&](int i) {
        return posMode ? currentFieldMap.indexOf(m_fieldOfColumn.value(i).mapName()) : i;
    };
    if (currentFieldMap.header()) {
        QMap<int, QString> values;
        for (int i = 0; i < n; ++i) {
            const QString key = m_fieldOfColumn.value(i).mapName();
            values.insert(position(i), m_fieldNamesForDb ? currentFieldMap.mapped(key)
                                                         : m_resultList->headerItem()->text(i));
        }
        writeResultLine(values, n, stream);
        stream << '\n';
    }
    for (int r = 0; r < m_resultList->topLevelItemCount(); ++r) {
        const QTreeWidgetItem *row = m_resultList->topLevelItem(r);
        QMap<int, QString> values;
        for (int i = 0; i < n; ++i)
            values.insert(position(i), row->text(i));
        writeResultLine(values, n, stream);
        stream << '\n';
    }
    // Text still in the stream's buffer must reach the file before the status is read and the file
    // is committed.
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.commit())
        return warn(tr("error_file_write") + QStringLiteral(": ") + file.errorString());
    return true;
}

// Writes one field for each place from 0, empty where values has no entry. In mode "pos" the field
// map sets how many: with a count of 5, values at 0, 2 and 4 and a semicolon as separator, the
// line is v0;;v2;;v4. Keys outside the range are not written, and the caller adds the line feed.
void ExportForm::writeResultLine(const QMap<int, QString> &values, int n, QTextStream &stream)
{
    const bool posMode = currentFieldMap.mode() == QLatin1String("pos");
    const int fields = posMode ? currentFieldMap.count() : n;
    const QString separator = currentFieldMap.separator();
    for (int k = 0; k < fields; ++k) {
        if (k > 0)
            stream << separator;
        stream << delimited::quote(values.value(k), separator);
    }
}
