/*
 * Converts a reminder to and from its XML-RPC struct. The two directions are not mirror images:
 * sending writes just the contact's id and takes the creator from the session, while reading
 * expects a whole contact struct and the stored creator.
 */
#include "client/contacts/reminderobject.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

// reminder_id keeps its default of -1 and created_by stays empty; neither is set by a constructor.
ReminderObject::ReminderObject(const QString &comment, const QString &user, const QDateTime &due_on,
                               const QString &number, const ContactObject &contact)
    : comment(comment), number(number), user(user), due_on(due_on), contact(contact)
{
}

ReminderObject::ReminderObject(const QString &comment, const QString &user, const QDateTime &due_on,
                               const QString &number)
    : comment(comment), number(number), user(user), due_on(due_on)
{
}

ReminderObject::ReminderObject(const ContactObject &contact) : contact(contact) {}

XMLRPC_VALUE ReminderObject::toXmlrpc(XMLRPC_VALUE value) const
{
    XMLRPC_SetIsVector(value, xmlrpc_vector_struct);
    xmlrpcSetInt(xmlrpcAddMember(value, "reminder_id"), reminder_id);
    xmlrpcSetQString(xmlrpcAddMember(value, "created_by"), GlobalObjects::serverUser());
    xmlrpcSetQString(xmlrpcAddMember(value, "user"), user);
    // Changes made to the contact's other fields do not travel with the reminder.
    xmlrpcSetQString(xmlrpcAddMember(value, "id"), contact.id);
    xmlrpcSetQString(xmlrpcAddMember(value, "number"), number);
    // Local time as text, no zone; the date is a string on the wire.
    xmlrpcSetQString(xmlrpcAddMember(value, "due_on"),
                     due_on.isValid() ? due_on.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString());
    xmlrpcSetQString(xmlrpcAddMember(value, "comment"), comment);
    return value;
}

XMLRPC_VALUE ReminderObject::fromXmlrpc(XMLRPC_VALUE value)
{
    // Fields are reset before their members are read, so a reused object starts without the
    // earlier reminder's values.
    reminder_id = -1;
    xmlrpcGetInt(xmlrpcMember(value, "reminder_id"), reminder_id);
    comment.clear();
    number.clear();
    user.clear();
    created_by.clear();
    xmlrpcReadString(xmlrpcMember(value, "comment"), comment);
    xmlrpcReadString(xmlrpcMember(value, "number"), number);
    contact = ContactObject(true, QStringLiteral("devezer"));
    contact.fromXmlrpc(xmlrpcMember(value, "contact"));
    xmlrpcReadString(xmlrpcMember(value, "user"), user);
    xmlrpcReadString(xmlrpcMember(value, "created_by"), created_by);
    QString due;
    xmlrpcReadString(xmlrpcMember(value, "due_on"), due);
    due_on = due.isEmpty() ? QDateTime() : QDateTime::fromString(due, Qt::ISODate);
    // Text that does not parse ends up like an empty date, and ReminderManager::checkDue skips
    // such a reminder.
    if (!due_on.isValid())
        due_on = QDateTime();

    // Needs both number and contact to be read already. For "#21" the contact gets that number as
    // its communication, then the extension's label as its name; without a number it stays as
    // read.
    if (contact.id == QLatin1String("-1") && !number.isEmpty()) {
        contact.addComm(number, true, QStringLiteral("fon"), QStringLiteral("business"), QString(), 0, 0);
        if (number.startsWith(u'#')) {
            contact.internal = 1;
            contact.name = GlobalObjects::extensionLabel(number, false);
            contact.unknown = false;
        }
    }
    return value;
}
