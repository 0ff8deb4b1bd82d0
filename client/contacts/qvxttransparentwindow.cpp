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

QvxtTransparentWindow::QvxtTransparentWindow(QWidget *parent, const char *name, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
}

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

QPoint QvxtTransparentWindow::clearPosition(const QRect &desktop, const QSize &size, int corner,
                                            const QPoint &previous, const QRect &keepClear)
{
    const QPoint at = cornerPosition(desktop, size, corner, previous);
    if (keepClear.isEmpty() || !QRect(at, size).intersects(keepClear) || corner < 0 || corner > 3)
        return at;
    const bool bottom = corner >= 2;
    const QPoint above(at.x(), keepClear.top() - size.height());
    const QPoint below(at.x(), keepClear.bottom() + 1);
    // Corners by number: 3 - corner is the other corner on the same side,
    // corner ^ 1 the same edge's other corner.
    const QPoint candidates[] = {
        bottom ? above : below,
        cornerPosition(desktop, size, 3 - corner, previous),
        cornerPosition(desktop, size, corner ^ 1, previous),
        cornerPosition(desktop, size, 3 - (corner ^ 1), previous),
        bottom ? below : above,
    };
    for (const QPoint &candidate : candidates) {
        const QRect rect(candidate, size);
        if (desktop.contains(rect) && !rect.intersects(keepClear))
            return candidate;
    }
    return candidates[0];
}

void QvxtTransparentWindow::place()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->availableGeometry() : QRect();
    const QRect keepClear = m_keepClear ? m_keepClear() : QRect();
    const QPoint at = clearPosition(desktop, placementSize(), m_anchor, QPoint(m_x, m_y), keepClear);
    if (at != pos())
        qCDebug(lcClient).noquote() << QStringLiteral("%1: at %2,%3")
                                           .arg(QLatin1String(metaObject()->className()))
                                           .arg(at.x())
                                           .arg(at.y());
    m_x = at.x();
    m_y = at.y();
    move(m_x, m_y);
}

void QvxtTransparentWindow::placeAgain()
{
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
    QTimer::singleShot(0, this, &QvxtMessageWindow::doShow);
}

QString QvxtMessageWindow::text() const
{
    return m_label->text();
}

void QvxtMessageWindow::doShow()
{
    layout()->activate();
    adjustSize();
    setAnchor(m_corner);
    show();
}

void QvxtMessageWindow::pushed_close()
{
    hide();
    emit closed();
}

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
