/*
 * Gives the dock its window flags when it leaves the dock area: topLevelChanged() runs
 * doReparent(), which takes them from floatingFlags(). The setters store their choice first, so
 * one made while docked counts at the next undocking; only makeFloating() also changes a dock that
 * floats already.
 */
#include "client/jxclient/mydockwindow.h"

MyDockWindow::MyDockWindow(const QString &title, QWidget *parent) : QDockWidget(title, parent)
{
    connect(this, &QDockWidget::topLevelChanged, this, &MyDockWindow::doReparent);
}

Qt::WindowFlags MyDockWindow::floatingFlags() const
{
    Qt::WindowFlags flags = m_topWindow ? Qt::Window : Qt::Tool;
    if (m_stayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

void MyDockWindow::doReparent(bool floating)
{
    if (!floating)
        return;
    // setWindowFlags() hides the widget and may move it, so the position is read before and set
    // again after.
    const QPoint at = pos();
    setWindowFlags(floatingFlags());
    move(at);
    show();
}

void MyDockWindow::makeFloating(bool on)
{
    m_stayOnTop = on;
    if (!isFloating())
        return;
    const QPoint at = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    move(at);
    show();
}

void MyDockWindow::toggleFixing(bool fixed)
{
    // Fixed: neither moved in the dock area nor torn off; a floating dock
    // keeps floating but cannot be moved back.
    setFeatures(fixed ? QDockWidget::NoDockWidgetFeatures
                      : QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                            QDockWidget::DockWidgetFloatable);
}

void MyDockWindow::setTopWindow(bool on)
{
    m_topWindow = on;
}
