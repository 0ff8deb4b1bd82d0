// Information many windows need and that is costly to fetch lives here as
// items under text keys.  Items report which kind of information changed;
// the notices are collected and one update() follows 1 s after the last.
// Dropping items makes the next reader fetch anew; a drop announces at once.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>

class QTimer;
class QvxtObjectCacheItem;

class QvxtObjectCache : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kUpdateDelayMs = 1000;

    QvxtObjectCache();
    ~QvxtObjectCache() override;

    QvxtObjectCacheItem *find(const QString &key) const { return m_items.value(key); }
    void clearCacheForKey(const QString &key);
    void markChanged(const QString &changeKey);
    // The kinds of information changed since the last update(); receivers
    // of update() read them while it is being announced.
    QStringList changedKeys() const { return m_changed; }

  public slots:
    void clearCache();
    void signalUpdate();

  signals:
    void update();

  private:
    friend class QvxtObjectCacheItem;
    QHash<QString, QvxtObjectCacheItem *> m_items;
    QTimer *m_timer;
    QStringList m_changed;
};

class QvxtObjectCacheItem : public QObject
{
    Q_OBJECT
  public:
    // Enters itself into the cache under the key (replacing an older item's
    // entry; the cache deletes the older item).
    QvxtObjectCacheItem(QvxtObjectCache *cache, const QString &key);
    ~QvxtObjectCacheItem() override;

    int state() const { return m_state; }
    QDateTime created() const { return m_created; }
    QString key() const { return m_key; }
    QvxtObjectCache *cache() const { return m_cache; }

  protected:
    void setState(int state) { m_state = state; }

  private:
    int m_state = 0;
    QDateTime m_created;
    QString m_key;
    QvxtObjectCache *m_cache;
};

// A query against the object cache: the readers of each kind of
// information derive from it.
class QvxtObjectCacheAction : public QObject
{
    Q_OBJECT
  public:
    explicit QvxtObjectCacheAction(QvxtObjectCache *cache) : m_cache(cache) {}

  protected:
    QvxtObjectCache *m_cache;
};
