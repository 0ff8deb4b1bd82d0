// The reminders of the logged-in user on the server.  This holds the part
// the telephony views use: storing a reminder, without waiting for the
// server's answer.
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
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  private:
    int m_requestKind = 0;
};
