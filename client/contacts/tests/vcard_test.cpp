// vCard text of contacts: the writer against a golden file byte for byte,
// each reading rule against a small fixture, quoted-printable decoding, and
// values with line breaks that survive writing and reading as one property.
#include "client/contacts/contactobjectvcardparse.h"
#include "client/core/globalobjects.h"

#include <QBuffer>
#include <QFile>
#include <QTest>
#include <QTextStream>
#include <jx_test_paths.h>

namespace
{

// Drives ContactObjectVCardParse in both directions over bytes in memory. Reader tests go from
// fixture through read to summary, which turns each contact into one comparable line; the writer
// test compares the bytes from written with a golden file. The round trip feeds the output of
// written straight back into read, and the quoted-printable table calls the decoder directly. The
// helpers share no state, so the tests can run in any order.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(JX_SOURCE_DIR "/client/contacts/tests"
                                            "/data/") +
               name);
    // qFatal ends the whole run, so a missing file cannot pass for an empty one that merely holds
    // no contacts.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

QList<ContactObject> read(const QByteArray &bytes)
{
    QTextStream stream(bytes);
    QList<ContactObject> contacts;
    ContactObjectVCardParse::parse(stream, contacts);
    return contacts;
}

// The buffer is opened without QIODevice::Text, so line ends reach the result exactly as the
// writer put them.
QByteArray written(const QList<ContactObject> &contacts)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QTextStream stream(&buffer);
    ContactObjectVCardParse::write(stream, contacts);
    // The text stream holds output back in its own buffer; without the flush the returned bytes
    // could lack some or all of it.
    stream.flush();
    return bytes;
}

// name|firstname|company|title, then type/kind/number per communication and
// kind:street/city/province/zip/country per address.
QString summary(const ContactObject &c)
{
    // Empty fields keep their separators, so a contact without any data gives "|||". Fields not
    // listed here, such as middlename, cannot make a reader row fail.
    QStringList parts{c.name, c.firstname, c.company, c.title};
    for (const Communication &comm : c.comms())
        parts << comm.type + "/" + comm.kind + "/" + comm.number;
    for (const Address &a : c.addresses)
        parts << a.kind + ":" + QStringList{a.street, a.city, a.province, a.zip, a.country}.join("/");
    return parts.join("|");
}

} // namespace

class VCardTest : public QObject
{
    Q_OBJECT
  private slots:
    void writerGolden();
    void reader_data();
    void reader();
    void readContactDefaults();
    void quotedPrintable_data();
    void quotedPrintable();
    void lineBreaksRoundTrip();
};

void VCardTest::writerGolden()
{
    ContactObject c(false, "devezer");
    c.name = QString::fromUtf8("M\xc3\xbcller");
    c.firstname = "Anna";
    c.company = "Example & Co";
    c.title = "Dr."; // not written, like middlename, position and descriptions
    c.middlename = "B.";
    c.addComm("0123 4567", true, "fon", "business", "desk", 0, 0);
    c.addComm("0171 555 66", true, "mobile", "private", "", 0, 0);
    c.addComm("+49 (0)123 999", true, "fax", "business", "", 0, 0);
    c.addComm("anna@example.com", false, "email", "business", "", 0, 0);
    c.addComm("http://example.com/a;b", false, "web", "private", "", 0, 0);
    c.addComm("Call after 5", false, "info", "business", "", 0, 0);
    c.addComm("21", true, "fon", "internal", "", 0, 0);
    c.addresses << Address("Main St 1", "12345", "Town", "Land", "North", "office", "", "business")
                << Address("Side 2", "999", "City", "", "", "", "", "private");
    // The default-constructed second contact passes through the writer too, so whatever it adds or
    // leaves out must agree with the golden file.
    const QByteArray out = written({c, ContactObject()});
    QCOMPARE(out, fixture("written.vcf"));
}

void VCardTest::reader_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("contacts");
    QTest::newRow("N as F;G") << "name_semicolon.vcf" << QStringList{"Family|Given||"};
    QTest::newRow("N as F, G") << "name_comma.vcf" << QStringList{"Family|Given||"};
    QTest::newRow("N as G F") << "name_blank.vcf" << QStringList{"Given|Family||"};
    // With the family part empty, the given name is expected in name and firstname stays empty.
    QTest::newRow("N as ;G") << "name_empty_family.vcf" << QStringList{"Given|||"};
    QTest::newRow("TEL;CELL;HOME, TEL, CELL;TEL")
        << "tel_kinds.vcf"
        << QStringList{"||||fon/business/0123 999|fon/business/0123 4567|mobile/private/0171 555"};
    // A piece that is absent still leaves its slash: an address with only a street ends in four of
    // them, and the double slash after Town is the empty province.
    QTest::newRow("seven-piece ADR") << "adr.vcf"
                                     << QStringList{
                                            "||||private:Short////|business:Main St 1/Town//12345/Land"};
    QTest::newRow("ORG quoted-printable, TITLE")
        << "org_qp.vcf" << QStringList{QString::fromUtf8("||M\xc3\xbcller GmbH|Dr.")};
    // Both TEL;WORK numbers must survive, so a repeated property may not replace the earlier one.
    // Ordering by property name puts email before the phones and web last.
    QTest::newRow("two TEL;WORK, in property-name order")
        << "two_tel_work.vcf"
        << QStringList{"||||email/business/a@example.com|fon/business/0123 1|fon/business/0123 2|"
                       "web/business/http://example.com"};
    // A single "|||" is expected: the ignored properties yield one contact with no data, while the
    // empty card adds no second entry.
    QTest::newRow("ignored properties still give a contact, an empty card none")
        << "ignored_only.vcf" << QStringList{"|||"};
    // As phones and mail programs export: soft line breaks inside
    // quoted-printable addresses and names, UTF-8 and Latin-1 umlauts.
    QTest::newRow("vCard 2.1 with folded quoted-printable values")
        << "folded_qp.vcf"
        << QStringList{QString::fromUtf8("M\xc3\xbcller|J\xc3\xbcrgen|B\xc3\xa4"
                                         "ckerei M\xc3\xbcller GmbH||"
                                         "email/business/juergen@example.de|mobile/business/+49 171 7654321|"
                                         "fon/business/+49 30 1234567|business:Gro\xc3\x9f"
                                         "e Stra\xc3\x9f"
                                         "e 12\r\n"
                                         "Hinterhaus/M\xc3\xbcnchen//80331/Deutschland"),
                       QString::fromUtf8("J\xc3\xa4ger|Bj\xc3\xb6rn|||fon/private/0211 998877|private:"
                                         "K\xc3\xb6nigsallee 5/D\xc3\xbcsseldorf//40212/Deutschland")};
    QTest::newRow("two cards in order")
        << "two_cards.vcf"
        << QStringList{"First|Card|||fon/business/0123 4567", "Second|Card|||fon/business/0999"};
}

void VCardTest::reader()
{
    QFETCH(QString, file);
    QFETCH(QStringList, contacts);
    QStringList got;
    for (const ContactObject &c : read(fixture(file)))
        got << summary(c);
    // Comparing whole lists also catches a missing, extra or reordered contact.
    QCOMPARE(got, contacts);
}

void VCardTest::readContactDefaults()
{
    const QList<ContactObject> contacts = read(fixture("tel_kinds.vcf"));
    QCOMPARE(contacts.size(), 1);
    const ContactObject &c = contacts[0];
    QVERIFY(c.isKnown());
    QCOMPARE(c.source, QString("vcard"));
    QCOMPARE(c.id, QString("-1"));
    // Index 1 is the second entry, "0123 4567" in the reader row for this file; realnumber holds
    // it without the blank.
    QCOMPARE(c.getComm(1).realnumber, QString("01234567")); // added with normalisation
    // Pixmaps are compared as images, because QPixmap has no comparison by content.
    QCOMPARE(c.picture(32).toImage(), GlobalObjects::pixmap("vcard.png").scaled(32, 32).toImage());
    // Guards the comparison above, which two null images would also pass.
    QVERIFY(!GlobalObjects::pixmap("vcard.png").isNull());
}

void VCardTest::quotedPrintable_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("decoded");
    // A single byte is taken as its Latin-1 character: FC becomes U+00FC. The next row does the
    // same with lower-case hex digits.
    QTest::newRow("upper") << "M=FCller" << QString::fromUtf8("M\xc3\xbcller");
    QTest::newRow("lower") << "M=fcller" << QString::fromUtf8("M\xc3\xbcller");
    QTest::newRow("line break") << "a=0D=0Ab"
                                << "a\r\nb";
    QTest::newRow("equals sign") << "a=3Db"
                                 << "a=b";
    QTest::newRow("trailing equals gives nothing") << "soft="
                                                   << "soft";
    // An escape cut off at the end of the value is dropped whole, so the "4" goes along with the
    // equals sign.
    QTest::newRow("equals and one character give nothing") << "x=4"
                                                           << "x";
    QTest::newRow("equals alone") << "="
                                  << "";
    // Two characters do follow here, but they are no hex number, so the equals sign and both of
    // them stay as text. One valid digit is not enough either, as the next row shows.
    QTest::newRow("not hex kept") << "x=G1y"
                                  << "x=G1y";
    QTest::newRow("half hex kept") << "x=4Gy"
                                   << "x=4Gy";
    // A character beyond Latin-1 passes through unchanged while the escape after it is still
    // decoded, 41 to "A". The expected literal is split because "A" would otherwise extend the hex
    // escape.
    QTest::newRow("wide character copied") << QString::fromUtf8("\xe2\x82\xac=41")
                                           << QString::fromUtf8("\xe2\x82\xac"
                                                                "A");
}

void VCardTest::quotedPrintable()
{
    QFETCH(QString, value);
    QFETCH(QString, decoded);
    QCOMPARE(ContactObjectVCardParse::decodeQuotedPrintable(value), decoded);
}

void VCardTest::lineBreaksRoundTrip()
{
    ContactObject c(false, "devezer");
    c.name = "Line\nBreak";
    c.firstname = "A=B";
    c.company = "Two\r\nLines";
    c.addComm("first\nsecond", false, "email", "private", "", 0, 0);
    c.addresses << Address("Street\n2nd floor", "1", "Town", "", "", "", "", "business");
    const QByteArray out = written({c});
    // The semicolon between name and first name stays plain while each part is encoded: the line
    // feed as =0A and the equals sign in "A=B" as =3D, so that decoding does not take it for an
    // escape.
    QVERIFY2(out.contains("N;ENCODING=QUOTED-PRINTABLE:Line=0ABreak;A=3DB\r\n"), out.constData());
    QVERIFY(out.contains("ORG;ENCODING=QUOTED-PRINTABLE:Two=0D=0ALines\r\n"));
    QVERIFY(out.contains("EMAIL;HOME;ENCODING=QUOTED-PRINTABLE:first=0Asecond\r\n"));
    // Equal counts of CR LF and of LF mean that no bare line feed got out of a value. The eight
    // are the line ends of this one card, so writing another property changes both numbers.
    QCOMPARE(out.count("\r\n"), qsizetype(8));
    QCOMPARE(out.count('\n'), qsizetype(8));
    const QList<ContactObject> back = read(out);
    QCOMPARE(back.size(), 1);
    QCOMPARE(back[0].name, c.name);
    QCOMPARE(back[0].firstname, c.firstname);
    // The breaks must return as they were, CR LF here and a lone LF in the name, number and
    // street, with no conversion between them.
    QCOMPARE(back[0].company, c.company);
    QCOMPARE(back[0].firstComm().number, c.firstComm().number);
    // The kind was written as HOME and has to map back to "private".
    QCOMPARE(back[0].firstComm().kind, QString("private"));
    QCOMPARE(back[0].getAddress(0).street, c.getAddress(0).street);
}

// QPixmap, used by readContactDefaults, needs a GUI application object, which QTEST_MAIN sets up
// and QTEST_GUILESS_MAIN would not.
QTEST_MAIN(VCardTest)
#include "vcard_test.moc"
