// The client's line codec against the server's own attribute-line code:
// lines written by one side parse to the same values on the other, and a
// line break inside a value never splits the line.
#include "client/core/paramstrparser.h"

#include "server/base/cmdhash.h"
#include "server/base/safestring.h"
#include "server/base/xmlstr.h"

#include <QTest>

class CodecAgreementTest : public QObject
{
    Q_OBJECT
  private slots:
    void values_data();
    void clientToServer();
    void clientToServer_data() { values_data(); }
    void serverToClient();
    void serverToClient_data() { values_data(); }
    void lineBreaksStayInsideTheLine();
};

void CodecAgreementTest::values_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("plain") << QByteArray("hello world");
    QTest::newRow("quote") << QByteArray("say \"hi\"");
    QTest::newRow("backslash") << QByteArray("C:\\dir\\");
    QTest::newRow("backslash before quote") << QByteArray("\\\"");
    QTest::newRow("fake attribute") << QByteArray("x\" admin=\"1");
    QTest::newRow("escape lookalikes") << QByteArray("\\n\\r\\t");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("latin-1") << QByteArray("M\xfcller");
}

void CodecAgreementTest::clientToServer()
{
    QFETCH(QByteArray, value);
    ParamstrParser out("set_var");
    out.setValue("key", "password");
    out.setValue("value", QString::fromLatin1(value));
    out.setValue("sid", "S1");
    QByteArray line = out.toString().toLatin1();

    cmdhash *parsed = cmdhash_new();
    QCOMPARE(cmdhash_parse(parsed, line.constData(), int32_t(line.size())), 1);
    QCOMPARE(QByteArray(cmdhash_command(parsed)), QByteArray("set_var"));
    safestring *got = cmdhash_get_ss(parsed, "value");
    QVERIFY(got);
    QCOMPARE(QByteArray(safestring_cstr(got), qsizetype(got->length)), value);
    QCOMPARE(QByteArray(cmdhash_get(parsed, "sid")), QByteArray("S1"));
    QCOMPARE(QByteArray(cmdhash_get(parsed, "key")), QByteArray("password"));
    QVERIFY(!cmdhash_get(parsed, "admin"));
    cmdhash_free(parsed);
}

void CodecAgreementTest::serverToClient()
{
    QFETCH(QByteArray, value);
    safestring *s = safestring_new(64, 64);
    safestring_append(s, "ok ");
    xmlstr_put(s, "value", value.constData());
    xmlstr_put(s, "after", "z");
    QByteArray line(safestring_cstr(s), qsizetype(s->length));
    safestring_free(s);

    ParamstrParser in;
    in.parse(QString::fromLatin1(line + "\n"));
    QVERIFY(!in.error());
    QCOMPARE(in.command(), QString("ok"));
    QCOMPARE(in.value("value").toLatin1(), value);
    QCOMPARE(in.value("after"), QString("z"));
    QVERIFY(in.value("admin").isEmpty());

    // Byte for byte the same line, but for the blank the server writes after
    // every value (the client writes one before every key).
    ParamstrParser out("ok");
    out.setValue("value", QString::fromLatin1(value));
    out.setValue("after", "z");
    QCOMPARE(out.toString().toLatin1() + ' ', line);
}

void CodecAgreementTest::lineBreaksStayInsideTheLine()
{
    ParamstrParser out("set_var");
    out.setValue("value", "a\nb\rc\"d\\");
    out.setValue("sid", "S1");
    QByteArray line = out.toString().toLatin1();
    QVERIFY(!line.contains('\n') && !line.contains('\r'));
    cmdhash *parsed = cmdhash_new();
    QCOMPARE(cmdhash_parse(parsed, line.constData(), int32_t(line.size())), 1);
    // The server keeps \n and \r as written; quote and backslash decode.
    QCOMPARE(QByteArray(cmdhash_get(parsed, "value")), QByteArray("a\\nb\\rc\"d\\"));
    QCOMPARE(QByteArray(cmdhash_get(parsed, "sid")), QByteArray("S1"));
    cmdhash_free(parsed);
}

QTEST_GUILESS_MAIN(CodecAgreementTest)
#include "codec_agreement_test.moc"
