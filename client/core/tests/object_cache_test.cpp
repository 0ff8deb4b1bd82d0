// The object cache: change notices coalesced into one update() a second
// after the last, drops that announce at once, items that leave the
// dictionary when deleted.
#include "client/core/qvxtobjectcache.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class Item : public QvxtObjectCacheItem
{
  public:
    using QvxtObjectCacheItem::QvxtObjectCacheItem;
    void complete() { setState(1); }
};

class ObjectCacheTest : public QObject
{
    Q_OBJECT
  private slots:
    void noticesCoalesce();
    void clearAnnouncesAtOnce();
    void itemsAndKeys();
};

void ObjectCacheTest::noticesCoalesce()
{
    QvxtObjectCache cache;
    QSignalSpy updates(&cache, &QvxtObjectCache::update);
    QElapsedTimer clock;
    clock.start();
    cache.markChanged("contact");
    QTest::qWait(400);
    cache.markChanged("extension");
    QTest::qWait(400);
    cache.markChanged("contact");
    const qint64 last = clock.elapsed();
    QVERIFY(updates.wait(3000));
    QVERIFY(clock.elapsed() - last >= 900);
    QCOMPARE(updates.size(), 1);
    QTest::qWait(1200);
    QCOMPARE(updates.size(), 1);
}

void ObjectCacheTest::clearAnnouncesAtOnce()
{
    QvxtObjectCache cache;
    QSignalSpy updates(&cache, &QvxtObjectCache::update);
    cache.clearCache();
    QCOMPARE(updates.size(), 1);
    cache.clearCacheForKey("nothing here");
    QCOMPARE(updates.size(), 2);
    // A pending delayed update does not come a second time.
    cache.markChanged("contact");
    cache.clearCache();
    QCOMPARE(updates.size(), 3);
    QTest::qWait(1300);
    QCOMPARE(updates.size(), 3);
}

void ObjectCacheTest::itemsAndKeys()
{
    QvxtObjectCache cache;
    auto *contacts = new Item(&cache, "contactInfos");
    auto *extensions = new Item(&cache, "extInfos");
    QCOMPARE(contacts->state(), 0);
    contacts->complete();
    QCOMPARE(cache.find("contactInfos"), contacts);
    QCOMPARE(cache.find("contactinfos"), nullptr);
    QCOMPARE(contacts->key(), QStringLiteral("contactInfos"));
    QVERIFY(contacts->created().isValid());

    // Deleted another way: the item leaves the dictionary.
    delete extensions;
    QCOMPARE(cache.find("extInfos"), nullptr);

    // A second item under the same key replaces (and frees) the first.
    QPointer<Item> first = new Item(&cache, "extInfos");
    auto *second = new Item(&cache, "extInfos");
    QVERIFY(first.isNull());
    QCOMPARE(cache.find("extInfos"), second);

    QPointer<Item> guard = contacts;
    cache.clearCacheForKey("contactInfos");
    QVERIFY(guard.isNull());
    QCOMPARE(cache.find("extInfos"), second);
    cache.clearCache();
    QCOMPARE(cache.find("extInfos"), nullptr);
}

QTEST_GUILESS_MAIN(ObjectCacheTest)
#include "object_cache_test.moc"
