/*
 * Places a window, counted with its frame, inside a screen's available area. keepOnScreen() picks
 * the area, fitIntoArea() computes size and position, and windowFrame() supplies the margins that
 * turn one rectangle into the other.
 */
#include "client/core/screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QMargins windowFrame(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    if (!window->isVisible() || outer == inner)
        return kFrameAllowance;
    // An outer left of 100 and an inner left of 108 give a left margin of 8.
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void fitIntoArea(QWidget *window, const QRect &area, bool centre)
{
    const QMargins frame = windowFrame(window);
    const QSize room = area.size().shrunkBy(frame);
    // An area 800 wide with margins of 8 and 8 leaves 784, so a width of 900 becomes 784. The
    // minimum is cut to the room as well, so it cannot raise the result above it.
    const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize().boundedTo(room));
    if (size != window->size())
        window->resize(size);
    QRect outer(window->pos(), size.grownBy(frame));
    if (centre)
        outer.moveCenter(area.center());
    // Right and bottom first, so a frame larger than the area keeps its
    // title bar on the screen.
    if (outer.right() > area.right())
        outer.moveRight(area.right());
    if (outer.bottom() > area.bottom())
        outer.moveBottom(area.bottom());
    if (outer.left() < area.left())
        outer.moveLeft(area.left());
    if (outer.top() < area.top())
        outer.moveTop(area.top());
    // A top-level window's position is that of its frame.
    window->move(outer.topLeft());
}

void keepOnScreen(QWidget *window, bool centre)
{
    const QScreen *screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Without a screen the window stays as it is.
    if (screen)
        fitIntoArea(window, screen->availableGeometry(), centre);
}
