#include "client/contacts/lookuptab.h"

#include "client/contacts/contactobjectaddresspopup.h"
#include "client/contacts/contactobjectdrag.h"
#include "client/contacts/contactsobjects.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/popupkeys.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/typedtext.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace
{

QIcon icon54(const char *number)
{
    return QIcon(GlobalObjects::iconPixmap(QString::fromLatin1(number), 54));
}

} // namespace

LookupTab::LookupTab(QWidget *parent, const char *name, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_contact(ContactsObjects::emptyContact())
{
    if (name)
        setObjectName(QString::fromLatin1(name));

    struct ActionRow {
        QvxtAction *LookupTab::*member;
        const char *text;
        const char *tip;
        const char *icon;
        QKeySequence keys;
        const char *slot;
        bool enabled;
    };
    const ActionRow rows[] = {
        {&LookupTab::m_reminder, "create_reminder", "tip_reminder", "0010", QKeySequence(Qt::ALT | Qt::Key_V),
         SLOT(openReminder()), true},
        {&LookupTab::m_dial, "dial", "tip_dial", "0017", QKeySequence(Qt::ALT | Qt::Key_W), SLOT(dialSlot()),
         false},
        {&LookupTab::m_redial, "dial", "tip_repeat_dial", "0018", QKeySequence(Qt::ALT | Qt::Key_R),
         SLOT(dialSlot()), true},
        {&LookupTab::m_stapleDial, "staple_dial", "tip_staple_dial", "0019",
         QKeySequence(Qt::ALT | Qt::Key_T), SLOT(stapleDial()), false},
        {&LookupTab::m_note, "note", "tip_edit_note", "0003", QKeySequence(Qt::ALT | Qt::Key_N),
         SLOT(openEdit()), false},
        {&LookupTab::m_editContact, "edit_contact", "tip_edit_contact", "0006",
         QKeySequence(Qt::ALT | Qt::Key_K), SLOT(editContact()), false},
        {&LookupTab::m_addBookmark, "add_bookmark", "tip_add_bookmark", nullptr,
         QKeySequence(Qt::ALT | Qt::Key_A), SLOT(addBookmarkSlot()), false},
        {&LookupTab::m_assignImage, "assign_image", "tip_assign_image", nullptr,
         QKeySequence(Qt::ALT | Qt::Key_I), SLOT(assignImageSlot()), false},
        {&LookupTab::m_editNumber, "edit_number", "tip_edit_number", nullptr,
         QKeySequence(Qt::CTRL | Qt::Key_Return), SLOT(editNumber()), false},
        {&LookupTab::m_copyNumber, "copy_number", "tip_copy_number", nullptr,
         QKeySequence(Qt::CTRL | Qt::Key_C), SLOT(copyNumber()), false},
    };
    for (const ActionRow &row : rows) {
        this->*row.member = new QvxtAction(this, tr(row.tip), row.icon ? icon54(row.icon) : QIcon(),
                                           tr(row.text), this, row.slot, row.keys);
        (this->*row.member)->setEnabled(row.enabled);
    }
    m_editNumber->setAccel();
    m_copyNumber->setAccel();
    // Return and Enter dial too, also while the dial action is off: the
    // text typed just before may be a number not searched yet.  An open
    // list or menu keeps them.
    keepKeysForPopups();
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &LookupTab::dialTyped);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    m_list = new DropContactQueryList(this);
    m_search = new WhoIsSearchDialog(this, nullptr);
    m_search->setComplexAllowed(true);
    m_search->lineEdit()->installEventFilter(this);
    // Digits alone ("13") go out on an outside line; an extension is "#13".
    m_search->lineEdit()->setPlaceholderText(tr("hint_lookup_input"));
    m_search->lineEdit()->setToolTip(tr("tip_lookup_input"));
    layout->addWidget(m_search);
    layout->addWidget(m_list);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    layout->addLayout(buttons);
    for (QvxtAction *action : {m_redial, m_dial, m_stapleDial, m_reminder, m_note, m_editContact}) {
        QToolButton *button = action->createToolButton(this, true, true, false,
                                                       QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
        button->setEnabled(action->isEnabled());
        buttons->addWidget(button);
        if (action == m_redial)
            m_redialButton = button;
    }
    buttons->addStretch(1);
    setFocusProxy(m_search);

    connect(m_search, &WhoIsSearchDialog::search, m_list,
            qOverload<const QStringList &, const WhoIsSearchCondList &>(&QvxtContactQueryList::query));
    connect(m_search, &WhoIsSearchDialog::search, this, [this] { m_selectionIsOld = false; });
    m_list->installEventFilter(this);
    // Digits typed or pasted on the list are a number, as on every list of
    // the desk: they start anew in the search field, never a jump to the
    // contact they begin.
    connect(new TypedTextRelay(m_list), &TypedTextRelay::typed, this, &LookupTab::editText);
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, m_list,
                qOverload<>(&QvxtContactQueryList::query));
    connect(m_list, &QvxtContactQueryList::entry_selected_double_click, this,
            &LookupTab::entrySelectedDoubleClick);
    connect(m_list, &QvxtContactQueryList::entry_selected_right_click, this, &LookupTab::showPopup);
    connect(m_list, &QvxtContactQueryList::entry_selected, this, &LookupTab::entrySelected);
    connect(m_list, &QvxtContactQueryList::no_entry_found, this, &LookupTab::disableButtons);
    connect(m_list, &QvxtContactQueryList::nothing_selected, this, &LookupTab::disableButtons);
    connect(m_list, &QvxtContactQueryList::new_content, this, &LookupTab::disableButtons);
    connect(m_list, &QvxtContactQueryList::create_drag_object, this, &LookupTab::createMyDragObject);
}

void LookupTab::setRepeatMenu(QMenu *menu)
{
    m_repeatMenu = menu;
    // The menu opens as soon as the button is pressed (a press delay of
    // 1 ms); Alt+R still redials.
    m_redialButton->setMenu(menu);
    m_redialButton->setPopupMode(menu ? QToolButton::InstantPopup : QToolButton::DelayedPopup);
}

void LookupTab::setText(const QString &text)
{
    m_search->setText(text);
}

void LookupTab::editText(const QString &text)
{
    m_search->setText(text);
    m_search->setFocus();
    m_search->lineEdit()->deselect();
    m_search->lineEdit()->end(false);
}

void LookupTab::selectInput()
{
    m_search->selectAll();
    // The keys typed next replace the field's text, also when the focus
    // was in the result list.
    m_search->setFocus(Qt::ShortcutFocusReason);
    // What the list shows selected belongs to the text before: Return has
    // nothing to dial until the field changes or the user picks in the list.
    m_selectionIsOld = true;
}

void LookupTab::showAnew()
{
    m_list->showAnew();
}

void LookupTab::update()
{
    m_list->query();
}

void LookupTab::makeCurrent(const ContactObject &contact, int index)
{
    m_contact = contact;
    m_index = index;
}

void LookupTab::entrySelected(const ContactObject &contact, int index)
{
    makeCurrent(contact, index);
    static const Communication none;
    const Communication &comm = index >= 0 ? m_contact.getComm(index) : none;
    const bool actionable = index >= 0 && comm.isActionable();
    if (index == -1) {
        m_dial->setEnabled(false);
        m_dial->setText(tr("dial"));
    } else {
        m_dial->setEnabled(true);
        m_dial->setIconSet(QIcon(comm.pixmap(54)));
        if (actionable) {
            m_dial->setText(comm.number);
        } else {
            m_dial->setEnabled(false);
            m_dial->setText(tr("dial"));
        }
    }
    if (m_contact.isExternal()) {
        m_editContact->setIconSet(icon54("0068"));
        m_editContact->setToolTip(tr("tip_import_contact"));
    } else if (m_contact.id == QLatin1String("-1")) {
        m_editContact->setIconSet(icon54("0007"));
        m_editContact->setToolTip(tr("tip_add_contact"));
    } else {
        m_editContact->setIconSet(icon54("0006"));
        m_editContact->setToolTip(tr("tip_edit_contact"));
    }
    m_stapleDial->setEnabled(m_contact.hasPowerdial());
    m_note->setEnabled(!m_contact.isInternal());
    m_editContact->setEnabled(!m_contact.isInternal());
    m_assignImage->setEnabled(!m_contact.isInternal() && m_contact.isServerContact());
    m_addBookmark->setEnabled(actionable);
    m_editNumber->setEnabled(index != -1);
    m_copyNumber->setEnabled(index != -1);
}

void LookupTab::disableButtons()
{
    m_note->setEnabled(false);
    m_editContact->setEnabled(false);
    m_dial->setEnabled(false);
    m_stapleDial->setEnabled(false);
}

void LookupTab::entrySelectedDoubleClick(const ContactObject &contact, int index)
{
    makeCurrent(contact, index);
    if (index == -1) {
        // Whatever the action's state: an internal contact is edited too.
        m_editContact->activate();
        return;
    }
    const Communication &comm = m_contact.getComm(index);
    if (comm.isActionable())
        emit dial(m_contact, m_index);
    else
        copyToClipboard(comm.number);
}

void LookupTab::showPopup(const ContactObject &contact, int index)
{
    makeCurrent(contact, index);
    QMenu menu(this);
    m_dial->addToMenu(&menu);
    m_stapleDial->addToMenu(&menu);
    new ContactObjectAddressPopup(&m_contact, tr("address_hint"), this, SLOT(addressSelected(int)), &menu);
    menu.addSeparator();
    m_reminder->addToMenu(&menu);
    m_note->addToMenu(&menu);
    m_editContact->addToMenu(&menu);
    if (m_index != -1) {
        menu.addSeparator();
        m_addBookmark->addToMenu(&menu);
    }
    menu.addSeparator();
    m_editNumber->addToMenu(&menu);
    m_copyNumber->addToMenu(&menu);
    menu.addSeparator();
    m_assignImage->addToMenu(&menu);
    menu.exec(QCursor::pos());
}

void LookupTab::dialCurrent()
{
    if (m_index != -1)
        emit dial(m_contact, m_index);
}

void LookupTab::dialSlot()
{
    // The buttons act on what the input holds when they are pressed: a
    // search still waiting for its pause runs first.  When that leaves
    // nothing to dial (a name whose results are still to come), nothing
    // from the list of the search before is dialled instead.
    if (m_search->searchNow() && !m_dial->isEnabled())
        return;
    dialCurrent();
}

void LookupTab::dialTyped()
{
    // A typed number shows as the selected row at once when its search
    // runs, so it is what gets dialled.
    m_search->searchNow();
    if (m_dial->isEnabled() && !m_selectionIsOld) {
        dialCurrent();
        return;
    }
    // Digits of another script (Arabic-Indic, full-width) are no digits the
    // PBX dials: the text was searched as a name.  Say so rather than
    // nothing.
    const QString typed = m_search->lineEdit()->text();
    if (std::any_of(typed.begin(), typed.end(),
                    [](QChar c) { return c.isDigit() && (c < u'0' || c > u'9'); })) {
        qCDebug(lcClient).noquote() << QStringLiteral("lookup tab: digits not dialable in %1").arg(typed);
        if (GlobalObjects::errorLog)
            GlobalObjects::errorLog->add(tr("digits_not_dialable"), QvxtErrorLog::ErrorClass::ClientFailure);
    }
}

void LookupTab::repeat(const ContactObject &contact, int index)
{
    makeCurrent(contact, index);
    dialCurrent();
}

void LookupTab::stapleDial()
{
    if (m_contact.commCount() > 1)
        emit dial(m_contact, -2);
}

void LookupTab::openReminder()
{
    emit createReminder(m_contact);
}

void LookupTab::openEdit()
{
    emit newNoteEdit(m_contact, m_index);
}

void LookupTab::editContact()
{
    if (m_contact.isServerContact())
        emit editContact(m_contact);
    else
        emit createContact(m_contact, m_index);
}

void LookupTab::addBookmarkSlot()
{
    if (m_index != -1)
        emit addBookmark(m_contact, m_contact.getComm(m_index).realnumber);
}

void LookupTab::assignImageSlot()
{
    emit assignImage(m_contact.id);
}

void LookupTab::editNumber()
{
    if (m_index != -1)
        emit editNumber(m_contact.getComm(m_index).number);
}

void LookupTab::copyToClipboard(const QString &text)
{
    emit ignoreClipboardOnce();
    QApplication::clipboard()->setText(text);
}

void LookupTab::copyNumber()
{
    if (m_index != -1)
        copyToClipboard(m_contact.getComm(m_index).number);
}

void LookupTab::addressSelected(int index)
{
    copyToClipboard(m_contact.addressText(index));
}

bool LookupTab::tabKey(int key)
{
    if (key == Qt::Key_Escape) {
        m_search->setFocus();
        m_search->clear();
        // Cleared by hand: no contact is current any more, so a reminder or
        // note made now carries none (an empty result keeps the last one).
        makeCurrent(ContactsObjects::emptyContact(), -1);
        return true;
    }
    if (key == Qt::Key_Down) {
        m_list->setFocus();
        return true;
    }
    return false;
}

void LookupTab::keyPressEvent(QKeyEvent *event)
{
    tabKey(event->key());
    QWidget::keyPressEvent(event);
}

bool LookupTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search->lineEdit())
        inputFocusEvent(event);
    // The user went into the list (Down, a click, Tab): its selection is
    // a choice again.  The window coming back to the front is no choice.
    if (watched == m_list && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason)
        m_selectionIsOld = false;
    // A key with Alt that no shortcut took (Alt+A and Alt+I act only in
    // the context menu) never types into the search.  AltGr comes as
    // Ctrl+Alt on some systems and still types.
    if (watched == m_search->lineEdit() && event->type() == QEvent::KeyPress) {
        const Qt::KeyboardModifiers mods = static_cast<QKeyEvent *>(event)->modifiers();
        if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier))
            return true;
    }
    // A paste puts one line on the number, as on the lists: the field would
    // join the lines of a paste into one number nobody wrote.
    if (watched == m_search->lineEdit() &&
        ((event->type() == QEvent::KeyPress && isPasteKey(static_cast<QKeyEvent *>(event))) ||
         (event->type() == QEvent::MouseButtonRelease &&
          isSelectionPaste(static_cast<QMouseEvent *>(event))))) {
        const bool selection = event->type() == QEvent::MouseButtonRelease;
        const QString line = pastedLine(
            QApplication::clipboard()->text(selection ? QClipboard::Selection : QClipboard::Clipboard));
        if (!line.isEmpty())
            m_search->lineEdit()->insert(line);
        return true;
    }
    // The field's own menu pastes as the keys do: one line.
    if (watched == m_search->lineEdit() && event->type() == QEvent::ContextMenu) {
        QLineEdit *field = m_search->lineEdit();
        const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
        if (QAction *paste = lineEditPasteAction(menu.get())) {
            QObject::disconnect(paste, &QAction::triggered, field, nullptr);
            connect(paste, &QAction::triggered, field, [field] {
                if (const QString line = pastedLine(QApplication::clipboard()->text()); !line.isEmpty())
                    field->insert(line);
            });
        }
        menu->exec(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    if (watched == m_search->lineEdit() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier &&
        tabKey(static_cast<QKeyEvent *>(event)->key()))
        return true;
    return QWidget::eventFilter(watched, event);
}

void LookupTab::inputFocusEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusOut: {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        m_inputLeftWithWindow = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
        break;
    }
    case QEvent::Hide:
        // Its box hidden (a link loss, another tab): the place is gone.
        m_inputLeftWithWindow = false;
        break;
    case QEvent::FocusIn: {
        // Whatever the field held before (the last number dialled) is
        // stale when the program hands it the focus; a click places the
        // cursor itself.  The selection is made before QLineEdit sees the
        // event, so it keeps it.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool usersPlace = reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason ||
                                reason == Qt::MenuBarFocusReason ||
                                (reason == Qt::ActiveWindowFocusReason && m_inputLeftWithWindow);
        if (!usersPlace && !m_search->lineEdit()->hasSelectedText())
            m_search->lineEdit()->selectAll();
        break;
    }
    default:
        break;
    }
}

void LookupTab::createMyDragObject(const ContactObject &contact, int index)
{
    QPixmap image;
    if (index == -1) {
        image = GlobalObjects::pixmap(QStringLiteral("vcard.png"));
    } else if (contact.getComm(index).isActionable()) {
        image = contact.picture(32);
    } else {
        return;
    }
    auto *drag = new QDrag(m_list);
    drag->setMimeData(new ContactObjectDrag(contact, index, m_list));
    if (!image.isNull())
        drag->setPixmap(image);
    drag->exec(Qt::CopyAction);
}
