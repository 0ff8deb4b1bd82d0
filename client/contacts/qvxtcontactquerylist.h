// The result list of a contact lookup: one row per contact with one child
// row per communication, filled as the sources answer (each in turn), and
// signals telling the owner which contact and number index (-1 for the
// contact itself) the user selects, right-clicks, double-clicks or starts
// to drag.  A single number is shown at once as its own row: an extension
// ("#21") is never looked up; an unknown number keeps its row, selected,
// unless a source knows that very number (stored numbers that merely
// contain the digits are listed below it).  Reports of an earlier query are
// ignored by id.  A contact or number the user chose stays chosen while the
// same search runs again (a contact changed) and its results come anew; a
// new search starts without a choice.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/contacts/whoismanager.h"

#include <QPoint>
#include <QTreeWidget>

class ChosenRow;

class ContactQueryListItem : public QTreeWidgetItem
{
  public:
    explicit ContactQueryListItem(QTreeWidget *list) : QTreeWidgetItem(list) {}
    ContactQueryListItem(QTreeWidget *list, QTreeWidgetItem *after) : QTreeWidgetItem(list, after) {}
    ContactQueryListItem(QTreeWidgetItem *parent, QTreeWidgetItem *after) : QTreeWidgetItem(parent, after) {}
    virtual const char *typeName() const { return "ContactQueryListItem"; }
};

class ContactItem : public ContactQueryListItem
{
  public:
    ContactItem(QTreeWidget *list, QTreeWidgetItem *after, const QPixmap &picture,
                const ContactObject &contact);
    const char *typeName() const override { return "ContactItem"; }
    ContactObject contact;
};

class CommunicationItem : public ContactQueryListItem
{
  public:
    CommunicationItem(ContactItem *parent, QTreeWidgetItem *after, const QPixmap &picture, int index);
    const char *typeName() const override { return "CommunicationItem"; }
    int index;
};

class QvxtContactQueryList : public QTreeWidget
{
    Q_OBJECT
  public:
    explicit QvxtContactQueryList(QWidget *parent = nullptr, const char *name = nullptr);

    void showResults(const ContactObjectArray &results, bool firstHit, bool done, int total);
    int currentRequestId() const { return m_requestId; }
    // Opening: contact rows stay open while alwaysOpen is set.
    void setOpen(QTreeWidgetItem *item, bool open);

    // The user opened the lookup anew: the row he chose is no choice any
    // more for the answers still to come.
    void showAnew();

  public slots:
    void query(const QStringList &sources, const WhoIsSearchCondList &conditions);
    void query();
    void right_button_click(QTreeWidgetItem *item);
    void left_button_double_click(QTreeWidgetItem *item);
    void selection_changed(QTreeWidgetItem *item);
    void check_selected(QTreeWidgetItem *item, const QPoint &pos, int column);
    void whoIsResult(WhoIsRequest *request);
    void clear();

  signals:
    void new_content();
    void nothing_selected();
    void entry_selected(const ContactObject &contact, int index);
    void entry_selected_right_click(const ContactObject &contact, int index);
    void entry_selected_double_click(const ContactObject &contact, int index);
    void no_entry_found();
    void create_drag_object(const ContactObject &contact, int index);

  protected:
    // A contact dropped onto the list, shown alone: the typed number and
    // its pending lookup no longer apply.
    void showDropped(const ContactObject &contact);
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    // The contact and index a row stands for; false for placeholders.
    static bool rowContact(QTreeWidgetItem *item, ContactObject &contact, int &index);
    void addPlaceholder(const QString &key);

    QPixmap m_contactIcon;
    QPixmap m_numberIcon;
    QString m_numberText;
    bool m_internalNumber = false;
    bool m_unknownNumber = false;
    bool m_alwaysOpen = true;
    QPoint m_pressPos;
    bool m_pressed = false;
    ContactObject m_dragContact{true, QStringLiteral("devezer")};
    int m_dragIndex = -1;
    int m_requestId = -1;
    QTreeWidgetItem *m_lastItem = nullptr;
    ChosenRow *m_chosen;
    QStringList m_sources;
    WhoIsSearchCondList m_conditions;
};

// The lookup tab's list: accepts dropped contacts and keeps its column
// layout in "window:lookup_header".
class DropContactQueryList : public QvxtContactQueryList
{
    Q_OBJECT
  public:
    explicit DropContactQueryList(QWidget *parent = nullptr);
    ~DropContactQueryList() override;

  protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
