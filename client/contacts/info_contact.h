// The contacts behind telephone numbers, kept in the object cache under the
// key "contactInfos".  A query is answered at once: from the cache, or for
// a number not yet known with a placeholder (named by the number) while a
// caller lookup runs in the background.  When a result arrives the cache
// announces "contact" and the views ask again.  Entries turn stale 300 s
// after they were stored; a stale entry is still answered and refreshed by
// one background lookup.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/core/qvxtobjectcache.h"

#include <QDateTime>
#include <QHash>
#include <QObject>

#include <memory>

class WhoIsRequest;

class ContactWrapper : public ContactObject
{
  public:
    static constexpr int kLifetimeSeconds = 300;

    explicit ContactWrapper(const ContactObject &contact);
    void touch();
    bool pending() const { return m_pending; }
    void setPending(bool pending) { m_pending = pending; }
    QDateTime expiry() const { return m_expiry; }

  private:
    bool m_pending = false;
    QDateTime m_expiry;
};

class InformationItemContactInfos : public QvxtObjectCacheItem
{
    Q_OBJECT
  public:
    static constexpr const char *kKey = "contactInfos";

    explicit InformationItemContactInfos(QvxtObjectCache *cache);
    ~InformationItemContactInfos() override;

    static void invalidate(QvxtObjectCache *cache);
    static void forget(QvxtObjectCache *cache, const QString &source, const QString &id);

    ContactWrapper *find(const QString &key) const;
    void store(const QString &key, const ContactObject &contact);
    void lookupNumber(const QString &number);
    void lookupId(const QString &source, const QString &id);
    void remove(const QString &key);
    int entries() const { return int(m_contacts.size()); }

  public slots:
    void whoIsResult(WhoIsRequest *request);

  private:
    // The result that names the request: for a number, the first contact
    // that holds that very number (ContactObject::telephoneIndex); for an
    // id, the first result.  None when no result qualifies.
    static const ContactObject *namedContact(WhoIsRequest *request);

    QHash<QString, ContactWrapper *> m_contacts;
};

class InformationActionGetContactInfo : public QvxtObjectCacheAction
{
    Q_OBJECT
  public:
    InformationActionGetContactInfo(QvxtObjectCache *cache, const QString &number);
    InformationActionGetContactInfo(QvxtObjectCache *cache, const QString &source, const QString &id);

    ContactObject exec();

    // The stand-in while nothing better is known: for a number, a contact
    // named by it with the number as a business telephone.
    static ContactObject placeholder(const QString &number, const QString &source, const QString &id);

  private:
    QString m_number;
    QString m_source;
    QString m_id;
};
