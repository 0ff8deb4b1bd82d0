// The contact cache: a placeholder at once, the found contact after the
// lookup, one lookup per number however often it is asked, stale entries
// refreshed once after 300 s (test clock), forget and invalidate, and a
// number named only by a contact that holds that very number.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/info_contact.h"
#include "client/contacts/whoismanager.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtobjectcache.h"

#include <QSignalSpy>
#include <QTest>

namespace
{

// A source that answers from a table at once and counts what it was asked.
class TableFactory : public WhoIsFactory
{
  public:
    TableFactory() : WhoIsFactory("table") {}
    QMap<QString, QString> names; // number -> contact name
    // Answered for every number before the table's own contact, as the
    // server answers with every number that begins with the digits.
    ContactObjectArray always;
    // The conditions of each search as text, such as "number=4567", in the order asked. Its size
    // is how the tests count lookups.
    QStringList asked;

    // One search object, working on the table of the factory that made it. It holds a plain
    // pointer, so the factory has to outlive it.
    class Table : public WhoIs
    {
      public:
        explicit Table(TableFactory *f) : m_f(f) {}
        // The answer is emitted before search() returns, so whoever asks must have connected to
        // result beforehand.
        void search(const WhoIsSearchCondList &c) override
        {
            m_f->asked << c.toString();
            ContactObjectArray out = m_f->always;
            const QString number = c.get("number");
            // A number missing from the table still gets an answer, if need be an empty one, so
            // that the lookup ends.
            if (m_f->names.contains(number)) {
                ContactObject found(false, "devezer");
                found.id = "7";
                found.name = m_f->names.value(number);
                // The contact is given the very number that was asked for, which it needs to be
                // accepted as the name of that number.
                found.addComm(number, true, "fon", "business", "", false, 0);
                out << found;
            }
            emit result(out);
        }

      private:
        TableFactory *m_f;
    };

    WhoIs *create() override { return new Table(this); }
    QString name() override { return "table"; }
    QPixmap icon() override { return {}; }
    QList<WhoIsSearchField> searchFields() override { return {}; }
    void setEnabled(bool) override {}
    bool isEnabled() override { return true; }
};

} // namespace

class ContactCacheTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void placeholderThenFound();
    void staleEntryRefreshedOnce();
    void refreshFindingNothingGivesPlaceholder();
    void keysAreExact();
    void internalNumbersBypassTheCache();
    void forgetAndInvalidate();
    void namedOnlyByTheSameNumber_data();
    void namedOnlyByTheSameNumber();

  private:
    // Runs the event loop for 20 ms, so that lookups started by a test can be made and answered.
    void settle() { QTest::qWait(20); }
    QvxtObjectCache *m_cache = nullptr;
    WhoIsManager *m_manager = nullptr;
    TableFactory *m_factory = nullptr;
    // The time the test clock returns. The clock reads it at each call, so a test ages the cached
    // entries by moving it forward.
    QDateTime m_now;
};

// Puts a fresh cache, manager and table behind the global pointers, with the table as a source,
// and starts the clock at a fixed time.
void ContactCacheTest::init()
{
    m_cache = new QvxtObjectCache;
    m_manager = new WhoIsManager;
    m_factory = new TableFactory;
    WhoIsManager::registerFactory(m_factory);
    GlobalObjects::objectCache = m_cache;
    ContactsObjects::whoIsManager = m_manager;
    m_now = QDateTime(QDate(2026, 12, 10), QTime(10, 0));
    GlobalObjects::setClock([this] { return m_now; });
}

void ContactCacheTest::cleanup()
{
    // The clock refers to this test object, so it is taken away first. The global pointers follow
    // before their objects are deleted, so that nobody reaches a deleted one through them.
    GlobalObjects::setClock(nullptr);
    GlobalObjects::objectCache = nullptr;
    ContactsObjects::whoIsManager = nullptr;
    delete m_cache;
    delete m_manager;
    WhoIsManager::clearFactories();
}

void ContactCacheTest::placeholderThenFound()
{
    m_factory->names.insert("01234567", "Smith");
    QSignalSpy update(m_cache, &QvxtObjectCache::update);
    ContactObject first = ContactsObjects::contactForNumber("01234567", false);
    QVERIFY(!first.isKnown());
    QCOMPARE(first.name, QString("01234567"));
    QCOMPARE(first.firstComm().kind, QString("business"));
    // Asked again before the event loop has run: the answer is still the placeholder, named after
    // its number, and both calls share one lookup and one update.
    ContactObject second = ContactsObjects::contactForNumber("01234567", false);
    QCOMPARE(second.name, QString("01234567"));
    QVERIFY(QTest::qWaitFor([&] { return update.count() == 1; }, 3000));
    QCOMPARE(m_factory->asked, QStringList{"number=01234567"});
    ContactObject found = ContactsObjects::contactForNumber("01234567", false);
    QVERIFY(found.isKnown());
    QCOMPARE(found.name, QString("Smith"));
    for (int i = 0; i < 5; ++i)
        ContactsObjects::contactForNumber("01234567", false);
    settle();
    QCOMPARE(m_factory->asked.size(), 1); // exactly one lookup per number
    QVERIFY(ContactsObjects::contactForNumber("", false).name.isEmpty());
}

void ContactCacheTest::staleEntryRefreshedOnce()
{
    m_factory->names.insert("4567", "Jones");
    ContactsObjects::contactForNumber("4567", false);
    settle();
    // One second short of the limit of 300 s the entry still counts as fresh, and no lookup is
    // made.
    m_now = m_now.addSecs(299);
    QCOMPARE(ContactsObjects::contactForNumber("4567", false).name, QString("Jones"));
    settle();
    QCOMPARE(m_factory->asked.size(), 1);
    m_now = m_now.addSecs(2); // 301 s after it was stored
    // The name changes in the table, so the old and the refreshed answer can be told apart.
    m_factory->names.insert("4567", "Jones Ltd");
    QCOMPARE(ContactsObjects::contactForNumber("4567", false).name,
             QString("Jones")); // the stale entry answers
    QCOMPARE(ContactsObjects::contactForNumber("4567", false).name,
             QString("Jones")); // pending: no second lookup
    settle();
    QCOMPARE(m_factory->asked.size(), 2);
    QCOMPARE(ContactsObjects::contactForNumber("4567", false).name, QString("Jones Ltd"));
    settle();
    QCOMPARE(m_factory->asked.size(), 2); // the refreshed entry is fresh again
}

void ContactCacheTest::refreshFindingNothingGivesPlaceholder()
{
    m_factory->names.insert("4567", "Jones");
    ContactsObjects::contactForNumber("4567", false);
    settle();
    // The source no longer knows the number. The refresh must then replace "Jones" by the
    // placeholder and not keep the old name.
    m_factory->names.clear();
    m_now = m_now.addSecs(301);
    ContactsObjects::contactForNumber("4567", false);
    settle();
    ContactObject c = ContactsObjects::contactForNumber("4567", false);
    QVERIFY(!c.isKnown());
    QCOMPARE(c.name, QString("4567"));
}

void ContactCacheTest::keysAreExact()
{
    // The two numbers differ by a blank alone, yet each gets its own lookup and entry. Together
    // with the id entry that makes the three counted below.
    ContactsObjects::contactForNumber("0123 456", false);
    ContactsObjects::contactForNumber("0123456", false);
    ContactsObjects::contactForId("devezer", "12");
    settle();
    QCOMPARE(m_factory->asked, (QStringList{"number=0123 456", "number=0123456"}));
    // The id lookup asks only its own source, which the table is not.
    auto *item = qobject_cast<InformationItemContactInfos *>(m_cache->find("contactInfos"));
    QVERIFY(item);
    QVERIFY(item->find("id=12|source=devezer"));
    QCOMPARE(item->entries(), 3);
}

void ContactCacheTest::internalNumbersBypassTheCache()
{
    // With true the number is taken as an internal one. It is answered at once, and the cache item
    // for contacts is not even created.
    ContactObject c = ContactsObjects::contactForNumber("21", true);
    QCOMPARE(c.internal, 1);
    QVERIFY(c.isKnown());
    QCOMPARE(c.name, QString("21")); // the fallback extension record
    QVERIFY(!m_cache->find("contactInfos"));
}

void ContactCacheTest::forgetAndInvalidate()
{
    QSignalSpy update(m_cache, &QvxtObjectCache::update);
    InformationItemContactInfos::forget(m_cache, "devezer", "12"); // no item yet: still announces
    QVERIFY(QTest::qWaitFor([&] { return update.count() == 1; }, 3000));
    ContactsObjects::contactForId("devezer", "12");
    ContactsObjects::contactForNumber("4567", false);
    settle();
    auto *item = qobject_cast<InformationItemContactInfos *>(m_cache->find("contactInfos"));
    QCOMPARE(item->entries(), 2);
    // Takes out the one entry with this source and id; the entry for the number stays.
    InformationItemContactInfos::forget(m_cache, "devezer", "12");
    QCOMPARE(item->entries(), 1);
    QVERIFY(item->find("number=4567"));
    // Drops the whole item from the cache, so the item pointer must not be used from here on.
    InformationItemContactInfos::invalidate(m_cache);
    QVERIFY(!m_cache->find("contactInfos"));
    // The count so far, because the lookup made earlier in this test is in the list too.
    const int asked = m_factory->asked.size();
    ContactsObjects::contactForNumber("4567", false);
    settle();
    QCOMPARE(m_factory->asked.size(), asked + 1); // a new lookup after the drop
}

void ContactCacheTest::namedOnlyByTheSameNumber_data()
{
    QTest::addColumn<QStringList>("answer"); // name:number:type of each contact
    QTest::addColumn<QString>("named");
    // The stored number only begins with the digits of the call.
    QTest::newRow("longer number") << QStringList{"Anna Meier:030 1234567:fon"} << "0301234";
    QTest::newRow("longer number first, the same number second")
        << QStringList{"Anna Meier:030 1234567:fon", "Bert:030 1234:mobile"} << "Bert";
    // "+49 (0)30 1234" and "0301234" are the same number once the country code, the bracketed zero
    // and the blanks are accounted for.
    QTest::newRow("same number written otherwise") << QStringList{"Carla:+49 (0)30 1234:fon"} << "Carla";
    // A fax entry does not name a caller even if its number is the same, so the placeholder stays.
    QTest::newRow("same number, but a fax") << QStringList{"Dora:030 1234:fax"} << "0301234";
}

void ContactCacheTest::namedOnlyByTheSameNumber()
{
    QFETCH(QStringList, answer);
    QFETCH(QString, named);
    for (const QString &row : answer) {
        // Each row is split at the colons: "Bert:030 1234:mobile" gives the name "Bert", the
        // number "030 1234" and the type "mobile".
        ContactObject c(false, "devezer");
        c.id = "3";
        c.name = row.section(u':', 0, 0);
        c.addComm(row.section(u':', 1, 1), true, row.section(u':', 2, 2), "business", "", false, 0);
        // The table of names is empty in this test, so the answer consists of exactly these
        // contacts in this order.
        m_factory->always << c;
    }
    ContactsObjects::contactForNumber("0301234", false);
    auto *item = qobject_cast<InformationItemContactInfos *>(m_cache->find("contactInfos"));
    QVERIFY(item);
    // The wait matters for the rows that expect "0301234": the placeholder has that name before
    // any answer, so they would pass without a lookup having finished.
    QTRY_COMPARE(item->state(), 1);
    const ContactObject c = ContactsObjects::contactForNumber("0301234", false);
    QCOMPARE(c.name, named);
    // The number as the expected name means the placeholder, which is not a known contact.
    QCOMPARE(c.isKnown(), named != "0301234");
}

QTEST_MAIN(ContactCacheTest)
#include "contact_cache_test.moc"
