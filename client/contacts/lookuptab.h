// The lookup tab of the main window: a search field over a result list of
// contacts with their numbers, and the actions on the selected contact or
// number.  The tab itself dials, edits and stores nothing: it keeps the
// current selection (a contact and the index of its communication, -1 for
// the contact as a whole) and asks the main window through its signals.
// Contacts can be dragged out of the list and dropped onto it.  The dial
// keys and buttons act on what the search field holds when they are used:
// a search still waiting for the typing to pause runs first.  Whenever
// the program gives the search field the focus (F5, the tabs coming back
// after a link loss, a tab switch, the window activated after the field
// lost its place), its text is selected: the next key typed replaces it.
// Only a click, a closed menu (of the menu bar too), or the window coming
// back to a field the user left keep the cursor where it was.  Text typed
// or pasted on the result list goes into the search field as a new
// number.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/contacts/whoismanager.h"

#include <QWidget>

class DropContactQueryList;
class QMenu;
class QToolButton;
class QvxtAction;
class WhoIsSearchDialog;

class LookupTab : public QWidget
{
    Q_OBJECT
  public:
    explicit LookupTab(QWidget *parent = nullptr, const char *name = nullptr, Qt::WindowFlags flags = {});

    DropContactQueryList *resultList() const { return m_list; }
    WhoIsSearchDialog *searchField() const { return m_search; }
    // The redial menu comes from the telephony library, which builds on this
    // one: the main window makes it, hands it in and wires its reDial() to
    // repeat().  It opens as soon as the redial button is pressed.
    void setRepeatMenu(QMenu *menu);
    QMenu *repeatMenu() const { return m_repeatMenu; }
    const ContactObject &currentContact() const { return m_contact; }
    int currentIndex() const { return m_index; }

    QvxtAction *reminderAction() const { return m_reminder; }
    QvxtAction *dialAction() const { return m_dial; }
    QvxtAction *redialAction() const { return m_redial; }
    QvxtAction *stapleDialAction() const { return m_stapleDial; }
    QvxtAction *noteAction() const { return m_note; }
    QvxtAction *editContactAction() const { return m_editContact; }
    QvxtAction *addBookmarkAction() const { return m_addBookmark; }
    QvxtAction *assignImageAction() const { return m_assignImage; }
    QvxtAction *editNumberAction() const { return m_editNumber; }
    QvxtAction *copyNumberAction() const { return m_copyNumber; }

  public slots:
    void setText(const QString &text);
    // The text put there for the user to change (edit number): the focus
    // with the cursor at its end, nothing selected.
    void editText(const QString &text);
    void createMyDragObject(const ContactObject &contact, int index);
    void repeat(const ContactObject &contact, int index);
    // Selects the search field's text and gives the field the focus.
    void selectInput();
    // The user opened the tab anew: the result row he chose is forgotten.
    void showAnew();
    void update();

  protected slots:
    void addressSelected(int index);
    void showPopup(const ContactObject &contact, int index);
    void entrySelectedDoubleClick(const ContactObject &contact, int index);
    void entrySelected(const ContactObject &contact, int index);
    void addBookmarkSlot();
    void assignImageSlot();
    void dialSlot();
    void stapleDial();
    void openReminder();
    void openEdit();
    void editContact();
    void disableButtons();
    void editNumber();
    void copyNumber();
    // Return and Enter: the search the typed text still waits for runs at
    // once, then the dial action acts when it is on, unless the selection
    // is still the one from before selectInput().
    void dialTyped();

  signals:
    void dial(const ContactObject &contact, int index);
    void newNoteEdit(ContactObject &contact, int index);
    void editContact(const ContactObject &contact);
    void createContact(ContactObject &contact, int index);
    void createReminder(const ContactObject &contact);
    void addBookmark(const ContactObject &contact, const QString &number);
    void assignImage(const QString &id);
    void editNumber(const QString &number);
    void ignoreClipboardOnce();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Escape and Down typed into the search input act as in the tab; the
    // focus entering the result list makes its selection current again.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void makeCurrent(const ContactObject &contact, int index);
    // Emits dial() for the current contact and number, if a number is current.
    void dialCurrent();
    void copyToClipboard(const QString &text);
    // Escape and Down; false for other keys.
    bool tabKey(int key);
    // Keeps the search field's selection rule (see the top of this file).
    void inputFocusEvent(QEvent *event);

    QvxtAction *m_reminder;
    QvxtAction *m_dial;
    QvxtAction *m_redial;
    QvxtAction *m_stapleDial;
    QvxtAction *m_note;
    QvxtAction *m_editContact;
    QvxtAction *m_addBookmark;
    QvxtAction *m_assignImage;
    QvxtAction *m_editNumber;
    QvxtAction *m_copyNumber;
    int m_index = -1;
    ContactObject m_contact;
    DropContactQueryList *m_list;
    WhoIsSearchDialog *m_search;
    QMenu *m_repeatMenu = nullptr;
    QToolButton *m_redialButton = nullptr;
    // Set by selectInput(), cleared by the next search or the focus going
    // into the list: Return then has no new number to dial.
    bool m_selectionIsOld = false;
    // The search field lost the focus with the window (or to a menu) and
    // was not hidden since: its focus coming back with the window is the
    // user's place, kept as it was.
    bool m_inputLeftWithWindow = false;
};
