#include "client/core/my_connect.h"

#include <QCoreApplication>
#include <QTimer>

#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A non-blocking connect bounded by the time-out; the descriptor is made
// blocking again before it is handed out.  -1 on failure.
int connect_bounded(const in_addr &address, int port, int timeout_ms)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return -1;
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    if (rc != 0 && errno == EINPROGRESS) {
        using clock = std::chrono::steady_clock;
        auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                rc = -1;
                break;
            }
            int n = ::poll(&p, 1, int(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                rc = -1;
                break;
            }
            int so_error = 0;
            socklen_t len = sizeof so_error;
            rc = (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0) ? 0 : -1;
            break;
        }
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    return fd;
}

bool resolve(const QByteArray &host, in_addr *address)
{
    if (host.isEmpty())
        return false;
    // A dotted address needs no resolver.
    if (::inet_aton(host.constData(), address))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    *address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

// Detached workers that have ended, their deletion queued to the
// application.  One that ends as the application goes would never be
// deleted by its queued call: the application's end deletes those.
std::mutex g_endedLock;
std::set<my_connect_thread *> g_ended;

// Whether the worker was still waiting for its deletion (it is not any
// more).
bool takeEnded(my_connect_thread *worker)
{
    std::lock_guard hold(g_endedLock);
    return g_ended.erase(worker) > 0;
}

void deleteEnded()
{
    std::set<my_connect_thread *> ended;
    {
        std::lock_guard hold(g_endedLock);
        ended.swap(g_ended);
    }
    for (my_connect_thread *worker : ended) {
        worker->wait();
        delete worker;
    }
}

} // namespace

my_connect_thread::my_connect_thread(const QString &host, int port) : m_host(host), m_port(port & 0xFFFF) {}

my_connect_thread::~my_connect_thread()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void my_connect_thread::run()
{
    in_addr address{};
    if (!resolve(m_host.toLatin1(), &address)) {
        m_errorCode = 1;
        m_failed = true;
    } else {
        m_fd = connect_bounded(address, m_port, kConnectTimeoutMs);
        if (m_fd < 0) {
            m_errorCode = 0;
            m_failed = true;
        }
    }
    // Whoever comes second, this end or detach(), disposes of a detached
    // worker; the deletion runs in the GUI thread after the thread is done.
    if (m_state.exchange(kDone) != kDetached)
        return;
    {
        std::lock_guard hold(g_endedLock);
        g_ended.insert(this);
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [this] {
                if (!takeEnded(this))
                    return; // the application's end took it
                wait();
                delete this;
            },
            Qt::QueuedConnection);
}

void my_connect_thread::detach()
{
    static const bool reaped = (qAddPostRoutine(deleteEnded), true);
    (void)reaped;
    if (m_state.exchange(kDetached) == kDone) {
        wait();
        delete this;
    }
}

int my_connect_thread::takeFd()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

my_connect::my_connect(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &my_connect::checkThread);
}

my_connect::~my_connect()
{
    dropWorker();
}

// A running worker is left to finish on its own; an idle or finished one
// goes now (with any descriptor it still holds).
void my_connect::dropWorker()
{
    if (!m_worker)
        return;
    m_worker->detach();
    m_worker = nullptr;
}

void my_connect::connectTo(const QString &host, int port)
{
    dropWorker();
    m_worker = new my_connect_thread(host, port);
    m_worker->start();
    m_timer->start(50);
}

void my_connect::checkThread()
{
    if (!m_worker)
        return;
    if (!m_worker->isFinished()) {
        m_timer->start(50);
        return;
    }
    if (m_worker->failed())
        emit error(m_worker->errorCode());
    else
        emit connected(m_worker->takeFd());
}
