// The connection picture against a connection manager fed with recorded
// lists through a stand-in CTI server: the tree on its grid, line colours,
// clicks, drags and keys and the commands they send, hover tips, coalesced
// redraws; and the busy feedback's cursor frames.
#include "client/core/actionbouncer.h"
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/heldkeys.h"
#include "client/core/jxsock_cfg.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/tests/heldkey.h"
#include "client/telephony/compose.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/connectionviewer.h"
#include "client/telephony/extensionaction.h"
#include "client/telephony/tests/callfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsLineItem>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

using namespace callfixture;

class ViewerTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyAndOffHook();
    void activeExternalAndHeldInternal();
    void clickDragAndBusyFeedback();
    void keysSwitchAndAnswer();
    void heldKeyActsOnce_data();
    void heldKeyActsOnce();
    void textOnAViewWithoutCallsIsANumber();
    void ownBoxDraggedAwayHangsUp();
    void largePictureScrollsIntoReach();
    void pictureShrinksToFit();
    void tipsNeedThreeGroups();
    void burstGivesOneRedraw();
    void coloursAndFontFromSettings();
    void bouncerFrames();
    void bouncerPopsEveryCursor();

  private:
    // Plays the list and waits for the redraw that follows it.
    void show(const ConnectionList &list);
    QPoint centreOf(const ExtensionAction *g) const;

    QvxtSettingsManager *m_settings = nullptr;
    CfgManager *m_cfg = nullptr;
    ConnectionManager *m_cm = nullptr;
    CtiStandin *m_cti = nullptr;
    ConnectionViewer *m_viewer = nullptr;
};

void ViewerTest::initTestCase()
{
    HeldKeys::install();
}

void ViewerTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_settings->writeEntry("preferences", "client", "11");
    m_cfg = new CfgManager;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::cfgManager = m_cfg;
    lineAccessPrefix = "0";
    m_cm = new ConnectionManager;
    m_cm->settings_changed({"preferences", "system"});
    m_cti = new CtiStandin;
    QVERIFY(m_cti->login(m_cm));
    m_viewer = new ConnectionViewer(nullptr, m_cm);
    connect(m_cm, &ConnectionManager::update, m_viewer, &ConnectionViewer::paint_screen);
    m_viewer->resize(600, 320);
    m_viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_viewer));
}

void ViewerTest::cleanup()
{
    delete m_viewer;
    delete m_cm;
    delete m_cti;
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::cfgManager = nullptr;
    delete m_cfg;
    delete m_settings;
}

void ViewerTest::show(const ConnectionList &list)
{
    // Counted from the manager's update on: a redraw of a resize (a scroll
    // bar that came or went) may run while the list is on its way.
    QVERIFY(m_cti->play(m_cm, list));
    const int before = m_viewer->redrawCount();
    QVERIFY(QTest::qWaitFor([&] { return m_viewer->redrawCount() > before; }, 10000));
}

QPoint ViewerTest::centreOf(const ExtensionAction *g) const
{
    const QGraphicsItem *box = g->item("box");
    const QPointF centre = box->pos() + static_cast<const QvxtCanvasRoundRectangle *>(box)->rect().center();
    return m_viewer->mapFromScene(centre);
}

void ViewerTest::emptyAndOffHook()
{
    show({});
    QVERIFY(m_viewer->groups().isEmpty());
    QVERIFY(m_viewer->lines().isEmpty());
    // Off hook without a call: the own box alone.
    show({rec(1, "11", "", 0, 7, false, true)});
    QCOMPARE(m_viewer->groups().size(), 1);
    QCOMPARE(m_viewer->groups()[0]->typeName(), QString("ExtensionActionInit"));
    QCOMPARE(m_viewer->groups()[0]->callId(), 11);
    QVERIFY(m_viewer->lines().isEmpty());
    // Calls of other extensions only: nothing.
    show({rec(1, "22", "0301234", 5, 1)});
    QVERIFY(m_viewer->groups().isEmpty());
}

void ViewerTest::activeExternalAndHeldInternal()
{
    show(scene::activeExternalHeldInternal());
    const QList<ExtensionAction *> &g = m_viewer->groups();
    QCOMPARE(g.size(), 3);
    // Post-order: the parties first, the own extension last.
    QCOMPARE(g[0]->typeName(), QString("ExtensionActionCalled"));
    QCOMPARE(g[0]->peerText(), QString("0301234"));
    QCOMPARE(g[0]->callId(), 5);
    QCOMPARE(g[0]->position(), QPoint(0, 1));
    QCOMPARE(g[1]->peerText(), QString("#22"));
    QCOMPARE(g[1]->callId(), 6);
    QCOMPARE(g[1]->position(), QPoint(2, 1));
    QCOMPARE(g[2]->typeName(), QString("ExtensionActionInit"));
    QCOMPARE(g[2]->position(), QPoint(1, 0));

    const QList<QGraphicsLineItem *> lines = m_viewer->lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0]->pen().color(), QColor("#ff0000"));
    QCOMPARE(lines[1]->pen().color(), QColor("#ffcc00"));
    QCOMPARE(lines[0]->pen().width(), 5);
    QCOMPARE(lines[0]->pen().capStyle(), Qt::RoundCap);

    // Pixels: P = 50, so boxes are 90 high, rows 130 apart, lines from 5
    // below the own box to 5 above the party's.
    const auto *own = static_cast<QvxtCanvasRoundRectangle *>(g[2]->item("box"));
    const auto *first = static_cast<QvxtCanvasRoundRectangle *>(g[0]->item("box"));
    const auto *third = static_cast<QvxtCanvasRoundRectangle *>(g[1]->item("box"));
    const int w = int(own->rect().width());
    QVERIFY(w >= 90);
    QCOMPARE(int(own->rect().height()), 90);
    QCOMPARE(own->pos().y(), 10.0);
    QCOMPARE(first->pos().y(), 140.0);
    QCOMPARE(own->pos().x() - first->pos().x(), double(w));
    QCOMPARE(third->pos().x() - first->pos().x(), double(2 * w)); // an empty column between them
    // Centred: three columns in the middle of the visible width.
    const int m = 10 + (m_viewer->viewport()->width() - 20 - 3 * w) / 2;
    QCOMPARE(int(first->pos().x()), m);
    QCOMPARE(lines[0]->line().p1(), QPointF(m + w + w / 2, 105));
    QCOMPARE(lines[0]->line().p2(), QPointF(m + w / 2, 135));
    // Picture above the name, both over the box; every box in the light frame.
    QCOMPARE(g[0]->item("picture")->zValue(), 1.0);
    QVERIFY(g[0]->item("name")->isVisible());
    QCOMPARE(first->pen().color(), QColor(204, 204, 204));
    QCOMPARE(first->pen().width(), 3);
}

void ViewerTest::clickDragAndBusyFeedback()
{
    show(scene::incomingRinging());
    QCOMPARE(m_viewer->groups().size(), 2);
    const QPoint party = centreOf(m_viewer->groups()[0]);
    QWidget *vp = m_viewer->viewport();
    // Press and release 50 apart (Manhattan): neither action.
    QTest::mousePress(vp, Qt::LeftButton, {}, party);
    QTest::mouseMove(vp, party + QPoint(30, 20));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, party + QPoint(30, 20));
    QCOMPARE(m_cti->sent(), QStringList());
    QVERIFY(!m_viewer->bouncer()->isActive());
    // A click takes the ringing call; the second click of a double click
    // falls into the busy feedback.
    QTest::mouseClick(vp, Qt::LeftButton, {}, party);
    QTest::mouseClick(vp, Qt::LeftButton, {}, party + QPoint(2, 2));
    QCOMPARE(m_cti->sent(), QStringList({"11 2104001"}));
    QVERIFY(m_viewer->bouncer()->isActive());
    // Dragging the box away rejects the call, busy feedback or not; the
    // hang-up picture follows the pointer meanwhile.
    QTest::mousePress(vp, Qt::LeftButton, {}, party);
    QTest::mouseMove(vp, party + QPoint(60, 40));
    QVERIFY(m_viewer->hangUpPicture()->isVisible());
    QTest::mouseRelease(vp, Qt::LeftButton, {}, party + QPoint(60, 40));
    QVERIFY(!m_viewer->hangUpPicture()->isVisible());
    QCOMPARE(m_cti->sent(), QStringList({"11 2105021"}));
}

void ViewerTest::keysSwitchAndAnswer()
{
    // 11 holds 0301234 (call 5) and talks to 22 (call 6): key 1 switches to the held party.
    const ConnectionList list = {rec(1, "11", "0301234", 5, 4), rec(2, "11", "#22", 6, 1, true, true)};
    show(list);
    QCOMPARE(m_viewer->groups().size(), 3);
    m_viewer->setFocus();
    QTest::keyClick(m_viewer, Qt::Key_1);
    Compose compose;
    QCOMPARE(m_cti->sent(), QStringList({"11 " + compose.switchCall(list[0]).at(1)}));
    // Within the busy feedback the next switch key does nothing.
    QTest::keyClick(m_viewer, Qt::Key_2);
    QCOMPARE(m_cti->sent(), QStringList());
    QMetaObject::invokeMethod(m_viewer, "stop");
    // Key 3 needs four groups.
    QTest::keyClick(m_viewer, Qt::Key_3);
    QCOMPARE(m_cti->sent(), QStringList());

    // With the own group alone key 1 does nothing.
    show({rec(3, "11", "", 0, 7, false, true)});
    QTest::keyClick(m_viewer, Qt::Key_1);
    QCOMPARE(m_cti->sent(), QStringList());

    // Return answers a call ringing at the own extension; Escape asks for a hang-up.
    show(scene::incomingRinging());
    QTest::keyClick(m_viewer, Qt::Key_Return);
    QCOMPARE(m_cti->sent(), QStringList({"11 2104001"}));
    QSignalSpy disconnectAsked(m_viewer, &ConnectionViewer::disconnect);
    QTest::keyClick(m_viewer, Qt::Key_Escape);
    QCOMPARE(disconnectAsked.count(), 1);
}

// A key held down sends its repeats to the view, which may have the focus
// only since a dial moved it here: each press acts once, its repeats do
// nothing, in every shape the window system gives them (heldkey.h; the desk
// tests hold real keys at an X server).  Let go and pressed again, the key
// acts again.
void ViewerTest::heldKeyActsOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<heldkey::Shape>("shape");
    QTest::addColumn<int>("answers");
    QTest::addColumn<int>("hangUps");
    const struct {
        const char *name;
        heldkey::Shape shape;
    } shapes[] = {{"release and press with one time", heldkey::ServerPairs},
                  {"presses alone", heldkey::Detectable},
                  {"marked by Qt", heldkey::Marked}};
    for (const auto &s : shapes) {
        QTest::addRow("Return, %s", s.name) << int(Qt::Key_Return) << s.shape << 1 << 0;
        QTest::addRow("Enter, %s", s.name) << int(Qt::Key_Enter) << s.shape << 1 << 0;
        QTest::addRow("Escape, %s", s.name) << int(Qt::Key_Escape) << s.shape << 0 << 1;
    }
}

void ViewerTest::heldKeyActsOnce()
{
    QFETCH(int, key);
    QFETCH(heldkey::Shape, shape);
    QFETCH(int, answers);
    QFETCH(int, hangUps);
    show(scene::incomingRinging());
    m_viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_viewer));
    m_viewer->setFocus();
    QSignalSpy disconnectAsked(m_viewer, &ConnectionViewer::disconnect);
    const QString text = key == Qt::Key_Escape ? QStringLiteral("\x1b") : QStringLiteral("\r");
    heldkey::hold(m_viewer, key, text, 20, shape);
    const QStringList sent = m_cti->sent();
    QCOMPARE(sent.size(), answers);
    if (answers)
        QCOMPARE(sent.first(), QStringLiteral("11 ") + Compose().answer("11").at(1));
    QCOMPARE(disconnectAsked.count(), hangUps);
    heldkey::hold(m_viewer, key, text, 20, shape);
    QCOMPARE(m_cti->sent().size(), answers);
    QCOMPARE(disconnectAsked.count(), 2 * hangUps);
}

// Without a call of the own extension the view has nothing to switch, park
// or pick up: digits, letters and a paste are a number for the lookup
// field (one line of a paste).  With calls the view's own keys act.
void ViewerTest::textOnAViewWithoutCallsIsANumber()
{
    show({rec(3, "11", "", 0, 7, false, true)});
    m_viewer->setFocus();
    QSignalSpy typed(m_viewer, &ConnectionViewer::typed);
    QTest::keyClicks(m_viewer, "0309961");
    QTest::keyClick(m_viewer, Qt::Key_P);
    QApplication::clipboard()->setText("0309971\n0409972\n");
    QTest::keyClick(m_viewer, Qt::Key_V, Qt::ControlModifier);
    QStringList got;
    for (const QList<QVariant> &args : typed)
        got << args[0].toString();
    QCOMPARE(got, (QStringList{"0", "3", "0", "9", "9", "6", "1", "p", "0309971"}));
    QCOMPARE(m_cti->sent(), QStringList());
    // A call held and one active: key 1 switches, and hands nothing on.
    const ConnectionList list = {rec(1, "11", "0301234", 5, 4), rec(2, "11", "#22", 6, 1, true, true)};
    show(list);
    typed.clear();
    QTest::keyClick(m_viewer, Qt::Key_1);
    QCOMPARE(m_cti->sent(), QStringList({"11 " + Compose().switchCall(list[0]).at(1)}));
    QCOMPARE(typed.size(), 0);
}

void ViewerTest::ownBoxDraggedAwayHangsUp()
{
    show({rec(1, "11", "0301234", 5, 1)});
    const QPoint own = centreOf(m_viewer->groups().last());
    QWidget *vp = m_viewer->viewport();
    // A click on the own box asks for a conference, which two calls would need: nothing.
    QTest::mouseClick(vp, Qt::LeftButton, {}, own);
    QCOMPARE(m_cti->sent(), QStringList());
    QTest::mousePress(vp, Qt::LeftButton, {}, own);
    QTest::mouseMove(vp, own + QPoint(0, 80));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, own + QPoint(0, 80));
    QCOMPARE(m_cti->sent(), QStringList({"11 2105016"}));
}

// A picture more than 2.5 times the size of the view is drawn at 40 % of
// its size and stays centred but reachable: the scene holds every box and the
// scroll bars appear.
void ViewerTest::largePictureScrollsIntoReach()
{
    const struct {
        QSize view;
        bool wide, tall;
    } cases[] = {{{100, 320}, true, false}, {{600, 80}, false, true}, {{100, 80}, true, true}};
    for (const auto &c : cases) {
        m_viewer->resize(c.view);
        show(scene::activeExternalHeldInternal());
        QTRY_COMPARE(m_viewer->horizontalScrollBar()->maximum() > 0, c.wide);
        QTRY_COMPARE(m_viewer->verticalScrollBar()->maximum() > 0, c.tall);
        // The scroll bars settled: no more redraws, the items stay.
        QTest::qWait(200);
        const auto *first = static_cast<QvxtCanvasRoundRectangle *>(m_viewer->groups()[0]->item("box"));
        QCOMPARE(first->pos().x() < 0, c.wide);
        const QRectF scene = m_viewer->scene()->sceneRect();
        for (const ExtensionAction *g : m_viewer->groups()) {
            const QGraphicsItem *box = g->item("box");
            QVERIFY(scene.contains(box->mapRectToScene(box->boundingRect())));
        }
        // Scrolled to the end, the caller's box (the first party) is in view.
        m_viewer->verticalScrollBar()->setValue(m_viewer->verticalScrollBar()->maximum());
        m_viewer->horizontalScrollBar()->setValue(m_viewer->horizontalScrollBar()->minimum());
        const QRect shown =
            m_viewer->mapFromScene(first->mapRectToScene(first->boundingRect())).boundingRect();
        QVERIFY2(m_viewer->viewport()->rect().intersects(shown),
                 qPrintable(QString("%1x%2").arg(c.view.width()).arg(c.view.height())));
    }
}

// A picture up to twice the size of the view is drawn smaller, whole.
// A picture up to 2.5 times the size of the view is drawn smaller, whole.
void ViewerTest::pictureShrinksToFit()
{
    show(scene::activeExternalHeldInternal());
    const QSize views[] = {{600, 400}, {300, 240}, {160, 320}, {600, 110}};
    for (const QSize &view : views) {
        m_viewer->resize(view);
        auto fits = [this] {
            if (m_viewer->groups().size() != 3 || m_viewer->horizontalScrollBar()->maximum() != 0 ||
                m_viewer->verticalScrollBar()->maximum() != 0)
                return false;
            for (const ExtensionAction *g : m_viewer->groups()) {
                const QGraphicsItem *box = g->item("box");
                const QRect shown =
                    m_viewer->mapFromScene(box->mapRectToScene(box->boundingRect())).boundingRect();
                if (!m_viewer->viewport()->rect().contains(shown.adjusted(1, 1, -1, -1)))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("%1x%2").arg(view.width()).arg(view.height())));
    }
}

void ViewerTest::tipsNeedThreeGroups()
{
    show(scene::incomingRinging());
    QTest::mouseMove(m_viewer->viewport(), centreOf(m_viewer->groups()[0]));
    QCOMPARE(m_viewer->toolTip(), QString());
    show({rec(1, "11", "0301234", 5, 4), rec(2, "11", "#22", 6, 1, true, true)});
    QTest::mouseMove(m_viewer->viewport(), centreOf(m_viewer->groups()[0]));
    QCOMPARE(m_viewer->toolTip(), QString("on_click_switching"));
    QTest::mouseMove(m_viewer->viewport(), QPoint(2, 2));
    QCOMPARE(m_viewer->toolTip(), QString());
}

void ViewerTest::burstGivesOneRedraw()
{
    show({});
    const int before = m_viewer->redrawCount();
    for (int i = 0; i < 100; ++i)
        m_cm->new_list_received(i % 2 ? scene::activeExternalHeldInternal() : scene::incomingRinging());
    // No list of the burst is drawn while it comes; the last one once after it.
    QCOMPARE(m_viewer->redrawCount(), before);
    QTRY_COMPARE_WITH_TIMEOUT(m_viewer->redrawCount(), before + 1, 10000);
    QCOMPARE(m_viewer->groups().size(), 3); // the last list
}

void ViewerTest::coloursAndFontFromSettings()
{
    m_settings->writeEntry("statussettings", "busyextcolor", "#00ff00");
    m_settings->writeEntry("statussettings", "holdextcolor", "no colour");
    m_viewer->settings_changed("statussettings");
    QCOMPARE(m_viewer->busyColour(), QColor("#00ff00"));
    QCOMPARE(m_viewer->holdColour(), QColor("#ffcc00")); // unreadable: the default
    QCOMPARE(m_viewer->alertedColour(), QColor("#ffcc00"));
    QCOMPARE(m_viewer->conferenceColour(), QColor("#ffcc00"));
    show(scene::activeExternalHeldInternal());
    QCOMPARE(m_viewer->lines()[0]->pen().color(), QColor("#00ff00"));
    // The legacy 10-field font: weight 50 is the normal weight.
    QFont font = m_viewer->groups()[0]->font();
    QCOMPARE(font.family(), QString("helvetica"));
    QCOMPARE(font.pixelSize(), 12);
    QCOMPARE(font.weight(), QFont::Normal);
    m_settings->writeEntry("statussettings", "font", "helvetica,-1,14,0,75,0,0,0,0,0");
    m_viewer->settings_changed("statussettings");
    QTest::qWait(150);
    QCOMPARE(m_viewer->groups()[0]->font().weight(), QFont::Bold);
}

void ViewerTest::bouncerFrames()
{
    // Frame 4: squares of sides 16 and 20, through rows and columns 8, 23 and 6, 25.
    const QImage f = ActionBouncer::frame(4).toImage().convertToFormat(QImage::Format_Mono);
    auto set = [&f](int x, int y) { return f.pixelIndex(x, y) == f.pixelIndex(8, 8); };
    QVERIFY(f.pixelIndex(8, 8) != f.pixelIndex(16, 16));
    for (QPoint p : {QPoint(8, 8), QPoint(23, 8), QPoint(8, 23), QPoint(15, 23), QPoint(6, 6), QPoint(25, 16),
                     QPoint(16, 25)})
        QVERIFY2(set(p.x(), p.y()), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
    for (QPoint p : {QPoint(16, 16), QPoint(7, 7), QPoint(24, 8), QPoint(9, 9), QPoint(5, 5), QPoint(26, 16)})
        QVERIFY2(!set(p.x(), p.y()), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
    // Frame 0 is one 4-pixel square in the middle; frame 8 the border alone.
    const QImage f0 = ActionBouncer::frame(0).toImage().convertToFormat(QImage::Format_Mono);
    const QImage f8 = ActionBouncer::frame(8).toImage().convertToFormat(QImage::Format_Mono);
    QVERIFY(f0.pixelIndex(14, 14) == f0.pixelIndex(17, 17) && f0.pixelIndex(14, 14) != f0.pixelIndex(0, 0));
    QVERIFY(f8.pixelIndex(0, 0) == f8.pixelIndex(31, 31) && f8.pixelIndex(0, 0) != f8.pixelIndex(16, 16));
}

void ViewerTest::bouncerPopsEveryCursor()
{
    // The active time and the animation are independent; each is waited
    // for as a condition, the active times long enough that no load ends
    // them first.
    ActionBouncer bouncer;
    QVERIFY(!QApplication::overrideCursor());
    bouncer.start(60000, true);
    QVERIFY(bouncer.isActive());
    QVERIFY(QTest::qWaitFor([] { return QApplication::overrideCursor() != nullptr; }, 10000));
    bouncer.start(1, true); // ignored: the first start's time holds
    QVERIFY(QTest::qWaitFor([] { return !QApplication::overrideCursor(); }, 10000));
    QCOMPARE(bouncer.frameCounter(), 0);
    QVERIFY(bouncer.isActive());
    bouncer.stopTimer();
    QVERIFY(!bouncer.isActive());
    // A short active time ends by itself.
    bouncer.start(100, true);
    QVERIFY(QTest::qWaitFor([&] { return !bouncer.isActive(); }, 10000));
    QVERIFY(QTest::qWaitFor([] { return !QApplication::overrideCursor(); }, 10000));
    // stopTimer ends the active time at once; the animation still plays out.
    bouncer.start(60000, true);
    QVERIFY(QTest::qWaitFor([] { return QApplication::overrideCursor() != nullptr; }, 10000));
    bouncer.stopTimer();
    QVERIFY(!bouncer.isActive());
    QVERIFY(QApplication::overrideCursor());
    QVERIFY(QTest::qWaitFor([] { return !QApplication::overrideCursor(); }, 10000));
    QCOMPARE(bouncer.frameCounter(), 0);
}

QTEST_MAIN(ViewerTest)
#include "connectionviewer_test.moc"
