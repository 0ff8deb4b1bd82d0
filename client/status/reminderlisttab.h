// The reminders tab of the main window: one line per reminder of the
// manager's list (sorted by due time), under it one line per number of
// the reminder's contact.  The tab mirrors the manager on every update()
// and hands each user action to the main window as a signal.  A line or
// number the user chose stays chosen, by its reminder and number, through
// every refresh; where he has chosen none since the list showed, a refresh
// keeps the selection on its reminder while no line comes or goes, moves
// it to the line after a removed one, and to the newest line that came in.
#pragma once

#include "client/contacts/reminderobject.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>

class ChosenRow;
class QvxtAction;

class ReminderListBase : public QTreeWidgetItem
{
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    virtual bool isChild() const = 0;
};

class ReminderListItem : public ReminderListBase
{
  public:
    ReminderListItem(QTreeWidget *view, const ReminderObject &reminder);
    bool isChild() const override { return false; }
    // The time column sorts by the due time, not by its shown text.
    bool operator<(const QTreeWidgetItem &other) const override;
    QString key(int column) const;
    // Texts, icon, due flag and number lines, all made anew.
    void fill();

    ReminderObject reminder;
    bool due = false;
};

class ReminderListItemChild : public ReminderListBase
{
  public:
    ReminderListItemChild(ReminderListItem *parent, const ContactObject &contact, int index);
    bool isChild() const override { return true; }

    ContactObject contact;
    int index;
};

struct ReminderSelection {
    ReminderListItem *currentItem = nullptr;
    ReminderListItemChild *currentChild = nullptr;
    int selectedCount = 0;
};

class ReminderListTab : public QWidget
{
    Q_OBJECT
  public:
    explicit ReminderListTab(QWidget *parent = nullptr, const char *name = nullptr);
    ~ReminderListTab() override;

    void focusList();
    // The user opened the list anew: his choice is forgotten and the list
    // takes the keys.
    void showAnew();
    QTreeWidget *list() const { return m_list; }
    const ReminderSelection &selection() const { return m_selection; }
    QvxtAction *createAction() const { return m_create; }
    QvxtAction *editAction() const { return m_edit; }
    QvxtAction *dialAction() const { return m_dial; }
    QvxtAction *stapleAction() const { return m_staple; }
    QvxtAction *noteAction() const { return m_note; }
    QvxtAction *contactAction() const { return m_contact; }
    QvxtAction *deleteAction() const { return m_delete; }
    // The context menu's items, enabled like their actions.
    QList<QAction *> contextMenuItems();

  public slots:
    void update();
    void endDial();
    void resetCurrentChild(QTreeWidgetItem *item);
    void newNote();
    void openReminder();
    void editReminder();
    void dial();
    void dial(QTreeWidgetItem *item);
    void stapleDial();
    void dial(QTreeWidgetItem *item, int index);
    void setSelectedItem(QTreeWidgetItem *item);
    void deleteReminder();
    void createContact();
    void checkSelection();
    void doubleClicked(QTreeWidgetItem *item);
    void contextMenu(const QPoint &pos);

  signals:
    void createReminder(const ContactObject &contact);
    void editReminder(ReminderObject &reminder);
    void dial(const ContactObject &contact, int index);
    void disconnect();
    void newNoteEdit(ContactObject &contact, int index);
    void createContact(ContactObject &contact, int index);
    void editContact(const ContactObject &contact);
    // Text typed or pasted on the list (it has no type-ahead: Return dials
    // its row): the main window hands it to the lookup field.
    void typed(const QString &text);

  private:
    void enableActions();
    QMenu *buildMenu();

    QWidget *m_buttonBar;
    QTreeWidget *m_list;
    ChosenRow *m_chosen;
    QvxtAction *m_create;
    QvxtAction *m_edit;
    QvxtAction *m_dial;
    QvxtAction *m_staple;
    QvxtAction *m_note;
    QvxtAction *m_contact;
    QvxtAction *m_delete;
    ReminderSelection m_selection;
};
