// The call rows: which calls get a row (own calls, calls ringing at a
// watched extension, the outgoing-call option), the ten-step countdown of a
// watched call's row, rows leaving with their calls, the row texts, clicks,
// and the pop-up showing and hiding with its rows; the caller named only by
// a contact that holds the call's number, its name shown as in the lookup list.
#include "client/contacts/tests/fake_sources.h"
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/telephony/callview.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/lineindicator.h"
#include "client/telephony/notifywindow.h"
#include "client/telephony/telephonyobjects.h"
#include "client/telephony/tests/callfixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace
{

Connection rec(unsigned long guid, const QString &user, const QString &peer, int callId, int state,
               bool outgoing = false, bool internal = false)
{
    Connection c;
    c.setGuid(guid);
    c.setUser(user);
    c.setPeer(peer);
    c.setCallId(callId);
    c.setState(state);
    c.setOutgoing(outgoing);
    c.setInternal(internal);
    c.setMsn(QStringLiteral("Amt1"));
    return c;
}

} // namespace

class CallViewTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void notifyModes_data();
    void notifyModes();
    void watchedCallHidesAfterTenTicks();
    void ownCallStays();
    void rowLeavesWithItsCall();
    void oneRowPerCallWithBothExtensions();
    void rowTexts();
    void rowTextsShowMarkupAsText();
    void lineNamesLoseTheirTags_data();
    void lineNamesLoseTheirTags();
    void callerNamedOnlyByItsOwnNumber_data();
    void callerNamedOnlyByItsOwnNumber();
    void contactNamesShowAsInTheLookupList();
    void clickHidesShowAllShows();
    void pointerOverRowStopsCountdown();
    void popupFollowsRows();
    void popupLeavesMenuBarUncovered();

  private:
    void post(const ConnectionList &list) { m_cm->new_list_received(list); }

    QvxtSettingsManager *m_settings = nullptr;
    ConnectionManager *m_cm = nullptr;
    CallView *m_view = nullptr;
};

void CallViewTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_settings->values().insert("preferences:client", "11");
    m_settings->values().insert("preferences:interestingExts", "22|23");
    m_settings->values().insert("statussettings:alertedextcolor", "#ff0000");
    m_settings->values().insert("statussettings:busyextcolor", "#00ff00");
    m_cm = new ConnectionManager;
    m_cm->settings_changed({"preferences"});
    TelephonyObjects::connectionManager = m_cm;
    m_view = new CallView(nullptr, "callView");
}

void CallViewTest::cleanup()
{
    delete m_view;
    TelephonyObjects::connectionManager = nullptr;
    delete m_cm;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
}

void CallViewTest::notifyModes_data()
{
    QTest::addColumn<ConnectionList>("list");
    QTest::addColumn<QString>("outgoingOption");
    QTest::addColumn<CallView::NotifyMode>("mode");
    constexpr auto Own = CallView::NotifyMode::OwnCall;
    constexpr auto Watched = CallView::NotifyMode::WatchedRinging;
    constexpr auto NoRow = CallView::NotifyMode::NoRow;
    const ConnectionList ownOut{rec(1, "11", "0301234", 5, 1, true)};
    const ConnectionList watchedRinging{rec(1, "22", "0301234", 5, 2)};
    // The own extension calls the watched 22: 22 rings with 11 as its peer.
    const ConnectionList ownCallsWatched{rec(1, "22", "#11", 5, 2, false, true)};
    QTest::newRow("own outgoing, option on") << ownOut << "1" << Own;
    QTest::newRow("own outgoing, option off") << ownOut << "0" << NoRow;
    QTest::newRow("own incoming, option off") << ConnectionList{rec(1, "11", "0301234", 5, 2)} << "0" << Own;
    QTest::newRow("ringing at watched 22") << watchedRinging << "1" << Watched;
    QTest::newRow("own call to watched 22, option on") << ownCallsWatched << "1" << NoRow;
    QTest::newRow("own call to watched 22, option off") << ownCallsWatched << "0" << NoRow;
    QTest::newRow("active at watched 22") << ConnectionList{rec(1, "22", "0301234", 5, 1)} << "1" << NoRow;
    QTest::newRow("ringing at 24, not watched")
        << ConnectionList{rec(1, "24", "0301234", 5, 2)} << "1" << NoRow;
    QTest::newRow("outgoing ringing at watched 22")
        << ConnectionList{rec(1, "22", "0301234", 5, 2, true)} << "1" << NoRow;
}

void CallViewTest::notifyModes()
{
    QFETCH(ConnectionList, list);
    QFETCH(QString, outgoingOption);
    QFETCH(CallView::NotifyMode, mode);
    m_settings->values().insert("preferences:notifywindow_out", outgoingOption);
    QCOMPARE(CallView::notifyMode(list), mode);
    post(list);
    QCOMPARE(m_view->callIds().size(), mode == CallView::NotifyMode::NoRow ? 0 : 1);
}

void CallViewTest::watchedCallHidesAfterTenTicks()
{
    QSignalSpy changed(m_view, &CallView::contentChanged);
    const ConnectionList ringing{rec(1, "22", "0301234", 5, 2)};
    post(ringing);
    QCOMPARE(m_view->callIds(), QList<int>{5});
    QCOMPARE(changed.size(), 1);
    CallViewItem *row = m_view->item(5);
    QVERIFY(row->isCountingDown());
    QCOMPARE(row->findChild<QTimer *>()->interval(), 1000);
    for (int tick = 1; tick <= 9; ++tick) {
        row->checkHideCounter();
        QVERIFY(!row->isSuppressed());
        QCOMPARE(row->indicator()->value(), float(10 - tick) / 10);
    }
    QCOMPARE(m_view->visibleCount(), 1);
    row->checkHideCounter();
    QVERIFY(row->isSuppressed());
    QVERIFY(!row->isCountingDown());
    QCOMPARE(row->indicator()->value(), 0.0f);
    QCOMPARE(m_view->visibleCount(), 0);
    QCOMPARE(changed.size(), 2);
    // Still ringing: the countdown starts again from 10, the row stays hidden.
    post(ringing);
    QCOMPARE(m_view->item(5), row);
    QVERIFY(row->isSuppressed());
    QVERIFY(row->isCountingDown());
    QCOMPARE(row->hideCounter(), 10);
}

void CallViewTest::ownCallStays()
{
    post({rec(1, "11", "0301234", 7, 2)});
    CallViewItem *row = m_view->item(7);
    QVERIFY(row);
    QVERIFY(!row->isCountingDown());
    // A watched call that becomes the own call stops counting with a full bar.
    post({rec(2, "22", "0309", 8, 2)});
    QVERIFY(m_view->item(8)->isCountingDown());
    m_view->item(8)->checkHideCounter();
    post({rec(2, "22", "0309", 8, 2), rec(3, "11", "0309", 8, 2)});
    QVERIFY(!m_view->item(8)->isCountingDown());
    QCOMPARE(m_view->item(8)->indicator()->value(), 1.0f);
}

void CallViewTest::rowLeavesWithItsCall()
{
    QSignalSpy changed(m_view, &CallView::contentChanged);
    post({rec(1, "22", "0301234", 5, 2)});
    QVERIFY(m_view->item(5));
    // 22 answers: NoRow, the row goes.
    post({rec(1, "22", "0301234", 5, 1)});
    QVERIFY(m_view->callIds().isEmpty());
    QCOMPARE(changed.size(), 2);
    post({rec(1, "11", "0301234", 6, 1)});
    QVERIFY(m_view->item(6));
    post({rec(1, "11", "0301234", 6, 3)}); // disconnected
    QVERIFY(m_view->callIds().isEmpty());
}

void CallViewTest::oneRowPerCallWithBothExtensions()
{
    post({rec(1, "22", "0301234", 5, 2), rec(2, "23", "0301234", 5, 2)});
    QCOMPARE(m_view->callIds(), QList<int>{5});
    QCOMPARE(m_view->item(5)->extensionText(), QStringLiteral("22, 23"));
    // With a limit of 1 and the own extension ringing too.
    m_settings->values().insert("preferences:max_num_extn", "1");
    post({rec(1, "22", "0301234", 5, 2), rec(2, "11", "0301234", 5, 2)});
    QCOMPARE(m_view->item(5)->extensionText(), QStringLiteral("<b>11</b>, ..."));
}

void CallViewTest::rowTexts()
{
    post({rec(1, "11", "unknown", 5, 2)});
    CallViewItem *row = m_view->item(5);
    QCOMPARE(row->callerText(), QStringLiteral("<b>unknown</b>"));
    QCOMPARE(row->lineText(), QStringLiteral("<font color=#0000ee>Amt1</font>"));
    QCOMPARE(row->indicator()->color(), QColor("#ff0000"));
    post({rec(1, "11", "#22", 5, 1, false, true)});
    QCOMPARE(row->lineText(), QStringLiteral("<font color=#0000ee>intern</font>"));
    QCOMPARE(row->indicator()->color(), QColor("#00ff00"));
    QVERIFY(row->contact().isInternal());
}

void CallViewTest::lineNamesLoseTheirTags_data()
{
    QTest::addColumn<QString>("msn");
    QTest::addColumn<QString>("shown");
    QTest::newRow("tag inside the name") << "<u>Amt</u>7"
                                         << "Amt 7";
    QTest::newRow("tags around") << "<b>Lager</b>"
                                 << "Lager";
    QTest::newRow("no tags") << "Amt1"
                             << "Amt1";
    QTest::newRow("a lone bracket stays text") << "A < B"
                                               << "A &lt; B";
    QTest::newRow("only tags") << "<i></i>"
                               << "";
}

// A line name from a call record shows whole and without its tags, by the
// rule of contact names (withoutTags), with or without the line names of
// the configuration.
void CallViewTest::lineNamesLoseTheirTags()
{
    QFETCH(QString, msn);
    QFETCH(QString, shown);
    CfgManager cfg; // no line names read: each number shows as it is
    GlobalObjects::cfgManager = &cfg;
    const auto forget = qScopeGuard([] { GlobalObjects::cfgManager = nullptr; });
    for (const char *linenname : {"0", "1"}) {
        m_settings->values().insert("preferences:linenname", linenname);
        Connection c = rec(1, "11", "0301234", 5, 2);
        c.setMsn(msn);
        post({c});
        CallViewItem *row = m_view->item(5);
        QVERIFY(row);
        QCOMPARE(row->lineText(), QStringLiteral("<font color=#0000ee>") + shown + QStringLiteral("</font>"));
    }
}

void CallViewTest::rowTextsShowMarkupAsText()
{
    // Names and line texts come from the PBX and the contact sources: they
    // are shown as written, never taken as markup.
    Connection internal = rec(1, "11", "<img src=x>", 5, 2, false, true);
    internal.setMsn(QStringLiteral("<b>x</b>"));
    post({internal});
    CallViewItem *row = m_view->item(5);
    QVERIFY(row);
    QCOMPARE(row->callerText(), QStringLiteral("<b>&lt;img src=x&gt;</b>"));
    Connection external = rec(1, "11", "0301234", 5, 2);
    external.setMsn(QStringLiteral("<b>x</b>"));
    post({external});
    // A line name loses its tags as a contact name does; what is left is text.
    QCOMPARE(row->lineText(), QStringLiteral("<font color=#0000ee>x</font>"));
    Connection foreign = rec(2, "<b>x</b>", "0301234", 5, 2);
    m_settings->values().insert("preferences:interestingExts", "<b>x</b>");
    post({external, foreign});
    QVERIFY2(!row->extensionText().contains(QLatin1String("<b>x</b>")), qPrintable(row->extensionText()));
    QVERIFY(row->extensionText().contains(QLatin1String("&lt;b&gt;x&lt;/b&gt;")));
}

void CallViewTest::callerNamedOnlyByItsOwnNumber_data()
{
    QTest::addColumn<QStringList>("answer"); // name:number of each contact
    QTest::addColumn<QString>("named");
    // As the server answers a lookup by number: every stored number that
    // begins with the digits.
    QTest::newRow("only a longer number") << QStringList{"Anna Meier:030 1234567"} << "0301234";
    QTest::newRow("a longer number, then the same one")
        << QStringList{"Anna Meier:030 1234567", "Bert Kurz:030 1234"} << "Bert Kurz";
}

void CallViewTest::callerNamedOnlyByItsOwnNumber()
{
    QFETCH(QStringList, answer);
    QFETCH(QString, named);
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    WhoIsManager manager;
    ContactsObjects::whoIsManager = &manager;
    // Before the cache and the manager go, also when a check fails: the
    // rows ask the cache, and the extension labels' lookup must end.
    const auto done = qScopeGuard([this] {
        delete m_view;
        m_view = nullptr;
        (void)QTest::qWaitFor([] { return QvxtSoapClient::inFlight() == 0; });
        ContactsObjects::whoIsManager = nullptr;
        GlobalObjects::objectCache = nullptr;
        WhoIsManager::clearFactories();
    });
    auto *source = new FakeSource("devezer", 15);
    for (const QString &c : answer)
        source->contacts << fakeContact(c.section(u':', 0, 0), {c.section(u':', 1)});
    WhoIsManager::registerFactory(source);
    post({rec(1, "11", "0301234", 5, 2)});
    CallViewItem *row = m_view->item(5);
    QVERIFY(row);
    QTRY_VERIFY(cache.find(QLatin1String(InformationItemContactInfos::kKey)) &&
                cache.find(QLatin1String(InformationItemContactInfos::kKey))->state() == 1);
    row->update();
    const QString text = row->callerText();
    QVERIFY2(text.contains(named), qPrintable(text));
    QVERIFY2(!text.contains("Anna"), qPrintable(text));
}

void CallViewTest::contactNamesShowAsInTheLookupList()
{
    // Names from outside lose their "<...>" groups as in the lookup list;
    // what is left is escaped, never markup.
    QvxtObjectCache cache;
    const auto done = qScopeGuard([this] {
        delete m_view;
        m_view = nullptr;
        (void)QTest::qWaitFor([] { return QvxtSoapClient::inFlight() == 0; });
        GlobalObjects::objectCache = nullptr;
    });
    ContactObject co = callfixture::contact("<img src=x>Acme", {"0301234"});
    co.company = "A&B <i>Co</i>";
    callfixture::knowContact(&cache, "0301234", co);
    post({rec(1, "11", "0301234", 5, 2)});
    CallViewItem *row = m_view->item(5);
    QVERIFY(row);
    const QString text = row->callerText();
    QVERIFY2(text.startsWith("<b>F</b> <b>Acme</b><br>A&amp;B Co<br>"), qPrintable(text));
    QCOMPARE(composeName(co.name, co.firstname, co.company, true), QString("F Acme A&B Co"));
}

void CallViewTest::clickHidesShowAllShows()
{
    post({rec(1, "11", "0301234", 5, 2), rec(2, "22", "0309", 6, 2)});
    m_view->show();
    QTest::mouseClick(m_view->item(5), Qt::RightButton);
    QVERIFY(!m_view->item(5)->isSuppressed());
    QTest::mouseClick(m_view->item(5), Qt::LeftButton);
    QVERIFY(m_view->item(5)->isSuppressed());
    QCOMPARE(m_view->visibleCount(), 1);
    QSignalSpy changed(m_view, &CallView::contentChanged);
    m_view->stopAllHideTimers();
    QCOMPARE(m_view->visibleCount(), 2);
    QVERIFY(!m_view->item(6)->isCountingDown());
    QVERIFY(changed.size() >= 1);
}

void CallViewTest::pointerOverRowStopsCountdown()
{
    post({rec(1, "22", "0301234", 5, 2)});
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    CallViewItem *row = m_view->item(5);
    row->checkHideCounter();
    QVERIFY(row->isCountingDown());
    // A move elsewhere changes nothing; one over the row stops the countdown with a full bar.
    auto move = [](QWidget *target, const QPoint &global) {
        QMouseEvent e(QEvent::MouseMove, QPointF(target->mapFromGlobal(global)), QPointF(global),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    move(m_view, row->mapToGlobal(QPoint(row->width() + 50, row->height() + 50)));
    QVERIFY(row->isCountingDown());
    move(m_view, row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2)));
    QVERIFY(!row->isCountingDown());
    QCOMPARE(row->indicator()->value(), 1.0f);
}

void CallViewTest::popupFollowsRows()
{
    NotifyWindow popup;
    QCOMPARE(popup.callView()->objectName(), QStringLiteral("callView"));
    QVERIFY(!popup.isVisible());
    post({rec(1, "22", "0301234", 5, 2)});
    QVERIFY(popup.isVisible());
    CallViewItem *row = popup.callView()->item(5);
    for (int i = 0; i < 10; ++i)
        row->checkHideCounter();
    QVERIFY(!popup.isVisible());
    popup.showAllItems();
    QVERIFY(popup.isVisible());
    post({});
    QVERIFY(!popup.isVisible());
}

void CallViewTest::popupLeavesMenuBarUncovered()
{
    m_settings->values().insert("preferences:notifywindow", "1");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A menu bar 30 pixels below the top left corner.
    const QRect bar(screen.topLeft() + QPoint(30, 30), QSize(400, 25));
    NotifyWindow popup;
    popup.setKeepClear([bar] { return QList<QRect>{bar}; });
    post({rec(1, "22", "0301234", 5, 2)});
    QVERIFY(popup.isVisible());
    QVERIFY2(popup.width() > 30 && popup.height() > 30, "the rows reach the bar");
    QVERIFY(!popup.frameGeometry().intersects(bar));
    QCOMPARE(popup.pos(), QPoint(screen.left(), bar.bottom() + 1));
    // Small again (button only): the button stays where it was, under the
    // pointer that pressed it.
    popup.hideOrShow();
    QVERIFY(!popup.frameGeometry().intersects(bar));
    QCOMPARE(popup.pos(), QPoint(screen.left(), bar.bottom() + 1));
    // Small from the start (the setting off): already below the bar, so the
    // button does not move when the rows open.
    post({});
    m_settings->values().insert("preferences:notifywindow", "0");
    post({rec(1, "22", "0301234", 5, 2)});
    QVERIFY(popup.isVisible() && !popup.callView()->isVisible());
    const QPoint small = popup.pos();
    popup.hideOrShow();
    QVERIFY(popup.callView()->isVisible());
    QCOMPARE(popup.pos(), small);
    QVERIFY(!popup.frameGeometry().intersects(bar));
    // A bar out of the way: the corner.
    popup.setKeepClear(
        [screen] { return QList<QRect>{QRect(screen.bottomRight() - QPoint(10, 10), QSize(5, 5))}; });
    popup.hideOrShow();
    QCOMPARE(popup.pos(), screen.topLeft());
    post({});
}

QTEST_MAIN(CallViewTest)
#include "callview_test.moc"
