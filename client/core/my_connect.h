// Threaded connect: every outgoing TCP connection of the client is opened
// here.  Name resolution and connect() run in a short-lived worker thread so
// that the window never freezes; the GUI thread polls the worker every 50 ms
// and reports the outcome as connected(fd) or error(code):
//   1  the host name did not resolve,
//   0  no socket could be made, or the connect failed or took over 15 s.
// These are the codes a socket itself reports for "host not found" and
// "connection refused", so one error slot can serve both sources.
//
// A connectTo() supersedes the attempt before it: a running worker is told
// to drop its result (it closes its descriptor and deletes itself once its
// blocking calls return, or as the application ends when that comes first).
// The descriptor handed out by connected() belongs to the receiver.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class QTimer;

class my_connect_thread : public QThread
{
    Q_OBJECT
  public:
    my_connect_thread(const QString &host, int port);
    ~my_connect_thread() override;

    // Only read after isFinished().
    int fd() const { return m_fd; }
    int errorCode() const { return m_errorCode; }
    bool failed() const { return m_failed; }

    // Nobody wants the result any more: the worker is deleted as soon as
    // its blocking calls have returned (at once when they have).  The
    // caller must not touch it afterwards.
    void detach();
    // Hands the descriptor over: the destructor no longer closes it.
    int takeFd();

    // The time a connect may take before it counts as failed.
    static constexpr int kConnectTimeoutMs = 15000;

  protected:
    void run() override;

  private:
    QString m_host;
    int m_port;
    int m_fd = -1;
    int m_errorCode = 0;
    bool m_failed = false;
    enum { kRunning, kDetached, kDone };
    std::atomic<int> m_state{kRunning};
};

class my_connect : public QObject
{
    Q_OBJECT
  public:
    explicit my_connect(QObject *parent = nullptr);
    ~my_connect() override;

    // Starts one attempt and returns at once.
    void connectTo(const QString &host, int port);

  signals:
    void connected(int fd);
    void error(int err_code);

  private slots:
    void checkThread();

  private:
    void dropWorker();

    my_connect_thread *m_worker = nullptr;
    QTimer *m_timer;
};
