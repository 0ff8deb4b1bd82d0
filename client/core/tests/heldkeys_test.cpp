// A held key acts once a press, in each shape a platform reports its
// repeats: shortcuts (a QShortcut, a QAction's key) fire once, a widget's
// own keys ask HeldKeys, also when the focus moved after the first press;
// a key let go and pressed again acts again.
#include "client/core/heldkeys.h"
#include "client/core/tests/heldkey.h"

#include <QAction>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

namespace
{

// Counts the presses that act: those that are no repeat.  The first one
// gives the focus away, as a dial brings up another view.
class KeyCounter : public QWidget
{
  public:
    int acted = 0;
    QWidget *next = nullptr;

  protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() != Qt::Key_Escape)
            return QWidget::keyPressEvent(e);
        if (!HeldKeys::isRepeat(e)) {
            ++acted;
            if (next)
                next->setFocus();
        }
        e->accept();
    }
};

} // namespace

class HeldKeysTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void shortcutsFireOncePerPress_data();
    void shortcutsFireOncePerPress();
    void widgetKeysActOnceWhereverTheFocusWent_data();
    void widgetKeysActOnceWhereverTheFocusWent();
    void keysWithoutTimeCarryOnlyTheMark();

  private:
    QWidget *m_window = nullptr;
    KeyCounter *m_first = nullptr;
    KeyCounter *m_second = nullptr;
    int m_returns = 0;
    int m_deletes = 0;
};

void HeldKeysTest::initTestCase()
{
    HeldKeys::install();
    HeldKeys::install();
}

void HeldKeysTest::init()
{
    m_window = new QWidget;
    auto *layout = new QVBoxLayout(m_window);
    m_first = new KeyCounter;
    m_second = new KeyCounter;
    for (KeyCounter *w : {m_first, m_second}) {
        w->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(w);
    }
    m_first->next = m_second;
    m_returns = m_deletes = 0;
    auto *dial = new QShortcut(QKeySequence(Qt::Key_Return), m_window);
    connect(dial, &QShortcut::activated, this, [this] { ++m_returns; });
    auto *remove = new QAction(m_window);
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    m_window->addAction(remove);
    connect(remove, &QAction::triggered, this, [this] { ++m_deletes; });
    m_window->show();
    QApplication::setActiveWindow(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_first->setFocus();
}

void HeldKeysTest::cleanup()
{
    delete m_window;
}

void HeldKeysTest::shortcutsFireOncePerPress_data()
{
    QTest::addColumn<heldkey::Shape>("shape");
    QTest::newRow("release and press with one time") << heldkey::ServerPairs;
    QTest::newRow("presses alone") << heldkey::Detectable;
    QTest::newRow("marked by Qt") << heldkey::Marked;
}

void HeldKeysTest::shortcutsFireOncePerPress()
{
    QFETCH(heldkey::Shape, shape);
    heldkey::hold(m_window, Qt::Key_Return, "\r", 20, shape);
    heldkey::hold(m_window, Qt::Key_Delete, "\x7f", 12, shape);
    QCOMPARE(m_returns, 1);
    QCOMPARE(m_deletes, 1);
    // Let go and held again: a new press.
    heldkey::hold(m_window, Qt::Key_Return, "\r", 20, shape);
    heldkey::hold(m_window, Qt::Key_Delete, "\x7f", 12, shape);
    QCOMPARE(m_returns, 2);
    QCOMPARE(m_deletes, 2);
    // Two quick presses are two.
    for (int i = 0; i < 2; ++i) {
        heldkey::press(m_window, Qt::Key_Return, "\r");
        heldkey::release(m_window, Qt::Key_Return, "\r");
    }
    QCOMPARE(m_returns, 4);
}

void HeldKeysTest::widgetKeysActOnceWhereverTheFocusWent_data()
{
    shortcutsFireOncePerPress_data();
}

void HeldKeysTest::widgetKeysActOnceWhereverTheFocusWent()
{
    QFETCH(heldkey::Shape, shape);
    heldkey::hold(m_window, Qt::Key_Escape, "\x1b", 20, shape);
    QCOMPARE(m_first->acted, 1);
    QVERIFY(m_second->hasFocus());
    QCOMPARE(m_second->acted, 0);
    heldkey::hold(m_window, Qt::Key_Escape, "\x1b", 20, shape);
    QCOMPARE(m_second->acted, 1);
}

// Events a program makes (no timestamp) are told apart only by Qt's mark:
// without a time, a release and the next press cannot be paired.
void HeldKeysTest::keysWithoutTimeCarryOnlyTheMark()
{
    QTest::keyClick(m_first, Qt::Key_Escape);
    QTest::keyClick(m_second, Qt::Key_Escape);
    QTest::keyPress(m_second, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b", true);
    QApplication::sendEvent(m_second, &repeat);
    QCOMPARE(m_first->acted, 1);
    QCOMPARE(m_second->acted, 2);
    QTest::keyClick(m_window, Qt::Key_Return);
    QTest::keyClick(m_window, Qt::Key_Return);
    QCOMPARE(m_returns, 2);
}

QTEST_MAIN(HeldKeysTest)
#include "heldkeys_test.moc"
