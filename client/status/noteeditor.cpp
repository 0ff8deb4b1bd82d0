/*
 * Edits the notes of several contacts in one tabbed window. openFor() remembers the contact and
 * asks the note manager, whose signals come back to setDummy() for a waiting page or to
 * receivedNoteObject() for the text. Each page keeps its own copy of the note in step with its
 * editor, and save() sends that copy. m_current is the page that the actions work on; it follows
 * the tab widget through tabChanged(). Closing the window runs closeCurrentPage() on page after
 * page, so unsaved text is asked about in the same way as for a single tab.
 */
#include "client/status/noteeditor.h"

#include "client/contacts/storedtext.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/screenfit.h"
#include "client/status/notemanager.h"
#include "client/status/statusobjects.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSizeGrip>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// ---- my_syntax

my_syntax::my_syntax(QTextEdit *editor) : QSyntaxHighlighter(editor->document()) {}

// Colours the whole paragraph or nothing. The constant state 0 means no paragraph depends on the
// one before it, so once states have settled an edit does not spread reformatting to the
// paragraphs below.
int my_syntax::highlightParagraph(const QString &text, int)
{
    if (text.startsWith(QLatin1String("***")))
        setFormat(0, int(text.size()), QColor(0, 0, 255));
    return 0;
}

void my_syntax::highlightBlock(const QString &text)
{
    setCurrentBlockState(highlightParagraph(text, previousBlockState()));
}

// ---- NoteTab

namespace
{
// Runs from NoteTab's initialiser lists, where the QWidget base is already built but later members
// are not, so it may use the page only as a plain widget. The focus proxy lets setFocus() on a
// page land in its editor.
QTextEdit *makeEditor(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(5, 5, 5, 5);
    auto *editor = new QTextEdit(page);
    // Plain text: markup typed or stored in a note stays text.
    editor->setAcceptRichText(false);
    layout->addWidget(editor);
    page->setFocusProxy(editor);
    return editor;
}
} // namespace

NoteTab::NoteTab(const NoteObject &note, const ContactObject &contact, QWidget *parent, const char *name)
    : QWidget(parent), m_editor(makeEditor(this)), m_contactId(contact.id), m_note(note), m_contact(contact),
      m_placeholder(false)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    m_editor->setObjectName(contact.name);
    // The text goes in before textChanged is connected, so loading does not run setNoteText() and
    // m_note keeps the text exactly as it was given until the first change.
    m_editor->setPlainText(note.text);
    m_editor->document()->setModified(false);
    connect(m_editor, &QTextEdit::textChanged, this, &NoteTab::setNoteText);
    // The document is the highlighter's parent and deletes it, so no pointer is kept.
    new my_syntax(m_editor);
}

// Keeps the whole contact, not just its id, because receivedNoteObject() needs it to title the
// real page later. The editor is not connected to setNoteText(), so the waiting text never gets
// into m_note.
NoteTab::NoteTab(const ContactObject &contact, QWidget *parent, const char *name)
    : QWidget(parent), m_editor(makeEditor(this)), m_contactId(contact.id), m_contact(contact),
      m_placeholder(true)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    m_editor->setObjectName(contact.id);
    QFont bold = m_editor->font();
    bold.setBold(true);
    m_editor->setFont(bold);
    m_editor->setPlainText(NoteEditor::tr("please wait"));
    m_editor->document()->setModified(false);
    // Nothing typed here could be stored: the page has no note yet.
    m_editor->setReadOnly(true);
}

bool NoteTab::isModified() const
{
    return m_editor->document()->isModified();
}

void NoteTab::setModified(bool modified)
{
    m_editor->document()->setModified(modified);
}

void NoteTab::setNoteText()
{
    // Keeps note() current while typing; save() and noteStored() read it instead of the editor.
    m_note.text = m_editor->toPlainText();
}

// ---- NoteEditor

NoteEditor::NoteEditor(QWidget *parent, const char *name, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    if (name)
        setObjectName(QString::fromLatin1(name));

    m_confirm = new QMessageBox(QMessageBox::Information, QStringLiteral("ZO-Zivav Eridod"), QString(),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    m_confirm->button(QMessageBox::Yes)->setText(tr("yes"));
    m_confirm->button(QMessageBox::No)->setText(tr("no"));
    m_confirm->button(QMessageBox::Cancel)->setText(tr("cancel"));
    m_confirm->setDefaultButton(QMessageBox::Yes);
    // Escape counts as No, after which closeCurrentPage() drops the page without saving. Cancel is
    // the answer that keeps it.
    m_confirm->setEscapeButton(QMessageBox::No);
    // The question contains a contact's name, which must not be read as markup.
    m_confirm->setTextFormat(Qt::PlainText);
    m_confirm->setModal(true);
    m_confirm->adjustSize();
    m_confirm->hide();

    setWindowTitle(tr("notes"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    auto *toolRow = new QHBoxLayout;
    layout->addLayout(toolRow);

    auto icon = [](const char *number, int size) {
        return QIcon(GlobalObjects::iconPixmap(QString::fromLatin1(number), size));
    };
    m_saveAction =
        new QvxtAction(this, tr("tip_save"), icon("0004", 32), tr("note_save"), this, SLOT(save()));
    m_clearAction =
        new QvxtAction(this, tr("tip_clear"), icon("0002", 32), tr("note_clear"), this, SLOT(clear()));
    m_stampAction = new QvxtAction(this, tr("tip_timestamp"), icon("0050", 32), tr("insert_timestamp"), this,
                                   SLOT(insertTimestamp()));
    for (QvxtAction *action : {m_saveAction, m_clearAction, m_stampAction}) {
        QToolButton *button = action->createToolButton(this, true, true, true, QSizePolicy());
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toolRow->addWidget(button);
    }
    toolRow->addStretch();

    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs, 1);
    auto *gripRow = new QHBoxLayout;
    gripRow->addStretch();
    gripRow->addWidget(new QSizeGrip(this));
    layout->addLayout(gripRow);
    // When the last tab goes, the index is -1 and widget() returns null, so tabChanged() clears
    // m_current.
    connect(m_tabs, &QTabWidget::currentChanged, this,
            [this](int index) { tabChanged(m_tabs->widget(index)); });

    if (NoteManager *notes = StatusObjects::noteManager) {
        connect(notes, &NoteManager::wait, this, &NoteEditor::setDummy);
        connect(notes, &NoteManager::sendNoteObject, this, &NoteEditor::receivedNoteObject);
        connect(notes, &NoteManager::noteStored, this, &NoteEditor::noteStored);
    }

    // Escape closes the current page; the window goes with it when that was the last one.
    m_closeAction = new QvxtAction(this, tr("tip_close"), icon("0034", 16), QString(), this, SLOT(quit()),
                                   QKeySequence(Qt::Key_Escape));
    QPushButton *closeButton = m_closeAction->createPushButton(m_tabs);
    closeButton->setFlat(true);
    closeButton->setMaximumSize(25, 20);
    m_tabs->setCornerWidget(closeButton, Qt::TopRightCorner);

    resize(500, 300);
    // Placed by the client, not left to the window manager: wholly on the
    // screen, frame included.
    keepOnScreen(this, true);
    show();
    m_saveAction->setEnabled(false);
}

NoteEditor::~NoteEditor()
{
    qDeleteAll(m_pages);
    m_pages.clear();
}

void NoteEditor::openFor(const ContactObject &contact)
{
    // Must be set before the request: requestNote() emits its signals during the call, and both
    // setDummy() and receivedNoteObject() read m_pending.
    m_pending = contact;
    if (NoteManager *notes = StatusObjects::noteManager)
        notes->requestNote(contact.id);
}

// More than a test: a placeholder found for the contact is deleted to make room for the new page.
// False means that the contact already has a real note page.
bool NoteEditor::mayCreatePage(const ContactObject &contact)
{
    for (NoteTab *page : std::as_const(m_pages)) {
        if (page->contactId() != contact.id)
            continue;
        if (!page->isPlaceholder())
            return false;
        // The loop has to end here, since removePage() changes the list being walked.
        removePage(page);
        return true;
    }
    return true;
}

void NoteEditor::setDummy()
{
    // Opening a contact again while its note is still being fetched replaces the old placeholder,
    // so they do not pile up.
    if (!mayCreatePage(m_pending))
        return;
    auto *page = new NoteTab(m_pending, m_tabs);
    m_tabs->addTab(page, QStringLiteral("..."));
    m_pages.append(page);
    m_tabs->setCurrentWidget(page);
}

// The note goes to the contact it belongs to: the pending one, or the one
// whose placeholder waits for it (a contact opened later has become pending
// meanwhile).
void NoteEditor::receivedNoteObject(const NoteObject &note)
{
    // Example: A is opened, then B before A's note arrives. m_pending is now B, so A's note finds
    // its contact through A's placeholder.
    if (note.id != m_pending.id) {
        for (NoteTab *page : std::as_const(m_pages)) {
            if (page->isPlaceholder() && page->contactId() == note.id) {
                // A copy, not a reference: showNote() deletes the placeholder that owns this
                // contact.
                const ContactObject waiting = page->contact();
                showNote(note, waiting);
                return;
            }
        }
    }
    showNote(note, m_pending);
}

void NoteEditor::noteStored(const NoteObject &note, const QString &sent)
{
    // The server kept everything, so there is nothing to show differently.
    if (note.text == sent)
        return;
    for (NoteTab *page : std::as_const(m_pages)) {
        // Text typed since the save stays as typed: the next save asks again.
        if (page->isPlaceholder() || page->contactId() != note.id || page->note().text != sent)
            continue;
        QTextEdit *editor = page->editor();
        const int position = editor->textCursor().position();
        // setPlainText() replaces the whole document and fires textChanged, which also updates the
        // page's note. The cursor and the modified flag are therefore saved first and put back
        // afterwards.
        const bool wasModified = page->isModified();
        editor->setPlainText(note.text);
        QTextCursor cursor = editor->textCursor();
        // The stored text may be shorter than the sent one: position 12 in a text of 8 characters
        // becomes 8.
        cursor.setPosition(std::min(position, int(note.text.size())));
        editor->setTextCursor(cursor);
        page->setModified(wasModified);
    }
    enableSave();
}

void NoteEditor::showNote(const NoteObject &note, const ContactObject &contact)
{
    // The call may remove the contact's placeholder, so it has to come before the new page is
    // listed.
    if (mayCreatePage(contact)) {
        auto *page = new NoteTab(note, contact, m_tabs);
        m_pages.append(page);
        m_tabs->addTab(page, plainTitle(composeName(contact.name, contact.firstname, contact.company, true)));
        // NoteTab connected setNoteText() to this signal earlier, so the page's note is already
        // updated when enableSave() runs.
        connect(page->editor(), &QTextEdit::textChanged, this, &NoteEditor::enableSave);
        m_current = page;
        m_tabs->setCurrentWidget(page);
        m_current = page;
        focusCurrentPage();
    } else {
        showPageOf(contact);
        focusCurrentPage();
    }
    // Brings the window back if it was minimised, as the contact may have been opened from
    // elsewhere.
    showNormal();
    raise();
}

void NoteEditor::showPageOf(const ContactObject &contact)
{
    for (NoteTab *page : std::as_const(m_pages)) {
        if (page->contactId() == contact.id) {
            m_tabs->setCurrentWidget(page);
            m_current = page;
        }
    }
}

void NoteEditor::focusCurrentPage()
{
    if (!m_current)
        return;
    m_current->setFocus();
    // The cursor goes to the end of the note whenever its tab is selected, not just on opening.
    m_current->editor()->moveCursor(QTextCursor::End);
}

void NoteEditor::tabChanged(QWidget *page)
{
    m_current = qobject_cast<NoteTab *>(page);
    focusCurrentPage();
    enableSave();
}

void NoteEditor::enableSave()
{
    // A placeholder is read-only and unmodified, so it leaves saving disabled.
    m_saveAction->setEnabled(m_current && m_current->isModified());
}

bool NoteEditor::save()
{
    if (!m_current)
        return false;
    // Asked before anything is sent: a refusal returns false with the page still modified, and
    // closeCurrentPage() then keeps it open.
    if (!storedtext::confirmStore(this, storedtext::lostCharacters(m_current->note().text)))
        return false;
    if (NoteManager *notes = StatusObjects::noteManager)
        notes->putNote(m_current->note());
    // Cleared on sending, without waiting for the reply. If the server changed characters,
    // noteStored() adjusts the page later.
    m_current->setModified(false);
    enableSave();
    return true;
}

// Empties the editor alone; the stored note stays as it is until save().
void NoteEditor::clear()
{
    if (m_current)
        m_current->editor()->clear();
}

void NoteEditor::insertTimestamp()
{
    if (!m_current)
        return;
    QTextEdit *editor = m_current->editor();
    QTextCursor cursor = editor->textCursor();
    // The stamp goes in front of the current paragraph even if the cursor is in its middle,
    // because my_syntax colours "***" only at a paragraph's start. The cursor ends up after the
    // blank line, before the old text.
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.insertText(QStringLiteral("*** ") +
                      GlobalObjects::currentDateTime().toString(QStringLiteral("ddd dd.MM.yyyy hh:mm")) +
                      QStringLiteral("\n\n"));
    editor->setTextCursor(cursor);
}

void NoteEditor::quit()
{
    closeCurrentPage();
}

// Returns false if the page stays open, which closeEvent() uses to stop closing the window.
bool NoteEditor::closeCurrentPage()
{
    if (!m_current)
        return false;
    // Brings the page to the front so the user sees the note in question; closeEvent() may have
    // picked one in the background.
    m_tabs->setCurrentWidget(m_current);
    if (m_current->isModified()) {
        const ContactObject &c = m_current->contact();
        m_confirm->setText(
            tr("save_confirm")
                .replace(QLatin1String("%1"), composeName(c.name, c.firstname, QString(), true)));
        const int answer = m_confirm->exec();
        m_confirm->hide();
        if (answer == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Yes && !save())
            return false;
    }
    // Drops the cached note so that the next opening asks the server again. This must precede
    // removeCurrentPage(), which destroys the note passed here.
    if (NoteManager *notes = StatusObjects::noteManager)
        notes->removeNote(m_current->note());
    removeCurrentPage();
    return true;
}

void NoteEditor::removePage(NoteTab *page)
{
    m_pages.removeOne(page);
    // Cleared before the tab goes, so that m_current never points to the deleted page. Removing
    // the current tab lets tabChanged() choose a neighbour; the lookup at the end covers the case
    // where no such signal came.
    if (m_current == page)
        m_current = nullptr;
    m_tabs->removeTab(m_tabs->indexOf(page));
    // removeTab() takes the page out of the tab widget but does not delete it.
    delete page;
    if (!m_current)
        m_current = qobject_cast<NoteTab *>(m_tabs->currentWidget());
}

void NoteEditor::removeCurrentPage()
{
    if (!m_current)
        return;
    removePage(m_current);
    enableSave();
    // While closeEvent() is emptying the list, the window is already closing and must not call
    // close() again.
    if (m_pages.isEmpty() && !m_inCloseEvent)
        close();
}

void NoteEditor::closeEvent(QCloseEvent *event)
{
    m_inCloseEvent = true;
    // Each successful pass removes the first page, which ends the loop. With three pages and
    // Cancel at the second, the first is gone and two remain.
    while (!m_pages.isEmpty()) {
        m_current = m_pages.first();
        if (!closeCurrentPage()) {
            m_inCloseEvent = false;
            event->ignore();
            return;
        }
    }
    m_inCloseEvent = false;
    // A widget can be shown and closed again, but its owner is told just once.
    if (!m_closedReported) {
        m_closedReported = true;
        emit noteEditorClosed();
    }
    event->accept();
}
