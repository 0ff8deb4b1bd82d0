// A dock of the main window that can float above other windows and can be
// fixed in place.  The stay-on-top choice is kept across docking and
// undocking: each time the dock leaves the dock area it becomes a
// top-level window with the flags that the choice asks for.
#pragma once

#include <QDockWidget>

class MyDockWindow : public QDockWidget
{
    Q_OBJECT
  public:
    explicit MyDockWindow(const QString &title, QWidget *parent = nullptr);

    bool staysOnTop() const { return m_stayOnTop; }
    bool isFixed() const { return !(features() & QDockWidget::DockWidgetMovable); }

  public slots:
    // Connected to topLevelChanged(): floating is true outside the dock area.
    void doReparent(bool floating);
    void toggleFixing(bool fixed);
    void setTopWindow(bool on);
    void makeFloating(bool on);

  private:
    Qt::WindowFlags floatingFlags() const;

    bool m_stayOnTop = false;
    bool m_topWindow = true;
};
