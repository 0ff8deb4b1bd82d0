// The lookup tab over a fake source: what each selected row enables and
// shows, the signals its actions send to the main window, double clicks,
// the clipboard, Escape and Down, contacts dropped onto its list, and
// digits typed or pasted on the list going to the search field.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/lookuptab.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/tests/fake_sources.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxterrorlog.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace
{

// Anna with a telephone, a fax and an e-mail address, stored on the server.
ContactObject anna()
{
    ContactObject c(false, "devezer");
    c.id = "7";
    c.name = "Anna";
    c.addComm("030 1234", true, "fon", "business", "", 0, 0);
    c.addComm("030 9999", true, "fax", "business", "", 0, 0);
    c.addComm("anna@example.org", false, "email", "private", "", 0, 0);
    return c;
}

// The contact and index of each emission of a signal that passes the
// contact by reference (QSignalSpy cannot hold those).
struct Recorder {
    QList<QPair<ContactObject, int>> calls;
    qsizetype size() const { return calls.size(); }
};

void record(LookupTab *tab, void (LookupTab::*signal)(ContactObject &, int), Recorder &r)
{
    QObject::connect(tab, signal, tab, [&r](ContactObject &c, int i) { r.calls.append({c, i}); });
}

// Keys as a keyboard sends them: each one to the widget that has the focus
// when it comes.
void typeKeys(const QString &text)
{
    for (const QChar c : text) {
        QWidget *target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, c.toLatin1());
    }
}

void pressKey(Qt::Key key)
{
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, key);
}

QImage image(const QIcon &icon)
{
    return icon.pixmap(54).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class LookupTabTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void selectionEnablesActions_data();
    void selectionEnablesActions();
    void editContactFollowsTheContact_data();
    void editContactFollowsTheContact();
    void actionsAskTheMainWindow();
    void stapleDialNeedsTwoCommunications();
    void doubleClicks();
    void emptySearchKeepsTheSelection();
    void escapeAndDown();
    void otherDigitsAreSaid();
    void escapeLeavesNoContactForAReminder();
    void droppedNumberShowsOneContact();
    void returnDialsTheTypedNumber_data();
    void returnDialsTheTypedNumber();
    void returnAtOnceActsOnTheTypedText_data();
    void returnAtOnceActsOnTheTypedText();
    void inputSaysHowToWriteAnExtension();
    void altKeysNeverTypeIntoTheSearch();
    void selectInputTakesTheKeysFromTheList_data();
    void selectInputTakesTheKeysFromTheList();
    void numberTypedOnTheListIsDialled_data();
    void numberTypedOnTheListIsDialled();
    void chosenNumberOutlivesARequery_data();
    void chosenNumberOutlivesARequery();

  private:
    // Shows the contact as the only result and selects its row (-1) or the
    // row of communication index.
    void select(const ContactObject &contact, int index);

    ConnectionManager *m_cm = nullptr;
    WhoIsManager *m_manager = nullptr;
    FakeSource *m_source = nullptr;
    LookupTab *m_tab = nullptr;
};

void LookupTabTest::init()
{
    m_cm = new ConnectionManager;
    TelephonyObjects::connectionManager = m_cm;
    m_manager = new WhoIsManager;
    ContactsObjects::whoIsManager = m_manager;
    m_source = new FakeSource("devezer", 15);
    WhoIsManager::registerFactory(m_source);
    m_tab = new LookupTab(nullptr, "lookup");
    m_tab->resize(600, 500);
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
}

void LookupTabTest::cleanup()
{
    delete m_tab;
    ContactsObjects::whoIsManager = nullptr;
    delete m_manager;
    WhoIsManager::clearFactories();
    TelephonyObjects::connectionManager = nullptr;
    delete m_cm;
}

void LookupTabTest::select(const ContactObject &contact, int index)
{
    QvxtContactQueryList *list = m_tab->resultList();
    list->clearSelection();
    list->showResults({contact}, true, true, 1);
    QTreeWidgetItem *row = list->topLevelItem(0);
    QTreeWidgetItem *target = index < 0 ? row : row->child(index);
    list->clearSelection();
    list->setCurrentItem(target);
    target->setSelected(true);
    QCOMPARE(m_tab->currentIndex(), index);
}

void LookupTabTest::selectionEnablesActions_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("dial");
    QTest::addColumn<QString>("dialText");
    QTest::addColumn<bool>("numberActions"); // edit number, copy number
    QTest::addColumn<bool>("bookmark");
    QTest::newRow("contact row") << -1 << false << "dial" << false << false;
    QTest::newRow("telephone") << 0 << true << "030 1234" << true << true;
    QTest::newRow("fax") << 1 << false << "dial" << true << false;
    QTest::newRow("e-mail") << 2 << true << "anna@example.org" << true << true;
}

void LookupTabTest::selectionEnablesActions()
{
    QFETCH(int, index);
    QFETCH(bool, dial);
    QFETCH(QString, dialText);
    QFETCH(bool, numberActions);
    QFETCH(bool, bookmark);
    // A telephone row first, so that every row below changes something.
    select(anna(), 0);
    select(anna(), index);
    QCOMPARE(m_tab->dialAction()->isEnabled(), dial);
    QCOMPARE(m_tab->dialAction()->text(), dialText);
    QCOMPARE(m_tab->dialAction()->toolButton()->text(), dialText);
    QCOMPARE(m_tab->editNumberAction()->isEnabled(), numberActions);
    QCOMPARE(m_tab->copyNumberAction()->isEnabled(), numberActions);
    QCOMPARE(m_tab->addBookmarkAction()->isEnabled(), bookmark);
    // A stored, not internal contact: note, edit and picture are open.
    QVERIFY(m_tab->noteAction()->isEnabled());
    QVERIFY(m_tab->editContactAction()->isEnabled());
    QVERIFY(m_tab->assignImageAction()->isEnabled());
    QVERIFY(!m_tab->stapleDialAction()->isEnabled());
    if (index >= 0) // the dial button shows the entry's type
        QCOMPARE(image(m_tab->dialAction()->iconSet()), image(QIcon(anna().getComm(index).pixmap(54))));
}

void LookupTabTest::editContactFollowsTheContact_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("tip");
    QTest::newRow("other directory") << "ldap"
                                     << "-1"
                                     << "0068"
                                     << "tip_import_contact";
    QTest::newRow("not stored") << "devezer"
                                << "-1"
                                << "0007"
                                << "tip_add_contact";
    QTest::newRow("stored") << "devezer"
                            << "7"
                            << "0006"
                            << "tip_edit_contact";
}

void LookupTabTest::editContactFollowsTheContact()
{
    QFETCH(QString, source);
    QFETCH(QString, id);
    QFETCH(QString, icon);
    QFETCH(QString, tip);
    ContactObject c = anna();
    c.source = source;
    c.id = id;
    select(c, 0);
    QCOMPARE(m_tab->editContactAction()->toolTip(), tip);
    QCOMPARE(image(m_tab->editContactAction()->iconSet()), image(QIcon(GlobalObjects::iconPixmap(icon, 54))));
    QCOMPARE(m_tab->assignImageAction()->isEnabled(), c.isServerContact());
}

void LookupTabTest::actionsAskTheMainWindow()
{
    QSignalSpy dial(m_tab, &LookupTab::dial);
    QSignalSpy bookmark(m_tab, &LookupTab::addBookmark);
    QSignalSpy editNumber(m_tab, qOverload<const QString &>(&LookupTab::editNumber));
    QSignalSpy edit(m_tab, qOverload<const ContactObject &>(&LookupTab::editContact));
    Recorder create;
    record(m_tab, &LookupTab::createContact, create);
    QSignalSpy reminder(m_tab, &LookupTab::createReminder);
    Recorder note;
    record(m_tab, &LookupTab::newNoteEdit, note);
    QSignalSpy image(m_tab, &LookupTab::assignImage);
    QSignalSpy ignore(m_tab, &LookupTab::ignoreClipboardOnce);

    select(anna(), 0);
    m_tab->dialAction()->activate();
    m_tab->redialAction()->activate();
    QCOMPARE(dial.size(), 2);
    QCOMPARE(dial[0][1].toInt(), 0);
    QCOMPARE(dial[0][0].value<ContactObject>().name, QString("Anna"));
    m_tab->addBookmarkAction()->activate();
    QCOMPARE(bookmark.size(), 1);
    QCOMPARE(bookmark[0][1].toString(), GlobalObjects::dialableNumber("030 1234")); // the dialled form
    m_tab->editNumberAction()->activate();
    QCOMPARE(editNumber.size(), 1);
    QCOMPARE(editNumber[0][0].toString(), QString("030 1234")); // as stored
    m_tab->copyNumberAction()->activate();
    QCOMPARE(ignore.size(), 1);
    QCOMPARE(QApplication::clipboard()->text(), QString("030 1234"));
    m_tab->reminderAction()->activate();
    m_tab->noteAction()->activate();
    m_tab->assignImageAction()->activate();
    QCOMPARE(reminder.size(), 1);
    QCOMPARE(note.size(), 1);
    QCOMPARE(note.calls[0].second, 0);
    QCOMPARE(image.size(), 1);
    QCOMPARE(image[0][0].toString(), QString("7"));
    // A stored contact is edited; another one goes to the wizard.
    m_tab->editContactAction()->activate();
    QCOMPARE(edit.size(), 1);
    QCOMPARE(create.size(), 0);
    ContactObject found = anna();
    found.source = "ldap";
    select(found, 0);
    m_tab->editContactAction()->activate();
    QCOMPARE(edit.size(), 1);
    QCOMPARE(create.size(), 1);
    QCOMPARE(create.calls[0].second, 0);
    QCOMPARE(create.calls[0].first.source, QString("ldap"));

    // On the contact row nothing is dialled, bookmarked or edited by number.
    select(anna(), -1);
    m_tab->redialAction()->activate();
    m_tab->addBookmarkAction()->activate();
    m_tab->editNumberAction()->activate();
    QCOMPARE(dial.size(), 2);
    QCOMPARE(bookmark.size(), 1);
    QCOMPARE(editNumber.size(), 1);
}

void LookupTabTest::stapleDialNeedsTwoCommunications()
{
    QSignalSpy dial(m_tab, &LookupTab::dial);
    ContactObject one(false, "devezer");
    one.name = "One";
    one.addComm("0301", true, "fon", "business", "", 1, 0);
    select(one, 0);
    QVERIFY(m_tab->stapleDialAction()->isEnabled());
    m_tab->stapleDialAction()->activate();
    QCOMPARE(dial.size(), 0);
    ContactObject two = one;
    two.addComm("0302", true, "mobile", "business", "", 2, 0);
    select(two, 0);
    m_tab->stapleDialAction()->activate();
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][1].toInt(), -2);
}

void LookupTabTest::doubleClicks()
{
    QSignalSpy dial(m_tab, &LookupTab::dial);
    Recorder create;
    record(m_tab, &LookupTab::createContact, create);
    QSignalSpy edit(m_tab, qOverload<const ContactObject &>(&LookupTab::editContact));
    QSignalSpy ignore(m_tab, &LookupTab::ignoreClipboardOnce);
    QvxtContactQueryList *list = m_tab->resultList();

    // An internal contact: the edit action is off, the double click edits anyway.
    list->query({}, [] {
        WhoIsSearchCondList c;
        c.insert("number", "#21");
        return c;
    }());
    QTreeWidgetItem *row = list->topLevelItem(0);
    list->setCurrentItem(row);
    QVERIFY(!m_tab->editContactAction()->isEnabled());
    QVERIFY(!m_tab->noteAction()->isEnabled());
    list->left_button_double_click(row);
    QCOMPARE(create.size() + edit.size(), 1);
    QCOMPARE(create.size(), 1); // not stored: the wizard
    QVERIFY(create.calls[0].first.isInternal());
    QCOMPARE(create.calls[0].second, -1);

    select(anna(), 0);
    list->left_button_double_click(list->topLevelItem(0)->child(0));
    QCOMPARE(dial.size(), 1);
    // A fax is not dialled: its number goes to the clipboard.
    QApplication::clipboard()->clear();
    list->left_button_double_click(list->topLevelItem(0)->child(1));
    QCOMPARE(dial.size(), 1);
    QCOMPARE(ignore.size(), 1);
    QCOMPARE(QApplication::clipboard()->text(), QString("030 9999"));
    // The stored contact's row opens the editor.
    list->left_button_double_click(list->topLevelItem(0));
    QCOMPARE(edit.size(), 1);
}

void LookupTabTest::emptySearchKeepsTheSelection()
{
    select(anna(), 0);
    QVERIFY(m_tab->dialAction()->isEnabled());
    m_tab->setText("Nobody");
    QSignalSpy none(m_tab->resultList(), &QvxtContactQueryList::no_entry_found);
    QVERIFY(none.wait(3000));
    for (QvxtAction *a :
         {m_tab->noteAction(), m_tab->editContactAction(), m_tab->dialAction(), m_tab->stapleDialAction()})
        QVERIFY(!a->isEnabled());
    QCOMPARE(m_source->asked.last(), QString("name=Nobody"));
    // The number selected before is still the one Ctrl+C copies.
    QCOMPARE(m_tab->currentIndex(), 0);
    QApplication::clipboard()->clear();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    QTest::keyClick(m_tab->resultList(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("030 1234"));
}

void LookupTabTest::escapeAndDown()
{
    QLineEdit *input = m_tab->searchField()->lineEdit();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    QTest::keyClicks(input, "Anna");
    QCOMPARE(input->text(), QString("Anna"));
    QTest::keyClick(input, Qt::Key_Down);
    QVERIFY(m_tab->resultList()->hasFocus());
    QTest::keyClick(m_tab->resultList(), Qt::Key_Escape);
    QCOMPARE(input->text(), QString());
    QVERIFY(input->hasFocus());
    QTest::keyClicks(input, "Bob");
    QTest::keyClick(input, Qt::Key_Escape);
    QCOMPARE(input->text(), QString());
}

// A reminder or note made after Escape cleared the field carries no
// contact: the one selected before the clearing is not current any more.
void LookupTabTest::escapeLeavesNoContactForAReminder()
{
    QSignalSpy reminder(m_tab, &LookupTab::createReminder);
    Recorder note;
    record(m_tab, &LookupTab::newNoteEdit, note);
    select(anna(), 0);
    m_tab->reminderAction()->activate();
    QCOMPARE(reminder.size(), 1);
    QCOMPARE(reminder[0][0].value<ContactObject>().name, QString("Anna"));

    QLineEdit *input = m_tab->searchField()->lineEdit();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Escape);
    QCOMPARE(input->text(), QString());
    QVERIFY(m_tab->reminderAction()->isEnabled()); // a reminder without a contact
    m_tab->reminderAction()->activate();
    QCOMPARE(reminder.size(), 2);
    const ContactObject after = reminder[1][0].value<ContactObject>();
    QVERIFY(after.name.isEmpty());
    QCOMPARE(after.commCount(), 0);
    QCOMPARE(m_tab->currentIndex(), -1);
    // Nothing current: the number actions have nothing to act on.
    QApplication::clipboard()->clear();
    QTest::keyClick(m_tab->resultList(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString());
}

void LookupTabTest::droppedNumberShowsOneContact()
{
    select(anna(), 0);
    DropContactQueryList *list = m_tab->resultList();
    QMimeData data;
    data.setText("21#");
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    QCOMPARE(list->topLevelItemCount(), 1);
    auto *row = dynamic_cast<ContactItem *>(list->topLevelItem(0));
    QVERIFY(row);
    QCOMPARE(row->contact.commCount(), 1);
    QCOMPARE(row->contact.getComm(0).type, QString("fon"));
    QCOMPARE(row->contact.getComm(0).number, QString("21#"));
    QVERIFY(row->contact.isKnown());
    QCOMPARE(row->child(0)->text(0), QString("21#"));
    // The dropped number is selected and can be dialled.
    QCOMPARE(m_tab->currentIndex(), 0);
    QVERIFY(m_tab->dialAction()->isEnabled());
}

void LookupTabTest::returnDialsTheTypedNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("storedType");
    QTest::addColumn<QString>("dialledName");
    QTest::addColumn<QString>("dialledNumber");
    // A stored number that only begins with the typed digits is listed, not chosen.
    QTest::newRow("stored number contains the digits") << "0301234"
                                                       << "0301234567"
                                                       << "fon"
                                                       << "number_unknown"
                                                       << "0301234";
    QTest::newRow("same number written otherwise") << "0301234"
                                                   << "+49 (0)30 1234"
                                                   << "fon"
                                                   << "Anna"
                                                   << "+49 (0)30 1234";
    QTest::newRow("same number, but a fax") << "0301234"
                                            << "030 1234"
                                            << "fax"
                                            << "number_unknown"
                                            << "0301234";
}

void LookupTabTest::returnDialsTheTypedNumber()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, storedType);
    QFETCH(QString, dialledName);
    QFETCH(QString, dialledNumber);
    ContactObject c(false, "devezer");
    c.id = "7";
    c.name = "Anna";
    c.addComm(stored, true, storedType, "business", "", 0, 0);
    m_source->contacts = {c};
    m_source->later = true;
    QSignalSpy dial(m_tab, &LookupTab::dial);
    QLineEdit *input = m_tab->searchField()->lineEdit();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    QTest::keyClicks(input, typed);
    QTRY_COMPARE(m_source->asked.size(), 1);
    QTRY_COMPARE(m_tab->resultList()->topLevelItemCount() > 0 &&
                     m_tab->resultList()
                             ->topLevelItem(m_tab->resultList()->topLevelItemCount() - 1)
                             ->text(0)
                             .trimmed() == "Anna",
                 true);
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(dial.size(), 1);
    const ContactObject dialled = dial[0][0].value<ContactObject>();
    QCOMPARE(dialled.name, dialledName);
    QCOMPARE(dialled.getComm(dial[0][1].toInt()).number, dialledNumber);
}

// Arabic-Indic and full-width digits are no digits the PBX dials (the
// field searches them as a name): Return dials nothing and the status bar
// says why; a name that finds nothing yet stays quiet.
void LookupTabTest::otherDigitsAreSaid()
{
    QvxtErrorLog log;
    GlobalObjects::errorLog = &log;
    const auto guard = qScopeGuard([] { GlobalObjects::errorLog = nullptr; });
    QSignalSpy said(&log, &QvxtErrorLog::newError);
    QSignalSpy dial(m_tab, &LookupTab::dial);
    QLineEdit *input = m_tab->searchField()->lineEdit();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    const QStringList typed{QStringLiteral(u"\u0660\u0663\u0660\u0661\u0662\u0663"),
                            QStringLiteral(u"\uff10\uff13\uff10\uff11\uff12\uff13"), QStringLiteral("Zed")};
    for (const QString &text : typed) {
        input->clear();
        input->insert(text);
        QTest::keyClick(input, Qt::Key_Return);
    }
    QCOMPARE(dial.size(), 0);
    QCOMPARE(said.size(), 2);
    QCOMPARE(said[0][0].toString(), QString("digits_not_dialable"));
}

void LookupTabTest::returnAtOnceActsOnTheTypedText_data()
{
    QTest::addColumn<QString>("before");  // typed and searched first
    QTest::addColumn<QString>("typed");   // then typed and followed at once by Return
    QTest::addColumn<QString>("dialled"); // empty: nothing is dialled
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("asked"); // searches the source saw
    QTest::newRow("number") << ""
                            << "0305550001"
                            << "0305550001"
                            << "Return" << 1;
    QTest::newRow("number, Enter") << ""
                                   << "0305550001"
                                   << "0305550001"
                                   << "Enter" << 1;
    QTest::newRow("number while another number shows") << "0305550001"
                                                       << "0309876543"
                                                       << "0309876543"
                                                       << "Return" << 2;
    QTest::newRow("extension, never looked up") << ""
                                                << "#22"
                                                << "#22"
                                                << "Return" << 0;
    // The results of a name are still to come: neither they nor the number
    // shown before are dialled.
    QTest::newRow("name while a number shows") << "0305550001"
                                               << "Bob"
                                               << ""
                                               << "Return" << 2;
}

void LookupTabTest::returnAtOnceActsOnTheTypedText()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, dialled);
    QFETCH(QString, key);
    QFETCH(int, asked);
    // Anna's number is selected and the dial action is on, as after an
    // earlier search.
    select(anna(), 0);
    QVERIFY(m_tab->dialAction()->isEnabled());
    QSignalSpy dial(m_tab, &LookupTab::dial);
    QLineEdit *input = m_tab->searchField()->lineEdit();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    if (!before.isEmpty()) {
        QTest::keyClicks(input, before);
        QTRY_COMPARE(m_source->asked.size(), 1);
        input->selectAll();
    }
    QTest::keyClicks(input, typed);
    QTest::keyClick(input, key == "Enter" ? Qt::Key_Enter : Qt::Key_Return);
    if (dialled.isEmpty()) {
        QCOMPARE(dial.size(), 0);
    } else {
        QCOMPARE(dial.size(), 1);
        const ContactObject contact = dial[0][0].value<ContactObject>();
        QCOMPARE(contact.getComm(dial[0][1].toInt()).number, dialled);
    }
    // The search ran with the key; none is left waiting to run after the pause.
    QTRY_COMPARE(m_source->asked.size(), asked);
    QVERIFY(!m_tab->searchField()->searchNow());
}

void LookupTabTest::inputSaysHowToWriteAnExtension()
{
    // Digits without "#" go out on an outside line: the field says so.
    QLineEdit *input = m_tab->searchField()->lineEdit();
    QCOMPARE(input->placeholderText(), QString("hint_lookup_input"));
    QCOMPARE(input->toolTip(), QString("tip_lookup_input"));
}

// Alt+A and Alt+I act only in the context menu: in the field they, like
// any Alt key, leave the search as it is.  AltGr (Ctrl+Alt) still types.
void LookupTabTest::altKeysNeverTypeIntoTheSearch()
{
    m_source->contacts = {anna()};
    QLineEdit *input = m_tab->searchField()->lineEdit();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    QTest::keyClicks(input, "Anna");
    QTRY_COMPARE(m_source->asked.size(), 1);
    for (const char key : {'a', 'i', 'x', '1'})
        QTest::keyClick(input, key, Qt::AltModifier);
    QTest::keyClick(input, Qt::Key_Backspace, Qt::AltModifier);
    QCOMPARE(input->text(), QString("Anna"));
    QVERIFY(!m_tab->searchField()->searchNow());
    QTest::keyClick(input, '@', Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(input->text(), QString("Anna@"));
}

void LookupTabTest::selectInputTakesTheKeysFromTheList_data()
{
    QTest::addColumn<QString>("into"); // how the focus went into the list
    QTest::newRow("Down") << "down";
    QTest::newRow("a click on a row") << "click";
    QTest::newRow("a dialog from the list closed") << "dialog";
}

// selectInput() is what the main window's F5 runs.  With the focus in the
// result list, a number typed after it goes into the field and Return dials
// that number, never the row selected before; Return with the field as
// selectInput() left it dials nothing, until the user picks in the list.
void LookupTabTest::selectInputTakesTheKeysFromTheList()
{
    QFETCH(QString, into);
    m_source->contacts = {anna()};
    QSignalSpy dial(m_tab, &LookupTab::dial);
    QLineEdit *input = m_tab->searchField()->lineEdit();
    QvxtContactQueryList *list = m_tab->resultList();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    QTest::keyClicks(input, "Anna");
    // Anna's telephone comes up selected.
    QTRY_COMPARE(m_tab->dialAction()->text(), QString("030 1234"));
    const auto goIntoTheList = [&] {
        if (into == "down") {
            pressKey(Qt::Key_Down);
        } else if (into == "click") {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->currentItem()).center());
        } else {
            list->setFocus(Qt::MouseFocusReason);
            QDialog dialog(m_tab);
            QTimer::singleShot(0, &dialog, &QDialog::reject);
            dialog.exec();
            m_tab->activateWindow();
        }
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(m_tab->currentIndex(), 0);
    };

    goIntoTheList();
    m_tab->selectInput();
    QVERIFY(input->hasFocus());
    QCOMPARE(input->selectedText(), QString("Anna"));
    typeKeys("0401112222");
    pressKey(Qt::Key_Return);
    QCOMPARE(input->text(), QString("0401112222"));
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, QString("0401112222"));

    // The field as selectInput() left it: Return has nothing new to dial.
    goIntoTheList();
    m_tab->selectInput();
    pressKey(Qt::Key_Return);
    pressKey(Qt::Key_Enter);
    QCOMPARE(dial.size(), 1);
    // A row picked in the list afterwards is dialled.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(0)->child(0)).center());
    QTRY_VERIFY(list->hasFocus());
    pressKey(Qt::Key_Return);
    QCOMPARE(dial.size(), 2);
    QCOMPARE(dial[1][0].value<ContactObject>().getComm(dial[1][1].toInt()).number, QString("0401112222"));
}

// Digits typed (or a number pasted) with the focus in the result list are
// the number: they replace the search, whatever row the list shows
// chosen, and Return dials them, not a contact whose number begins alike.
void LookupTabTest::numberTypedOnTheListIsDialled_data()
{
    QTest::addColumn<QString>("into"); // how the focus went into the list
    QTest::addColumn<bool>("paste");
    QTest::newRow("Down") << "Down" << false;
    QTest::newRow("a click on a contact's number") << "click" << false;
    QTest::newRow("Down, then Ctrl+V") << "Down" << true;
}

void LookupTabTest::numberTypedOnTheListIsDialled()
{
    QFETCH(QString, into);
    QFETCH(bool, paste);
    ContactObject starts(false, "devezer");
    starts.id = "7";
    starts.name = "Anna";
    starts.addComm("030 1234567", true, "fon", "business", "", 0, 0);
    ContactObject other(false, "devezer");
    other.id = "8";
    other.name = "Bob";
    other.addComm("0301 5550123", true, "fon", "business", "", 0, 0);
    m_source->contacts = {starts, other};
    QSignalSpy dial(m_tab, &LookupTab::dial);
    QLineEdit *input = m_tab->searchField()->lineEdit();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    QTest::keyClicks(input, "030");
    QvxtContactQueryList *list = m_tab->resultList();
    QTreeWidgetItem *bob = nullptr;
    QTRY_VERIFY((bob = [list]() -> QTreeWidgetItem * {
        const QList<QTreeWidgetItem *> found =
            list->findItems("0301 5550123", Qt::MatchExactly | Qt::MatchRecursive);
        return found.value(0);
    }()));
    if (into == "Down") {
        pressKey(Qt::Key_Down);
    } else {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(bob).center());
        QCOMPARE(list->currentItem(), bob);
    }
    QVERIFY(list->hasFocus());
    if (paste) {
        QApplication::clipboard()->setText("0309944");
        QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
    } else {
        typeKeys("0309944");
    }
    pressKey(Qt::Key_Return);
    QCOMPARE(input->text(), QString("0309944"));
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, QString("0309944"));
}

// The number the user chose in the results stays chosen when the same
// search runs again (a contact changed in the cache) and Return dials it;
// a new search starts without a choice.
void LookupTabTest::chosenNumberOutlivesARequery_data()
{
    QTest::addColumn<bool>("click");
    QTest::newRow("a click") << true;
    QTest::newRow("Down, Down, Down, Down") << false;
}

void LookupTabTest::chosenNumberOutlivesARequery()
{
    QFETCH(bool, click);
    ContactObject bob(false, "devezer");
    bob.id = "8";
    bob.name = "Bob";
    bob.addComm("0301 5550123", true, "fon", "business", "", 0, 0);
    m_source->contacts = {anna(), bob};
    QSignalSpy dial(m_tab, &LookupTab::dial);
    QLineEdit *input = m_tab->searchField()->lineEdit();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    input->setFocus();
    QTest::keyClicks(input, "Bo");
    QvxtContactQueryList *list = m_tab->resultList();
    const auto bobsNumber = [list] {
        return list->findItems("0301 5550123", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    };
    QTRY_VERIFY(bobsNumber());
    // The search chose Anna's first number; the user takes Bob's.
    QCOMPARE(list->currentItem()->text(0), QString("030 1234"));
    if (click) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(bobsNumber()).center());
    } else {
        pressKey(Qt::Key_Down);     // into the list
        for (int i = 0; i < 4; ++i) // Anna's fax, e-mail, Bob, his number
            pressKey(Qt::Key_Down);
    }
    QCOMPARE(list->currentItem(), bobsNumber());
    const int asked = int(m_source->asked.size());
    m_tab->update();
    QTRY_COMPARE(m_source->asked.size(), asked + 1);
    QTRY_VERIFY(bobsNumber() && list->currentItem() == bobsNumber());
    QVERIFY(bobsNumber()->isSelected());
    pressKey(Qt::Key_Return);
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, QString("0301 5550123"));
    // A new search chooses for the user again.
    input->setFocus();
    input->selectAll();
    QTest::keyClicks(input, "An");
    QTRY_COMPARE(m_source->asked.size(), asked + 2);
    QTRY_COMPARE(list->currentItem() ? list->currentItem()->text(0) : QString(), QString("030 1234"));
}

QTEST_MAIN(LookupTabTest)
#include "lookuptab_test.moc"
