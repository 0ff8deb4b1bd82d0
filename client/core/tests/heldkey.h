// A key held down, delivered as an X server and Qt's xcb layer deliver it
// (seen under Xvfb with auto-repeat on, delay 660 ms, 25 a second): the
// first press, then one repeat every 40 ms, then the release.  Each press
// goes first as a shortcut override (a shortcut may take it), then to the
// focus widget, as the window system's presses do; every event carries the
// server's timestamp.  A held key's repeats come in one of three shapes:
// - ServerPairs: a release and a press with the same timestamp, neither
//   marked (Qt marks them only when the press is already queued while it
//   handles the release, which most of the time it is not);
// - Detectable: presses without releases (the client asked the server for
//   detectable auto-repeat), not marked;
// - Marked: the pairs as Qt marks them when it sees both at once.
// What this cannot show is the timing of the real server's queue; the
// desk tests at an X server hold real keys.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

namespace heldkey
{

enum Shape { ServerPairs, Detectable, Marked };

// The server's clock: later for every key, as the real one is.
inline ulong &clock()
{
    static ulong now = 100000;
    return now;
}

// One event to the focus widget (fallback when nothing has the focus).
inline void deliver(QWidget *fallback, QEvent::Type type, int key, const QString &text, ulong time,
                    bool marked)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
    if (type == QEvent::KeyPress &&
        qt_sendShortcutOverrideEvent(target, time, key, Qt::NoModifier, text, marked))
        return;
    QKeyEvent event(type, key, Qt::NoModifier, text, marked);
    event.setTimestamp(time);
    QApplication::sendEvent(target, &event);
}

inline void press(QWidget *fallback, int key, const QString &text)
{
    deliver(fallback, QEvent::KeyPress, key, text, clock() += 700, false);
}

inline void release(QWidget *fallback, int key, const QString &text)
{
    deliver(fallback, QEvent::KeyRelease, key, text, clock() += 30, false);
}

// The key pressed, repeated repeats times in the shape given, and let go.
inline void hold(QWidget *fallback, int key, const QString &text, int repeats, Shape shape)
{
    press(fallback, key, text);
    ulong time = clock() + 660;
    for (int i = 0; i < repeats; ++i, time += 40) {
        if (shape != Detectable)
            deliver(fallback, QEvent::KeyRelease, key, text, time, shape == Marked);
        deliver(fallback, QEvent::KeyPress, key, text, time, shape == Marked);
    }
    clock() = time;
    release(fallback, key, text);
}

} // namespace heldkey

Q_DECLARE_METATYPE(heldkey::Shape)
