/*
 * Keeps pop-up windows in a screen corner and off given areas. setAnchor, placeAgain and
 * setVisible lead to place(), which collects the screen rectangle, the areas and the window size,
 * lets clearPosition choose a point and moves the window there. The choice works on plain
 * rectangles and needs no shown window. The message window sets its text at once and leaves
 * sizing, placing and showing to the event loop.
 */
#include "client/contacts/qvxttransparentwindow.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

QvxtTransparentWindow::QvxtTransparentWindow(QWidget *parent, const char *name, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
}

// QRect::right() is left + width - 1, so on a desktop spanning 0..1919 a window 250 wide gets x =
// 1919 - 250 = 1669 and covers 1669..1918.
QPoint QvxtTransparentWindow::cornerPosition(const QRect &r, const QSize &size, int corner,
                                             const QPoint &previous)
{
    switch (corner) {
    case 0:
        return {r.left(), r.top()};
    case 1:
        return {r.right() - size.width(), r.top()};
    case 2:
        return {r.right() - size.width(), r.bottom() - size.height()};
    case 3:
        return {r.left(), r.bottom() - size.height()};
    default:
        return previous;
    }
}

namespace
{

bool coversAny(const QRect &rect, const QList<QRect> &areas)
{
    return std::any_of(areas.begin(), areas.end(),
                       [&rect](const QRect &area) { return !area.isEmpty() && rect.intersects(area); });
}

// The point moved down (or up) past each area the window covers, until it
// covers none: every step ends beyond one area, so each area is passed once.
QPoint moveOff(QPoint at, const QSize &size, bool down, const QList<QRect> &areas)
{
    for (qsizetype step = 0; step < areas.size(); ++step) {
        const QRect rect(at, size);
        const auto hit = std::find_if(areas.begin(), areas.end(), [&rect](const QRect &area) {
            return !area.isEmpty() && rect.intersects(area);
        });
        if (hit == areas.end())
            break;
        // Going up, the window's last row ends just above the area: with a top of 1040 and a
        // height of 50, y becomes 990 and the rows are 990..1039.
        at.setY(down ? hit->bottom() + 1 : hit->top() - size.height());
    }
    return at;
}

// The point moved the least that puts the window inside the desktop; a
// window larger than the desktop keeps its top left corner on it.
QPoint pullOnto(const QRect &desktop, const QSize &size, QPoint at)
{
    // The outer max makes the left edge win when the window is wider than the desktop. The + 1
    // offsets the inclusive right(), so a pulled window may touch the edge, unlike one placed in a
    // corner.
    at.setX(std::max(desktop.left(), std::min(at.x(), desktop.right() + 1 - size.width())));
    at.setY(std::max(desktop.top(), std::min(at.y(), desktop.bottom() + 1 - size.height())));
    return at;
}

qint64 coveredArea(const QRect &rect, const QList<QRect> &areas)
{
    // A spot under two overlapping areas counts twice.
    qint64 sum = 0;
    for (const QRect &area : areas) {
        const QRect common = rect.intersected(area);
        if (!area.isEmpty() && !common.isEmpty())
            sum += qint64(common.width()) * common.height();
    }
    return sum;
}

} // namespace

QPoint QvxtTransparentWindow::clearPosition(const QRect &desktop, const QSize &size, int corner,
                                            const QPoint &previous, const QList<QRect> &keepClear)
{
    const QPoint at = cornerPosition(desktop, size, corner, previous);
    // A number outside 0..3 has no opposite corners to try, so its point is returned even if it
    // covers an area.
    if (!coversAny(QRect(at, size), keepClear) || corner < 0 || corner > 3)
        return at;
    // Corner 2, for example, tries upwards first, then corners 1, 3 and 0, and downwards last.
    const bool bottom = corner >= 2;
    // Corners by number: 3 - corner is the other corner on the same side,
    // corner ^ 1 the same edge's other corner.
    const QPoint candidates[] = {
        moveOff(at, size, !bottom, keepClear),
        cornerPosition(desktop, size, 3 - corner, previous),
        cornerPosition(desktop, size, corner ^ 1, previous),
        cornerPosition(desktop, size, 3 - (corner ^ 1), previous),
        moveOff(at, size, bottom, keepClear),
    };
    // Each candidate pulled onto the desktop (a place moved off the areas
    // may lie past its edge); the first that covers nothing, else the one
    // that covers least: a pop-up off the screen hides its rows for good,
    // one over a bar only for as long as it shows.
    QPoint best;
    // -1 means no candidate is held yet; the strict comparison below leaves a tie to the earlier
    // one.
    qint64 bestCovered = -1;
    for (const QPoint &candidate : candidates) {
        const QPoint onDesktop = pullOnto(desktop, size, candidate);
        const qint64 covered = coveredArea(QRect(onDesktop, size), keepClear);
        if (covered == 0)
            return onDesktop;
        if (bestCovered < 0 || covered < bestCovered) {
            best = onDesktop;
            bestCovered = covered;
        }
    }
    return best;
}

void QvxtTransparentWindow::place()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->availableGeometry() : QRect();
    // Calling an unset std::function would throw, hence the test.
    const QList<QRect> keepClear = m_keepClear ? m_keepClear() : QList<QRect>();
    const QPoint at = clearPosition(desktop, placementSize(), m_anchor, QPoint(m_x, m_y), keepClear);
    if (at != pos())
        qCDebug(lcClient).noquote() << QStringLiteral("%1: at %2,%3")
                                           .arg(QLatin1String(metaObject()->className()))
                                           .arg(at.x())
                                           .arg(at.y());
    // The stored point is what an anchor outside 0..3 falls back to at the next placement.
    m_x = at.x();
    m_y = at.y();
    move(m_x, m_y);
}

void QvxtTransparentWindow::placeAgain()
{
    // A hidden window can wait, since setVisible places it before it appears.
    if (isVisible())
        place();
}

void QvxtTransparentWindow::setAnchor(int corner)
{
    m_anchor = corner;
    place();
}

void QvxtTransparentWindow::setVisible(bool visible)
{
    if (visible)
        place();
    QWidget::setVisible(visible);
}

void QvxtTransparentWindow::show()
{
    setVisible(true);
}

void QvxtTransparentWindow::hide()
{
    setVisible(false);
}

QvxtMessageWindow::QvxtMessageWindow() : QvxtTransparentWindow(nullptr, nullptr, kPopupFlags)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("text"));
    m_label->setMargin(5);
    m_label->setMinimumSize(m_labelSize);
    layout->addWidget(m_label);
    auto *close = new QPushButton(QIcon(GlobalObjects::pixmap(QStringLiteral("close.png"))), QString(), this);
    close->setObjectName(QStringLiteral("close"));
    close->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(close);
    layout->addSpacing(5);
    connect(close, &QPushButton::clicked, this, &QvxtMessageWindow::pushed_close);
    installEventFilter(this);
}

void QvxtMessageWindow::showMessage(const QString &text)
{
    m_label->setText(text);
    // The window is the timer's context object, so the call is dropped if the window is destroyed
    // first. Two messages in quick succession run doShow twice, both times with the later text.
    QTimer::singleShot(0, this, &QvxtMessageWindow::doShow);
}

QString QvxtMessageWindow::text() const
{
    return m_label->text();
}

void QvxtMessageWindow::doShow()
{
    // The order matters: the layout must take in the new text before adjustSize can fit the window
    // to it, and placement judges by that size. A corner computed earlier would belong to the
    // previous text's size.
    layout()->activate();
    adjustSize();
    setAnchor(m_corner);
    show();
}

void QvxtMessageWindow::pushed_close()
{
    // Only this path emits closed(); a plain hide() does not.
    hide();
    emit closed();
}

// The constructor installs the window as its own filter. Presses are reported but not consumed,
// and buttons other than left and right emit nothing.
bool QvxtMessageWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            emit activated();
        else if (mouse->button() == Qt::RightButton)
            emit activatedRight();
    }
    return QvxtTransparentWindow::eventFilter(watched, event);
}
