// Contact field names, the Qt 3.3 stream form byte for byte, and the
// builder that turns field values into a contact.
#include "client/contacts/contactfield.h"
#include "client/contacts/fieldassignwidget.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

namespace
{

// Answers "kind_business" and "fon" so the label shape is visible.
class FixedTranslator : public QTranslator
{
  public:
    // A null string means "no translation" to Qt, which then falls back to the source text. That
    // is why "contact_name" comes out unchanged in translatedLabels().
    QString translate(const char *, const char *source, const char *, int) const override
    {
        const QByteArray s(source);
        if (s == "kind_business")
            return QStringLiteral("Business");
        if (s == "kind_private")
            return QStringLiteral("Private");
        if (s == "fon")
            return QStringLiteral("Phone");
        return QString();
    }
    // A QTranslator with no file loaded reports itself as empty; this one has answers without a
    // file.
    bool isEmpty() const override { return false; }
};

// The version must be set before the value is written, since it decides how Qt encodes the texts
// and numbers.
template <class T> QByteArray streamed(const T &value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_3_3);
    out << value;
    return bytes;
}

// Needs the same stream version as streamed(), and a type that can be default constructed.
template <class T> T readBack(const QByteArray &bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_3_3);
    T value;
    in >> value;
    return value;
}

} // namespace

class ContactFieldTest : public QObject
{
    Q_OBJECT
  private slots:
    void names_data();
    void names();
    void translatedLabels();
    void streamBytes_data();
    void streamBytes();
    void builder();
};

// Each row gives one field and its four names. The composed form keeps all parts, even empty ones;
// the map name leaves out empty parts and index 0; the base name leaves out the index altogether.
void ContactFieldTest::names_data()
{
    QTest::addColumn<ContactField>("field");
    QTest::addColumn<QString>("composed");
    QTest::addColumn<QString>("mapName");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("label");
    QTest::newRow("attribute") << ContactField("contact_name", 1, "", "", 0) << "1:contact_name_|_0"
                               << "contact_name"
                               << "contact_name"
                               << "contact_name";
    // The composed form reads as number, name, type, kind and index: 2, fon, fon, business, 1. The
    // index counts from 0 but the label from 1, so index 1 is shown as [2].
    QTest::newRow("second business fon")
        << ContactField("fon", 2, "fon", "business", 1) << "2:fon_fon|business_1"
        << "fon_business_1"
        << "fon_business"
        << "fon (kind_business) [2]";
    // Index 0 adds nothing to the map name or the label, yet the composed form still ends in _0.
    QTest::newRow("first business fon has no index suffix")
        << ContactField("fon", 2, "fon", "business", 0) << "2:fon_fon|business_0"
        << "fon_business"
        << "fon_business"
        << "fon (kind_business)";
    // The empty type leaves nothing between the underscore and the bar, and the map name goes
    // straight from the field name to the kind.
    QTest::newRow("private city") << ContactField("address_city", 3, "", "private", 0)
                                  << "3:address_city_|private_0"
                                  << "address_city_private"
                                  << "address_city_private"
                                  << "address_city (kind_private)";
    // The base name is the same for index 0 and index 2, so it can't tell the first address from
    // the third; the map name can.
    QTest::newRow("third private address ends [3]")
        << ContactField("address_zip", 3, "", "private", 2) << "3:address_zip_|private_2"
        << "address_zip_private_2"
        << "address_zip_private"
        << "address_zip (kind_private) [3]";
    // Label "---" stands for no choice, while both map names are empty.
    QTest::newRow("default is no field") << ContactField() << "0:_|_0"
                                         << ""
                                         << ""
                                         << "---";
}

void ContactFieldTest::names()
{
    QFETCH(ContactField, field);
    QFETCH(QString, composed);
    QCOMPARE(field.composeFieldId(), composed);
    QFETCH(QString, mapName);
    QCOMPARE(field.mapName(), mapName);
    QFETCH(QString, baseName);
    QCOMPARE(field.baseMapName(), baseName);
    QFETCH(QString, label);
    QCOMPARE(field.displayLabel(), label);
}

void ContactFieldTest::translatedLabels()
{
    FixedTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // Name and kind are looked up one by one and then put together, so the translator needs no
    // entry for the whole label.
    QCOMPARE(ContactField("fon", 2, "fon", "business", 1).displayLabel(), QString("Phone (Business) [2]"));
    QCOMPARE(ContactField("contact_name", 1, "", "", 0).displayLabel(), QString("contact_name"));
    // Labels asked for after this are untranslated again, as names() expects them.
    QCoreApplication::removeTranslator(&translator);
}

void ContactFieldTest::streamBytes_data()
{
    QTest::addColumn<bool>("column");
    QTest::addColumn<QByteArray>("golden");
    // The expected bytes are fixed here and not produced by the code under test, so a change of
    // the format shows up. A text is stored as its length in bytes followed by UTF-16 units: "fon"
    // has length 6, "business" 16, which is 10 in hex.
    const QByteArray fon = QByteArray::fromHex("00000001"
                                               "000000060066006f006e"
                                               "000000060066006f006e"
                                               "000000060066006f006e"
                                               "000000100062007500730069006e006500730073"
                                               "00000002"
                                               "00000001");
    QTest::newRow("ContactField") << false << fon;
    // An assignment is its own leading integer, the column title and then the complete field,
    // including that field's leading integer.
    QTest::newRow("ColumnAssignment") << true
                                      << QByteArray::fromHex("00000001"
                                                             "0000000600540065006c") +
                                             fon;
}

void ContactFieldTest::streamBytes()
{
    QFETCH(bool, column);
    QFETCH(QByteArray, golden);
    const ContactField field("fon", 2, "fon", "business", 1);
    if (column) {
        const ColumnAssignment assignment("Tel", field);
        // Compared as hex so that a failure prints readable text.
        QCOMPARE(streamed(assignment).toHex(), golden.toHex());
        QCOMPARE(readBack<ColumnAssignment>(golden), assignment);
    } else {
        QCOMPARE(streamed(field).toHex(), golden.toHex());
        QCOMPARE(readBack<ContactField>(golden), field);
    }
    // The leading integer is not checked on reading.
    QByteArray other = golden;
    // Byte 3 is the low byte of the big-endian leading integer, so 1 becomes 7 and the rest stays
    // the same.
    other[3] = 7;
    if (!column)
        QCOMPARE(readBack<ContactField>(other), field);
    // A default descriptor: null texts travel as 0xffffffff and read back null.
    const ContactField none;
    // The leading integer, four null texts and two zero integers, 28 bytes in all.
    QCOMPARE(streamed(none).toHex(), QByteArray("00000001ffffffffffffffffffffffffffffffff0000000000000000"));
    QCOMPARE(readBack<ContactField>(streamed(none)), none);
}

void ContactFieldTest::builder()
{
    // The builder fills this contact in place, so the checks below read it directly.
    ContactObject contact(false);
    ContactFieldBuilder builder(contact);
    builder.setField(ContactField("contact_name", 1, "", "", 0), "Meier");
    builder.setField(ContactField("contact_company", 1, "", "", 0), "");
    builder.setField(ContactField("contact_birthday", 1, "", "", 0), "1970-01-01");
    // An attribute the contact does not have is passed over without stopping the values that
    // follow.
    builder.setField(ContactField("contact_unknown", 1, "", "", 0), "x");
    builder.setField(ContactField("fon", 2, "fon", "business", 0), "030 1234");
    // An empty number must not create an entry; with the one telephone number above, commCount()
    // stays 1.
    builder.setField(ContactField("email", 2, "email", "private", 0), "");
    // The private address is given before the business one on purpose: the result is ordered by
    // kind, not by arrival.
    builder.setField(ContactField("address_city", 3, "", "private", 0), "Bonn");
    builder.setField(ContactField("address_street", 3, "", "private", 0), "");
    builder.setField(ContactField("address_zip", 3, "", "business", 0), "10115");
    builder.setField(ContactField(), "ignored");
    // Has to be called after the last field; the contact is checked only once this is done.
    builder.finish();
    QCOMPARE(contact.name, QString("Meier"));
    QCOMPARE(contact.company, QString(""));
    QCOMPARE(contact.birthday, QString("1970-01-01"));
    QCOMPARE(contact.commCount(), 1);
    QCOMPARE(contact.communications[0].number, QString("030 1234"));
    QCOMPARE(contact.communications[0].type, QString("fon"));
    QCOMPARE(contact.communications[0].kind, QString("business"));
    // The number is normalised on the way in: "030 1234" keeps its blank in the number and loses
    // it in the real number.
    QCOMPARE(contact.communications[0].realnumber, QString("0301234"));
    // Addresses in ascending order of kind, kind set, empty parts not stored.
    QCOMPARE(contact.addresses.size(), 2);
    QCOMPARE(contact.addresses[0].kind, QString("business"));
    QCOMPARE(contact.addresses[0].zip, QString("10115"));
    QCOMPARE(contact.addresses[1].kind, QString("private"));
    QCOMPARE(contact.addresses[1].city, QString("Bonn"));
    // QCOMPARE takes a null and an empty string as equal, so this proves that there is no street
    // but not which of the two it is.
    QCOMPARE(contact.addresses[1].street, QString());
    // The builder sets the kind but leaves its display text empty.
    QVERIFY(contact.addresses[1].kind_desc.isEmpty());
}

QTEST_MAIN(ContactFieldTest)
#include "contactfield_test.moc"
