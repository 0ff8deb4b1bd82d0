// What the server cannot keep of a text: the characters beyond ISO-8859-1,
// each once and in order, over every stored text of a contact, and the
// question before storing with its two answers.
#include "client/contacts/contactobject.h"
#include "client/contacts/storedtext.h"
#include "client/contacts/tests/message_answer.h"

#include <QTest>

// Checks the limits of stored text on three levels: the string form of lostCharacters against a
// table, the contact form against one filled contact, and confirmStore with its modal box answered
// by a MessageAnswer. Expected characters are written as UTF-8 byte escapes, so the source stays
// plain ASCII.
class StoredTextTest : public QObject
{
    Q_OBJECT
  private slots:
    void lostCharacters_data();
    void lostCharacters();
    void contactTexts();
    void question();
};

void StoredTextTest::lostCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lost");
    QTest::newRow("ASCII") << "Meier 030 1234"
                           << "";
    QTest::newRow("Latin-1 is kept") << QString::fromUtf8("M\xc3\xbcller \xc3\x9f \xc3\xbf \xc2\xa3") << "";
    // Euro (U+20AC) comes before s cedilla (U+015F) in the result: text order, not code point
    // order. The literal is split before "e" because a hex escape would take that letter as
    // another digit.
    QTest::newRow("euro and s cedilla") << QString::fromUtf8("5 \xe2\x82\xac f\xc3\xbcr Ay\xc5\x9f"
                                                             "e")
                                        << QString::fromUtf8("\xe2\x82\xac\xc5\x9f");
    QTest::newRow("each once, first seen first")
        << QString::fromUtf8("\xc5\x9f\xe2\x82\xac\xc5\x9f\xe2\x82\xac")
        << QString::fromUtf8("\xc5\x9f\xe2\x82\xac");
    // The character is a surrogate pair, two QChars, which must stay together and be listed once.
    QTest::newRow("beyond the BMP is one character")
        << QString::fromUtf8("ok \xf0\x9f\x98\x80 \xf0\x9f\x98\x80") << QString::fromUtf8("\xf0\x9f\x98\x80");
}

void StoredTextTest::lostCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, lost);
    QCOMPARE(storedtext::lostCharacters(text), lost);
}

void StoredTextTest::contactTexts()
{
    ContactObject c(false, "devezer");
    QVERIFY(storedtext::lostCharacters(c).isEmpty());
    c.firstname = QString::fromUtf8("Ay\xc5\x9f"
                                    "e");
    c.company = QString::fromUtf8("\xc5\x81\xc3\xb3"
                                  "d\xc5\xba");
    c.addComm("030 1", true, "fon", "business", QString::fromUtf8("\xe2\x84\x96 1"), 0, 0);
    Address a;
    a.city = QString::fromUtf8("\xc5\x81\xc3\xb3"
                               "d\xc5\xba");
    a.street = QString::fromUtf8("Ulica \xc4\x99");
    c.addresses.append(a);
    // The first name gives U+015F, the company U+0141 and U+017A (its o acute is Latin-1), the
    // description U+2116. The city repeats the company and adds nothing, then the street gives
    // U+0119.
    QCOMPARE(storedtext::lostCharacters(c),
             QString::fromUtf8("\xc5\x9f\xc5\x81\xc5\xba\xe2\x84\x96\xc4\x99"));
}

void StoredTextTest::question()
{
    // Nothing lost: no question.
    QVERIFY(storedtext::confirmStore(nullptr, QString()));
    {
        // Made before the call, since confirmStore blocks while its box runs and only the timer
        // can click.
        MessageAnswer answer("lost_characters", "edit_again");
        QVERIFY(!storedtext::confirmStore(nullptr, QString::fromUtf8("\xe2\x82\xac\xc5\x9f")));
        QVERIFY(answer.answered());
        QVERIFY2(answer.text().contains(QString::fromUtf8("\xe2\x82\xac \xc5\x9f")),
                 qPrintable(answer.text()));
    }
    MessageAnswer answer("lost_characters", "store_anyway");
    QVERIFY(storedtext::confirmStore(nullptr, QString::fromUtf8("\xe2\x82\xac")));
    QVERIFY(answer.answered());
}

QTEST_MAIN(StoredTextTest)
#include "storedtext_test.moc"
