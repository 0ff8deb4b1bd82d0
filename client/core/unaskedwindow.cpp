/*
 * Watches the whole application's events from the moment an unrequested window is shown until it
 * is armed. During that time each key press restarts a single-shot timer, and keys aimed at the
 * window are swallowed and re-sent to the focus widget of the window that was active before. The
 * timer running out or a click into the window calls arm(), which removes the filter and runs the
 * hook.
 */
#include "client/core/unaskedwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

int UnaskedWindow::quietMs = 1000;

UnaskedWindow::UnaskedWindow(QWidget *window, std::function<void()> armed)
    : QObject(window), m_window(window), m_armedHook(std::move(armed))
{
    // Read before show() puts the new window up, since that may change the active window.
    QWidget *active = QApplication::activeWindow();
    if (active != window)
        m_previous = active;
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &UnaskedWindow::arm);
    qApp->installEventFilter(this);
}

UnaskedWindow *UnaskedWindow::show(QWidget *window, std::function<void()> armed)
{
    auto *guard = new UnaskedWindow(window, std::move(armed));
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    guard->m_quiet.start(quietMs);
    return guard;
}

void UnaskedWindow::arm()
{
    if (m_armed)
        return;
    m_armed = true;
    m_quiet.stop();
    qApp->removeEventFilter(this);
    if (m_armedHook)
        m_armedHook();
}

bool UnaskedWindow::inWindow(QObject *object) const
{
    // The application's filter also sees objects that are no widgets, such as the QWindow a key
    // reaches first, so the type test must precede the cast.
    return object->isWidgetType() && static_cast<QWidget *>(object)->window() == m_window;
}

bool UnaskedWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Still typing: the window waits for a pause.
        if (event->type() == QEvent::KeyPress)
            m_quiet.start(quietMs);
        if (!inWindow(watched))
            break;
        // Meant for the field the user was typing in.
        QWidget *target = m_previous ? m_previous->focusWidget() : nullptr;
        if (target) {
            const auto *key = static_cast<QKeyEvent *>(event);
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           ushort(key->count()));
            // The same press: a held key's repeats are told by its time.
            copy.setTimestamp(key->timestamp());
            // The copy passes this filter again, but its target lies in another window, so it is
            // not redirected twice.
            QCoreApplication::sendEvent(target, &copy);
        }
        return true;
    }
    case QEvent::MouseButtonPress:
        // The user turned to it.
        if (inWindow(watched)) {
            arm();
            m_window->activateWindow();
        }
        break;
    case QEvent::WindowActivate:
        // Handed back once the platform has done activating it.
        if (watched == m_window)
            QTimer::singleShot(0, this, [this] {
                if (!m_armed && m_window->isActiveWindow() && m_previous && m_previous->isVisible())
                    m_previous->activateWindow();
            });
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
