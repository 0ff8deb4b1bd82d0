// Caller-list entries read from the server's structs (missing and
// wrongly typed members, "unknown", internal numbers, times), arrays read
// into lists, and entry-id arrays written for the delete.
#include "client/core/qvxtsoapclient.h"
#include "client/telephony/callobject.h"

#include <QTest>

class CallObjectTest : public QObject
{
    Q_OBJECT
  private slots:
    void readsStruct_data();
    void readsStruct();
    void readsArray();
    void writesIds();
};

namespace
{
// One member of a test struct. The type held by the QVariant decides the XML-RPC type, which is
// how the rows produce wrongly typed members.
struct Member {
    const char *name;
    QVariant value; // int or string; a QByteArray value makes a base64 member
};

// Builds an unnamed struct. The caller has to clean it up, directly or through the array it is
// added to.
XMLRPC_VALUE makeStruct(const QList<Member> &members)
{
    XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    for (const Member &m : members) {
        // Tests the stored type, not whether it can be converted: a QString "42" would also
        // convert to an int, but must be sent as a string.
        if (m.value.typeId() == QMetaType::Int)
            XMLRPC_AddValueToVector(s, XMLRPC_CreateValueInt(m.name, m.value.toInt()));
        else if (m.value.typeId() == QMetaType::QByteArray)
            XMLRPC_AddValueToVector(s, XMLRPC_CreateValueBase64(m.name, m.value.toByteArray().constData(),
                                                                int(m.value.toByteArray().size())));
        else
            XMLRPC_AddValueToVector(
                s, XMLRPC_CreateValueString(m.name, m.value.toString().toUtf8().constData(), 0));
    }
    return s;
}
} // namespace

// Lets the test table store the member list in a column. The macro specialises a template in the
// global namespace, so it must stay outside the unnamed one above.
Q_DECLARE_METATYPE(QList<Member>)

void CallObjectTest::readsStruct_data()
{
    QTest::addColumn<QList<Member>>("members");
    QTest::addColumn<int>("entryId");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("contactInternal");
    QTest::addColumn<int>("comms");
    QTest::addColumn<int>("duration");
    const QDateTime t(QDate(2006, 3, 1), QTime(14, 5, 9));
    QTest::newRow("whole entry")
        << QList<Member>{{"entry_id", 5},  {"number", "0301234"}, {"time", "2006-03-01T14:05:09"},
                         {"line", "Amt1"}, {"incoming", 1},       {"duration", 75}}
        << 5 << "0301234" << t << 0 << 1 << 75;
    // The word "unknown" is read as an empty number, and the contact then has no communication
    // entry: comms is 0.
    QTest::newRow("unknown number") << QList<Member>{{"entry_id", 6}, {"number", "unknown"}} << 6 << ""
                                    << QDateTime() << 0 << 0 << 0;
    QTest::newRow("internal #21, internal 1")
        << QList<Member>{{"number", "#21"}, {"internal", 1}} << 0 << "#21" << QDateTime() << 1 << 1 << 0;
    // The same number as in the row before, so only the "internal" member decides the flag; the
    // leading # does not set it.
    QTest::newRow("internal #21, internal 0")
        << QList<Member>{{"number", "#21"}, {"internal", 0}} << 0 << "#21" << QDateTime() << 0 << 1 << 0;
    QTest::newRow("empty time") << QList<Member>{{"time", ""}} << 0 << "" << QDateTime() << 0 << 0 << 0;
    QTest::newRow("time that does not parse")
        << QList<Member>{{"time", "yesterday noon"}} << 0 << "" << QDateTime() << 0 << 0 << 0;
    // Nothing is converted between types: the string "42" gives id 0, the int 17 an empty number,
    // the int 20060301 a null time and the base64 value a duration of 0.
    QTest::newRow("wrong types read empty") << QList<Member>{{"entry_id", "42"},
                                                             {"number", 17},
                                                             {"time", 20060301},
                                                             {"duration", QByteArray("xx")}}
                                            << 0 << "" << QDateTime() << 0 << 0 << 0;
    QTest::newRow("no members") << QList<Member>{} << 0 << "" << QDateTime() << 0 << 0 << 0;
}

void CallObjectTest::readsStruct()
{
    QFETCH(QList<Member>, members);
    QFETCH(int, entryId);
    QFETCH(QString, number);
    QFETCH(QDateTime, time);
    QFETCH(int, contactInternal);
    QFETCH(int, comms);
    QFETCH(int, duration);
    XMLRPC_VALUE s = makeStruct(members);
    CallObject entry;
    // The function returns the value it was given and fills the entry through its second
    // parameter.
    QCOMPARE(CallObject::fromXmlrpc(s, entry), s);
    QCOMPARE(entry.entry_id, entryId);
    QCOMPARE(entry.number, number);
    QCOMPARE(entry.time, time);
    // Checked separately because invalid times compare equal to each other, so the line above
    // would also accept a time that is invalid but not null.
    QCOMPARE(entry.time.isNull(), time.isNull());
    QCOMPARE(entry.contact.internal, contactInternal);
    QCOMPARE(entry.contact.commCount(), comms);
    // The name starts out as the number, and is therefore empty too when the number is "unknown"
    // or missing.
    QCOMPARE(entry.contact.name, number);
    QCOMPARE(entry.duration, duration);
    QVERIFY(!entry.contact.isKnown());
    QCOMPARE(entry.contact.source, QStringLiteral("devezer"));
    XMLRPC_CleanupValue(s);
}

void CallObjectTest::readsArray()
{
    XMLRPC_VALUE array = XMLRPC_CreateVector("callerlist", xmlrpc_vector_array);
    for (int id : {42, 41, 40})
        XMLRPC_AddValueToVector(array, makeStruct({{"entry_id", id}, {"number", "0301234"}}));
    // Starts with five default entries to show that reading replaces the contents: 3 must remain,
    // not 8.
    CallObjectArray list(5);
    xmlrpcReadArray(array, list);
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].entry_id, 42);
    QCOMPARE(list[2].entry_id, 40);
    // Cleans up the structs inside the array along with it.
    XMLRPC_CleanupValue(array);

    // Missing, empty or not an array: an empty list.
    CallObjectArray none(2);
    xmlrpcReadArray(nullptr, none);
    QVERIFY(none.isEmpty());
    XMLRPC_VALUE text = XMLRPC_CreateValueString("callerlist", "x", 0);
    CallObjectArray fromText(2);
    xmlrpcReadArray(text, fromText);
    QVERIFY(fromText.isEmpty());
    XMLRPC_CleanupValue(text);
}

void CallObjectTest::writesIds()
{
    // Created as a struct on purpose: writing must turn it into an array, which the type check
    // below confirms.
    XMLRPC_VALUE v = XMLRPC_CreateVector("entry_id", xmlrpc_vector_struct);
    xmlrpcWriteArray(v, QList<int>{7, 3});
    QCOMPARE(XMLRPC_GetVectorType(v), xmlrpc_vector_array);
    QCOMPARE(XMLRPC_VectorSize(v), 2);
    // Rewind returns the first element and sets the position from which VectorNext goes on, so it
    // has to come before the check for 3.
    XMLRPC_VALUE first = XMLRPC_VectorRewind(v);
    QCOMPARE(XMLRPC_GetValueType(first), xmlrpc_int);
    QCOMPARE(XMLRPC_GetValueInt(first), 7);
    QCOMPARE(XMLRPC_GetValueInt(XMLRPC_VectorNext(v)), 3);
    XMLRPC_CleanupValue(v);
}

QTEST_MAIN(CallObjectTest)
#include "callobject_test.moc"
