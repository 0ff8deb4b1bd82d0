/*
 * Turns a chosen file into contacts and sends them to the server in sets, with an undo that
 * deletes what was stored. Choosing a file fills either the column list (delimited text) or
 * m_cards (vCard and LDIF); m_vcard tells which, and the import branches on it. Each answer then
 * leads to the next request: soapResult() books it and starts a zero timer, nextStep() picks the
 * next call by m_step, and soapFault() ends the run. m_undoIds gathers the stored ids on the way
 * and lasts until the next import or a completed undo.
 */
#include "client/contacts/importform.h"

#include "client/contacts/contactfield.h"
#include "client/contacts/contactobject.h"
#include "client/contacts/contactobjectdrag.h"
#include "client/contacts/contactobjectvcardparse.h"
#include "client/contacts/fieldassignwidget.h"
#include "client/contacts/fieldmapfile.h"
#include "client/contacts/qvxtldif.h"
#include "client/contacts/storedtext.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

// soapResult() counts state 1 as stored, with id kept for the undo, and state 2 as a duplicate.
XMLRPC_VALUE ContactImportStatus::fromXmlrpc(XMLRPC_VALUE value)
{
    xmlrpcGetInt(xmlrpcMember(value, "state"), state);
    xmlrpcReadString(xmlrpcMember(value, "id"), id);
    return value;
}

namespace
{

// A translated text with its numbers; a text without places (no
// translation loaded) gets them appended.
QString filled(const QString &text, const QStringList &values)
{
    // "%1 of %2" with 3 and 5 becomes "3 of 5"; an untranslated "vcard_cards" with 3 becomes
    // "vcard_cards 3".
    if (!text.contains(QLatin1String("%1")))
        return values.isEmpty() ? text : text + QLatin1Char(' ') + values.join(QLatin1Char(' '));
    QString out = text;
    // Each arg() fills the lowest-numbered place still left, so the values must come in the order
    // of the places.
    for (const QString &v : values)
        out = out.arg(v);
    return out;
}

// Nothing a contact list could show: no name, no company, no number, no
// address.
bool isEmptyContact(const ContactObject &c)
{
    return c.name.isEmpty() && c.firstname.isEmpty() && c.middlename.isEmpty() && c.company.isEmpty() &&
           c.title.isEmpty() && c.position.isEmpty() && c.communications.isEmpty() && c.addresses.isEmpty();
}

// LDIF attributes (upper case, as the reader keys them) as the server's
// directory names the contact fields.
struct LdifField {
    const char *attribute;
    ContactField field;
};

// Fields reach the builder in the order of this table, not in that of the file. Two attributes may
// name one field, as STREET and STREETADDRESS do. The table is static and built on the first call.
const QList<LdifField> &ldifFields()
{
    using F = ContactField;
    const QString business = QStringLiteral("business"), priv = QStringLiteral("private");
    auto attribute = [](const char *id) {
        return F(QLatin1String(id), F::Attribute, QString(), QString(), 0);
    };
    auto comm = [](const char *type, const QString &kind) {
        return F(QLatin1String(type), F::Comm, QLatin1String(type), kind, 0);
    };
    auto address = [priv](const char *id) {
        return F(QLatin1String(id), F::AddressPart, QString(), priv, 0);
    };
    static const QList<LdifField> fields{
        {"SN", attribute("contact_name")},
        {"GIVENNAME", attribute("contact_firstname")},
        {"O", attribute("contact_company")},
        {"TITLE", attribute("contact_title")},
        {"TELEPHONENUMBER", comm("fon", business)},
        {"HOMEPHONE", comm("fon", priv)},
        {"MOBILE", comm("mobile", business)},
        {"FACSIMILETELEPHONENUMBER", comm("fax", business)},
        {"MAIL", comm("email", business)},
        {"XMOZILLASECONDEMAIL", comm("email", priv)},
        {"WORKURL", comm("web", business)},
        {"HOMEURL", comm("web", priv)},
        {"STREET", address("address_street")},
        {"STREETADDRESS", address("address_street")},
        {"POSTALCODE", address("address_zip")},
        {"ZIP", address("address_zip")},
        {"L", address("address_city")},
        {"ST", address("address_province")},
        {"COUNTRYNAME", address("address_country")},
        {"C", address("address_country")},
    };
    return fields;
}

ContactObject contactFromLdif(const QvxtLDIFRecord &record)
{
    ContactObject contact(false, QStringLiteral("devezer"));
    ContactFieldBuilder builder(contact);
    for (const LdifField &f : ldifFields()) {
        const QStringList values = QvxtLDIF::values(record, QLatin1String(f.attribute));
        // Communications and address parts go to the builder value by value, so two MAIL lines
        // make two setField() calls.
        if (f.field.category != ContactField::Attribute) {
            for (const QString &value : values)
                builder.setField(f.field, value);
            continue;
        }
        // The contact has one place for a name or a company: every value
        // of a repeated attribute (two "o" lines) is kept there, joined.
        QStringList kept;
        // Empty values and repeats are dropped: "A", "", "A", "B" is stored as "A, B".
        for (const QString &value : values)
            if (!value.isEmpty() && !kept.contains(value))
                kept.append(value);
        if (!values.isEmpty())
            builder.setField(f.field, kept.join(QStringLiteral(", ")));
    }
    // The names are tested only after finish(), once the builder has been given everything.
    builder.finish();
    // An entry with only a common name is named by it.
    if (contact.name.isEmpty() && contact.firstname.isEmpty() && contact.company.isEmpty())
        contact.name = record.value(QStringLiteral("CN"));
    return contact;
}

// The start of a file, without a UTF-8 byte-order mark, for telling its
// format by content; empty when it cannot be read.
QByteArray fileHead(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray head = file.read(4096);
    // Left in place, the mark would hide "dn:" or "BEGIN:VCARD" from the tests for the start of
    // the text.
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    return head;
}

} // namespace

namespace
{

// The kinds of file the import reads, by name and file name patterns.
struct FileKind {
    const char *name;
    // Separated by single spaces, each a "*" followed by the ending: fileFilter() shows the text
    // as it is, and matchesKind() splits it and cuts off the "*".
    const char *patterns;
};
constexpr FileKind kTextFiles{"Text", "*.txt *.csv"};
constexpr FileKind kVCardFiles{"vCard", "*.vcf"};
constexpr FileKind kLdifFiles{"LDIF", "*.ldif *.ldi"};
constexpr FileKind kFileKinds[] = {kTextFiles, kVCardFiles, kLdifFiles};

bool matchesKind(const QString &path, const FileKind &kind)
{
    // "*.csv" is compared as ".csv" without regard to case, so "LIST.CSV" matches.
    for (const QString &pattern : QString::fromLatin1(kind.patterns).split(u' '))
        if (path.endsWith(pattern.mid(1), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

// The result has the form "all (*.txt *.csv *.vcf ...);;Text (*.txt *.csv);;vCard (*.vcf);;LDIF
// (...)". The combined entry is put first, so that the dialog starts with every readable kind in
// view.
QString ImportForm::fileFilter()
{
    QStringList all;
    QStringList filters;
    for (const FileKind &kind : kFileKinds) {
        all << QString::fromLatin1(kind.patterns);
        filters << QStringLiteral("%1 (%2)").arg(QLatin1String(kind.name), QLatin1String(kind.patterns));
    }
    filters.prepend(QStringLiteral("%1 (%2)").arg(tr("import_files"), all.join(u' ')));
    return filters.join(QStringLiteral(";;"));
}

bool ImportForm::isLdifFile(const QString &path)
{
    if (matchesKind(path, kLdifFiles))
        return true;
    // The first line that is neither blank nor a "#" comment decides, and nothing after it is
    // looked at. It has to lie within the part fileHead() reads.
    for (const QByteArray &raw : fileHead(path).split('\n')) {
        const QByteArray line = raw.trimmed().toLower();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        return line.startsWith("dn:") || line.startsWith("version:");
    }
    return false;
}

bool ImportForm::isVCardFile(const QString &path)
{
    if (matchesKind(path, kVCardFiles))
        return true;
    // By content as well: a card saved under another name is still a card.
    return fileHead(path).trimmed().left(11).toUpper() == "BEGIN:VCARD";
}

ImportForm::ImportForm(QWidget *parent) : QWidget(parent), m_stepTimer(new QTimer(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    auto *fileGroup = new QGroupBox(tr("group_file"), this);
    auto *fileLayout = new QGridLayout(fileGroup);
    auto *select = new QPushButton(tr("select_file"), fileGroup);
    m_fileLabel = new QLabel(fileGroup);
    fileLayout->addWidget(select, 0, 0);
    fileLayout->addWidget(m_fileLabel, 0, 1);
    fileLayout->setColumnStretch(1, 1);
    // A vCard or LDIF file brings its own fields: no columns to assign.
    // Its line is there from the start, empty until such a file is chosen,
    // so that choosing one takes no height from the lists below, and it
    // wraps, so that a long translation never widens the page.
    m_cardsLabel = new QLabel(fileGroup);
    m_cardsLabel->setObjectName(QStringLiteral("cardsLabel"));
    m_cardsLabel->setWordWrap(true);
    fileLayout->addWidget(m_cardsLabel, 1, 0, 1, 2);
    layout->addWidget(fileGroup);

    m_assignGroup = new QGroupBox(tr("group_field_assign"), this);
    auto *assignLayout = new QVBoxLayout(m_assignGroup);
    m_assign = new FieldAssignWidget(m_assignGroup);
    assignLayout->addWidget(m_assign);
    m_assignGroup->setEnabled(false);
    layout->addWidget(m_assignGroup, 1);

    auto *startGroup = new QGroupBox(tr("group_start"), this);
    auto *startLayout = new QVBoxLayout(startGroup);
    m_public = new QCheckBox(tr("import_as_public"), startGroup);
    m_public->setChecked(true);
    startLayout->addWidget(m_public);
    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(tr("start_import"), startGroup);
    m_undoButton = new QPushButton(startGroup);
    buttons->addWidget(m_start);
    buttons->addWidget(m_undoButton);
    startLayout->addLayout(buttons);
    layout->addWidget(startGroup);

    connect(select, &QPushButton::clicked, this, &ImportForm::browseFile);
    connect(m_public, &QCheckBox::stateChanged, this, &ImportForm::importAsPublicState);
    connect(m_start, &QPushButton::clicked, this, &ImportForm::import);
    connect(m_undoButton, &QPushButton::clicked, this, &ImportForm::undo);
    // Single shot: each answer starts the timer again for exactly one further step.
    m_stepTimer->setSingleShot(true);
    connect(m_stepTimer, &QTimer::timeout, this, &ImportForm::nextStep);
    updateUndoButton();
}

ImportForm::~ImportForm()
{
    // The box is also a child of this form. Deleting it here takes it off the list of children, so
    // the base class does not delete it a second time.
    delete m_progress;
}

// Returns at once, with the box still open, so callers must finish their own work without waiting
// for the user. The text stays readable in m_lastMessage after the box is gone.
void ImportForm::showMessage(bool warning, const QString &title, const QString &text)
{
    m_lastMessage = text;
    qCDebug(lcClient).noquote() << QStringLiteral("ImportForm: message: %1").arg(text);
    auto *box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                                QMessageBox::NoButton, this);
    box->addButton(tr("ok"), QMessageBox::AcceptRole);
    box->setObjectName(QStringLiteral("import_message"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

void ImportForm::closeProgress()
{
    if (m_progress) {
        m_progress->close();
        // The object lives on until the event loop runs, but m_progress is null from here on, and
        // the other methods test that pointer.
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

// A modal progress box that stays until closeProgress (the previous one is
// closed first); a maximum of 0 shows a busy bar.  The line count leaves it
// to show itself as it goes; the others show it at once.
void ImportForm::openProgress(const QString &label, const QString &title, int maximum, bool showNow)
{
    closeProgress();
    m_progress = new QProgressDialog(label, tr("cancel"), 0, maximum, this);
    m_progress->setWindowTitle(title);
    m_progress->setWindowModality(Qt::ApplicationModal);
    // The bar reaches its maximum when the last set is sent, before its answer is in. With the
    // automatic close and reset the box would vanish at that point.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setMinimumDuration(0);
    if (showNow) {
        m_progress->setValue(0);
        m_progress->show();
    }
}

// The label's text doubles as the path of the chosen file; empty means none was chosen, and a
// changed map or separator then has nothing to re-read.
void ImportForm::reparse()
{
    if (!m_fileLabel->text().isEmpty())
        readColumns();
}

void ImportForm::browseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("file_open"), QDir::homePath(), fileFilter());
    if (!path.isEmpty())
        chooseFile(path);
}

void ImportForm::chooseFile(const QString &path)
{
    m_fileLabel->setText(path);
    readColumns();
}

void ImportForm::readColumns()
{
    QFile file(m_fileLabel->text());
    // What the previous file left is dropped before the first return below, so a file that fails
    // to open does not leave old cards waiting for import.
    m_cards.clear();
    m_vcard = false;
    m_cardsLabel->clear();
    if (m_fileLabel->text().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        showMessage(true, tr("error"), tr("error_file_open"));
        return;
    }
    // The tests run from the most specific kind down: whatever is neither vCard nor LDIF is read
    // as delimited text.
    if (isVCardFile(m_fileLabel->text())) {
        readCards(file);
        return;
    }
    if (isLdifFile(m_fileLabel->text())) {
        readLdif(file);
        return;
    }
    delimited::RecordReader reader(&file, currentFieldMap.separator());
    delimited::Record first;
    reader.next(first);
    const QMap<QString, ContactField> fields = m_assign->fieldsById();
    const QString mode = currentFieldMap.mode();
    QList<ColumnAssignment> columns;
    for (qsizetype k = 0; k < first.fields.size(); ++k) {
        ColumnAssignment column(first.fields[k]);
        // With the pair "contact_name=Surname", a column "Surname" gets the field contact_name.
        // reverseMapped() returns an unmapped name unchanged, so a file that already uses the
        // client's names is matched without a map.
        if (mode == QLatin1String("key")) {
            const QString left = currentFieldMap.reverseMapped(column.name);
            if (fields.contains(left))
                column.field = fields.value(left);
        } else if (mode == QLatin1String("pos")) {
            // Column k takes the map's pair k, whatever the column is called: the third column (k
            // = 2) takes the third pair. Columns past the last pair find an empty name here.
            const QString left = currentFieldMap.leftAt(int(k));
            if (!left.isEmpty()) {
                // Without a header the first record is data, so the map's foreign name stands in
                // for the column's name; with one, the name read from the file stays.
                if (!currentFieldMap.header())
                    column.name = currentFieldMap.rightAt(int(k));
                column.field = fields.value(left);
            } else {
                // No pair for this position: the column stays in the list, so that later ones keep
                // their place, but without name or field.
                column.name = QString();
            }
        }
        columns.append(column);
    }
    m_start->setEnabled(m_assign->setColumns(columns) > 0);
    m_assignGroup->setEnabled(true);
}

void ImportForm::readCards(QFile &file)
{
    // From here the import works from m_cards, and the column list is emptied and disabled because
    // it has no part in it.
    m_vcard = true;
    m_assign->setColumns({});
    m_assignGroup->setEnabled(false);
    // The file comes from outside: one over the drop limit is refused unread.
    if (file.size() > ContactObjectDrag::kMaxVcfBytes) {
        m_start->setEnabled(false);
        showMessage(true, tr("error"), tr("error_file_open"));
        return;
    }
    const QByteArray bytes = file.readAll();
    QTextStream stream(bytes);
    ContactObjectVCardParse::parse(stream, m_cards);
    // Done before counting, so that the label, the start button and the later progress total agree
    // on what will be sent.
    m_cards.removeIf(isEmptyContact);
    m_cardsLabel->setText(
        filled(tr(m_cards.size() == 1 ? "vcard_card" : "vcard_cards"), {QString::number(m_cards.size())}));
    m_start->setEnabled(!m_cards.isEmpty());
}

void ImportForm::readLdif(QFile &file)
{
    // Read like a vCard file: the entries bring their own fields.
    m_vcard = true;
    m_assign->setColumns({});
    m_assignGroup->setEnabled(false);
    // Tested before readAll(), which takes the whole file into memory.
    if (file.size() > kMaxLdifBytes) {
        m_start->setEnabled(false);
        showMessage(true, tr("error"), tr("error_file_open"));
        return;
    }
    const QByteArray bytes = file.readAll();
    // The reader wants one character per byte and decodes UTF-8 itself.
    QTextStream stream(bytes, QIODevice::ReadOnly);
    stream.setEncoding(QStringConverter::Latin1);
    QvxtLDIF reader;
    // A file that begins with "dn:" is accepted as LDIF too, so the reader must not hold out for a
    // version line.
    reader.setWaitForVersion(false);
    // The records arrive here while append() and done() run, so m_cards is complete, and may be
    // counted, only after both. The connection ends with the local reader.
    connect(&reader, &QvxtLDIF::record, this, [this](QvxtLDIFRecord &record) {
        ContactObject contact = contactFromLdif(record);
        if (!isEmptyContact(contact))
            m_cards.append(contact);
    });
    reader.append(stream);
    reader.done();
    m_cardsLabel->setText(
        filled(tr(m_cards.size() == 1 ? "ldif_entry" : "ldif_entries"), {QString::number(m_cards.size())}));
    m_start->setEnabled(!m_cards.isEmpty());
    if (m_cards.isEmpty())
        showMessage(true, tr("error"), tr("ldif_no_contacts"));
}

void ImportForm::import()
{
    // An undo covers the latest import alone; the ids of the one before are given up here, even if
    // this one then fails to start.
    m_undoIds.clear();
    if (m_vcard) {
        importCards();
        return;
    }
    // QFile takes a new name only while it is closed.
    m_file.close();
    m_file.setFileName(m_fileLabel->text());
    if (m_fileLabel->text().isEmpty() || !m_file.open(QIODevice::ReadOnly)) {
        showMessage(true, tr("error"), tr("error_file_open"));
        return;
    }
    openProgress(tr("line_count"), tr("import"), 0, false);

    // Lines are counted as the import reads them: a record per line, a
    // quoted field over several lines being one.  The same pass finds what
    // the server could not keep of their texts, to ask before storing.
    const bool header = currentFieldMap.header();
    int n = 0;
    QString lost;
    {
        delimited::RecordReader counter(&m_file, currentFieldMap.separator());
        delimited::Record record;
        while (counter.next(record)) {
            ++n;
            // The header and refused records are left out because their texts are never sent.
            if (!record.refused && !(header && n == 1))
                storedtext::addLost(lost, storedtext::lostCharacters(contactOf(record)));
        }
    }
    // The progress box is closed while the question is open and made anew after a yes; a no leaves
    // with the file closed and nothing sent.
    if (!lost.isEmpty()) {
        closeProgress();
        if (!storedtext::confirmStore(this, lost)) {
            m_file.close();
            return;
        }
        openProgress(tr("progress"), tr("import"), 0, false);
    }
    // The count has moved the file to its end. The new reader must be made after going back, so
    // that it starts at the first record.
    m_file.seek(0);
    m_reader = std::make_unique<delimited::RecordReader>(&m_file, currentFieldMap.separator());

    m_progress->setLabelText(tr("progress"));
    // With a header, 101 records give a maximum of 100. An empty file would give -1, which is
    // raised to 0.
    m_progress->setMaximum(std::max(header ? n - 1 : n, 0));
    m_progress->setValue(0);
    m_progress->show();

    // m_done counts lines sent and drives the bar; m_answered counts lines the server has answered
    // for, the figure given when an import breaks off.
    m_done = 0;
    m_total = n;
    m_imported = 0;
    m_duplicates = 0;
    m_answered = 0;
    m_pendingLines = 0;
    m_refused.clear();
    // The header record is read and dropped here, so that importNextSet() meets data alone;
    // m_total gives it up as well.
    if (header && n > 0) {
        --m_total;
        delimited::Record skipped;
        m_reader->next(skipped);
    }
    // The step tells what an answer belongs to: 0 an import set, 1 a deletion set, 2 a finished
    // undo.
    m_step = 0;
    importNextSet();
}

void ImportForm::importCards()
{
    // A reader left from an earlier delimited import would otherwise make soapFault() take it for
    // one still running.
    m_file.close();
    m_reader.reset();
    QString lost;
    for (const ContactObject &contact : std::as_const(m_cards))
        storedtext::addLost(lost, storedtext::lostCharacters(contact));
    if (!storedtext::confirmStore(this, lost))
        return;
    openProgress(tr("progress"), tr("import"), int(m_cards.size()), true);
    m_cardPos = 0;
    m_done = 0;
    m_total = int(m_cards.size());
    m_imported = 0;
    m_duplicates = 0;
    m_answered = 0;
    m_pendingLines = 0;
    m_refused.clear();
    m_step = 0;
    importNextSet();
}

// Reached at the end of the data and after a cancel alike, so the imported count can be below the
// total. The ids stored up to here stay open to undo.
void ImportForm::endImport()
{
    m_file.close();
    m_reader.reset();
    closeProgress();
    QStringList lines;
    // These are line numbers as the record reader gave them, not positions within a set.
    for (int line : std::as_const(m_refused))
        lines.append(QString::number(line));
    QString text = filled(tr("import_result_detail"),
                          {QString::number(m_imported), QString::number(m_total),
                           QString::number(m_duplicates), QString::number(m_refused.size())});
    if (!lines.isEmpty())
        text += QLatin1Char('\n') + filled(tr("import_refused_lines"), {lines.join(QStringLiteral(", "))});
    showMessage(false, tr("import_result"), text);
    updateUndoButton();
}

// Pairs column i with value i and stops at the shorter list: with three columns, a record of five
// values loses its last two, and one of two values leaves the third column unset. The check for
// lost characters and the sending both use it, so they judge the same contact.
ContactObject ImportForm::contactOf(const delimited::Record &record) const
{
    const QList<ColumnAssignment> &columns = m_assign->assignment().columns;
    ContactObject contact(false, QStringLiteral("devezer"));
    ContactFieldBuilder builder(contact);
    for (qsizetype i = 0; i < columns.size() && i < record.fields.size(); ++i)
        builder.setField(columns[i].field, record.fields[i]);
    builder.finish();
    return contact;
}

// Sends one set, or ends the import when nothing is left. A cancel is noticed here only, between
// two sets, so a set already sent is still answered and counted.
void ImportForm::importNextSet()
{
    const bool cardsLeft = m_vcard && m_cardPos < m_cards.size();
    if ((m_progress && m_progress->wasCanceled()) || (!m_vcard && (!m_reader || m_file.atEnd())) ||
        (m_vcard && !cardsLeft)) {
        endImport();
        return;
    }
    ContactObjectArray set;
    int lines = 0;
    while (m_vcard && lines < kImportSet && m_cardPos < m_cards.size()) {
        ContactObject contact = m_cards.at(m_cardPos++);
        // Overwrites what the card came with, so that vCard and LDIF contacts go out under the
        // same source.
        contact.source = QStringLiteral("devezer");
        set.append(contact);
        ++lines;
    }
    delimited::Record record;
    while (!m_vcard && lines < kImportSet && !m_file.atEnd() && m_reader->next(record)) {
        // Counted before the line is judged, because the progress follows lines rather than
        // contacts: ten lines with two refused send eight contacts and move the bar by ten. A set
        // whose lines are all refused still makes its call, since the answer is what starts the
        // next set.
        ++lines;
        if (record.refused) {
            m_refused.append(record.line);
            continue;
        }
        const ContactObject contact = contactOf(record);
        // A line with nothing to store is refused, never sent as a contact.
        if (isEmptyContact(contact)) {
            m_refused.append(record.line);
            continue;
        }
        set.append(contact);
    }
    qCDebug(lcClient).noquote() << QStringLiteral("ImportForm: contactImportContacts %1").arg(set.size());
    // The answer comes back through soapResult() or soapFault() of this form, which is also the
    // client's parent.
    auto *soap = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactImportContacts"), this);
    xmlrpcSetQString(soap->param("sid"), GlobalObjects::sessionId());
    xmlrpcWriteArray(soap->param("contacts"), set);
    xmlrpcSetBool(soap->param("checkdup"), true);
    xmlrpcSetBool(soap->param("create_public"), m_importAsPublic);
    soap->call();
    // Set after call(), so the answer must not be handled inside it: soapResult() reads both
    // m_step and m_pendingLines.
    m_step = 0;
    m_pendingLines = lines;
    m_done += lines;
    if (m_progress)
        m_progress->setValue(m_done);
}

void ImportForm::soapResult(QvxtSoapClient *client)
{
    // Only import sets carry a status to read. The answer to a deletion just moves on to the next
    // step.
    if (m_step == 0) {
        QList<ContactImportStatus> status;
        xmlrpcReadArray(client->resultMember("status"), status);
        for (const ContactImportStatus &s : std::as_const(status)) {
            if (s.state == 1) {
                // Collected set by set, so that an import that is cancelled or breaks off can be
                // undone as far as it got.
                m_undoIds.append(s.id);
                ++m_imported;
            } else if (s.state == 2) {
                // A contact with any other state is counted neither as imported nor as a
                // duplicate.
                ++m_duplicates;
            }
        }
        m_answered += m_pendingLines;
        m_pendingLines = 0;
    }
    // The next request leaves from the event loop, after this handler has returned, instead of
    // being nested inside the answer to the last one.
    m_stepTimer->start(0);
}

void ImportForm::soapFault(QvxtSoapClient *client)
{
    qCDebug(lcClient).noquote()
        << QStringLiteral("ImportForm: failed: %1: %2").arg(client->methodName(), client->errorText());
    // Worked out before the lines below, which clear the reader and the progress box it depends
    // on. The step alone does not tell, as it can be 0 with no import running; cards have no
    // reader, so their open progress box stands for one.
    const bool importing = m_step == 0 && (m_reader || (m_vcard && m_progress));
    m_file.close();
    m_reader.reset();
    closeProgress();
    if (importing) {
        // Told, not silent: how far it got and what can be undone.
        showMessage(
            true, tr("error"),
            filled(tr("import_stopped"), {QString::number(m_answered), QString::number(m_undoIds.size())}));
    }
    // A fault during an undo leaves m_undoIds as it was, so the button keeps its count and can be
    // used again.
    updateUndoButton();
}

// Step 2, a finished undo, matches neither branch and so ends the chain.
void ImportForm::nextStep()
{
    if (m_step == 0)
        importNextSet();
    else if (m_step == 1)
        deleteNextSet();
}

void ImportForm::undo()
{
    m_undoPos = 0;
    openProgress(tr("progress"), tr("undo"), int(m_undoIds.size()), true);
    m_done = 0;
    m_total = int(m_undoIds.size());
    deleteNextSet();
}

// Works through m_undoIds by position and empties the list only once the last set is answered.
// mid() stops at the end of the list: five ids in sets of two would go as 2, 2 and 1.
void ImportForm::deleteNextSet()
{
    if (m_undoPos >= m_undoIds.size()) {
        m_step = 2;
        m_undoIds.clear();
        updateUndoButton();
        closeProgress();
        return;
    }
    const QStringList ids = m_undoIds.mid(m_undoPos, kDeleteSet);
    m_undoPos += ids.size();
    qCDebug(lcClient).noquote() << QStringLiteral("ImportForm: contactDeleteContacts %1").arg(ids.size());
    auto *soap = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactDeleteContacts"), this);
    xmlrpcSetQString(soap->param("sid"), GlobalObjects::sessionId());
    XMLRPC_VALUE array = soap->param("ids");
    // Made an array first, because its members are added without names.
    XMLRPC_SetIsVector(array, xmlrpc_vector_array);
    for (const QString &id : ids)
        xmlrpcSetQString(xmlrpcAddMember(array, nullptr), id);
    soap->call();
    m_step = 1;
    m_done += int(ids.size());
    if (m_progress)
        m_progress->setValue(m_done);
}

// To be called after each change of m_undoIds, since the button's text and state both come from
// its size. A single id uses the singular text, and an empty list disables the button.
void ImportForm::updateUndoButton()
{
    m_undoButton->setText(filled(tr(m_undoIds.size() == 1 ? "undo_label_one" : "undo_label"),
                                 {QString::number(m_undoIds.size())}));
    m_undoButton->setEnabled(!m_undoIds.isEmpty());
}

void ImportForm::importAsPublicState(int state)
{
    // Qt::Unchecked is 0. The flag is read anew for each set that is sent.
    m_importAsPublic = state != 0;
}
