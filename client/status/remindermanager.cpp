/*
 * Sends the SOAP calls that store a reminder or ask for the list, each with the current session
 * id, and turns the list's answer into update(). The last request's kind stays readable: 1 for
 * storing, 2 for the list.
 */
#include "client/status/remindermanager.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"
#include "client/status/reminderobject.h"

ReminderManager::ReminderManager(QObject *parent) : QObject(parent) {}

void ReminderManager::putReminder(const ReminderObject &reminder)
{
    m_requestKind = 1;
    auto *call = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactPutReminder"), this);
    xmlrpcSetQString(call->param("sid"), GlobalObjects::sessionId());
    reminder.toXmlrpc(call->param("reminder"));
    call->call();
}

void ReminderManager::updateReminderObjectArray()
{
    m_requestKind = 2;
    auto *call = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactGetReminderList"), this);
    xmlrpcSetQString(call->param("sid"), GlobalObjects::sessionId());
    call->call();
}

void ReminderManager::soapResult(QvxtSoapClient *client)
{
    // The answer to a stored reminder ends here without a signal.
    if (client && client->methodName() == QLatin1String("contactGetReminderList"))
        emit update();
}

void ReminderManager::soapFault(QvxtSoapClient *) {}
