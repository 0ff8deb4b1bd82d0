// The reminders tab of the main window.  This holds the part the main
// window wires: the signals it relays and the slots it calls; the list
// itself is filled once the reminder manager keeps the server's list.
#pragma once

#include <QWidget>

class ContactObject;
class QTreeWidget;
class ReminderObject;

class ReminderListTab : public QWidget
{
    Q_OBJECT
  public:
    explicit ReminderListTab(QWidget *parent = nullptr, const char *name = nullptr);

    void focusList();
    QTreeWidget *list() const { return m_list; }

  public slots:
    void update();

  signals:
    void createReminder(const ContactObject &contact);
    void editReminder(ReminderObject &reminder);
    void dial(const ContactObject &contact, int index);
    void disconnect();
    void newNoteEdit(ContactObject &contact, int index);
    void createContact(ContactObject &contact, int index);
    void editContact(const ContactObject &contact);

  private:
    QTreeWidget *m_list;
};
