/*
 * Edits one reminder in a dialog, writing each change straight into the object passed to the
 * constructor and not waiting for OK. That object must outlive the dialog, and a caller that wants
 * the old values back after a cancel has to keep its own copy. The date and time fields are the
 * source of due_on: the calendar, the quick buttons and the hour and minute menus only set those
 * fields, whose change signals lead to recomputeDue(). The lookup part passes a search to the
 * result list, and an entry chosen there becomes the reminder's contact.
 */
#include "client/status/remindercreator.h"

#include "client/contacts/contactsobjects.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/reminderobject.h"
#include "client/contacts/storedtext.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtaction.h"
#include "client/status/qmcdatenav.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// Cuts off the seconds, since due times are kept in whole minutes: 14:37:52 becomes 14:37:00.
QDateTime toMinute(const QDateTime &t)
{
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
}
} // namespace

ReminderCreator::ReminderCreator(ReminderObject *reminder, QWidget *parent, const char *name, bool modal)
    : QDialog(parent), m_reminder(reminder)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setModal(modal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    auto *topRow = new QHBoxLayout;
    topRow->setSpacing(5);
    layout->addLayout(topRow);

    // Left column: user, comment, contact.
    auto *left = new QVBoxLayout;
    left->setSpacing(5);
    topRow->addLayout(left);
    m_userBox = new QGroupBox(tr("reminder_for_user"), this);
    m_userList = new QComboBox(m_userBox);
    (new QVBoxLayout(m_userBox))->addWidget(m_userList);
    left->addWidget(m_userBox);
    m_commentBox = new QGroupBox(tr("comment"), this);
    m_commentEdit = new QTextEdit(m_commentBox);
    m_commentEdit->setAcceptRichText(false);
    (new QVBoxLayout(m_commentBox))->addWidget(m_commentEdit);
    left->addWidget(m_commentBox);
    m_contactBox = new QGroupBox(tr("add_contact_info"), this);
    auto *contactLayout = new QVBoxLayout(m_contactBox);
    m_contactRow = new QWidget(m_contactBox);
    auto *row = new QHBoxLayout(m_contactRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    m_contactLabel = new QLabel(m_contactRow);
    // Names are shown literally and never taken as markup.
    m_contactLabel->setTextFormat(Qt::PlainText);
    m_clearButton = new QPushButton(QStringLiteral("x"), m_contactRow);
    m_chooseAction = new QvxtAction(this, tr("tip_choose"), QIcon(), tr("choose"), this, SLOT(openLookup()));
    row->addWidget(m_contactLabel, 1);
    row->addWidget(m_clearButton);
    row->addWidget(m_chooseAction->createPushButton(m_contactRow));
    m_chooseAction->setToggleButton(true);
    contactLayout->addWidget(m_contactRow);
    m_search = new WhoIsSearchDialog(m_contactBox, "search");
    m_search->setSources({QStringLiteral("devezer")});
    contactLayout->addWidget(m_search);
    m_results = new QvxtContactQueryList(m_contactBox);
    m_results->setMinimumSize(250, 200);
    contactLayout->addWidget(m_results);
    left->addWidget(m_contactBox);

    // Right: date and time.
    auto *dateBox = new QGroupBox(tr("date_and_time"), this);
    auto *dateColumns = new QHBoxLayout(dateBox);
    auto *dateCol = new QVBoxLayout;
    auto *timeCol = new QVBoxLayout;
    dateColumns->addLayout(dateCol);
    dateColumns->addLayout(timeCol);
    topRow->addWidget(dateBox);

    // Files each action under its untranslated key, which is what quickButton() looks up. The
    // slots are given by name, so the compiler does not catch a renamed one.
    auto quick = [this](const char *key, const char *tip, const char *slot) {
        auto *action = new QvxtAction(this, tr(tip), QIcon(), tr(key), this, slot);
        m_quick.append({key, action});
        return action->createPushButton(this);
    };
    dateCol->addWidget(quick("set_today", "tip_today", SLOT(setToday())));
    dateCol->addWidget(quick("set_tomorrow", "tip_tomorrow", SLOT(setTomorrow())));
    m_calendar = new QmcDateNav(dateBox);
    m_calendar->setWeekStartsMonday(true);
    dateCol->addWidget(m_calendar);
    m_dateEdit = new QDateEdit(dateBox);
    dateCol->addWidget(m_dateEdit);

    timeCol->addWidget(quick("set_half_an_hour", "tip_half_an_hour", SLOT(setHalfAnHour())));
    timeCol->addWidget(quick("set_one_hour", "tip_one_hour", SLOT(setOneHour())));
    timeCol->addWidget(quick("set_two_hours", "tip_two_hours", SLOT(setTwoHours())));
    timeCol->addWidget(quick("add_fifteen_minutes", "tip_add_fifteen_minutes", SLOT(addFifteenMinutes())));
    auto *pickRow = new QHBoxLayout;
    auto *hourButton = new QPushButton(tr("hour"), dateBox);
    auto *minuteButton = new QPushButton(tr("minute"), dateBox);
    m_hourPopup = new QMenu(hourButton);
    for (int h = 0; h < 24; ++h)
        m_hourPopup->addAction(QString::number(h))->setData(h);
    m_minutePopup = new QMenu(minuteButton);
    for (int m : {0, 15, 30, 45})
        m_minutePopup->addAction(QString::number(m))->setData(m);
    hourButton->setMenu(m_hourPopup);
    minuteButton->setMenu(m_minutePopup);
    pickRow->addWidget(hourButton);
    pickRow->addWidget(minuteButton);
    timeCol->addLayout(pickRow);
    // Stays null until the fields are filled. recomputeDue() does nothing meanwhile, so the
    // signals fired while the constructor sets range, date and time leave due_on as the caller
    // passed it.
    m_timeEdit = nullptr;
    auto *timeEdit = new QTimeEdit(dateBox);
    timeEdit->setDisplayFormat(QStringLiteral("hh:mm"));
    timeCol->addWidget(timeEdit);
    timeCol->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->addSpacing(20);
    buttons->addStretch();
    auto *ok = new QPushButton(tr("ok"), this);
    auto *cancel = new QPushButton(tr("cancel"), this);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Connections.
    connect(m_userList, &QComboBox::textHighlighted, this, &ReminderCreator::userSelected);
    // Both signals follow only from the user's action, so filling the list below does not write to
    // the reminder's user.
    connect(m_userList, &QComboBox::textActivated, this, &ReminderCreator::userSelected);
    connect(m_commentEdit, &QTextEdit::textChanged, this, &ReminderCreator::commentSelected);
    connect(m_clearButton, &QPushButton::clicked, this, &ReminderCreator::clearContactObject);
    connect(m_calendar, &QmcDateNav::dateChanged, this, &ReminderCreator::setCalendarDate);
    connect(m_dateEdit, &QDateEdit::dateChanged, this, &ReminderCreator::dateChanged);
    connect(timeEdit, &QTimeEdit::timeChanged, this, &ReminderCreator::timeChanged);
    connect(m_hourPopup, &QMenu::triggered, this, [this](QAction *a) { popupPickHour(a->data().toInt()); });
    connect(m_minutePopup, &QMenu::triggered, this,
            [this](QAction *a) { popupPickMinute(a->data().toInt()); });
    connect(m_search, &WhoIsSearchDialog::search, m_results,
            qOverload<const QStringList &, const WhoIsSearchCondList &>(&QvxtContactQueryList::query));
    connect(m_results, &QvxtContactQueryList::entry_selected, this, &ReminderCreator::contactObjectSelected);
    connect(m_results, &QvxtContactQueryList::new_content, this, &ReminderCreator::noContactObject);
    // accept() is virtual, so this connection reaches the override below with its check of the
    // comment.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Contents.
    setWindowTitle(tr("caption"));
    if (GlobalObjects::session)
        m_userList->addItems(GlobalObjects::session->users());
    m_userList->setEditable(false);
    // The list cannot be typed into, and setCurrentText() then selects only an entry that exists,
    // so a user missing from the session's list is added first.
    if (m_userList->findText(m_reminder->user) < 0 && !m_reminder->user.isEmpty())
        m_userList->addItem(m_reminder->user);
    m_userList->setCurrentText(m_reminder->user);
    {
        // Without the blocker, textChanged would write the comment back into the reminder merely
        // because the dialog opened.
        const QSignalBlocker blocker(m_commentEdit);
        m_commentEdit->setPlainText(m_reminder->comment);
    }
    setFocusProxy(m_commentEdit);
    m_clearButton->setMaximumWidth(40);
    m_clearButton->hide();
    m_chooseAction->setEnabled(true);
    m_search->hide();
    m_results->hide();
    const QDateTime due = m_reminder->due_on;
    // The year steps around today, not from the toolkit's first year; a due
    // date the reminder already has stays reachable and unchanged.
    const QDate today = GlobalObjects::currentDateTime().date();
    QDate first(today.year() - 1, 1, 1);
    QDate last(today.year() + 10, 12, 31);
    // With today in 2024 the range is 1 January 2023 to 31 December 2034; a due date in 2020 moves
    // only the start, to that very day.
    if (due.isValid()) {
        first = std::min(first, due.date());
        last = std::max(last, due.date());
    }
    m_dateEdit->setDateRange(first, last);
    m_dateEdit->setDate(due.isValid() ? due.date() : today);
    if (due.isValid())
        timeEdit->setTime(QTime(due.time().hour(), due.time().minute()));
    m_timeEdit = timeEdit;
    fillContactLabel();
}

QPushButton *ReminderCreator::quickButton(const char *key) const
{
    for (const auto &entry : m_quick)
        if (qstrcmp(entry.first, key) == 0)
            return entry.second->pushButton();
    return nullptr;
}

void ReminderCreator::openLookup()
{
    if (m_chooseAction->isOn()) {
        m_search->show();
        m_search->setFocus();
        m_results->show();
        fitOnScreen();
    } else {
        m_search->hide();
        m_results->hide();
        adjustSize();
    }
}

// Keeps 80 pixels free at the right and bottom, and moves along both axes even if only one limit
// is passed. On a 1920 by 1080 screen, a frame of 600 by 500 whose foot lies at 1100 exceeds 1000
// and goes to 1240, 500.
void ReminderCreator::fitOnScreen()
{
    adjustSize();
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desk = screen->geometry();
    const int right = desk.x() + desk.width();
    const int bottom = desk.y() + desk.height();
    const QRect frame = frameGeometry();
    if (frame.y() + frame.height() > bottom - 80 || frame.x() + frame.width() > right - 80)
        move(right - frame.width() - 80, bottom - frame.height() - 80);
}

// Keeps the hour, whereas popupPickHour() resets the minutes, so the hour is best picked first:
// from 14:37, hour 16 gives 16:00 and minute 30 then gives 16:30.
void ReminderCreator::popupPickMinute(int m)
{
    m_timeEdit->setTime(QTime(m_timeEdit->time().hour(), m, 0));
}

void ReminderCreator::popupPickHour(int h)
{
    m_timeEdit->setTime(QTime(h, 0, 0));
}

void ReminderCreator::setToday()
{
    const QDateTime now = GlobalObjects::currentDateTime();
    m_dateEdit->setDate(now.date());
    m_timeEdit->setTime(toMinute(now).time());
}

void ReminderCreator::setTomorrow()
{
    const QDateTime now = GlobalObjects::currentDateTime();
    m_dateEdit->setDate(now.date().addDays(1));
    m_timeEdit->setTime(toMinute(now).time());
}

// Callers add to a full date and time so that midnight carries over: half an hour after 23:40 is
// 00:10 on the next day, and both fields have to be set.
void ReminderCreator::setMoment(const QDateTime &moment)
{
    m_dateEdit->setDate(moment.date());
    m_timeEdit->setTime(moment.time());
}

void ReminderCreator::setHalfAnHour()
{
    setMoment(toMinute(GlobalObjects::currentDateTime()).addSecs(1800));
}

void ReminderCreator::setOneHour()
{
    setMoment(toMinute(GlobalObjects::currentDateTime()).addSecs(3600));
}

void ReminderCreator::setTwoHours()
{
    setMoment(toMinute(GlobalObjects::currentDateTime()).addSecs(7200));
}

// Adds to the values in the fields, not to the clock, so repeated presses add up: 23:50 becomes
// 00:05 of the next day, then 00:20.
void ReminderCreator::addFifteenMinutes()
{
    setMoment(QDateTime(m_dateEdit->date(), m_timeEdit->time()).addSecs(900));
}

// The calendar's setDate() emits its own dateChanged, which leads back to setCalendarDate(). The
// guard keeps that call from writing the calendar's selection into the date field; while the
// calendar is hidden, its cells can still hold an older date, which would undo the change.
void ReminderCreator::dateChanged(const QDate &d)
{
    m_dateGuard = true;
    m_calendar->setDate(d);
    m_dateGuard = false;
    recomputeDue();
}

void ReminderCreator::timeChanged(const QTime &)
{
    recomputeDue();
}

// Takes the earliest selected day. If it differs from the date field, the field's signal sets the
// calendar in turn, whose rebuild leaves just that day selected: a press on the week from the 9th
// to the 15th ends as the 9th alone.
void ReminderCreator::setCalendarDate()
{
    if (!m_dateGuard) {
        const QList<QDate> selected = m_calendar->selectedDates();
        if (!selected.isEmpty())
            m_dateEdit->setDate(selected.first());
    }
    recomputeDue();
}

void ReminderCreator::recomputeDue()
{
    if (!m_dateEdit || !m_timeEdit)
        return;
    const QTime t = m_timeEdit->time();
    m_reminder->due_on = QDateTime(m_dateEdit->date(), QTime(t.hour(), t.minute()));
}

// Drops the contact but keeps the number and the label, unlike clearContactObject(), which resets
// all three.
void ReminderCreator::noContactObject()
{
    m_reminder->contact = ContactsObjects::emptyContact();
}

void ReminderCreator::userSelected(const QString &u)
{
    m_reminder->user = u;
}

void ReminderCreator::commentSelected()
{
    m_reminder->comment = m_commentEdit->toPlainText();
}

// The reminder already holds the comment at this point; a false result from confirmStore() only
// keeps the dialog open.
void ReminderCreator::accept()
{
    if (!storedtext::confirmStore(this, storedtext::lostCharacters(m_reminder->comment)))
        return;
    QDialog::accept();
}

void ReminderCreator::contactObjectSelected(const ContactObject &c, int)
{
    m_reminder->contact = c;
    m_reminder->number = c.firstComm().number;
    fillContactLabel();
}

void ReminderCreator::clearContactObject()
{
    m_reminder->contact = ContactsObjects::emptyContact();
    m_reminder->number.clear();
    fillContactLabel();
}

// A contact that is not known is shown by its number. The translated text may place it with %1;
// without that mark the number follows after a space, and an empty number adds nothing.
void ReminderCreator::fillContactLabel()
{
    const ContactObject &c = m_reminder->contact;
    if (c.isKnown()) {
        m_contactLabel->setText(composeName(c.name, c.firstname, c.company, true));
    } else {
        QString text = tr("unknown");
        if (text.contains(QLatin1String("%1")))
            text = text.arg(m_reminder->number);
        else if (!m_reminder->number.isEmpty())
            text += u' ' + m_reminder->number;
        m_contactLabel->setText(text);
    }
    // Depends on the number alone, so the button is also offered for a number without a known
    // contact.
    m_clearButton->setVisible(!m_reminder->number.isEmpty());
}

void ReminderCreator::keyPressEvent(QKeyEvent *event)
{
    // Down arrives here when the focused widget has not used it. The event still goes on to
    // QDialog, which handles Enter and Escape.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier)
        m_results->setFocus();
    QDialog::keyPressEvent(event);
}
