/*
 * Looks contacts up in one table of an ODBC data source and provides the dialogs that choose the
 * table and map its columns to contact fields. The column assignment ties the two together:
 * ODBCSettings stores it as bytes, search() loads it, buildStatement selects its assigned columns,
 * and the rows are read back by position in the same order. A search reads its settings anew, so a
 * saved change applies to the next one. Search and dialogs open the default connection in an inner
 * block and call removeSource() after it.
 */
#include "client/contacts/whoisodbc.h"

#include "client/contacts/cdsncollection.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVBoxLayout>

namespace
{

const QString kGroup = QStringLiteral("odbc");

QString readText(const char *key)
{
    return settingText(GlobalObjects::settingsManager, "odbc", key);
}

int readNum(const char *key)
{
    return settingNum(GlobalObjects::settingsManager, "odbc", key);
}

// Opens the default connection on the data source; the caller removes it
// after the last use of the handle.
QSqlDatabase openSource(const QString &dataSource)
{
    // The search and the dialogs share the default connection name, and adding it again replaces
    // the earlier connection, so uses must follow one another, each ended by removeSource().
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(WhoIsODBC::kDriver));
    db.setDatabaseName(dataSource);
    db.open();
    return db;
}

// Qt wants no QSqlDatabase or QSqlQuery on the connection left at this point, which is why callers
// keep theirs in an inner block that ends first.
void removeSource()
{
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
}

// Returns the first match in column order, so of two columns assigned to one field only the
// earlier is searched. The pointer leads into list and is valid no longer than its entries.
const FieldAssignmentList::value_type *firstWithField(const FieldAssignmentList &list, const QString &name)
{
    for (const ColumnAssignment &entry : list)
        if (entry.field.category != ContactField::NoField && entry.field.id == name)
            return &entry;
    return nullptr;
}

} // namespace

// Reads a 32-bit count, then the entries. The count is only an upper limit: a count of 5 with
// bytes for two entries gives two. An entry cut off midway is dropped, while those before it stay.
FieldAssignmentList WhoIsODBC::readAssignment(const QByteArray &bytes)
{
    FieldAssignmentList list;
    if (bytes.isEmpty())
        return list;
    QDataStream stream(bytes);
    // Must equal the version in writeAssignment, since it decides how Qt types are laid out in the
    // bytes.
    stream.setVersion(QDataStream::Qt_3_3);
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        ColumnAssignment entry;
        stream >> entry;
        if (stream.status() != QDataStream::Ok)
            break;
        list.append(entry);
        if (stream.atEnd())
            break;
    }
    return list;
}

QByteArray WhoIsODBC::writeAssignment(const FieldAssignmentList &list)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_3_3);
    stream << quint32(list.size());
    for (const ColumnAssignment &entry : list)
        stream << entry;
    return bytes;
}

FieldAssignmentList WhoIsODBC::loadAssignment()
{
    QvxtSettingsManager *s = GlobalObjects::settingsManager;
    return s ? readAssignment(s->readBinaryEntry(kGroup, QStringLiteral("assignment")))
             : FieldAssignmentList();
}

// Makes a LIKE pattern for "starts with", escaping the backslash and both wildcards so that they
// match literally: 50%_a becomes 50\%\_a%. The backslash must agree with the ESCAPE clause in
// buildStatement. An empty value becomes a lone %, which matches any text.
QString WhoIsODBC::likePrefix(const QString &value)
{
    QString out;
    out.reserve(value.size() + 1);
    for (QChar c : value) {
        if (c == u'\\' || c == u'%' || c == u'_')
            out += u'\\';
        out += c;
    }
    return out + u'%';
}

// Joins the conditions with AND and, within a condition, the columns it may match with OR. With
// toUpper, name=li and columns NAME and FIRST assigned to the two name fields, both columns are
// wrapped in upperForm and LI% is bound twice. st.values follows the order of the question marks.
// conditions must not be empty, or the text would end in WHERE; search() answers before that.
// After an early return valid stays false, even if text is partly filled.
ODBCStatement WhoIsODBC::buildStatement(const WhoIsSearchCondList &conditions,
                                        const FieldAssignmentList &assignment, const QString &table,
                                        bool toUpper, bool canonize, const QString &upperForm,
                                        const std::function<QString(const QString &, bool)> &quote)
{
    ODBCStatement st;
    QStringList columns;
    for (const ColumnAssignment &entry : assignment)
        if (entry.field.category != ContactField::NoField)
            columns.append(quote(entry.name, false));
    if (columns.isEmpty())
        return st;
    st.text = QStringLiteral("SELECT ") + columns.join(QLatin1String(", ")) + QLatin1String(" FROM ") +
              quote(table, true) + QLatin1String(" WHERE ");
    bool first = true;
    for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it) {
        QStringList candidates;
        if (it.key() == QLatin1String("number"))
            candidates = {QStringLiteral("fon"), QStringLiteral("mobile"), QStringLiteral("fax")};
        else if (it.key() == QLatin1String("name"))
            candidates = {QStringLiteral("contact_name"), QStringLiteral("contact_firstname")};
        else
            candidates = {it.key()};
        QString value = it.value();
        // Only the searched number is brought to the canonical form; the column is compared as
        // stored, so the numbers in the table need that form to match.
        if (it.key() == QLatin1String("number") && canonize)
            value = GlobalObjects::canonicalNumber(GlobalObjects::dialableNumber(value));
        if (toUpper)
            value = value.toUpper();
        QStringList terms;
        for (const QString &candidate : candidates) {
            const ColumnAssignment *entry = firstWithField(assignment, candidate);
            if (!entry)
                continue;
            QString column = quote(entry->name, false);
            if (toUpper)
                column = upperForm.arg(column);
            terms.append(column + QLatin1String(" LIKE ? ESCAPE '\\' "));
            st.values.append(likePrefix(value));
        }
        // Leaving the condition out instead would widen the search to rows that do not meet it.
        if (terms.isEmpty())
            return st; // not valid: nothing could match this condition
        if (!first)
            st.text += QLatin1String(" AND ");
        first = false;
        st.text += QLatin1String(" (") + terms.join(QLatin1String(" OR ")) + QLatin1String(") ");
    }
    st.valid = true;
    return st;
}

// Works synchronously: result() is emitted before this returns, also when the source is off or
// cannot be opened. The request's answer timer, started just before, is stopped by that answer.
void WhoIsODBC::search(const WhoIsSearchCondList &conditions)
{
    // The request starts sources without asking isEnabled(), so a switched-off source has to
    // answer for itself, with an empty result.
    if (conditions.isEmpty() || readNum("enable") == 0) {
        emit result(m_results);
        return;
    }
    const QString dsn = readText("dsn");
    const QString table = readText("table");
    const bool toUpper = readNum("to_upper") != 0;
    const bool canonize = readNum("canonize") != 0;
    {
        QSqlDatabase db = openSource(dsn);
        if (!db.isOpen()) {
            if (GlobalObjects::errorLog)
                GlobalObjects::errorLog->add(QStringLiteral("ODBC: %1").arg(db.lastError().text()),
                                             QvxtErrorLog::ErrorClass::ClientFailure);
        } else {
            const FieldAssignmentList assignment = loadAssignment();
            QSqlDriver *driver = db.driver();
            auto quote = [driver](const QString &name, bool isTable) {
                return driver->escapeIdentifier(name,
                                                isTable ? QSqlDriver::TableName : QSqlDriver::FieldName);
            };
            QSqlQuery query(db);
            bool active = false;
            // The ODBC scalar function first; drivers without it take UPPER().
            for (const QString &form : {QStringLiteral("{fn UCASE(%1)}"), QStringLiteral("UPPER(%1)")}) {
                const ODBCStatement st =
                    buildStatement(conditions, assignment, table, toUpper, canonize, form, quote);
                if (!st.valid) {
                    qCDebug(lcClient) << "WhoIsODBC: no assigned column for a condition";
                    break;
                }
                qCDebug(lcClient).noquote() << QStringLiteral("WhoIsODBC: query %1").arg(st.text);
                // Rows are read once, front to back; Qt needs this mode set before the statement
                // is prepared.
                query.setForwardOnly(true);
                if (query.prepare(st.text)) {
                    for (const QVariant &value : st.values)
                        query.addBindValue(value);
                    // Only a failed prepare leads on to the second form. A failed exec ends the
                    // loop with active false, and the answer is empty.
                    active = query.exec();
                    break;
                }
                // Without toUpper both forms build the same text, so a second try would only
                // repeat the first.
                if (!toUpper)
                    break;
            }
            if (active) {
                while (query.next()) {
                    ContactObject contact(false, QStringLiteral("odbc"));
                    contact.setPicture(GlobalObjects::pixmap(QStringLiteral("odbc.png")));
                    ContactFieldBuilder builder(contact);
                    // Counts assigned columns only, to match the SELECT list: with columns A
                    // unassigned, B as fon and C as fax, value 0 is B and value 1 is C.
                    int position = 0;
                    for (const ColumnAssignment &entry : assignment)
                        if (entry.field.category != ContactField::NoField)
                            builder.setField(entry.field, query.value(position++).toString());
                    builder.finish();
                    m_results.append(contact);
                }
            }
            query.finish();
            query = QSqlQuery();
            db.close();
        }
    }
    removeSource();
    emit result(m_results);
}

QPixmap WhoIsODBCFactory::icon()
{
    return GlobalObjects::pixmap(QStringLiteral("odbc.png"));
}

// Offers a field only when a column is assigned to it, because buildStatement gives no valid
// statement for a condition without one.
QList<WhoIsSearchField> WhoIsODBCFactory::searchFields()
{
    const FieldAssignmentList assignment = WhoIsODBC::loadAssignment();
    auto has = [&assignment](const QString &name) { return firstWithField(assignment, name) != nullptr; };
    // A row holds the field looked for in the assignment, the condition key passed to search(),
    // and the common key, which is also the source text of the translated label.
    static constexpr const char *rows[][3] = {
        {"contact_name", "contact_name", "name"},
        {"contact_firstname", "contact_firstname", "firstname"},
        {"contact_company", "contact_company", "company"},
        {"fon", "number", "number"},
        {"address_city", "address_city", "city"},
        {"address_zip", "address_zip", "zip"},
        {"address_street", "address_street", "street"},
    };
    QList<WhoIsSearchField> out;
    for (const auto &row : rows) {
        const QString test = QLatin1String(row[0]);
        // The number condition covers several fields, so a table with only mobile numbers offers
        // it as well.
        const bool present =
            test == QLatin1String("fon") ? has(test) || has(QStringLiteral("mobile")) : has(test);
        if (present)
            out.append({QLatin1String(row[1]), QCoreApplication::translate("WhoIsODBCFactory", row[2]),
                        QLatin1String(row[2])});
    }
    return out;
}

void WhoIsODBCFactory::setEnabled(bool enabled)
{
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeNumEntry(kGroup, QStringLiteral("enable"), enabled ? 1 : 0);
}

bool WhoIsODBCFactory::isEnabled()
{
    return readNum("enable") != 0;
}

QWidget *WhoIsODBCFactory::createPrefPane(QWidget *parent)
{
    return new WhoIsODBCPref(parent);
}

WhoIsODBCPref::WhoIsODBCPref(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    auto *button = new QPushButton(tr("settings"), this);
    button->setObjectName(QStringLiteral("settings"));
    grid->addWidget(button, 0, 0);
    connect(button, &QPushButton::clicked, this, &WhoIsODBCPref::settings);
}

void WhoIsODBCPref::settings()
{
    auto *dialog = new ODBCSettings(this);
    dialog->exec();
    delete dialog;
}

// Picks a data source and one of its tables. Choosing a source fills the table list through
// dataSourceSelected; choosing a table records its name and frees the OK button through enableOk.
// The names count only when exec() returns Accepted.
ODBCDataSource::ODBCDataSource(QWidget *parent) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(tr("caption"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    auto *box = new QGroupBox(tr("datasource"), this);
    auto *boxLayout = new QHBoxLayout(box);
    m_sources = new QListWidget(box);
    m_sources->setObjectName(QStringLiteral("sources"));
    boxLayout->addWidget(m_sources);
    auto *tableColumn = new QVBoxLayout;
    m_tables = new QListWidget(box);
    m_tables->setObjectName(QStringLiteral("tables"));
    tableColumn->addWidget(m_tables);
    boxLayout->addLayout(tableColumn);
    layout->addWidget(box);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addStretch();
    m_ok = new QPushButton(tr("ok"), this);
    auto *cancel = new QPushButton(tr("cancel"), this);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    m_ok->setEnabled(false);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    const QPixmap icon = GlobalObjects::pixmap(QStringLiteral("odbc.png"));
    {
        CDSNCollection collection;
        for (QString name = collection.first(3); !name.isEmpty(); name = collection.next())
            new QListWidgetItem(QIcon(icon), name, m_sources);
    }
    // Connected after the filling, so adding the names cannot open a connection.
    connect(m_sources, &QListWidget::currentTextChanged, this, &ODBCDataSource::dataSourceSelected);
    connect(m_tables, &QListWidget::currentTextChanged, this, &ODBCDataSource::enableOk);
    connect(m_tables, &QListWidget::itemActivated, this, &QDialog::accept);
}

// The source name is taken over even when opening fails, but then the table list is empty and OK
// stays off.
void ODBCDataSource::dataSourceSelected(const QString &name)
{
    m_tables->clear();
    m_dataSource = name;
    {
        QSqlDatabase db = openSource(name);
        if (db.isOpen()) {
            m_tables->addItems(db.tables());
            db.close();
        } else {
            QMessageBox::warning(this, QStringLiteral("ODBC"), db.lastError().text());
        }
    }
    // Comes after the refill, so a current-row signal raised by it cannot leave OK enabled with no
    // table chosen.
    m_ok->setEnabled(false);
    removeSource();
}

void ODBCDataSource::enableOk()
{
    if (QListWidgetItem *item = m_tables->currentItem()) {
        m_table = item->text();
        m_ok->setEnabled(true);
    }
}

void ODBCDataSource::tableSelected()
{
    if (QListWidgetItem *item = m_tables->currentItem())
        m_table = item->text();
}

// Edits a working copy: source, table, columns and options are loaded here, changed in members and
// widgets, and written only by accept(), so Cancel leaves the settings as they were.
ODBCSettings::ODBCSettings(QWidget *parent) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(tr("caption"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto *sourceBox = new QGroupBox(tr("datasource"), this);
    auto *sourceLayout = new QHBoxLayout(sourceBox);
    m_label = new QLabel(sourceBox);
    m_edit = new QPushButton(tr("edit_dsn"), sourceBox);
    sourceLayout->addWidget(m_label);
    sourceLayout->addWidget(m_edit);
    connect(m_edit, &QPushButton::clicked, this, &ODBCSettings::editDSN);
    layout->addWidget(sourceBox);

    auto *assignBox = new QGroupBox(tr("assignment"), this);
    auto *assignLayout = new QHBoxLayout(assignBox);
    m_assign = new FieldAssignWidget(assignBox);
    m_assign->setColumns(WhoIsODBC::loadAssignment());
    assignLayout->addWidget(m_assign);
    layout->addWidget(assignBox);

    auto *options = new QGroupBox(tr("options"), this);
    auto *optionsLayout = new QVBoxLayout(options);
    m_upper = new QCheckBox(tr("option_upper"), options);
    m_canonize = new QCheckBox(tr("option_canonize"), options);
    m_upper->setChecked(readNum("to_upper") != 0);
    m_canonize->setChecked(readNum("canonize") != 0);
    optionsLayout->addWidget(m_upper);
    optionsLayout->addWidget(m_canonize);
    layout->addWidget(options);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addStretch();
    auto *ok = new QPushButton(tr("ok"), this);
    auto *cancel = new QPushButton(tr("cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &ODBCSettings::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_dataSource = readText("dsn");
    m_table = readText("table");
    updateSourceLabel();
}

void ODBCSettings::updateSourceLabel()
{
    m_label->setText(m_dataSource.isEmpty() ? tr("no_dsn")
                                            : QStringLiteral("%1.%2").arg(m_dataSource, m_table));
}

void ODBCSettings::editDSN()
{
    ODBCDataSource dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        useSource(dialog.dataSource(), dialog.table());
}

// Rebuilds the column list from the table, carrying assignments over by exact column name. If the
// old columns were NAME as contact_name and TEL as fon, a table with NAME and CITY keeps the
// first, drops TEL, and leaves CITY as the ColumnAssignment constructor made it. If the source
// cannot be opened, the widget keeps its old columns.
void ODBCSettings::useSource(const QString &dataSource, const QString &table)
{
    {
        QSqlDatabase db = openSource(dataSource);
        if (db.isOpen()) {
            const QSqlRecord record = db.record(table);
            FieldAssignmentList old = m_assign->assignment().columns;
            FieldAssignmentList list;
            for (int i = 0; i < record.count(); ++i) {
                ColumnAssignment entry(record.fieldName(i));
                for (const ColumnAssignment &o : old)
                    if (o.name == entry.name) {
                        entry.field = o.field;
                        break;
                    }
                list.append(entry);
            }
            db.close();
            m_assign->setColumns(list);
        } else {
            QMessageBox::warning(this, QStringLiteral("ODBC"), db.lastError().text());
        }
    }
    removeSource();
    m_dataSource = dataSource;
    m_table = table;
    updateSourceLabel();
}

// The five entries describe one source together, so they are written between one beginUpdate() and
// endUpdate(). Without a settings manager nothing is stored, yet the dialog still closes as
// accepted.
void ODBCSettings::accept()
{
    if (QvxtSettingsManager *s = GlobalObjects::settingsManager) {
        s->beginUpdate();
        s->writeBinaryEntry(kGroup, QStringLiteral("assignment"),
                            WhoIsODBC::writeAssignment(m_assign->assignment().columns));
        s->writeEntry(kGroup, QStringLiteral("dsn"), m_dataSource);
        s->writeEntry(kGroup, QStringLiteral("table"), m_table);
        s->writeNumEntry(kGroup, QStringLiteral("to_upper"), m_upper->isChecked() ? 1 : 0);
        s->writeNumEntry(kGroup, QStringLiteral("canonize"), m_canonize->isChecked() ? 1 : 0);
        s->endUpdate();
    }
    QDialog::accept();
}
