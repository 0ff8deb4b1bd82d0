// A reminder: call this number, of this contact, at this time.  The record
// the server keeps in its contact database; a new one has id -1.
#pragma once

#include "client/contacts/contactobject.h"

#include <QDateTime>
#include <QString>

#include <xmlrpc.h>

class ReminderObject
{
  public:
    ReminderObject() = default;

    // The SOAP struct, members in the server's order; "created_by" is
    // always the current login's user.
    XMLRPC_VALUE toXmlrpc(XMLRPC_VALUE value) const;

    int reminder_id = -1;
    QString comment;
    QString number;
    QString user;
    QString created_by;
    QDateTime due_on;
    ContactObject contact{true, QStringLiteral("devezer")};
};
