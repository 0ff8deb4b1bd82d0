// Command pairs for every operation, with and without flexible numbering,
// with the handset and with a headset.
#include "client/core/cfgmanager.h"
#include "client/core/connection.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_cfg.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/telephony/compose.h"

#include <QTest>

// Checks the two strings, o1 and o2, that Compose returns for a PBX command: o1 holds an
// extension, o2 the operation with its digits. Qt Test runs init and cleanup around each data row,
// so a row starts with new settings and configuration objects, reached through GlobalObjects. The
// table-driven tests write both switches with setup, then create a Compose and compare its lists
// with the expected ones. The last test keeps one Compose and changes the switches under it.
class ComposeTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void commands_data();
    void commands();
    void switchAndTransfer_data();
    void switchAndTransfer();
    void headsetChangeTakesEffect();

  private:
    void setup(bool flexible, bool headset);
    QvxtSettingsManager *m_settings = nullptr;
    CfgManager *m_cfg = nullptr;
};

void ComposeTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_cfg = new CfgManager;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::cfgManager = m_cfg;
}

void ComposeTest::cleanup()
{
    // The globals are cleared before the objects go, so they never point to freed memory.
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::cfgManager = nullptr;
    delete m_cfg;
    delete m_settings;
}

// Must run after init. The table-driven tests call it before they create a Compose, because their
// plain QCOMPARE does not wait for a later headset change to arrive.
void ComposeTest::setup(bool flexible, bool headset)
{
    m_cfg->reader()->setNamedValue("fnp", flexible ? "1" : "0");
    m_settings->writeEntry("callsettings", "headset", headset ? "1" : "0");
}

void ComposeTest::commands_data()
{
    QTest::addColumn<bool>("flexible");
    QTest::addColumn<bool>("headset");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QStringList>("expected");
    // There is no column for flexible numbering with a headset; the loop below works that case
    // out.
    struct Row {
        const char *op, *ext, *arg, *o2Handset, *o2Headset, *o2FlexHandset;
    };
    // o1 is "11" plain and "0011" with flexible numbering.
    const Row rows[] = {
        {"dial", "11", "0301234", "10301234", "90301234", "10301234"},
        {"dial", "11", "#21", "021", "821", "021"},
        {"dial", "11", "#", "1#", "9#", "1#"},
        {"dial", "11", "+49 (30) 12\"34", "10049301234", "90049301234", "10049301234"},
        {"dial", "11", "", "1", "9", "1"},
        {"offHook", "11", "", "2101001", "2101009", "2101001"},
        {"answer", "11", "", "2104001", "2104009", "2104001"},
        {"reject", "11", "", "2105021", "2105021", "2105021"},
        {"hangUp", "11", "", "2105016", "2105016", "2105016"},
        {"dtmf", "11", "*", "2206004*", "2206004*", "2206004*"},
        {"park", "11", "", "2105400", "2105400", "2105400"},
        {"unpark", "11", "", "2104400", "2104400", "2104400"},
        {"conference", "11", "", "21070", "21070", "21070"},
        {"pickUpFrom", "11", "22", "2108422", "2108422", "210840022"},
    };
    // Each entry gives four rows, one for each pairing of numbering and device.
    for (const Row &r : rows) {
        for (bool flexible : {false, true}) {
            for (bool headset : {false, true}) {
                QString o2 = headset ? r.o2Headset : r.o2Handset;
                if (flexible && !headset)
                    o2 = r.o2FlexHandset;
                // The headset column holds the plain form 2108422. The picked-up extension is the
                // one operand here that flexible numbering widens, 22 to 0022, which gives
                // 210840022.
                if (flexible && headset && QString(r.op) == "pickUpFrom")
                    o2 = "210840022";
                const QString o1 = flexible ? "0011" : "11";
                // The argument is part of the row name because dial appears several times with
                // different numbers.
                QTest::addRow("%s %s %s %s", r.op, r.arg, flexible ? "fnp" : "plain",
                              headset ? "headset" : "handset")
                    << flexible << headset << QString(r.op) << QString(r.ext) << QString(r.arg)
                    << QStringList({o1, o2});
            }
        }
    }
    // With flexible numbering, extensions are filled with zeros to four digits: 1234 is already
    // full, and 5 in the next row becomes 0005.
    QTest::newRow("four-digit ext keeps its width") << true << false << "hangUp"
                                                    << "1234"
                                                    << "" << QStringList({"1234", "2105016"});
    QTest::newRow("one-digit ext") << true << false << "hangUp"
                                   << "5"
                                   << "" << QStringList({"0005", "2105016"});
    // The zeros go in front of the "#", so "#21" becomes "00#21".
    QTest::newRow("internal ext") << true << false << "hangUp"
                                  << "#21"
                                  << "" << QStringList({"00#21", "2105016"});
}

void ComposeTest::commands()
{
    QFETCH(bool, flexible);
    QFETCH(bool, headset);
    QFETCH(QString, op);
    QFETCH(QString, ext);
    QFETCH(QString, arg);
    QFETCH(QStringList, expected);
    setup(flexible, headset);
    Compose c;
    QStringList got;
    // An operation without a branch here leaves the list empty and the comparison fails, so a new
    // table entry with a new name needs a branch too.
    if (op == "dial")
        got = c.dial(ext, arg);
    else if (op == "offHook")
        got = c.offHook(ext);
    else if (op == "answer")
        got = c.answer(ext);
    else if (op == "reject")
        got = c.reject(ext);
    else if (op == "hangUp")
        got = c.hangUp(ext);
    else if (op == "dtmf")
        got = c.dtmf(ext, arg);
    else if (op == "park")
        got = c.park(ext);
    else if (op == "unpark")
        got = c.unpark(ext);
    else if (op == "conference")
        got = c.conference(ext);
    else if (op == "pickUpFrom")
        got = c.pickUpFrom(ext, arg);
    QCOMPARE(got, expected);
}

void ComposeTest::switchAndTransfer_data()
{
    QTest::addColumn<bool>("flexible");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("callId");
    QTest::addColumn<QStringList>("switched");
    QTest::addColumn<QStringList>("transferred");
    QTest::newRow("held plain") << false << 4 << 0 << "21"
                                << "030" << 7 << QStringList({"21", "210647"})
                                << QStringList({"21", "210807"});
    // The call id is filled to five digits, 7 to 00007. The split literals join into one string,
    // so each list still has two entries.
    QTest::newRow("held fnp") << true << 4 << 0 << "21"
                              << "030" << 7
                              << QStringList({"0021", "21064"
                                                      "00007"})
                              << QStringList({"0021", "21080"
                                                      "00007"});
    QTest::newRow("five-digit call id")
        << true << 1 << 0 << "1234"
        << "030" << 12345 << QStringList({"1234", "2106412345"}) << QStringList({"1234", "2108012345"});
    // Switching to a ringing call gives the same o2 as answering it with the handset, without the
    // call id; transfer still carries the id.
    QTest::newRow("ringing prefix 1")
        << false << 2 << 1 << "21"
        << "#22" << 3 << QStringList({"21", "2104001"}) << QStringList({"21", "210803"});
    // With prefix 0 and the internal peer "#22", switching addresses the peer, 0022, while
    // transfer stays with the user, 0021.
    QTest::newRow("ringing internal peer")
        << true << 2 << 0 << "21"
        << "#22" << 3 << QStringList({"0022", "2104001"}) << QStringList({"0021", "2108000003"});
    // A disconnected call cannot be switched to, so that list is empty, yet transfer still returns
    // its pair.
    QTest::newRow("disconnected") << false << 3 << 0 << "21"
                                  << "030" << 3 << QStringList() << QStringList({"21", "210803"});
}

void ComposeTest::switchAndTransfer()
{
    QFETCH(bool, flexible);
    QFETCH(int, state);
    QFETCH(int, prefix);
    QFETCH(QString, user);
    QFETCH(QString, peer);
    QFETCH(int, callId);
    QFETCH(QStringList, switched);
    QFETCH(QStringList, transferred);
    setup(flexible, false);
    Compose c;
    Connection con;
    con.setState(state);
    con.setPrefix(prefix);
    con.setUser(user);
    con.setPeer(peer);
    con.setCallId(callId);
    QCOMPARE(c.switchCall(con), switched);
    QCOMPARE(c.transfer(con), transferred);
}

void ComposeTest::headsetChangeTakesEffect()
{
    setup(false, false);
    Compose c;
    QCOMPARE(c.offHook("11").at(1), QString("2101001"));
    // Announced through the settings manager, no restart.
    m_settings->writeEntry("callsettings", "headset", "1");
    // The macro calls offHook again while events are processed, so the change may arrive late.
    QTRY_COMPARE(c.offHook("11").at(1), QString("2101009"));
    // The PBX configuration is asked afresh for every command.
    m_cfg->reader()->setNamedValue("fnp", "1");
    // Compared at once, on the same Compose: a numbering mode remembered from the earlier calls
    // would still give "11".
    QCOMPARE(c.offHook("11").at(0), QString("0011"));
}

// No widgets are needed, but an application object with an event loop is, for the waiting
// comparison above.
QTEST_GUILESS_MAIN(ComposeTest)
#include "compose_test.moc"
