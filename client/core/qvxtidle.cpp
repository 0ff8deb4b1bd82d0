/*
 * Runs one restartable countdown fed by an application-wide event filter. Input, a new timeout and
 * the end of a suspension all lead to restartTimer(), the one place that starts the timer, so the
 * suspended flag and the timeout are checked there. The same filter hands freshly polished widgets
 * to track().
 */
#include "client/core/qvxtidle.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

QvxtIdle::QvxtIdle(QObject *parent, const char *name) : QObject(parent), m_timer(new QTimer(this))
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QvxtIdle::timeout);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        for (QWidget *w : app->allWidgets())
            track(w);
    }
    QCoreApplication::instance()->installEventFilter(this);
}

QvxtIdle::~QvxtIdle()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    for (const QPointer<QWidget> &w : m_tracked)
        if (w)
            w->setMouseTracking(false);
}

bool QvxtIdle::isRunning() const
{
    return m_timer->isActive();
}

// Widgets that already track the mouse stay off the list, so the destructor does not switch off
// tracking that was set elsewhere, and a second polish adds no duplicate.
void QvxtIdle::track(QWidget *widget)
{
    if (widget->hasMouseTracking())
        return;
    widget->setMouseTracking(true);
    // Short-lived widgets (menus, dialogs) leave empty guards behind.
    if (m_tracked.size() >= 256)
        m_tracked.removeIf([](const QPointer<QWidget> &w) { return w.isNull(); });
    m_tracked.append(widget);
}

void QvxtIdle::setIdleTimeout(int seconds)
{
    m_timeout = seconds;
    restartTimer();
}

void QvxtIdle::restartTimer()
{
    if (m_suspended)
        return;
    // A timeout of 300 starts 300000 ms; zero or less stops the countdown.
    if (m_timeout > 0)
        m_timer->start(m_timeout * 1000);
    else
        m_timer->stop();
}

void QvxtIdle::suspend(bool b)
{
    if (b == m_suspended)
        return;
    m_suspended = b;
    if (b)
        m_timer->stop();
    else
        restartTimer();
}

bool QvxtIdle::eventFilter(QObject *watched, QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
        restartTimer();
        break;
    case QEvent::Polish:
        if (watched->isWidgetType())
            track(static_cast<QWidget *>(watched));
        break;
    default:
        break;
    }
    // False lets each event go on to its receiver.
    return false;
}
