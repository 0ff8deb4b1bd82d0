// Tests the thread, condition and mutex wrappers.
#include "server/thread/sthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace
{

using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test does not distort the result.
long elapsed_ms(clock_type::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

struct deadline_case {
    long sec, usec, ms;
    long want_sec, want_nsec;
};

TEST(SthreadDeadline, CarriesWholeSeconds)
{
    // The rows cover a carry to exactly zero nanoseconds, a delay above one second, the largest
    // microsecond value without a carry, whole seconds together with a carry, and all zeros.
    const deadline_case cases[] = {
        {12, 999000, 1, 13, 0},
        {12, 0, 1500, 13, 500000000},
        {5, 999999, 0, 5, 999999000},
        {5, 500000, 2600, 8, 100000000},
        {0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        struct timespec ts;
        sthread_deadline_from(c.sec, c.usec, c.ms, &ts);
        EXPECT_EQ(ts.tv_sec, c.want_sec) << c.sec << "." << c.usec << " + " << c.ms;
        EXPECT_EQ(ts.tv_nsec, c.want_nsec) << c.sec << "." << c.usec << " + " << c.ms;
    }
}

TEST(SthreadEvent, TimedWaitWithoutSignalTimesOut)
{
    sthread_event ev;
    sthread_event_init(&ev);
    auto start = clock_type::now();
    // The deadline is taken from the system clock but measured here with the steady clock, hence
    // the 50 ms of slack in the lower bound below.
    EXPECT_EQ(sthread_event_timed_wait(&ev, 1500), 0);
    // Never before its time; how late a loaded machine returns is no
    // property of the wait.
    EXPECT_GE(elapsed_ms(start), 1450);
    sthread_event_free(&ev);
}

TEST(SthreadEvent, SignalBeforeWaitIsKeptAndConsumedOnce)
{
    sthread_event ev;
    sthread_event_init(&ev);
    sthread_event_signal(&ev);
    sthread_event_signal(&ev); // signals do not count up
    EXPECT_EQ(sthread_event_timed_wait(&ev, 100), 1);
    // The first wait cleared the flag that both signals had set, so this one runs into its
    // timeout.
    EXPECT_EQ(sthread_event_timed_wait(&ev, 100), 0);
    sthread_event_signal(&ev);
    EXPECT_EQ(sthread_event_wait(&ev), 1);
    sthread_event_free(&ev);
}

struct waiter_state {
    sthread_event ev;
    // Atomic because the test reads it while the other thread may be writing.
    std::atomic<int> woke{0};
};

void *wait_thread(void *arg)
{
    auto *st = static_cast<waiter_state *>(arg);
    sthread_event_wait(&st->ev);
    st->woke = 1;
    return nullptr;
}

TEST(SthreadEvent, SignalWakesWaitingThread)
{
    waiter_state st;
    sthread_event_init(&st.ev);
    sthread t;
    ASSERT_EQ(sthread_create(&t, wait_thread, &st), 0);
    sthread_sleep(0);
    // Nothing has signalled yet, so this holds whether or not the thread has reached its wait.
    EXPECT_EQ(st.woke.load(), 0);
    sthread_event_signal(&st.ev);
    EXPECT_EQ(sthread_join(t), 0);
    EXPECT_EQ(st.woke.load(), 1);
    sthread_event_free(&st.ev);
}

struct counter_state {
    sthread_mutex mutex;
    long count = 0;
};

void *count_thread(void *arg)
{
    auto *st = static_cast<counter_state *>(arg);
    for (int i = 0; i < 10000; ++i) {
        sthread_mutex_lock(&st->mutex);
        ++st->count;
        sthread_mutex_unlock(&st->mutex);
    }
    return nullptr;
}

TEST(SthreadMutex, SerialisesThreads)
{
    counter_state st;
    sthread_mutex_init(&st.mutex);
    sthread threads[4];
    for (auto &t : threads)
        ASSERT_EQ(sthread_create(&t, count_thread, &st), 0);
    for (auto &t : threads)
        EXPECT_EQ(sthread_join(t), 0);
    // 4 threads times 10000 increments. The count is a plain long, so updates lost for want of
    // exclusion would make it smaller.
    EXPECT_EQ(st.count, 40000);
    sthread_mutex_free(&st.mutex);
}

TEST(Sthread, DetachedThreadRuns)
{
    waiter_state st;
    sthread_event_init(&st.ev);
    sthread t;
    ASSERT_EQ(sthread_create(&t, wait_thread, &st), 0);
    EXPECT_EQ(sthread_detach(t), 0);
    sthread_event_signal(&st.ev);
    auto start = clock_type::now();
    // A detached thread cannot be joined, so its progress is polled, for at most five seconds.
    while (!st.woke && elapsed_ms(start) < 5000)
        ;
    EXPECT_EQ(st.woke.load(), 1);
    // The detached thread may still be leaving wait(); give it its time
    // before the event goes away.
    sthread_sleep(1);
    sthread_event_free(&st.ev);
}

} // namespace
