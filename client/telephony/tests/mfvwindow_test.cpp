// The dial pad against a connection manager logged in at a stand-in CTI
// server: keys pressed during an active call reach the server as DTMF
// commands, without one they are disabled after the next update; the first
// opening centres the pad over its main window, later ones keep its place.
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/telephony/compose.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/mfvwindow.h"
#include "client/telephony/telephonyobjects.h"
#include "client/telephony/tests/callfixture.h"

#include <QFrame>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace callfixture;

class MFVWindowTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void keysSendTonesDuringACall();
    void keysOffWithoutACall();
    void onlyTheTwelveCharacters();
    void firstOpeningCentres();
    void visibilityIsAnnounced();

  private:
    QString tone(char key) const;

    QvxtSettingsManager *m_settings = nullptr;
    ConnectionManager *m_cm = nullptr;
    CtiStandin *m_cti = nullptr;
    QWidget *m_main = nullptr;
    MFVWindow *m_pad = nullptr;
};

void MFVWindowTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_settings->writeEntry("preferences", "client", "11");
    GlobalObjects::settingsManager = m_settings;
    m_cm = new ConnectionManager;
    m_cm->settings_changed({"preferences"});
    TelephonyObjects::connectionManager = m_cm;
    m_cti = new CtiStandin;
    QVERIFY(m_cti->login(m_cm));
    m_main = new QWidget;
    m_main->setGeometry(100, 80, 640, 480);
    m_pad = new MFVWindow(m_main, "mfv");
}

void MFVWindowTest::cleanup()
{
    delete m_main;
    delete m_cti;
    TelephonyObjects::connectionManager = nullptr;
    delete m_cm;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
}

QString MFVWindowTest::tone(char key) const
{
    Compose compose;
    return compose.dtmf("11", QString(QLatin1Char(key))).join(u' ');
}

void MFVWindowTest::keysSendTonesDuringACall()
{
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 5, 1)}));
    QVERIFY(m_pad->keyFrame()->isEnabled());
    m_pad->toggleVisibility(true);
    QVERIFY(QTest::qWaitForWindowExposed(m_pad));
    for (char key : {'5', '*', '#', '0'})
        QTest::mouseClick(m_pad->key(key), Qt::LeftButton);
    QCOMPARE(m_cti->sent(), (QStringList{tone('5'), tone('*'), tone('#'), tone('0')}));
    // Other keys typed into the pad are dropped, and it stays open.
    QTest::keyClick(m_pad, Qt::Key_X);
    QTest::keyClick(m_pad, Qt::Key_Return);
    QCOMPARE(m_cti->sent(), QStringList());
    QVERIFY(m_pad->isVisible());
}

void MFVWindowTest::keysOffWithoutACall()
{
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 5, 1)}));
    QVERIFY(m_pad->keyFrame()->isEnabled());
    // Ringing or held is not an active call.
    for (const ConnectionList &list : {ConnectionList{rec(1, "11", "0301234", 5, 2)},
                                       ConnectionList{rec(1, "11", "0301234", 5, 4)}, ConnectionList{}}) {
        QVERIFY(m_cti->play(m_cm, list));
        QVERIFY(!m_pad->keyFrame()->isEnabled());
        QVERIFY(!m_pad->key('5')->isEnabled());
    }
    m_pad->toggleVisibility(true);
    QTest::mouseClick(m_pad->key('5'), Qt::LeftButton);
    QCOMPARE(m_cti->sent(), QStringList());
}

void MFVWindowTest::onlyTheTwelveCharacters()
{
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 5, 1)}));
    const QString keys = "0123456789*#";
    QStringList expected;
    for (QChar c : keys) {
        QPushButton *button = m_pad->key(c.toLatin1());
        QVERIFY(button);
        QCOMPARE(button->text(), QString(c));
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        // Typing the character while the pad is active presses the key.
        QCOMPARE(button->shortcut(), QKeySequence(QString(c)));
        m_pad->sendDigit(c.toLatin1());
        expected << tone(c.toLatin1());
    }
    for (char other : {'A', 'D', ',', 'p', '\n', '\0'})
        m_pad->sendDigit(other);
    QCOMPARE(m_cti->sent(), expected);
}

void MFVWindowTest::firstOpeningCentres()
{
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
    const QRect main = m_main->geometry();
    m_pad->toggleVisibility(true);
    QVERIFY(m_pad->isVisible());
    QCOMPARE(m_pad->pos(), QPoint(main.x() + main.width() / 2 - m_pad->width() / 2,
                                  main.y() + main.height() / 2 - m_pad->height() / 2));
    // Moved by the user, closed and opened again: it stays where it was left.
    m_pad->move(20, 30);
    m_pad->toggleVisibility(false);
    m_pad->toggleVisibility(true);
    QCOMPARE(m_pad->pos(), QPoint(20, 30));
}

void MFVWindowTest::visibilityIsAnnounced()
{
    QSignalSpy visibility(m_pad, &MFVWindow::visibilityChanged);
    m_pad->toggleVisibility(true);
    m_pad->toggleVisibility(true); // already open: nothing announced
    QCOMPARE(visibility.size(), 1);
    QCOMPARE(visibility[0][0].toBool(), true);
    QTest::keyClick(m_pad, Qt::Key_Escape);
    QVERIFY(!m_pad->isVisible());
    m_pad->toggleVisibility(true);
    QTest::keyClick(m_pad, Qt::Key_F9);
    QVERIFY(!m_pad->isVisible());
    m_pad->toggleVisibility(true);
    m_pad->close(); // the window frame's close
    QVERIFY(!m_pad->isVisible());
    QList<bool> states;
    for (const QList<QVariant> &args : visibility)
        states << args[0].toBool();
    QCOMPARE(states, (QList<bool>{true, false, true, false, true, false}));
}

QTEST_MAIN(MFVWindowTest)
#include "mfvwindow_test.moc"
