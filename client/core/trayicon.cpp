#include "client/core/trayicon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>

// The picture in a small top-level window of its own, for a desktop without
// a system tray; its clicks go to the TrayIcon as the tray's would.  It
// stays above the other windows in the top right corner, where trays sit
// and no other window of the client opens.
class TrayFallbackWindow : public QLabel
{
  public:
    explicit TrayFallbackWindow(TrayIcon *owner)
        : QLabel(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), m_owner(owner)
    {
        setObjectName(QStringLiteral("trayFallback"));
        setAlignment(Qt::AlignCenter);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        m_owner->released(e->button(), e->globalPosition().toPoint());
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            emit m_owner->doubleClicked(e->globalPosition().toPoint());
    }

  private:
    TrayIcon *m_owner;
};

namespace
{

void placeInCorner(QWidget *window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.right() + 1 - window->frameGeometry().width(), area.top());
    }
}

} // namespace

bool (*TrayIcon::trayAvailable)() = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

TrayIcon::TrayIcon(QObject *parent, const char *name) : QObject(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
}

TrayIcon::TrayIcon(const QPixmap &icon, const QString &tooltip, QMenu *popup, QObject *parent,
                   const char *name)
    : TrayIcon(parent, name)
{
    m_icon = icon;
    m_toolTip = tooltip;
    m_popup = popup;
}

TrayIcon::~TrayIcon()
{
    hide();
}

void TrayIcon::released(Qt::MouseButton button, const QPoint &globalPos)
{
    if (button == Qt::LeftButton) {
        emit clicked(globalPos);
    } else if (button == Qt::RightButton && m_popup) {
        m_popup->activateWindow();
        m_popup->popup(globalPos);
        m_popup->activateWindow();
    }
}

void TrayIcon::updateWindow()
{
    if (!m_window)
        return;
    m_window->setPixmap(m_icon);
    m_window->adjustSize();
    if (!m_toolTip.isEmpty()) {
        m_window->setToolTip(m_toolTip);
        m_window->setWindowTitle(m_toolTip);
    }
}

void TrayIcon::setPopup(QMenu *popup)
{
    m_popup = popup;
    if (m_tray)
        m_tray->setContextMenu(popup);
}

void TrayIcon::setIcon(const QPixmap &icon)
{
    m_icon = icon;
    refreshIcon();
}

void TrayIcon::refreshIcon()
{
    if (m_tray)
        m_tray->setIcon(QIcon(m_icon));
    updateWindow();
}

void TrayIcon::setToolTip(const QString &tip)
{
    m_toolTip = tip;
    if (m_tray && !tip.isEmpty())
        m_tray->setToolTip(tip);
    updateWindow();
}

void TrayIcon::show()
{
    if (m_tray || m_window)
        return;
    if (!trayAvailable()) {
        // No tray would take the icon: the client stays reachable through
        // a window of its own.
        m_window = new TrayFallbackWindow(this);
        updateWindow();
        m_window->show();
        // Placed once shown, when its size is final.
        placeInCorner(m_window);
        return;
    }
    m_tray = new QSystemTrayIcon(QIcon(m_icon), this);
    if (!m_toolTip.isEmpty())
        m_tray->setToolTip(m_toolTip);
    if (m_popup)
        m_tray->setContextMenu(m_popup);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The tray reports activations without a position: the pointer's
        // position is where the user clicked.
        if (reason == QSystemTrayIcon::Trigger)
            emit clicked(QCursor::pos());
        else if (reason == QSystemTrayIcon::DoubleClick)
            emit doubleClicked(QCursor::pos());
    });
    m_tray->show();
}

void TrayIcon::hide()
{
    delete m_tray;
    m_tray = nullptr;
    delete m_window;
    m_window = nullptr;
}
