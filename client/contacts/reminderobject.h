// A reminder: call this number, of this contact, at this time.  The record
// the server keeps in its contact database; a new one has id -1.
//
// The SOAP struct travels with its date as ISO 8601 text (local time, no
// zone).  Reading completes a contact the server did not store: the number
// becomes its one "fon"/"business" communication, and an internal number
// ("#21") makes it the named, known extension.
#pragma once

#include "client/contacts/contactobject.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <xmlrpc.h>

class ReminderObject
{
  public:
    ReminderObject() = default;
    ReminderObject(const QString &comment, const QString &user, const QDateTime &due_on,
                   const QString &number, const ContactObject &contact);
    ReminderObject(const QString &comment, const QString &user, const QDateTime &due_on,
                   const QString &number);
    explicit ReminderObject(const ContactObject &contact);

    // The SOAP struct, members in the server's order; "created_by" is
    // always the current login's user.
    XMLRPC_VALUE toXmlrpc(XMLRPC_VALUE value) const;
    XMLRPC_VALUE fromXmlrpc(XMLRPC_VALUE value);

    int reminder_id = -1;
    QString comment;
    QString number;
    QString user;
    QString created_by;
    QDateTime due_on;
    ContactObject contact{false, QStringLiteral("devezer")};
};

using ReminderObjectArray = QList<ReminderObject>;
