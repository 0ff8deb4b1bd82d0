// The control-line codec: the parse table with hostile lines, and values
// that must survive a write and a parse unchanged.
#include "client/core/paramstrparser.h"

#include <QTest>

using Params = QList<QPair<QString, QString>>;

// Feeds control lines to ParamstrParser and checks the command, the pairs and the error flag, then
// checks the writing side against the reading side. The parse table covers well-formed, odd and
// broken lines, and the round-trip table covers values full of characters that have a meaning in
// the line format. Both directions must agree on the escapes, so a change to one of them shows up
// in roundTrip(), while escapedForm() pins the exact text written. Each test builds its own
// parsers and no state is shared.
class ParamstrParserTest : public QObject
{
    Q_OBJECT
  private slots:
    void parse_data();
    void parse();
    void repeatedKeyKeepsBothEntries();
    void roundTrip_data();
    void roundTrip();
    void escapedForm();
};

void ParamstrParserTest::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("command");
    QTest::addColumn<Params>("params");
    QTest::addColumn<bool>("error");

    QTest::newRow("command only") << "ok"
                                  << "ok" << Params{} << false;
    QTest::newRow("empty") << ""
                           << "" << Params{} << true;
    QTest::newRow("blanks") << "   "
                            << "" << Params{} << true;
    QTest::newRow("lone newline") << "\n"
                                  << "" << Params{} << true;
    QTest::newRow("value and newline") << "ok value=\"12\"\n"
                                       << "ok" << Params{{"value", "12"}} << false;
    QTest::newRow("blanks around key") << "ok  a = \"1\""
                                       << "ok" << Params{{"a", "1"}} << false;
    QTest::newRow("empty value") << "ok value=\"\""
                                 << "ok" << Params{{"value", ""}} << false;
    // The key ends at the bar, and the rest up to the equals sign is dropped: a|b="x" is stored as
    // a = x.
    QTest::newRow("bar ends key") << "ok a|b=\"x\""
                                  << "ok" << Params{{"a", "x"}} << false;
    QTest::newRow("key without value") << "ok x"
                                       << "ok" << Params{} << true;
    QTest::newRow("unquoted value") << "ok x=5"
                                    << "ok" << Params{} << true;
    // An error does not discard what was read before it. The finished pair a = 1 stays, and only
    // the cut-off b is missing.
    QTest::newRow("cut-off value") << "ok a=\"1\" b=\"2"
                                   << "ok" << Params{{"a", "1"}} << true;
    QTest::newRow("escapes") << "ok m=\"say \\\"hi\\\"\\nbye\""
                             << "ok" << Params{{"m", "say \"hi\"\nbye"}} << false;
    // Both characters of an unknown escape are kept, so backslash and t arrive as two characters
    // and not as a tab.
    QTest::newRow("unknown escape stays") << "ok m=\"a\\tb\""
                                          << "ok" << Params{{"m", "a\\tb"}} << false;
    QTest::newRow("escaped backslash and cr") << "ok m=\"a\\\\b\\rc\""
                                              << "ok" << Params{{"m", "a\\b\rc"}} << false;
    // A backslash just before the end may not swallow the closing quote.
    QTest::newRow("trailing backslash value") << "ok m=\"x\\\\\" n=\"y\""
                                              << "ok" << Params{{"m", "x\\"}, {"n", "y"}} << false;
    QTest::newRow("newline cut inside value") << "ok m=\"x\n"
                                              << "ok" << Params{} << true;
    // The backslash turns the last quote into part of the value, so no closing quote is left and
    // the pair is not stored.
    QTest::newRow("quote escape at end") << "ok m=\"x\\\""
                                         << "ok" << Params{} << true;
    QTest::newRow("leading blanks") << "   cmd k=\"v\""
                                    << "cmd" << Params{{"k", "v"}} << false;
    // The three bytes decode to one character, which must come through the parser unchanged.
    QTest::newRow("non-latin characters") << QString::fromUtf8("ok k=\"\xe2\x82\xac\"") << "ok"
                                          << Params{{"k", QString::fromUtf8("\xe2\x82\xac")}} << false;
}

void ParamstrParserTest::parse()
{
    QFETCH(QString, line);
    QFETCH(QString, command);
    QFETCH(Params, params);
    QFETCH(bool, error);
    ParamstrParser p;
    p.parse(line);
    QCOMPARE(p.command(), command);
    QCOMPARE(p.error(), error);
    // Only the expected pairs are there: written back they give exactly them.
    ParamstrParser expected(command);
    for (const auto &[k, v] : params) {
        QCOMPARE(p.value(k), v);
        expected.setValue(k, v);
    }
    // Looking up the expected keys would not notice a surplus pair. Comparing the whole written
    // text does, and it checks the order too.
    QCOMPARE(p.toString(), expected.toString());
    QCOMPARE(p.value("absent"), QString());
}

// For a repeated key value() returns the last entry, here "2", yet toString() still writes both.
// Parsing that text again must give the same text, so neither entry is lost on the way.
void ParamstrParserTest::repeatedKeyKeepsBothEntries()
{
    ParamstrParser p;
    p.parse("ok a=\"1\" a=\"2\"");
    QCOMPARE(p.value("a"), QString("2"));
    QVERIFY(!p.error());
    QCOMPARE(p.toString().count("a=\""), 2);
    ParamstrParser back;
    back.parse(p.toString());
    QCOMPARE(back.toString(), p.toString());
}

void ParamstrParserTest::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    // The value ends in a backslash. Written without doubling, it would escape the closing quote
    // and run into the next pair.
    QTest::newRow("backslash") << "C:\\dir\\";
    QTest::newRow("quote") << "say \"hi\"";
    QTest::newRow("line feed") << "one\ntwo\n";
    QTest::newRow("carriage return") << "one\r\ntwo";
    QTest::newRow("all four") << "\\\"\n\r";
    // These are real backslashes followed by letters or a quote. If the backslash were not escaped
    // as well, parsing would turn the first two characters into a line feed.
    QTest::newRow("escape lookalikes") << "\\n\\r\\\"";
    // An unescaped quote here would end the message early and let the rest be read as a separate
    // user pair.
    QTest::newRow("fake attribute") << "x\" user=\"admin";
    QTest::newRow("empty") << "";
}

void ParamstrParserTest::roundTrip()
{
    QFETCH(QString, value);
    ParamstrParser out("chat");
    out.setValue("message", value);
    // A pair after the tested one shows whether the value ended where it should.
    out.setValue("after", "z");
    QString line = out.toString();
    // A line feed ends a control line, so a raw one inside a value would cut the line in two.
    QVERIFY(!line.contains(u'\n'));
    QVERIFY(!line.contains(u'\r'));
    ParamstrParser in;
    in.parse(line + u'\n');
    QVERIFY(!in.error());
    QCOMPARE(in.command(), QString("chat"));
    QCOMPARE(in.value("message"), value);
    QCOMPARE(in.value("after"), QString("z"));
}

void ParamstrParserTest::escapedForm()
{
    ParamstrParser out("x");
    out.setValue("v", "\\\"\n\r");
    // The four characters become eight: each is written as a backslash plus one more character.
    QCOMPARE(out.toString(), QString("x v=\"\\\\\\\"\\n\\r\""));
    // escapeValue() alone adds no surrounding quotes; those come from toString().
    QCOMPARE(ParamstrParser::escapeValue("a\\b\"c"), QString("a\\\\b\\\"c"));
}

QTEST_GUILESS_MAIN(ParamstrParserTest)
#include "paramstrparser_test.moc"
