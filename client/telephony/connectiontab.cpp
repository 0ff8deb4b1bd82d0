/*
 * Builds the page of current calls and turns clicks, shortcuts and manager signals into calls on
 * the connection manager or signals of its own. The constructor creates and wires the widgets;
 * afterwards control comes in through slots. Hang-up, pick-up, park and conference states are
 * worked out in enableButtons, which refreshLater runs after a short delay. Two contacts are kept
 * apart: one for notes and reminders, one for automatic redial. A redial runs from autoOffer
 * through the timed offer box to startAutoDial, then autoState updates the progress box until
 * autoFinished closes it.
 */
#include "client/telephony/connectiontab.h"

#include "client/contacts/contactsobjects.h"
#include "client/contacts/remindermanager.h"
#include "client/contacts/reminderobject.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/connectionviewer.h"
#include "client/telephony/dialinfofield.h"
#include "client/telephony/repeatmenu.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

QIcon icon(const char *number)
{
    return QIcon(GlobalObjects::iconPixmap(QLatin1String(number), 54));
}

// May be null, so the code here that calls a method on it or connects to it tests it first.
QvxtSettingsManager *settings()
{
    return GlobalObjects::settingsManager;
}

// Gives "-" both when there is no settings manager and when the entry is missing, so callers never
// have to deal with a null manager.
QString ownExtensionSetting()
{
    return settings() ? settings()->readEntry(QStringLiteral("preferences"), QStringLiteral("client"),
                                              QStringLiteral("-"))
                      : QStringLiteral("-");
}

int autodialSetting(const char *key)
{
    return settingNum(settings(), "autodial", key);
}

// Without a settings manager the value is dropped silently; the member set by the calling slot
// still holds for this session.
void writeAutodial(const char *key, int value)
{
    if (settings())
        settings()->writeNumEntry(QStringLiteral("autodial"), QLatin1String(key), value);
}

const QSizePolicy kFixed(QSizePolicy::Fixed, QSizePolicy::Fixed);
} // namespace

// The widgets are children of the tab or of boxes inside it, so Qt deletes them with the tab and
// no destructor is needed. The order matters in places: m_ownExtension is read before
// DialInfoField takes it, and the actions exist before the tool buttons made from them.
ConnectionTab::ConnectionTab(ConnectionManager *manager, QWidget *parent)
    : QWidget(parent), m_manager(manager)
{
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(10, 10, 10, 10);
    m_mainLayout->setSpacing(10);
    m_rowLayout = new QHBoxLayout;
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(5);
    m_mainLayout->addLayout(m_rowLayout);

    m_offerTimer = new QTimer(this);
    m_offerTimer->setSingleShot(true);
    connect(m_offerTimer, &QTimer::timeout, this, &ConnectionTab::hideAutoDialOffer);

    connect(m_manager, &ConnectionManager::stapleState, this, &ConnectionTab::stapleState);
    connect(m_manager, &ConnectionManager::stapleFinished, this, &ConnectionTab::stapleFinished);
    connect(m_manager, &ConnectionManager::autoOffer, this, &ConnectionTab::autoOffer);
    connect(m_manager, &ConnectionManager::autoState, this, &ConnectionTab::autoState);
    connect(m_manager, &ConnectionManager::autoFinished, this, &ConnectionTab::autoFinished);
    connect(m_manager, &ConnectionManager::newActivityCo, this, &ConnectionTab::setContactObject);
    connect(m_manager, &ConnectionManager::number_locked, this, &ConnectionTab::numberLocked);

    m_ownExtension = ownExtensionSetting();

    m_viewer = new ConnectionViewer(this, m_manager);
    m_rowLayout->addWidget(m_viewer);
    connect(m_viewer, &ConnectionViewer::disconnect, this, &ConnectionTab::disconnectWithEsc);
    connect(m_viewer, &ConnectionViewer::typed, this, &ConnectionTab::typed);
    if (settings())
        connect(settings(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), m_viewer,
                &ConnectionViewer::settings_changed);
    // Manager updates go straight to the picture, which gathers them itself; the tab's button
    // refresh is a separate path.
    connect(m_manager, &ConnectionManager::update, m_viewer, &ConnectionViewer::paint_screen);
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, m_viewer,
                &ConnectionViewer::paint_screen);

    // No receiver and slot are given here because the button made from this action opens
    // m_repeatMenu, and the menu reports the choice through reDial.
    m_repeatAction = new QvxtAction(this, tr("tip_repeat_dial"), icon("0018"), tr("repeat_dial"), nullptr,
                                    nullptr, QKeySequence(tr("Alt+W")));
    m_hangUpAction = new QvxtAction(this, tr("tip_hangup"), icon("0021"), tr("hangup"), this,
                                    SLOT(disconnectSlot()), QKeySequence(tr("Alt+F")));
    m_noteAction = new QvxtAction(this, tr("tip_edit_note"), icon("0003"), tr("note"), this, SLOT(openEdit()),
                                  QKeySequence(tr("Alt+N")));
    m_reminderAction = new QvxtAction(this, tr("tip_reminder"), icon("0010"), tr("reminder"), this,
                                      SLOT(openReminderWindow()), QKeySequence(tr("Alt+V")));
    m_pickUpAction = new QvxtAction(this, tr("tip_pickup"), icon("0020"), tr("pickup"), this, SLOT(pickUp()),
                                    QKeySequence("H"));
    m_parkAction = new QvxtAction(this, tr("tip_parkcall"), icon("0032"), tr("park"), this,
                                  SLOT(parkCurrentCall()), QKeySequence("P"));
    // Its own key: "P" is the park key, and one key on two actions fires neither.
    m_conferenceAction = new QvxtAction(this, tr("tip_conference"), icon("0036"), tr("conference"), this,
                                        SLOT(startOrEndConference()), QKeySequence("K"));
    m_autoDialAction = new QvxtAction(this, tr("tip_auto_dial"), icon("0024"), tr("auto_dial"), this,
                                      SLOT(startAutoDial()), QKeySequence(tr("Alt+T")));
    m_closeOfferAction = new QvxtAction(this, tr("tip_quit"), icon("0021"), tr("quit"), this,
                                        SLOT(hideAutoDialOffer()), QKeySequence(tr("Alt+E")));

    m_dialInfoRow = new QWidget(this);
    auto *infoLayout = new QHBoxLayout(m_dialInfoRow);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->addWidget(m_dialInfoRow);
    m_dialInfo = new DialInfoField(m_manager, m_ownExtension, m_dialInfoRow);
    infoLayout->addWidget(m_dialInfo);
    // The white Window colour set below is painted only because the widget fills its own
    // background.
    m_dialInfo->setAutoFillBackground(true);
    QPalette pal = m_dialInfo->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 255));
    m_dialInfo->setPalette(pal);
    m_dialInfo->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    connect(m_manager, &ConnectionManager::tryToDial, m_dialInfo, &DialInfoField::tryToDial);
    connect(m_manager, &ConnectionManager::commandRefused, m_dialInfo, &DialInfoField::showRefusal);
    connect(m_manager, &ConnectionManager::update, m_dialInfo, &DialInfoField::setLabelText);
    // A contact found after the call showed names the party then.
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, m_dialInfo,
                &DialInfoField::setLabelText);
    connect(m_manager, &ConnectionManager::dialUp, m_dialInfo, &DialInfoField::setDialUp);
    if (settings())
        connect(settings(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), m_dialInfo,
                &DialInfoField::settingsChanged);

    m_buttonRow = new QWidget(this);
    auto *buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->addWidget(m_buttonRow);
    m_repeatMenu = new RepeatMenu(m_manager, this);
    connect(m_repeatMenu, &RepeatMenu::reDial, this, &ConnectionTab::repeat);
    QToolButton *repeatButton = m_repeatAction->createToolButton(m_buttonRow, true, true, false, kFixed);
    repeatButton->setMenu(m_repeatMenu);
    repeatButton->setPopupMode(QToolButton::InstantPopup);
    buttons->addWidget(repeatButton);
    m_hangUpButton = m_hangUpAction->createToolButton(m_buttonRow, true, true, false, kFixed);
    buttons->addWidget(m_hangUpButton);
    for (QvxtAction *a : {m_pickUpAction, m_conferenceAction, m_parkAction, m_reminderAction, m_noteAction})
        buttons->addWidget(a->createToolButton(m_buttonRow, true, true, false, kFixed));
    buttons->addStretch();

    // Shown from the hang-up button when a transfer is possible. It repeats the hang-up entry
    // because a button in InstantPopup mode opens its menu on a click and does not trigger its own
    // action.
    m_transferMenu = new QMenu(this);
    m_transferMenu->addAction(tr("hangup"), this, &ConnectionTab::disconnectSlot);
    m_transferMenu->addAction(tr("transfer"), this, &ConnectionTab::transfer);

    // Starting states until the first enableButtons run. That method leaves the reminder and note
    // actions alone: the reminder stays enabled from here on, and the note action follows
    // setContactObject.
    m_hangUpAction->setEnabled(false);
    m_reminderAction->setEnabled(true);
    m_noteAction->setEnabled(false);
    m_pickUpAction->setEnabled(false);
    m_parkAction->setEnabled(false);
    m_conferenceAction->setEnabled(false);

    m_stapleBox = new QGroupBox(tr("staple_dial"), this);
    auto *stapleLayout = new QVBoxLayout(m_stapleBox);
    m_stapleBox->setMinimumWidth(220);
    m_stapleBox->hide();
    m_rowLayout->addWidget(m_stapleBox);
    m_stapleList = new QListWidget(m_stapleBox);
    // The list only displays progress. The selected row is set by stapleState, and the button
    // below moves on to the next number.
    m_stapleList->setEnabled(false);
    stapleLayout->addWidget(m_stapleList);
    auto *next = new QPushButton(QStringLiteral("->"), m_stapleBox);
    stapleLayout->addWidget(next);
    connect(next, &QPushButton::clicked, m_manager, &ConnectionManager::stapleNext);

    m_offerBox = new QWidget(this);
    auto *offerLayout = new QVBoxLayout(m_offerBox);
    m_offerBox->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_offerBox->setMinimumWidth(200);
    m_rowLayout->addWidget(m_offerBox);
    m_offerLabel = new QLabel(m_offerBox);
    m_offerLabel->setAlignment(Qt::AlignHCenter);
    m_offerLabel->setFixedHeight(80);
    offerLayout->addWidget(m_offerLabel);
    const QSizePolicy offerPolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    offerLayout->addWidget(m_autoDialAction->createToolButton(m_offerBox, true, true, true, offerPolicy));
    offerLayout->addWidget(m_closeOfferAction->createToolButton(m_offerBox, true, true, true, offerPolicy));

    m_tryCount = autodialSetting("try_count");
    m_rings = autodialSetting("rings");
    m_abortedInterval = autodialSetting("dial_interval_aborted");
    m_unreachableInterval = autodialSetting("dial_interval_unreachable");

    m_redialBox = new QGroupBox(tr("auto_dial"), this);
    auto *redialLayout = new QVBoxLayout(m_redialBox);
    m_redialBox->setMinimumWidth(220);
    m_redialBox->hide();
    m_rowLayout->addWidget(m_redialBox);
    m_nextTryLabel = new QLabel(m_redialBox);
    m_numberLabel = new QLabel(m_redialBox);
    // The number comes from contact data, so it is shown literally instead of being checked for
    // rich text.
    m_numberLabel->setTextFormat(Qt::PlainText);
    redialLayout->addWidget(m_nextTryLabel);
    redialLayout->addWidget(m_numberLabel);
    // setRange lifts the initial 0 to the lower bound, so the spin(30, 300, 30) box starts at 30.
    // This happens before the caller connects valueChanged, so building a box writes nothing to
    // the settings.
    auto spin = [&](int lo, int hi, int step) {
        auto *box = new QSpinBox(m_redialBox);
        box->setRange(lo, hi);
        box->setSingleStep(step);
        redialLayout->addWidget(box);
        return box;
    };
    m_abortedBox = spin(30, 300, 30);
    m_abortedBox->setSuffix(u' ' + tr("seconds"));
    connect(m_abortedBox, &QSpinBox::valueChanged, this, &ConnectionTab::setAbortedInterval);
    m_unreachableBox = spin(5, 60, 5);
    m_unreachableBox->setSuffix(u' ' + tr("seconds"));
    connect(m_unreachableBox, &QSpinBox::valueChanged, this, &ConnectionTab::setUnreachableInterval);
    m_tryCountBox = spin(1, 10, 1);
    // Set before valueChanged is connected, so loading the stored value does not write it straight
    // back. The ring box below follows the same order.
    m_tryCountBox->setValue(m_tryCount);
    m_tryCountBox->setSuffix(u' ' + tr(m_tryCount == 1 ? "trial" : "trials"));
    connect(m_tryCountBox, &QSpinBox::valueChanged, this, &ConnectionTab::setTryCount);
    m_ringsBox = spin(1, 20, 1);
    m_ringsBox->setValue(m_rings);
    m_ringsBox->setSuffix(u' ' + tr("rings"));
    m_ringsBox->hide();
    connect(m_ringsBox, &QSpinBox::valueChanged, this, &ConnectionTab::setRings);
    auto *cancel = new QPushButton(tr("cancel"), m_redialBox);
    cancel->setDefault(true);
    redialLayout->addWidget(cancel);
    // The box is hidden at once, without waiting for the manager to report the end; when
    // autoFinished runs it hides the box again, which does no harm.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_redialBox->hide();
        m_manager->autoStop();
    });

    // Unlike the staple and redial boxes, the offer box was not hidden when it was created, so
    // this gives it its hidden starting state. It needs both m_offerTimer and m_offerBox to exist.
    hideAutoDialOffer();
}

// Each call queues its own single shot, so several calls in a row run enableButtons several times.
// That is harmless, because it only reads the manager and sets the widgets again. The shot is
// bound to the tab and is dropped if the tab is destroyed first.
void ConnectionTab::refreshLater()
{
    QTimer::singleShot(kRefreshMs, this, &ConnectionTab::enableButtons);
}

// Remembers the contact that the note and reminder actions work on. A negative index becomes 0,
// the first communication entry. Internal contacts get no notes, so the note action is switched
// here and not in enableButtons.
void ConnectionTab::setContactObject(const ContactObject &co, int comm_index)
{
    m_activityContact = co;
    m_activityIndex = std::max(0, comm_index);
    m_noteAction->setEnabled(!co.isInternal());
}

// Stored apart from the activity contact, so a new call arriving between the offer and the click
// on it does not change who is redialled.
void ConnectionTab::setContactObjectForAutoDial(const ContactObject &co, int comm_index)
{
    m_redialContact = co;
    m_redialIndex = std::max(0, comm_index);
}

void ConnectionTab::focusInput()
{
    m_viewer->setFocus();
}

// Hides QWidget::update(): calling update() on a ConnectionTab refreshes the buttons after the
// delay and does not request a repaint.
void ConnectionTab::update()
{
    refreshLater();
}

// Only the "preferences" group holds the own extension, so other groups are ignored. The picture
// and the dial line have their own connections to the settings; the value kept here is the one
// startAutoDial passes on.
void ConnectionTab::settingsChanged(const QString &group)
{
    if (group != QLatin1String("preferences"))
        return;
    m_ownExtension = ownExtensionSetting();
    refreshLater();
}

void ConnectionTab::repeat(const ContactObject &co, int ci)
{
    emit reDial(co, ci);
}

// exec() runs its own event loop, so timers and further signals are still handled while the
// message is open.
void ConnectionTab::numberLocked(const QString &ln)
{
    QMessageBox box(QMessageBox::Warning, tr("locked_number"),
                    QStringLiteral("%1 %2").arg(ln, tr("number_is_locked")), QMessageBox::NoButton, this);
    box.addButton(tr("ok"), QMessageBox::AcceptRole);
    box.exec();
}

// Inside this class disconnect() is the tab's own signal and hides QObject::disconnect, so the
// emit asks the receiver to hang up and removes no connections. The buttons are read again later,
// once the request has had time to take effect.
void ConnectionTab::disconnectSlot()
{
    emit disconnect();
    refreshLater();
}

// Reached through the picture's disconnect signal. It asks first only if there is something to
// hang up and the "conf_disconnect" preference is not 0; any answer but Yes leaves the call alone.
// In the other cases it goes straight on, and the hang-up button skips the question altogether by
// calling disconnectSlot directly.
void ConnectionTab::disconnectWithEsc()
{
    const bool ask = m_manager->canHangUp(0) && settingNum(settings(), "preferences", "conf_disconnect") != 0;
    if (ask && QMessageBox::question(this, QStringLiteral("ZO-Zivav Eridod"), tr("conf_disconnect"),
                                     QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    disconnectSlot();
}

// The call is chosen at the moment of the click, so it can differ from the one that enabled the
// button at the last refresh.
void ConnectionTab::pickUp()
{
    m_manager->pickUp(m_manager->callToTake());
}

// One action serves both directions, and parking wins when both are possible. enableButtons tests
// in the same order, so icon and text match what a click does; keep the two in step.
void ConnectionTab::parkCurrentCall()
{
    if (m_manager->canPark())
        m_manager->parkCall();
    else
        m_manager->unparkCall();
}

void ConnectionTab::startOrEndConference()
{
    if (m_manager->inConference())
        m_manager->endConference();
    else
        m_manager->startConference();
}

// Passes the same argument that enableButtons gives to canTransfer, so the menu is offered for
// exactly this kind of transfer.
void ConnectionTab::transfer()
{
    m_manager->transfer(QString());
}

// newNoteEdit takes the contact by non-const reference, so a directly connected receiver works on
// the tab's own m_activityContact and its changes remain for later notes and reminders.
void ConnectionTab::openEdit()
{
    emit newNoteEdit(m_activityContact, m_activityIndex);
}

void ConnectionTab::openReminderWindow()
{
    emit createReminder(m_activityContact);
}

// Recomputes the states from the manager's queries alone and keeps no history, so it may run at
// any time and any number of times.
void ConnectionTab::enableButtons()
{
    const bool inConference = m_manager->inConference();
    // Stays enabled during a conference, even if no new one can be started, because the same
    // action then ends it.
    m_conferenceAction->setEnabled(m_manager->canStartConference() || inConference);
    m_conferenceAction->setIconSet(icon(inConference ? "0037" : "0036"));

    if (m_manager->canHangUp(0)) {
        if (m_manager->canTransfer(QString())) {
            m_hangUpButton->setMenu(m_transferMenu);
            m_hangUpButton->setPopupMode(QToolButton::InstantPopup);
        } else {
            // Taking the menu away lets a click trigger the hang-up action again. The button does
            // not own the menu, so m_transferMenu survives and can be attached at a later refresh.
            m_hangUpButton->setMenu(nullptr);
            m_hangUpButton->setPopupMode(QToolButton::DelayedPopup);
        }
        m_hangUpAction->setEnabled(true);
    } else {
        m_hangUpAction->setEnabled(false);
    }
    // Set outside the branch above, so the wording also returns to "hangup" while the action is
    // disabled.
    m_hangUpAction->setText(m_manager->isIncomingRinging(0) ? tr("reject") : tr("hangup"));

    m_pickUpAction->setEnabled(m_manager->hasPickableCall());

    if (m_manager->canPark() || m_manager->canUnpark()) {
        if (m_manager->canPark()) {
            m_parkAction->setIconSet(icon("0033"));
            m_parkAction->setText(tr("park"));
        } else {
            m_parkAction->setIconSet(icon("0032"));
            m_parkAction->setText(tr("unpark"));
        }
        m_parkAction->setEnabled(true);
    } else {
        m_parkAction->setEnabled(false);
    }
}

// ------------------------------------------------------------ staple dialling

void ConnectionTab::stapleState(const ContactObject &co, int ci)
{
    m_stapleBox->show();
    m_stapleList->clear();
    int selected = 0;
    for (int i = 0; i < co.commCount(); ++i) {
        const Communication &comm = co.getComm(i);
        if (!comm.isTelephone() || comm.powerdial == 0)
            continue;
        // Translates the contact index into a row. With usable numbers at 0 and 2, a skipped entry
        // at 1 and ci = 2, the list holds one row at this point, so row 1 is selected. If ci
        // itself is skipped, row 0 stays selected.
        if (i == ci)
            selected = m_stapleList->count();
        m_stapleList->addItem(comm.number);
    }
    if (m_stapleList->count() > 0)
        m_stapleList->setCurrentRow(selected);
}

void ConnectionTab::stapleFinished()
{
    m_stapleBox->hide();
}

// ------------------------------------------------------------ automatic redial

void ConnectionTab::autoOffer(const ContactObject &co, int ci, bool showRings)
{
    qCDebug(lcClient).noquote() << "ConnectionTab: AUTO OFFER";
    m_showRings = showRings;
    setContactObjectForAutoDial(co, ci);
    // A redial already on display gets no second offer beside it.
    if (m_redialBox->isVisible())
        return;
    showAutoDialOffer();
}

// The label shows HTML, so the name is escaped; a company called "A & B" or a "<" in a name would
// otherwise be read as markup. The arg() call with several strings replaces all markers in one
// pass, so a "%3" inside a name stays as it is.
void ConnectionTab::showAutoDialOffer()
{
    const QString name =
        composeName(m_redialContact.name, m_redialContact.firstname, m_redialContact.company, true);
    if (m_showRings)
        m_offerLabel->setText(
            QStringLiteral(
                "<table><tr><td rowspan=2 align=center width=200>%1<b> %2</b><br>%3</td></tr></table>")
                .arg(tr("call_for"), name.toHtmlEscaped(), tr("was_aborted")));
    else
        m_offerLabel->setText(
            QStringLiteral("<table><tr><td rowspan=1 align=center width=200><b>%1 </b>%2</td></tr>"
                           "</table>")
                .arg(name.toHtmlEscaped(), tr("is_unreachable")));
    m_offerBox->show();
    // Starting the timer again restarts the full 10 seconds, so a second offer is not cut short by
    // the first one's timeout.
    m_offerTimer->start(kOfferMs);
}

void ConnectionTab::hideAutoDialOffer()
{
    m_offerTimer->stop();
    m_offerBox->hide();
}

// The progress box is not shown here; it appears with the manager's first autoState. Just one of
// the two interval boxes is made visible, matching the kind of offer.
void ConnectionTab::startAutoDial()
{
    hideAutoDialOffer();
    int interval;
    if (m_showRings) {
        // If the box value changes, this runs setAbortedInterval before the next lines. With the
        // box at 30 and 400 stored, the box limits the value to 300, the slot puts 300 into
        // m_abortedInterval, and that is the interval read below.
        m_abortedBox->setValue(m_abortedInterval);
        m_abortedBox->show();
        m_ringsBox->show();
        m_unreachableBox->hide();
        interval = m_abortedInterval;
    } else {
        m_unreachableBox->setValue(m_unreachableInterval);
        m_unreachableBox->show();
        m_abortedBox->hide();
        m_ringsBox->hide();
        interval = m_unreachableInterval;
    }
    m_manager->autoStart(m_ownExtension, m_redialContact, m_redialIndex, m_tryCount, interval, m_rings);
}

// tryNr counts from 0 and is shown from 1: tryNr 0 with 30 seconds left gives "1.", the next-try
// text and 30. Zero seconds means the attempt is being made now.
void ConnectionTab::autoState(const ContactObject &co, int ci, int tryNr, int seconds)
{
    m_redialBox->show();
    if (seconds != 0)
        m_nextTryLabel->setText(QString::number(tryNr + 1) + QStringLiteral(". ") + tr("next_try") + u' ' +
                                QString::number(seconds) + u' ' + tr("seconds") + u'.');
    else
        m_nextTryLabel->setText(tr("now"));
    m_numberLabel->setText(co.getComm(ci).number);
}

// Closes the offer as well as the progress box, so no old offer stays on screen after a redial
// ends.
void ConnectionTab::autoFinished(bool cancelled)
{
    m_offerBox->hide();
    m_offerTimer->stop();
    m_redialBox->hide();
    // The manager reports an end by the user lifting the handset with
    // false: the number was not reached, so a reminder to call back is left.
    // The cancel button, the last try used up and a rung number end it with
    // true and leave nothing.
    if (cancelled || !ContactsObjects::reminderManager)
        return;
    ReminderObject reminder;
    reminder.contact = m_redialContact;
    reminder.number = m_redialContact.getComm(m_redialIndex).number;
    reminder.user = GlobalObjects::serverUser();
    reminder.comment = tr("auto_dial_cancelled");
    QDateTime now = GlobalObjects::currentDateTime();
    // Seconds are cut off so the reminder is due on the full minute: 14:35:27 becomes 14:35:00,
    // which is already reached when it is stored.
    now.setTime(QTime(now.time().hour(), now.time().minute()));
    reminder.due_on = now;
    ContactsObjects::reminderManager->putReminder(reminder);
}

// ------------------------------------------------------------ redial settings

void ConnectionTab::setAbortedInterval(int repeat)
{
    m_abortedInterval = repeat;
    writeAutodial("dial_interval_aborted", repeat);
    m_manager->autoSetInterval(repeat);
}

// Uses the same manager call as the aborted interval. Only one of the two boxes is visible during
// a redial, so the user can change only the one that applies.
void ConnectionTab::setUnreachableInterval(int repeat)
{
    m_unreachableInterval = repeat;
    writeAutodial("dial_interval_unreachable", repeat);
    m_manager->autoSetInterval(repeat);
}

// Unlike the intervals, the new count is not passed to the manager here; it goes along with the
// next startAutoDial. The suffix switches between singular and plural, so 1 gives "trial" and 2
// gives "trials".
void ConnectionTab::setTryCount(int trials)
{
    m_tryCount = trials;
    writeAutodial("try_count", trials);
    m_tryCountBox->setSuffix(u' ' + tr(trials == 1 ? "trial" : "trials"));
}

// Takes effect with the next startAutoDial, which passes m_rings to the manager.
void ConnectionTab::setRings(int _rings)
{
    m_rings = _rings;
    writeAutodial("rings", _rings);
}
