// One command, many places: the buttons, menu items and shortcuts an action
// creates follow its enabled state; text and icon changes reach the buttons
// but not menu items; each use emits activated() once.
#include "client/core/qvxtaction.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

// Checks that a QvxtAction keeps the widgets it has created in step with itself and that using one
// of them reaches its signal and its receiver. Receiver counts slot calls while a QSignalSpy
// counts activated(), so a doubled or missing connection shows as a wrong number. Most tests click
// buttons or trigger menu items on a window that is never shown. The shortcut test needs a shown
// and active window, because there the keyboard focus decides which action fires.
class Receiver : public QObject
{
    Q_OBJECT
  public:
    int calls = 0;
  public slots:
    void run() { ++calls; }
};

class ActionTest : public QObject
{
    Q_OBJECT
  private slots:
    void everyPlaceActivatesOnce();
    void enabledReachesEveryPlace();
    void textAndIconSkipMenuItems();
    void withoutReceiverCallsNothing();
    void shortcutsActOnlyInsideTheirWindow();
};

void ActionTest::everyPlaceActivatesOnce()
{
    QWidget window;
    Receiver r;
    QvxtAction action(&window, "tip", QIcon(), "text", &r, SLOT(run()), QKeySequence("Alt+W"));
    QSignalSpy activated(&action, &QvxtAction::activated);
    QPushButton *push = action.createPushButton(&window);
    QToolButton *tool = action.createToolButton(&window, true, true, false, QSizePolicy());
    QMenu menu;
    action.addToMenu(&menu);
    action.addToMenu(&menu); // twice: two items
    QCOMPARE(menu.actions().size(), 2);
    // The menu text carries the key after a tab, which Qt menus show in the shortcut column.
    QCOMPARE(menu.actions()[0]->text(), QString("text\tAlt+W"));
    QCOMPARE(tool->toolTip(), QString("tip"));

    push->click();
    tool->click();
    menu.actions()[1]->trigger();
    // One use each of the push button, the tool button and the second menu item gives three
    // signals and three slot calls.
    QCOMPARE(activated.count(), 3);
    QCOMPARE(r.calls, 3);
    // Ordinary clicks do not switch the action on; only after setToggleButton(true) does a click
    // change isOn().
    QVERIFY(!action.isOn());
    action.setToggleButton(true);
    push->click();
    QVERIFY(action.isOn());
    // Without a parent no button is made and the result is null, so callers that may pass null
    // must check it.
    QVERIFY(!action.createPushButton(nullptr));
    QVERIFY(!action.createMainToolButton(nullptr, false, false));
}

void ActionTest::enabledReachesEveryPlace()
{
    QWidget window;
    QvxtAction action(&window, "tip", QIcon(), "text", nullptr, nullptr, QKeySequence("Alt+F"));
    QPushButton *push = action.createPushButton(&window);
    QToolButton *tool = action.createToolButton(&window, true, true, false, QSizePolicy());
    // This adds a shortcut beside the one for Alt+F and does not replace it. The two buttons share
    // theirs, which makes two in total.
    action.setAccel(QKeySequence("F5"));
    auto *menu = new QMenu;
    QMenu kept;
    action.addToMenu(menu);
    action.addToMenu(&kept);
    delete menu; // a menu deleted earlier is skipped
    action.setEnabled(false);
    QVERIFY(!push->isEnabled());
    QVERIFY(!tool->isEnabled());
    QCOMPARE(action.menuItems().size(), 1);
    QVERIFY(!kept.actions()[0]->isEnabled());
    QCOMPARE(action.shortcuts().size(), 2); // the buttons' key (once) and F5
    for (QShortcut *s : action.shortcuts())
        QVERIFY(!s->isEnabled());
    // Created while disabled: push and main tool buttons follow at once,
    // the plain tool button only from the next change.
    QVERIFY(!action.createPushButton(&window)->isEnabled());
    QVERIFY(!action.createMainToolButton(&window, false, false)->isEnabled());
    QToolButton *late = action.createToolButton(&window, true, true, false, QSizePolicy());
    QVERIFY(late->isEnabled());
    // This change also has to reach the items and shortcuts that were disabled above.
    action.setEnabled(true);
    QVERIFY(kept.actions()[0]->isEnabled());
    for (QShortcut *s : action.shortcuts())
        QVERIFY(s->isEnabled());
}

void ActionTest::textAndIconSkipMenuItems()
{
    QWidget window;
    QvxtAction action(&window, "tip", QIcon(), "hangup");
    QMenu menu;
    action.addToMenu(&menu);
    QPushButton *push = action.createPushButton(&window);
    QToolButton *tool = action.createToolButton(&window, true, true, false, QSizePolicy());
    QPixmap red(8, 8);
    red.fill(Qt::red);
    // The changes come after the widgets exist, so they test the passing on of new values and not
    // the values used at creation.
    action.setText("reject");
    action.setToolTip("tip2");
    action.setIconSet(QIcon(red));
    QCOMPARE(push->text(), QString("reject"));
    QCOMPARE(tool->text(), QString("reject"));
    QCOMPARE(tool->toolTip(), QString("tip2"));
    QVERIFY(!tool->icon().isNull());
    // A menu item keeps the text and icon it had when it was added, so a new text needs a new
    // item.
    QCOMPARE(menu.actions()[0]->text(), QString("hangup"));
    QVERIFY(menu.actions()[0]->icon().isNull());
}

void ActionTest::withoutReceiverCallsNothing()
{
    QWidget window;
    Receiver r;
    // A receiver without a slot is not connected. The signal is still emitted, and code can
    // connect to it by itself, as done below.
    QvxtAction action(&window, "", QIcon(), "x", &r, nullptr);
    QSignalSpy activated(&action, &QvxtAction::activated);
    action.activate();
    QCOMPARE(activated.count(), 1);
    QCOMPARE(r.calls, 0);
    // The second activation raises the count to 1 and not 2, as the first one reached no slot.
    connect(&action, &QvxtAction::activated, &r, &Receiver::run);
    action.activate();
    QCOMPARE(r.calls, 1);
}

void ActionTest::shortcutsActOnlyInsideTheirWindow()
{
    // Two panes of one window both use "P": each acts only with the focus inside it.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *left = new QWidget;
    auto *right = new QWidget;
    auto *leftEdit = new QLineEdit(left);
    auto *rightEdit = new QLineEdit(right);
    layout->addWidget(left);
    layout->addWidget(right);
    QvxtAction a(left, "", QIcon(), "a", nullptr, nullptr, QKeySequence("Ctrl+P"));
    QvxtAction b(right, "", QIcon(), "b", nullptr, nullptr, QKeySequence("Ctrl+P"));
    // Called without a key, it makes a shortcut from the one given to the constructor, so no
    // button is needed.
    a.setAccel();
    b.setAccel();
    QSignalSpy aFired(&a, &QvxtAction::activated);
    QSignalSpy bFired(&b, &QvxtAction::activated);
    window.show();
    window.activateWindow();
    // Key presses reach shortcuts only in an active window, and the window system activates it
    // with some delay.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    leftEdit->setFocus();
    QTest::keyClick(leftEdit, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(aFired.count(), 1);
    QCOMPARE(bFired.count(), 0);
    rightEdit->setFocus();
    QTest::keyClick(rightEdit, Qt::Key_P, Qt::ControlModifier);
    // The left count stays at 1 while the right one rises, so the same key did not fire both
    // actions.
    QCOMPARE(aFired.count(), 1);
    QCOMPARE(bFired.count(), 1);
    // Even with the focus in its own pane a disabled action ignores the key, and its count remains
    // 1.
    a.setEnabled(false);
    leftEdit->setFocus();
    QTest::keyClick(leftEdit, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(aFired.count(), 1);
}

QTEST_MAIN(ActionTest)
#include "qvxtaction_test.moc"
