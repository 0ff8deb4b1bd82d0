// The result list over fake sources: an extension shown at once and never
// looked up, an unknown number kept when nothing is found, a name query's
// placeholder and the order of two sources' results, late reports of an
// earlier query ignored, the click and drag signals, rows that stay open,
// drops, the saved column layout with the widths the user gave, and
// columns fitted to their texts.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/tests/fake_sources.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/tests/headerdrag.h"

#include <QApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace
{

// The rows as "text" lines, children indented; "*" marks the selected row.
QStringList rows(QTreeWidget *list)
{
    // Flattens the tree two levels deep, a contact row followed by its number rows, so one
    // comparison checks texts, order and selection together. A selected number "0301" becomes "
    // *0301", an unselected one " 0302".
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = list->topLevelItem(i);
        out << (top->isSelected() ? "*" : "") + top->text(0).trimmed(); // names end in a blank
        for (int k = 0; k < top->childCount(); ++k)
            out << (top->child(k)->isSelected() ? " *" : " ") + top->child(k)->text(0);
    }
    return out;
}

WhoIsSearchCondList cond(const QString &key, const QString &value)
{
    // Builds a search with a single condition. Tests that need a search without conditions pass {}
    // instead.
    WhoIsSearchCondList c;
    c.insert(key, value);
    return c;
}

void sendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, const QPoint &pos)
{
    // buttons() holds the state after the event, so a release reports none and a press reports its
    // own button. A move reports the given button as held, whether or not a press came before it.
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                  Qt::NoModifier);
    // sendEvent() delivers at once, so the spies can be read on the next line without running the
    // event loop.
    QApplication::sendEvent(w, &e);
}

} // namespace

class ContactQueryListTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void extensionShownWithoutLookup();
    void unknownNumberFound();
    void unknownNumberNotFoundKeepsItsRow();
    void typedNumberStaysUnlessStored_data();
    void typedNumberStaysUnlessStored();
    void nameShowsLookupThenSourcesInOrder();
    void noConditions();
    void lateReportOfAnEarlierQueryIgnored();
    void rightClickAndDoubleClick();
    void dragOnlyPastTheDragDistance();
    void rowsStayOpen();
    void dropShowsTheContact();
    void dropAfterATypedNumber();
    void headerLayoutSurvives();
    void givenWidthsSurviveRestart();
    void columnsFitTheirTexts();

  private:
    // Built afresh for each test by init() and also published as ContactsObjects::whoIsManager.
    WhoIsManager *m_manager = nullptr;
    // The two sources reach the manager through its static registration. Tests set their answers
    // and delays before calling query(), and read back in "asked" which searches arrived.
    FakeSource *m_devezer = nullptr;
    FakeSource *m_ldap = nullptr;
    QvxtContactQueryList *m_list = nullptr;
};

void ContactQueryListTest::init()
{
    // The manager is published and both sources are registered before the list is built, so the
    // list finds them in place. devezer is registered ahead of ldap, and the tests count on ldap
    // being the second source.
    m_manager = new WhoIsManager;
    ContactsObjects::whoIsManager = m_manager;
    m_devezer = new FakeSource("devezer", 15);
    m_ldap = new FakeSource("ldap", 7);
    WhoIsManager::registerFactory(m_devezer);
    WhoIsManager::registerFactory(m_ldap);
    m_list = new QvxtContactQueryList(nullptr, "list");
    m_list->resize(500, 400);
    // The list has to be shown so that its rows get real positions; the mouse tests take their
    // click points from visualItemRect().
    m_list->show();
}

void ContactQueryListTest::cleanup()
{
    // The list goes first, while the manager it worked with still exists. The global pointer is
    // cleared before the manager is deleted so that it does not dangle, and the factories are
    // cleared so that the next init() starts with none.
    delete m_list;
    ContactsObjects::whoIsManager = nullptr;
    delete m_manager;
    WhoIsManager::clearFactories();
}

void ContactQueryListTest::extensionShownWithoutLookup()
{
    // The spy is set up before query() because the signal is expected from within that call.
    QSignalSpy selected(m_list, &QvxtContactQueryList::entry_selected);
    m_list->query({}, cond("number", "#21"));
    // Compared with no event loop turn in between, so the rows have to be complete when query()
    // returns. The contact is named by the digits, "21", while its number row keeps "#21" as typed
    // and is selected.
    QCOMPARE(rows(m_list), (QStringList{"21", " *#21"}));
    auto *row = dynamic_cast<ContactItem *>(m_list->topLevelItem(0));
    QVERIFY(row);
    // The contact made up for an extension counts as internal and as known, unlike the
    // "number_unknown" row of an outside number.
    QVERIFY(row->contact.isInternal());
    QVERIFY(row->contact.isKnown());
    QCOMPARE(selected.size(), 1);
    // The second signal argument is the position of the number within the contact, so 0 is its
    // first number.
    QCOMPARE(selected[0][1].toInt(), 0);
    // Gives a lookup started by mistake time to reach the sources; without the wait the two empty
    // checks would prove little.
    QTest::qWait(50);
    QVERIFY(m_devezer->asked.isEmpty());
    QVERIFY(m_ldap->asked.isEmpty());
    // -1 says that no request is under way.
    QCOMPARE(m_list->currentRequestId(), -1);
    QCOMPARE(rows(m_list), (QStringList{"21", " *#21"}));

    // A feature code without a digit: named as an internal number.
    m_list->query({}, cond("number", "*#"));
    // value(0) gives an empty string for an empty list, so a missing row fails the comparison
    // instead of stopping the program.
    QCOMPARE(rows(m_list).value(0), QString("number_internal *#"));
}

void ContactQueryListTest::unknownNumberFound()
{
    // The expected row text comes from the same conversion into a dialable number, so the test
    // does not depend on the dialling rules in force.
    const QString dialed = GlobalObjects::dialableNumber("030 1234");
    // Makes the source report after query() has returned, so that the row for the typed number can
    // be seen first.
    m_devezer->later = true;
    // The typed number is put second in the contact on purpose: a selection that simply fell on
    // the first number would then be noticed.
    m_devezer->contacts = {fakeContact("Smith", {"0309999", "030 1234"})};
    QSignalSpy selected(m_list, &QvxtContactQueryList::entry_selected);
    QSignalSpy none(m_list, &QvxtContactQueryList::no_entry_found);
    m_list->query({}, cond("number", "030 1234"));
    QCOMPARE(rows(m_list), (QStringList{"number_unknown", " *" + dialed}));
    // QTRY_COMPARE runs the event loop until the late report has come in or the time is up.
    QTRY_COMPARE(rows(m_list).value(0), QString("Smith"));
    // The found contact takes the place of the "number_unknown" row, and the selection moves to
    // the matching number, shown as it is stored and not in its dialable form.
    QCOMPARE(rows(m_list), (QStringList{"Smith", " 0309999", " *030 1234"}));
    // last() reads the newest signal; how many came before it is left open. Index 1 is "030 1234",
    // the second of Smith's numbers.
    QCOMPARE(selected.last()[1].toInt(), 1);
    QCOMPARE(selected.last()[0].value<ContactObject>().name, QString("Smith"));
    QCOMPARE(m_devezer->asked, QStringList{"number=030 1234"}); // passed as typed
    // Leaves time for ldap, which has no contacts here. Its empty result must not raise
    // no_entry_found after devezer has found somebody.
    QTest::qWait(100);
    QCOMPARE(none.size(), 0);
}

void ContactQueryListTest::unknownNumberNotFoundKeepsItsRow()
{
    const QString dialed = GlobalObjects::dialableNumber("0301234");
    m_devezer->later = true;
    QSignalSpy none(m_list, &QvxtContactQueryList::no_entry_found);
    m_list->query({}, cond("number", "0301234"));
    // Once the second source has been asked, the further 50 ms cover reports that are still on
    // their way.
    QTRY_COMPARE(m_ldap->asked.size(), 1);
    QTest::qWait(50);
    QCOMPARE(rows(m_list), (QStringList{"number_unknown", " *" + dialed}));
    // The typed number's row remains as a usable entry, so finding nothing is not reported, in
    // contrast to a name search in noConditions().
    QCOMPARE(none.size(), 0);
}

void ContactQueryListTest::typedNumberStaysUnlessStored_data()
{
    // The rows after the lookup: the typed number's own row stays (and
    // stays selected) unless a stored telephone number is the same number.
    QTest::addColumn<QString>("typed");
    // The stored numbers of one case all go into a single contact, Smith.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("shown");
    // The unknown row shows the dialable form of the typed number, so the expected rows are built
    // with it.
    const QString typed = GlobalObjects::dialableNumber("0301234");
    // "0301234567" begins with the typed "0301234" but has three more digits, so it is another
    // subscriber. A plain text search would take it for a match.
    QTest::newRow("stored number only contains the digits")
        << "0301234" << QStringList{"0309999", "0301234567"}
        << QStringList{"number_unknown", " *" + typed, "Smith", " 0309999", " 0301234567"};
    // Here the typed digits stand at the end, behind the area code 040. Comparing only the last
    // digits would wrongly match.
    QTest::newRow("stored number ends with the digits")
        << "0301234" << QStringList{"040 0301234"}
        << QStringList{"number_unknown", " *" + typed, "Smith", " 040 0301234"};
    // "+49" takes the place of the leading 0, so "+49 30 1234" and "0301234" are the same number.
    // The unknown row disappears and Smith's second number is selected.
    QTest::newRow("the same number written otherwise") << "0301234" << QStringList{"0309999", "+49 30 1234"}
                                                       << QStringList{"Smith", " 0309999", " *+49 30 1234"};
}

void ContactQueryListTest::typedNumberStaysUnlessStored()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, shown);
    m_devezer->later = true;
    m_devezer->contacts = {fakeContact("Smith", stored)};
    QSignalSpy selected(m_list, &QvxtContactQueryList::entry_selected);
    m_list->query({}, cond("number", typed));
    // Waiting for the second source to be asked makes sure that the lookup got past its start
    // before the rows are judged.
    QTRY_COMPARE(m_ldap->asked.size(), 1);
    QTRY_COMPARE(rows(m_list), shown);
    QTest::qWait(50); // the second source's empty report changes nothing
    QCOMPARE(rows(m_list), shown);
    // The last signal has to name the number that is selected on screen. filter(" *") picks the
    // selected line and mid(2) cuts off the marker, so " *+49 30 1234" gives "+49 30 1234". The
    // index counts within the signal's own contact, not within the list.
    const ContactObject last = selected.last()[0].value<ContactObject>();
    QCOMPARE(last.getComm(selected.last()[1].toInt()).number, shown.filter(" *").value(0).mid(2));
}

void ContactQueryListTest::nameShowsLookupThenSourcesInOrder()
{
    m_devezer->later = true;
    m_ldap->later = true;
    m_ldap->laterMs = 5; // answers faster, but is asked second
    m_devezer->contacts = {fakeContact("Miller", {"0301", "0302"}), fakeContact("Millner", {"0303"})};
    m_ldap->contacts = {fakeContact("Mills", {"0401"}, "ldap")};
    QSignalSpy selected(m_list, &QvxtContactQueryList::entry_selected);
    m_list->query({}, cond("name", "Mil"));
    // Read before the event loop runs, while neither source has reported.
    QCOMPARE(rows(m_list), QStringList{"lookup"});
    // Seven lines are Miller with two numbers (3), Millner with one (2) and Mills with one (2).
    // Waiting for the full count means that both sources have reported.
    QTRY_COMPARE(rows(m_list).size(), 7);
    // devezer's contacts stand first although ldap is quicker, and the first number of the first
    // contact is selected.
    QCOMPARE(rows(m_list), (QStringList{"Miller", " *0301", " 0302", "Millner", " 0303", "Mills", " 0401"}));
    // One signal for both sources: the results that ldap adds neither move the selection nor
    // announce it again.
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected[0][1].toInt(), 0);
}

void ContactQueryListTest::noConditions()
{
    // All three checks follow query() directly, so the placeholder and both signals must come
    // without a lookup.
    QSignalSpy none(m_list, &QvxtContactQueryList::no_entry_found);
    QSignalSpy fresh(m_list, &QvxtContactQueryList::new_content);
    m_list->query({}, {});
    QCOMPARE(rows(m_list), QStringList{"noresults"});
    QCOMPARE(none.size(), 1);
    QCOMPARE(fresh.size(), 1);

    // A name nobody knows: "noresults" after the last source.
    m_list->query({"devezer"}, cond("name", "Nobody"));
    // The spy still holds the signal of the empty search, so the second count belongs to this name
    // search. Naming "devezer" limits the search to that source.
    QTRY_COMPARE(none.size(), 2);
    QCOMPARE(rows(m_list), QStringList{"noresults"});
}

void ContactQueryListTest::lateReportOfAnEarlierQueryIgnored()
{
    m_devezer->later = true;
    // The delay of 100 ms keeps the report outstanding while the next query replaces the first
    // one. The waits of 300 ms below last well beyond it.
    m_devezer->laterMs = 100;
    m_devezer->contacts = {fakeContact("Slow", {"0301"})};
    m_list->query({}, cond("name", "Slow"));
    m_list->query({}, cond("number", "#21")); // starts no lookup
    QTest::qWait(300);
    // Shows that the slow search really reached the source, so there was a late report to ignore.
    QCOMPARE(m_devezer->asked.size(), 1);
    QCOMPARE(rows(m_list), (QStringList{"21", " *#21"}));
    // The same race again, this time with an empty search as the later query. Neither later query
    // starts a lookup of its own, so a change of the rows could only come from the outdated
    // report.
    m_list->query({}, cond("name", "Slow"));
    m_list->query({}, {});
    QTest::qWait(300);
    QCOMPARE(rows(m_list), QStringList{"noresults"});
}

void ContactQueryListTest::rightClickAndDoubleClick()
{
    // Fills the list directly, so the clicks do not depend on a source or on timing.
    m_list->showResults({fakeContact("Miller", {"0301", "0302"})}, true, false, 1);
    QTreeWidgetItem *contactRow = m_list->topLevelItem(0);
    QTreeWidgetItem *numberRow = contactRow->child(1);
    QSignalSpy right(m_list, &QvxtContactQueryList::entry_selected_right_click);
    QSignalSpy twice(m_list, &QvxtContactQueryList::entry_selected_double_click);
    QSignalSpy nothing(m_list, &QvxtContactQueryList::nothing_selected);
    // Mouse events of an item view go to its viewport, and visualItemRect() gives positions in the
    // viewport's coordinates.
    QWidget *vp = m_list->viewport();
    QTest::mouseClick(vp, Qt::RightButton, {}, m_list->visualItemRect(numberRow).center());
    QCOMPARE(right.size(), 1);
    QCOMPARE(right[0][0].value<ContactObject>().name, QString("Miller"));
    // 1 is the second number of the contact, the row that was clicked.
    QCOMPARE(right[0][1].toInt(), 1);
    QTest::mouseClick(vp, Qt::RightButton, {}, m_list->visualItemRect(contactRow).center());
    QCOMPARE(right.size(), 2);
    // A click on the contact's own row reports -1: the contact is meant, but none of its numbers
    // in particular.
    QCOMPARE(right[1][1].toInt(), -1);
    // Calls the handler itself, so this checks what it signals and not how the double click
    // reaches it.
    m_list->left_button_double_click(numberRow);
    QCOMPARE(twice.size(), 1);
    QCOMPARE(twice[0][1].toInt(), 1);

    // Placeholders and empty space: no contact signal.
    m_list->query({}, {});
    // The search has replaced the rows, so the item is fetched anew; contactRow and numberRow must
    // not be used from here on.
    QTest::mouseClick(vp, Qt::RightButton, {}, m_list->visualItemRect(m_list->topLevelItem(0)).center());
    QCOMPARE(right.size(), 2);
    m_list->left_button_double_click(m_list->topLevelItem(0));
    QCOMPARE(twice.size(), 1);
    // One placeholder row leaves the lower part of the list empty, so a point 5 pixels above the
    // bottom edge hits no row.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(10, vp->height() - 5));
    // Only a lower bound, because the spy has been recording since before the first click.
    QVERIFY(nothing.size() >= 1);
}

void ContactQueryListTest::dragOnlyPastTheDragDistance()
{
    m_list->showResults({fakeContact("Miller", {"0301", "0302"})}, true, false, 1);
    QTreeWidgetItem *numberRow = m_list->topLevelItem(0)->child(1);
    QSignalSpy drag(m_list, &QvxtContactQueryList::create_drag_object);
    QWidget *vp = m_list->viewport();
    const QPoint start = m_list->visualItemRect(numberRow).center();
    // The distance is a setting of the platform, so the moves are derived from it and not written
    // as fixed pixels.
    const int distance = QApplication::startDragDistance();
    sendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, start);
    // With a distance of 10 this move is (10, 0), exactly on the limit, and must not start a drag.
    // The next one, (10, 1), lies just beyond it and must.
    sendMouse(vp, QEvent::MouseMove, Qt::LeftButton, start + QPoint(distance, 0)); // not past it
    QCOMPARE(drag.size(), 0);
    sendMouse(vp, QEvent::MouseMove, Qt::LeftButton, start + QPoint(distance, 1));
    QCOMPARE(drag.size(), 1);
    QCOMPARE(drag[0][0].value<ContactObject>().name, QString("Miller"));
    // The drag carries the number on which the button went down, here the second one.
    QCOMPARE(drag[0][1].toInt(), 1);
    sendMouse(vp, QEvent::MouseMove, Qt::LeftButton, start + QPoint(3 * distance, 3));
    QCOMPARE(drag.size(), 1); // once per press
    sendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, start + QPoint(3 * distance, 3));

    // A move after the release, and a press on a placeholder: nothing.
    sendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, start);
    sendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, start);
    // sendMouse() reports the left button as held for this move too. The list therefore has to
    // remember that the press has ended and cannot go by the event's buttons alone.
    sendMouse(vp, QEvent::MouseMove, Qt::LeftButton, start + QPoint(4 * distance, 0));
    m_list->query({}, {});
    const QPoint placeholder = m_list->visualItemRect(m_list->topLevelItem(0)).center();
    sendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, placeholder);
    sendMouse(vp, QEvent::MouseMove, Qt::LeftButton, placeholder + QPoint(4 * distance, 0));
    // Still the one drag from the first press, so neither the move after the release nor the press
    // on the placeholder has added another.
    QCOMPARE(drag.size(), 1);
}

void ContactQueryListTest::rowsStayOpen()
{
    m_list->showResults({fakeContact("Miller", {"0301"})}, true, false, 1);
    QTreeWidgetItem *row = m_list->topLevelItem(0);
    QVERIFY(row->isExpanded());
    // Both ways of closing a row are tried, the tree widget's own collapseItem() and the list's
    // setOpen(). The row has to be open again when the call returns, since no event loop turn
    // follows.
    m_list->collapseItem(row);
    QVERIFY(row->isExpanded());
    m_list->setOpen(row, false);
    QVERIFY(row->isExpanded());
}

void ContactQueryListTest::dropShowsTheContact()
{
    // Uses a list of its own, because m_list is not of the class that takes drops.
    DropContactQueryList list;
    list.resize(400, 300);
    list.show();
    // Drag and drop events arrive at the viewport, so it is the viewport that has to accept them.
    QVERIFY(list.viewport()->acceptDrops());
    // The events hold just a pointer to the data, so it has to live until the drop has been
    // handled.
    QMimeData data;
    data.setText("0301234");
    const QPoint at(20, 20);
    // A real drag enters before it drops, and a drop follows only where the enter was accepted.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &drop);
    QCOMPARE(list.topLevelItemCount(), 1);
    // The dropped text becomes the number of a made-up contact, unchanged, and is selected like a
    // search result.
    QCOMPARE(list.topLevelItem(0)->child(0)->text(0), QString("0301234"));
    QVERIFY(list.topLevelItem(0)->child(0)->isSelected());
}

void ContactQueryListTest::dropAfterATypedNumber()
{
    // A contact dropped while a typed number is looked up is shown alone,
    // and the lookup's late answer does not bring the number back.
    m_devezer->later = true;
    // This number only contains the typed digits, so without the drop both the typed number's row
    // and Smith would be shown in the end. Either of them would be noticed below.
    m_devezer->contacts = {fakeContact("Smith", {"0301234567"})};
    DropContactQueryList list;
    list.resize(400, 300);
    list.show();
    list.query({}, cond("number", "0301234"));
    QMimeData data;
    data.setText("040 777");
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &drop);
    // Row 0 is the dropped contact's heading, whose text is left open; the number beneath it and
    // the total of two rows are what counts.
    QCOMPARE(rows(&list).value(1), QString(" *040 777"));
    QCOMPARE(rows(&list).size(), 2);
    // The lookup runs on after the drop. Only once its answers have had time to arrive does the
    // second comparison say anything.
    QTRY_COMPARE(m_ldap->asked.size(), 1);
    QTest::qWait(50);
    QCOMPARE(rows(&list).value(1), QString(" *040 777"));
    QCOMPARE(rows(&list).size(), 2);
}

void ContactQueryListTest::headerLayoutSurvives()
{
    QvxtSettingsManager settings(false);
    // Set before the lists are built, as they keep their column layout in these settings.
    GlobalObjects::settingsManager = &settings;
    {
        DropContactQueryList list;
        list.header()->resizeSection(0, 260);
        list.header()->resizeSection(2, 77);
        // moveSection() takes visual positions: the third column goes to the front. The sizes
        // below are asked for by logical index, so column 2 still means the one with 77 pixels.
        list.header()->moveSection(2, 0);
    }
    // The first list is gone by now, so its layout must have been written under this key.
    const QString saved = settings.readEntry("window", "lookup_header", "");
    QVERIFY(!saved.isEmpty());
    {
        // A new list takes up the stored layout without being shown or filled.
        DropContactQueryList list;
        QCOMPARE(list.header()->sectionSize(0), 260);
        QCOMPARE(list.header()->sectionSize(2), 77);
        QCOMPARE(list.header()->visualIndex(2), 0);
    }
    // The settings object is local and ends with this function, so the global pointer must not
    // keep it.
    GlobalObjects::settingsManager = nullptr;
}

// The user widens the number and narrows the type, quits and starts
// again: both come back; the fit sizes the description.
void ContactQueryListTest::givenWidthsSurviveRestart()
{
    QvxtSettingsManager settings(false);
    GlobalObjects::settingsManager = &settings;
    // The guard also runs when a failed check returns early. It is declared after settings, so it
    // clears the pointer before that object is destroyed, and before the lists, so they still find
    // the settings when they end.
    const auto done = qScopeGuard([] { GlobalObjects::settingsManager = nullptr; });
    ContactObject person(false, QStringLiteral("devezer"));
    person.name = QStringLiteral("Mueller-Luedenscheidt");
    person.addComm(QStringLiteral("0202 5550123"), false, QStringLiteral("fon"), QStringLiteral("business"),
                   QStringLiteral("Zentrale Vertrieb Nord"), 0, 0);
    // Both runs begin with the same contact and the same window size, so a difference in the
    // widths can only come from what was stored.
    const auto start = [&person](DropContactQueryList &list) {
        list.showResults({person}, true, true, 1);
        QVERIFY(showFitted(&list, 900, 400));
    };
    int number = 0;
    int type = 0;
    {
        DropContactQueryList list;
        start(list);
        // Both expected widths are taken before the first drag. Column 1 must therefore come out
        // exactly 30 narrower, even though widening column 0 by 100 went before.
        number = list.header()->sectionSize(0) + 100;
        type = list.header()->sectionSize(1) - 30;
        dragSectionEdge(list.header(), 0, 100);
        dragSectionEdge(list.header(), 1, -30);
        // The widths are compared after the fits have settled, so a fit that took the user's
        // widths back would be noticed.
        settleFits();
        QCOMPARE(list.header()->sectionSize(0), number);
        QCOMPARE(list.header()->sectionSize(1), type);
    }
    // Takes the part of the restarted program: a new object that shares just the settings with the
    // list destroyed above.
    DropContactQueryList list;
    start(list);
    QCOMPARE(list.header()->sectionSize(0), number);
    QCOMPARE(list.header()->sectionSize(1), type);
    QCOMPARE(headingsCut(list.header(), {0, 1}), QString());
    // With columns 0 and 1 held at the given widths, the description has to take exactly what is
    // left of the viewport.
    QCOMPARE(list.header()->length(), list.viewport()->width());
}

// Names, kinds and descriptions are read whole (no "Müller-Lüdensch…"):
// each column widens to its texts where the list has room; a text past it
// shows whole as the cell's tip; a column the user made wider stays so.
void ContactQueryListTest::columnsFitTheirTexts()
{
    const QString tooLong = QStringLiteral("Verband der Gemeinnuetzigen Wohnungsunternehmen "
                                           "Nordrhein-Westfalen und Rheinland-Pfalz eingetragener Verein");
    ContactObject person(false, QStringLiteral("devezer"));
    // The literal is split after \xbc because a hex escape takes in every hex digit that follows:
    // "\xbcde" would swallow the "de" of "denscheidt".
    person.name = QString::fromUtf8("M\xc3\xbcller-L\xc3\xbc"
                                    "denscheidt");
    person.firstname = QStringLiteral("Hans-Joachim");
    person.addComm(QStringLiteral("0202 5550123"), false, QStringLiteral("fon"), QStringLiteral("business"),
                   QStringLiteral("Zentrale Vertrieb Nord"), 0, 0);
    ContactObject club(false, QStringLiteral("devezer"));
    club.company = tooLong;
    m_list->resize(1000, 400);
    // Waits until the new size has reached the viewport, since the columns can widen only as far
    // as there is room.
    QTRY_COMPARE(m_list->viewport()->width() > 900, true);
    // The column is widened before the contacts are shown, so the fit that follows has to respect
    // a width the user has already given.
    const int widened = m_list->header()->sectionSize(1) + 150;
    dragSectionEdge(m_list->header(), 1, 150);
    m_list->showResults({person, club}, true, true, 2);
    QCOMPARE(m_list->topLevelItemCount(), 2);

    // Model indexes are used here because a cell's rectangle is wanted column by column; a tree
    // item stands for its whole row.
    QAbstractItemModel *model = m_list->model();
    const QModelIndex personRow = model->index(0, 0);
    const QFontMetrics metrics(m_list->font());
    const int icon = m_list->iconSize().width();
    // The item view's margin on either side of a text and of an icon.
    const int margin = m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1;
    // Each text with its icon and the cell's margins in its cell.
    for (const QModelIndex &cell : {personRow, model->index(0, 0, personRow), model->index(0, 1, personRow),
                                    model->index(0, 2, personRow)}) {
        const QString text = cell.data().toString();
        QVERIFY(!text.isEmpty());
        // For a text of 100 pixels, a margin of 3 and an icon of 16, column 0 needs 100 + 6 + 16 +
        // 6 = 128 and the other columns 106. visualRect() leaves out the tree's indentation, so
        // that is not added.
        const int needed =
            metrics.horizontalAdvance(text) + 2 * margin + (cell.column() == 0 ? icon + 2 * margin : 0);
        // Tried repeatedly, since the fit may come after showResults() has returned. On failure
        // the message names the text and both widths.
        QTRY_VERIFY2(
            m_list->visualRect(cell).width() >= needed,
            qPrintable(
                QStringLiteral("%1: %2 < %3").arg(text).arg(m_list->visualRect(cell).width()).arg(needed)));
    }
    // Exactly the dragged width: the fit neither shrinks the column back to its texts nor widens
    // it further.
    QCOMPARE(m_list->header()->sectionSize(1), widened);

    // Too long for any column: cut, and whole as the tip.
    const QModelIndex clubRow = model->index(1, 0);
    const QString shown = clubRow.data().toString();
    QVERIFY(shown.contains(tooLong));
    const QRect cell = m_list->visualRect(clubRow);
    // Makes sure that the text is really cut, even without counting icon and margins; otherwise
    // the tip would prove nothing.
    QVERIFY2(cell.width() < metrics.horizontalAdvance(shown), qPrintable(QString::number(cell.width())));
    // The help event is what a resting mouse pointer would cause. It needs the position both in
    // the viewport and on the screen.
    QHelpEvent tip(QEvent::ToolTip, cell.center(), m_list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(m_list->viewport(), &tip);
    QTRY_COMPARE(QToolTip::text(), shown);
    // The tip belongs to the application, not to the list, so it is taken down here.
    QToolTip::hideText();
}

// Supplies main() with a QApplication. The test class is declared in a .cpp, so its moc output has
// to be included after it.
QTEST_MAIN(ContactQueryListTest)
#include "contactquerylist_test.moc"
