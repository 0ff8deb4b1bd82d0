// The call pop-up: a corner window (top left) holding a toggle button and
// the call rows (CallView, named "callView").  It shows itself while at
// least one row is visible and hides when none is.  When the first call of
// a quiet period comes up and "preferences:notifywindow" is 0 it shows only
// the button (small state); with the setting on (also when absent), every
// change while calls remain shows the rows (large state); the button
// switches between the two.
// A release of the right mouse button on it shows every row again and asks
// for the connection view.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/contacts/qvxttransparentwindow.h"

class CallView;
class QHBoxLayout;
class QToolButton;

class NotifyWindow : public QvxtTransparentWindow
{
    Q_OBJECT
  public:
    explicit NotifyWindow(QWidget *parent = nullptr, const char *name = nullptr);

    CallView *callView() const { return m_callView; }
    QToolButton *toggleButton() const { return m_toggleButton; }

  public slots:
    void showAllItems();
    void contentChanged();
    void hideOrShow();

  signals:
    void openEdit(ContactObject &contact, int index);
    void showConnectionViewer();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Judged by the size with the rows open, so that the button stays where
    // it is when the user opens or closes them.
    QSize placementSize() const override;

  private:
    void setButtonImage(const char *name);
    QHBoxLayout *m_box;
    QToolButton *m_toggleButton;
    CallView *m_callView;
    int m_lastCount = 0;
};
