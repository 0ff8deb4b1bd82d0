/*
 * Builds the key pad from one table and turns each key press into a call of sendDigit(). A button,
 * clicked or reached by its shortcut, runs its own slot, the slot passes its fixed character on,
 * and sendDigit() filters it before the connection manager gets it. Separately, the manager's
 * update() runs checkState(), which switches the whole key frame on or off.
 */
#include "client/telephony/mfvwindow.h"

#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace
{

struct KeyRow {
    char character;
    int row;
    int column;
    void (MFVWindow::*slot)();
};

// Grid places count from 0, so '0' sits in the middle of the fourth row. Adding a key here also
// needs its slot and its character in sendDigit().
constexpr KeyRow kKeys[] = {
    {'1', 0, 0, &MFVWindow::clicked_1}, {'2', 0, 1, &MFVWindow::clicked_2},
    {'3', 0, 2, &MFVWindow::clicked_3}, {'4', 1, 0, &MFVWindow::clicked_4},
    {'5', 1, 1, &MFVWindow::clicked_5}, {'6', 1, 2, &MFVWindow::clicked_6},
    {'7', 2, 0, &MFVWindow::clicked_7}, {'8', 2, 1, &MFVWindow::clicked_8},
    {'9', 2, 2, &MFVWindow::clicked_9}, {'*', 3, 0, &MFVWindow::clicked_star},
    {'0', 3, 1, &MFVWindow::clicked_0}, {'#', 3, 2, &MFVWindow::clicked_hash},
};

} // namespace

MFVWindow::MFVWindow(QWidget *parent, const char *name) : QWidget(parent, Qt::Tool)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_keyFrame = new QFrame(this);
    outer->addWidget(m_keyFrame);
    auto *grid = new QGridLayout(m_keyFrame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (const KeyRow &k : kKeys) {
        const QString text(QLatin1Char(k.character));
        auto *button = new QPushButton(text, m_keyFrame);
        button->setObjectName(QStringLiteral("key_") + text);
        button->setShortcut(QKeySequence(text));
        // Without focus on a button, Escape and F9 reach the window's keyPressEvent(), and the
        // space bar cannot repeat the key clicked last.
        button->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(button, k.row, k.column);
        connect(button, &QPushButton::clicked, this, k.slot);
    }
    setWindowTitle(tr("caption"));
    adjustSize();
    if (ConnectionManager *cm = TelephonyObjects::connectionManager)
        connect(cm, &ConnectionManager::update, this, &MFVWindow::checkState);
}

QPushButton *MFVWindow::key(char character) const
{
    // Relies on the object names given in the constructor; a character without a button finds
    // nothing and gives null.
    return m_keyFrame->findChild<QPushButton *>(QStringLiteral("key_") + QLatin1Char(character));
}

// strchr() also finds the terminating zero of its string, so '\0' needs its own test. Without a
// connection manager the digit is dropped silently.
void MFVWindow::sendDigit(char key)
{
    // Only the pad's own twelve characters become tones.
    if (key == '\0' || !std::strchr("0123456789*#", key))
        return;
    if (ConnectionManager *cm = TelephonyObjects::connectionManager)
        cm->sendDtmf(key);
}

void MFVWindow::toggleVisibility(bool show)
{
    // Emitted only on a real change and before it happens, so a directly connected receiver still
    // sees the old isVisible().
    if (isVisible() != show)
        emit visibilityChanged(show);
    if (m_firstShow) {
        if (QWidget *p = parentWidget()) {
            const QRect frame = p->geometry();
            // Centres the pad over its parent on the first call only; later calls leave it where
            // the user moved it. A parent at x 100, 800 wide, and a pad 200 wide give 100 + 400 -
            // 100 = 400.
            move(frame.x() + frame.width() / 2 - width() / 2, frame.y() + frame.height() / 2 - height() / 2);
        }
        m_firstShow = false;
    }
    if (show) {
        QWidget::show();
        activateWindow();
        raise();
    } else {
        QWidget::hide();
    }
}

void MFVWindow::checkState()
{
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    // Disabling the frame disables its buttons and their shortcuts with it. No manager counts as
    // no call.
    m_keyFrame->setEnabled(cm && cm->hasActiveCall());
}

void MFVWindow::clicked_0()
{
    sendDigit('0');
}
void MFVWindow::clicked_1()
{
    sendDigit('1');
}
void MFVWindow::clicked_2()
{
    sendDigit('2');
}
void MFVWindow::clicked_3()
{
    sendDigit('3');
}
void MFVWindow::clicked_4()
{
    sendDigit('4');
}
void MFVWindow::clicked_5()
{
    sendDigit('5');
}
void MFVWindow::clicked_6()
{
    sendDigit('6');
}
void MFVWindow::clicked_7()
{
    sendDigit('7');
}
void MFVWindow::clicked_8()
{
    sendDigit('8');
}
void MFVWindow::clicked_9()
{
    sendDigit('9');
}
void MFVWindow::clicked_hash()
{
    sendDigit('#');
}
void MFVWindow::clicked_star()
{
    sendDigit('*');
}

void MFVWindow::keyPressEvent(QKeyEvent *event)
{
    // Other keys are dropped: the pad sends only its own twelve.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F9)
        toggleVisibility(false);
    event->accept();
}

void MFVWindow::closeEvent(QCloseEvent *event)
{
    // Closing through the window frame does not pass toggleVisibility(), so the change is
    // announced here. hide() sends no close event, so toggleVisibility(false) does not announce
    // twice.
    emit visibilityChanged(false);
    QWidget::closeEvent(event);
}
