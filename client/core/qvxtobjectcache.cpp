/*
 * Keeps items in a hash whose entries follow the items' lifetimes: an item enters itself when
 * built and takes its entry out when destroyed. Change notices reach signalUpdate() through a
 * restarted timer, while the clearing functions call it directly.
 */
#include "client/core/qvxtobjectcache.h"

#include "client/core/clientlog.h"

#include <QDebug>
#include <QTimer>

QvxtObjectCache::QvxtObjectCache() : m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QvxtObjectCache::signalUpdate);
}

QvxtObjectCache::~QvxtObjectCache()
{
    const auto items = m_items.values();
    m_items.clear();
    qDeleteAll(items);
}

void QvxtObjectCache::markChanged(const QString &changeKey)
{
    m_changed.append(changeKey);
    // Each notice restarts the wait: notices at 0 and 600 ms give one update at 1600 ms.
    m_timer->start(kUpdateDelayMs);
}

void QvxtObjectCache::signalUpdate()
{
    qCDebug(lcClient).noquote()
        << QStringLiteral("QvxtObjectCache: signalUpdate %1").arg(m_changed.join(QStringLiteral(", ")));
    emit update();
    m_changed.clear();
}

void QvxtObjectCache::clearCache()
{
    qCDebug(lcClient).noquote() << QStringLiteral("QvxtObjectCache: clearCache");
    const auto items = m_items.values();
    qDeleteAll(items);
    m_items.clear();
    // The announcement below covers pending notices too, so the timer must not bring a second one.
    m_timer->stop();
    signalUpdate();
}

void QvxtObjectCache::clearCacheForKey(const QString &key)
{
    qCDebug(lcClient).noquote() << QStringLiteral("QvxtObjectCache: clearCacheForKey %1").arg(key);
    delete m_items.value(key);
    m_items.remove(key);
    m_timer->stop();
    signalUpdate();
}

QvxtObjectCacheItem::QvxtObjectCacheItem(QvxtObjectCache *cache, const QString &key)
    : m_created(QDateTime::currentDateTime()), m_key(key), m_cache(cache)
{
    if (!m_cache)
        return;
    QvxtObjectCacheItem *older = m_cache->m_items.value(key);
    // The new entry goes in before the old item is deleted; the old destructor then finds another
    // item under its key and leaves the entry alone.
    m_cache->m_items.insert(key, this);
    delete older;
}

QvxtObjectCacheItem::~QvxtObjectCacheItem()
{
    if (m_cache && m_cache->m_items.value(m_key) == this)
        m_cache->m_items.remove(m_key);
}
