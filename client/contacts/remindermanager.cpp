/*
 * Keeps a local copy of the reminder list in step with the server. Each request is built by
 * newCall, which tags the client object with its kind; soapResult reads the tag back and either
 * asks for a fresh list or replaces m_list and checks what is due. Replies and faults both restart
 * the one timer that drives the next reload.
 */
#include "client/contacts/remindermanager.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

#include <QTimer>

namespace
{
const char *const kKindProperty = "reminderRequestKind";

// The reply's reminder array: the value itself, or the array the reply
// wraps in a struct.  Anything else reads as no reminders.
XMLRPC_VALUE reminderArray(XMLRPC_VALUE data)
{
    if (data && XMLRPC_GetValueType(data) == xmlrpc_vector &&
        XMLRPC_GetVectorType(data) == xmlrpc_vector_struct) {
        // A member named "reminder" is preferred; without one the struct's first member is taken,
        // whatever its name.
        XMLRPC_VALUE inner = xmlrpcMember(data, "reminder");
        if (!inner)
            inner = XMLRPC_VectorRewind(data);
        return inner && XMLRPC_GetValueType(inner) == xmlrpc_vector &&
                       XMLRPC_GetVectorType(inner) == xmlrpc_vector_array
                   ? inner
                   : nullptr;
    }
    return data;
}

// Start value of both due marks, early enough that any later reminder counts as unacknowledged.
QDateTime epoch()
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0));
}
} // namespace

ReminderManager::ReminderManager(QObject *parent)
    : QObject(parent), m_latestDue(epoch()), m_acknowledgedDue(epoch()), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &ReminderManager::updateReminderObjectArray);
    // The constructor sends nothing: unless updateReminderObjectArray is called sooner, the first
    // load comes after 30 s.
    m_timer->start(kRefreshMs);
}

QvxtSoapClient *ReminderManager::newCall(const char *method, RequestKind kind)
{
    m_requestKind = kind;
    auto *call = new QvxtSoapClient(GlobalObjects::soapUrl(), QString::fromLatin1(method), this);
    call->setProperty(kKindProperty, int(kind));
    xmlrpcSetQString(call->param("sid"), GlobalObjects::sessionId());
    return call;
}

void ReminderManager::putReminder(const ReminderObject &reminder)
{
    QvxtSoapClient *call = newCall("contactPutReminder", Store);
    reminder.toXmlrpc(call->param("reminder"));
    call->call();
}

void ReminderManager::deleteReminder(int reminder_id)
{
    QvxtSoapClient *call = newCall("contactDeleteFromReminderList", Delete);
    xmlrpcSetInt(call->param("reminder_id"), reminder_id);
    call->call();
}

void ReminderManager::updateReminderObjectArray()
{
    newCall("contactGetReminderList", List)->call();
}

void ReminderManager::acknowledgeDue()
{
    // Takes the latest due time already counted, not the current time, so a reminder that fell due
    // since the last check is still reported.
    m_acknowledgedDue = m_latestDue;
}

void ReminderManager::soapResult(QvxtSoapClient *client)
{
    // A null client or one without the property gives 0, which is None and only restarts the
    // timer.
    const int kind = client ? client->property(kKindProperty).toInt() : None;
    if (kind == Store || kind == Delete) {
        updateReminderObjectArray();
    } else if (kind == List) {
        // A missing value or a single value reads as an empty array.
        xmlrpcReadArray(reminderArray(client->resultData()), m_list);
        emit update();
        checkDue();
    }
    m_timer->start(kRefreshMs);
}

void ReminderManager::soapFault(QvxtSoapClient *)
{
    m_timer->start(kRefreshMs);
}

void ReminderManager::checkDue()
{
    const QDateTime now = GlobalObjects::currentDateTime();
    int count = 0;
    for (const ReminderObject &r : std::as_const(m_list)) {
        if (!r.due_on.isValid())
            continue;
        // With 09:00 acknowledged and a clock of 10:00, reminders due at 09:30 and 10:00 count,
        // those at 09:00 and 10:05 do not.
        if (r.due_on <= now && r.due_on > m_acknowledgedDue) {
            ++count;
            if (r.due_on > m_latestDue)
                m_latestDue = r.due_on;
        }
    }
    emit remindersDue(count);
}
