#include "client/core/heldkeys.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace
{

HeldKeys *g_heldKeys = nullptr;

// The physical key where the window system names it: a release may carry
// another key code than its press (a modifier let go in between).
quint32 keyOf(const QKeyEvent *event)
{
    return event->nativeScanCode() ? 0x80000000u | event->nativeScanCode() : quint32(event->key());
}

} // namespace

HeldKeys::HeldKeys(QObject *parent) : QObject(parent)
{
    qApp->installEventFilter(this);
    // The release of a key held while another program took the keyboard
    // never comes here.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            m_down.clear();
    });
}

void HeldKeys::install()
{
    if (!g_heldKeys && qApp) {
        g_heldKeys = new HeldKeys(qApp);
        connect(g_heldKeys, &QObject::destroyed, [] { g_heldKeys = nullptr; });
    }
}

bool HeldKeys::isRepeat(const QKeyEvent *event)
{
    if (g_heldKeys && event->timestamp() && g_heldKeys->m_current.time == event->timestamp() &&
        g_heldKeys->m_current.key == keyOf(event))
        return g_heldKeys->m_current.repeat;
    return event->isAutoRepeat();
}

void HeldKeys::pressed(const QKeyEvent *event)
{
    const quint32 key = keyOf(event);
    const ulong time = event->timestamp();
    if (!time) {
        m_current = {key, 0, event->isAutoRepeat()};
        return;
    }
    // The same press again: its override first, then the press, each
    // handed from the window to the focus widget and up to its parents.
    if (m_current.time == time && m_current.key == key)
        return;
    const bool down = m_down.contains(key);
    const bool repeat = event->isAutoRepeat() || down || (m_released.key == key && m_released.time == time);
    m_current = {key, time, repeat};
    if (!down)
        m_down.append(key);
}

void HeldKeys::released(const QKeyEvent *event)
{
    // Qt's mark on a release: the repeat's press follows at once.
    if (event->isAutoRepeat() || !event->timestamp())
        return;
    const quint32 key = keyOf(event);
    m_down.removeAll(key);
    m_released = {key, event->timestamp(), false};
}

bool HeldKeys::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        pressed(static_cast<QKeyEvent *>(event));
        break;
    case QEvent::KeyRelease:
        released(static_cast<QKeyEvent *>(event));
        break;
    case QEvent::Shortcut:
        // Shortcuts fire while their key press is delivered, after its
        // override: that press is the current one.
        if (m_current.repeat)
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
