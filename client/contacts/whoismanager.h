// The caller-lookup framework: a lookup asks the registered back ends
// (factories) in their order with a set of search conditions and delivers
// the contacts found to the receiver's slot whoIsResult(WhoIsRequest*).
// Mode 0 stops at the first back end that finds something.  A lookup
// starts on the next pass of the event loop and never blocks its caller.
#pragma once

#include "client/contacts/contactobject.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

// Search conditions by name, ordered by name; a missing name reads empty.
class WhoIsSearchCondList : public QMap<QString, QString>
{
  public:
    QString get(const QString &name) const { return value(name); }
    // name=value pairs in name order, joined with "|".
    QString toString() const;
};

// One back end of the lookups (server contact database, LDAP, ...).
class WhoIsFactory
{
  public:
    virtual ~WhoIsFactory() = default;
    virtual QString name() const = 0;
    // The contacts matching the conditions; empty when none or on failure.
    virtual QList<ContactObject> find(const WhoIsSearchCondList &conditions) = 0;
};

class WhoIsRequest : public QObject
{
    Q_OBJECT
  public:
    WhoIsRequest(int id, const WhoIsSearchCondList &conditions, const QStringList &sources,
                 const QString &token, int mode);

    int id() const { return m_id; }
    QString token() const { return m_token; }
    const QList<ContactObject> &results() const { return m_results; }
    const WhoIsSearchCondList &conditions() const { return m_conditions; }
    QString conditionText() const { return m_conditions.toString(); }

  public slots:
    void start();

  signals:
    void resultsAvailable(WhoIsRequest *request);

  private:
    int m_id;
    WhoIsSearchCondList m_conditions;
    QStringList m_sources;
    QString m_token;
    int m_mode;
    QList<ContactObject> m_results;
};

class WhoIsManager : public QObject
{
    Q_OBJECT
  public:
    WhoIsManager();
    ~WhoIsManager() override;

    // Appends a back end (owned) to the global list; lookups use this order.
    static void registerFactory(WhoIsFactory *factory);
    static void clearFactories();
    static const QList<WhoIsFactory *> &factories();

    int lookup(QObject *receiver, const WhoIsSearchCondList &conditions, const QStringList &sources,
               const QString &token, int mode);
    int running() const { return int(m_running.size()); }

  private:
    int m_nextId = 1;
    QList<QPointer<WhoIsRequest>> m_running;
};
