// The contact wizard against a stand-in SOAP server: the page each choice
// leads to, the request each path sends (read back with xmlrpc-epi), the
// stored contact taken from the answer, the assign page's Next button, and
// a fault.
#include "client/contacts/contactwizard.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/tests/message_answer.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/tests/soap_standin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace
{

// One request as the server reads it: the method and its parameters.
struct Call {
    // Empty if no request arrived in time; see waitForCall().
    QString method;
    // XMLRPC_REQUEST is itself a pointer type, so its pointee is what the shared_ptr manages.
    // Copies of a Call share one request, which is freed with the last of them.
    std::shared_ptr<std::remove_pointer_t<XMLRPC_REQUEST>> request;
    XMLRPC_VALUE param(const char *name) const
    {
        // The value still belongs to the request, so it may be used only as long as a Call holding
        // that request exists.
        return xmlrpcMember(XMLRPC_RequestGetData(request.get()), name);
    }
    QString text(const char *name) const
    {
        QString out;
        xmlrpcGetQString(param(name), out);
        return out;
    }
    bool truth(const char *name) const
    {
        bool out = false;
        xmlrpcGetBool(param(name), out);
        return out;
    }
};

Call parse(const StandinRequest &r)
{
    XMLRPC_REQUEST req = XMLRPC_REQUEST_FromXML(r.body.constData(), int(r.body.size()), nullptr);
    // The method name is copied into a QString, while the parameters stay in the parsed request.
    // The 1 given to XMLRPC_RequestFree() frees the request's data along with it.
    Call call{QString::fromUtf8(XMLRPC_RequestGetMethodName(req)),
              std::shared_ptr<std::remove_pointer_t<XMLRPC_REQUEST>>(
                  req, [](XMLRPC_REQUEST q) { XMLRPC_RequestFree(q, 1); })};
    return call;
}

// An answer of contactImportContacts echoing one stored contact.
QByteArray storedAnswer(const char *method, const ContactObject &stored)
{
    // The server's answer is a struct whose member "contacts" is an array, even for a single
    // contact.
    XMLRPC_VALUE data = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    xmlrpcWriteArray(xmlrpcAddMember(data, "contacts"), ContactObjectArray{stored});
    return SoapStandin::httpReply(SoapStandin::soapResponse(method, data));
}

ContactObject unknownCaller()
{
    // A caller about whom only the number is known: marked unknown, without a name, and with the
    // id "-1" that the tests later look for. The blank in the number tells the written form from
    // the dialable one.
    ContactObject c(true, "devezer");
    c.addComm("030 1234567", true, "fon", "business", "", 0, 0);
    return c;
}

} // namespace

class ContactWizardTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void unknownNumberCreatesAContact();
    void externalContactImportsUnchanged();
    void assignNeedsAKnownContact();
    void faultShowsTheError();
    void askedBeforeTextsTheServerCannotKeep_data();
    void askedBeforeTextsTheServerCannotKeep();

  private:
    // Asks whether the button can be pressed, not whether it is visible.
    bool button(ContactWizard &w, QWizard::WizardButton which) { return w.button(which)->isEnabled(); }
    // Waits for the one request of the result page.
    Call waitForCall();

    // Published as GlobalObjects::settingsManager; it tells the client where the server is.
    QvxtSettingsManager *m_settings = nullptr;
    // Keeps the requests it received; each test sets the handler that answers them.
    SoapStandin *m_soap = nullptr;
};

void ContactWizardTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    // The server has to exist before the settings are written, because its port is known only
    // then.
    m_soap = new SoapStandin;
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "http_port", QString::number(m_soap->port()));
}

void ContactWizardTest::cleanup()
{
    // Waits for running requests to end, since the server and the settings they use are deleted
    // next.
    QTRY_COMPARE(QvxtSoapClient::inFlight(), 0);
    delete m_soap;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
}

Call ContactWizardTest::waitForCall()
{
    // Waits up to 5 seconds for exactly one request. After a timeout the Call returned has an
    // empty method and no request, so tests must check the method or the number of requests before
    // they read a parameter.
    if (!QTest::qWaitFor([this] { return m_soap->requests.size() == 1; }, 5000))
        return {};
    return parse(m_soap->requests.first());
}

void ContactWizardTest::unknownNumberCreatesAContact()
{
    ContactObject stored = unknownCaller();
    stored.unknown = false;
    stored.id = "42";
    stored.name = "Miller";
    m_soap->setHandler([&](QTcpSocket *s, const StandinRequest &) {
        s->write(storedAnswer("contactImportContactsResponse", stored));
    });
    ContactObject contact = unknownCaller();
    // The wizard works on the caller's own contact, as the changed id shows at the end. The number
    // after it is the position of the chosen communication.
    ContactWizard w(contact, 0, nullptr, "wizard", true);
    w.show();
    QCOMPARE(w.currentId(), int(ContactWizard::ChoicePage));
    // For an unknown number creating is preselected and importing is not offered, as there is no
    // contact to import.
    QVERIFY(w.createButton()->isChecked());
    QVERIFY(!w.importButton()->isEnabled());
    QCOMPARE(w.number(), GlobalObjects::dialableNumber("030 1234567"));
    w.next();
    QCOMPARE(w.currentId(), int(ContactWizard::FormPage));
    QCOMPARE(w.mode(), int(ContactWizard::Create));
    w.nameEdit()->setText("Miller");
    w.firstnameEdit()->setText("Anna");
    w.titleEdit()->setText("Dr.");
    w.companyEdit()->setText("Acme");
    // This choice is what makes "create_public" false in the request below.
    w.privateButton()->setChecked(true);
    w.next();
    QCOMPARE(w.currentId(), int(ContactWizard::ResultPage));
    // Read before the event loop runs, so the answer cannot have come in yet; until then the
    // wizard cannot be finished.
    QCOMPARE(w.resultLabel()->text(), QString("contacting_db"));
    QVERIFY(!button(w, QWizard::FinishButton));

    const Call call = waitForCall();
    QCOMPARE(call.method, QString("contactImportContacts"));
    // "echo" asks for the stored contact back, which is where the id "42" comes from later.
    QVERIFY(!call.truth("checkdup"));
    QVERIFY(call.truth("echo"));
    QVERIFY(!call.truth("create_public"));
    ContactObjectArray sent;
    xmlrpcReadArray(call.param("contacts"), sent);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(QStringList({sent[0].name, sent[0].firstname, sent[0].title, sent[0].company}),
             QStringList({"Miller", "Anna", "Dr.", "Acme"}));
    QCOMPARE(sent[0].commCount(), 1);
    // The number is sent as it was written, although number() shows its dialable form.
    QCOMPARE(sent[0].getComm(0).number, QString("030 1234567"));

    QTRY_COMPARE(w.resultLabel()->text(), QString("contact_created"));
    QCOMPARE(contact.id, QString("42")); // the stored contact replaces the caller's
    QVERIFY(button(w, QWizard::FinishButton));
    // Once the contact is stored there is no way back and nothing left to cancel. After a fault
    // both buttons stay usable, see faultShowsTheError().
    QVERIFY(!button(w, QWizard::BackButton));
    QVERIFY(!button(w, QWizard::CancelButton));
}

void ContactWizardTest::externalContactImportsUnchanged()
{
    // The server answers with an empty list: nothing replaces the contact.
    m_soap->setHandler([](QTcpSocket *s, const StandinRequest &) {
        // The answer has the usual form, but its "contacts" array is empty.
        XMLRPC_VALUE data = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
        xmlrpcWriteArray(xmlrpcAddMember(data, "contacts"), ContactObjectArray{});
        s->write(SoapStandin::httpReply(SoapStandin::soapResponse("contactImportContactsResponse", data)));
    });
    ContactObject found(false, "ldap");
    found.name = "Brown";
    found.company = "Directory Inc";
    found.addComm("040 555", true, "fon", "business", "", 0, 0);
    found.addComm("0171 2", true, "mobile", "private", "", 0, 0);
    ContactObject contact = found;
    // Position 1 chooses the mobile number, the second communication.
    ContactWizard w(contact, 1, nullptr, "wizard", true);
    w.show();
    QVERIFY(w.importButton()->isChecked());
    QVERIFY(w.importButton()->isEnabled());
    QCOMPARE(w.number(), GlobalObjects::dialableNumber("0171 2")); // the chosen communication
    // An import has nothing to fill in, so the form is skipped and the request goes out straight
    // from the first page.
    w.next();
    QCOMPARE(w.currentId(), int(ContactWizard::ResultPage));
    QCOMPARE(w.mode(), int(ContactWizard::Import));
    const Call call = waitForCall();
    QCOMPARE(call.method, QString("contactImportContacts"));
    // No choice between private and public was made here, and the contact is created as public.
    QVERIFY(call.truth("create_public"));
    QVERIFY(call.truth("echo"));
    ContactObjectArray sent;
    xmlrpcReadArray(call.param("contacts"), sent);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].name, QString("Brown"));
    QCOMPARE(sent[0].company, QString("Directory Inc"));
    // Both communications are sent, not just the chosen one.
    QCOMPARE(sent[0].commCount(), 2);
    QTRY_COMPARE(w.resultLabel()->text(), QString("contact_created"));
    // The empty answer still counts as success, but the caller's contact keeps its name and its
    // source.
    QCOMPARE(contact.name, QString("Brown"));
    QCOMPARE(contact.source, QString("ldap"));
}

void ContactWizardTest::assignNeedsAKnownContact()
{
    m_soap->setHandler([](QTcpSocket *s, const StandinRequest &) {
        s->write(SoapStandin::httpReply(SoapStandin::soapResponse(
            "contactAssignNumberToContactResponse", XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct))));
    });
    ContactObject contact = unknownCaller();
    // -1 chooses no particular communication; the request at the end nevertheless carries the
    // caller's single number.
    ContactWizard w(contact, -1, nullptr, "wizard", true);
    w.show();
    w.assignButton()->setChecked(true);
    w.next();
    QCOMPARE(w.currentId(), int(ContactWizard::AssignPage));
    QCOMPARE(w.mode(), int(ContactWizard::Assign));
    QCOMPARE(w.searchField()->objectName(), QString("search"));
    // Without a chosen contact there is nothing to assign the number to.
    QVERIFY(!button(w, QWizard::NextButton));
    // Down in the search field moves into the result list.
    w.activateWindow();
    // Key presses need a focus widget, and there is one only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The search field is made up of several widgets, and the focus sits in one inside it, so the
    // key is sent to that one.
    QTRY_VERIFY(w.searchField()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(w.resultList()->hasFocus());

    ContactObject internal(false, "devezer");
    // An internal contact has a name but must not be accepted as a target for the number.
    internal.internal = 1;
    internal.name = "Reception";
    ContactObject stored(false, "devezer");
    stored.id = "8";
    stored.name = "Smith";
    // Rows as the assign page's list reports them.
    struct Row {
        ContactObject contact;
        bool next;
    };
    // The acceptable contact comes last, so its id is still in place for the check after the loop.
    const Row rows[] = {{ContactObject(true, "devezer"), false}, {internal, false}, {stored, true}};
    for (const Row &row : rows) {
        // The slot is called by name, in the way a signal of the list would reach it. It runs at
        // once in the same thread, so the button can be checked on the next line.
        QMetaObject::invokeMethod(&w, "entrySelected", Q_ARG(ContactObject, row.contact), Q_ARG(int, -1));
        QCOMPARE(button(w, QWizard::NextButton), row.next);
    }
    // The choice is written into the caller's contact as soon as it is made, before anything is
    // sent.
    QCOMPARE(contact.id, QString("8"));
    // Back on the first page the choice is undone.
    w.back();
    QCOMPARE(w.currentId(), int(ContactWizard::ChoicePage));
    // Going back restores the unknown caller, so a later create would not work on Smith by
    // mistake.
    QCOMPARE(contact.id, QString("-1"));
    QVERIFY(!contact.isKnown());
    w.next();
    // Coming forward again starts without a choice; the contact picked earlier must not keep the
    // button enabled.
    QVERIFY(!button(w, QWizard::NextButton));
    QMetaObject::invokeMethod(&w, "entrySelected", Q_ARG(ContactObject, stored), Q_ARG(int, -1));
    w.next();
    const Call call = waitForCall();
    QCOMPARE(call.method, QString("contactAssignNumberToContact"));
    QCOMPARE(call.text("id"), QString("8"));
    // Assigning sends the dialable form, whereas creating sends the number as written.
    QCOMPARE(call.text("number"), GlobalObjects::dialableNumber("030 1234567"));
    QTRY_COMPARE(w.resultLabel()->text(), QString("number_assigned"));
}

void ContactWizardTest::faultShowsTheError()
{
    m_soap->setHandler([](QTcpSocket *s, const StandinRequest &) {
        s->write(SoapStandin::httpReply(SoapStandin::soapFault(1, "invalid login")));
    });
    ContactObject contact = unknownCaller();
    ContactWizard w(contact, 0, nullptr, "wizard", true);
    w.show();
    // The first step leads to the form, which is left empty, and the second one sends the request.
    w.next();
    w.next();
    QCOMPARE(w.currentId(), int(ContactWizard::ResultPage));
    QTRY_COMPARE(w.resultLabel()->text(), QString("contact_error"));
    QVERIFY(button(w, QWizard::FinishButton));
    // After a fault the user can go back and try again, cancel or finish.
    QVERIFY(button(w, QWizard::BackButton));
    QVERIFY(button(w, QWizard::CancelButton));
    // Nothing was stored, so the contact keeps the id of an unknown one.
    QCOMPARE(contact.id, QString("-1"));
}

void ContactWizardTest::askedBeforeTextsTheServerCannotKeep_data()
{
    // A new contact is checked as the form leaves it, an external one on
    // the first page; either way before anything is sent.
    QTest::addColumn<bool>("external");
    // The page on which the question comes up, and on which the wizard stays after "edit_again".
    QTest::addColumn<int>("askedOn");
    QTest::newRow("new contact") << false << int(ContactWizard::FormPage);
    QTest::newRow("external contact") << true << int(ContactWizard::ChoicePage);
}

void ContactWizardTest::askedBeforeTextsTheServerCannotKeep()
{
    QFETCH(bool, external);
    QFETCH(int, askedOn);
    // The literal is split because "e" is a hex digit and would otherwise become part of the
    // escape \x9f.
    const QString ayse = QString::fromUtf8("Ay\xc5\x9f"
                                           "e");
    ContactObject stored = unknownCaller();
    stored.unknown = false;
    stored.id = "42";
    m_soap->setHandler([stored](QTcpSocket *s, const StandinRequest &) {
        s->write(storedAnswer("contactImportContactsResponse", stored));
    });
    ContactObject contact = unknownCaller();
    // A known contact from ldap makes the wizard offer the import, so its texts are complete on
    // the first page already.
    if (external) {
        contact.unknown = false;
        contact.source = "ldap";
        contact.firstname = ayse;
    }
    ContactWizard w(contact, 0, nullptr, "wizard", true);
    w.show();
    if (!external) {
        w.next();
        w.firstnameEdit()->setText(ayse);
        w.nameEdit()->setText(QString::fromUtf8("Y\xc4\xb1lmaz"));
    }
    // Both cases are now one step away from sending, the new contact on the form and the external
    // one on the first page.
    QCOMPARE(w.currentId(), askedOn);
    {
        // Set up before next(), because the question is asked and answered within that call. The
        // block ends this answer before the second one is made.
        MessageAnswer answer("lost_characters", "edit_again");
        w.next();
        QVERIFY(answer.answered());
        // The question has to show the character concerned, so the user knows what would be lost.
        QVERIFY2(answer.text().contains(QString::fromUtf8("\xc5\x9f")), qPrintable(answer.text()));
        QCOMPARE(w.currentId(), askedOn);
    }
    MessageAnswer answer("lost_characters", "store_anyway");
    w.next();
    QVERIFY(answer.answered());
    QCOMPARE(w.currentId(), int(ContactWizard::ResultPage));
    const Call call = waitForCall();
    // One request in all: the attempt that ended with "edit_again" sent nothing.
    QCOMPARE(m_soap->requests.size(), 1);
    ContactObjectArray sent;
    xmlrpcReadArray(call.param("contacts"), sent);
    // Even after "store_anyway" the name leaves the client unaltered, with the character still in
    // it.
    QCOMPARE(sent.value(0).firstname, ayse);
    QTRY_COMPARE(w.resultLabel()->text(), QString("contact_created"));
}

QTEST_MAIN(ContactWizardTest)
#include "contactwizard_test.moc"
