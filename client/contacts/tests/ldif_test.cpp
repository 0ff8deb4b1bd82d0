// The LDIF and vCard readers: the tokenizer's state machine over a table of
// edge cases, fed whole and one character per append (the same tokens
// either way), its bound, and the records of both readers.
#include "client/contacts/qvxtldif.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

#include <jx_test_paths.h>
#include <random>

namespace
{

// Tokens as alternating names and values.
QStringList tokenize(const QString &text, bool utf8, bool pieces)
{
    // The signal is handled by a direct call in the same thread, so the list is complete as soon
    // as done() returns.
    QvxtLDIFTokenizer tokenizer(utf8);
    QStringList tokens;
    QObject::connect(&tokenizer, &QvxtLDIFTokenizer::token,
                     [&tokens](const QString &name, const QString &value) { tokens << name << value; });
    // With one character per append, whatever the tokenizer knows about a half-read name, escape
    // or line end has to survive from one call to the next.
    if (pieces) {
        for (QChar c : text) {
            QString one(c);
            QTextStream stream(&one, QIODevice::ReadOnly);
            tokenizer.append(stream);
        }
    } else {
        // QTextStream reads from a string it is given by non-const pointer, so the constant text
        // is copied first.
        QString copy = text;
        QTextStream stream(&copy, QIODevice::ReadOnly);
        tokenizer.append(stream);
    }
    // Delivers the value still open at the end of the text; "a: x\41" without a line end would
    // otherwise give no token.
    tokenizer.done();
    return tokens;
}

// Works for either reader, as both have the same record signal, append() and done(). The record
// arrives as a reference and is copied into the list.
template <class Reader> QList<QvxtLDIFRecord> records(Reader &reader, const QString &text)
{
    QList<QvxtLDIFRecord> out;
    QObject::connect(&reader, &Reader::record, [&out](QvxtLDIFRecord &r) { out << r; });
    QString copy = text;
    QTextStream stream(&copy, QIODevice::ReadOnly);
    reader.append(stream);
    reader.done();
    return out;
}

} // namespace

// The tests go from the bottom up: first the tokenizer alone, then the two readers that turn
// tokens into records, then large, real and damaged input. The helpers tokenize() and records()
// feed the text and collect what the signals deliver.
class LdifTest : public QObject
{
    Q_OBJECT
  private slots:
    void tokenizer_data();
    void tokenizer();
    void tokenizerBound();
    void ldifRecords_data();
    void ldifRecords();
    void vcardRecords_data();
    void vcardRecords();
    void vcardManyRepeats();
    void exportedPhoneBook();
    void mutatedInput();
};

void LdifTest::tokenizer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QStringList>("tokens");
    const QString ae = QString::fromUtf8("\xc3\xa4");
    QTest::newRow("one blank dropped") << "a: xy\n" << true << QStringList{"a", "xy"};
    QTest::newRow("second blank kept") << "a:  xy\n" << true << QStringList{"a", " xy"};
    // A line that starts with a blank continues the value. Only that first blank is dropped, so
    // the second one remains between x and y.
    QTest::newRow("continuation") << "a: x\n  y\n" << true << QStringList{"a", "x y"};
    // "w6Q=" decodes to the bytes c3 a4, which are the a umlaut in UTF-8. The next row reads the
    // same two bytes in the local 8-bit encoding.
    QTest::newRow("base64 utf8") << "a:: w6Q=\n" << true << QStringList{"a", ae};
    QTest::newRow("base64 local 8-bit") << "a:: w6Q=\n"
                                        << false << QStringList{"a", QString::fromLocal8Bit("\xc3\xa4")};
    // Decoding works on the joined value: the fold and the "!" are skipped, which leaves "w6Q="
    // again.
    QTest::newRow("base64 with breaks and junk") << "a:: w6\n Q!=\n" << true << QStringList{"a", ae};
    QTest::newRow("empty value then next") << "a:\nb: x\n" << true << QStringList{"a", "", "b", "x"};
    // A comment line doesn't end the value before it, so the continuation after it still belongs
    // to "a".
    QTest::newRow("comment inside a value") << "a: x\n# note\n y\n" << true << QStringList{"a", "xy"};
    QTest::newRow("two leading comments") << "# one\n# two\na: x\n" << true << QStringList{"a", "x"};
    QTest::newRow("empty and comment lines before the first name") << "\r\n# one\n\n#\nversion: 1\n"
                                                                   << true << QStringList{"version", "1"};
    QTest::newRow("hash inside a value") << "a: x#y\n" << true << QStringList{"a", "x#y"};
    // A name ends only at its colon; line ends before that are part of it.
    QTest::newRow("name over lines") << "a\r\nb: x\r\n" << true << QStringList{"a\r\nb", "x"};
    QTest::newRow("escape inside") << "a: \\41b\n" << true << QStringList{"a", "Ab"};
    // A backslash and two hex digits stand for one byte, here 41 for "A". The end of the text
    // completes a full escape but drops a half one, as the next row shows.
    QTest::newRow("escape at done") << "a: x\\41" << true << QStringList{"a", "xA"};
    QTest::newRow("incomplete escape at done") << "a: x\\4" << true << QStringList{"a", "x"};
    // Directly after the colon the backslash is plain text; after the blank, as in "a: \41b", it
    // starts an escape.
    QTest::newRow("backslash after colon literal") << "a:\\41\n" << true << QStringList{"a", "\\41"};
    // An escape at the start of a line is added to the open value, giving "xA"; the next ordinary
    // character then begins a new name.
    QTest::newRow("escape starts next line") << "a: x\n\\41b: y\n"
                                             << true << QStringList{"a", "xA", "b", "y"};
    // The digits before the first wrong one count, so "\4G" gives character 4 and the G is gone.
    // Without any digit the result is the replacement character.
    QTest::newRow("escape partly hex") << "a: \\4G\n" << true << QStringList{"a", QString(QChar(4))};
    QTest::newRow("escape not hex") << "a: \\GG\n"
                                    << false << QStringList{"a", QString(QChar(QChar::ReplacementCharacter))};
    // Escaped bytes are put together before decoding, so c3 and a4 become one character here and
    // stay two in the row without UTF-8.
    QTest::newRow("escaped utf8 bytes") << "a: \\c3\\a4\n" << true << QStringList{"a", ae};
    QTest::newRow("escape before a blank keeps its place") << "a: \\41 b#\\42#\n"
                                                           << true << QStringList{"a", "A b#B#"};
    QTest::newRow("escaped bytes without utf8") << "a: \\c3\\a4\n"
                                                << false << QStringList{"a", "\u00c3\u00a4"};
    // Only a blank marks a continuation. A line that starts with a tab begins a new name, and the
    // tab is part of that name.
    QTest::newRow("tab line is not continuation") << "a: x\n\ty: z\n"
                                                  << true << QStringList{"a", "x", "\ty", "z"};
    // In a value declared quoted-printable, "=" at the line end joins the next line, even without
    // a leading blank. The codes such as "=FC" are left undecoded.
    QTest::newRow("folded quoted-printable")
        << "N;ENCODING=QUOTED-PRINTABLE:M=FC=\r\nller;A=\r\n=FC\r\nTEL:1\r\n"
        << false << QStringList{"N;ENCODING=QUOTED-PRINTABLE", "M=FCller;A=FC", "TEL", "1"};
    // The encoding is also recognised as a bare word and in lower case. The second "=" joins the
    // empty line, whose end then closes the value "ab".
    QTest::newRow("folded quoted-printable, bare parameter word")
        << "ADR;HOME;quoted-printable:a=\nb=\n\nX:y\n"
        << false << QStringList{"ADR;HOME;quoted-printable", "ab", "X", "y"};
    QTest::newRow("trailing = of a plain value ends it") << "NOTE:a=\nTEL:1\n"
                                                         << false << QStringList{"NOTE", "a=", "TEL", "1"};
    // Joining at "=" belongs to the mode without UTF-8. In LDIF a "=" at the end is part of the
    // value, as in base64 padding.
    QTest::newRow("LDIF does not join at =") << "a;QUOTED-PRINTABLE: x=\nb: y\n"
                                             << true << QStringList{"a;QUOTED-PRINTABLE", "x=", "b", "y"};
    QTest::newRow("crlf lines") << "a: x\r\nb: y\r\n" << true << QStringList{"a", "x", "b", "y"};
    QTest::newRow("empty lines inside a value") << "a: x\n\n\n y\n" << true << QStringList{"a", "xy"};
    QTest::newRow("no colon") << "just text\n" << true << QStringList{};
    // A name whose value hasn't begun when the text ends gives no token, whereas "a:" followed by
    // a line end and another name gives an empty value.
    QTest::newRow("name only at done") << "a:" << true << QStringList{};
    // Names are decoded as UTF-8 even when the flag is off: the two characters c3 and a4 become
    // one.
    QTest::newRow("utf8 name") << "\u00c3\u00a4: x\n" << false << QStringList{ae, "x"};
    // The euro sign is above ff and can't be one byte of a UTF-8 sequence, so it is passed through
    // unchanged.
    QTest::newRow("wide character survives utf8 mode") << "a: \u20ac\n" << true << QStringList{"a", "\u20ac"};
}

void LdifTest::tokenizer()
{
    QFETCH(QString, text);
    QFETCH(bool, utf8);
    QFETCH(QStringList, tokens);
    QCOMPARE(tokenize(text, utf8, false), tokens);
    // Both ways share one expectation, so a failure on this line alone points to state lost
    // between two appends.
    QCOMPARE(tokenize(text, utf8, true), tokens);
}

void LdifTest::tokenizerBound()
{
    // The text exceeds the bound by 4096 characters. The surplus is dropped, and the "b" token
    // after it shows that reading goes on normally.
    const qsizetype big = QvxtLDIFTokenizer::kMaxText + 4096;
    const QStringList value = tokenize("a: " + QString(big, u'v') + "\nb: y\n", true, false);
    QCOMPARE(value.size(), 4);
    QCOMPARE(value[1].size(), QvxtLDIFTokenizer::kMaxText);
    QCOMPARE(value[3], QString("y"));
    const QStringList name = tokenize(QString(big, u'n') + ": x\n", false, false);
    QCOMPARE(name.size(), 2);
    QCOMPARE(name[0].size(), QvxtLDIFTokenizer::kMaxText);
}

void LdifTest::ldifRecords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wait");           // for the version line, as for ldapsearch's output
    QTest::addColumn<QStringList>("records"); // each: KEY=value pairs joined with "|"
    QTest::addColumn<QString>("version");
    // Names are turned into upper case. The first value keeps the plain key, the second gets
    // ENTRY=0 and the third ENTRY=1. The pairs come in the map's key order, which is why CN stands
    // before DN.
    QTest::newRow("two entries, every value kept")
        << "version: 1\n\ndn: cn=a\ncn: x\ncn: y\ncn: w\n\ndn: cn=b\nsn: z\n"
        << true << QStringList{"CN=x|CN;ENTRY=0=y|CN;ENTRY=1=w|DN=cn=a", "DN=cn=b|SN=z"} << "1";
    QTest::newRow("comments before the version line")
        << "# extended LDIF\n#\n# LDAPv3\n\nversion: 1\n\n# a\ndn: a\n"
        << true << QStringList{"DN=a"} << "1";
    // A waiting reader delivers nothing until it has seen the version line, and its version stays
    // empty.
    QTest::newRow("no version line") << "dn: cn=a\ncn: x\n" << true << QStringList{} << "";
    // Attributes between the version line and the first dn form a record of their own. The version
    // itself goes into no record.
    QTest::newRow("tokens before the first entry") << "# search result\nversion: 1\nfoo: bar\ndn: a\n"
                                                   << true << QStringList{"FOO=bar", "DN=a"} << "1";
    QTest::newRow("base64 value") << "version: 1\ndn: a\ncn:: w6Q=\n"
                                  << true << QStringList{QString::fromUtf8("CN=\xc3\xa4|DN=a")} << "1";
    QTest::newRow("folded dn") << "version: 1\ndn: cn=a,\n dc=b\n"
                               << true << QStringList{"DN=cn=a,dc=b"} << "1";
    // A file as ldapsearch -LLL writes it, without a version line.
    QTest::newRow("file without version line") << "dn: cn=a\ncn: x\n\ndn: cn=b\nsn: z\n"
                                               << false << QStringList{"CN=x|DN=cn=a", "DN=cn=b|SN=z"} << "";
    QTest::newRow("file with version line") << "version: 1\n\ndn: cn=a\ncn: x\n\ndn: cn=b\nsn: z\n"
                                            << false << QStringList{"CN=x|DN=cn=a", "DN=cn=b|SN=z"} << "1";
    QTest::newRow("file with a comment first") << "# people\ndn: cn=a\ncn: x\n"
                                               << false << QStringList{"CN=x|DN=cn=a"} << "";
}

void LdifTest::ldifRecords()
{
    QFETCH(QString, text);
    QFETCH(bool, wait);
    QFETCH(QStringList, records);
    QFETCH(QString, version);
    QvxtLDIF reader(nullptr, "ldif");
    // Waiting is the reader's default, so only the rows for plain files switch it off.
    if (!wait)
        reader.setWaitForVersion(false);
    QStringList got;
    // The leading :: is needed because the fetched list called records hides the helper of that
    // name.
    for (const QvxtLDIFRecord &r : ::records(reader, text)) {
        QStringList pairs;
        for (auto it = r.cbegin(); it != r.cend(); ++it)
            pairs << it.key() + "=" + it.value();
        got << pairs.join("|");
    }
    QCOMPARE(got, records);
    QCOMPARE(reader.version(), version);
}

void LdifTest::vcardRecords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("records");
    // BEGIN and END are matched in either case, but keys stay as written, so "fn" remains lower
    // case. VERSION isn't part of the record.
    QTest::newRow("two cards, repeated properties")
        << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:A;B\r\nTEL;WORK:1\r\nTEL;WORK:2\r\nTEL;WORK:3\r\nEND:VCARD\r\n"
           "begin:vcard\r\nfn:C\r\nend:vcard\r\n"
        << QStringList{"N=A;B|TEL;WORK=1|TEL;WORK;ENTRY=0=2|TEL;WORK;ENTRY=1=3", "fn=C"};
    QTest::newRow("no BEGIN") << "N:A\r\nEND:VCARD\r\n" << QStringList{};
    QTest::newRow("card without END delivered at done") << "BEGIN:VCARD\nN:A\n" << QStringList{"N=A"};
    // A card with nothing but its version counts as empty, and no record is delivered for it.
    QTest::newRow("empty card") << "BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\n" << QStringList{};
    // The text itself uses ENTRY=0 before the first plain X. The second X therefore skips that key
    // and takes ENTRY=1, and the written value isn't overwritten.
    QTest::newRow("written entry key taken") << "BEGIN:X\nX;ENTRY=0:a\nX:b\nX:c\nX:d\nEND:X\n"
                                             << QStringList{"X=b|X;ENTRY=0=a|X;ENTRY=1=c|X;ENTRY=2=d"};
    QTest::newRow("parameters kept as written")
        << "BEGIN:VCARD\nORG;ENCODING=QUOTED-PRINTABLE:M=FCller\nEND:VCARD\n"
        << QStringList{"ORG;ENCODING=QUOTED-PRINTABLE=M=FCller"};
}

void LdifTest::vcardRecords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, records);
    QvxtVCard reader;
    QStringList got;
    for (const QvxtLDIFRecord &r : ::records(reader, text)) {
        QStringList pairs;
        for (auto it = r.cbegin(); it != r.cend(); ++it)
            pairs << it.key() + "=" + it.value();
        got << pairs.join("|");
    }
    QCOMPARE(got, records);
}

// Repeated names find their counter without searching from 0 each time.
void LdifTest::vcardManyRepeats()
{
    QString text = "BEGIN:VCARD\n";
    for (int i = 0; i < 20000; ++i)
        text += "TEL:" + QString::number(i) + "\n";
    QvxtVCard reader;
    const QList<QvxtLDIFRecord> got = records(reader, text);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].size(), 20000);
    // The first number has the plain key, so number i is found under ENTRY=i-1: 19999 under
    // ENTRY=19998.
    QCOMPARE(got[0].value("TEL;ENTRY=19998"), QString("19999"));

    // The same for a multi-valued LDIF attribute.
    QString ldif = "version: 1\ndn: a\n";
    for (int i = 0; i < 20000; ++i)
        ldif += "member: " + QString::number(i) + "\n";
    QvxtLDIF ldifReader;
    const QList<QvxtLDIFRecord> entries = records(ldifReader, ldif);
    QCOMPARE(entries.size(), 1);
    const QStringList members = QvxtLDIF::values(entries[0], "MEMBER");
    QCOMPARE(members.size(), 20000);
    // values() must follow the file's order and not that of the keys as text: there "ENTRY=9999"
    // would come last and give 10000.
    QCOMPARE(members.last(), QString("19999"));
}

// An address book's LDIF export: leading comments, base64 UTF-8 values and
// attributes with two or three values, each kept in file order.
void LdifTest::exportedPhoneBook()
{
    QFile file(QStringLiteral(JX_SOURCE_DIR "/client/contacts/tests/data/phonebook.ldif"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QvxtLDIF reader;
    // Latin-1 maps each byte to one character, so the reader gets the file's bytes unchanged; the
    // umlauts appear only when it decodes the base64 values.
    const QList<QvxtLDIFRecord> got = records(reader, QString::fromLatin1(file.readAll()));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].value("SN"), QString::fromUtf8("M\xc3\xbcller"));
    QCOMPARE(got[0].value("O"), QString::fromUtf8("B\xc3\xa4"
                                                  "ckerei M\xc3\xbcller"));
    QCOMPARE(QvxtLDIF::values(got[0], "MAIL"), (QStringList{"juergen@example.de", "j.mueller@example.org"}));
    QCOMPARE(QvxtLDIF::values(got[0], "TELEPHONENUMBER"), (QStringList{"+49 30 1234567", "+49 30 1234568"}));
    QCOMPARE(QvxtLDIF::values(got[0], "OBJECTCLASS"), (QStringList{"top", "person", "inetOrgPerson"}));
    QCOMPARE(QvxtLDIF::values(got[1], "TELEPHONENUMBER"), (QStringList{"040 111", "040 222", "040 333"}));
    QCOMPARE(QvxtLDIF::values(got[1], "MAIL"), QStringList{});
}

// Seeded mutations of a vCard and an LDIF sample: whatever the text, the
// readers finish, and text cut into random pieces gives the same tokens.
void LdifTest::mutatedInput()
{
    const QString samples[] = {
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:M=FCller;A\r\nTEL;WORK:0123\r\n"
        "ADR;HOME:;;S;C;;1;L\r\n # x\r\nEND:VCARD\r\n",
        "# c\nversion: 1\ndn: cn=a,\n dc=b\ncn:: w6Q=\nsn: \\41\\c3\\a4 x\n\ndn: cn=b\n",
    };
    const char alphabet[] = ":; \t\r\n#\\=AF09aZ\xe4";
    // The generator's sequence for a given seed is set by the C++ standard, so a failing round
    // comes back in each run. Adding or removing a call of random() changes all rounds after it.
    std::mt19937 random(4711);
    for (int round = 0; round < 400; ++round) {
        // Even rounds change the vCard sample and odd ones the LDIF sample, 200 rounds each.
        QString text = samples[round % 2];
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length: inserting there appends, removing does nothing,
            // and replacing needs the check below. The + 1 also keeps the divisor above zero for
            // an empty text.
            const qsizetype at = qsizetype(random() % (text.size() + 1));
            // The - 1 leaves out the literal's closing zero character.
            const QChar c = QChar::fromLatin1(alphabet[random() % (sizeof alphabet - 1)]);
            switch (random() % 3) {
            case 0:
                text.insert(at, c);
                break;
            case 1:
                text.remove(at, 1 + qsizetype(random() % 4));
                break;
            default:
                if (at < text.size())
                    text[at] = c;
            }
        }
        for (bool utf8 : {true, false}) {
            const QStringList whole = tokenize(text, utf8, false);
            QvxtLDIFTokenizer tokenizer(utf8);
            QStringList pieces;
            QObject::connect(
                &tokenizer, &QvxtLDIFTokenizer::token,
                [&pieces](const QString &name, const QString &value) { pieces << name << value; });
            // Pieces are 1 to 7 characters long, so cuts fall inside escapes, folds and CR LF
            // pairs. mid() shortens the last piece, and adding its real size ends the loop exactly
            // at the end of the text.
            for (qsizetype at = 0; at < text.size();) {
                QString piece = text.mid(at, 1 + qsizetype(random() % 7));
                at += piece.size();
                QTextStream stream(&piece, QIODevice::ReadOnly);
                tokenizer.append(stream);
            }
            tokenizer.done();
            QCOMPARE(pieces, whole);
        }
        QvxtVCard vcard;
        QvxtLDIF ldif;
        // Both readers get the text whichever sample it came from. Their records aren't compared;
        // the point is that the calls return.
        records(vcard, text);
        records(ldif, text);
    }
}

QTEST_MAIN(LdifTest)
#include "ldif_test.moc"
