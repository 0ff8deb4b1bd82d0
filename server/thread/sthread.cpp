/*
 * Wraps POSIX threads and mutexes and builds an event from a condition variable, a mutex and a
 * flag. Signalling sets the flag under the mutex; a wait blocks until the flag is set and clears
 * it before returning, so a signal releases one wait. Timed waits first turn their delay into an
 * absolute time. Thread calls and mutex lock and unlock pass on the pthread result, where 0 is
 * success, while the set-up and clean-up calls of events and mutexes return 1.
 */
#include "server/thread/sthread.h"

#include <cerrno>
#include <sys/time.h>
#include <unistd.h>

int sthread_create(sthread *thread, sthread_func func, void *arg)
{
    return pthread_create(thread, nullptr, func, arg);
}

int sthread_detach(sthread thread)
{
    return pthread_detach(thread);
}

int sthread_join(sthread thread)
{
    return pthread_join(thread, nullptr);
}

int sthread_event_init(sthread_event *event)
{
    pthread_cond_init(&event->cond, nullptr);
    pthread_mutex_init(&event->mutex, nullptr);
    event->signalled = 0;
    return 1;
}

int sthread_event_free(sthread_event *event)
{
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    return 1;
}

int sthread_event_wait(sthread_event *event)
{
    pthread_mutex_lock(&event->mutex);
    // Spurious wake-ups are filtered by the flag.
    while (!event->signalled)
        pthread_cond_wait(&event->cond, &event->mutex);
    // Cleared while the mutex is still held, so when several threads wait only one of them takes
    // this signal.
    event->signalled = 0;
    pthread_mutex_unlock(&event->mutex);
    return 1;
}

int sthread_event_timed_wait(sthread_event *event, long ms)
{
    struct timespec deadline;
    // Fixed once before the loop, so a spurious wake-up does not lengthen the wait.
    sthread_deadline(ms, &deadline);
    pthread_mutex_lock(&event->mutex);
    int rc = 0;
    while (!event->signalled && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
    // A signal that raced with the deadline still counts.
    int got = event->signalled;
    event->signalled = 0;
    pthread_mutex_unlock(&event->mutex);
    return got ? 1 : 0;
}

int sthread_event_signal(sthread_event *event)
{
    // The flag is set under the mutex so that a waiter between its check
    // and its wait cannot miss it.
    pthread_mutex_lock(&event->mutex);
    event->signalled = 1;
    pthread_cond_signal(&event->cond);
    pthread_mutex_unlock(&event->mutex);
    return 1;
}

void sthread_deadline_from(long sec, long usec, long ms, struct timespec *abstime)
{
    // For 5 s, 500000 us and 2600 ms this is 1100000000 ns; the carry leaves 100000000 ns and 5 +
    // 2 + 1 = 8 s. One carry is enough while usec is below 1000000.
    long nsec = usec * 1000 + (ms % 1000) * 1000000;
    sec += ms / 1000;
    if (nsec >= 1000000000) {
        nsec -= 1000000000;
        sec += 1;
    }
    abstime->tv_sec = sec;
    abstime->tv_nsec = nsec;
}

void sthread_deadline(long ms, struct timespec *abstime)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    sthread_deadline_from(now.tv_sec, now.tv_usec, ms, abstime);
}

int sthread_mutex_init(sthread_mutex *mutex)
{
    pthread_mutex_init(mutex, nullptr);
    return 1;
}

int sthread_mutex_free(sthread_mutex *mutex)
{
    pthread_mutex_destroy(mutex);
    return 1;
}

int sthread_mutex_lock(sthread_mutex *mutex)
{
    return pthread_mutex_lock(mutex);
}

int sthread_mutex_unlock(sthread_mutex *mutex)
{
    return pthread_mutex_unlock(mutex);
}

void sthread_sleep(int seconds)
{
    // sleep() returns early on a signal; finish the whole time.
    unsigned left = seconds > 0 ? static_cast<unsigned>(seconds) : 0;
    while (left > 0)
        left = sleep(left);
}
