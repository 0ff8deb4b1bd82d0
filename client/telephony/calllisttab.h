// The call journal page of the main window: a row of filters, a box that
// narrows the list to the missed calls, a sortable list with one row per
// journal entry, tool buttons, a context menu and shortcuts.  The tab never
// calls the server: it takes its entries from the call manager, writes the
// filter settings that make the manager reload, asks the manager to delete
// entries, and hands dialling, notes, reminders and contact editing to the
// main window by signals.
//
// Callers are looked up only for rows that are painted (a delegate marks a
// row on its first paint), each at most once until the object cache
// announces a change.  Deleted rows leave when the server has confirmed the
// delete; the first remaining row after the last deleted block becomes the
// current row.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/telephony/callobject.h"

#include <QList>
#include <QObject>
#include <QTreeWidget>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QToolButton;
class QTreeWidgetItem;
class CallListItem;
class ChosenRow;

// Lets a list row (no QObject) follow the object cache.
class CallListItemCO : public QObject
{
    Q_OBJECT
  public:
    explicit CallListItemCO(CallListItem *item);

  public slots:
    void update();

  private:
    CallListItem *m_item;
};

class CallListItem : public QTreeWidgetItem
{
  public:
    CallListItem(QTreeWidget *list, const CallObject &entry);
    ~CallListItem() override;

    void refresh();
    void refreshContact();
    void updateTexts();
    // Runs the caller look-up on the row's first paint.
    void aboutToPaint();
    bool isLookedUp() const { return m_lookedUp; }
    static QString durationText(int seconds);

    int entryId() const { return m_entryId; }
    const QString &number() const { return m_number; }
    const CallObject &entry() const { return m_entry; }
    ContactObject &contact() { return m_entry.contact; }
    QString iconName() const { return m_iconName; }

    bool operator<(const QTreeWidgetItem &other) const override;

  private:
    CallListItemCO *m_relay = nullptr;
    bool m_lookedUp = false;
    int m_entryId;
    QString m_number;
    QString m_name1;
    QString m_name2;
    QString m_lineText;
    CallObject m_entry;
    QString m_iconName;
};

class CallListTab : public QWidget
{
    Q_OBJECT
  public:
    explicit CallListTab(QWidget *parent = nullptr, const char *name = nullptr);
    ~CallListTab() override;

    void focusList();
    // The user opened the journal anew: his choice is forgotten (the
    // newest row is current) and the list takes the keys.
    void showAnew();
    QTreeWidget *list() const { return m_list; }
    CallListItem *currentRow() const { return m_current; }
    int selectedCount() const { return m_selectedCount; }
    QAction *action(const QString &name) const;
    QComboBox *directionBox() const { return m_direction; }
    QComboBox *reachedBox() const { return m_reached; }
    QComboBox *timeBox() const { return m_time; }
    QComboBox *inExtBox() const { return m_inExt; }
    QCheckBox *missedBox() const { return m_missed; }
    QWidget *filterRow() const { return m_filterRow; }
    QList<CallListItem *> rows() const { return m_items; }

  public slots:
    void update();
    void openReminder();
    void dial();
    void dial(QTreeWidgetItem *item);
    void startDial(const ContactObject &contact, int index);
    void stapleDial();
    void newNote();
    void editContact();
    void deleteCall();
    void setSelectedItem(QTreeWidgetItem *item);
    void checkSelection();
    void settingsChanged(const QString &group);
    void addNewEntry();
    void setMissedCallsBox(bool on);
    void enableFilter(bool on);
    void removeEntries(const QList<int> &ids);

  signals:
    void dial(const ContactObject &contact, int index);
    void newNoteEdit(ContactObject &contact, int index);
    void createReminder(const ContactObject &contact);
    void editContact(const ContactObject &contact);
    void createContact(ContactObject &contact, int index);
    void disconnect();
    // Text typed or pasted on the tab where nothing takes it (the list
    // has no type-ahead): the main window hands it to the lookup field.
    void typed(const QString &text);

  protected:
    void keyPressEvent(QKeyEvent *e) override;

  private slots:
    void saveSelect(const QString &text);
    void saveInExt(const QString &text);
    void saveReachedState(const QString &text);
    void saveTimeState(const QString &text);
    void contextMenu(const QPoint &pos);
    void setFirstItem();
    void copyNumber();
    void checkSelectionAfterEventLoop();
    void addressSelected(int id);

  private:
    void addRow(const CallObject &entry);
    // After the rows changed: the user's row again, else the newest.
    void restoreChoice();
    void updateActions();
    void updateContactAction();
    void saveFilter(QComboBox *box, const char *key, int &value, QString &text);
    // Hands on a key that types text; false for every other key.
    bool passTyped(QKeyEvent *e);

    QWidget *m_filterRow;
    QCheckBox *m_missed;
    QTreeWidget *m_list;
    ChosenRow *m_chosen;
    QAction *m_reminder;
    QAction *m_dial;
    QAction *m_stapleDial;
    QAction *m_note;
    QAction *m_contact;
    QAction *m_delete;
    QAction *m_copyNumber;
    QComboBox *m_direction;
    QComboBox *m_inExt;
    QComboBox *m_reached;
    QComboBox *m_time;
    QList<CallListItem *> m_items;
    CallListItem *m_current = nullptr;
    int m_directionValue = 0;
    int m_inExtValue = 0;
    int m_reachedValue = 0;
    int m_timeValue = 0;
    QString m_directionText;
    QString m_inExtText;
    QString m_reachedText;
    QString m_timeText;
    int m_selectedCount = 0;
    bool m_filterUpdating = false;
};
