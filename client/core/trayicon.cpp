#include "client/core/trayicon.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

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
}

void TrayIcon::setToolTip(const QString &tip)
{
    m_toolTip = tip;
    if (m_tray && !tip.isEmpty())
        m_tray->setToolTip(tip);
}

void TrayIcon::show()
{
    if (m_tray)
        return;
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
}
