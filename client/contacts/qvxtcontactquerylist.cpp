/*
 * Turns a search into rows, and mouse and selection events on rows into signals. query() empties
 * the list, shows a typed number as a row of its own and starts the lookup; whoIsResult() passes
 * reports with the current request id to showResults(), which adds rows after m_lastItem. A
 * contact row holds the contact, a number row an index into it, and rowContact() converts either
 * back into the pair the signals carry. A request id of -1 stands for no awaited lookup. The
 * subclass feeds dropped contacts through the same showResults() path.
 */
#include "client/contacts/qvxtcontactquerylist.h"

#include "client/contacts/contactobjectdrag.h"
#include "client/contacts/contactsobjects.h"
#include "client/core/chosenrow.h"
#include "client/core/globalobjects.h"
#include "client/core/listcolumns.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>

ContactItem::ContactItem(QTreeWidget *list, QTreeWidgetItem *after, const QPixmap &picture,
                         const ContactObject &contact)
    : ContactQueryListItem(list, after), contact(contact)
{
    setText(0, composeName(contact.name, contact.firstname, contact.company, true));
    setIcon(0, QIcon(picture));
}

// Stores the index alone, so the parent's contact must not lose or reorder its numbers while this
// row exists.
CommunicationItem::CommunicationItem(ContactItem *parent, QTreeWidgetItem *after, const QPixmap &picture,
                                     int index)
    : ContactQueryListItem(parent, after), index(index)
{
    const Communication &c = parent->contact.getComm(index);
    setText(0, c.number);
    setText(1, c.type_desc + u' ' + c.kind_desc);
    setText(2, c.description);
    setIcon(0, QIcon(picture));
}

QvxtContactQueryList::QvxtContactQueryList(QWidget *parent, const char *name) : QTreeWidget(parent)
{
    if (name)
        setObjectName(QLatin1String(name));
    m_contactIcon = GlobalObjects::iconPixmap(QStringLiteral("0008"), 24);
    m_numberIcon = GlobalObjects::iconPixmap(QStringLiteral("0020"), 24);
    setColumnCount(3);
    setHeaderLabels({tr("number"), tr("type"), tr("description")});
    setColumnWidth(0, 200);
    setColumnWidth(1, 120);
    setColumnWidth(2, 120);
    keepColumnsFitted(this);
    setSortingEnabled(false);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(24, 24));
    // A row is the contact (and the number) it shows, wherever it comes.
    m_chosen = new ChosenRow(this, [](const QTreeWidgetItem *item) {
        ContactObject contact;
        int index = -1;
        if (!rowContact(const_cast<QTreeWidgetItem *>(item), contact, index))
            return QVariant();
        // The key is made of values, not row pointers, because clear() deletes the rows. The
        // second number of a contact gives source, id, contact row text, "1" and the number
        // itself; the contact row gives "-1" and no fifth part.
        QStringList key{contact.source, contact.id, item->parent() ? item->parent()->text(0) : item->text(0),
                        QString::number(index)};
        if (index >= 0)
            key << contact.getComm(index).number;
        return QVariant(key);
    });
    connect(this, &QTreeWidget::itemSelectionChanged, this,
            [this] { selection_changed(selectedItems().value(0)); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { left_button_double_click(item); });
    // Contact rows cannot be closed while alwaysOpen is set.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) { setOpen(item, false); });
}

void QvxtContactQueryList::setOpen(QTreeWidgetItem *item, bool open)
{
    if (!item)
        return;
    // A row the user collapses arrives here with open false; m_alwaysOpen turns that into true and
    // the row is expanded again.
    const bool wanted = open || m_alwaysOpen;
    if (item->isExpanded() != wanted)
        item->setExpanded(wanted);
}

// A null item fails the cast and gives false, so callers may pass the result of itemAt()
// unchecked. On false, contact and index are left as they were.
bool QvxtContactQueryList::rowContact(QTreeWidgetItem *item, ContactObject &contact, int &index)
{
    auto *row = dynamic_cast<ContactQueryListItem *>(item);
    if (!row)
        return false;
    if (auto *c = dynamic_cast<ContactItem *>(row)) {
        contact = c->contact;
        index = -1;
        return true;
    }
    if (auto *n = dynamic_cast<CommunicationItem *>(row)) {
        auto *parentRow = dynamic_cast<ContactItem *>(n->parent());
        if (!parentRow)
            return false;
        contact = parentRow->contact;
        index = n->index;
        return true;
    }
    return false;
}

void QvxtContactQueryList::query(const QStringList &sources, const WhoIsSearchCondList &conditions)
{
    m_chosen->forget();
    m_sources = sources;
    m_conditions = conditions;
    query();
}

void QvxtContactQueryList::showAnew()
{
    m_chosen->showAnew();
}

void QvxtContactQueryList::addPlaceholder(const QString &key)
{
    auto *row = new ContactQueryListItem(this, m_lastItem);
    row->setText(0, tr(key.toLatin1().constData()));
}

void QvxtContactQueryList::query()
{
    m_chosen->hold();
    emit new_content();
    QPixmap picture = m_contactIcon;
    clear();
    if (m_conditions.isEmpty()) {
        // Nothing asked: a late report of the previous query must not show.
        m_requestId = -1;
        addPlaceholder(QStringLiteral("noresults"));
        emit no_entry_found();
        return;
    }
    m_internalNumber = false;
    m_unknownNumber = false;
    const QString number = m_conditions.get(QStringLiteral("number"));
    if (m_conditions.size() == 1 && !number.isEmpty()) {
        m_numberText = number;
        ContactObject contact(true, QStringLiteral("devezer"));
        if (isFeatureCode(number)) {
            m_internalNumber = true;
            contact.name = tr("number_internal") + u' ' + number;
            // A digit after the first character marks an extension: "#21" gives "21", whose label
            // and picture replace the general ones. m_numberText stays "#21", so the number row
            // shows the full code.
            if (number.size() > 1 && number.at(1).isDigit()) {
                const QString extension = number.mid(1);
                picture = GlobalObjects::extensionPixmap32(extension);
                contact.setPicture(picture);
                contact.name = GlobalObjects::extensionLabel(extension, false);
                contact.internal = 1;
                contact.unknown = false;
            }
        } else {
            m_unknownNumber = true;
            contact.name = tr("number_unknown");
            m_numberText = GlobalObjects::dialableNumber(number);
        }
        // If no dialable text is left, the contact row stands alone, without a number row.
        if (!m_numberText.isEmpty())
            contact.addComm(m_numberText, true, QStringLiteral("fon"), QStringLiteral("business"), QString(),
                            0, 0);
        auto *row = new ContactItem(this, m_lastItem, picture, contact);
        m_lastItem = row;
        if (!m_numberText.isEmpty()) {
            auto *numberRow = new CommunicationItem(row, nullptr, m_numberIcon, 0);
            setOpen(row, true);
            // Selecting the row emits entry_selected() with index 0, so the owner has the typed
            // number before any source answers.
            setCurrentItem(numberRow);
            numberRow->setSelected(true);
        }
        setOpen(row, true);
    }
    if (m_internalNumber) {
        // An extension is never looked up.
        m_requestId = -1;
        return;
    }
    if (!m_unknownNumber)
        addPlaceholder(QStringLiteral("lookup"));
    if (ContactsObjects::whoIsManager)
        m_requestId = ContactsObjects::whoIsManager->lookup(this, m_conditions, m_sources,
                                                            QStringLiteral("contactquerylist"), 2);
}

void QvxtContactQueryList::showResults(const ContactObjectArray &results, bool firstHit, bool done, int total)
{
    m_chosen->hold();
    if (done && total == 0) {
        // The typed number's row stays as it is, and no_entry_found() is not sent.
        if (m_unknownNumber || m_internalNumber)
            return;
        clear();
        addPlaceholder(QStringLiteral("noresults"));
        emit no_entry_found();
        return;
    }
    // A typed number is what the user asked to dial: its own row stays, and
    // stays selected, unless a stored telephone number is the same number.
    // A stored number that merely contains the digits is shown, never chosen.
    const auto typedIndex = [this](const ContactObject &contact) {
        // Without a typed number the answer is 0, which makes the first number the default choice.
        return m_unknownNumber ? contact.telephoneIndex(m_numberText) : 0;
    };
    // Decided for each batch on its own. With "0301" typed and a batch holding just "03015", the
    // typed row stays and the batch is listed below it; an empty batch keeps it too.
    const bool keepTyped =
        m_unknownNumber && std::none_of(results.begin(), results.end(), [&](const ContactObject &contact) {
            return typedIndex(contact) >= 0;
        });
    // Removes the "lookup" placeholder, or the typed row that a stored contact now replaces. Later
    // batches are appended.
    if (firstHit && !keepTyped)
        clear();
    CommunicationItem *remembered = nullptr;
    for (const ContactObject &contact : results) {
        auto *row = new ContactItem(this, m_lastItem, contact.picture(24), contact);
        m_lastItem = row;
        setOpen(row, true);
        // At most one number is chosen per batch. A contact without numbers leaves remembered
        // null, so the next contact gets its turn.
        const int chosen = remembered || keepTyped ? -1 : typedIndex(contact);
        QTreeWidgetItem *previous = nullptr;
        for (int i = 0; i < contact.commCount(); ++i) {
            auto *numberRow = new CommunicationItem(row, previous, contact.getComm(i).powerdialPixmap(24), i);
            previous = numberRow;
            if (i == chosen)
                remembered = numberRow;
        }
    }
    // Later batches do not move the selection, as the user may have picked another row by then.
    if (firstHit && remembered) {
        setCurrentItem(remembered);
        remembered->setSelected(true);
    }
    // The row the user chose, shown again by this answer.
    m_chosen->restore(false);
    if (QTreeWidgetItem *selected = selectedItems().value(0))
        scrollToItem(selected);
}

void QvxtContactQueryList::showDropped(const ContactObject &contact)
{
    // The state must be reset before showResults(): with m_unknownNumber still set, a contact
    // lacking the typed number would be added below the old rows instead of replacing them. The
    // call poses as the first and final report, so the list is cleared and the contact's first
    // number selected. m_conditions stays, so query() without arguments returns to the last
    // search.
    m_chosen->forget();
    m_unknownNumber = false;
    m_internalNumber = false;
    m_requestId = -1;
    showResults(ContactObjectArray{contact}, true, true, 1);
}

void QvxtContactQueryList::right_button_click(QTreeWidgetItem *item)
{
    ContactObject contact;
    int index = -1;
    if (rowContact(item, contact, index))
        emit entry_selected_right_click(contact, index);
}

void QvxtContactQueryList::left_button_double_click(QTreeWidgetItem *item)
{
    ContactObject contact;
    int index = -1;
    if (rowContact(item, contact, index))
        emit entry_selected_double_click(contact, index);
}

void QvxtContactQueryList::selection_changed(QTreeWidgetItem *item)
{
    if (!item) {
        emit nothing_selected();
        return;
    }
    ContactObject contact;
    // For a placeholder rowContact() fails, so selecting one emits neither signal.
    int index = -1;
    if (rowContact(item, contact, index))
        emit entry_selected(contact, index);
}

void QvxtContactQueryList::check_selected(QTreeWidgetItem *item, const QPoint &, int)
{
    if (!item)
        emit nothing_selected();
}

void QvxtContactQueryList::whoIsResult(WhoIsRequest *request)
{
    if (!request || request->id() != m_requestId)
        return;
    showResults(request->results(), request->isFirstHit(), request->isDone(), request->totalCount());
}

void QvxtContactQueryList::clear()
{
    // The base call deletes the rows, so m_lastItem must be reset or the next row would be placed
    // after a deleted one; null puts it at the top. The base method is not virtual: a call through
    // a QTreeWidget pointer would skip the reset.
    QTreeWidget::clear();
    m_lastItem = nullptr;
}

void QvxtContactQueryList::mousePressEvent(QMouseEvent *event)
{
    // The base class updates the selection first. Its signals may lead a slot to rebuild the list,
    // so the item is looked up afterwards.
    QTreeWidget::mousePressEvent(event);
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem *item = itemAt(pos);
    if (event->button() == Qt::RightButton) {
        right_button_click(item);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    check_selected(item, pos, item ? columnAt(pos.x()) : -1);
    // Keeps the contact rather than the row, since a lookup answer may delete the row before the
    // drag begins. A placeholder leaves m_pressed false and cannot be dragged.
    m_pressed = rowContact(item, m_dragContact, m_dragIndex);
    if (m_pressed)
        m_pressPos = pos;
}

void QvxtContactQueryList::mouseReleaseEvent(QMouseEvent *event)
{
    QTreeWidget::mouseReleaseEvent(event);
    m_pressed = false;
    m_pressPos = QPoint();
}

void QvxtContactQueryList::mouseMoveEvent(QMouseEvent *event)
{
    // With a start distance of 10, a move by (6, 4) is still a click and (6, 5) starts the drag.
    // m_pressed is cleared before the signal, so one press starts one drag even if the release
    // never arrives here.
    if (m_pressed &&
        (event->position().toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance()) {
        m_pressed = false;
        m_pressPos = QPoint();
        emit create_drag_object(m_dragContact, m_dragIndex);
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

DropContactQueryList::DropContactQueryList(QWidget *parent) : QvxtContactQueryList(parent, nullptr)
{
    setAcceptDrops(true);
    // A scroll area receives drops through its viewport, so that must accept them as well.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    keepColumnLayout(this, "lookup_header");
}

DropContactQueryList::~DropContactQueryList()
{
    // Runs while the base tree still exists, so its columns can still be read.
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeEntry(QStringLiteral("window"), QStringLiteral("lookup_header"),
                                                   columnLayout(this));
}

void DropContactQueryList::dragEnterEvent(QDragEnterEvent *event)
{
    if (ContactObjectDrag::canDecode(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Leaves out QTreeWidget's own handler, which judges by the row under the pointer; here the whole
// list takes the drop.
void DropContactQueryList::dragMoveEvent(QDragMoveEvent *event)
{
    if (ContactObjectDrag::canDecode(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropContactQueryList::dropEvent(QDropEvent *event)
{
    // A dropped contact counts as known: it can be dialled and kept.
    ContactObject contact(false, QStringLiteral("devezer"));
    int index = -1;
    // The decoded index is not passed on: whichever number was dragged, the whole contact is
    // shown. Undecodable data leaves the list unchanged.
    if (!ContactObjectDrag::decode(event->mimeData(), contact, index)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    showDropped(contact);
}
