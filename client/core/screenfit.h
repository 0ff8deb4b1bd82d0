// Where a top-level window opens: wholly inside the available area of a
// screen (the screen without its panels), its window-manager frame
// included, so that no title bar, status line or lower frame lies past an
// edge.  Before a window is first shown its frame is unknown on X11; a
// typical frame (kFrameAllowance) stands in until then.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

inline constexpr QMargins kFrameAllowance(8, 40, 8, 8);

// The window's frame: the real one once the window manager drew it, else
// the allowance.
QMargins windowFrame(const QWidget *window);
// Moves the window, and shrinks it where the area is smaller, so that its
// frame lies within the area; centred in the area when centre is true.
void fitIntoArea(QWidget *window, const QRect &area, bool centre = false);
// fitIntoArea with the available area of the screen the window is on (the
// primary screen when it is on none).
void keepOnScreen(QWidget *window, bool centre = false);
