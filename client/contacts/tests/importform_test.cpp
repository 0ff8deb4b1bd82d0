// The import page against a stand-in SOAP server that stores whatever it
// gets: what reaches the server from a file saved in Windows-1252, from a
// quoted value holding CR LF and from an LDIF entry with repeated
// attributes, and the question asked before contacts whose texts the
// server cannot keep are stored.
#include "client/contacts/fieldmapfile.h"
#include "client/contacts/importform.h"
#include "client/contacts/tests/message_answer.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/tests/soap_standin.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// The contacts of one contactImportContacts request.
ContactObjectArray contactsOf(const StandinRequest &r)
{
    // The array is filled before the request is freed, because the member it is read from belongs
    // to the request's own tree. The 1 has the request's data freed along with it, so the order of
    // these lines must stay.
    XMLRPC_REQUEST req = XMLRPC_REQUEST_FromXML(r.body.constData(), int(r.body.size()), nullptr);
    ContactObjectArray contacts;
    xmlrpcReadArray(xmlrpcMember(XMLRPC_RequestGetData(req), "contacts"), contacts);
    XMLRPC_RequestFree(req, 1);
    return contacts;
}

// Stores every contact: state 1 with a new id.
QByteArray storedAll(const StandinRequest &r)
{
    // The reply is a struct whose "status" member is an array with one struct per contact, in the
    // order of the request. The form's counts of imported contacts and undo ids in these tests
    // rest on these entries.
    XMLRPC_VALUE data = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VALUE status = xmlrpcAddMember(data, "status");
    XMLRPC_SetIsVector(status, xmlrpc_vector_array);
    // The counter is static and so runs on over requests and tests: no two stored contacts share
    // an id during a run. What id a contact gets depends on the tests before it, so tests compare
    // how many ids there are and not their values.
    static int id = 0;
    // The number of entries comes from the request itself: three contacts sent give three states,
    // and an empty array gives an empty "status".
    for (qsizetype i = 0; i < contactsOf(r).size(); ++i) {
        // Elements of an array have no name, hence the null. The element has to be a struct before
        // "state" and "id" can be added to it.
        XMLRPC_VALUE s = xmlrpcAddMember(status, nullptr);
        XMLRPC_SetIsVector(s, xmlrpc_vector_struct);
        xmlrpcSetInt(xmlrpcAddMember(s, "state"), 1);
        xmlrpcSetQString(xmlrpcAddMember(s, "id"), QString::number(++id));
    }
    return SoapStandin::httpReply(SoapStandin::soapResponse("contactImportContactsResponse", data));
}

} // namespace

// Each test makes its own ImportForm against the server, settings and field map that init() puts
// in place. write() lays down the input, importFile() runs it through the form, and the test then
// compares the form's counters with the contacts parsed back out of the recorded requests.
class ImportFormTest : public QObject
{
    Q_OBJECT
  private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for a data-driven
    // one around each of its rows.
    void init();
    void cleanup();
    void windows1252FileIsRead();
    void lineBreakInAQuotedValueKeepsItsCr();
    void repeatedLdifOrganisationsAreKept();
    void ldifReadWithOrWithoutVersionLine_data();
    void ldifReadWithOrWithoutVersionLine();
    void askedBeforeTextsTheServerCannotKeep_data();
    void askedBeforeTextsTheServerCannotKeep();
    void undoButtonCountsInItsNumber();
    void fileDialogOpensOnEveryKind();

  private:
    QString write(const QString &name, const QByteArray &bytes);
    // Imports the file with the map "Name", "Company" and "Phone" columns and
    // waits for the result box; the contacts the server got.
    ContactObjectArray importFile(ImportForm &form, const QString &path);

    // One directory serves the whole run, so a name used twice, such as "people.ldif", is
    // overwritten by the later test.
    QTemporaryDir m_dir;
    QvxtSettingsManager *m_settings = nullptr;
    SoapStandin *m_soap = nullptr;
};

void ImportFormTest::init()
{
    // The settings object comes first because the global pointer is set to it and the server's
    // address is written into it below.
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_soap = new SoapStandin;
    m_soap->setHandler([](QTcpSocket *s, const StandinRequest &r) { s->write(storedAll(r)); });
    m_settings->writeEntry("server", "host", "127.0.0.1");
    // The port is known only once the server exists, so this entry can't be written before it is
    // made.
    m_settings->writeEntry("server", "http_port", QString::number(m_soap->port()));
    // The map is global state that the form reads. In key mode with a header line, a column headed
    // "Phone" goes to fon_business; the delimited samples below therefore start with
    // "Name;Company;Phone" and use ";".
    QVERIFY(currentFieldMap.load(write("test.map", "#info:Test\n#sep:;\n#mode:key\n#header:1\n"
                                                   "contact_name=Name\ncontact_company=Company\n"
                                                   "fon_business=Phone\n")));
}

void ImportFormTest::cleanup()
{
    // Calls still under way need both the server and the settings, so they must end before either
    // is deleted.
    QTRY_COMPARE(QvxtSoapClient::inFlight(), 0);
    delete m_soap;
    // The global pointer is cleared before its object goes, so that it never points to a deleted
    // one.
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    // Otherwise the separator and the pairs of this test would still be set after it.
    currentFieldMap.clear();
}

// Returns the full path, so that a call can stand directly as an argument of importFile() or
// load(). An empty path means that the file could not be opened.
QString ImportFormTest::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    // The file object is destroyed on return, which flushes and closes it; the caller finds all
    // bytes on disk.
    return path;
}

ContactObjectArray ImportFormTest::importFile(ImportForm &form, const QString &path)
{
    // A test may import twice with one server. Without this the second result would also hold the
    // contacts of the first.
    m_soap->requests.clear();
    form.chooseFile(path);
    form.import();
    // The import goes on after import() returns, and qWaitFor() runs the event loop it needs.
    // After 20 seconds the result is an empty array, which the callers' checks of the size turn
    // into a failure.
    if (!QTest::qWaitFor([&form] { return !form.running(); }, 20000))
        return {};
    ContactObjectArray sent;
    // The contacts are joined over all requests, so the tests don't depend on how many requests an
    // import is split into.
    for (const StandinRequest &r : std::as_const(m_soap->requests))
        sent += contactsOf(r);
    return sent;
}

void ImportFormTest::windows1252FileIsRead()
{
    // As a spreadsheet on another system saves it: Windows-1252, CR LF.
    ImportForm form;
    // The literal is cut after \xdf because the "e" that follows is a hex digit too and would be
    // taken into the escape. The single bytes are no valid UTF-8: \xfc alone stands for the u
    // umlaut, which UTF-8 writes as c3 bc.
    const ContactObjectArray sent =
        importFile(form, write("win.csv", "Name;Company;Phone\r\nM\xfcller;Gr\xfc\xdf"
                                          "e GmbH;030 1\r\n"
                                          "J\xe4ger;Caf\xe9 \xab"
                                          "Sch\xf6n\xbb;030 2\r\n"));
    QCOMPARE(form.refusedLines(), QList<int>{});
    QCOMPARE(form.imported(), 2);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].name, QString::fromUtf8("M\xc3\xbcller"));
    QCOMPARE(sent[0].company, QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                "e GmbH"));
    QCOMPARE(sent[1].name, QString::fromUtf8("J\xc3\xa4ger"));
    QCOMPARE(sent[1].company, QString::fromUtf8("Caf\xc3\xa9 \xc2\xabSch\xc3\xb6n\xc2\xbb"));
    QCOMPARE(sent[1].getComm(0).number, QString("030 2"));
}

void ImportFormTest::lineBreakInAQuotedValueKeepsItsCr()
{
    ImportForm form;
    // The file has five text lines but only two contacts: a line break between quotes belongs to
    // the value and doesn't end the record.
    const ContactObjectArray sent =
        importFile(form, write("crlf.csv", "Name;Company;Phone\r\nMeier;\"Haus A\r\nHof 2\";030 1\r\n"
                                           "Kunz;\"Lager\nTor 3\";030 2\r\n"));
    QCOMPARE(sent.size(), 2);
    // The phone number follows the quoted break, so it shows that the columns after such a value
    // still line up.
    QCOMPARE(sent[0].getComm(0).number, QString("030 1"));
    QCOMPARE(sent[1].company, QString("Lager\nTor 3"));
    // The request carries the CR as a character reference, which an XML
    // reader keeps (a raw CR LF it would fold into LF).
    QVERIFY(m_soap->requests.value(0).body.contains("Haus A&#13;\nHof 2"));
}

void ImportFormTest::repeatedLdifOrganisationsAreKept()
{
    ImportForm form;
    const ContactObjectArray sent =
        importFile(form, write("people.ldif", "version: 1\n\ndn: cn=Anna Berg\nsn: Berg\ngivenName: Anna\n"
                                              "o: Acme\no: Acme Research\no: Acme\n"
                                              "telephoneNumber: 040 1\n\n"
                                              "dn: cn=Bob Kurz\nsn: Kurz\no: Solo\n\n"));
    QCOMPARE(sent.size(), 2);
    // The values are joined with ", " in file order and a repeated one is taken once: Acme, Acme
    // Research, Acme becomes "Acme, Acme Research".
    QCOMPARE(sent[0].company, QString("Acme, Acme Research"));
    QCOMPARE(sent[0].name, QString("Berg"));
    QCOMPARE(sent[1].company, QString("Solo"));
}

void ImportFormTest::ldifReadWithOrWithoutVersionLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray entries = "dn: cn=Anna Berg,dc=example\nsn: Berg\ngivenName: Anna\n"
                               "telephoneNumber: 040 1\n\n"
                               "dn: cn=Bob Kurz,dc=example\nsn: Kurz\no: Solo\n\n";
    // As ldapsearch -LLL writes it.
    QTest::newRow("without version line") << entries;
    // Both rows share the same entries, so the version line is the only difference and one set of
    // expectations fits both.
    QTest::newRow("with version line") << "version: 1\n\n" + entries;
}

void ImportFormTest::ldifReadWithOrWithoutVersionLine()
{
    QFETCH(QByteArray, bytes);
    ImportForm form;
    const ContactObjectArray sent = importFile(form, write("people.ldif", bytes));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].name, QString("Berg"));
    QCOMPARE(sent[0].firstname, QString("Anna"));
    QCOMPARE(sent[0].getComm(0).number, QString("040 1"));
    QCOMPARE(sent[1].name, QString("Kurz"));
    QCOMPARE(sent[1].company, QString("Solo"));
}

void ImportFormTest::askedBeforeTextsTheServerCannotKeep_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // Each row starts with the same name and holds the same two characters outside Latin-1, c5 9f
    // (s with cedilla) and e2 82 ac (the euro sign), so one test body serves the three formats.
    // Only this row has an e acute as well, which Latin-1 does contain.
    QTest::newRow("delimited") << "lost.csv"
                               << QByteArray("Name;Company;Phone\nAy\xc5\x9f"
                                             "e;Caf\xc3\xa9;030 1\n"
                                             "Kurz;5 \xe2\x82\xac Laden;030 2\nPlain;Ok;030 3\n");
    // Only N declares its character set. The test still expects the euro sign from ORG to be named
    // in the question.
    QTest::newRow("vCard") << "lost.vcf"
                           << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:Ay\xc5\x9f"
                                         "e\r\n"
                                         "ORG:5 \xe2\x82\xac Laden\r\nEND:VCARD\r\n");
    QTest::newRow("LDIF") << "lost.ldif"
                          << QByteArray("version: 1\n\ndn: cn=a\nsn: Ay\xc5\x9f"
                                        "e\no: 5 \xe2\x82\xac Laden\n\n");
}

void ImportFormTest::askedBeforeTextsTheServerCannotKeep()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    ImportForm form;
    const QString path = write(name, bytes);
    {
        // Back to editing: nothing is sent.
        MessageAnswer answer("lost_characters", "edit_again");
        // The answer object has to exist before the import starts, because the question comes up
        // while importFile() is running.
        const ContactObjectArray sent = importFile(form, path);
        QVERIFY(answer.answered());
        // The question lists the characters with a blank between them, in the order in which the
        // file has them.
        QVERIFY2(answer.text().contains(QString::fromUtf8("\xc5\x9f \xe2\x82\xac")),
                 qPrintable(answer.text()));
        QVERIFY(!answer.text().contains(QString::fromUtf8("\xc3\xa9"))); // Latin-1 is kept
        QCOMPARE(m_soap->requests.size(), 0);
        QCOMPARE(sent.size(), 0);
        QVERIFY(!form.undoButton()->isEnabled());
    }
    // Stored anyway: as read, the server makes of it what it can.
    MessageAnswer answer("lost_characters", "store_anyway");
    // The same form imports the same file again, which also shows that going back to editing
    // leaves it usable.
    const ContactObjectArray sent = importFile(form, path);
    QVERIFY(answer.answered());
    QVERIFY(!sent.isEmpty());
    // The character is still whole in the request; the form doesn't replace it before sending.
    QCOMPARE(sent[0].name, QString::fromUtf8("Ay\xc5\x9f"
                                             "e"));
    QCOMPARE(form.imported(), int(sent.size()));
}

// The undo button names its contacts in the singular for one and in the
// plural for more (the texts are the language files'; here their keys).
void ImportFormTest::undoButtonCountsInItsNumber()
{
    const struct {
        QByteArray rows;
        int count;
        const char *label;
    } cases[] = {
        {"Meier;A;030 1\n", 1, "undo_label_one"},
        {"Meier;A;030 1\nKunz;B;030 2\n", 2, "undo_label"},
    };
    for (const auto &c : cases) {
        // A new form for each case keeps the first import's contact out of the second one's undo
        // count.
        ImportForm form;
        const ContactObjectArray sent = importFile(form, write("n.csv", "Name;Company;Phone\n" + c.rows));
        QCOMPARE(sent.size(), c.count);
        QCOMPARE(form.undoIds().size(), c.count);
        QVERIFY(form.undoButton()->isEnabled());
        // Untranslated, the key and then the count.
        QCOMPARE(form.undoButton()->text(), QStringLiteral("%1 %2").arg(QLatin1String(c.label)).arg(c.count));
    }
}

void ImportFormTest::fileDialogOpensOnEveryKind()
{
    // The dialog opens on the first filter: it lists every file the import
    // reads; each kind alone follows.
    const QStringList filters = ImportForm::fileFilter().split(QStringLiteral(";;"));
    QFileDialog dialog(nullptr, QString(), m_dir.path(), ImportForm::fileFilter());
    // Qt's own dialog is asked for so that the selected filter doesn't depend on the platform's
    // dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QCOMPARE(dialog.selectedNameFilter(), filters.value(0));
    QCOMPARE(filters.mid(1), (QStringList{"Text (*.txt *.csv)", "vCard (*.vcf)", "LDIF (*.ldif *.ldi)"}));
    const auto patterns = [](const QString &filter) {
        // Takes the text between the brackets at the end: "Text (*.txt *.csv)" gives "*.txt" and
        // "*.csv".
        const QString inside = QRegularExpression(QStringLiteral("\\((.*)\\)$")).match(filter).captured(1);
        return inside.split(u' ', Qt::SkipEmptyParts);
    };
    QStringList every;
    for (const QString &kind : filters.mid(1))
        every += patterns(kind);
    // The order counts too: the first filter must list the patterns of the single kinds one after
    // the other, so a new kind has to be added in both places.
    QCOMPARE(patterns(filters.value(0)), every);

    QTemporaryDir folder;
    for (const char *name : {"a.txt", "b.csv", "c.vcf", "d.ldif", "e.ldi", "f.png", "g.map"})
        QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    // Sorting by name fixes the order of the listing. The picture and the map file must be missing
    // from it.
    QCOMPARE(QDir(folder.path()).entryList(patterns(filters.value(0)), QDir::Files, QDir::Name),
             (QStringList{"a.txt", "b.csv", "c.vcf", "d.ldif", "e.ldi"}));
    // Each listed kind is read as that kind.
    QVERIFY(ImportForm::isVCardFile(folder.filePath("c.vcf")));
    QVERIFY(ImportForm::isLdifFile(folder.filePath("d.ldif")));
    QVERIFY(ImportForm::isLdifFile(folder.filePath("e.ldi")));
    QVERIFY(!ImportForm::isVCardFile(folder.filePath("b.csv")) &&
            !ImportForm::isLdifFile(folder.filePath("b.csv")));
}

QTEST_MAIN(ImportFormTest)
#include "importform_test.moc"
