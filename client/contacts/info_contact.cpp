/*
 * Answers contact queries from a hash held by one cache item and files the results of background
 * lookups there. exec() builds a key from the search conditions, copies out the entry or stores a
 * placeholder, and starts a lookup if one is due. The answer comes back through whoIsResult(),
 * which stores it under the request's condition text and then announces the change. Both sides
 * must therefore build their conditions the same way, or an answer lands under a key that exec()
 * does not ask for.
 */
#include "client/contacts/info_contact.h"

#include "client/contacts/contactsobjects.h"
#include "client/contacts/whoismanager.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"

#include <QDebug>

namespace
{

WhoIsSearchCondList numberConditions(const QString &number)
{
    WhoIsSearchCondList c;
    c.insert(QStringLiteral("number"), number);
    return c;
}

WhoIsSearchCondList idConditions(const QString &source, const QString &id)
{
    WhoIsSearchCondList c;
    c.insert(QStringLiteral("id"), id);
    c.insert(QStringLiteral("source"), source);
    return c;
}

} // namespace

ContactWrapper::ContactWrapper(const ContactObject &contact) : ContactObject(contact)
{
    touch();
}

// Restarts the lifetime: an entry touched at 10:00:00 expires at 10:05:00, and exec() still takes
// it as fresh at that very second because it compares with "<".
void ContactWrapper::touch()
{
    m_expiry = GlobalObjects::currentDateTime().addSecs(kLifetimeSeconds);
}

InformationItemContactInfos::InformationItemContactInfos(QvxtObjectCache *cache)
    : QvxtObjectCacheItem(cache, QLatin1String(kKey))
{
    m_contacts.reserve(17);
}

// The hash holds plain pointers that this item owns, so what find() hands out must not be kept
// beyond the item or a remove() of its key.
InformationItemContactInfos::~InformationItemContactInfos()
{
    qDeleteAll(m_contacts);
}

void InformationItemContactInfos::invalidate(QvxtObjectCache *cache)
{
    if (cache)
        cache->clearCacheForKey(QLatin1String(kKey));
}

// Drops only the entry filed under source and id; the same contact filed under a number stays
// until its own refresh. The change is announced even when no entry was held.
void InformationItemContactInfos::forget(QvxtObjectCache *cache, const QString &source, const QString &id)
{
    if (!cache)
        return;
    if (auto *item = qobject_cast<InformationItemContactInfos *>(cache->find(QLatin1String(kKey))))
        item->remove(idConditions(source, id).toString());
    cache->markChanged(QStringLiteral("contact"));
}

ContactWrapper *InformationItemContactInfos::find(const QString &key) const
{
    return m_contacts.value(key);
}

// An unknown key is harmless: take() then yields a null pointer, and deleting that does nothing.
void InformationItemContactInfos::remove(const QString &key)
{
    delete m_contacts.take(key);
}

void InformationItemContactInfos::store(const QString &key, const ContactObject &contact)
{
    if (ContactWrapper *entry = find(key)) {
        // Assigning through the base class replaces the contact data alone and keeps the wrapper
        // object, so expiry and pending mark have to be reset separately. Clearing the mark lets a
        // later expiry start a lookup again.
        static_cast<ContactObject &>(*entry) = contact;
        entry->touch();
        entry->setPending(false);
    } else {
        m_contacts.insert(key, new ContactWrapper(contact));
    }
}

void InformationItemContactInfos::lookupNumber(const QString &number)
{
    if (ContactsObjects::whoIsManager)
        ContactsObjects::whoIsManager->lookup(this, numberConditions(number), {},
                                              GlobalObjects::randomToken(), 0);
    setState(0);
}

void InformationItemContactInfos::lookupId(const QString &source, const QString &id)
{
    if (ContactsObjects::whoIsManager)
        ContactsObjects::whoIsManager->lookup(this, idConditions(source, id), {source},
                                              GlobalObjects::randomToken(), 0);
    setState(0);
}

// The pointer returned points into the request's own results, so it must be used or copied while
// the request exists.
const ContactObject *InformationItemContactInfos::namedContact(WhoIsRequest *request)
{
    const ContactObjectArray &results = request->results();
    const QString number = request->conditions().get(QStringLiteral("number"));
    // A null number marks a request made by id, where the first result is taken without a
    // comparison.
    if (number.isNull())
        return results.isEmpty() ? nullptr : &results.first();
    // The sources also answer with numbers that only begin with the
    // digits: those contacts are not the caller.
    for (const ContactObject &contact : results)
        if (contact.telephoneIndex(number) >= 0)
            return &contact;
    return nullptr;
}

void InformationItemContactInfos::whoIsResult(WhoIsRequest *request)
{
    qCDebug(lcClient) << ">> whoisresult";
    const QString key = request->conditionText();
    const ContactObject *found = namedContact(request);
    if (found) {
        qCDebug(lcClient).noquote()
            << QStringLiteral(">> info_contact >> found: %1 (%2)").arg(found->name, found->source);
        store(key, *found);
    }
    setState(1);
    // A lookup without a match also stores an entry, replacing a contact known before. This renews
    // the expiry and ends the pending state, so the next lookup for this key waits out a full
    // lifetime.
    if (!found) {
        const WhoIsSearchCondList &c = request->conditions();
        store(key, InformationActionGetContactInfo::placeholder(c.get(QStringLiteral("number")),
                                                                c.get(QStringLiteral("source")),
                                                                c.get(QStringLiteral("id"))));
    }
    // Announced only after the store, so that views asking again find the new entry.
    cache()->markChanged(QStringLiteral("contact"));
}

InformationActionGetContactInfo::InformationActionGetContactInfo(QvxtObjectCache *cache,
                                                                 const QString &number)
    : QvxtObjectCacheAction(cache), m_number(number)
{
}

InformationActionGetContactInfo::InformationActionGetContactInfo(QvxtObjectCache *cache,
                                                                 const QString &source, const QString &id)
    : QvxtObjectCacheAction(cache), m_source(source), m_id(id)
{
}

ContactObject InformationActionGetContactInfo::placeholder(const QString &number, const QString &source,
                                                           const QString &id)
{
    ContactObject c(true, QStringLiteral("devezer"));
    // Number "4711" without an id gives a contact named "4711" with that one number; otherwise
    // only id and source are filled in and no name is set.
    if (!number.isNull() && id.isNull()) {
        c.name = number;
        c.addComm(number, true, QStringLiteral("fon"), QStringLiteral("business"), QString(), false, 0);
    } else {
        c.id = id;
        c.source = source;
    }
    return c;
}

ContactObject InformationActionGetContactInfo::exec()
{
    ContactObject result(false, QStringLiteral("devezer"));
    if (!m_cache)
        return result;
    auto *item = qobject_cast<InformationItemContactInfos *>(
        m_cache->find(QLatin1String(InformationItemContactInfos::kKey)));
    if (!item)
        item = new InformationItemContactInfos(m_cache);
    // The number constructor leaves the id null, and that alone selects the kind of query; an
    // empty but non-null id still counts as an id.
    const bool byNumber = m_id.isNull();
    const QString key = (byNumber ? numberConditions(m_number) : idConditions(m_source, m_id)).toString();
    qCDebug(lcClient).noquote() << QStringLiteral(">> info_contact >> looking for key: %1").arg(key);
    bool lookup = false;
    if (ContactWrapper *entry = item->find(key)) {
        // Copied before any refresh starts, so the caller gets the stored data even when it is
        // stale.
        result = *entry;
        qCDebug(lcClient).noquote()
            << QStringLiteral(">> info_contact >> found %1 => %2").arg(key, entry->name);
        if (!entry->pending() && entry->expiry() < GlobalObjects::currentDateTime()) {
            qCDebug(lcClient).noquote() << QStringLiteral(">> info_contact >> refresh %1").arg(key);
            // Set before the lookup starts, so further queries for this key do not start a second
            // one; store() clears it when the answer arrives.
            entry->setPending(true);
            lookup = true;
        }
    } else {
        qCDebug(lcClient).noquote() << QStringLiteral(">> info_contact >> stand in for %1").arg(key);
        const ContactObject stand =
            byNumber ? placeholder(m_number, QString(), QString()) : placeholder(QString(), m_source, m_id);
        result = stand;
        // The placeholder is stored with a fresh expiry, so repeated queries within its lifetime
        // find it and start no further lookup.
        item->store(key, stand);
        lookup = true;
    }
    if (lookup) {
        if (byNumber)
            item->lookupNumber(m_number);
        else
            item->lookupId(m_source, m_id);
    }
    return result;
}
