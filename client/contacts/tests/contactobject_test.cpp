// The contact record: placeholders for bad indexes, number matching by
// canonical form for telephone types only, clearing, sorting for staple
// dialling, copies, display texts and the XML-RPC struct form read from
// canned answers parsed by xmlrpc-epi.
#include "client/contacts/contactobject.h"
#include "client/contacts/contactsobjects.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

namespace
{

// The shared starting point: a telephone number at index 0, an email at index 1, one address and a
// picture. Tests count on these positions, so a number put in front would shift their expected
// indexes.
ContactObject sample()
{
    ContactObject c(false, "ldap");
    c.name = "Meier";
    c.firstname = "Anna";
    c.middlename = "B.";
    c.company = "Example Ltd";
    c.title = "Dr.";
    c.position = "Buyer";
    c.birthday = "1970-01-02";
    c.id = "42";
    c.internal = 0;
    // The flag after the number asks for normalising. The last two values are powerdial and rings,
    // in that order, here 2 and 3.
    c.addComm("0123 4567", true, "fon", "business", "desk", 2, 3);
    c.addComm("anna@example.com", false, "email", "private", "", 0, 0);
    c.addresses.append(Address("Main St 1", "12345", "Town", "Land", "North", "home", "private", "private"));
    QImage image(8, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    c.setPicture(QPixmap::fromImage(image));
    return c;
}

// A failing QCOMPARE returns from this helper alone. The test is marked as failed, but the caller
// goes on with its next line.
void compareContacts(const ContactObject &a, const ContactObject &b)
{
    QCOMPARE(a.unknown, b.unknown);
    QCOMPARE(a.internal, b.internal);
    QCOMPARE(a.id, b.id);
    QCOMPARE(a.name, b.name);
    QCOMPARE(a.firstname, b.firstname);
    QCOMPARE(a.middlename, b.middlename);
    QCOMPARE(a.company, b.company);
    QCOMPARE(a.title, b.title);
    QCOMPARE(a.position, b.position);
    QCOMPARE(a.birthday, b.birthday);
    QCOMPARE(a.source, b.source);
    // Compared through operator== on the whole list, so order and length count as well as content.
    QVERIFY(a.communications == b.communications);
    QVERIFY(a.addresses == b.addresses);
    // Pixmaps are turned into images because the pixels are what must agree. The picture is asked
    // for at the same size on both sides.
    QCOMPARE(a.picture(16).toImage(), b.picture(16).toImage());
}

// The data of a canned XML-RPC answer as xmlrpc-epi parses it.
struct Parsed {
    // Takes the inside of the struct as built by str(), num() and commArray(), and wraps it in a
    // full response. An empty argument gives an empty struct.
    explicit Parsed(const QByteArray &members)
    {
        const QByteArray xml = "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>" +
                               members + "</struct></value></param></params></methodResponse>";
        request = XMLRPC_REQUEST_FromXML(xml.constData(), int(xml.size()), nullptr);
    }
    // The 1 frees the data together with the request, so a value from data() must not be used
    // after this object is gone.
    ~Parsed() { XMLRPC_RequestFree(request, 1); }
    XMLRPC_VALUE data() const { return XMLRPC_RequestGetData(request); }
    XMLRPC_REQUEST request;
};

// The text goes into the XML as it is, so the arguments must not contain characters that need
// escaping, such as an ampersand or an opening angle bracket.
QByteArray str(const char *name, const char *value)
{
    return QByteArray("<member><name>") + name + "</name><value><string>" + value +
           "</string></value></member>";
}

QByteArray num(const char *name, int value)
{
    return QByteArray("<member><name>") + name + "</name><value><int>" + QByteArray::number(value) +
           "</int></value></member>";
}

// Each list entry is the run of members for one communication, so the entries become the array in
// the order given.
QByteArray commArray(const QList<QByteArray> &structs)
{
    QByteArray out = "<member><name>communications</name><value><array><data>";
    for (const QByteArray &s : structs)
        out += "<value><struct>" + s + "</struct></value>";
    return out + "</data></array></value></member>";
}

// Lists the names in the order they are stored, which lets a test check order as well as presence.
// It moves the vector's own cursor, so it must not be called inside another walk over the same
// vector.
QStringList memberNames(XMLRPC_VALUE v)
{
    QStringList names;
    for (XMLRPC_VALUE m = XMLRPC_VectorRewind(v); m; m = XMLRPC_VectorNext(v))
        names << QString::fromLatin1(XMLRPC_GetValueID(m));
    return names;
}

} // namespace

class ContactObjectTest : public QObject
{
    Q_OBJECT
  private slots:
    void construction();
    void getCommOutOfRange();
    void commIndex_data();
    void commIndex();
    void addCommRules();
    void clearKeepsTheRest();
    void sortComms();
    void copyAndSelfAssignment();
    void texts();
    void pixmaps();
    void fromXmlrpc_data();
    void fromXmlrpc();
    void toXmlrpcRoundTrip();
};

void ContactObjectTest::construction()
{
    ContactObject c(false, "vcard");
    // The id is a text, and "-1" stands for no id.
    QCOMPARE(c.id, QString("-1"));
    QCOMPARE(c.source, QString("vcard"));
    QVERIFY(c.isKnown());
    QVERIFY(c.isExternal());
    QVERIFY(!c.isServerContact());
    QCOMPARE(c.internal, 0);
    QCOMPARE(c.commCount(), 0);
    QVERIFY(c.picture(32).isNull());
    // The shared empty contact counts as unknown, unlike one constructed with false.
    QVERIFY(!ContactsObjects::emptyContact().isKnown());
    Communication empty;
    QCOMPARE(empty.rings, 0);
    QCOMPARE(empty.powerdial, 0);
    QVERIFY(empty.number.isEmpty());
}

void ContactObjectTest::getCommOutOfRange()
{
    ContactObject c = sample();
    // The const reference selects the const overload, which logs a different message.
    const ContactObject &cc = c;
    // Has to be set before the call it belongs to. Qt Test also fails the test if the message does
    // not come, so the logging is checked as well.
    QTest::ignoreMessage(QtDebugMsg, "getComm -1");
    QVERIFY(c.getComm(-1).number.isEmpty());
    QTest::ignoreMessage(QtDebugMsg, "getComm const -1");
    QVERIFY(cc.getComm(-1).number.isEmpty());
    QTest::ignoreMessage(QtDebugMsg, "getComm 2");
    // With two numbers, 2 is the first index past the end. The caller gets a writable reference
    // all the same, so it needs no check before writing.
    Communication &placeholder = c.getComm(2);
    placeholder.number = "scribbled";
    // A scribbled placeholder is empty again at the next bad index.
    QTest::ignoreMessage(QtDebugMsg, "getComm 5");
    QVERIFY(c.getComm(5).number.isEmpty());
    QCOMPARE(cc.getComm(1).number, QString("anna@example.com"));
    QVERIFY(cc.getAddress(3).street.isEmpty());
    QVERIFY(c.getAddress(-1).street.isEmpty());
    // No numbers at all also gives an empty communication, with no need to ask for the count
    // first.
    QVERIFY(ContactObject().firstComm().number.isEmpty());
    QCOMPARE(c.firstComm().number, QString("0123 4567"));
}

// Rows refer to the list built in commIndex(): fon at 0, email at 1, fax at 2 and info at 3. A
// number that is not found gives -1, and commNumber() then returns the question itself.
void ContactObjectTest::commIndex_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("stored");
    QTest::newRow("national as stored") << "0123 4567" << 0 << "0123 4567";
    // The country code is replaced by a leading 0, so both sides become 01234567. The stored
    // spelling is returned, not the one asked for.
    QTest::newRow("international finds national") << "+49 123 4567" << 0 << "0123 4567";
    QTest::newRow("digits only") << "01234567" << 0 << "0123 4567";
    QTest::newRow("email identical") << "anna@example.com" << 1 << "anna@example.com";
    // An email must match letter for letter, so a capital A is enough to miss.
    QTest::newRow("email other case") << "Anna@example.com" << -1 << "Anna@example.com";
    QTest::newRow("fax canonical") << "+49 123 999" << 2 << "0123-999";
    // The stored info entry is "+49 555". As a telephone number it would match 0555, but this type
    // is compared as plain text.
    QTest::newRow("info by text only") << "0555" << -1 << "0555";
    QTest::newRow("nothing") << "0999" << -1 << "0999";
}

void ContactObjectTest::commIndex()
{
    QFETCH(QString, asked);
    QFETCH(int, index);
    QFETCH(QString, stored);
    ContactObject c = sample();
    c.addComm("0123-999", true, "fax", "business", "", 0, 0);
    c.addComm("+49 555", false, "info", "business", "", 0, 0);
    QCOMPARE(c.commIndex(asked), index);
    QCOMPARE(c.commNumber(asked), stored);
    Communication *found = c.findComm(asked);
    // findComm() points into the contact's own list, so the distance from its start is the index.
    // A null pointer is turned into -1 to fit the same column.
    QCOMPARE(found ? int(found - c.comms().data()) : -1, index);
}

void ContactObjectTest::addCommRules()
{
    ContactObject c;
    // An empty number is dropped without an entry.
    c.addComm("", true, "fon", "business", "", 0, 0);
    QCOMPARE(c.commCount(), 0);
    c.addComm("+49 (0)123 4567", true, "fon", "private", "home line", 1, 4);
    c.addComm("+49 (0)123 4568", false, "fon", "private", "", 0, 0);
    QCOMPARE(c.commCount(), 2);
    const Communication &a = c.getComm(0);
    // Country code and bracketed zero together become one leading 0: "+49 (0)123 4567" gives
    // 01234567.
    QCOMPARE(a.realnumber, QString("01234567"));
    QCOMPARE(a.type, QString("fon"));
    QCOMPARE(a.kind, QString("private"));
    QCOMPARE(a.type_desc, QString("fon")); // no translation loaded: the word itself
    QCOMPARE(a.kind_desc, QString("private"));
    QCOMPARE(a.description, QString("home line"));
    QCOMPARE(a.powerdial, 1);
    QCOMPARE(a.rings, 4);
    QVERIFY(c.getComm(1).realnumber.isEmpty()); // not normalised: no real number
    // One number with a powerdial value above 0 is enough; here it is the first, with 1.
    QVERIFY(c.hasPowerdial());
    // A negative value does not count, and the second number has 0, so none is left.
    c.getComm(0).powerdial = -1;
    QVERIFY(!c.hasPowerdial());
}

void ContactObjectTest::clearKeepsTheRest()
{
    ContactObject c = sample();
    // Taken before clear(), as there is nothing to compare with afterwards.
    const QImage picture = c.picture(16).toImage();
    c.clear();
    QCOMPARE(c.commCount(), 0);
    QVERIFY(!c.isKnown());
    QVERIFY(c.name.isEmpty());
    QVERIFY(c.firstname.isEmpty());
    QVERIFY(c.company.isEmpty());
    QCOMPARE(c.id, QString("-1"));
    // Address, title, position, middle name, source and picture survive clear(). Code that reuses
    // a contact for another person has to replace these itself.
    QCOMPARE(c.addresses.size(), 1);
    QCOMPARE(c.title, QString("Dr."));
    QCOMPARE(c.position, QString("Buyer"));
    QCOMPARE(c.middlename, QString("B."));
    QCOMPARE(c.source, QString("ldap"));
    QCOMPARE(c.picture(16).toImage(), picture);
}

// Sorted by rising powerdial value, not by number or by the order of adding: 2, 0, 1, -3 becomes
// -3, 0, 1, 2. The words used as numbers show where each entry ended up.
void ContactObjectTest::sortComms()
{
    ContactObject c;
    c.addComm("two", false, "fon", "business", "", 2, 0);
    c.addComm("zero", false, "fon", "business", "", 0, 0);
    c.addComm("one", false, "fon", "business", "", 1, 0);
    c.addComm("minus", false, "fon", "business", "", -3, 0);
    c.sortComms();
    QStringList order;
    for (const Communication &comm : c.comms())
        order << comm.number;
    QCOMPARE(order, QStringList({"minus", "zero", "one", "two"}));
}

void ContactObjectTest::copyAndSelfAssignment()
{
    const ContactObject original = sample();
    ContactObject copied(original);
    compareContacts(copied, original);
    // Starts out different in flag, source, number and address count, so anything left over from
    // the old content would show up in the comparison.
    ContactObject assigned(true, "other");
    assigned.addComm("999", false, "fon", "business", "", 0, 0);
    assigned.addresses.append(Address());
    assigned.addresses.append(Address());
    assigned = original;
    compareContacts(assigned, original);
    // The message must match exactly, so changing its wording in the class means changing it here.
    QTest::ignoreMessage(QtDebugMsg, "WARNING: Kopiere mich daselbst!");
    // Going through a reference avoids the compiler's warning about self-assignment.
    ContactObject &self = assigned;
    assigned = self;
    compareContacts(assigned, original);
}

void ContactObjectTest::texts()
{
    ContactObject c = sample();
    QCOMPARE(c.getAddress(0).text(), QString("Main St 1\n12345 Town\nLand"));
    // Company and full name come before the address, and a line break is added at the end that
    // text() alone does not have.
    QCOMPARE(c.addressText(0), QString("Example Ltd\nAnna Meier\nMain St 1\n12345 Town\nLand\n"));
    c.company.clear();
    c.firstname.clear();
    // Index 7 is out of range and gives an empty address, whose text is a line break, a blank
    // between the missing zip and town, and another line break. The missing company and first name
    // leave no empty line or leading blank.
    QCOMPARE(c.addressText(7), QString("Meier\n\n \n\n"));
    QCOMPARE(c.getComm(0).displayText(), QString("fon business desk"));
    // An empty description adds no trailing blank.
    QCOMPARE(c.getComm(1).displayText(), QString("email private"));
    Communication web;
    web.type = "web";
    QVERIFY(web.isActionable());
    web.type = "fax";
    QVERIFY(!web.isActionable());
    // A fax number is a phone number but not a telephone, so the two questions must not be swapped
    // for each other.
    QVERIFY(web.isPhoneNumber());
    QVERIFY(!web.isTelephone());
}

void ContactObjectTest::pixmaps()
{
    struct Row {
        const char *type;
        int powerdial;
        const char *icon, *powerdialIcon;
    };
    // Null icon names mean that no pixmap is expected. In these rows powerdial changes the icon
    // for fon and mobile: 0 gives one, 1 and 3 give the other. Email and fax ignore it.
    const Row rows[] = {
        {"fon", 0, "0017", "0020"},   {"fon", 1, "0017", "0022"},     {"mobile", 3, "0017", "0022"},
        {"email", 1, "0029", "0029"}, {"info", 0, "0030", "0030"},    {"fax", 1, "0052", "0052"},
        {"web", 0, "0053", "0053"},   {"pager", 0, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        Communication c;
        c.type = r.type;
        c.powerdial = r.powerdial;
        const QPixmap expected = r.icon ? GlobalObjects::iconPixmap(r.icon, 16) : QPixmap();
        const QPixmap expectedPd =
            r.powerdialIcon ? GlobalObjects::iconPixmap(r.powerdialIcon, 16) : QPixmap();
        QCOMPARE(c.pixmap(16).toImage(), expected.toImage());
        QCOMPARE(c.powerdialPixmap(16).toImage(), expectedPd.toImage());
        // Without this check a missing icon would make both sides null, and the comparisons above
        // would pass without proving anything.
        if (r.icon)
            QVERIFY2(!expected.isNull(), r.icon);
    }
}

void ContactObjectTest::fromXmlrpc_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("comms");
    QTest::addColumn<bool>("defaultPicture");
    // One complete number, shared by the rows that need one. Its powerdial 2 and rings 5 are
    // checked in fromXmlrpc().
    const QByteArray comm = commArray({str("number", "22") + str("type", "fon") + str("kind", "business") +
                                       num("powerdial", 2) + num("rings", 5) + str("realnumber", "22")});
    // An internal contact is known even without an id, which then is empty and not "-1". Its name
    // comes from its number, so "22" replaces "Ignored".
    QTest::newRow("internal takes the extension label")
        << QByteArray(str("name", "Ignored") + num("internal", 1) + comm) << "" << false << "22" << 1 << true;
    QTest::newRow("stored contact") << QByteArray(str("id", "17") + str("name", "Meier") + comm) << "17"
                                    << false << "Meier" << 1 << true;
    QTest::newRow("no id") << QByteArray(str("name", "Meier")) << "-1" << true << "Meier" << 0 << true;
    QTest::newRow("id -1") << QByteArray(str("id", "-1") + str("name", "X")) << "-1" << true << "X" << 0
                           << true;
    // The id is accepted as a string only; sent as an integer it counts as missing, and the
    // contact stays unknown.
    QTest::newRow("id of another type") << QByteArray(num("id", 17)) << "-1" << true << "" << 0 << true;
    // With no number to take a label from, the name that was sent is kept.
    QTest::newRow("internal without numbers")
        << QByteArray(num("internal", 1) + str("name", "Kept")) << "" << false << "Kept" << 0 << true;
    // An image that was sent but can't be read leaves the contact without a picture. The default
    // picture is for answers that carry no image.
    QTest::newRow("image that does not decode")
        << QByteArray(str("id", "3") + "<member><name>image</name><value><base64>bm90IGFuIGltYWdl</base64>"
                                       "</value></member>")
        << "3" << false << "" << 0 << false;
    QTest::newRow("empty struct") << QByteArray() << "-1" << true << "" << 0 << true;
}

void ContactObjectTest::fromXmlrpc()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, id);
    QFETCH(bool, unknown);
    QFETCH(QString, name);
    QFETCH(int, comms);
    QFETCH(bool, defaultPicture);
    Parsed parsed(members);
    ContactObject c(false, "ldap");
    // Two old numbers, so that rows without communications prove that the list is emptied and rows
    // with one prove that it is replaced, not extended.
    c.addComm("stale", false, "fon", "business", "", 0, 0);
    c.addComm("stale2", false, "fon", "business", "", 0, 0);
    c.fromXmlrpc(parsed.data());
    QCOMPARE(c.id, id);
    QCOMPARE(c.unknown, unknown);
    QCOMPARE(c.name, name);
    QCOMPARE(c.commCount(), comms);
    // The source is overwritten too; the contact was made with "ldap".
    QCOMPARE(c.source, QString("devezer"));
    if (comms) {
        QCOMPARE(c.getComm(0).powerdial, 2);
        QCOMPARE(c.getComm(0).rings, 5);
        QCOMPARE(c.getComm(0).realnumber, QString("22"));
    }
    if (defaultPicture)
        QCOMPARE(c.picture(54).toImage(), GlobalObjects::iconPixmap("0026", 54).toImage());
    else
        QVERIFY(c.picture(54).isNull());
}

// Checks the members sent and their order first, then writes the struct as XML and reads it into a
// fresh contact.
void ContactObjectTest::toXmlrpcRoundTrip()
{
    ContactObject original = sample();
    // A second address with some empty parts, so both the length of the list and empty texts have
    // to survive the trip.
    original.addresses.append(Address("Second 2", "999", "City", "", "", "", "business", "business"));
    XMLRPC_VALUE v = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    original.toXmlrpc(v);
    QCOMPARE(memberNames(v), QStringList({"id", "name", "firstname", "middlename", "position", "title",
                                          "company", "communications", "addresses"}));
    // Rewinding the array returns its first element, the struct of the first number.
    XMLRPC_VALUE comm = XMLRPC_VectorRewind(xmlrpcMember(v, "communications"));
    QCOMPARE(memberNames(comm), QStringList({"number", "realnumber", "type_desc", "kind_desc", "type", "kind",
                                             "description", "rings", "powerdial"}));
    QCOMPARE(XMLRPC_GetVectorType(xmlrpcMember(v, "addresses")), xmlrpc_vector_array);
    // Through the wire form and back.
    XMLRPC_REQUEST out = XMLRPC_RequestNew();
    XMLRPC_RequestSetRequestType(out, xmlrpc_request_response);
    // From here on the request owns the struct. It is freed together with "out" below and must not
    // be freed on its own.
    XMLRPC_RequestSetData(out, v);
    int len = 0;
    char *xml = XMLRPC_REQUEST_ToXML(out, &len);
    XMLRPC_REQUEST in = XMLRPC_REQUEST_FromXML(xml, len, nullptr);
    ContactObject read;
    read.fromXmlrpc(XMLRPC_RequestGetData(in));
    // The text belongs to the library and needs its own free function. Both requests are freed
    // before the comparisons, so the contact that was read must hold copies of its values.
    XMLRPC_Free(xml);
    XMLRPC_RequestFree(out, 1);
    XMLRPC_RequestFree(in, 1);
    QCOMPARE(read.id, original.id);
    QCOMPARE(read.middlename, original.middlename);
    QCOMPARE(read.position, original.position);
    QVERIFY(read.communications == original.communications);
    QVERIFY(read.addresses == original.addresses);
    QVERIFY(read.birthday.isEmpty()); // never sent
    QCOMPARE(read.source, QString("devezer"));
    // Follows from the id "42" in the answer; without an id the contact would have stayed unknown.
    QVERIFY(read.isKnown());
}

QTEST_MAIN(ContactObjectTest)
#include "contactobject_test.moc"
