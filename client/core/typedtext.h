// What a key press types, for lists that hand typed text on instead of
// jumping to the row it matches (a digit there is a number the user means to
// dial, not a search of the list).  A paste on such a list is typed text too:
// the list has no use for it, the number field has.
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QWidget;

// The text the key types; empty for a key that moves, acts or edits, and for
// a blank (the list's own key: it selects the row).
QString typedText(const QKeyEvent *event);

// Whether the key pastes (Ctrl+V, Shift+Insert and what else the platform
// names a paste).
bool isPasteKey(const QKeyEvent *event);

// Whether the mouse event is the middle button's paste of the selection
// (only where the platform has a selection).
bool isSelectionPaste(const QMouseEvent *event);

// What a paste puts on the number: the first line that holds text, its
// blanks made single; empty where none does.  Several lines never become one
// number made of them all.
QString pastedLine(const QString &text);

// The Paste entry of a line edit's standard context menu, null where the
// menu has none.
QAction *lineEditPasteAction(const QMenu *menu);

// Watches a list (and its viewport, when it is a scroll area) and hands on
// what the user types or pastes there as typed(): keys that type text, a
// paste key, and the middle button's paste of the selection where the
// platform has one.  The list never sees those events, so its own
// type-ahead cannot move the row Return dials.  The relay is a child of the
// list; its owner connects typed() to where typed text goes.
class TypedTextRelay : public QObject
{
    Q_OBJECT
  public:
    explicit TypedTextRelay(QWidget *list);

  signals:
    void typed(const QString &text);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // Hands on the clipboard's text (or the selection's), its first line;
    // an empty clipboard hands on nothing.
    void paste(bool selection);

    QWidget *m_list;
    QWidget *m_viewport = nullptr;
};
