// Thin wrappers over POSIX threads, conditions and mutexes, shared by the
// server and the media library (which exports them to the driver modules).
#pragma once

#include <pthread.h>
#include <time.h>

typedef pthread_t sthread;
typedef pthread_mutex_t sthread_mutex;
typedef void *(*sthread_func)(void *);

// A condition with its mutex. The signalled flag remembers a signal that
// arrives while nobody waits, so a waiter that comes late still sees it;
// a wait consumes it.
struct sthread_event {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    int signalled;
};

int sthread_create(sthread *thread, sthread_func func, void *arg);
int sthread_detach(sthread thread);
int sthread_join(sthread thread);

int sthread_event_init(sthread_event *event);
int sthread_event_free(sthread_event *event);
int sthread_event_wait(sthread_event *event);
// 0 when the milliseconds passed without a signal, else 1.
int sthread_event_timed_wait(sthread_event *event, long ms);
int sthread_event_signal(sthread_event *event);

// now + ms as an absolute time of the system clock (the clock the
// condition's timed wait uses).
void sthread_deadline(long ms, struct timespec *abstime);
// The same from a given time of day (seconds, microseconds).
void sthread_deadline_from(long sec, long usec, long ms, struct timespec *abstime);

int sthread_mutex_init(sthread_mutex *mutex);
int sthread_mutex_free(sthread_mutex *mutex);
int sthread_mutex_lock(sthread_mutex *mutex);
int sthread_mutex_unlock(sthread_mutex *mutex);

void sthread_sleep(int seconds);
