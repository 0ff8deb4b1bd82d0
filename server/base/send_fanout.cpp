#include "server/base/send_fanout.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

// A helper is worth waking for this many sends (a send costs some
// microseconds, a wake-up some tens).
constexpr std::size_t kSendsPerThread = 32;
constexpr int kMaxHelpers = 3;

void send_one(send_fanout_item &item)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec *>(item.texts);
    message.msg_iovlen = static_cast<std::size_t>(item.count);
    long rc;
    do
        rc = sendmsg(item.socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (rc < 0 && errno == EINTR);
    item.result = rc < 0 ? -errno : rc;
}

// The helpers wait for a batch; the caller opens it to as many as it
// wants, takes part itself, then closes it to those that have not come
// yet (a helper slow to wake must not hold the caller) and waits for those
// that did.  Only a helper holding a ticket touches the batch.
// The helpers live as long as the process and are never joined: a child
// forked by the server must not wait for threads it does not have.
class crew
{
  public:
    void run(send_fanout_item *items, std::size_t count, int helpers)
    {
        std::unique_lock lock(mutex_);
        for (; threads_ < helpers; ++threads_)
            std::thread([this] { serve(); }).detach();
        items_ = items;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        wanted_ = helpers;
        taken_ = 0;
        finished_ = 0;
        ++batch_;
        lock.unlock();
        work_.notify_all();
        work_through();
        lock.lock();
        wanted_ = taken_;
        done_.wait(lock, [this] { return finished_ == taken_; });
        items_ = nullptr;
    }

  private:
    void work_through()
    {
        for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
            send_one(items_[i]);
    }

    void serve()
    {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return batch_ != seen; });
            seen = batch_;
            if (taken_ >= wanted_)
                continue;
            ++taken_;
            lock.unlock();
            work_through();
            lock.lock();
            if (++finished_ == taken_)
                done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    int threads_ = 0;
    std::uint64_t batch_ = 0;
    send_fanout_item *items_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    int wanted_ = 0, taken_ = 0, finished_ = 0;
};

} // namespace

int send_fanout_helpers()
{
    static const int helpers = [] {
        cpu_set_t cpus;
        if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
            return 0;
        return std::clamp(CPU_COUNT(&cpus) - 1, 0, kMaxHelpers);
    }();
    return helpers;
}

void send_fanout_with(send_fanout_item *items, std::size_t count, int helpers)
{
    const int useful = static_cast<int>(std::min<std::size_t>(count / kSendsPerThread, kMaxHelpers + 1)) - 1;
    helpers = std::min(helpers, useful);
    if (helpers <= 0) {
        for (std::size_t i = 0; i < count; ++i)
            send_one(items[i]);
        return;
    }
    // One batch at a time: the server sends from one thread, but a test may not.
    static std::mutex one_batch;
    static crew *const helpers_crew = new crew;
    std::lock_guard lock(one_batch);
    helpers_crew->run(items, count, helpers);
}

void send_fanout(send_fanout_item *items, std::size_t count)
{
    send_fanout_with(items, count, send_fanout_helpers());
}
