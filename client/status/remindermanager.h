// The reminders of the logged-in user on the server.  This holds the part
// the telephony views and the start-up use: storing a reminder, without
// waiting for the server's answer, and asking for the list (update() once
// it arrives; the list itself is not kept yet).
#pragma once

#include <QObject>

class QvxtSoapClient;
class ReminderObject;

class ReminderManager : public QObject
{
    Q_OBJECT
  public:
    explicit ReminderManager(QObject *parent = nullptr);

    // Sends contactPutReminder with the session id and the reminder.
    void putReminder(const ReminderObject &reminder);
    int requestKind() const { return m_requestKind; }

  public slots:
    // Sends contactGetReminderList with the session id.
    void updateReminderObjectArray();
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  signals:
    void update();
    void remindersDue(int count);

  private:
    int m_requestKind = 0;
};
