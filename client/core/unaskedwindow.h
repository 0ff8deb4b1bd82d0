// A window that comes up without the user asking for it (a file offer's
// question, a notice) must not take the keys of someone typing elsewhere:
// UnaskedWindow::show shows it without activating it, and where the
// platform activates it all the same, the window the user was typing in
// gets the activation back.  A key that still reaches it goes on to that
// window's focus widget.  The window takes keys like any other (and the
// caller's hook runs, e.g. to set a default button) once it is armed: when
// the user clicks into it, or when nobody has typed for quietMs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

class UnaskedWindow : public QObject
{
    Q_OBJECT
  public:
    // The pause in typing after which the window takes keys (tests
    // lengthen it).
    static int quietMs;

    // Shows window as above; armed runs once when it is armed.  The guard
    // lives as the window's child.
    static UnaskedWindow *show(QWidget *window, std::function<void()> armed = {});

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    UnaskedWindow(QWidget *window, std::function<void()> armed);
    void arm();
    bool inWindow(QObject *object) const;

    QWidget *m_window;
    QPointer<QWidget> m_previous;
    QTimer m_quiet;
    std::function<void()> m_armedHook;
    bool m_armed = false;
};
