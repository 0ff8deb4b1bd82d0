// The appearance, general and call-notification preference pages as
// widgets: what they show for stored (or missing) settings and what apply
// stores, with the local settings file under a test HOME.
#include "statusfixture.h"

#include "client/core/qvxtsettingsstoragelocal.h"
#include "client/status/extensionsignaled.h"
#include "client/status/miscprefs.h"
#include "client/status/statusmonitor.h"
#include "client/status/statusprefs.h"
#include "client/telephony/callview.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/extensionaction.h"
#include "client/telephony/notifywindow.h"
#include "client/telephony/telephonyobjects.h"
#include "client/telephony/tests/callfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

using namespace statusfixture;

namespace
{

// Drives StatusPrefs, MiscPrefs and ExtensionSignaled without the dialog around them. A page reads
// the settings manager when it is built, so a test writes its entries first, builds the page,
// works its widgets, calls apply() or save() and reads the entries back. A second page built
// afterwards shows that the stored text can be read again. Some tests go on to StatusMonitor or
// NotifyWindow, which read the same entries, to hold page and consumer to one meaning. Settings
// and object cache are reached through GlobalObjects, so init() has to set them before a page or
// monitor exists, and cleanup() clears them after the test.
QString spinText(QSpinBox *box)
{
    // The line edit inside the spin box holds prefix, number and suffix, or the special text at
    // the minimum, whereas value() would give the bare number. QSpinBox creates this child itself,
    // so findChild() finds it.
    return box->findChild<QLineEdit *>()->text();
}

} // namespace

class PrefsTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void appearanceDefaultsStoredInOneAnnouncement();
    void appearanceStoredValues();
    void displayModeFlags_data();
    void displayModeFlags();
    void colourDialog();
    void general_data();
    void general();
    void notificationDefaults();
    void notificationPageAgreesWithCallWindow_data();
    void notificationPageAgreesWithCallWindow();

  private:
    // A fresh directory for each test, so no stored entry reaches the next one; deleting the
    // object removes the directory with its files.
    QTemporaryDir *m_home = nullptr;
    QByteArray m_oldHome;
    // This and the two pointers below are created in init() and deleted in cleanup();
    // GlobalObjects refers to the same settings and cache in between.
    QvxtSettingsManager *m_settings = nullptr;
    QvxtObjectCache *m_cache = nullptr;
    ExtensionServer *m_server = nullptr;
};

void PrefsTest::init()
{
    m_home = new QTemporaryDir;
    m_oldHome = qgetenv("HOME");
    // HOME is switched before the local storage is created, so that the settings file ends up in
    // the temporary directory, as .qt/jxclient.
    qputenv("HOME", m_home->path().toUtf8());
    m_settings = new QvxtSettingsManager(true);
    m_settings->registerStorage("local", new QvxtSettingsStorageLocal("jxclient"));
    for (const char *group : {"statussettings", "bookmarksettings", "server"})
        m_settings->mapGroup(group, "local");
    m_cache = new QvxtObjectCache;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::objectCache = m_cache;
    m_server = new ExtensionServer;
    // The one extension on offer. Its number 21 is what the tests store in statusExts and look up
    // with findBox().
    m_server->exts = {{1, "21", "Anna", 1, {}}};
    m_settings->writeEntry("server", "host", "127.0.0.1");
    // The port is known only once the server object exists, and loadExtensions() finds the server
    // through these two entries, so the order is server, entries, load.
    m_settings->writeEntry("server", "http_port", QString::number(m_server->port()));
    QVERIFY(loadExtensions(m_cache));
}

void PrefsTest::cleanup()
{
    // Lets SOAP requests still under way finish, for up to five seconds, while the server, cache
    // and settings they depend on are alive.
    QVERIFY(QTest::qWaitFor([] { return QvxtSoapClient::inFlight() == 0; }, 5000));
    // The global pointers go first, so that nothing running during the deletions below can reach a
    // half-destroyed object through them.
    GlobalObjects::objectCache = nullptr;
    GlobalObjects::settingsManager = nullptr;
    delete m_cache;
    delete m_server;
    delete m_settings;
    qputenv("HOME", m_oldHome);
    delete m_home;
}

void PrefsTest::appearanceDefaultsStoredInOneAnnouncement()
{
    // No appearance entry is stored, only the extension to show, so all values the page shows
    // below are its own defaults.
    m_settings->writeEntry("preferences", "statusExts", "21");
    StatusMonitor monitor(nullptr, nullptr);
    // Nothing else links the monitor to the settings here; the later rebuild depends on this
    // connection. The signal is overloaded, hence qOverload to pick the form that carries the
    // group names.
    connect(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), &monitor,
            &StatusMonitor::settingsChanged);
    // Without a stored extcolor the monitor paints white, while the page offers #e6e1fa. The box
    // therefore changes colour once apply() has stored the page's default, which the end of this
    // test relies on.
    QCOMPARE(monitor.findBox("21")->fillColor(), QColor("#ffffff"));

    StatusPrefs page(nullptr);
    QCOMPARE(page.pictureSizeBox()->value(), 20);
    QCOMPARE(page.pictureSizeBox()->minimum(), 20);
    QCOMPARE(page.pictureSizeBox()->maximum(), 100);
    QCOMPARE(page.colour(StatusPrefs::Extension), QColor("#e6e1fa"));
    QCOMPARE(page.colour(StatusPrefs::Alerted), QColor("#f4f632"));
    QCOMPARE(page.colour(StatusPrefs::Hold), QColor("#ffbdbd"));
    QCOMPARE(page.colour(StatusPrefs::Conference), QColor("#5d70ff"));
    QCOMPARE(page.colourLabel(StatusPrefs::Extension)->palette().color(QPalette::Window), QColor("#e6e1fa"));
    QVERIFY(page.numberBox()->isChecked() && page.nameBox()->isChecked() && page.pictureBox()->isChecked());
    QCOMPARE(page.fontLabel()->text(), QFont().family());

    QSignalSpy announced(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    // Changes made between beginUpdate() and endUpdate() are collected: nothing is announced
    // during apply(), then both groups arrive in one list, so that a listener rebuilds once and
    // not in between with half of the new values.
    m_settings->beginUpdate(); // as the dialog does around its pages
    page.apply();
    QCOMPARE(announced.count(), 0);
    m_settings->endUpdate();
    QCOMPARE(announced.count(), 1);
    // The outer first() is the first emission, the inner one its first argument, the list of
    // changed groups.
    const QStringList groups = announced.first().first().toStringList();
    QVERIFY(groups.contains("statussettings") && groups.contains("bookmarksettings"));
    // The page stores its defaults as text even though the user touched nothing. Colours are
    // written as #rrggbb, and namenumberpix 0 is the mode for number, name and picture all
    // checked, as displayModeFlags_data() lists.
    const struct {
        const char *key;
        const char *value;
    } stored[] = {{"pixsize", "20"},
                  {"colcount", "5"},
                  {"extcolor", "#e6e1fa"},
                  {"busyextcolor", "#ff0000"},
                  {"alertedextcolor", "#f4f632"},
                  {"holdextcolor", "#ffbdbd"},
                  {"conferenceextcolor", "#5d70ff"},
                  {"backcolor", "#ffffff"},
                  {"textcolor", "#000000"},
                  {"namenumberpix", "0"},
                  {"textweight", "Normal"}};
    for (const auto &row : stored)
        QCOMPARE(m_settings->readEntry("statussettings", row.key), QString(row.value));
    QCOMPARE(m_settings->readEntry("bookmarksettings", "backgroundcolor"), QString("#ffffff"));
    // The whole font description is stored, while the label on the page shows just the family.
    QCOMPARE(m_settings->readEntry("statussettings", "font"), QFont().toString());
    // Saved to the local file under HOME.
    QFile file(m_home->path() + "/.qt/jxclient");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // An entry is one line of the form group:key=value. The newline in the searched text makes
    // sure that the value ends there; on failure the whole file is printed.
    QVERIFY2(text.contains("statussettings:extcolor=#e6e1fa\n"), qPrintable(text));
    // The monitor rebuilt with the page's colours.
    QCOMPARE(monitor.findBox("21")->fillColor(), QColor("#e6e1fa"));
    // The box is looked up anew at each step and not kept in a variable, because a rebuild may
    // replace it. Alerted, it takes the alertedextcolor that the page has just stored.
    monitor.findBox("21")->setAlerted(true);
    QCOMPARE(monitor.findBox("21")->fillColor(), QColor("#f4f632"));
}

void PrefsTest::appearanceStoredValues()
{
    // Below the spin box's minimum of 20, so the page shows 20 instead of 0.
    m_settings->writeEntry("statussettings", "pixsize", "0");
    m_settings->writeEntry("statussettings", "extcolor", "#123456");
    // Not a colour QColor can parse. The page holds an invalid colour for it, and apply() has to
    // leave the stored text as it is, not replace it with a default.
    m_settings->writeEntry("statussettings", "busyextcolor", "no such colour");
    // The point size of -1 means that the size is given in pixels, here 12. The 50 is normal
    // weight on the older 0 to 99 scale; taken as a number on the newer scale, where normal is
    // 400, it would come out far too thin.
    m_settings->writeEntry("statussettings", "font", "helvetica,-1,12,0,50,0,0,0,0,0");
    m_settings->writeEntry("statussettings", "textweight", "Bold");
    StatusPrefs page(nullptr);
    QCOMPARE(page.pictureSizeBox()->value(), 20);
    QCOMPARE(page.colour(StatusPrefs::Extension), QColor("#123456"));
    QVERIFY(!page.colour(StatusPrefs::Busy).isValid());
    // The old ten-field font text reads as a normal-weight font.
    QCOMPARE(page.font().family(), QString("helvetica"));
    QCOMPARE(page.font().weight(), QFont::Normal);
    QCOMPARE(page.font().pixelSize(), 12);
    QCOMPARE(page.fontLabel()->text(), QString("helvetica"));
    page.pictureSizeBox()->setValue(64);
    page.apply();
    QCOMPARE(m_settings->readEntry("statussettings", "pixsize"), QString("64"));
    // The stored Bold contradicts the font text. The page goes by the font, so apply() rewrites
    // textweight to Normal to match it.
    QCOMPARE(m_settings->readEntry("statussettings", "textweight"), QString("Normal"));
    QCOMPARE(m_settings->readEntry("statussettings", "busyextcolor"), QString("no such colour"));
    QCOMPARE(m_settings->readEntry("statussettings", "extcolor"), QString("#123456"));
    const QString written = m_settings->readEntry("statussettings", "font");
    // apply() writes the font in the current toString() form, replacing the ten-field text, and
    // the lines below check that this form too reads back with normal weight.
    QCOMPARE(written, page.font().toString());
    QFont back;
    QVERIFY(back.fromString(written));
    QCOMPARE(back.weight(), QFont::Normal);
    // The monitor reads both forms alike.
    m_settings->writeEntry("preferences", "statusExts", "21");
    // Built after apply(), so it reads the rewritten font.
    StatusMonitor monitor(nullptr, nullptr);
    QCOMPARE(monitor.findBox("21")->action()->font().weight(), QFont::Normal);
}

void PrefsTest::displayModeFlags_data()
{
    // The eight combinations of three check boxes map one to one to the modes 0 to 7. The mode is
    // no bit mask: number alone is 7, picture alone is 2, and nothing at all is 3, so the table
    // has to be looked up in both directions.
    QTest::addColumn<bool>("number");
    QTest::addColumn<bool>("name");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<int>("mode");
    QTest::newRow("all") << true << true << true << 0;
    QTest::newRow("number, picture") << true << false << true << 1;
    QTest::newRow("picture") << false << false << true << 2;
    QTest::newRow("nothing") << false << false << false << 3;
    QTest::newRow("name") << false << true << false << 4;
    QTest::newRow("number, name") << true << true << false << 5;
    QTest::newRow("name, picture") << false << true << true << 6;
    QTest::newRow("number") << true << false << false << 7;
}

void PrefsTest::displayModeFlags()
{
    QFETCH(bool, number);
    QFETCH(bool, name);
    QFETCH(bool, picture);
    QFETCH(int, mode);
    StatusPrefs page(nullptr);
    page.numberBox()->setChecked(number);
    page.nameBox()->setChecked(name);
    page.pictureBox()->setChecked(picture);
    page.apply();
    // The default of -1 is no valid mode, so a missing entry cannot pass for mode 0.
    QCOMPARE(m_settings->readNumEntry("statussettings", "namenumberpix", -1), mode);
    // A new page has only the stored mode to go by, which tests the way back from number to check
    // boxes.
    StatusPrefs again(nullptr);
    QCOMPARE(again.numberBox()->isChecked(), number);
    QCOMPARE(again.nameBox()->isChecked(), name);
    QCOMPARE(again.pictureBox()->isChecked(), picture);
    // A stored mode outside 0 to 7 sets no flag.
    m_settings->writeEntry("statussettings", "namenumberpix", "9");
    // Mode 9 leaves all three unchecked, as mode 3 does. It differs from a missing entry, for
    // which all three are checked.
    StatusPrefs outside(nullptr);
    QVERIFY(!outside.numberBox()->isChecked() && !outside.nameBox()->isChecked() &&
            !outside.pictureBox()->isChecked());
}

void PrefsTest::colourDialog()
{
    StatusPrefs page(nullptr);
    // click() does not return until the modal dialog is closed, so the answer has to be scheduled
    // before it. The timer fires 100 ms later inside the dialog's own event loop and finds the
    // dialog as the active modal widget.
    auto answer = [&page](bool accept) {
        QTimer::singleShot(100, &page, [accept] {
            auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // The colour is set in both cases, so a rejected dialog shows that the page takes it
            // over on accept alone: Busy stays #ff0000 the first time and becomes #336699 the
            // second.
            dialog->setCurrentColor(QColor("#336699"));
            accept ? dialog->accept() : dialog->reject();
        });
    };
    answer(false);
    page.colourButton(StatusPrefs::Busy)->click();
    QCOMPARE(page.colour(StatusPrefs::Busy), QColor("#ff0000"));
    answer(true);
    page.colourButton(StatusPrefs::Busy)->click();
    QCOMPARE(page.colour(StatusPrefs::Busy), QColor("#336699"));
    QCOMPARE(page.colourLabel(StatusPrefs::Busy)->palette().color(QPalette::Window), QColor("#336699"));
    page.apply();
    QCOMPARE(m_settings->readEntry("statussettings", "busyextcolor"), QString("#336699"));
}

void PrefsTest::general_data()
{
    // The entry is in seconds, the box in whole minutes from 0 to 60. 90 seconds show as 90 / 60 =
    // 1 minute and are written back as 60; 7200 would be 120 minutes, is held at 60 and written as
    // 3600. The value 0 reads as never.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("ten minutes") << "600" << 10 << "auto_hide_after 10 minutes"
                                 << "600";
    QTest::newRow("ninety seconds") << "90" << 1 << "auto_hide_after 1 minutes"
                                    << "60";
    QTest::newRow("never") << "0" << 0 << "auto_hide_after never"
                           << "0";
    QTest::newRow("missing") << "" << 0 << "auto_hide_after never"
                             << "0";
    QTest::newRow("two hours") << "7200" << 60 << "auto_hide_after 60 minutes"
                               << "3600";
}

void PrefsTest::general()
{
    QFETCH(QString, stored);
    QFETCH(int, shown);
    QFETCH(QString, text);
    QFETCH(QString, written);
    // The row with empty text writes neither entry, so it also covers a missing conf_disconnect,
    // which must show unchecked just like a stored 0.
    if (!stored.isEmpty()) {
        m_settings->writeEntry("preferences", "idle", stored);
        m_settings->writeEntry("preferences", "conf_disconnect", "0");
    }
    MiscPrefs page(nullptr, "misc");
    QCOMPARE(page.idleBox()->value(), shown);
    // What the user reads: the spin box's label, then the box, "never"
    // included.
    QLabel *label = nullptr;
    // The label is found by its buddy, the widget it belongs to, so the test needs no object name.
    // Its text and that of the box together form the sentence on screen, such as auto_hide_after
    // 10 minutes.
    for (QLabel *l : page.findChildren<QLabel *>())
        if (l->buddy() == page.idleBox())
            label = l;
    QVERIFY(label);
    QCOMPARE(label->text() + u' ' + spinText(page.idleBox()), text);
    QVERIFY(!page.confirmBox()->isChecked());
    QSignalSpy announced(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    page.apply();
    QCOMPARE(m_settings->readEntry("preferences", "idle"), written);
    QCOMPARE(m_settings->readEntry("preferences", "conf_disconnect"), QString("0"));
    // Writing 600 over 600 is no change and must stay silent. Where the minutes were rounded or
    // limited, as from 90 to 60, the count is left unchecked.
    if (stored == written) // nothing changed, nothing announced
        QCOMPARE(announced.count(), 0);
    page.confirmBox()->setChecked(true);
    page.apply();
    QCOMPARE(m_settings->readEntry("preferences", "conf_disconnect"), QString("1"));
    MiscPrefs again(nullptr);
    QVERIFY(again.confirmBox()->isChecked());
}

void PrefsTest::notificationDefaults()
{
    ExtensionSignaled page(nullptr, "preferences", "interestingExts", "ext_interesting", false);
    QVERIFY(page.incomingBox()->isChecked());
    QVERIFY(page.outgoingBox()->isChecked());
    QVERIFY(!page.pictureBox()->isChecked());
    QVERIFY(!page.lineNameBox()->isChecked());
    QVERIFY(!page.entriesBox()->isChecked());
    // At its minimum of 0 the spin box shows a special text in place of prefix, number and suffix;
    // 0 thus means no limit on the extensions.
    QCOMPARE(spinText(page.countBox()), QString("all_extensions"));
    QCOMPARE(page.countBox()->minimum(), 0);
    QCOMPARE(page.countBox()->maximum(), 99);
    page.save();
    const struct {
        const char *key;
        const char *value;
    } stored[] = {{"notifywindow", "1"}, {"notifywindow_out", "1"}, {"infopix", "0"},
                  {"linenname", "0"},    {"infoentries", "0"},      {"max_num_extn", "0"}};
    // save() writes the defaults out in full, so that after it the entries no longer depend on
    // what a reader assumes for a missing one.
    for (const auto &row : stored)
        QCOMPARE(m_settings->readEntry("preferences", row.key), QString(row.value));
    QCOMPARE(m_settings->readEntry("preferences", "interestingExts"), QString());
    // Stored values are shown; the spin box shows its prefix and suffix.
    m_settings->writeEntry("preferences", "notifywindow", "0");
    m_settings->writeEntry("preferences", "max_num_extn", "3");
    m_settings->writeEntry("preferences", "infoentries", "1");
    ExtensionSignaled again(nullptr, "preferences", "interestingExts", "ext_interesting", false);
    QVERIFY(!again.incomingBox()->isChecked());
    QVERIFY(again.entriesBox()->isChecked());
    // From 1 upwards the number stands between prefix and suffix, here 3.
    QCOMPARE(spinText(again.countBox()), QString("extn_prefix 3 extn_suffix"));
}

// What the page shows checked is what a ringing call shows: the call rows
// at once; unchecked only the button.  A user who never saved the page
// sees the call rows.
void PrefsTest::notificationPageAgreesWithCallWindow_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("rows");
    // A null string, unlike an empty one, tells the test to write no entry at all.
    QTest::newRow("never saved") << QString() << true;
    QTest::newRow("on") << "1" << true;
    QTest::newRow("off") << "0" << false;
}

void PrefsTest::notificationPageAgreesWithCallWindow()
{
    QFETCH(QString, stored);
    QFETCH(bool, rows);
    if (!stored.isNull())
        m_settings->writeEntry("preferences", "notifywindow", stored);
    m_settings->writeEntry("preferences", "client", "11");
    ExtensionSignaled page(nullptr, "preferences", "interestingExts", "ext_interesting", false);
    QCOMPARE(page.incomingBox()->isChecked(), rows);

    ConnectionManager cm;
    // The connection manager is told of the change by a direct call, after the entries above have
    // been written, since no signal is connected to it here.
    cm.settings_changed({"preferences"});
    TelephonyObjects::connectionManager = &cm;
    // Clears the global pointer even when a failed check leaves the test early. Locals are
    // destroyed in reverse order, so the popup goes first, then this guard runs, and cm is
    // destroyed last.
    const auto forget = qScopeGuard([] { TelephonyObjects::connectionManager = nullptr; });
    // It is given no connection manager, so it depends on the global one, which must be set by
    // now.
    NotifyWindow popup;
    cm.new_list_received(callfixture::scene::incomingRinging());
    // The window comes up for a ringing call in all three cases; the setting decides only whether
    // the call rows are open in it.
    QVERIFY(popup.isVisible());
    QCOMPARE(popup.callView()->isVisible(), rows);
}

QTEST_MAIN(PrefsTest)
#include "prefs_test.moc"
