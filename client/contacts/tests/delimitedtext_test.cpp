// Delimited text: splitting with and without quotes, quoting for export,
// records from files with long, Windows-1252 and multi-line entries, with
// either line end, and values with line breaks written and read back.
#include "client/contacts/delimitedtext.h"

#include <QBuffer>
#include <QTest>

// Checks the functions in delimited and its RecordReader against tables of rows. Qt Test calls a
// slot ending in _data first and then the slot of the same name once per row, where QFETCH picks
// up the row's values by column name and type. Splitting, quoting and decoding are compared with
// fixed results, while the round trips feed quoted text back through split() or RecordReader. The
// slots share no state, so a row can be added or run alone.
class DelimitedTextTest : public QObject
{
    Q_OBJECT
  private slots:
    void split_data();
    void split();
    void quoteRoundTrip_data();
    void quoteRoundTrip();
    void records_data();
    void records();
    void lineBreaksInValuesRoundTrip_data();
    void lineBreaksInValuesRoundTrip();
    void decodeRecordText_data();
    void decodeRecordText();
};

void DelimitedTextTest::split_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("complete");
    QTest::newRow("empty parts kept") << ";a;;b;"
                                      << ";" << QStringList{"", "a", "", "b", ""} << true;
    QTest::newRow("empty line is one empty field") << ""
                                                   << ";" << QStringList{""} << true;
    QTest::newRow("quoted names lose their quotes") << "\"Name\";\"Phone\""
                                                    << ";" << QStringList{"Name", "Phone"} << true;
    QTest::newRow("quoted field holds the separator") << "\"a;b\";c"
                                                      << ";" << QStringList{"a;b", "c"} << true;
    QTest::newRow("doubled quote inside") << "\"say \"\"hi\"\"\";x"
                                          << ";" << QStringList{"say \"hi\"", "x"} << true;
    // A closing quote is dropped at the end of a field even though none opened it: abc" reads as
    // abc. The next row shows that a quote further inside stays.
    QTest::newRow("unquoted trailing quote stripped") << "abc\";d"
                                                      << ";" << QStringList{"abc", "d"} << true;
    QTest::newRow("quote inside an unquoted field stays") << "O\"Brien;x"
                                                          << ";" << QStringList{"O\"Brien", "x"} << true;
    // With no closing quote the rest of the line, separator included, belongs to the open field,
    // and complete comes back false. That result tells a caller that the text may go on in the
    // next line.
    QTest::newRow("open quote") << "a;\"b;c"
                                << ";" << QStringList{"a", "b;c"} << false;
    // Only the whole separator splits: the single | between b and c is data.
    QTest::newRow("multi-character separator") << "a||b|c"
                                               << "||" << QStringList{"a", "b|c"} << true;
    QTest::newRow("tab") << "a\tb"
                         << "\t" << QStringList{"a", "b"} << true;
}

void DelimitedTextTest::split()
{
    QFETCH(QString, line);
    QFETCH(QString, separator);
    QFETCH(QStringList, fields);
    QFETCH(bool, complete);
    // Starts as false, so a row that expects true passes only if split() sets the flag itself.
    bool whole = false;
    QCOMPARE(delimited::split(line, separator, &whole), fields);
    QCOMPARE(whole, complete);
}

void DelimitedTextTest::quoteRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "Meier"
                           << ";"
                           << "Meier";
    QTest::newRow("separator") << "a;b"
                               << ";"
                               << "\"a;b\"";
    // One quote in the value makes three in the output: the enclosing pair adds one at each end
    // and the inner one is doubled, so 6" pipe takes four quote characters in all.
    QTest::newRow("quote") << "6\" pipe"
                           << ";"
                           << "\"6\"\" pipe\"";
    QTest::newRow("line break") << "line1\nline2"
                                << ";"
                                << "\"line1\nline2\"";
    QTest::newRow("leading quote") << "\"x\""
                                   << ";"
                                   << "\"\"\"x\"\"\"";
    // An empty value is written as nothing at all, not as a pair of quotes, and split() still
    // returns it as an empty field between two separators.
    QTest::newRow("empty") << ""
                           << ";"
                           << "";
    // Part of a longer separator at either end would join with the
    // separator written next to it.
    QTest::newRow("ends with part of ::") << "a:"
                                          << "::"
                                          << "\"a:\"";
    QTest::newRow("starts with part of ::") << ":b"
                                            << "::"
                                            << "\":b\"";
    // One character of the separator is enough to cause quoting, even where the whole separator |;
    // does not occur in the value.
    QTest::newRow("any character of |;") << "x;y"
                                         << "|;"
                                         << "\"x;y\"";
    QTest::newRow("no character of ::") << "a.b"
                                        << "::"
                                        << "a.b";
}

void DelimitedTextTest::quoteRoundTrip()
{
    QFETCH(QString, value);
    QFETCH(QString, separator);
    QFETCH(QString, written);
    QCOMPARE(delimited::quote(value, separator), written);
    // The value between neighbours that themselves start and end with
    // separator characters.
    const QString before = separator.left(1) + "x" + separator.right(1);
    // For the separator :: the neighbours are :x: and the value a: gives the line
    // ":x:"::"a:"::":x:". Without the quotes, a: and the separator would run together as a::: and
    // split one character too early.
    const QString line = delimited::quote(before, separator) + separator + written + separator +
                         delimited::quote(before, separator);
    QCOMPARE(delimited::split(line, separator), (QStringList{before, value, before}));
}

void DelimitedTextTest::records_data()
{
    // Spreadsheet programs on other systems end lines with CR LF: the same
    // records either way.
    QTest::addColumn<QByteArray>("eol");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR LF") << QByteArray("\r\n");
}

void DelimitedTextTest::records()
{
    QFETCH(QByteArray, eol);
    // The numbers beside these lines count physical lines, which is what Record::line reports.
    // Adding a line in the middle shifts the number of each expected record after it.
    QByteArray data = "a;b" + eol;                                 // line 1
    data += QByteArray(delimited::kMaxLine + 10, 'x') + eol;       // line 2: too long
    // The bytes fc and 80 do not form valid UTF-8 here, so the text has to be taken as
    // Windows-1252, where they are ü and the euro sign.
    data += "M\xfcller;\x80 5" + eol;                              // line 3: Windows-1252
    data += "\"multi" + eol + "line\";d" + eol;                    // lines 4-5: one record
    data += eol;                                                   // line 6: empty
    data += QByteArray(5000, 'y') + ";z" + eol;                    // line 7: over one 4096-byte read
    // 4092 bytes and ;v make 4094, so with CR LF the CR is byte 4095 of the line and the LF byte
    // 4096. The pair must be recognised as one line end even when a read stops between them;
    // otherwise the CR would stay in the last field.
    data += QByteArray(4092, 'w') + ";v" + eol;                    // line 8: the CR ends one read
    // kMaxLine - 2 bytes and ;k make exactly kMaxLine, which is still accepted: the line end does
    // not count towards the bound.
    data += QByteArray(delimited::kMaxLine - 2, 'k') + ";k" + eol; // line 9: at the bound
    data += "in\rside;u" + eol;                                    // line 10: a lone CR is data
    data += "last;no newline";                                     // line 11
    // QBuffer works on data itself and makes no copy, so data has to be complete before the buffer
    // is opened and must outlive it.
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    delimited::RecordReader reader(&buffer, ";");
    // For a record that spans several lines, line is the number of its first one.
    struct Expected {
        int line;
        bool refused;
        QStringList fields;
    };
    const QList<Expected> expected{
        {1, false, {"a", "b"}},
        {2, true, {}},
        {3, false, {QString::fromUtf8("M\xc3\xbcller"), QString::fromUtf8("\xe2\x82\xac 5")}},
        {4, false, {"multi" + QString::fromLatin1(eol) + "line", "d"}},
        {6, false, {""}},
        {7, false, {QString(5000, 'y'), "z"}},
        {8, false, {QString(4092, 'w'), "v"}},
        {9, false, {QString(delimited::kMaxLine - 2, 'k'), "k"}},
        {10, false, {"in\rside", "u"}},
        {11, false, {"last", "no newline"}}};
    delimited::Record record;
    for (const Expected &e : expected) {
        QVERIFY(reader.next(record));
        QCOMPARE(record.line, e.line);
        QCOMPARE(record.refused, e.refused);
        QCOMPARE(record.fields, e.fields);
    }
    // The last line has no line end and still counts as a record, but after it no extra empty
    // record may follow.
    QVERIFY(!reader.next(record));
}

void DelimitedTextTest::lineBreaksInValuesRoundTrip_data()
{
    // A value keeps its own line break whatever the file's lines end with;
    // only the break that ends a record is dropped.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("eol");
    QTest::newRow("CR LF value, LF lines") << "a\r\nb" << QByteArray("\n");
    QTest::newRow("CR LF value, CR LF lines") << "a\r\nb" << QByteArray("\r\n");
    QTest::newRow("LF value, CR LF lines") << "a\nb" << QByteArray("\r\n");
    QTest::newRow("two CR LF") << "a\r\n\r\nb" << QByteArray("\n");
    // The break stands right before the closing quote, so the first physical line is "a CR LF and
    // the second starts with that quote. The reader must not trim the line end while the quote is
    // open.
    QTest::newRow("CR LF at the end") << "a\r\n" << QByteArray("\n");
}

void DelimitedTextTest::lineBreaksInValuesRoundTrip()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, eol);
    // The second field x proves that the quote was closed where it should be and that the value
    // did not swallow what follows it.
    const QByteArray line = (delimited::quote(value, ";") + ";x").toUtf8();
    QByteArray data = line + eol + "next;y" + eol;
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    delimited::RecordReader reader(&buffer, ";");
    delimited::Record record;
    QVERIFY(reader.next(record));
    QCOMPARE(record.fields, (QStringList{value, "x"}));
    // A second record shows that the reader stands at the start of the next line after a value
    // with breaks in it.
    QVERIFY(reader.next(record));
    QCOMPARE(record.fields, (QStringList{"next", "y"}));
    QVERIFY(!reader.next(record));
}

void DelimitedTextTest::decodeRecordText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("Meier") << "Meier";
    // Valid UTF-8 must be taken as such: read as Windows-1252, the two bytes c3 bc would turn into
    // two characters instead of one ü.
    QTest::newRow("UTF-8") << QByteArray("M\xc3\xbcller \xe2\x82\xac")
                           << QString::fromUtf8("M\xc3\xbcller \xe2\x82\xac");
    // The codes from 80 to 9f are where Windows-1252 differs from Latin-1. Here 84 becomes U+201E,
    // 93 U+201C, 96 U+2013 and 9f U+0178, none of which a plain Latin-1 conversion would give.
    QTest::newRow("Windows-1252") << QByteArray("M\xfcller \x80 \x84quoted\x93 \x96 \x9f")
                                  << QString::fromUtf8(
                                         "M\xc3\xbcller \xe2\x82\xac \xe2\x80\x9equoted\xe2\x80\x9c "
                                         "\xe2\x80\x93 \xc5\xb8");
    // Windows-1252 assigns no character to 81, 8d, 8f, 90 and 9d; they are kept as the code points
    // of the same number, such as U+0081, so no byte is lost. The ff is an ordinary ÿ, and it also
    // rules out UTF-8, where that byte cannot occur.
    QTest::newRow("codes Windows-1252 leaves open")
        << QByteArray("\x81\x8d\x8f\x90\x9d\xff")
        << QString::fromUtf8("\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d\xc3\xbf");
}

void DelimitedTextTest::decodeRecordText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(delimited::decodeRecordText(bytes), text);
}

QTEST_GUILESS_MAIN(DelimitedTextTest)
#include "delimitedtext_test.moc"
