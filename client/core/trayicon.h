// The client's picture in the desktop's system tray: a left click is
// passed on as clicked(), a double click as doubleClicked() (global
// positions), the right button opens the popup menu that the main window
// sets.  The tray side is a QSystemTrayIcon that exists while the icon is
// shown; picture, tool tip and menu are kept here and given to it.  Where
// the desktop has no system tray, a small top-level window showing the
// picture stands in for it and takes the same clicks.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QString>

class QLabel;
class QMenu;
class QSystemTrayIcon;

class TrayIcon : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString toolTip READ toolTip WRITE setToolTip)
    Q_PROPERTY(QPixmap icon READ icon WRITE setIcon)
  public:
    explicit TrayIcon(QObject *parent = nullptr, const char *name = nullptr);
    TrayIcon(const QPixmap &icon, const QString &tooltip, QMenu *popup = nullptr, QObject *parent = nullptr,
             const char *name = nullptr);
    ~TrayIcon() override;

    // The right-click menu; not owned.
    void setPopup(QMenu *popup);
    QMenu *popup() const { return m_popup; }
    QPixmap icon() const { return m_icon; }
    QString toolTip() const { return m_toolTip; }
    // The tray object while shown in a system tray, else null.
    QSystemTrayIcon *trayWindow() const { return m_tray; }
    // The stand-in window while shown without a system tray, else null.
    QLabel *fallbackWindow() const { return m_window; }
    // Whether show() docks into a system tray; tests replace it.
    static bool (*trayAvailable)();

  public slots:
    void setIcon(const QPixmap &icon);
    void refreshIcon();
    void setToolTip(const QString &tip);
    void show();
    void hide();

  signals:
    void clicked(const QPoint &globalPos);
    void doubleClicked(const QPoint &globalPos);

  private:
    friend class TrayFallbackWindow;
    // A button released or double-clicked over the stand-in window.
    void released(Qt::MouseButton button, const QPoint &globalPos);
    void updateWindow();

    QMenu *m_popup = nullptr;
    QPixmap m_icon;
    QString m_toolTip;
    QSystemTrayIcon *m_tray = nullptr;
    QLabel *m_window = nullptr;
};
