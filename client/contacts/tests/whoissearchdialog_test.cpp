// The search dialog over four fake sources with the real capabilities
// (contact database 15, LDAP 7, KlickTel 5, ODBC 7): the kind of search
// and the sources chosen from typed text, awaited by signal; the source
// filter; clear(); the field search and values carried between sources.
#include "client/contacts/tests/fake_sources.h"
#include "client/contacts/whoisdevezer.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

// Each test gets its own settings, four sources and a visible dialog from init(). The dialog
// searches after a pause in the input, so the tests wait for its search signal, up to three
// seconds, instead of sleeping for a fixed time.
class WhoIsSearchDialogTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void simpleSearch_data();
    void simpleSearch();
    void filterNamesOneSource();
    void clearInSimpleMode();
    void fieldSearchCarriesCommonKeys();
    void complexButtonFollowsTheSources();

  private:
    QvxtSettingsManager *m_settings = nullptr;
    WhoIsSearchDialog *m_dialog = nullptr;
};

void WhoIsSearchDialogTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);
    // The number is a sum of capability bits, which the expected sources below bear out: 1 for the
    // field search, 2 for names, 4 for numbers and 8 for numbers with a leading "!". So 7 = 1 + 2
    // + 4 lacks just the last, and klickTel's 5 = 1 + 4 keeps it out of name searches.
    WhoIsManager::registerFactory(new FakeSource("ldap", 7));
    WhoIsManager::registerFactory(
        new FakeSource("klicktel", 5, {{"name", "name", QString()}, {"city", "city", QString()}}));
    WhoIsManager::registerFactory(new FakeSource("odbc", 7));
    m_dialog = new WhoIsSearchDialog(nullptr, nullptr);
    // The tests ask isVisible() of the complex button, which is false as long as the dialog itself
    // is not shown.
    m_dialog->show();
}

void WhoIsSearchDialogTest::cleanup()
{
    // The dialog goes before the factories and settings it works with, so it never outlives them.
    delete m_dialog;
    WhoIsManager::clearFactories();
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
}

// Each row gives the typed text, the key its condition must have and the sources that must be
// asked, in the order init() registers them.
void WhoIsSearchDialogTest::simpleSearch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("sources");
    const QStringList all{"devezer", "ldap", "klicktel", "odbc"};
    QTest::newRow("number") << "030 1234"
                            << "number" << all;
    // Of the four sources the contact database alone has the bit for this form, with 15 = 1 + 2 +
    // 4 + 8.
    QTest::newRow("bang number") << "!030 1234"
                                 << "number" << QStringList{"devezer"};
    QTest::newRow("name") << "Miller"
                          << "name" << QStringList{"devezer", "ldap", "odbc"};
    // The leading digit does not decide: one letter is enough to make the text a name, so klickTel
    // drops out.
    QTest::newRow("1A is a name") << "1A"
                                  << "name" << QStringList{"devezer", "ldap", "odbc"};
    // The signs * and # count as part of a number, so such a code is not mistaken for a name.
    QTest::newRow("feature code *21") << "*21"
                                      << "number" << all;
    QTest::newRow("feature code #5") << "#5"
                                     << "number" << all;
}

void WhoIsSearchDialogTest::simpleSearch()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QStringList, sources);
    // The spy is in place before the first key, so a search sent too early would be caught by the
    // count after typing.
    QSignalSpy search(m_dialog, &WhoIsSearchDialog::search);
    QTest::keyClicks(m_dialog->lineEdit(), text);
    QCOMPARE(search.size(), 0); // nothing while typing
    QVERIFY(search.wait(3000));
    QCOMPARE(search.size(), 1); // one search once typing pauses
    QCOMPARE(search[0][0].toStringList(), sources);
    const auto conditions = search[0][1].value<WhoIsSearchCondList>();
    QCOMPARE(conditions.size(), 1);
    // This holds for "!030 1234" as well: the mark chooses the sources but stays in the value.
    QCOMPARE(conditions.get(key), text); // passed unchanged
}

void WhoIsSearchDialogTest::filterNamesOneSource()
{
    // The filter must win over the kind of search: without it "Miller" would go to three sources
    // and "0301234" to four.
    m_dialog->setSources({"devezer"});
    QSignalSpy search(m_dialog, &WhoIsSearchDialog::search);
    for (const char *text : {"Miller", "0301234"}) {
        m_dialog->setText(QLatin1String(text));
        QVERIFY(search.wait(3000));
        QCOMPARE(search.last()[0].toStringList(), QStringList{"devezer"});
    }
}

void WhoIsSearchDialogTest::clearInSimpleMode()
{
    // The spy covers the whole test, so index 0 is the search for "Miller", 1 the signal sent by
    // clear() itself and 2 the delayed one.
    QSignalSpy search(m_dialog, &WhoIsSearchDialog::search);
    m_dialog->setText("Miller");
    QVERIFY(search.wait(3000));
    m_dialog->clear();
    QCOMPARE(search.size(), 2); // at once: no sources, no conditions
    QVERIFY(search[1][0].toStringList().isEmpty());
    QVERIFY(search[1][1].value<WhoIsSearchCondList>().isEmpty());
    QVERIFY(search.wait(3000)); // the emptied input: every source, no conditions
    QCOMPARE(search[2][0].toStringList(), (QStringList{"devezer", "ldap", "klicktel", "odbc"}));
    QVERIFY(search[2][1].value<WhoIsSearchCondList>().isEmpty());
}

void WhoIsSearchDialogTest::fieldSearchCarriesCommonKeys()
{
    m_dialog->setComplexAllowed(true);
    QVERIFY(m_dialog->complexButton()->isVisible());
    QTreeWidget *sources = m_dialog->sourceList();
    QCOMPARE(sources->topLevelItemCount(), 4);
    // The rows follow the registration order, so klickTel is in row 2, and column 1 holds the
    // display name.
    QCOMPARE(sources->topLevelItem(2)->text(1), QString("KLICKTEL"));
    QCOMPARE(m_dialog->currentSource(), QString("devezer")); // the first row is selected
    m_dialog->complexButton()->setChecked(true);
    QVERIFY(!m_dialog->lineEdit()->isEnabled());

    QSignalSpy search(m_dialog, &WhoIsSearchDialog::search);
    sources->setCurrentItem(sources->topLevelItem(2));
    QCOMPARE(m_dialog->currentSource(), QString("klicktel"));
    QTest::keyClicks(m_dialog->field("name"), "Miller");
    QTest::keyClicks(m_dialog->field("city"), "Berlin");
    QVERIFY(search.wait(3000));
    // Choosing the source and typing into two fields are gathered into one search, because each
    // input starts the wait again.
    QCOMPARE(search.size(), 1);
    QCOMPARE(search[0][0].toStringList(), QStringList{"klicktel"});
    // The conditions are listed by key and not in the order of typing, hence city before name.
    QCOMPARE(search[0][1].value<WhoIsSearchCondList>().toString(), QString("city=Berlin|name=Miller"));

    sources->setCurrentItem(sources->topLevelItem(0));
    // The two sources use different keys for the same thing. klickTel's "name" finds this field
    // because the contact database lists "name" as the common key of "contact.name".
    QCOMPARE(m_dialog->field("contact.name")->text(), QString("Miller"));
    QCOMPARE(m_dialog->field("address.city")->text(), QString("Berlin"));
    // klickTel has no company field here, so there is nothing to carry over and the field stays
    // empty.
    QVERIFY(m_dialog->field("contact.company")->text().isEmpty());
    QVERIFY(search.wait(3000)); // the carried values start a search of the new source
    QCOMPARE(search.last()[0].toStringList(), QStringList{"devezer"});
    QCOMPARE(search.last()[1].value<WhoIsSearchCondList>().toString(),
             QString("address.city=Berlin|contact.name=Miller"));

    // Unlike clear(), this empties the fields but stays in the field search, so the search that
    // follows still names the selected source.
    m_dialog->clearSearch();
    QVERIFY(m_dialog->field("contact.name")->text().isEmpty());
    QVERIFY(search.wait(3000));
    QCOMPARE(search.last()[0].toStringList(), QStringList{"devezer"});
    QVERIFY(search.last()[1].value<WhoIsSearchCondList>().isEmpty());

    // clear() in complex mode: back to simple, no immediate search.
    const int before = int(search.size());
    m_dialog->clear();
    QCOMPARE(search.size(), before);
    QVERIFY(!m_dialog->isComplex());
    QVERIFY(m_dialog->lineEdit()->isEnabled());
}

void WhoIsSearchDialogTest::complexButtonFollowsTheSources()
{
    m_dialog->setComplexAllowed(true);
    for (WhoIsFactory *f : WhoIsManager::factories())
        f->setEnabled(false); // the contact database stays on
    // The test sends the signal itself to make the dialog read the sources again. Naming one group
    // is enough for the whole list to be rebuilt.
    emit m_settings->settingsChanged(QStringList{"ldap"});
    QCOMPARE(m_dialog->sourceList()->topLevelItemCount(), 1);
    QVERIFY(m_dialog->complexButton()->isVisible());

    WhoIsManager::clearFactories();
    // With 4 this source can look up numbers but has no bit for the field search, so it is not
    // listed, and an empty list hides the button even though it is allowed.
    WhoIsManager::registerFactory(new FakeSource("klicktel", 4));
    emit m_settings->settingsChanged(QStringList{"klicktel"});
    QCOMPARE(m_dialog->sourceList()->topLevelItemCount(), 0);
    QVERIFY(!m_dialog->complexButton()->isVisible());
    m_dialog->setComplexAllowed(false);
    QVERIFY(!m_dialog->complexButton()->isVisible());
}

QTEST_MAIN(WhoIsSearchDialogTest)
#include "whoissearchdialog_test.moc"
