// The call journal tab over the call manager and the caller-list stand-in:
// row icons and texts, durations, the delete-and-reselect rule with the
// server confirming or refusing, the row the user chose kept (and dialled
// by Return) while calls arrive and the list reloads, typed and pasted
// text handed on, filters written to the settings and sent
// with the next request, the missed-calls box, action states, the header
// state kept in the settings with the widths the user gave through a
// restart, caller look-ups only for painted rows, the
// name column widened to the names looked up, and the German journal's
// columns within a narrow window.
#include "callerlist_standin.h"
#include "callfixture.h"

#include "client/contacts/qvxtcontactquerylist.h"
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/listcolumns.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxttranslator.h"
#include "client/core/tests/headerdrag.h"
#include "client/telephony/calllisttab.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWindow>
#include <jx_test_paths.h>

#include <algorithm>

namespace
{

class TestCallManager : public CallManager
{
  public:
    QUrl url;

  protected:
    QUrl soapUrl() const override { return url; }
    QString sessionId() const override { return QStringLiteral("S-21"); }
};

const QString kList = QStringLiteral("contactGetCallerList");

} // namespace

class CallListTabTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void iconsAndColumns();
    void durations();
    void deleteReselects_data();
    void deleteReselects();
    void refusedDeleteKeepsRows();
    void directionFilterWritesAndReloads();
    void missedBoxPresetsAndRestores();
    void actionsFollowSelection();
    void dialUsesMatchingNumber();
    void typedKeysLeaveTheChosenRow_data();
    void typedKeysLeaveTheChosenRow();
    void chosenRowOutlivesArrivals_data();
    void chosenRowOutlivesArrivals();
    void onlyTheUsersShowForgetsTheChoice_data();
    void onlyTheUsersShowForgetsTheChoice();
    void lastFilterWinsWhateverOrderAnswersCome_data();
    void lastFilterWinsWhateverOrderAnswersCome();
    void sortKeepsTheChosenRowInView();
    void topRowIsCurrentInTheUsersSort_data();
    void openFilterListTakesItsKeys_data();
    void openFilterListTakesItsKeys();
    void topRowIsCurrentInTheUsersSort();
    void headerStateKept();
    void givenWidthsSurviveRestart();
    void lookupsOnlyForPaintedRows();
    void outsideNamesShowAsInTheLookupList();
    void lineNamesLoseTheirTags();
    void namesWidenTheirColumn();
    void germanJournalFitsItsWindow();

  private:
    void makeTab();
    void setRows(int count);
    void load();
    QList<int> shownIds() const;
    // Shows the tab active with the focus in the list.
    void showActive();
    // Presses each key of keys on the list: "<Down>", "<Home>", "<End>",
    // "<Return>", "<Paste>" (Ctrl+V), "<ShiftInsert>", "<ClickN>" (a click on
    // row N) or a character.
    void pressKeys(const QString &keys);
    // A missed call (an incoming one not reached) or an ended call arrives.
    void arrive(int id, const char *number, bool missed);

    CallerListStandin *m_standin = nullptr;
    QvxtSettingsManager *m_settings = nullptr;
    QvxtErrorLog *m_log = nullptr;
    TestCallManager *m_cm = nullptr;
    CallListTab *m_tab = nullptr;
};

void CallListTabTest::init()
{
    GlobalObjects::setClock([] { return QDateTime(QDate(2026, 12, 12), QTime(12, 0)); });
    m_standin = new CallerListStandin;
    m_settings = new QvxtSettingsManager(false);
    m_log = new QvxtErrorLog;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::errorLog = m_log;
    m_settings->values().insert("preferences:client", "21");
    m_settings->values().insert("system:date_format_cl", "hh:mm dd.MM.yy");
    m_cm = new TestCallManager;
    m_cm->url = m_standin->url();
    TelephonyObjects::callManager = m_cm;
    connect(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), m_cm,
            &CallManager::settingsChanged);
    makeTab();
}

void CallListTabTest::makeTab()
{
    m_tab = new CallListTab;
    connect(m_cm, &CallManager::newCallObjectArray, m_tab, &CallListTab::update);
    connect(m_cm, &CallManager::oneNewEntry, m_tab, &CallListTab::addNewEntry);
    connect(m_settings, qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), m_tab,
            &CallListTab::settingsChanged);
}

void CallListTabTest::cleanup()
{
    delete m_tab;
    TelephonyObjects::callManager = nullptr;
    delete m_cm;
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::errorLog = nullptr;
    delete m_log;
    delete m_settings;
    delete m_standin;
    GlobalObjects::setClock(nullptr);
}

void CallListTabTest::setRows(int count)
{
    m_standin->rows.clear();
    for (int id = 1; id <= count; ++id)
        m_standin->rows << CallerRow{
            id, "21", QStringLiteral("0301%1").arg(id, 3, 10, QLatin1Char('0')),
            QDateTime(QDate(2026, 12, 10), QTime(8, 0)).addSecs(id * 60).toString(Qt::ISODate)};
}

void CallListTabTest::load()
{
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    m_cm->settingsChanged({"preferences"});
    QTRY_COMPARE(full.size(), 1);
}

QList<int> CallListTabTest::shownIds() const
{
    QList<int> ids;
    QTreeWidget *list = m_tab->list();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        ids << static_cast<CallListItem *>(list->topLevelItem(i))->entryId();
    return ids;
}

void CallListTabTest::showActive()
{
    m_tab->show();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    m_tab->focusList();
}

void CallListTabTest::pressKeys(const QString &keys)
{
    QTreeWidget *list = m_tab->list();
    const QList<QPair<QString, QKeyCombination>> named = {
        {"<Down>", Qt::Key_Down},
        {"<Home>", Qt::Key_Home},
        {"<End>", Qt::Key_End},
        {"<Return>", Qt::Key_Return},
        {"<Paste>", QKeyCombination(Qt::ControlModifier, Qt::Key_V)},
        {"<ShiftInsert>", QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert)}};
    for (qsizetype i = 0; i < keys.size();) {
        const QStringView rest = QStringView(keys).mid(i);
        const auto it =
            std::find_if(named.begin(), named.end(), [&](const auto &n) { return rest.startsWith(n.first); });
        if (it != named.end()) {
            QTest::keyClick(list, it->second.key(), it->second.keyboardModifiers());
            i += it->first.size();
        } else if (rest.startsWith(u"<Click")) {
            const int row = rest.mid(6, 1).toInt();
            const QRect rect = list->visualItemRect(list->topLevelItem(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
            i += 8;
        } else {
            QTest::keyClick(list, keys.at(i++).toLatin1());
        }
    }
}

void CallListTabTest::arrive(int id, const char *number, bool missed)
{
    CallerRow row{id, "21", QString::fromLatin1(number),
                  QDateTime(QDate(2026, 12, 10), QTime(9, 0)).addSecs(id * 60).toString(Qt::ISODate)};
    row.incoming = missed ? 1 : 0;
    row.state = missed ? 0 : 1;
    row.duration = missed ? 0 : 65;
    m_standin->rows << row;
    QSignalSpy added(m_cm, &CallManager::oneNewEntry);
    m_cm->update();
    QTRY_COMPARE(added.size(), 1);
}

void CallListTabTest::iconsAndColumns()
{
    struct Case {
        int incoming, state, winner;
        const char *icon;
        const char *column5;
    };
    const Case cases[] = {{1, 1, 21, "0043", ""},
                          {1, 1, 22, "0067", "22"},
                          {1, 0, -1, "0042", ""},
                          {0, 1, -1, "0041", ""},
                          {0, 0, -1, "0040", ""}};
    m_standin->rows.clear();
    int id = 1;
    for (const Case &c : cases) {
        CallerRow row{id, "21", "0301234", QStringLiteral("2026-12-10T08:0%1:00").arg(id)};
        row.incoming = c.incoming;
        row.state = c.state;
        row.winner = c.winner;
        m_standin->rows << row;
        ++id;
    }
    // A time that does not parse shows an empty date.
    m_standin->rows << CallerRow{9, "21", "0309", "not a time"};
    load();
    QCOMPARE(shownIds(), (QList<int>{5, 4, 3, 2, 1, 9})); // newest first, no time last
    for (CallListItem *row : m_tab->rows()) {
        if (row->entryId() == 9) {
            QCOMPARE(row->text(3), QString());
            continue;
        }
        const Case &c = cases[row->entryId() - 1];
        QCOMPARE(row->iconName(), QString::fromLatin1(c.icon));
        QCOMPARE(row->text(5), QString::fromLatin1(c.column5));
        QCOMPARE(row->text(0), QStringLiteral("0301234"));
        QCOMPARE(row->text(4), QStringLiteral("Amt1"));
        QCOMPARE(row->text(3), QStringLiteral("08:0%1 10.12.26").arg(row->entryId()));
    }
}

// A line name from the journal shows whole and without its tags, as the
// call view shows it, with or without the configuration's line names.
void CallListTabTest::lineNamesLoseTheirTags()
{
    const QList<QPair<QString, QString>> cases = {
        {"<u>Amt</u>7", "Amt 7"}, {"<b>Lager</b>", "Lager"}, {"A < B", "A < B"}, {"Amt1", "Amt1"}};
    m_standin->rows.clear();
    for (int i = 0; i < cases.size(); ++i) {
        CallerRow row{i + 1, "21", "0301234", QStringLiteral("2026-12-10T08:0%1:00").arg(i + 1)};
        row.line = cases[i].first;
        m_standin->rows << row;
    }
    CfgManager cfg; // no line names read: each line shows as it is
    GlobalObjects::cfgManager = &cfg;
    const auto forget = qScopeGuard([] { GlobalObjects::cfgManager = nullptr; });
    for (const char *linenname : {"0", "1"}) {
        m_settings->values().insert("preferences:linenname", linenname);
        load();
        QCOMPARE(m_tab->rows().size(), cases.size());
        for (CallListItem *row : m_tab->rows()) {
            row->updateTexts(); // as its look-up does
            QCOMPARE(row->text(4), cases[row->entryId() - 1].second);
        }
    }
}

void CallListTabTest::durations()
{
    QCOMPARE(CallListItem::durationText(3725), QStringLiteral("01:02:05"));
    QCOMPARE(CallListItem::durationText(360000), QStringLiteral("100:00:00"));
    QCOMPARE(CallListItem::durationText(59), QStringLiteral("00:00:59"));
    setRows(2);
    m_standin->rows[0].duration = 0;
    m_standin->rows[1].duration = 3725;
    load();
    QCOMPARE(m_tab->rows()[0]->text(6), QString());
    QCOMPARE(m_tab->rows()[1]->text(6), QStringLiteral("01:02:05"));
}

void CallListTabTest::deleteReselects_data()
{
    QTest::addColumn<QList<int>>("selectedRows"); // display positions, 0-based
    QTest::addColumn<int>("expectedCurrent");     // display position before the delete, -1 none
    QTest::newRow("rows 2 and 3 of 5") << QList<int>{1, 2} << 3;
    QTest::newRow("the last two of 5") << QList<int>{3, 4} << 0;
    QTest::newRow("the first of 5") << QList<int>{0} << 1;
    QTest::newRow("all of them") << QList<int>{0, 1, 2, 3, 4} << -1;
}

void CallListTabTest::deleteReselects()
{
    QFETCH(QList<int>, selectedRows);
    QFETCH(int, expectedCurrent);
    setRows(5);
    load();
    const QList<int> before = shownIds();
    QCOMPARE(before, (QList<int>{5, 4, 3, 2, 1}));
    QTreeWidget *list = m_tab->list();
    list->clearSelection();
    QList<int> ids;
    for (int r : selectedRows) {
        list->topLevelItem(r)->setSelected(true);
        ids << before[r];
    }
    QSignalSpy deleted(m_cm, &CallManager::entriesDeleted);
    m_tab->deleteCall();
    QTRY_COMPARE(deleted.size(), 1);
    QCOMPARE(
        m_standin->requestsOf("contactDeleteFromCallerList")[0].value("entry_id"), u'[' + [&] {
            QStringList t;
            for (int i : ids)
                t << QString::number(i);
            return t.join(u',');
        }() + u']');
    QCOMPARE(shownIds().size(), 5 - selectedRows.size());
    if (expectedCurrent < 0) {
        QVERIFY(!m_tab->currentRow());
        QCOMPARE(m_tab->selectedCount(), 0);
    } else {
        QVERIFY(m_tab->currentRow());
        QCOMPARE(m_tab->currentRow()->entryId(), before[expectedCurrent]);
        QVERIFY(m_tab->currentRow()->isSelected());
        QCOMPARE(m_tab->selectedCount(), 1);
    }
}

void CallListTabTest::refusedDeleteKeepsRows()
{
    setRows(9);
    load();
    m_standin->failDeletes = true;
    QTreeWidget *list = m_tab->list();
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        auto *row = static_cast<CallListItem *>(list->topLevelItem(i));
        row->setSelected(row->entryId() == 7 || row->entryId() == 3);
    }
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    QSignalSpy errors(m_log, &QvxtErrorLog::newError);
    m_tab->deleteCall();
    QTRY_COMPARE(full.size(), 1);
    QCOMPARE(errors.size(), 1);
    QVERIFY(shownIds().contains(7));
    QVERIFY(shownIds().contains(3));
    QCOMPARE(shownIds().size(), 9);
}

void CallListTabTest::directionFilterWritesAndReloads()
{
    setRows(3);
    load();
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    emit m_tab->directionBox()->textActivated(QStringLiteral("incoming"));
    QCOMPARE(m_settings->readEntry("callsettings", "showcalls"), QStringLiteral("1"));
    QTRY_COMPARE(full.size(), 1);
    QCOMPARE(m_standin->requestsOf(kList).last().value("outgoing"), QStringLiteral("1"));
    QCOMPARE(m_standin->requestsOf(kList).last().value("offset"), QStringLiteral("0"));
    QCOMPARE(m_tab->directionBox()->currentText(), QStringLiteral("incoming"));
    // A value out of range leaves the box as it was.
    m_settings->writeNumEntry("callsettings", "showcalls", 7);
    QCOMPARE(m_tab->directionBox()->currentText(), QStringLiteral("incoming"));
    emit m_tab->timeBox()->textActivated(QStringLiteral("today"));
    QCOMPARE(m_settings->readEntry("callsettings", "calltime"), QStringLiteral("3"));
}

void CallListTabTest::missedBoxPresetsAndRestores()
{
    m_settings->values().insert("callsettings:showcalls", "2");
    m_tab->settingsChanged("callsettings");
    setRows(3);
    load();
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    m_tab->missedBox()->setChecked(true);
    QVERIFY(!m_tab->filterRow()->isEnabled());
    QTRY_COMPARE(full.size(), 1);
    QCOMPARE(m_standin->requestsOf(kList).last().value("reached"), QStringLiteral("2"));
    QCOMPARE(m_standin->requestsOf(kList).last().value("outgoing"), QStringLiteral("1"));
    m_tab->missedBox()->setChecked(false);
    QVERIFY(m_tab->filterRow()->isEnabled());
    QTRY_COMPARE(full.size(), 2);
    QCOMPARE(m_standin->requestsOf(kList).last().value("outgoing"), QStringLiteral("2"));
    // enableFilter checks the box without a reload.
    const int requests = int(m_standin->requestsOf(kList).size());
    m_tab->enableFilter(true);
    QVERIFY(m_tab->missedBox()->isChecked());
    QTest::qWait(100);
    QCOMPARE(m_standin->requestsOf(kList).size(), requests);
}

void CallListTabTest::actionsFollowSelection()
{
    const QStringList selectionBound{"dial", "delete",       "staple_dial",
                                     "note", "edit_contact", "create_reminder"};
    for (const QString &name : selectionBound)
        QVERIFY2(!m_tab->action(name)->isEnabled(), qPrintable(name));
    QVERIFY(m_tab->action("copy_number")->isEnabled());
    setRows(3);
    load();
    QTRY_COMPARE(m_tab->selectedCount(), 1);
    for (const char *name : {"dial", "delete", "note", "edit_contact", "create_reminder"})
        QVERIFY2(m_tab->action(name)->isEnabled(), qPrintable(name));
    QVERIFY(!m_tab->action("staple_dial")->isEnabled());
    m_tab->list()->selectAll();
    QTRY_COMPARE(m_tab->selectedCount(), 3);
    QVERIFY(!m_tab->action("dial")->isEnabled());
    QVERIFY(m_tab->action("delete")->isEnabled());
}

void CallListTabTest::dialUsesMatchingNumber()
{
    setRows(1);
    load();
    QSignalSpy dials(m_tab, qOverload<const ContactObject &, int>(&CallListTab::dial));
    m_tab->dial();
    QCOMPARE(dials.size(), 1);
    QCOMPARE(dials[0][1].toInt(), 0);
    // A contact with no matching number dials nothing; staple dialling needs two numbers.
    m_tab->currentRow()->contact().comms().clear();
    m_tab->dial();
    m_tab->stapleDial();
    QCOMPARE(dials.size(), 1);
}

// Keys on the list: a typed character never moves the row Return dials
// (no type-ahead) and dials nothing; it is handed on as typed.  The keys
// that choose a row still do.
void CallListTabTest::typedKeysLeaveTheChosenRow_data()
{
    QTest::addColumn<QString>("keys"); // "<Down>", "<Home>", "<End>" or a character
    QTest::addColumn<int>("dialledRow");
    QTest::addColumn<QString>("handedOn");
    QTest::newRow("digits after Home") << "<Home>0309991" << 0 << "0309991";
    QTest::newRow("digits on the first row") << "03018001" << 0 << "03018001";
    QTest::newRow("plus and letters") << "+49Meier" << 0 << "+49Meier";
    QTest::newRow("arrow chooses") << "<Down><Down>" << 2 << "";
    QTest::newRow("End chooses, digits keep it") << "<End>03" << 4 << "03";
    // A paste is typed text too: one line of the clipboard.
    QTest::newRow("Ctrl+V after Home") << "<Home><Paste>" << 0 << "0309977";
    QTest::newRow("Shift+Insert on a chosen row") << "<Down><ShiftInsert>" << 1 << "0309977";
}

void CallListTabTest::typedKeysLeaveTheChosenRow()
{
    QFETCH(QString, keys);
    QFETCH(int, dialledRow);
    QFETCH(QString, handedOn);
    setRows(5); // numbers 0301001 .. 0301005, newest first
    load();
    m_tab->show();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    m_tab->focusList();
    QSignalSpy dials(m_tab, qOverload<const ContactObject &, int>(&CallListTab::dial));
    QSignalSpy typed(m_tab, &CallListTab::typed);
    QTreeWidget *list = m_tab->list();
    QApplication::clipboard()->setText(QStringLiteral(" 0309977\n"));
    pressKeys(keys);
    QString got;
    for (const QList<QVariant> &args : typed)
        got += args[0].toString();
    QCOMPARE(got, handedOn);
    // The row Return dials (the window's test dials it).
    QCOMPARE(m_tab->currentRow(), list->topLevelItem(dialledRow));
    QCOMPARE(dials.size(), 0);
}

// A row the user chose stays chosen, by its entry, while a missed call and
// an ended call arrive and the journal reloads, and Return dials it; where
// he chose nothing since the list showed, the newest row is chosen.
void CallListTabTest::chosenRowOutlivesArrivals_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("chosenId"); // 0: none, the newest is chosen
    QTest::newRow("Home, Down, Down") << "<Home><Down><Down>" << 3;
    QTest::newRow("Home on the newest row") << "<Home>" << 5;
    QTest::newRow("a click on a row") << "<Click3>" << 2;
    QTest::newRow("End") << "<End>" << 1;
    QTest::newRow("nothing chosen") << "" << 0;
}

void CallListTabTest::chosenRowOutlivesArrivals()
{
    QFETCH(QString, keys);
    QFETCH(int, chosenId);
    // Painted rows look their callers up: the cache answers with the number.
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    const auto done = qScopeGuard([] { GlobalObjects::objectCache = nullptr; });
    setRows(5); // ids 5 .. 1 from the top
    load();
    showActive();
    pressKeys(keys);
    QSignalSpy dials(m_tab, qOverload<const ContactObject &, int>(&CallListTab::dial));
    const auto check = [&](const char *step, int newest) {
        const int expected = chosenId ? chosenId : newest;
        QVERIFY2(m_tab->currentRow(), step);
        QCOMPARE(m_tab->currentRow()->entryId(), expected);
        QCOMPARE(m_tab->selectedCount(), 1);
        QVERIFY(m_tab->currentRow()->isSelected());
        const QString number = m_tab->currentRow()->number();
        dials.clear();
        pressKeys("<Return>");
        QCOMPARE(dials.size(), 1);
        QCOMPARE(dials[0][0].value<ContactObject>().getComm(dials[0][1].toInt()).number, number);
    };
    arrive(6, "040777666", true);
    check("missed call", 6);
    QVERIFY(!QTest::currentTestFailed());
    arrive(7, "0309000", false);
    check("ended call", 7);
    QVERIFY(!QTest::currentTestFailed());
    // A full reload (a setting of the group that asks for one).
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    m_cm->settingsChanged({"preferences"});
    QTRY_COMPARE(full.size(), 1);
    check("reload", 7);
}

// The user opening the journal anew (his key or click, showAnew()) starts
// anew: the newest row is chosen, and stays the one a new call makes the
// newest.  The window restored by the window manager, or the list hidden
// and shown by the program (the tabs at a log-in after a lost
// connection), keeps his row: a call arriving after leaves Return on it.
void CallListTabTest::onlyTheUsersShowForgetsTheChoice_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<int>("dialledId");
    QTest::newRow("minimised and restored") << "minimise" << 1;
    QTest::newRow("hidden and shown by the program") << "program" << 1;
    QTest::newRow("opened anew by the user") << "user" << 4;
}

void CallListTabTest::onlyTheUsersShowForgetsTheChoice()
{
    QFETCH(QString, between);
    QFETCH(int, dialledId);
    // Painted rows look their callers up: the cache answers with the number.
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    const auto done = qScopeGuard([] { GlobalObjects::objectCache = nullptr; });
    setRows(3);
    load();
    showActive();
    pressKeys("<Down><Down>");
    QCOMPARE(m_tab->currentRow()->entryId(), 1);
    if (between == "minimise") {
        m_tab->showMinimized();
        QTRY_VERIFY(m_tab->isMinimized());
        m_tab->showNormal();
        QTRY_VERIFY(!m_tab->isMinimized());
        QTRY_VERIFY(m_tab->list()->isVisible());
        m_tab->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_tab));
    } else if (between == "program") {
        m_tab->list()->hide();
        m_tab->list()->show();
    } else {
        m_tab->showAnew();
        QCOMPARE(m_tab->currentRow()->entryId(), 3);
    }
    arrive(4, "040777666", true);
    QCOMPARE(m_tab->currentRow()->entryId(), dialledId);
    QCOMPARE(m_tab->selectedCount(), 1);
    QSignalSpy dials(m_tab, qOverload<const ContactObject &, int>(&CallListTab::dial));
    pressKeys("<Return>");
    QCOMPARE(dials.size(), 1);
    QCOMPARE(dials[0][0].value<ContactObject>().getComm(dials[0][1].toInt()).number,
             m_tab->currentRow()->number());
}

// Filters changed in quick succession, with a reload (a call arriving)
// between them: whatever order the server's answers come in, the list
// shows the rows of the filter the box shows, each once.
void CallListTabTest::lastFilterWinsWhateverOrderAnswersCome_data()
{
    // The requests in the order sent ("in", "out": the direction box set
    // to incoming or outgoing calls; "reload": a call arriving), and the
    // order their answers come in.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("answerOrder");
    const QStringList between{"in", "reload", "out"};
    const QStringList after{"in", "out", "reload"};
    QTest::newRow("reload between, answers in the order asked") << between << QList<int>{0, 1, 2};
    QTest::newRow("reload between, the last first") << between << QList<int>{2, 0, 1};
    QTest::newRow("reload between, the last between") << between << QList<int>{1, 2, 0};
    QTest::newRow("reload after, in the order asked") << after << QList<int>{0, 1, 2};
    QTest::newRow("reload after, answered first") << after << QList<int>{2, 1, 0};
    QTest::newRow("reload after, the first last") << after << QList<int>{1, 2, 0};
}

void CallListTabTest::lastFilterWinsWhateverOrderAnswersCome()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, answerOrder);
    setRows(6);
    for (CallerRow &row : m_standin->rows)
        row.incoming = row.entry_id % 2; // odd ids incoming, even ones outgoing
    load();
    QCOMPARE(shownIds(), (QList<int>{6, 5, 4, 3, 2, 1}));
    m_standin->holding = true;
    const int asked = int(m_standin->requestsOf(kList).size());
    for (const QString &step : steps) {
        if (step == "reload")
            m_cm->update();
        else
            emit m_tab->directionBox()->textActivated(step == "in" ? QStringLiteral("incoming")
                                                                   : QStringLiteral("outgoing"));
    }
    QTRY_COMPARE(m_standin->held.size(), 3);
    QCOMPARE(m_standin->requestsOf(kList).size(), asked + 3);
    QList<QPointer<QTcpSocket>> peers;
    for (const auto &held : std::as_const(m_standin->held))
        peers << held.first;
    m_standin->release(answerOrder);
    // Every answer read: the client closes each request's connection once
    // it has taken (or dropped) the answer.
    QTRY_VERIFY(std::all_of(peers.cbegin(), peers.cend(), [](const QPointer<QTcpSocket> &peer) {
        return !peer || peer->state() == QAbstractSocket::UnconnectedState;
    }));
    QCOMPARE(m_tab->directionBox()->currentText(), QStringLiteral("outgoing"));
    QCOMPARE(shownIds(), (QList<int>{6, 4, 2}));
    for (CallListItem *row : m_tab->rows())
        QCOMPARE(row->entry().incoming, 0);
}

// A sort by a column header keeps the chosen row, and in view.
void CallListTabTest::sortKeepsTheChosenRowInView()
{
    setRows(40);
    load();
    m_tab->resize(700, 300);
    showActive();
    pressKeys("<End>");
    QTreeWidget *list = m_tab->list();
    const int chosen = m_tab->currentRow()->entryId();
    QCOMPARE(chosen, 1);
    const auto inView = [list] {
        const QRect row = list->visualItemRect(list->currentItem());
        return row.isValid() && list->viewport()->rect().contains(row.center());
    };
    QVERIFY(inView());
    // The time column sorted the other way: the chosen (oldest) row goes to
    // the top, far above the rows in view.
    const QRect header = list->header()->rect();
    const int x = list->header()->sectionViewportPosition(3) + list->header()->sectionSize(3) / 2;
    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {}, QPoint(x, header.height() / 2));
    QTRY_COMPARE(list->topLevelItem(0), list->currentItem());
    QCOMPARE(m_tab->currentRow()->entryId(), chosen);
    QTRY_VERIFY(inView());
}

// "Newest" is the latest call by its time, not the top row: a user who
// sorted by time ascending (or by number) still gets the latest caller
// current after a reload and after the missed-calls view.
// A new list makes the top row of the sort the user chose current, also
// the missed-calls view the notice's click asks for: an ascending sort by
// time puts the oldest call first.
void CallListTabTest::topRowIsCurrentInTheUsersSort_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<int>("top");
    QTest::newRow("time ascending") << 3 << Qt::AscendingOrder << 1;
    QTest::newRow("number ascending") << 0 << Qt::AscendingOrder << 1;
    QTest::newRow("number descending") << 0 << Qt::DescendingOrder << 5;
    QTest::newRow("time descending") << 3 << Qt::DescendingOrder << 5;
}

void CallListTabTest::topRowIsCurrentInTheUsersSort()
{
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(int, top);
    // Ids 1..5 a minute apart, numbers rising with them; the stand-in sends
    // them in another order.
    setRows(5);
    std::reverse(m_standin->rows.begin(), m_standin->rows.end());
    std::swap(m_standin->rows[1], m_standin->rows[3]);
    for (CallerRow &row : m_standin->rows)
        row.state = 0; // missed, for the missed-calls view below
    m_tab->list()->sortByColumn(column, order);
    load();
    QCOMPARE(m_tab->currentRow()->entryId(), top);
    QCOMPARE(m_tab->list()->currentItem(), static_cast<QTreeWidgetItem *>(m_tab->currentRow()));
    QCOMPARE(m_tab->list()->topLevelItem(0), static_cast<QTreeWidgetItem *>(m_tab->currentRow()));
    // The missed-calls view, as the notice's click asks for it.
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    m_tab->enableFilter(true);
    m_cm->setMissedOnly(true);
    m_cm->reloadWithFilters();
    QTRY_COMPARE(full.size(), 1);
    QCOMPARE(m_tab->currentRow()->entryId(), top);
    QCOMPARE(m_tab->selectedCount(), 1);
}

// Keys pressed while a filter box's list is open are the list's: Return
// picks the entry and dials nothing, Delete deletes nothing.  The keys go
// to the tab's window, as the X server sends them.  What this cannot show:
// offscreen, the list takes Return before the tab's shortcut even without
// the guard (only Delete went to the tab here); at an X server Return
// dialled.  The desk test (test_client_popup_keys) tries both there.
void CallListTabTest::openFilterListTakesItsKeys_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("picked");
    QTest::newRow("direction, Down") << "direction" << Qt::Key_Down << 1;
    QTest::newRow("period, Down") << "time" << Qt::Key_Down << 1;
    QTest::newRow("period, Up") << "time" << Qt::Key_Up << 2;
}

void CallListTabTest::openFilterListTakesItsKeys()
{
    QFETCH(QString, box);
    QFETCH(Qt::Key, key);
    QFETCH(int, picked);
    setRows(5);
    load();
    showActive();
    pressKeys("<Home><Down>");
    QSignalSpy dials(m_tab, qOverload<const ContactObject &, int>(&CallListTab::dial));
    QComboBox *combo = box == "direction" ? m_tab->directionBox() : m_tab->timeBox();
    if (key == Qt::Key_Up)
        combo->setCurrentIndex(3);
    combo->setFocus();
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    QSignalSpy full(m_cm, &CallManager::newCallObjectArray);
    QWindow *window = m_tab->windowHandle();
    for (Qt::Key k : {key, Qt::Key_Delete, Qt::Key_Return})
        QTest::keyClick(window, k);
    QTRY_VERIFY(!combo->view()->isVisible());
    QTRY_COMPARE(full.size(), 1); // the new filter's journal
    QCOMPARE(combo->currentIndex(), picked);
    QCOMPARE(dials.size(), 0);
    QCOMPARE(m_standin->requestsOf(QStringLiteral("contactDeleteFromCallerList")).size(), 0);
}

void CallListTabTest::headerStateKept()
{
    m_tab->list()->header()->moveSection(0, 6);
    m_tab->list()->setColumnWidth(2, 177);
    m_tab->list()->sortByColumn(0, Qt::AscendingOrder);
    delete m_tab;
    const QString saved = m_settings->readEntry("window", "calllist_header");
    QVERIFY(saved.startsWith(QStringLiteral("0 0 6 ")));
    m_tab = new CallListTab;
    QCOMPARE(m_tab->list()->header()->visualIndex(0), 6);
    QCOMPARE(m_tab->list()->columnWidth(2), 177);
    QCOMPARE(m_tab->list()->header()->sortIndicatorSection(), 0);
    delete m_tab;
    // A malformed text leaves the default layout.
    m_settings->values().insert("window:calllist_header", "3 1 x");
    m_tab = new CallListTab;
    QCOMPARE(m_tab->list()->header()->visualIndex(0), 0);
    QCOMPARE(m_tab->list()->header()->sortIndicatorSection(), 3);
}

// The user widens the name and narrows the duration (the last column),
// quits and starts again: both come back, in a wider window as well; the
// fit sizes only the others, and a window too narrow for them all scrolls
// with whole headings.
void CallListTabTest::givenWidthsSurviveRestart()
{
    setRows(2);
    m_standin->rows[0].duration = 3725;
    const auto start = [this] {
        load();
        QVERIFY(showFitted(m_tab, 1000, 600));
    };
    start();
    QHeaderView *header = m_tab->list()->header();
    const int name = header->sectionSize(2) + 120;
    dragSectionEdge(header, 2, 120);
    settleFits();
    const int duration = header->sectionSize(6) - 25;
    dragSectionEdge(header, 6, -25);
    settleFits();
    QCOMPARE(header->sectionSize(2), name);
    QCOMPARE(header->sectionSize(6), duration);
    // Kept as they were given, before the tab goes: a client killed now
    // starts with them too.
    QCOMPARE(m_settings->readEntry("window", "calllist_header"), columnLayout(m_tab->list()));

    delete m_tab;
    makeTab();
    start();
    header = m_tab->list()->header();
    QCOMPARE(header->sectionSize(2), name);
    QCOMPARE(header->sectionSize(6), duration);
    QCOMPARE(headingsCut(header, {2, 6}), QString());
    QCOMPARE(header->length(), m_tab->list()->viewport()->width());

    // Room to spare goes to the fitted columns, not to the duration.
    m_tab->resize(1900, 600);
    settleFits();
    QCOMPARE(header->sectionSize(2), name);
    QCOMPARE(header->sectionSize(6), duration);
    QCOMPARE(header->length(), m_tab->list()->viewport()->width());

    m_tab->resize(450, 600);
    settleFits();
    QCOMPARE(header->sectionSize(2), name);
    QCOMPARE(header->sectionSize(6), duration);
    QCOMPARE(headingsCut(header, {2, 6}), QString());
    QVERIFY(m_tab->list()->horizontalScrollBar()->maximum() > 0);
}

void CallListTabTest::lookupsOnlyForPaintedRows()
{
    setRows(200);
    m_standin->rows[199].number = "#22"; // internal rows are never looked up
    m_standin->rows[199].internal = 1;
    load();
    auto lookedUp = [this] {
        int n = 0;
        for (CallListItem *row : m_tab->rows())
            n += row->isLookedUp();
        return n;
    };
    QCOMPARE(lookedUp(), 0);
    m_tab->resize(600, 400);
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    m_tab->grab();
    const int painted = lookedUp();
    QVERIFY2(painted > 0 && painted < 50, qPrintable(QString::number(painted)));
    // The newest row (internal) is on screen but never looked up.
    QVERIFY(!m_tab->rows()[199]->isLookedUp());
    // Scrolling to the end looks up the rows that come into view.
    m_tab->list()->scrollToBottom();
    m_tab->grab();
    QVERIFY(lookedUp() > painted);
    QVERIFY(lookedUp() < 200);
    QVERIFY(m_tab->rows()[0]->isLookedUp());
}

void CallListTabTest::outsideNamesShowAsInTheLookupList()
{
    setRows(1);
    load();
    QvxtObjectCache cache;
    const auto done = qScopeGuard([] { GlobalObjects::objectCache = nullptr; });
    ContactObject co = callfixture::contact("<img src=x>Acme", {"0301001"});
    co.company = "A&B <i>Co</i>";
    callfixture::knowContact(&cache, "0301001", co);
    CallListItem *row = m_tab->rows().value(0);
    QVERIFY(row);
    row->refreshContact();
    // The "<...>" groups go with the blanks around them, in the journal as
    // in the lookup list.
    QCOMPARE(row->text(2), QString("F Acme A&B Co"));
    QvxtContactQueryList lookup;
    ContactItem shown(&lookup, nullptr, QPixmap(), co);
    QCOMPARE(row->text(2), shown.text(0));
}

// A caller's name found after the row was shown widens its column, so that
// it is read whole where the window has room; a column left narrower by the
// program (not dragged by hand) is widened again.
void CallListTabTest::namesWidenTheirColumn()
{
    setRows(1);
    load();
    m_tab->resize(900, 400);
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    QvxtObjectCache cache;
    const auto done = qScopeGuard([] { GlobalObjects::objectCache = nullptr; });
    ContactObject co = callfixture::contact(QString::fromUtf8("M\xc3\xbcller-L\xc3\xbc"
                                                              "denscheidt"),
                                            {"0301001"});
    co.firstname = QStringLiteral("Hans-Joachim");
    callfixture::knowContact(&cache, "0301001", co);
    CallListItem *row = m_tab->rows().value(0);
    QVERIFY(row);
    QTreeWidget *list = m_tab->list();
    list->header()->resizeSection(2, 60);
    row->refreshContact();
    const QString name = row->text(2);
    QVERIFY(name.contains(QStringLiteral("Hans-Joachim")));
    // The item view's margin on either side of a text.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    const int needed = list->fontMetrics().horizontalAdvance(name) + 2 * margin;
    const QModelIndex cell = list->model()->index(0, 2);
    QTRY_VERIFY2(list->visualRect(cell).width() >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(list->visualRect(cell).width()).arg(needed)));
}

// The German desk in a window 1000 pixels wide: a long caller name no longer
// pushes "Angenommen von" and "Dauer" out of sight.  The columns share the
// width, every heading is whole, and the cut name shows whole as its tip.
void CallListTabTest::germanJournalFitsItsWindow()
{
    QvxtTranslator german;
    QVERIFY(german.load(QStringLiteral(JX_CLIENT_DIR "/pravik_de.lng")));
    QCoreApplication::installTranslator(&german);
    QvxtObjectCache cache;
    const auto done = qScopeGuard([&german] {
        QCoreApplication::removeTranslator(&german);
        GlobalObjects::objectCache = nullptr;
    });
    delete m_tab;
    makeTab();
    QTreeWidget *list = m_tab->list();
    QCOMPARE(list->headerItem()->text(5), QStringLiteral("Angenommen von"));

    setRows(2);
    m_standin->rows[0].incoming = 1;
    m_standin->rows[0].state = 1;
    m_standin->rows[0].winner = 22;
    m_standin->rows[0].duration = 3725;
    load();
    ContactObject co =
        callfixture::contact(QStringLiteral("Gemeinnuetzige Wohnungsbaugesellschaft"), {"0301001"});
    co.company =
        QStringLiteral("Verband der Wohnungsunternehmen Nordrhein-Westfalen und Rheinland-Pfalz e.V.");
    callfixture::knowContact(&cache, "0301001", co);
    for (CallListItem *row : m_tab->rows())
        row->refreshContact();
    const QString name = m_tab->rows().value(0)->text(2);
    QVERIFY(name.contains(QStringLiteral("Rheinland-Pfalz")));

    // The desk's font is larger than the test platform's.
    QFont desk = m_tab->font();
    desk.setPointSizeF(desk.pointSizeF() * 1.5);
    m_tab->setFont(desk);
    m_tab->resize(1000, 600);
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    QHeaderView *header = list->header();
    const auto fault = [list, header] {
        QStringList faults;
        for (int c = 0; c < header->count(); ++c)
            if (header->sectionSize(c) < header->sectionSizeHint(c))
                faults << QStringLiteral("%1 cut").arg(list->headerItem()->text(c));
        if (header->length() > list->viewport()->width() || list->horizontalScrollBar()->maximum() > 0)
            faults << QStringLiteral("%1 wider than %2").arg(header->length()).arg(list->viewport()->width());
        return faults.join(QStringLiteral(", "));
    };
    QTRY_COMPARE(fault(), QString());

    // The name is cut (the window has no room for it) and read in the tip;
    // the taker and the duration are whole.
    CallListItem *row = m_tab->rows().value(0);
    const QModelIndex nameCell = list->model()->index(list->indexOfTopLevelItem(row), 2);
    QVERIFY(list->visualRect(nameCell).width() < list->fontMetrics().horizontalAdvance(name));
    for (int column : {5, 6}) {
        const QModelIndex cell = nameCell.siblingAtColumn(column);
        QVERIFY(!cell.data().toString().isEmpty());
        QVERIFY2(list->visualRect(cell).width() >= list->sizeHintForIndex(cell).width(),
                 qPrintable(cell.data().toString()));
    }
    const QPoint at = list->visualRect(nameCell).center();
    QHelpEvent tip(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &tip);
    QTRY_COMPARE(QToolTip::text(), name);
    QToolTip::hideText();
}

QTEST_MAIN(CallListTabTest)
#include "calllisttab_test.moc"
