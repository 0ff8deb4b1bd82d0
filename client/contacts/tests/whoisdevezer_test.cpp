// The "devezer" source against a stand-in SOAP endpoint: the method and
// parameters sent for each kind of condition, no call without a usable
// condition, the contacts of an answer in order and one empty result on a
// fault.
#include "client/contacts/whoisdevezer.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/tests/soap_standin.h"

#include <QSignalSpy>
#include <QTest>

namespace
{

// "name=value|..." of a request's parameters; arrays as [..], structs as {..}.
QString describe(XMLRPC_VALUE v)
{
    // The value's own type picks the branch, and a vector calls describe() again for each item, so
    // nested data prints nested, as in {conditions=[{table=contact,..}],..}. A type without a case
    // becomes an empty text, which leaves nothing after the "=".
    switch (XMLRPC_GetValueType(v)) {
    case xmlrpc_boolean:
        return XMLRPC_GetValueBoolean(v) ? "true" : "false";
    case xmlrpc_int:
        return QString::number(XMLRPC_GetValueInt(v));
    case xmlrpc_string:
        return QString::fromUtf8(XMLRPC_GetValueString(v));
    case xmlrpc_vector: {
        QStringList parts;
        const bool isStruct = XMLRPC_GetVectorType(v) == xmlrpc_vector_struct;
        // Rewind and Next move a cursor kept inside the vector itself. The nested describe(e)
        // moves only the cursor of e, so this walk isn't disturbed. Only struct members get the
        // "name=" prefix.
        for (XMLRPC_VALUE e = XMLRPC_VectorRewind(v); e; e = XMLRPC_VectorNext(v))
            parts << (isStruct ? QString::fromUtf8(XMLRPC_GetValueID(e)) + u'=' : QString()) + describe(e);
        return isStruct ? u'{' + parts.join(u',') + u'}' : u'[' + parts.join(u',') + u']';
    }
    default:
        return QString();
    }
}

// What one request asked for, in text form, so that a failed comparison shows readable values.
struct Sent {
    QString method;
    QString params;
};

// Turns a logged request body back into method and parameters. A body that doesn't parse gives an
// empty Sent, so the caller's method comparison fails instead of a null request being read.
Sent parse(const QByteArray &body)
{
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
    options.xml_elem_opts.encoding = "UTF-8";
    XMLRPC_REQUEST r = XMLRPC_REQUEST_FromXML(body.constData(), int(body.size()), &options);
    if (!r)
        return {};
    // Both texts are copied into QStrings here, because the free below also takes the request's
    // data with it (second argument 1).
    Sent out{QString::fromUtf8(XMLRPC_RequestGetMethodName(r)), describe(XMLRPC_RequestGetData(r))};
    XMLRPC_RequestFree(r, 1);
    return out;
}

// Builds the data of an answer: a struct with one member, "contacts", holding an array with one
// struct per name. An empty list still gives the member, with no items in it.
XMLRPC_VALUE contacts(const QStringList &names)
{
    XMLRPC_VALUE data = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VALUE array = xmlrpcAddMember(data, "contacts");
    // The member must be an array before the loop adds to it. Contacts go in without a name
    // (nullptr), so their order is the order of the names.
    XMLRPC_SetIsVector(array, xmlrpc_vector_array);
    int id = 10;
    for (const QString &n : names) {
        ContactObject c(false, "devezer");
        // Ids count up from 10: three names get 10, 11 and 12.
        c.id = QString::number(id++);
        c.name = n;
        c.addComm("030 1234", true, "fon", "business", "", 0, 0);
        c.toXmlrpc(xmlrpcAddMember(array, nullptr));
    }
    return data;
}

} // namespace

class WhoIsDeVezerTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void factory();
    void methodAndParameters_data();
    void methodAndParameters();
    void noUsableCondition_data();
    void noUsableCondition();
    void answerGivesContactsInOrder();
    void faultGivesOneEmptyResult();

  private:
    // Runs one search; returns the results of its one report.
    QList<ContactObjectArray> run(const WhoIsSearchCondList &c, int wantRequests);
    SoapStandin *m_standin = nullptr;
    QvxtSettingsManager *m_settings = nullptr;
};

void WhoIsDeVezerTest::init()
{
    m_standin = new SoapStandin;
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_settings->values().insert("server:host", "127.0.0.1");
    m_settings->values().insert("server:http_port", QString::number(m_standin->port()));
    // The default answer is a valid one without contacts, so tests that look only at the request
    // still get their one report. Tests that need another answer replace the handler.
    m_standin->setHandler([](QTcpSocket *s, const StandinRequest &) {
        s->write(SoapStandin::httpReply(SoapStandin::soapResponse("response", contacts({}))));
    });
}

void WhoIsDeVezerTest::cleanup()
{
    // The global pointer is cleared before its object is deleted, so it never points at freed
    // settings.
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    delete m_standin;
}

QList<ContactObjectArray> WhoIsDeVezerTest::run(const WhoIsSearchCondList &c, int wantRequests)
{
    QList<ContactObjectArray> got;
    WhoIsDeVezer backend;
    connect(&backend, &WhoIs::result, [&](ContactObjectArray &a) { got << a; });
    backend.search(c);
    // After 5 seconds without a report the empty list goes back. Callers compare its size with 1
    // first, so a missing report fails there and got[0] isn't read.
    if (!QTest::qWaitFor([&] { return !got.isEmpty(); }, 5000))
        return got;
    // The extra wait gives a second report or a second request time to arrive, so that the counts
    // would show it.
    QTest::qWait(30);
    // On failure QCOMPARE leaves the function with a plain return, which doesn't compile in one
    // that returns a list, hence the lambda. A mismatch marks the test as failed, but run() still
    // returns its reports.
    [&] { QCOMPARE(m_standin->requests.size(), wantRequests); }();
    return got;
}

void WhoIsDeVezerTest::factory()
{
    WhoIsDeVezerFactory f;
    QCOMPARE(f.key, QString("devezer"));
    QCOMPARE(f.name(), QString("DE-Vezer"));
    QCOMPARE(f.capabilities(), 15);
    QVERIFY(f.isEnabled());
    // Switching the source off has no effect: it still counts as enabled, and it offers no
    // settings pane either.
    f.setEnabled(false);
    QVERIFY(f.isEnabled());
    QVERIFY(!f.configurable());
    QVERIFY(!f.createPrefPane(nullptr));
    QStringList fields;
    for (const WhoIsSearchField &s : f.searchFields())
        fields << s.key + u'/' + s.label + u'/' + s.commonKey;
    QCOMPARE(fields,
             (QStringList{"contact.name/name/name", "contact.firstname/firstname/firstname",
                          "contact.company/company/company", "communication.number/number/number",
                          "address.city/city/city", "address.zip/zip/zip", "address.street/street/street"}));
    std::unique_ptr<WhoIs> made(f.create());
    // The cast gives null for any other type, so this checks the class of the created object and
    // not just that there is one.
    QVERIFY(qobject_cast<WhoIsDeVezer *>(made.get()));
}

// Conditions are a flat list of keys and values, and params is the text describe() makes of the
// request, so member order counts too.
void WhoIsDeVezerTest::methodAndParameters_data()
{
    QTest::addColumn<QStringList>("conditions"); // key, value, key, value ...
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("params");
    QTest::newRow("number") << QStringList{"number", "030 1234"} << "contactLookupByNumber"
                            << "{number=030 1234,exact=false,addimage=true,sid=}";
    // The trailing blank only sets exact=true; the value itself goes out trimmed at both ends. The
    // next row has just the leading blank and stays inexact.
    QTest::newRow("name with a trailing blank is exact")
        << QStringList{"name", " Miller "} << "contactLookupByName"
        << "{name=Miller,exact=true,addimage=true,sid=}";
    QTest::newRow("name without it is not") << QStringList{"name", " Miller"} << "contactLookupByName"
                                            << "{name=Miller,exact=false,addimage=true,sid=}";
    QTest::newRow("id before number")
        << QStringList{"id", "42", "number", "0301", "source", "devezer"} << "contactLookupById"
        << "{id=42,addimage=true,sid=}";
    QTest::newRow("empty id: number") << QStringList{"id", "", "number", "0301"} << "contactLookupByNumber"
                                      << "{number=0301,exact=false,addimage=true,sid=}";
    QTest::newRow("number before name")
        << QStringList{"name", "Miller", "number", "0301"} << "contactLookupByNumber"
        << "{number=0301,exact=false,addimage=true,sid=}";
    // One key with a point is enough to choose the complex lookup, and the plain "number" beside
    // it is then left out of the conditions.
    QTest::newRow("complex from contact.name only")
        << QStringList{"contact.name", "Mil", "number", "0301"} << "contactLookupComplex"
        << "{conditions=[{table=contact,attribute=name,value=Mil}],addimage=true,sid=}";
    // "a.b.c" has three parts and is dropped, while "address..city" has just two non-empty ones
    // and becomes table address, attribute city.
    QTest::newRow("three parts dropped, two points in a row kept")
        << QStringList{"a.b.c", "x", "address..city", "Berlin", "communication.number", "0301"}
        << "contactLookupComplex"
        << "{conditions=[{table=address,attribute=city,value=Berlin},"
           "{table=communication,attribute=number,value=0301}],addimage=true,sid=}";
    QTest::newRow("values go unchanged")
        << QStringList{"contact.name", "O'Neil \"&<x>"} << "contactLookupComplex"
        << "{conditions=[{table=contact,attribute=name,value=O'Neil \"&<x>}],"
           "addimage=true,sid=}";
    QTest::newRow("a point alone: complex with no condition")
        << QStringList{"x.y.z", "1"} << "contactLookupComplex"
        << "{conditions=,addimage=true,sid=}"; // an empty array reads back without items
}

void WhoIsDeVezerTest::methodAndParameters()
{
    QFETCH(QStringList, conditions);
    QFETCH(QString, method);
    QFETCH(QString, params);
    WhoIsSearchCondList c;
    // Steps through the pairs; i + 1 < size keeps a key without a value from reading past the end.
    // Four entries give i = 0 and i = 2.
    for (qsizetype i = 0; i + 1 < conditions.size(); i += 2)
        c.insert(conditions[i], conditions[i + 1]);
    const QList<ContactObjectArray> got = run(c, 1);
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].isEmpty());
    const Sent sent = parse(m_standin->requests[0].body);
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.params, params);
    QVERIFY(m_standin->requests[0].header.startsWith("POST /soap "));
}

void WhoIsDeVezerTest::noUsableCondition_data()
{
    QTest::addColumn<QStringList>("conditions");
    QTest::newRow("none") << QStringList{};
    QTest::newRow("empty number and name") << QStringList{"number", "", "name", ""};
    // "city" without a point is no condition of its own, unlike "address.city", and "source"
    // doesn't count as one either.
    QTest::newRow("source only") << QStringList{"source", "devezer", "city", "Berlin"};
}

// Doesn't use run(), which waits for the report and so couldn't tell one made inside search() from
// a later one.
void WhoIsDeVezerTest::noUsableCondition()
{
    QFETCH(QStringList, conditions);
    WhoIsSearchCondList c;
    for (qsizetype i = 0; i + 1 < conditions.size(); i += 2)
        c.insert(conditions[i], conditions[i + 1]);
    int reports = 0;
    WhoIsDeVezer backend;
    connect(&backend, &WhoIs::result, [&](ContactObjectArray &a) {
        // A failed check leaves only this lambda, before the count goes up, so a report with
        // contacts also fails the count below.
        QVERIFY(a.isEmpty());
        ++reports;
    });
    backend.search(c);
    QCOMPARE(reports, 1); // before search() returned
    // Leaves time for a second report or a request that was sent after all.
    QTest::qWait(50);
    QCOMPARE(reports, 1);
    QVERIFY(m_standin->requests.isEmpty());
}

void WhoIsDeVezerTest::answerGivesContactsInOrder()
{
    m_standin->setHandler([](QTcpSocket *s, const StandinRequest &) {
        s->write(SoapStandin::httpReply(
            SoapStandin::soapResponse("response", contacts({"Müller", "Meyer", "Schmidt"}))));
    });
    WhoIsSearchCondList c;
    c.insert("name", "M");
    const QList<ContactObjectArray> got = run(c, 1);
    QCOMPARE(got.size(), 1);
    QStringList names;
    // The loop checks each contact, and the list of names checks number and order in one
    // comparison.
    for (const ContactObject &contact : got[0]) {
        names << contact.name;
        QCOMPARE(contact.source, QString("devezer"));
        QVERIFY(contact.isKnown());
        QCOMPARE(contact.firstComm().number, QString("030 1234"));
    }
    QCOMPARE(names, (QStringList{"Müller", "Meyer", "Schmidt"}));
}

void WhoIsDeVezerTest::faultGivesOneEmptyResult()
{
    m_standin->setHandler([](QTcpSocket *s, const StandinRequest &) {
        // A well-formed reply that carries a fault: it must reach the receiver as one empty
        // result, just like an answer without contacts.
        s->write(SoapStandin::httpReply(SoapStandin::soapFault(-32500, "invalid login")));
    });
    WhoIsSearchCondList c;
    c.insert("number", "0301");
    const QList<ContactObjectArray> got = run(c, 1);
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].isEmpty());

    // A server that is gone: one empty result too.
    m_settings->values().insert("server:http_port", "1");
    const QList<ContactObjectArray> gone = run(c, 1);
    QCOMPARE(gone.size(), 1);
    QVERIFY(gone[0].isEmpty());
}

QTEST_MAIN(WhoIsDeVezerTest)
#include "whoisdevezer_test.moc"
