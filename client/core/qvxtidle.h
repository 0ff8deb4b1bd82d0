// Notices that the user has not touched mouse or keyboard for a set number
// of seconds.  The object filters every event of the application; a button
// press, a mouse move or a key press restarts a single-shot countdown, and
// timeout() is emitted once when it runs out.  While suspended (calls are
// active) input starts nothing.
//
// Qt has no global mouse tracking: the object switches tracking on for the
// application's widgets (and for every widget polished later) so that moves
// without a pressed button arrive, and switches it off again for those
// widgets when it is destroyed.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;

class QvxtIdle : public QObject
{
    Q_OBJECT
  public:
    explicit QvxtIdle(QObject *parent = nullptr, const char *name = nullptr);
    ~QvxtIdle() override;

    int idleTimeout() const { return m_timeout; }
    bool isSuspended() const { return m_suspended; }
    bool isRunning() const;

  public slots:
    void setIdleTimeout(int seconds);
    void restartTimer();
    void suspend(bool b);

  signals:
    void timeout();

  protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

  private:
    void track(QWidget *widget);

    int m_timeout = 0;
    bool m_suspended = false;
    QTimer *m_timer;
    QList<QPointer<QWidget>> m_tracked;
};
