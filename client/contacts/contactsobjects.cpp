/*
 * Answers contact look-ups by number or by source and id, running an
 * InformationActionGetContactInfo on the shared object cache unless the contact can be built on
 * the spot.
 */
#include "client/contacts/contactsobjects.h"

#include "client/contacts/info_contact.h"
#include "client/core/globalobjects.h"

WhoIsManager *ContactsObjects::whoIsManager = nullptr;
ReminderManager *ContactsObjects::reminderManager = nullptr;

ContactObject ContactsObjects::emptyContact()
{
    return ContactObject(true, QStringLiteral("devezer"));
}

ContactObject ContactsObjects::contactForNumber(const QString &number, bool internal)
{
    // Tested before the empty number, so an internal call never reaches the cache look-up, even
    // with an empty number.
    if (internal) {
        ContactObject c(false, QStringLiteral("devezer"));
        c.internal = 1;
        c.name = GlobalObjects::extensionLabel(number, false);
        c.setPicture(GlobalObjects::extensionPixmap50(number));
        c.addComm(number, true, QStringLiteral("fon"), QStringLiteral("internal"), QString(), false, 0);
        return c;
    }
    // Returns early so that no look-up is run for a caller without a number.
    if (number.isEmpty())
        return emptyContact();
    return InformationActionGetContactInfo(GlobalObjects::objectCache, number).exec();
}

ContactObject ContactsObjects::contactForId(const QString &source, const QString &id)
{
    return InformationActionGetContactInfo(GlobalObjects::objectCache, source, id).exec();
}
