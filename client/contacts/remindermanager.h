// The reminders of the logged-in user, as the server keeps them.  The one
// manager loads the list on login and every 30 s after the last reply,
// stores and deletes reminders (each followed by a reload), and after every
// fresh list reports how many reminders have fallen due since the user
// last acknowledged them (remindersDue, also 0).
//
// Each request carries its own kind, so a reply is handled as the answer to
// the request it belongs to even when a timer reload overlaps a store.  The
// due check reads the client's one clock (GlobalObjects::currentDateTime).
#pragma once

#include "client/contacts/reminderobject.h"

#include <QDateTime>
#include <QObject>

class QTimer;
class QvxtSoapClient;

class ReminderManager : public QObject
{
    Q_OBJECT
  public:
    enum RequestKind { None = 0, Store = 1, List = 2, Delete = 3 };
    static constexpr int kRefreshMs = 30000;

    explicit ReminderManager(QObject *parent = nullptr);

    // Sends contactPutReminder with the session id and the reminder.
    void putReminder(const ReminderObject &reminder);
    // Sends contactDeleteFromReminderList with the session id and the id.
    void deleteReminder(int reminder_id);
    ReminderObjectArray reminders() const { return m_list; }
    void acknowledgeDue();

    // The kind of the request sent last.
    int requestKind() const { return m_requestKind; }
    QDateTime latestDue() const { return m_latestDue; }
    QDateTime acknowledgedDue() const { return m_acknowledgedDue; }
    QTimer *refreshTimer() const { return m_timer; }

  public slots:
    // Sends contactGetReminderList with the session id.
    void updateReminderObjectArray();
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  signals:
    void update();
    void remindersDue(int count);

  private:
    QvxtSoapClient *newCall(const char *method, RequestKind kind);
    void checkDue();

    ReminderObjectArray m_list;
    int m_requestKind = None;
    QDateTime m_latestDue;
    QDateTime m_acknowledgedDue;
    QTimer *m_timer;
};
