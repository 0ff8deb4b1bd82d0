// The contacts library's global objects and the contact look-ups.  The
// caller lookup and reminder managers are created once by the client's
// start-up (client/jxclient/main.cpp), which sets these pointers and clears
// them before it frees the objects.  Null while none is made (in tests that
// do without one); every user checks.
#pragma once

#include "client/contacts/contactobject.h"

#include <QString>

class ReminderManager;
class WhoIsManager;

class ContactsObjects
{
  public:
    static WhoIsManager *whoIsManager;
    static ReminderManager *reminderManager;

    // Contacts through the contact cache (info_contact.h).  An internal
    // number is answered from the extension's label and picture, an empty
    // one with the empty contact.
    static ContactObject contactForNumber(const QString &number, bool internal);
    static ContactObject contactForId(const QString &source, const QString &id);
    static ContactObject emptyContact();
};
