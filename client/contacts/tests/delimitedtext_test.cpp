// Delimited text: splitting with and without quotes, quoting for export,
// and records from files with long, undecodable and multi-line entries, with
// either line end.
#include "client/contacts/delimitedtext.h"

#include <QBuffer>
#include <QTest>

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
    QTest::newRow("unquoted trailing quote stripped") << "abc\";d"
                                                      << ";" << QStringList{"abc", "d"} << true;
    QTest::newRow("quote inside an unquoted field stays") << "O\"Brien;x"
                                                          << ";" << QStringList{"O\"Brien", "x"} << true;
    QTest::newRow("open quote") << "a;\"b;c"
                                << ";" << QStringList{"a", "b;c"} << false;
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
    QTest::newRow("quote") << "6\" pipe"
                           << ";"
                           << "\"6\"\" pipe\"";
    QTest::newRow("line break") << "line1\nline2"
                                << ";"
                                << "\"line1\nline2\"";
    QTest::newRow("leading quote") << "\"x\""
                                   << ";"
                                   << "\"\"\"x\"\"\"";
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
    QByteArray data = "a;b" + eol;                                 // line 1
    data += QByteArray(delimited::kMaxLine + 10, 'x') + eol;       // line 2: too long
    data += "M\xfcller;c" + eol;                                   // line 3: not UTF-8
    data += "\"multi" + eol + "line\";d" + eol;                    // lines 4-5: one record
    data += eol;                                                   // line 6: empty
    data += QByteArray(5000, 'y') + ";z" + eol;                    // line 7: over one 4096-byte read
    data += QByteArray(4092, 'w') + ";v" + eol;                    // line 8: the CR ends one read
    data += QByteArray(delimited::kMaxLine - 2, 'k') + ";k" + eol; // line 9: at the bound
    data += "in\rside;u" + eol;                                    // line 10: a lone CR is data
    data += "last;no newline";                                     // line 11
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    delimited::RecordReader reader(&buffer, ";");
    struct Expected {
        int line;
        bool refused;
        QStringList fields;
    };
    const QList<Expected> expected{{1, false, {"a", "b"}},
                                   {2, true, {}},
                                   {3, true, {}},
                                   {4, false, {"multi\nline", "d"}},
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
    QVERIFY(!reader.next(record));
}

QTEST_GUILESS_MAIN(DelimitedTextTest)
#include "delimitedtext_test.moc"
