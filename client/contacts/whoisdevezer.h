// The lookup source "devezer": the server's contact database over SOAP.
// One call per search, chosen by the conditions: a key with a point makes
// a field search (contactLookupComplex), else a non-empty "id", "number" or
// "name" (in that order) a lookup by that.  Without a usable condition,
// and on any failure, the result is empty.  Values go to the server as
// typed; the server checks the table and attribute names of a field search.
#pragma once

#include "client/contacts/whoismanager.h"

class QvxtSoapClient;

struct LookupCondition {
    QString table;
    QString attribute;
    QString value;
};

class WhoIsDeVezer : public WhoIs
{
    Q_OBJECT
  public:
    void search(const WhoIsSearchCondList &conditions) override;

    // The conditions of a field search: every key of exactly two non-empty
    // point-separated parts, in key order.
    static QList<LookupCondition> complexConditions(const WhoIsSearchCondList &conditions);

  public slots:
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);
};

class WhoIsDeVezerFactory : public WhoIsFactory
{
    Q_OBJECT
  public:
    WhoIsDeVezerFactory() : WhoIsFactory(QStringLiteral("devezer")) {}

    WhoIs *create() override { return new WhoIsDeVezer; }
    QString name() override { return QStringLiteral("DE-Vezer"); }
    QPixmap icon() override;
    QList<WhoIsSearchField> searchFields() override;
    void setEnabled(bool) override {}
    bool isEnabled() override { return true; }
    int capabilities() override { return FieldSearch | NameSearch | NumberSearch | BangNumber; }
    bool configurable() override { return false; }
};
