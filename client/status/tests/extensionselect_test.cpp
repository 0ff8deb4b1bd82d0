// The extension selection lists and the own-extension combo box against an
// extension cache filled from a stand-in /soap and a session logged in at a
// stand-in "ses" with a chosen phone right.
#include "statusfixture.h"

#include "client/status/extensionselect.h"
#include "client/status/extensionsignaled.h"
#include "client/status/statusprefs.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QPushButton>

using namespace statusfixture;

namespace
{

QStringList rows(const ExtensionSelect &page)
{
    QStringList out;
    MyExtListView *list = page.listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        MyExtListViewItem *row = list->row(i);
        out << (row->isMarker() ? QString("*") : row->key + (row->checkState(0) == Qt::Checked ? "+" : "-"));
    }
    return out;
}

// Runs a drag of this view by calling the drop handlers as the toolkit's
// drag loop would, over the target row.
class DragList : public MyExtListView
{
  public:
    using MyExtListView::MyExtListView;
    int target = 0;

  protected:
    Qt::DropAction execDrag(QDrag *drag) override
    {
        const QPoint at = visualItemRect(topLevelItem(target)).center();
        QDragMoveEvent move(at, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        dragMoveEvent(&move);
        QDropEvent drop(at, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        dropEvent(&drop);
        return Qt::MoveAction;
    }
};

void mouse(QWidget *w, QEvent::Type type, QPoint at)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

class SelectTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void storedRowsFirst();
    void typeMasks_data();
    void typeMasks();
    void restricted_data();
    void restricted();
    void lineWraps();
    void dragReorders_data();
    void dragReorders();
    void ownExtensionBox();
    void ownExtensionBeforeAnyList();
    void anotherServerLeavesTheStoredExtensionAlone();

  private:
    void logIn(const QByteArray &right, bool notifyRestricted = false);
    QvxtSettingsManager *m_settings = nullptr;
    QvxtObjectCache *m_cache = nullptr;
    ExtensionServer *m_server = nullptr;
    SessionServer *m_ses = nullptr;
    jxsock_session *m_session = nullptr;
};

void SelectTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_cache = new QvxtObjectCache;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::objectCache = m_cache;
    m_server = new ExtensionServer;
    m_server->exts = {{1, "21", "Anna", 1, {}},    {2, "22", "Bert", 0x800000, {}},
                      {3, "23", "", 0x2000, {}},   {4, "40", "Group", 0x80, {}},
                      {5, "50", "Door", 0x20, {}}, {6, "60", "Relay", 0x40, {}},
                      {7, "70", "Other", 0, {}}};
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "http_port", QString::number(m_server->port()));
    QVERIFY(loadExtensions(m_cache));
}

void SelectTest::cleanup()
{
    GlobalObjects::session = nullptr;
    delete m_session;
    m_session = nullptr;
    delete m_ses;
    m_ses = nullptr;
    QVERIFY(QTest::qWaitFor([] { return QvxtSoapClient::inFlight() == 0; }, 5000));
    GlobalObjects::objectCache = nullptr;
    GlobalObjects::settingsManager = nullptr;
    delete m_cache;
    delete m_server;
    delete m_settings;
}

void SelectTest::logIn(const QByteArray &right, bool notifyRestricted)
{
    m_ses = new SessionServer(right, notifyRestricted);
    m_session = new jxsock_session;
    GlobalObjects::session = m_session;
    QVERIFY(statusfixture::logIn(*m_session, m_settings, m_ses->port()));
}

void SelectTest::storedRowsFirst()
{
    m_settings->writeEntry("preferences", "statusExts", "21|*|22");
    StatusSelect page(nullptr, "preferences", "statusExts", "ext_status", false);
    QCOMPARE(rows(page), (QStringList{"21+", "*", "22+", "23-", "40-", "70-"}));
    QCOMPARE(page.listView()->row(0)->text(0), QString("Anna (21)"));
    QCOMPARE(page.listView()->row(1)->text(0), QString("----------"));
    QVERIFY(!(page.listView()->row(1)->flags() & Qt::ItemIsUserCheckable));
    page.apply();
    QCOMPARE(m_settings->readEntry("preferences", "statusExts"), QString("21|*|22"));
    // Unchecking 22 leaves the marker stored at the end.
    page.listView()->row(2)->setCheckState(0, Qt::Unchecked);
    page.apply();
    QCOMPARE(m_settings->readEntry("preferences", "statusExts"), QString("21|*"));
    // A stored number the cache does not hold, and one stored twice.
    m_settings->writeEntry("preferences", "statusExts", "99|21|21|*");
    page.update();
    QCOMPARE(rows(page), (QStringList{"21+", "21+", "*", "22-", "23-", "40-", "70-"}));
    page.selectAll();
    page.apply();
    QCOMPARE(m_settings->readEntry("preferences", "statusExts"), QString("21|21|*|22|23|40|70"));
    page.selectNone();
    QCOMPARE(page.chosenExtensions(), QStringList{"*"});
    // A stored group is shown even where the mask would not offer it.
    m_settings->writeEntry("preferences", "statusExts", "60");
    page.update();
    QCOMPARE(rows(page).first(), QString("60+"));
}

void SelectTest::typeMasks_data()
{
    QTest::addColumn<int>("owner");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("own extension") << 0 << QStringList{"21", "22", "23", "70"};
    QTest::newRow("status monitor") << 1 << QStringList{"21", "22", "23", "40", "70"};
    QTest::newRow("notification") << 2 << QStringList{"21", "22", "23", "40", "50", "70"};
}

void SelectTest::typeMasks()
{
    QFETCH(int, owner);
    QFETCH(QStringList, offered);
    logIn("*");
    QStringList shown;
    if (owner == 0) {
        ExtensionClientSelect box(nullptr);
        box.fillList();
        for (int number : box.entries())
            shown << QString::number(number);
    } else {
        std::unique_ptr<ExtensionSelect> page;
        if (owner == 1)
            page = std::make_unique<StatusSelect>(nullptr, "preferences", "statusExts", "ext_status", false);
        else
            page = std::make_unique<ExtensionSignaled>(nullptr, "preferences", "interestingExts", "x", false);
        for (const QString &row : rows(*page))
            shown << row.chopped(1);
    }
    QCOMPARE(shown, offered);
}

void SelectTest::restricted_data()
{
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all") << QByteArray("*") << QStringList{"21+", "23+", "22-", "40-", "50-", "70-"};
    QTest::newRow("two") << QByteArray("21#22") << QStringList{"21+", "22-"};
}

void SelectTest::restricted()
{
    QFETCH(QByteArray, right);
    QFETCH(QStringList, expected);
    logIn(right, true);
    QVERIFY(m_session->isNotifyRestricted());
    // A stored number outside the right gives no row and is dropped on apply.
    m_settings->writeEntry("preferences", "interestingExts", "21|23");
    ExtensionSignaled page(nullptr, "preferences", "interestingExts", "ext_interesting",
                           m_session->isNotifyRestricted());
    QCOMPARE(rows(page), expected);
    page.apply();
    QCOMPARE(m_settings->readEntry("preferences", "interestingExts"), QString(right == "*" ? "21|23" : "21"));
}

void SelectTest::lineWraps()
{
    m_settings->writeEntry("preferences", "statusExts", "");
    StatusSelect page(nullptr, "preferences", "statusExts", "ext_status", false);
    QSignalSpy wrap(&page, &ExtensionSelect::wrapChanged);
    MyExtListView *list = page.listView();
    QCOMPARE(page.wrapButton()->text(), QString("insert_breakpoint"));
    // Nothing selected: a marker at the top, no signal.
    page.insertLineWrap();
    QCOMPARE(rows(page), (QStringList{"*", "21-", "22-", "23-", "40-", "70-"}));
    QCOMPARE(wrap.count(), 0);
    // The third row selected: a marker between the second and the third.
    list->row(2)->setSelected(true);
    QCOMPARE(wrap.count(), 1);
    QCOMPARE(wrap.last().first().toBool(), false);
    page.insertLineWrap();
    QCOMPARE(rows(page), (QStringList{"*", "21-", "*", "22-", "23-", "40-", "70-"}));
    QCOMPARE(list->selectedRow()->key, QString("22"));
    QCOMPARE(wrap.count(), 1);
    // A marker row selected: the button offers to delete it, and does.
    list->clearSelection();
    list->row(2)->setSelected(true);
    QVERIFY(page.wrapSelected());
    QCOMPARE(page.wrapButton()->text(), QString("delete_breakpoint"));
    page.wrapButton()->click();
    QCOMPARE(rows(page), (QStringList{"*", "21-", "22-", "23-", "40-", "70-"}));
    QCOMPARE(wrap.last().first().toBool(), false);
    QVERIFY(!list->selectedRow());
    QCOMPARE(page.wrapButton()->text(), QString("insert_breakpoint"));
    // The first row selected: a marker at the top again.
    list->row(1)->setSelected(true);
    page.insertLineWrap();
    QCOMPARE(rows(page).mid(0, 3), (QStringList{"*", "*", "21-"}));
}

void SelectTest::dragReorders_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("onto");
    QTest::addColumn<QString>("order");
    QTest::newRow("fourth onto second goes above") << 3 << 1 << "ADBCE";
    QTest::newRow("second onto fourth goes below") << 1 << 3 << "ACDBE";
    QTest::newRow("onto the first becomes first") << 2 << 0 << "CABDE";
    QTest::newRow("onto itself stays") << 2 << 2 << "ABCDE";
}

void SelectTest::dragReorders()
{
    QFETCH(int, from);
    QFETCH(int, onto);
    QFETCH(QString, order);
    DragList list(nullptr);
    list.resize(200, 300);
    list.show();
    for (QChar c : QString("ABCDE"))
        list.addTopLevelItem(new MyExtListViewItem(c, c, QPixmap()));
    list.target = onto;
    const QPoint press = list.visualItemRect(list.topLevelItem(from)).center();
    mouse(list.viewport(), QEvent::MouseButtonPress, press);
    mouse(list.viewport(), QEvent::MouseMove, press + QPoint(0, QApplication::startDragDistance() + 3));
    mouse(list.viewport(), QEvent::MouseButtonRelease, press);
    QString now;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        now += list.row(i)->key;
    QCOMPARE(now, order);
    // The drag is over: a later drop (from elsewhere) moves nothing.
    QVERIFY(!list.draggedItem());
}

void SelectTest::ownExtensionBox()
{
    logIn("*");
    m_settings->writeEntry("system", "locked_numbers", "22");
    m_settings->writeEntry("preferences", "client", "99");
    ExtensionClientSelect box(nullptr);
    connect(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), &box,
            &ExtensionClientSelect::settingsChanged);
    // A change of "preferences" refills without storing a fallback.
    m_settings->writeEntry("preferences", "other", "1");
    QCOMPARE(box.count(), 3); // 21, 23, 70; 22 is locked
    QCOMPARE(box.currentIndex(), -1);
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("99"));
    // A fill from the cache stores the first entry.
    box.fillList();
    QCOMPARE(box.itemText(0), QString("Anna (21)"));
    QCOMPARE(box.currentIndex(), 0);
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("21"));
    // Picking an entry makes it the own extension.
    box.entrySelected(1);
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("23"));
    QCOMPARE(box.currentIndex(), 1);
    // While the server's answer is still to come (the cache cleared after a
    // server restart) the box keeps the extension it shows.
    m_cache->clearCache();
    box.fillList();
    QCOMPARE(box.count(), 3);
    QCOMPARE(box.currentIndex(), 1);
    {
        // A box filled first then offers the extensions known before the clear.
        ExtensionClientSelect fresh(nullptr);
        fresh.fillList();
        QCOMPARE(fresh.count(), 3);
        QCOMPARE(fresh.currentText(), QString("23"));
    }
    QVERIFY(loadExtensions(m_cache));
    box.fillList();
    QCOMPARE(box.count(), 3);
    QCOMPARE(box.currentIndex(), 1);
    // A restarted server answers an empty list until it has read the PBX
    // (its link may be up by then): the box keeps the own extension and
    // stores nothing.
    m_server->exts.clear();
    m_cache->clearCache();
    QVERIFY(loadExtensions(m_cache));
    QVERIFY(m_cache->find("extInfos")->state() == 1);
    box.fillList();
    QCOMPARE(box.count(), 3);
    QCOMPARE(box.currentText(), QString("23"));
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("23"));
    // The answer after the read names the extensions anew.
    m_server->exts = {{1, "21", "Anna", 1, {}}, {3, "23", "Desk", 0x2000, {}}};
    m_cache->clearCache();
    QVERIFY(loadExtensions(m_cache));
    box.fillList();
    QCOMPARE(box.count(), 2);
    QCOMPARE(box.currentText(), QString("Desk (23)"));
}

void SelectTest::ownExtensionBeforeAnyList()
{
    // A first start against a server that has not read the PBX: no list has
    // named extensions yet, and the box shows the stored own extension.
    logIn("*");
    m_settings->writeEntry("preferences", "client", "23");
    m_server->exts.clear();
    QvxtObjectCache fresh;
    GlobalObjects::objectCache = &fresh;
    QVERIFY(loadExtensions(&fresh));
    ExtensionClientSelect box(nullptr);
    box.fillList();
    GlobalObjects::objectCache = m_cache;
    QCOMPARE(box.count(), 1);
    QCOMPARE(box.currentText(), QString("23"));
    QCOMPARE(box.entries().value(0), 23);
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("23"));
}

// Another server (a switch of the profile) that has not read its PBX
// answers no extension: the box shows the stored own extension alone, none
// of the last server's, and stores nothing.
void SelectTest::anotherServerLeavesTheStoredExtensionAlone()
{
    logIn("*");
    m_settings->writeEntry("preferences", "client", "23");
    ExtensionClientSelect box(nullptr);
    box.fillList();
    QVERIFY(box.count() > 1);
    QCOMPARE(box.currentText(), QString("23"));

    ExtensionServer office;
    office.exts.clear();
    m_settings->writeEntry("server", "http_port", QString::number(office.port()));
    InformationItemExtensionInfos::serverChanged(m_cache);
    QVERIFY(loadExtensions(m_cache));
    box.fillList();
    QCOMPARE(box.count(), 1);
    QCOMPARE(box.currentText(), QString("23"));
    QCOMPARE(box.entries().value(0), 23);
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("23"));
}

QTEST_MAIN(SelectTest)
#include "extensionselect_test.moc"
