// The row a user chose on a list that refreshes under him (entries added,
// removed or reloaded), kept by the entry it shows and not by its place.
// A choice is a key press or a mouse press on the list (typed text and
// pastes, the middle button's among them, are handed on and choose
// nothing); the program moving the current row is none.  Only the user
// showing the list anew (his key or click that opens it) forgets the
// choice, through showAnew(); a window the window manager restores, or a
// list the program hides and shows again (at a log-in after a lost
// connection), keeps it.
//
// The owner brackets every refresh: hold() before the rows change, then
// restore() after; restore() makes the chosen entry's rows selected and
// current again and tells whether there was one, so the owner chooses for
// the user (the newest row, say) only where he has chosen nothing.
#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

class ChosenRow : public QObject
{
    Q_OBJECT
  public:
    // The entry a row shows; an invalid value for a row that shows none.
    using Key = std::function<QVariant(const QTreeWidgetItem *)>;

    ChosenRow(QTreeWidget *list, Key key);

    // Whether the user has chosen a row since the list showed.
    bool userChose() const { return m_touched || m_held; }
    // Notes the entries the user's choice stands on; call before the rows
    // change.
    void hold();
    // Selects the held entries' rows again and makes the chosen one
    // current; false when the user chose nothing or the chosen entry is
    // gone, which forgets the choice unless forgetIfGone is false (a list
    // whose rows come in turns may show it later).
    bool restore(bool forgetIfGone = true);
    void forget();
    // The user opened the list anew: a choice he held is forgotten, and
    // forgotten() tells the owner.
    void showAnew();
    // The program moved the current row for the user (the row after the
    // ones he deleted): it is his choice if he had one.
    void takeCurrent();

  signals:
    // The user opened the list anew while a choice was held; it is gone.
    void forgotten();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QTreeWidgetItem *find(const QVariant &key) const;

    QTreeWidget *m_list;
    Key m_key;
    // The user pressed a key or a button on the list since the last hold().
    bool m_touched = false;
    bool m_held = false;
    QVariant m_current;
    QList<QVariant> m_selected;
};
