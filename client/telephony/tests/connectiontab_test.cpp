// The connection tab, its dial-info line and its redial menu against a
// connection manager fed with recorded lists through a stand-in CTI server:
// button texts and menus 100 ms after each list, the redial offer and its
// 10 s life, the reminder left when the user lifts the handset during an
// automatic redial (stored through a stand-in SOAP server), staple lists,
// and the line texts (keys shown untranslated).
#include "client/contacts/contactsobjects.h"
#include "client/contacts/remindermanager.h"
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/jxsock_cfg.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/tests/soap_standin.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/connectiontab.h"
#include "client/telephony/connectionviewer.h"
#include "client/telephony/dialinfofield.h"
#include "client/telephony/extensionaction.h"
#include "client/telephony/repeatmenu.h"
#include "client/telephony/tests/callfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace callfixture;

class TabTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void hangUpTurnsIntoReject();
    void transferMenuBesideHeldCall();
    void parkAndConferenceNeedFlexibleNumbering_data();
    void parkAndConferenceNeedFlexibleNumbering();
    void keysOfTabAndPicture();
    void offerDisappearsAfterTenSeconds();
    void redialEndedByHandsetLeavesReminder();
    void stapleListAndSpinBoxes();
    void dialInfoTexts_data();
    void dialInfoTexts();
    void dialInfoKeepsDialling();
    void dialInfoGivesUpAnUnansweredDial();
    void refusalGoesWhenTheLinkIsBack();
    void redialMenu();
    void redialEntryNamedWhenTheLookupAnswers();
    void escapeAsksBeforeHangingUp();
    void lockedNumberWarning();
    void activityContactForNoteAndReminder();
    void outsideNamesShowAsInTheLookupList();

  private:
    QvxtSettingsManager *m_settings = nullptr;
    CfgManager *m_cfg = nullptr;
    ConnectionManager *m_cm = nullptr;
    CtiStandin *m_cti = nullptr;
    ConnectionTab *m_tab = nullptr;
};

void TabTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_settings->writeEntry("preferences", "client", "11");
    m_settings->writeEntry("server", "user", "carol");
    m_cfg = new CfgManager;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::cfgManager = m_cfg;
    lineAccessPrefix = "0";
    m_cm = new ConnectionManager;
    m_cm->settings_changed({"preferences", "system"});
    m_cti = new CtiStandin;
    QVERIFY(m_cti->login(m_cm));
    m_tab = new ConnectionTab(m_cm);
    // Wired as the main window does.
    connect(m_cm, &ConnectionManager::update, m_tab, &ConnectionTab::update);
    connect(m_settings, qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), m_tab,
            &ConnectionTab::settingsChanged);
    connect(m_tab, &ConnectionTab::disconnect, m_cm, [this] { m_cm->hangUp(0); });
    m_tab->resize(900, 420);
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
}

void TabTest::cleanup()
{
    delete m_tab;
    delete m_cm;
    delete m_cti;
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::cfgManager = nullptr;
    delete m_cfg;
    delete m_settings;
}

void TabTest::hangUpTurnsIntoReject()
{
    QCOMPARE(m_tab->hangUpAction()->text(), QString("hangup"));
    QVERIFY(!m_tab->hangUpAction()->isEnabled());
    QVERIFY(m_cti->play(m_cm, scene::incomingRinging()));
    QVERIFY(QTest::qWaitFor([&] { return m_tab->hangUpButton()->text() == "reject"; }, 5000));
    QVERIFY(m_tab->hangUpButton()->isEnabled());
    QVERIFY(m_tab->pickUpAction()->isEnabled());
    QVERIFY(!m_tab->hangUpButton()->menu());
    // The pick-up button answers the ringing call.
    m_tab->pickUpAction()->toolButton()->click();
    QCOMPARE(m_cti->sent(), QStringList({"11 2104001"}));
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 5, 1)}));
    QVERIFY(QTest::qWaitFor([&] { return m_tab->hangUpButton()->text() == "hangup"; }, 5000));
    QVERIFY(!m_tab->pickUpAction()->isEnabled());
    // Without a menu a click hangs up (through the main window's disconnect).
    QSignalSpy asked(m_tab, &ConnectionTab::disconnect);
    m_tab->hangUpButton()->click();
    QCOMPARE(asked.count(), 1);
    QCOMPARE(m_cti->sent(), QStringList({"11 2105016"}));
    // Gone: disabled again.
    QVERIFY(m_cti->play(m_cm, {}));
    QVERIFY(QTest::qWaitFor([&] { return !m_tab->hangUpButton()->isEnabled(); }, 5000));
}

void TabTest::transferMenuBesideHeldCall()
{
    QVERIFY(m_cti->play(m_cm, scene::consultationBesideHeld()));
    QVERIFY(QTest::qWaitFor([&] { return m_tab->hangUpButton()->menu() != nullptr; }, 5000));
    QMenu *menu = m_tab->hangUpButton()->menu();
    QCOMPARE(menu, m_tab->transferMenu());
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QString("hangup"));
    QCOMPARE(menu->actions()[1]->text(), QString("transfer"));
    QCOMPARE(m_tab->hangUpButton()->popupMode(), QToolButton::InstantPopup);
    // The menu's transfer hands the held call to the consultation partner.
    menu->actions()[1]->trigger();
    QCOMPARE(m_cti->sent(), QStringList({"11 210805"}));
    // Without the consultation call the menu goes again.
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 5, 1)}));
    QVERIFY(QTest::qWaitFor([&] { return m_tab->hangUpButton()->menu() == nullptr; }, 5000));
}

void TabTest::parkAndConferenceNeedFlexibleNumbering_data()
{
    QTest::addColumn<bool>("flexible");
    QTest::addColumn<ConnectionList>("list");
    QTest::addColumn<bool>("parkEnabled");
    QTest::addColumn<QString>("parkText");
    QTest::addColumn<bool>("conferenceEnabled");
    const ConnectionList active = {rec(1, "11", "0301234", 5, 1)};
    const ConnectionList parked = {rec(1, "22", "0301234", 5, 8)};
    const ConnectionList two = {rec(1, "11", "0301234", 5, 4), rec(2, "11", "#22", 6, 1, true, true)};
    QTest::newRow("active external, fixed numbering") << false << active << false << "park" << false;
    QTest::newRow("active external") << true << active << true << "park" << false;
    QTest::newRow("parked only") << true << parked << true << "unpark" << false;
    QTest::newRow("held and active") << true << two << false << "park" << true;
    QTest::newRow("held and active, fixed numbering") << false << two << false << "park" << false;
}

void TabTest::parkAndConferenceNeedFlexibleNumbering()
{
    QFETCH(bool, flexible);
    QFETCH(ConnectionList, list);
    if (flexible)
        m_cfg->reader()->setNamedValue("fnp", "1");
    QVERIFY(m_cti->play(m_cm, list));
    QTest::qWait(150);
    QTEST(m_tab->parkAction()->isEnabled(), "parkEnabled");
    QTEST(m_tab->parkAction()->text(), "parkText");
    QTEST(m_tab->conferenceAction()->isEnabled(), "conferenceEnabled");
}

void TabTest::keysOfTabAndPicture()
{
    // "H" is both the tab's pick-up key and the picture's: one press, one command.
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    QVERIFY(m_cti->play(m_cm, scene::incomingRinging()));
    QTest::qWait(150);
    m_tab->viewer()->setFocus();
    QTest::keyClick(m_tab->viewer(), Qt::Key_H);
    QCOMPARE(m_cti->sent(), QStringList({"11 2104001"}));
    QWidget *button = m_tab->reminderAction()->toolButton();
    button->setFocus();
    QTest::keyClick(button, Qt::Key_H);
    QCOMPARE(m_cti->sent(), QStringList({"11 2104001"}));
    // Alt+F hangs up (rejects) from anywhere in the tab.
    QSignalSpy asked(m_tab, &ConnectionTab::disconnect);
    QTest::keyClick(button, Qt::Key_F, Qt::AltModifier);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(m_tab->conferenceAction()->keySequence(), QKeySequence("K"));
    QCOMPARE(m_tab->parkAction()->keySequence(), QKeySequence("P"));
}

void TabTest::offerDisappearsAfterTenSeconds()
{
    ContactObject co = contact("Miller", {"0301234"});
    co.company = "<b>ACME</b>";
    QVERIFY(!m_tab->offerBox()->isVisible());
    emit m_cm->autoOffer(co, 0, false);
    QVERIFY(m_tab->offerBox()->isVisible());
    QVERIFY(m_tab->offerLabel()->text().contains("is_unreachable"));
    // The company from outside shows without its tags, as in the lookup list.
    QVERIFY2(m_tab->offerLabel()->text().contains("<b>F Miller ACME </b>is_unreachable"),
             qPrintable(m_tab->offerLabel()->text()));
    QTest::qWait(9500);
    QVERIFY(m_tab->offerBox()->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !m_tab->offerBox()->isVisible(); }, 1500));
    // The close button ends an offer at once.
    emit m_cm->autoOffer(co, 0, true);
    QVERIFY(m_tab->offerLabel()->text().contains("was_aborted"));
    m_tab->closeOfferAction()->activate();
    QVERIFY(!m_tab->offerBox()->isVisible());
}

void TabTest::redialEndedByHandsetLeavesReminder()
{
    SoapStandin soap;
    soap.setHandler([](QTcpSocket *s, const StandinRequest &) {
        s->write(SoapStandin::httpReply(
            SoapStandin::soapResponse("contactPutReminder", XMLRPC_CreateValueInt(nullptr, 1))));
    });
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "http_port", QString::number(soap.port()));
    ReminderManager reminders;
    ContactsObjects::reminderManager = &reminders;
    GlobalObjects::setClock([] { return QDateTime(QDate(2026, 12, 12), QTime(10, 17, 42, 300)); });
    const ContactObject co = contact("Miller", {"0301234", "0409876"});

    // The cancel button ends the redial: no reminder.
    emit m_cm->autoOffer(co, 1, false);
    m_tab->autoDialAction()->activate();
    QVERIFY(m_tab->redialBox()->isVisible());
    QVERIFY(!m_tab->offerBox()->isVisible());
    QCOMPARE(m_tab->numberLabel()->text(), QString("0409876"));
    QCOMPARE(m_tab->nextTryLabel()->text(), QString("1. next_try 10 seconds."));
    QVERIFY(m_tab->unreachableBox()->isVisibleTo(m_tab));
    QVERIFY(!m_tab->ringsBox()->isVisibleTo(m_tab));
    m_tab->redialBox()->findChild<QPushButton *>()->click();
    QVERIFY(!m_tab->redialBox()->isVisible());
    QTest::qWait(300);
    QCOMPARE(soap.requests.size(), 0);

    // Lifting the handset while the redial counts down: a reminder for the number, due this minute.
    emit m_cm->autoOffer(co, 1, false);
    m_tab->autoDialAction()->activate();
    QVERIFY(m_tab->redialBox()->isVisible());
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "", 0, 7, false, true)}));
    QVERIFY(!m_tab->redialBox()->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return soap.requests.size() == 1; }, 3000));
    const QByteArray body = soap.requests[0].body;
    QVERIFY(body.contains("contactPutReminder"));
    QVERIFY(body.contains("auto_dial_cancelled"));
    QVERIFY(body.contains("2026-12-12T10:17:00"));
    QVERIFY(body.contains("0409876"));
    QVERIFY(body.contains("carol"));
    QVERIFY(body.contains("-1"));
    ContactsObjects::reminderManager = nullptr;
    GlobalObjects::setClock(nullptr);
}

void TabTest::stapleListAndSpinBoxes()
{
    ContactObject co(false);
    co.name = "Miller";
    co.comms().append(Communication("0301", "0301", "fon", "fon", "business", "business", "", 1, 1));
    co.comms().append(Communication("a@b.c", "", "email", "email", "business", "business", "", 2, 1));
    co.comms().append(Communication("0302", "0302", "fon", "fon", "business", "business", "", 0, 1));
    co.comms().append(Communication("0171", "0171", "mobile", "mobile", "private", "private", "", 3, 1));
    emit m_cm->stapleState(co, 3);
    QVERIFY(m_tab->stapleBox()->isVisible());
    QCOMPARE(m_tab->stapleList()->count(), 2);
    QCOMPARE(m_tab->stapleList()->item(0)->text(), QString("0301"));
    QCOMPARE(m_tab->stapleList()->item(1)->text(), QString("0171"));
    QCOMPARE(m_tab->stapleList()->currentRow(), 1);
    emit m_cm->stapleState(co, 2); // not in the list: the first row
    QCOMPARE(m_tab->stapleList()->currentRow(), 0);
    emit m_cm->stapleFinished();
    QVERIFY(!m_tab->stapleBox()->isVisible());

    QCOMPARE(m_tab->tryCountBox()->value(), 5);
    QCOMPARE(m_tab->tryCountBox()->suffix(), QString(" trials"));
    m_tab->tryCountBox()->setValue(1);
    QCOMPARE(m_tab->tryCountBox()->suffix(), QString(" trial"));
    QCOMPARE(m_settings->readNumEntry("autodial", "try_count", 0), 1);
    m_tab->abortedBox()->setValue(90);
    QCOMPARE(m_settings->readNumEntry("autodial", "dial_interval_aborted", 0), 90);
}

void TabTest::dialInfoTexts_data()
{
    QTest::addColumn<ConnectionList>("list");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << ConnectionList{} << "";
    QTest::newRow("incoming ringing") << scene::incomingRinging() << "11 is_called_by 0301234";
    QTest::newRow("outgoing ringing, internal")
        << ConnectionList{rec(1, "11", "#22", 7, 2, true, true)} << "22 calling";
    QTest::newRow("active internal") << ConnectionList{rec(1, "11", "#22", 7, 1, true, true)}
                                     << "connected_with 22";
    QTest::newRow("ringing before active")
        << ConnectionList{rec(1, "11", "#22", 7, 1, true, true), rec(2, "11", "0301234", 8, 2)}
        << "11 is_called_by 0301234";
    QTest::newRow("conference chain")
        << ConnectionList{rec(1, "11", "#22", 7, 5, true, true), rec(2, "22", "#23", 8, 5, true, true)}
        << "in_conference 22 -- 23";
    QTest::newRow("active before conference")
        << ConnectionList{rec(1, "11", "#22", 7, 5, true, true), rec(2, "11", "0301", 8, 1)}
        << "connected_with 0301";
    QTest::newRow("not reachable") << ConnectionList{rec(1, "11", "0301234", 7, 3, true, false, 23)}
                                   << "0301234 not_reachable";
    QTest::newRow("ended") << ConnectionList{rec(1, "11", "0301234", 7, 3, true, false, 16)}
                           << "disconnected";
    QTest::newRow("conference before ended") << ConnectionList{rec(1, "11", "0301234", 7, 3, true, false, 16),
                                                               rec(2, "11", "#22", 8, 5, true, true)}
                                             << "in_conference 22";
    QTest::newRow("other extension only") << ConnectionList{rec(1, "22", "0301234", 7, 1)} << "";
}

void TabTest::dialInfoTexts()
{
    QFETCH(ConnectionList, list);
    QVERIFY(m_cti->play(m_cm, list));
    QTEST(m_tab->dialInfo()->text(), "text");
}

void TabTest::dialInfoKeepsDialling()
{
    DialInfoField *field = m_tab->dialInfo();
    QVERIFY(m_cti->play(m_cm, {}));
    QCOMPARE(field->lineState(), DialInfoField::LineState::NoCall);
    emit m_cm->tryToDial();
    QCOMPARE(field->text(), QString("try_to_build_connection"));
    QVERIFY(m_cti->play(m_cm, {}));
    QCOMPARE(field->text(), QString("try_to_build_connection"));
    QCOMPARE(field->lineState(), DialInfoField::LineState::Dialling);
    emit m_cm->dialUp(contact("Miller", {"0301234"}), 0);
    QCOMPARE(field->text(), QString("build_connection_to 0301234"));
    emit m_cm->dialUp(contact("Miller", {"0301234"}), 7);
    QCOMPARE(field->text(), QString("build_connection_to "));
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 7, 2, true)}));
    QCOMPARE(field->text(), QString("0301234 calling"));
}

// A dial the PBX never shows (lost while its link was down) is given up
// after the bound with a text; a call that shows, or a refusal, ends the wait.
void TabTest::dialInfoGivesUpAnUnansweredDial()
{
    DialInfoField *field = m_tab->dialInfo();
    const int bound = DialInfoField::answerBound();
    DialInfoField::setAnswerBound(200);
    QVERIFY(m_cti->play(m_cm, {}));
    emit m_cm->tryToDial();
    QCOMPARE(field->text(), QString("try_to_build_connection"));
    QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("dial_unanswered"), 10000);
    QCOMPARE(field->lineState(), DialInfoField::LineState::NoCall);

    // Answered in time: the call stays on the line after the bound.
    emit m_cm->tryToDial();
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 7, 2, true)}));
    QTest::qWait(400);
    QCOMPARE(field->text(), QString("0301234 calling"));
    QVERIFY(m_cti->play(m_cm, {}));

    // Refused at once: the reason stays.
    emit m_cm->tryToDial();
    emit m_cm->commandRefused("CTI not available");
    QTest::qWait(400);
    QVERIFY(field->text().startsWith("command_refused"));
    DialInfoField::setAnswerBound(bound);
}

// A dial refused while the server's link to the PBX was down: the reason
// stays through list updates without a call, and goes once the link is
// back, or when a call of the own line shows.
void TabTest::refusalGoesWhenTheLinkIsBack()
{
    DialInfoField *field = m_tab->dialInfo();
    emit m_cm->listener()->cti_enable_status(true);
    QVERIFY(m_cti->play(m_cm, {}));
    emit m_cm->listener()->cti_enable_status(false);
    emit m_cm->tryToDial();
    emit m_cm->commandRefused("refusal_link");
    QCOMPARE(field->text(), QString("command_refused"));
    QCOMPARE(field->lineState(), DialInfoField::LineState::NoCall);
    QVERIFY(m_cti->play(m_cm, {}));
    QCOMPARE(field->text(), QString("command_refused"));
    emit m_cm->listener()->cti_enable_status(true);
    QCOMPARE(field->text(), QString());

    emit m_cm->tryToDial();
    emit m_cm->commandRefused("refusal_number");
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 7, 2, true)}));
    QCOMPARE(field->text(), QString("0301234 calling"));
    QVERIFY(m_cti->play(m_cm, {}));
    QCOMPARE(field->text(), QString());
}

void TabTest::redialMenu()
{
    RepeatMenu *menu = m_tab->repeatMenu();
    QVERIFY(menu->actions().isEmpty()); // not filled before the first change
    QSignalSpy redial(m_tab, &ConnectionTab::reDial);
    m_cm->repeatList().clear();
    emit m_cm->repeatListUpdate();
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions()[0]->text(), QString("no_entry"));
    menu->actions()[0]->trigger();
    QCOMPARE(redial.count(), 0);

    for (int i = 1; i <= 9; ++i) {
        ContactObject co = contact(QString("N%1").arg(i), {"0301", QString("04%1").arg(i)});
        co.company = "ACME";
        m_cm->addToRepeatList(co, 1);
    }
    QCOMPARE(menu->actions().size(), 9);
    QCOMPARE(menu->actions()[0]->text(), QString("1 - F N9 ACME 049"));
    QCOMPARE(menu->actions()[8]->text(), QString("9 - F N1 ACME 041"));
    menu->actions()[1]->trigger();
    QCOMPARE(redial.count(), 1);
    QCOMPARE(redial[0][0].value<ContactObject>().name, QString("N8"));
    QCOMPARE(redial[0][1].toInt(), 1);

    // A number dialled again moves to the top and is listed once.
    ContactObject again = contact("N5", {"0301", "045"});
    again.company = "ACME";
    m_cm->addToRepeatList(again, 1);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    QCOMPARE(texts.size(), 9);
    QCOMPARE(texts[0], QString("1 - F N5 ACME 045"));
    QCOMPARE(texts.filter(" 045").size(), 1);
    QCOMPARE(texts[1], QString("2 - F N9 ACME 049"));
    // A name from outside shows as in the lookup list.
    m_cm->addToRepeatList(contact("<img src=x>Acme", {"0309"}), 0);
    QCOMPARE(menu->actions()[0]->text(), QString("1 - F Acme 0309"));
}

// A typed number dialled before its look-up answered shows as unknown until
// the answer is in the object cache, then with the contact found, as the
// call journal shows it; a look-up that finds nobody changes nothing.
void TabTest::redialEntryNamedWhenTheLookupAnswers()
{
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    const auto done = qScopeGuard([] { GlobalObjects::objectCache = nullptr; });
    RepeatMenu menu(m_cm);
    // As the lookup list makes it for a typed number.
    ContactObject typed(true);
    typed.name = "number_unknown";
    typed.addComm("0309", true, "fon", "business", QString(), 0, 0);
    m_cm->addToRepeatList(typed, 0);
    ContactObject other(true);
    other.name = "number_unknown";
    other.addComm("0307", true, "fon", "business", QString(), 0, 0);
    m_cm->addToRepeatList(other, 0);
    auto texts = [&menu] {
        QStringList out;
        for (QAction *a : menu.actions())
            out << a->text();
        return out;
    };
    QCOMPARE(texts(), (QStringList{"1 - number_unknown 0307", "2 - number_unknown 0309"}));

    ContactObject found = contact("Meier", {"0309"});
    found.company = "ACME";
    knowContact(&cache, "0309", found);
    cache.markChanged("contact");
    QTRY_COMPARE(texts(), (QStringList{"1 - number_unknown 0307", "2 - F Meier ACME 0309"}));
    // The dialled entry itself is kept: a redial dials it as it was dialled.
    QCOMPARE(m_cm->repeatList()[1].contact.name, QString("number_unknown"));
}

namespace
{
// Answers the next modal box with the button of that text; returns its text.
// The timer goes with scope, which the test ends before text.
void answerModal(QObject *scope, const QString &button, QString *text)
{
    QTimer::singleShot(50, scope, [button, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        *text = box->text();
        for (QAbstractButton *b : box->buttons())
            if (b->text().remove(u'&') == button)
                b->click();
    });
}
} // namespace

void TabTest::escapeAsksBeforeHangingUp()
{
    QSignalSpy asked(m_tab, &ConnectionTab::disconnect);
    m_settings->writeEntry("preferences", "conf_disconnect", "1");
    // Nothing to hang up: no question, the request still goes out.
    QTest::keyClick(m_tab->viewer(), Qt::Key_Escape);
    QCOMPARE(asked.count(), 1);
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 5, 1)}));
    QString text;
    QObject scope;
    answerModal(&scope, "No", &text);
    QTest::keyClick(m_tab->viewer(), Qt::Key_Escape);
    QCOMPARE(text, QString("conf_disconnect"));
    QCOMPARE(asked.count(), 1);
    QCOMPARE(m_cti->sent(), QStringList());
    answerModal(&scope, "Yes", &text);
    QTest::keyClick(m_tab->viewer(), Qt::Key_Escape);
    QCOMPARE(asked.count(), 2);
    QCOMPARE(m_cti->sent(), QStringList({"11 2105016"}));
}

void TabTest::lockedNumberWarning()
{
    QString text;
    QObject scope;
    answerModal(&scope, "ok", &text);
    emit m_cm->number_locked("01901234");
    QCOMPARE(text, QString("01901234 number_is_locked"));
}

void TabTest::activityContactForNoteAndReminder()
{
    QSignalSpy note(m_tab, &ConnectionTab::newNoteEdit);
    QSignalSpy reminder(m_tab, &ConnectionTab::createReminder);
    QVERIFY(!m_tab->noteAction()->isEnabled());
    emit m_cm->newActivityCo(contact("Miller", {"0301234", "0409"}), -1);
    QVERIFY(m_tab->noteAction()->isEnabled());
    m_tab->noteAction()->toolButton()->click();
    QCOMPARE(note.count(), 1);
    QCOMPARE(note[0][1].toInt(), 0); // a negative index counts as the first
    m_tab->reminderAction()->toolButton()->click();
    QCOMPARE(reminder.count(), 1);
    QCOMPARE(reminder[0][0].value<ContactObject>().name, QString("Miller"));
    ContactObject internal = contact("Carol", {"22"});
    internal.internal = 1;
    emit m_cm->newActivityCo(internal, 0);
    QVERIFY(!m_tab->noteAction()->isEnabled());
}

void TabTest::outsideNamesShowAsInTheLookupList()
{
    // A contact whose name holds markup: the Calls picture, the line under
    // it and the redial menu show it as the lookup list does, each "<...>"
    // group a blank.
    // The server's extension list, empty, so that the own box's lookup ends.
    SoapStandin soap;
    soap.setHandler([](QTcpSocket *s, const StandinRequest &) {
        XMLRPC_VALUE none = XMLRPC_CreateVector(nullptr, xmlrpc_vector_array);
        s->write(SoapStandin::httpReply(SoapStandin::soapResponse("pbxGetExtInfos", none)));
    });
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "http_port", QString::number(soap.port()));
    QvxtObjectCache cache;
    ContactObject co = contact("<b>x</b>", {"0301234"});
    co.firstname = "<i>y</i>";
    co.company = "<img src=x>";
    knowContact(&cache, "0301234", co);
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 7, 1, true)}));
    QCOMPARE(m_tab->dialInfo()->textFormat(), Qt::PlainText);
    QCOMPARE(m_tab->dialInfo()->text(), QString("connected_with y x (0301234)"));
    auto names = [this] {
        QStringList out;
        for (ExtensionAction *group : m_tab->viewer()->groups())
            if (auto *name = static_cast<QGraphicsSimpleTextItem *>(group->item("name")))
                out << name->text();
        return out;
    };
    QTRY_VERIFY2(names().contains("y x"), qPrintable(names().join(u'|')));
    QTRY_VERIFY(cache.find(QLatin1String(InformationItemExtensionInfos::kKey)) &&
                cache.find(QLatin1String(InformationItemExtensionInfos::kKey))->state() == 1);
    GlobalObjects::objectCache = nullptr;
}

QTEST_MAIN(TabTest)
#include "connectiontab_test.moc"
