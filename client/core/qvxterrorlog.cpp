/*
 * Collects messages with their time, announces each through newError and drops old ones on a
 * timer. Both stamping and expiry read d->clock, so a replaced clock governs both.
 */
#include "client/core/qvxterrorlog.h"

#include <QList>
#include <QTimer>

struct QvxtErrorLog::Private {
    struct Entry {
        QString message;
        ErrorClass errorClass;
        QDateTime time;
    };
    QList<Entry> entries;
    QTimer *timer = nullptr;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
};

QvxtErrorLog::QvxtErrorLog(QObject *parent, const char *name) : QObject(parent), d(new Private)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    d->timer = new QTimer(this);
    connect(d->timer, &QTimer::timeout, this, &QvxtErrorLog::checkExpiration);
    d->timer->start(60000);
}

// Defined here because unique_ptr needs the complete Private to delete it.
QvxtErrorLog::~QvxtErrorLog() = default;

int QvxtErrorLog::entryCount() const
{
    return int(d->entries.size());
}

void QvxtErrorLog::setClock(std::function<QDateTime()> clock)
{
    d->clock = std::move(clock);
}

void QvxtErrorLog::add(const QString &errorMsg, ErrorClass errorClass)
{
    // Stored before the signal, so a directly connected slot already finds the entry counted.
    d->entries.append({errorMsg, errorClass, d->clock()});
    emit newError(errorMsg, errorClass);
}

void QvxtErrorLog::checkExpiration()
{
    const QDateTime now = d->clock();
    // secsTo() counts whole seconds: 10 stays, 11 goes.
    d->entries.removeIf([&](const Private::Entry &e) { return e.time.secsTo(now) > 10; });
}
