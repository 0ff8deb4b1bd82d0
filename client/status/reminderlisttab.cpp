/*
 * Keeps a tree of reminders in step with the reminder manager and turns the user's clicks, keys
 * and menu choices into signals. What an action works on is held in m_selection: the reminder
 * line, the number line under it if one is current, and how many rows are selected. The list's
 * signals feed setSelectedItem() and checkSelection(), and both end in enableActions(), which
 * switches the actions to fit. update() rewrites the lines with the list's signals blocked and
 * then sets m_selection itself. Number lines live only until their reminder's next fill(), so a
 * pointer to one must not be kept across a refresh.
 */
#include "client/status/reminderlisttab.h"

#include "client/contacts/contactsobjects.h"
#include "client/contacts/remindermanager.h"
#include "client/core/chosenrow.h"
#include "client/core/globalobjects.h"
#include "client/core/listcolumns.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/core/typedtext.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
QIcon iconOf(const char *number, int size)
{
    return QIcon(GlobalObjects::iconPixmap(QString::fromLatin1(number), size));
}

// The first of the comment's non-empty lines, "..." when more follow.
QString commentHead(const QStringList &lines)
{
    // A comment of "Call back" and "ask for the price" on two lines is shown as "Call back..."; a
    // single line is shown as it stands.
    if (lines.isEmpty())
        return QString();
    return lines.size() > 1 ? lines.first() + QStringLiteral("...") : lines.first();
}
} // namespace

// ---- items

ReminderListItem::ReminderListItem(QTreeWidget *view, const ReminderObject &reminder)
    : ReminderListBase(view), reminder(reminder)
{
    // The base constructor has already put the line into the view, so with sorting on, the texts
    // set here could move it at once. update() switches sorting off before it makes lines.
    fill();
}

QString ReminderListItem::key(int column) const
{
    // ISO text sorts as the time does: "2024-03-09T08:00:00" comes before "2024-03-10T07:00:00".
    // An invalid due time gives an empty key and so comes first in ascending order.
    if (column == 3)
        return reminder.due_on.toString(Qt::ISODate);
    return text(column);
}

bool ReminderListItem::operator<(const QTreeWidgetItem &other) const
{
    // Qt calls this for whichever column is being sorted, so the column is asked of the view; a
    // line outside a view compares by column 0.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (const auto *item = dynamic_cast<const ReminderListItem *>(&other))
        return key(column) < item->key(column);
    return QTreeWidgetItem::operator<(other);
}

void ReminderListItem::fill()
{
    // Empty lines are dropped first, so a comment that begins with a line break still shows its
    // first words in the column.
    const QStringList lines = reminder.comment.split(u'\n', Qt::SkipEmptyParts);
    setText(0, commentHead(lines));
    // The lines behind "..." are read in the tip; a single line cut by its
    // column's width shows whole as the list's own tip of cut texts.
    setToolTip(0, lines.size() > 1 ? lines.join(u'\n') : QString());
    // Worked out only when the line is filled: a reminder that falls due later keeps its old icon
    // until the next fill(). One without a valid time is not due.
    due = reminder.due_on.isValid() && reminder.due_on <= GlobalObjects::currentDateTime();
    setIcon(0, iconOf(due ? "0051" : "0050", 24));
    // The icon's number is stored beside the icon, since a QIcon cannot be asked which picture it
    // was made from.
    setData(0, Qt::UserRole, QString::fromLatin1(due ? "0051" : "0050"));
    const ContactObject &c = reminder.contact;
    // A known contact is shown by its composed name, an unknown one by the reminder's own number.
    setText(1, c.isKnown() ? composeName(c.name, c.firstname, c.company, true) : reminder.number);
    setText(2, reminder.created_by);
    setText(3, GlobalObjects::dateText(reminder.due_on));
    // The old number lines are taken out and deleted before new ones are made, or each refresh
    // would add the contact's numbers once more. The new ones belong to this line through the
    // parent passed to them.
    const QList<QTreeWidgetItem *> old = takeChildren();
    qDeleteAll(old);
    for (int i = 0; i < c.commCount(); ++i)
        new ReminderListItemChild(this, c, i);
}

// One number of the contact. The line holds its own ContactObject and the number's index in it,
// which together are what the dial signal needs.
ReminderListItemChild::ReminderListItemChild(ReminderListItem *parent, const ContactObject &contact,
                                             int index)
    : ReminderListBase(parent), contact(contact), index(index)
{
    const Communication &comm = contact.getComm(index);
    setText(0, comm.number);
    setIcon(0, QIcon(comm.powerdialPixmap(24)));
    setText(1, comm.displayText());
}

// ---- tab

ReminderListTab::ReminderListTab(QWidget *parent, const char *name) : QWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    m_list = new QTreeWidget(this);
    m_buttonBar = new QWidget(this);
    auto *bar = new QHBoxLayout(m_buttonBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(5);
    layout->addWidget(m_list);
    layout->addWidget(m_buttonBar);

    m_list->setColumnCount(4);
    m_list->setHeaderLabels({tr("reminder"), tr("contact"), tr("by"), tr("time")});
    for (int i = 0; i < 4; ++i)
        m_list->setColumnWidth(i, 100);
    keepColumnsFitted(m_list);
    m_list->setRootIsDecorated(true);
    m_list->setItemsExpandable(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(3, Qt::AscendingOrder);
    m_list->header()->setSortIndicatorShown(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(new TypedTextRelay(m_list), &TypedTextRelay::typed, this, &ReminderListTab::typed);
    // A line stands for its reminder, a number line for that number of it.
    m_chosen = new ChosenRow(m_list, [](const QTreeWidgetItem *item) {
        // The QPoint serves as a pair of whole numbers: reminder 17 itself is (17, -1) and its
        // third number (17, 2). As indexes start at 0, the two kinds of line cannot be confused.
        if (const auto *line = dynamic_cast<const ReminderListItem *>(item))
            return QVariant(QPoint(line->reminder.reminder_id, -1));
        const auto *child = dynamic_cast<const ReminderListItemChild *>(item);
        const auto *line = child ? dynamic_cast<const ReminderListItem *>(child->parent()) : nullptr;
        return line ? QVariant(QPoint(line->reminder.reminder_id, child->index)) : QVariant();
    });

    // Builds one action whose texts and shortcut all go through tr(), so a translation can change
    // the key as well. The slot is given by name because several of the slots share their names
    // with signals.
    auto make = [this](const char *text, const char *iconName, const char *tip, const char *accel,
                       const char *slot) {
        return new QvxtAction(this, tr(tip), iconOf(iconName, 54), tr(text), this, slot,
                              QKeySequence(tr(accel)));
    };
    m_create = make("create_reminder", "0010", "tip_reminder", "Alt+V", SLOT(openReminder()));
    m_edit = make("edit_reminder", "0009", "tip_edit_reminder", "Alt+Return", SLOT(editReminder()));
    m_delete = make("delete_reminder", "0011", "tip_delete", "Del", SLOT(deleteReminder()));
    m_dial = make("dial", "0017", "tip_dial", "Alt+W", SLOT(dial()));
    m_staple = make("staple_dial", "0019", "tip_staple_dial", "Alt+T", SLOT(stapleDial()));
    m_note = make("note", "0003", "tip_note", "Alt+N", SLOT(newNote()));
    m_contact = make("create_contact", "0006", "tip_create", "Alt+K", SLOT(createContact()));
    for (QvxtAction *action : {m_create, m_edit, m_delete, m_dial, m_staple, m_note, m_contact})
        bar->addWidget(action->createToolButton(m_buttonBar, true, true, false,
                                                QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed)));
    bar->addStretch();
    // Qt treats the main Return key and the keypad's Enter as two keys, so each is set by itself.
    m_dial->setAccel(QKeySequence(Qt::Key_Return));
    m_dial->setAccel(QKeySequence(Qt::Key_Enter));

    // Both signals are needed: the arrow keys change the current row without a click, and a click
    // on the row that is current already sends no currentItemChanged.
    connect(m_list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { setSelectedItem(item); });
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { setSelectedItem(item); });
    // A number line is dialled and a reminder line is opened for editing. On a reminder line
    // dial() finds no current child and does nothing; on a number line doubleClicked() stops
    // before the edit.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        dial(item);
        doubleClicked(item);
    });
    connect(m_list, &QTreeWidget::itemCollapsed, this, &ReminderListTab::resetCurrentChild);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &ReminderListTab::checkSelection);
    connect(m_list, &QWidget::customContextMenuRequested, this, &ReminderListTab::contextMenu);

    // The destructor writes the column layout under this same name, so the two must be changed
    // together.
    keepColumnLayout(m_list, "eventlist_header");
    enableActions();
}

ReminderListTab::~ReminderListTab()
{
    if (QvxtSettingsManager *settings = GlobalObjects::settingsManager)
        settings->writeEntry(QStringLiteral("window"), QStringLiteral("eventlist_header"),
                             columnLayout(m_list));
    // The view's signals must not reach a tab that is half destroyed.
    m_list->QObject::disconnect(this);
    // The list is a child widget and is destroyed only after this body has run, when the tab's own
    // members are already gone.
    m_list->blockSignals(true);
}

void ReminderListTab::focusList()
{
    m_list->setFocus();
}

void ReminderListTab::showAnew()
{
    m_chosen->showAnew();
    focusList();
}

// Hides QWidget::update(), so a call on a ReminderListTab refreshes the reminders and does not ask
// for a repaint. Lines are matched by reminder_id: those still in the manager's list are refilled,
// those gone are deleted, and new ones are added at the end and then sorted in.
void ReminderListTab::update()
{
    m_chosen->hold();
    QTreeWidgetItem *keep = m_selection.currentItem;
    const ReminderObjectArray fresh = ContactsObjects::reminderManager
                                          ? ContactsObjects::reminderManager->reminders()
                                          : ReminderObjectArray();
    // With sorting on, the texts set by fill() could move lines while the loop counts through
    // them, so that one is skipped or met twice.
    const bool sorting = m_list->isSortingEnabled();
    m_list->setSortingEnabled(false);
    // The slots hear nothing of the changes below, which is why each way out of this method sets
    // m_selection, the count and the actions by hand.
    const QSignalBlocker blocker(m_list);

    QList<int> shown;
    for (int i = 0; i < m_list->topLevelItemCount();) {
        auto *line = static_cast<ReminderListItem *>(m_list->topLevelItem(i));
        auto found = std::find_if(fresh.cbegin(), fresh.cend(), [line](const ReminderObject &r) {
            return r.reminder_id == line->reminder.reminder_id;
        });
        if (found != fresh.cend()) {
            line->reminder = *found;
            line->fill();
            shown.append(found->reminder_id);
            ++i;
        } else {
            if (line == m_selection.currentItem)
                m_selection.currentItem = nullptr;
            if (m_selection.currentChild && m_selection.currentChild->parent() == line)
                m_selection.currentChild = nullptr;
            // With lines A, B and C, losing B makes C the one to keep. If C goes too, its own
            // round sets this again, so it is never left on a deleted line. After the last line it
            // is null and the first line is taken further down, unless a new one comes in.
            keep = i + 1 < m_list->topLevelItemCount() ? m_list->topLevelItem(i + 1) : nullptr;
            delete line;
        }
    }
    for (const ReminderObject &r : fresh) {
        if (shown.contains(r.reminder_id))
            continue;
        // Each new line replaces the one before, so the last of the new ones ends up selected.
        keep = new ReminderListItem(m_list, r);
        shown.append(r.reminder_id);
    }
    m_list->setSortingEnabled(sorting);
    if (sorting)
        m_list->sortByColumn(m_list->sortColumn(), m_list->header()->sortIndicatorOrder());
    if (!keep)
        keep = m_list->topLevelItem(0);
    // fill() has replaced the number lines; setSelectedItem() sets this again if the restored row
    // is a number line.
    m_selection.currentChild = nullptr;
    if (m_chosen->restore()) {
        // The number lines were made anew: the chosen one is found by its
        // reminder and number.
        m_dial->setText(tr("dial"));
        setSelectedItem(m_list->currentItem());
        m_selection.selectedCount = int(m_list->selectedItems().size());
        enableActions();
        return;
    }
    if (keep) {
        m_list->clearSelection();
        keep->setSelected(true);
        // NoUpdate moves only the current row and leaves the selection made just above as it is.
        m_list->setCurrentItem(keep, 0, QItemSelectionModel::NoUpdate);
        m_list->scrollToItem(keep);
        m_selection.currentItem = static_cast<ReminderListItem *>(keep);
    } else {
        m_selection.currentItem = nullptr;
    }
    m_selection.selectedCount = int(m_list->selectedItems().size());
    m_dial->setText(tr("dial"));
    enableActions();
}

void ReminderListTab::endDial()
{
    // This is the tab's own signal, which hides QObject::disconnect() here; no connection is cut.
    // enableActions() then gives back the dial actions that dial() had switched off.
    emit disconnect();
    enableActions();
}

// Once its reminder is collapsed, a number can no longer be seen, so it must not stay the one that
// Return dials.
void ReminderListTab::resetCurrentChild(QTreeWidgetItem *item)
{
    if (item && m_selection.currentChild && m_selection.currentChild->parent() == item)
        m_selection.currentChild = nullptr;
    else if (item == m_selection.currentChild)
        m_selection.currentChild = nullptr;
    enableActions();
}

void ReminderListTab::newNote()
{
    if (!m_selection.currentItem)
        return;
    // The signal takes a reference that can be written to, so it gets a copy and a receiver's
    // changes do not reach the line.
    ContactObject contact = m_selection.currentItem->reminder.contact;
    emit newNoteEdit(contact, 0);
}

void ReminderListTab::openReminder()
{
    emit createReminder(ContactsObjects::emptyContact());
}

void ReminderListTab::editReminder()
{
    if (m_selection.currentItem)
        emit editReminder(m_selection.currentItem->reminder);
}

void ReminderListTab::dial()
{
    if (m_selection.currentChild)
        dial(m_selection.currentChild, m_selection.currentChild->index);
}

// The item is ignored: what is dialled is the current number line in m_selection.
void ReminderListTab::dial(QTreeWidgetItem *)
{
    dial();
}

void ReminderListTab::stapleDial()
{
    // The signal carries -2 here in place of a number's index, and only for a contact with more
    // than one number.
    if (m_selection.currentChild && m_selection.currentChild->contact.commCount() > 1)
        dial(m_selection.currentChild, -2);
}

void ReminderListTab::dial(QTreeWidgetItem *, int index)
{
    // -1 means no number and is dropped, while -2 from stapleDial() passes through.
    if (index == -1 || !m_selection.currentChild)
        return;
    emit dial(m_selection.currentChild->contact, index);
    // Switched off after the signal, so that an enableActions() run by a receiver does not undo
    // it. They stay off until the next enableActions(), for instance from endDial().
    m_dial->setEnabled(false);
    m_staple->setEnabled(false);
}

void ReminderListTab::setSelectedItem(QTreeWidgetItem *item)
{
    // A null item, as sent when the list loses its current row, fails the cast and leaves the
    // selection as it was.
    auto *line = dynamic_cast<ReminderListBase *>(item);
    if (!line)
        return;
    if (line->isChild()) {
        auto *child = static_cast<ReminderListItemChild *>(line);
        m_selection.currentItem = static_cast<ReminderListItem *>(child->parent());
        m_selection.currentChild = child;
        const Communication &comm = child->contact.getComm(child->index);
        m_dial->setIconSet(QIcon(comm.pixmap(54)));
        // The button shows the number it would dial, such as 0301234, or the plain "dial" if the
        // entry cannot be acted on.
        m_dial->setText(comm.isActionable() ? comm.number : tr("dial"));
    } else {
        m_selection.currentItem = static_cast<ReminderListItem *>(line);
        m_selection.currentChild = nullptr;
        m_dial->setText(tr("dial"));
    }
    enableActions();
}

void ReminderListTab::deleteReminder()
{
    ReminderManager *manager = ContactsObjects::reminderManager;
    if (!manager)
        return;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        auto *line = static_cast<ReminderListItem *>(m_list->topLevelItem(i));
        bool selected = line->isSelected();
        // A selected number counts as its reminder, and the search stops at the first hit, so a
        // reminder with three selected numbers is deleted once. The line itself goes when update()
        // no longer finds its id.
        for (int k = 0; !selected && k < line->childCount(); ++k)
            selected = line->child(k)->isSelected();
        if (selected)
            manager->deleteReminder(line->reminder.reminder_id);
    }
}

void ReminderListTab::createContact()
{
    if (!m_selection.currentItem)
        return;
    ContactObject contact = m_selection.currentItem->reminder.contact;
    // The id "-1" marks a contact that has no record yet: it is offered for creation as a copy,
    // any other one for editing.
    if (contact.id == QLatin1String("-1"))
        emit createContact(contact, 0);
    else
        emit editContact(contact);
}

void ReminderListTab::checkSelection()
{
    m_selection.selectedCount = int(m_list->selectedItems().size());
    enableActions();
}

void ReminderListTab::doubleClicked(QTreeWidgetItem *item)
{
    if (!item)
        return;
    setSelectedItem(item);
    item->setExpanded(true);
    auto *line = dynamic_cast<ReminderListBase *>(item);
    if (line && !line->isChild())
        editReminder();
}

// Puts all actions in line with m_selection, so it must run after each change to it. With two rows
// selected the count is 2 and only create and delete stay on, since the others work on a single
// reminder.
void ReminderListTab::enableActions()
{
    const int c = m_selection.selectedCount;
    ReminderListItem *r = m_selection.currentItem;
    const ContactObject *k = r ? &r->reminder.contact : nullptr;
    if (k)
        m_contact->setIconSet(iconOf(k->id == QLatin1String("-1") ? "0007" : "0006", 54));
    m_create->setEnabled(true);
    m_edit->setEnabled(c == 1);
    m_delete->setEnabled(c > 0);
    m_dial->setEnabled(c == 1 && m_selection.currentChild);
    m_staple->setEnabled(c == 1 && k && k->hasPowerdial());
    m_note->setEnabled(c == 1 && k && !k->isInternal() && k->isKnown());
    // An unknown outside contact can be created only if the reminder has a number to start from; a
    // known outside one can be edited. For internal contacts and all else the action is off.
    if (c == 1 && k && !r->reminder.number.isEmpty() && !k->isInternal() && !k->isKnown()) {
        m_contact->setText(tr("create_contact"));
        m_contact->setEnabled(true);
    } else if (c == 1 && k && k->isKnown() && !k->isInternal()) {
        m_contact->setText(tr("edit_contact"));
        m_contact->setEnabled(true);
    } else {
        m_contact->setEnabled(false);
    }
}

QMenu *ReminderListTab::buildMenu()
{
    auto *menu = new QMenu(this);
    m_create->addToMenu(menu);
    m_edit->addToMenu(menu);
    m_delete->addToMenu(menu);
    menu->addSeparator();
    m_dial->addToMenu(menu);
    m_staple->addToMenu(menu);
    menu->addSeparator();
    m_note->addToMenu(menu);
    m_contact->addToMenu(menu);
    return menu;
}

QList<QAction *> ReminderListTab::contextMenuItems()
{
    QMenu *menu = buildMenu();
    QList<QAction *> items = menu->actions();
    // Deletion waits for the event loop, so the caller can still read the items. They must not be
    // kept longer, as the separators among them belong to the menu.
    menu->deleteLater();
    return items;
}

void ReminderListTab::contextMenu(const QPoint &)
{
    QMenu *menu = buildMenu();
    // exec() returns only once the menu is closed, so it can be deleted right after.
    menu->exec(QCursor::pos());
    delete menu;
}
