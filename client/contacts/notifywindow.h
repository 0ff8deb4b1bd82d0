// The call pop-up: a small window around the call rows (CallView, named
// "callView").  It shows itself while at least one row is visible and hides
// when none is; "preferences:notifywindow" chooses the large or the small
// form (isLarge); both are sized to the rows for now.  A release
// of the right mouse button on it, or showAllItems(), shows every row again.
#pragma once

#include "client/contacts/contactobject.h"

#include <QWidget>

class CallView;

class NotifyWindow : public QWidget
{
    Q_OBJECT
  public:
    explicit NotifyWindow(QWidget *parent = nullptr, const char *name = nullptr);

    CallView *callView() const { return m_view; }
    bool isLarge() const { return m_large; }

  public slots:
    void contentChanged();
    void showAllItems();

  signals:
    void openEdit(ContactObject &contact, int index);

  protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

  private:
    CallView *m_view;
    bool m_large = false;
};
