/*
 * Builds the call journal page and keeps its rows, buttons and filter boxes in step with the call
 * manager, the contact look-up and the settings. update() rebuilds the rows and addNewEntry() adds
 * to them; both put the change between hold() and restore() so that the user's row can be found
 * again. A row starts with what its entry holds and gets the caller's name and picture when the
 * delegate first paints it. Two shared states steer the actions: m_current is the row they work
 * on, and m_selectedCount helps decide which are enabled.
 */
#include "client/telephony/calllisttab.h"

#include "client/contacts/contactobjectaddresspopup.h"
#include "client/contacts/contactsobjects.h"
#include "client/contacts/info_contact.h"
#include "client/core/cfgmanager.h"
#include "client/core/chosenrow.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/listcolumns.h"
#include "client/core/popupkeys.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/typedtext.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// The key is the source text for the translation; a null icon gives an entry with text only.
struct FilterEntry {
    const char *key;
    const char *icon;
};

// The position in these tables is the number written to the settings: "incoming" is stored as 1.
// Reordering entries changes the meaning of stored values, and a new entry also needs a higher
// limit in settingsChanged().
constexpr FilterEntry kDirection[] = {{"all_in_out", "0049"}, {"incoming", "0048"}, {"outgoing", "0047"}};
constexpr FilterEntry kReached[] = {
    {"all_reached_unreached", "0046"}, {"reached", "0045"}, {"unreached", "0044"}};
constexpr FilterEntry kTime[] = {{"all_times", nullptr},      {"last_one_hour", nullptr},
                                 {"last_two_hours", nullptr}, {"today", nullptr},
                                 {"last_one_day", nullptr},   {"last_two_days", nullptr}};
constexpr FilterEntry kInExt[] = {
    {"all_extern_intern", nullptr}, {"internal", nullptr}, {"external", nullptr}};

// Names the CallListTab context explicitly, so free functions and rows use the same translations
// as the tab. A key without a translation comes back unchanged.
QString tabTr(const char *key)
{
    return QCoreApplication::translate("CallListTab", key);
}

QString readText(const char *group, const char *key, const QString &def = QString())
{
    QvxtSettingsManager *sm = GlobalObjects::settingsManager;
    return sm ? sm->readEntry(QString::fromLatin1(group), QString::fromLatin1(key), def) : def;
}

int readNum(const char *group, const char *key)
{
    QvxtSettingsManager *sm = GlobalObjects::settingsManager;
    return sm ? sm->readNumEntry(QString::fromLatin1(group), QString::fromLatin1(key), 0) : 0;
}

// N is deduced from the table, so the box gets its entries in table order and a box index equals a
// table index.
template <size_t N> void fillBox(QComboBox *box, const FilterEntry (&entries)[N])
{
    for (const FilterEntry &e : entries) {
        if (e.icon)
            box->addItem(QIcon(GlobalObjects::iconPixmap(QString::fromLatin1(e.icon), 16)), tabTr(e.key));
        else
            box->addItem(tabTr(e.key));
    }
}

// Stands in for the row's own paint hook: a row is looked up when it is
// first drawn.
class CallListDelegate : public QStyledItemDelegate
{
  public:
    CallListDelegate(QTreeWidget *list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The look-up comes before the base paint, which reads the item's texts and icons, so the
        // first drawing already has the caller's data.
        if (auto *row = dynamic_cast<CallListItem *>(itemFromIndex(index)))
            row->aboutToPaint();
        QStyledItemDelegate::paint(painter, option, index);
    }

  private:
    QTreeWidgetItem *itemFromIndex(const QModelIndex &index) const
    {
        // Journal rows are all top-level items, so an index with a parent has no row here.
        if (!index.isValid() || index.parent().isValid())
            return nullptr;
        return m_list->topLevelItem(index.row());
    }
    QTreeWidget *m_list;
};

} // namespace

// ---- rows ------------------------------------------------------------------

CallListItemCO::CallListItemCO(CallListItem *item) : m_item(item)
{
    // The relay is the receiver of the connection, so deleting it ends the connection and no
    // update reaches a row that is gone.
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, this, &CallListItemCO::update);
}

void CallListItemCO::update()
{
    m_item->refreshContact();
}

// The base constructor already puts the row into the list; its texts and icons follow in
// refresh(). The row keeps its own entry, whose contact later look-ups replace.
CallListItem::CallListItem(QTreeWidget *list, const CallObject &entry)
    : QTreeWidgetItem(list), m_entryId(entry.entry_id), m_number(entry.number),
      // A line from the record may carry a name with tags: shown as names are.
      m_lineText(entry.internal ? QCoreApplication::translate("CallListTab", "internal")
                                : withoutTags(entry.line)),
      m_entry(entry)
{
}

CallListItem::~CallListItem()
{
    // The relay has no parent, so the row owns it. It is null for a row that was never looked up,
    // and deleting null does nothing.
    delete m_relay;
}

// Splits seconds into padded fields: 3725 gives 1 hour, 62 - 60 = 2 minutes and 5 seconds, so
// "01:02:05". Hours are not wrapped into days; 360000 gives "100:00:00".
QString CallListItem::durationText(int seconds)
{
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 - hours * 60;
    return QString::asprintf("%02i:%02i:%02i", hours, minutes, seconds % 60);
}

void CallListItem::refresh()
{
    // The user's own number is stored as text; when it is missing or not a number, 0 is used in
    // the comparisons below.
    bool ok = false;
    int own = readText("preferences", "client").toInt(&ok);
    if (!ok)
        own = 0;
    // For incoming calls, state 1 is split by whether the winner is the user's own number: with
    // own 12, winner 12 gives "0043" and winner 15 gives "0067". Any other state gives "0042".
    // Outgoing calls depend on the state alone.
    if (m_entry.incoming)
        m_iconName = m_entry.state == 1
                         ? (m_entry.winner == own ? QStringLiteral("0043") : QStringLiteral("0067"))
                         : QStringLiteral("0042");
    else
        m_iconName = m_entry.state == 1 ? QStringLiteral("0041") : QStringLiteral("0040");
    setIcon(0, QIcon(GlobalObjects::iconPixmap(m_iconName, 24)));
    setText(0, m_number);
    setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // Internal rows get their name and picture here because aboutToPaint() skips them; other rows
    // leave both empty until the look-up.
    if (m_entry.contact.isInternal()) {
        setText(2, GlobalObjects::extensionLabel(m_number, false));
        setIcon(1, QIcon(GlobalObjects::extensionPixmap(m_number, 24)));
    }
    setText(3, GlobalObjects::dateText(m_entry.time));
    setText(4, m_lineText);
    // The winner column is filled only for an incoming call that went to somebody other than the
    // user; -1 counts as no winner.
    if (m_entry.winner != -1 && m_entry.incoming == 1 && m_entry.winner != own)
        setText(5, GlobalObjects::extensionLabel(QString::number(m_entry.winner), false));
    setText(6, m_entry.duration != 0 ? durationText(m_entry.duration) : QString());
}

void CallListItem::aboutToPaint()
{
    if (m_lookedUp || m_entry.contact.isInternal())
        return;
    // Set before the look-up, so later paints, including those the new texts cause, return above.
    // A second pass would replace m_relay and leave the first relay without an owner.
    m_lookedUp = true;
    m_relay = new CallListItemCO(this);
    refreshContact();
}

void CallListItem::refreshContact()
{
    // The old contact's internal flag is read for the look-up before the result replaces that
    // contact. The assignment is in place, so a reference from contact() then shows the new data.
    m_entry.contact = ContactsObjects::contactForNumber(m_number, m_entry.contact.isInternal());
    updateTexts();
}

void CallListItem::updateTexts()
{
    const ContactObject &co = m_entry.contact;
    setText(2, composeName(co.name, co.firstname, co.company, true));
    setText(0, co.commNumber(m_number));
    setIcon(1, QIcon(co.picture(24)));
    // m_lineText itself stays as it came from the entry, so each call can choose again between the
    // plain text and the label from the configuration.
    if (readNum("preferences", "linenname") != 0 && GlobalObjects::cfgManager)
        setText(4, GlobalObjects::cfgManager->lineLabel(m_lineText));
    else
        setText(4, m_lineText);
}

bool CallListItem::operator<(const QTreeWidgetItem &other) const
{
    // An item outside a list has no sort column, so column 0 is used.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const auto *row = dynamic_cast<const CallListItem *>(&other);
    if (!row)
        return QTreeWidgetItem::operator<(other);
    // Compares the entry's time instead of the displayed date. ISO text puts the largest unit
    // first, so 2024-02-10T09:00:00 sorts before 2024-11-01T08:00:00. Calls within the same second
    // count as equal.
    if (column == 3)
        return m_entry.time.toString(Qt::ISODate) < row->m_entry.time.toString(Qt::ISODate);
    if (column == 1 || column == 2)
        return m_name1 + u' ' + m_name2 < row->m_name1 + u' ' + row->m_name2;
    // The remaining columns compare as text: number "100" comes before "20", and an empty duration
    // before "00:00:05".
    return text(column) < other.text(column);
}

// ---- the tab -----------------------------------------------------------------

CallListTab::CallListTab(QWidget *parent, const char *name) : QWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    m_filterRow = new QWidget(this);
    auto *filters = new QHBoxLayout(m_filterRow);
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(10);
    m_direction = new QComboBox(m_filterRow);
    m_reached = new QComboBox(m_filterRow);
    m_time = new QComboBox(m_filterRow);
    m_inExt = new QComboBox(m_filterRow);
    fillBox(m_direction, kDirection);
    fillBox(m_reached, kReached);
    fillBox(m_time, kTime);
    fillBox(m_inExt, kInExt);
    for (QComboBox *box : {m_direction, m_reached, m_time, m_inExt})
        filters->addWidget(box);
    // textActivated fires only on a choice by the user, so when settingsChanged() moves a box by
    // code, nothing is written back to the settings.
    connect(m_direction, &QComboBox::textActivated, this, &CallListTab::saveSelect);
    connect(m_reached, &QComboBox::textActivated, this, &CallListTab::saveReachedState);
    connect(m_time, &QComboBox::textActivated, this, &CallListTab::saveTimeState);
    connect(m_inExt, &QComboBox::textActivated, this, &CallListTab::saveInExt);
    layout->addWidget(m_filterRow);

    m_missed = new QCheckBox(tabTr("show_only_missed_calls"), this);
    connect(m_missed, &QCheckBox::toggled, this, &CallListTab::setMissedCallsBox);
    layout->addWidget(m_missed);

    m_list = new QTreeWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->setRootIsDecorated(false);
    m_list->setIconSize(QSize(24, 24));
    m_list->setHeaderLabels({tabTr("number"), QString(), tabTr("name"), tabTr("time"), tabTr("line"),
                             tabTr("winner"), tabTr("duration")});
    // Column 1 has no heading and holds only the caller's picture, so it is narrower than the
    // others.
    for (int c = 0; c < 7; ++c)
        m_list->setColumnWidth(c, c == 1 ? 40 : 100);
    m_list->headerItem()->setTextAlignment(1, Qt::AlignRight);
    keepColumnsFitted(m_list);
    m_list->setItemDelegate(new CallListDelegate(m_list));
    m_list->setSortingEnabled(true);
    m_list->header()->setSortIndicatorShown(true);
    m_list->sortByColumn(3, Qt::DescendingOrder);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    keepColumnLayout(m_list, "calllist_header");
    layout->addWidget(m_list);
    connect(new TypedTextRelay(m_list), &TypedTextRelay::typed, this, &CallListTab::typed);
    // Rows are identified by entry id and not by pointer, because update() deletes the row objects
    // and creates new ones for the same entries.
    m_chosen = new ChosenRow(m_list, [](const QTreeWidgetItem *item) {
        const auto *row = dynamic_cast<const CallListItem *>(item);
        return row ? QVariant(row->entryId()) : QVariant();
    });
    connect(m_chosen, &ChosenRow::forgotten, this, &CallListTab::setFirstItem);
    // These handlers end in updateActions(), which uses the actions created further down. The list
    // is still empty here, so none of them runs before the actions exist; rows must not be added
    // earlier than that.
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { setSelectedItem(item); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CallListTab::checkSelection);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { dial(item); });
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, &CallListTab::contextMenu);
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, this,
                &CallListTab::checkSelectionAfterEventLoop);

    // The untranslated text doubles as the object name, by which action() finds it in any
    // language. The shortcut goes through the translation too, so a language can have its own
    // keys, and it works only while the focus is inside the tab.
    auto makeAction = [this](const char *text, const char *tip, const char *icon, const char *key,
                             void (CallListTab::*slot)()) {
        auto *a = new QAction(this);
        a->setObjectName(QString::fromLatin1(text));
        a->setText(tabTr(text));
        a->setToolTip(tabTr(tip));
        if (icon)
            a->setIcon(QIcon(GlobalObjects::iconPixmap(QString::fromLatin1(icon), 54)));
        a->setShortcut(QKeySequence(tabTr(key)));
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_reminder = makeAction("create_reminder", "tip_reminder", "0010", "Alt+V", &CallListTab::openReminder);
    m_dial = makeAction("dial", "tip_dial", "0017", "Alt+W", qOverload<>(&CallListTab::dial));
    m_stapleDial = makeAction("staple_dial", "tip_staple_dial", "0019", "Alt+T", &CallListTab::stapleDial);
    m_note = makeAction("note", "tip_note", "0003", "Alt+N", &CallListTab::newNote);
    m_contact = makeAction("edit_contact", "tip_edit_contact", "0006", "Alt+K",
                           qOverload<>(&CallListTab::editContact));
    m_delete = makeAction("delete", "tip_delete", "0015", "Del", &CallListTab::deleteCall);
    m_copyNumber = makeAction("copy_number", "tip_copy_number", nullptr, "Ctrl+C", &CallListTab::copyNumber);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    // m_copyNumber is left out: it has no icon and is reached through the context menu or its
    // shortcut.
    for (QAction *a : {m_delete, m_dial, m_stapleDial, m_reminder, m_note, m_contact}) {
        auto *b = new QToolButton(this);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        b->setIconSize(QSize(54, 54));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_reminder->setEnabled(true);
    updateActions();
    // Loads the stored filters. The boxes must be filled by now, since the stored numbers are
    // turned into entry texts.
    settingsChanged(QStringLiteral("callsettings"));
    // The tab's keys take nothing from a filter box's open list.
    keepKeysForPopups();
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own shortcut.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto *s = new QShortcut(QKeySequence(key), this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, qOverload<>(&CallListTab::dial));
    }
    if (TelephonyObjects::callManager)
        connect(TelephonyObjects::callManager, &CallManager::entriesDeleted, this,
                &CallListTab::removeEntries);
}

CallListTab::~CallListTab()
{
    // The list is a child widget and is destroyed only after this body, so its columns can still
    // be read. The name is the one given to keepColumnLayout() in the constructor.
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeEntry(QStringLiteral("window"),
                                                   QStringLiteral("calllist_header"), columnLayout(m_list));
    m_current = nullptr;
    m_items.clear();
}

// Searches by the untranslated key, such as "dial"; an unknown name gives null. "edit_contact"
// keeps its name even when updateContactAction() changes the visible text.
QAction *CallListTab::action(const QString &name) const
{
    for (QAction *a : {m_reminder, m_dial, m_stapleDial, m_note, m_contact, m_delete, m_copyNumber})
        if (a->objectName() == name)
            return a;
    return nullptr;
}

void CallListTab::focusList()
{
    m_list->setFocus();
}

void CallListTab::showAnew()
{
    m_chosen->showAnew();
    focusList();
}

void CallListTab::addRow(const CallObject &entry)
{
    auto *row = new CallListItem(m_list, entry);
    // m_items only refers to the rows; the list owns them. Code that deletes a row must also take
    // it out of m_items.
    m_items.append(row);
    row->refresh();
}

void CallListTab::update()
{
    // hold() must come before the clearing, which takes away the current row. The pointers in
    // m_current and m_items are dropped first because clear() deletes the rows they refer to.
    m_chosen->hold();
    m_current = nullptr;
    m_items.clear();
    m_list->clear();
    if (TelephonyObjects::callManager)
        for (const CallObject &entry : TelephonyObjects::callManager->completeList())
            addRow(entry);
    restoreChoice();
    // Counts the selection once more when the event loop runs again. On an empty journal
    // setFirstItem() returns without counting, and this check still brings the count to zero.
    QTimer::singleShot(0, this, &CallListTab::checkSelectionAfterEventLoop);
}

void CallListTab::addNewEntry()
{
    // Existing rows stay as they are; the same hold and restore steps apply because a new row can
    // take the top place in the sort order.
    m_chosen->hold();
    if (TelephonyObjects::callManager)
        for (const CallObject &entry : TelephonyObjects::callManager->latestEntries())
            addRow(entry);
    restoreChoice();
}

void CallListTab::restoreChoice()
{
    // A missed call arriving while the user holds another row must not
    // make Return dial the caller instead.
    const bool chosen = m_chosen->restore();
    if (chosen)
        setSelectedItem(m_list->currentItem());
    else
        setFirstItem();
    qCDebug(lcClient).noquote() << QStringLiteral("call journal: %1 rows, current %2 (%3)")
                                       .arg(m_list->topLevelItemCount())
                                       .arg(m_current ? m_current->number() : QStringLiteral("none"),
                                            chosen ? QStringLiteral("chosen") : QStringLiteral("top"));
}

void CallListTab::setFirstItem()
{
    if (m_list->topLevelItemCount() == 0)
        return;
    // The top row of the sort the user chose.
    QTreeWidgetItem *first = m_list->topLevelItem(0);
    // Drops a selection of several rows first, so exactly one row is selected afterwards.
    m_list->clearSelection();
    first->setSelected(true);
    m_list->setCurrentItem(first);
    m_list->scrollToItem(first);
    // Called directly because currentItemChanged stays silent when this row was already the
    // current one, and the count and buttons must be set in that case too.
    setSelectedItem(first);
}

void CallListTab::setSelectedItem(QTreeWidgetItem *item)
{
    // A null item, sent when the list loses its current row, makes m_current null.
    m_current = dynamic_cast<CallListItem *>(item);
    checkSelection();
    updateContactAction();
}

void CallListTab::checkSelection()
{
    // Counts afresh on each call, so nothing has to be tracked while rows come and go. The current
    // row and the selection are separate things: several rows can be selected while one is
    // current.
    m_selectedCount = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            ++m_selectedCount;
    updateActions();
}

void CallListTab::checkSelectionAfterEventLoop()
{
    // Slots run in the order they were connected, and the tab connects to the cache before its
    // rows do. Waiting for the event loop lets the rows take over their new contacts before the
    // buttons are judged by them.
    QTimer::singleShot(0, this, &CallListTab::checkSelection);
}

void CallListTab::updateActions()
{
    updateContactAction();
    const bool one = m_selectedCount == 1;
    m_dial->setEnabled(one);
    m_delete->setEnabled(m_selectedCount > 0);
    // Stands in for the contact when there is no current row, so the conditions below need no null
    // check.
    const ContactObject empty(false, QStringLiteral("devezer"));
    const ContactObject &co = m_current ? m_current->contact() : empty;
    // Deleting works on any number of rows, while the other actions need exactly one. Internal
    // callers can be dialled, but get no note or contact editing.
    m_stapleDial->setEnabled(one && co.hasPowerdial());
    m_note->setEnabled(one && !co.isInternal());
    m_contact->setEnabled(one && !co.isInternal());
    m_reminder->setEnabled(one);
}

void CallListTab::updateContactAction()
{
    if (!m_current)
        return;
    const ContactObject &co = m_current->contact();
    const char *icon = "0007";
    const char *text = "create_contact";
    // The order matters: a contact that is both external and known is offered for import. Without
    // a current row the action keeps its last icon and text.
    if (co.isExternal()) {
        icon = "0068";
        text = "import_contact";
    } else if (co.isKnown()) {
        icon = "0006";
        text = "edit_contact";
    }
    m_contact->setIcon(QIcon(GlobalObjects::iconPixmap(QString::fromLatin1(icon), 54)));
    m_contact->setText(tabTr(text));
}

void CallListTab::dial()
{
    if (!m_current || m_current->number().isEmpty())
        return;
    ContactObject co = m_current->contact();
    // The index is the position of this row's number among the contact's numbers; internal
    // contacts use 0. When no position is found, -1 makes startDial() do nothing.
    const int index = co.isInternal() ? 0 : co.commIndex(m_current->number());
    startDial(co, index);
}

// The item is ignored: the double click has already made its row the current one, so m_current is
// the row that was clicked.
void CallListTab::dial(QTreeWidgetItem *)
{
    dial();
}

void CallListTab::startDial(const ContactObject &contact, int index)
{
    if (index != -1)
        emit dial(contact, index);
}

void CallListTab::stapleDial()
{
    // Needs at least two numbers. The value -2 takes the place of a number's index and passes the
    // check for -1 in startDial().
    if (m_current && m_current->contact().commCount() > 1)
        startDial(m_current->contact(), -2);
}

void CallListTab::newNote()
{
    if (!m_current)
        return;
    // The signal passes the row's own contact by non-const reference, so a receiver can change it;
    // the texts are set again afterwards to show such changes.
    emit newNoteEdit(m_current->contact(), 0);
    m_current->updateTexts();
    updateContactAction();
}

void CallListTab::editContact()
{
    if (!m_current)
        return;
    ContactObject &co = m_current->contact();
    // The id "-1" marks a contact without a stored record: it is created, starting from this
    // call's number, while any other id is opened for editing.
    if (co.id != QLatin1String("-1"))
        emit editContact(co);
    else
        emit createContact(co, co.commIndex(m_current->number()));
    if (GlobalObjects::objectCache)
        InformationItemContactInfos::invalidate(GlobalObjects::objectCache);
    m_current->updateTexts();
    updateContactAction();
}

void CallListTab::openReminder()
{
    // Works without a current row too; the reminder then starts with an empty contact.
    emit createReminder(m_current ? m_current->contact() : ContactsObjects::emptyContact());
}

void CallListTab::deleteCall()
{
    // Only collects ids and asks the manager. The rows stay until entriesDeleted calls
    // removeEntries(), so a delete that is not confirmed leaves the list unchanged.
    QList<int> ids;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        auto *row = dynamic_cast<CallListItem *>(m_list->topLevelItem(i));
        if (row && row->isSelected())
            ids.append(row->entryId());
    }
    if (TelephonyObjects::callManager)
        TelephonyObjects::callManager->deleteEntries(ids);
}

void CallListTab::removeEntries(const QList<int> &ids)
{
    // Finds the next current row in display order: each deleted row clears the mark, and the next
    // kept row becomes the candidate. With rows A to E and B and D deleted, it moves from A to C
    // to E. If nothing follows the last deleted block, the first row of the kept run before it
    // remains: deleting C and D from A to D gives A.
    CallListItem *candidate = nullptr;
    bool marked = false;
    QList<CallListItem *> doomed;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        auto *row = dynamic_cast<CallListItem *>(m_list->topLevelItem(i));
        if (!row)
            continue;
        if (ids.contains(row->entryId())) {
            doomed.append(row);
            marked = false;
        } else if (!marked) {
            candidate = row;
            marked = true;
        }
    }
    if (doomed.isEmpty())
        return;
    // Deleting waits until the scan is done, because it shifts the row positions. Removing the
    // current row can make another doomed row current, so m_current is checked for each row before
    // its delete.
    for (CallListItem *row : doomed) {
        m_items.removeOne(row);
        if (m_current == row)
            m_current = nullptr;
        delete row;
    }
    m_list->clearSelection();
    if (candidate) {
        candidate->setSelected(true);
        m_list->setCurrentItem(candidate);
        setSelectedItem(candidate);
        m_chosen->takeCurrent();
    } else {
        // No candidate means that no journal row is left; the new count of zero disables the
        // actions that need a selection.
        m_current = nullptr;
        checkSelection();
    }
}

void CallListTab::copyNumber()
{
    // Copies the contact's form of the number, the same one the number column shows after the
    // look-up.
    if (m_current)
        QApplication::clipboard()->setText(m_current->contact().commNumber(m_current->number()));
}

void CallListTab::addressSelected(int id)
{
    if (m_current)
        QApplication::clipboard()->setText(m_current->contact().addressText(id));
}

void CallListTab::contextMenu(const QPoint &)
{
    QMenu menu(this);
    // The menu shares its actions with the buttons and shortcuts, so their enabled state and the
    // changing contact text need no extra care here.
    menu.addAction(m_delete);
    menu.addSeparator();
    menu.addAction(m_dial);
    menu.addAction(m_stapleDial);
    if (m_current)
        new ContactObjectAddressPopup(&m_current->contact(), tabTr("address_hint"), this,
                                      SLOT(addressSelected(int)), &menu);
    menu.addSeparator();
    menu.addAction(m_reminder);
    menu.addAction(m_note);
    menu.addAction(m_contact);
    menu.addSeparator();
    menu.addAction(m_copyNumber);
    // Opens at the mouse pointer, so the position sent by the list is not needed. exec() returns
    // only when the menu has closed, so the local menu lives long enough.
    menu.exec(QCursor::pos());
}

void CallListTab::keyPressEvent(QKeyEvent *e)
{
    if (passTyped(e))
        return;
    // The modifiers must be empty, so a Down key that carries Qt's keypad modifier does not move
    // the focus.
    if (e->key() == Qt::Key_Down && e->modifiers() == Qt::NoModifier)
        m_list->setFocus();
    QWidget::keyPressEvent(e);
}

bool CallListTab::passTyped(QKeyEvent *e)
{
    // A digit typed here is a number the user means to dial (the list's
    // own keys go through its relay).
    const QString text = typedText(e);
    if (text.isEmpty())
        return false;
    emit typed(text);
    return true;
}

// Turns the chosen text back into its position and stores that: picking the third entry of the
// reached box writes 2. A text that is not in the box leaves the value as it was, and that old
// value is written.
void CallListTab::saveFilter(QComboBox *box, const char *key, int &value, QString &text)
{
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i) == text) {
            value = i;
            break;
        }
    }
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeNumEntry(QStringLiteral("callsettings"),
                                                      QString::fromLatin1(key), value);
}

void CallListTab::saveSelect(const QString &text)
{
    m_directionText = text;
    saveFilter(m_direction, "showcalls", m_directionValue, m_directionText);
}

void CallListTab::saveReachedState(const QString &text)
{
    m_reachedText = text;
    saveFilter(m_reached, "reached", m_reachedValue, m_reachedText);
}

void CallListTab::saveTimeState(const QString &text)
{
    m_timeText = text;
    saveFilter(m_time, "calltime", m_timeValue, m_timeText);
}

void CallListTab::saveInExt(const QString &text)
{
    m_inExtText = text;
    saveFilter(m_inExt, "inext", m_inExtValue, m_inExtText);
}

void CallListTab::settingsChanged(const QString &group)
{
    if (group != QLatin1String("callsettings"))
        return;
    // The references let one loop update the tab's own members, so each row must pair a box with
    // its own key, value and text.
    struct Box {
        QComboBox *box;
        const char *key;
        int &value;
        QString &text;
        int max;
    };
    // The last number is the highest valid index, one less than the entries in the box's table: 5
    // for the six times.
    Box boxes[] = {{m_direction, "showcalls", m_directionValue, m_directionText, 2},
                   {m_inExt, "inext", m_inExtValue, m_inExtText, 2},
                   {m_reached, "reached", m_reachedValue, m_reachedText, 2},
                   {m_time, "calltime", m_timeValue, m_timeText, 5}};
    for (Box &b : boxes) {
        const int v = readNum("callsettings", b.key);
        // A stored number out of range, such as 7 for "reached", is ignored and the previous
        // choice stays. A calltime of 3 selects "today"; a missing setting reads as 0, the first
        // entry.
        if (v >= 0 && v <= b.max) {
            b.value = v;
            b.text = b.box->itemText(v);
        }
        const int index = b.box->findText(b.text);
        if (index >= 0)
            b.box->setCurrentIndex(index);
    }
}

void CallListTab::setMissedCallsBox(bool on)
{
    // enableFilter() may change the check box, whose toggled signal leads back here; the flag
    // stops that inner call from reloading a second time.
    if (m_filterUpdating)
        return;
    enableFilter(on);
    if (TelephonyObjects::callManager) {
        // The mode is set before the reload, so that the reload already works with it.
        TelephonyObjects::callManager->setMissedOnly(on);
        TelephonyObjects::callManager->reloadWithFilters();
    }
}

// Changes only the widgets and asks for no reload. The other filters are disabled while only
// missed calls are listed.
void CallListTab::enableFilter(bool on)
{
    m_filterUpdating = true;
    m_missed->setChecked(on);
    m_filterRow->setEnabled(!on);
    m_filterUpdating = false;
}
