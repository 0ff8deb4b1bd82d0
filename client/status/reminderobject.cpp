/*
 * Writes a reminder into an XML-RPC value the caller supplies and hands the same value back.
 */
#include "client/status/reminderobject.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

XMLRPC_VALUE ReminderObject::toXmlrpc(XMLRPC_VALUE value) const
{
    // The value must be a struct before named members can be added.
    XMLRPC_SetIsVector(value, xmlrpc_vector_struct);
    xmlrpcSetInt(xmlrpcAddMember(value, "reminder_id"), reminder_id);
    xmlrpcSetQString(xmlrpcAddMember(value, "created_by"), GlobalObjects::serverUser());
    xmlrpcSetQString(xmlrpcAddMember(value, "user"), user);
    xmlrpcSetQString(xmlrpcAddMember(value, "id"), contact.id);
    xmlrpcSetQString(xmlrpcAddMember(value, "number"), number);
    // Local time as text, no zone; the date is a string on the wire.
    xmlrpcSetQString(xmlrpcAddMember(value, "due_on"),
                     due_on.isValid() ? due_on.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString());
    xmlrpcSetQString(xmlrpcAddMember(value, "comment"), comment);
    return value;
}
