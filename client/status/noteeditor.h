// The notes window: one tab page per contact, each editing that contact's
// note (NoteManager).  Notes are plain text; the editor never interprets
// markup, so a note holding "<b>x</b>" shows those characters.
//
// A page is either a placeholder, shown while the note is fetched and
// replaced when it arrives, or a note page; the page says which by its own
// flag.  Closing a page with unsaved text asks whether to save it; Cancel
// keeps the page (and the window) open.  A note holding characters the
// server cannot keep is stored only when the user says so; otherwise the
// page stays open for editing.  Closing the last page closes the
// window, which then emits noteEditorClosed() once; its owner disposes of it.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/status/noteobject.h"

#include <QList>
#include <QSyntaxHighlighter>
#include <QWidget>

class QMessageBox;
class QTabWidget;
class QTextEdit;
class QvxtAction;

// Paragraphs that begin with "***" (time stamps) are drawn blue.
class my_syntax : public QSyntaxHighlighter
{
    Q_OBJECT
  public:
    explicit my_syntax(QTextEdit *editor);
    // Formats one paragraph; returns the state passed on (always 0).
    int highlightParagraph(const QString &text, int endStateOfLastPara);

  protected:
    void highlightBlock(const QString &text) override;
};

class NoteTab : public QWidget
{
    Q_OBJECT
  public:
    // A note page; its editor shows the note's text.
    NoteTab(const NoteObject &note, const ContactObject &contact, QWidget *parent,
            const char *name = nullptr);
    // A placeholder while the contact's note is fetched.
    NoteTab(const ContactObject &contact, QWidget *parent, const char *name = nullptr);

    bool isPlaceholder() const { return m_placeholder; }
    QTextEdit *editor() const { return m_editor; }
    QString contactId() const { return m_contactId; }
    const NoteObject &note() const { return m_note; }
    const ContactObject &contact() const { return m_contact; }
    bool isModified() const;
    void setModified(bool modified);

  public slots:
    void setNoteText();

  private:
    QTextEdit *m_editor;
    QString m_contactId;
    NoteObject m_note;
    ContactObject m_contact;
    bool m_placeholder;
};

class NoteEditor : public QWidget
{
    Q_OBJECT
  public:
    explicit NoteEditor(QWidget *parent = nullptr, const char *name = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~NoteEditor() override;

    void openFor(const ContactObject &contact);

    QTabWidget *tabs() const { return m_tabs; }
    const QList<NoteTab *> &pages() const { return m_pages; }
    NoteTab *currentPage() const { return m_current; }
    QMessageBox *confirmBox() const { return m_confirm; }
    QvxtAction *saveAction() const { return m_saveAction; }
    QvxtAction *closeAction() const { return m_closeAction; }

  public slots:
    void receivedNoteObject(const NoteObject &note);
    // A save was stored: a page still holding the text sent shows the text
    // as the server keeps it.
    void noteStored(const NoteObject &note, const QString &sent);
    void setDummy();
    void insertTimestamp();
    void quit();
    void clear();
    // False when the user chose to edit the note again instead.
    bool save();
    void tabChanged(QWidget *page);
    void enableSave();

  signals:
    void noteEditorClosed();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    bool mayCreatePage(const ContactObject &contact);
    void showNote(const NoteObject &note, const ContactObject &contact);
    void showPageOf(const ContactObject &contact);
    void focusCurrentPage();
    bool closeCurrentPage();
    void removeCurrentPage();
    void removePage(NoteTab *page);

    ContactObject m_pending{true, QStringLiteral("devezer")};
    QvxtAction *m_stampAction;
    QvxtAction *m_saveAction;
    QvxtAction *m_clearAction;
    QvxtAction *m_closeAction;
    QTabWidget *m_tabs;
    QList<NoteTab *> m_pages;
    NoteTab *m_current = nullptr;
    QMessageBox *m_confirm;
    bool m_inCloseEvent = false;
    bool m_closedReported = false;
};
