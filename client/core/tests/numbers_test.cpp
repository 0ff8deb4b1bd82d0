// Number conversion against the client's country code 49, foreign prefix
// 00, PBX area code 0123 and line-access prefix 0, with the cases where a
// value is not known (no area code, empty country code, no prefix).
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_cfg.h"
#include "client/core/jxsock_session.h"

#include <QTest>

// Runs a table of number conversions, one row per case, and compares each result as text. Before a
// row, a fresh CfgManager and jxsock_session are put behind the GlobalObjects pointers and the
// line-access prefix is set. The row's context then decides which of these settings stays unknown,
// and the row's function name selects the conversion to call. All of this is global state, so the
// set-up and clean-up around each row are what keep one row's settings out of the next.
class NumbersTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void conversions_data();
    void conversions();

  private:
    CfgManager *m_cfg = nullptr;
    jxsock_session *m_session = nullptr;
};

void NumbersTest::init()
{
    m_cfg = new CfgManager;
    m_session = new jxsock_session;
    GlobalObjects::cfgManager = m_cfg;
    GlobalObjects::session = m_session;
    lineAccessPrefix = "0";
}

void NumbersTest::cleanup()
{
    // The global pointers are cleared before the objects are deleted, so nothing can reach a freed
    // object through them.
    GlobalObjects::cfgManager = nullptr;
    GlobalObjects::session = nullptr;
    delete m_cfg;
    delete m_session;
    lineAccessPrefix.clear();
}

void NumbersTest::conversions_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("context"); // "", "noarea", "nocountry", "noprefix"
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("result");
    struct Row {
        const char *function, *context, *a, *b, *result;
    };
    // With all settings known, "+49 123 4567" becomes 01234567 for dialling, and the line-access
    // prefix 0 in front of that gives 001234567. In the other direction, "4567" gains area code
    // 123 and country 49 and becomes +491234567.
    const Row rows[] = {
        {"dialableDigits", "", "+49 (0)123 45-67#", "", "004901234567#"},
        {"dialableDigits", "", "Mr. Smith", "", ""},
        {"isFeatureCode", "", "#21", "", "true"},
        {"isFeatureCode", "", "*7", "", "true"},
        {"isFeatureCode", "", "", "", "false"},
        {"isFeatureCode", "", "21#", "", "false"},
        {"looksLikeNumber", "", "12", "", "true"},
        {"looksLikeNumber", "", "+4", "", "true"},
        {"looksLikeNumber", "", "1a", "", "false"},
        {"looksLikeNumber", "", "Smith", "", "false"},
        {"dialableNumber", "", "+49 (0)123 4567", "", "01234567"},
        {"dialableNumber", "", "+49 (0123) 4567", "", "01234567"},
        {"dialableNumber", "", "+49 123 4567", "", "01234567"},
        {"dialableNumber", "", "+1 555 0100", "", "0015550100"},
        {"dialableNumber", "", "(0)123 4567", "", "1234567"},
        {"dialableNumber", "", "4567", "", "4567"},
        {"dialableNumber", "nocountry", "+49 123", "", "0049123"},
        {"canonicalNumber", "", "01234567", "", "+491234567"},
        {"canonicalNumber", "", "0015550100", "", "+15550100"},
        {"canonicalNumber", "", "4567", "", "+491234567"},
        {"canonicalNumber", "noarea", "4567", "", "4567"},
        {"canonicalNumber", "nocountry", "01234567", "", "+491234567"},
        {"externalDialString", "", "+49 123 4567", "", "001234567"},
        {"externalDialString", "", "!4567", "", "4567"},
        {"externalDialString", "noprefix", "4567", "", "4567"},
        {"numbersMatch", "", "4567", "01234567", "true"},
        {"numbersMatch", "", "01234567", "4567", "true"},
        {"numbersMatch", "", "4567", "4567", "true"},
        {"numbersMatch", "noarea", "4567", "01234567", "false"},
        {"numbersMatch", "", "4567", "4568", "false"},
    };
    // The label joins function, context and both arguments, so a failing row can be identified
    // from the test output alone.
    for (const Row &r : rows)
        QTest::addRow("%s %s [%s] [%s]", r.function, r.context, r.a, r.b)
            << r.function << r.context << r.a << r.b << r.result;
}

void NumbersTest::conversions()
{
    QFETCH(QString, function);
    QFETCH(QString, context);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, result);
    // The reader is new for each row, so skipping this write really leaves the area code unset.
    // That is why "4567" stays "4567" under "noarea" and no longer matches 01234567.
    if (context != "noarea")
        m_cfg->reader()->setValue(0, 1, 0, QString("0123"));
    m_session->setProfileDefaults(
        {{"contact:country_code", context == "nocountry" ? "" : "49"}, {"contact:foreign_prefix", "00"}});
    // This undoes the "0" from init() for this row only, since init() sets it again before the
    // next one.
    if (context == "noprefix")
        lineAccessPrefix.clear();
    auto truth = [](bool v) { return QString(v ? "true" : "false"); };
    // A new function name in the table needs its own branch below, because an unmatched name
    // leaves this empty.
    QString got;
    if (function == "dialableDigits")
        got = dialableDigits(a);
    else if (function == "isFeatureCode")
        got = truth(isFeatureCode(a));
    else if (function == "looksLikeNumber")
        got = truth(looksLikeNumber(a));
    else if (function == "dialableNumber")
        got = GlobalObjects::dialableNumber(a);
    else if (function == "canonicalNumber")
        got = GlobalObjects::canonicalNumber(a);
    else if (function == "externalDialString")
        got = GlobalObjects::externalDialString(a);
    else if (function == "numbersMatch")
        got = truth(GlobalObjects::numbersMatch(a, b));
    QCOMPARE(got, result);
}

QTEST_MAIN(NumbersTest)
#include "numbers_test.moc"
