// The caller-lookup preference page: which sources it shows, in which
// order, the switch hiding a pane at once, and apply() storing the switches
// and every pane's settings in one save with one announcement.
#include "client/contacts/tests/fake_sources.h"
#include "client/contacts/whoisdevezer.h"
#include "client/contacts/whoisklicktel.h"
#include "client/contacts/whoisldap.h"
#include "client/contacts/whoisodbc.h"
#include "client/contacts/whoisprefs.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace
{

// Keeps nothing on disk: save() just counts its calls and both methods report success, so a test
// can tell how often the settings would have been written out.
class CountingStorage : public QvxtSettingsStorage
{
  public:
    CountingStorage() : QvxtSettingsStorage(QStringLiteral("local")) {}
    bool save() override
    {
        ++saves;
        return true;
    }
    bool load() override { return true; }
    int saves = 0;
};

// Collects the group box titles in the order the page holds its child objects, which the tests
// take as the order of the sources.
QStringList boxTitles(const WhoIsPrefs &page)
{
    QStringList out;
    for (QGroupBox *box : page.findChildren<QGroupBox *>())
        out << box->title();
    return out;
}

} // namespace

class PrefsTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void onlyLdapWithoutMarkers();
    void everySourceInOrder();
    void uncheckAndAcceptStoresOnce();
    void cancelledPageStoresNothing();

  private:
    QvxtSettingsManager *m_settings = nullptr;
    CountingStorage *m_storage = nullptr;
};

// Runs before each test function, so a test starts with fresh settings in which LDAP is switched
// on explicitly instead of leaning on a default.
void PrefsTest::init()
{
    m_settings = new QvxtSettingsManager(true);
    m_storage = new CountingStorage;
    m_settings->registerStorage("local", m_storage);
    for (const char *group : {"ldap", "odbc", "klicktel"})
        m_settings->mapGroup(group, "local");
    GlobalObjects::settingsManager = m_settings;
    m_settings->writeEntry("ldap", "enable", "1");
    // Counting starts here, so a save caused by the entry above cannot slip into the number a test
    // expects.
    m_storage->saves = 0;
}

void PrefsTest::cleanup()
{
    // The factories are cleared while the settings manager still exists, because the klickTel
    // session listens to its settingsChanged signal and reads its values.
    WhoIsManager::clearFactories();
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
}

void PrefsTest::onlyLdapWithoutMarkers()
{
    // As the start-up registers them without klicktel.ini and odbc.ini.
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);
    WhoIsManager::registerFactory(new WhoIsLDAPFactory);
    WhoIsPrefs page;
    // The contact database is registered too but gets no box, because its factory answers false to
    // configurable().
    QCOMPARE(boxTitles(page), QStringList{"LDAP"});
    QCOMPARE(page.panes().size(), 1);
    QVERIFY(page.panes().first().first->isChecked());
}

void PrefsTest::everySourceInOrder()
{
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);
    WhoIsManager::registerFactory(new WhoIsLDAPFactory);
    WhoIsManager::registerFactory(new WhoIsKlickTelFactory);
    WhoIsManager::registerFactory(new WhoIsODBCFactory);
    WhoIsManager::registerFactory(new FakeSource("plain", 1));
    WhoIsPrefs page;
    QCOMPARE(boxTitles(page), (QStringList{"LDAP", "klickTel Server", "ODBC", "PLAIN"}));
    // The switches show the stored state; a source without a pane has
    // only its switch.
    for (const auto &[check, factory] : page.panes()) {
        QCOMPARE(check->isChecked(), factory->isEnabled());
        // Each switch says what it switches.
        QCOMPARE(check->text(), factory->name());
        auto *box = qobject_cast<QGroupBox *>(check->parentWidget());
        QVERIFY(box);
        const int widgets = int(box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size());
        // With direct children alone counted, the edits inside a pane do not matter: the switch
        // and its pane make 2, the switch by itself makes 1.
        QCOMPARE(widgets, factory->key == "plain" ? 1 : 2);
    }
}

void PrefsTest::uncheckAndAcceptStoresOnce()
{
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);
    WhoIsManager::registerFactory(new WhoIsLDAPFactory);
    WhoIsPrefs page;
    // isVisible() also needs the parents to be shown; without this the first check on the pane
    // would fail although nothing has hidden it.
    page.show();
    QCheckBox *check = page.panes().first().first;
    auto *pane = page.findChild<WhoIsLDAPPref *>();
    QVERIFY(pane);
    QVERIFY(pane->isVisible());
    check->setChecked(false);
    QVERIFY(!pane->isVisible()); // hidden at once, nothing stored yet
    QCOMPARE(m_settings->readEntry("ldap", "enable"), QString("1"));
    // Typed into a pane that is already hidden, to prove that switching a source off does not lose
    // its other settings.
    pane->edit("host")->setText("dir.example");

    QSignalSpy announced(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    page.apply();
    QCOMPARE(announced.size(), 1);
    // The switch and the pane both write to this group, yet it is named once.
    QCOMPARE(announced[0][0].toStringList(), QStringList{"ldap"});
    QCOMPARE(m_storage->saves, 1);
    QCOMPARE(m_settings->readEntry("ldap", "enable"), QString("0"));
    QCOMPARE(m_settings->readEntry("ldap", "host"), QString("dir.example"));
    // The pane's values as they stand, its defaults included.
    QCOMPARE(m_settings->readEntry("ldap", "filter"), QString("(objectclass=person)"));
    QCOMPARE(m_settings->readEntry("ldap", "args"), QString("-x"));
}

void PrefsTest::cancelledPageStoresNothing()
{
    WhoIsManager::registerFactory(new WhoIsLDAPFactory);
    {
        // Leaving the block destroys the page without apply(), which is what a cancel amounts to
        // for the settings.
        WhoIsPrefs page;
        page.panes().first().first->setChecked(false);
        page.findChild<WhoIsLDAPPref *>()->edit("host")->setText("elsewhere");
    }
    QCOMPARE(m_storage->saves, 0);
    QCOMPARE(m_settings->readEntry("ldap", "enable"), QString("1"));
    // init() stores no host, so a null value here shows that the page has not added one.
    QVERIFY(m_settings->readEntry("ldap", "host").isNull());
}

QTEST_MAIN(PrefsTest)
#include "whoisprefs_test.moc"
