/*
 * Turns a set of search conditions into one SOAP call to the server's contact database and its
 * answer into a contact list. search() picks the remote method, fills in its parameters and adds
 * the session id; the answer comes back later through soapResult() or soapFault(). Whichever way a
 * search goes, including one with nothing to look for, it is answered with a result signal, so a
 * receiver need not tell failure from no hits. The factory at the end describes the source and the
 * fields it offers for a field search.
 */
#include "client/contacts/whoisdevezer.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

#include <QCoreApplication>
#include <QDebug>

namespace
{

void setBool(QvxtSoapClient *soap, const char *name, bool value)
{
    xmlrpcSetBool(soap->param(name), value);
}

// The answer's contact array: the reply's value, or its first member when
// the reply wraps it in a struct.
XMLRPC_VALUE contactArray(XMLRPC_VALUE data)
{
    if (data && XMLRPC_GetValueType(data) == xmlrpc_vector &&
        XMLRPC_GetVectorType(data) == xmlrpc_vector_struct) {
        // The member named "contacts" is preferred; a struct without it is taken by its first
        // member, whatever that is called.
        if (XMLRPC_VALUE named = xmlrpcMember(data, "contacts"))
            return named;
        return XMLRPC_VectorRewind(data);
    }
    return data;
}

} // namespace

// Splits a key such as "contact.name" into table "contact" and attribute "name". Keys that do not
// give two parts are left out: "contact." gives one, "a.b.c" three, and a plain "name" has no
// point at all.
QList<LookupCondition> WhoIsDeVezer::complexConditions(const WhoIsSearchCondList &conditions)
{
    QList<LookupCondition> out;
    for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it) {
        const QStringList parts = it.key().split(u'.', Qt::SkipEmptyParts);
        if (it.key().contains(u'.') && parts.size() == 2)
            out.append({parts[0], parts[1], it.value()});
    }
    return out;
}

void WhoIsDeVezer::search(const WhoIsSearchCondList &conditions)
{
    bool complex = false;
    // One key with a point is enough for a field search, and plain keys beside it are then not
    // sent. The choice looks at the point alone, so a lone "a.b.c" still makes the call, with an
    // empty condition list.
    for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it)
        complex = complex || it.key().contains(u'.');
    const QString id = conditions.get(QStringLiteral("id"));
    const QString number = conditions.get(QStringLiteral("number"));
    const QString name = conditions.get(QStringLiteral("name"));

    QvxtSoapClient *soap = nullptr;
    const QUrl url = GlobalObjects::soapUrl();
    if (complex) {
        qCDebug(lcClient) << "WhoIsDeVezer: lookup complex";
        soap = new QvxtSoapClient(url, QStringLiteral("contactLookupComplex"), this);
        XMLRPC_VALUE array = soap->param("conditions");
        // Typed as an array before the loop, so the parameter is a proper empty array even when no
        // condition is usable.
        XMLRPC_SetIsVector(array, xmlrpc_vector_array);
        for (const LookupCondition &c : complexConditions(conditions)) {
            // Array entries have no name; the three members added to the entry make it a struct.
            XMLRPC_VALUE entry = xmlrpcAddMember(array, nullptr);
            xmlrpcSetQString(xmlrpcAddMember(entry, "table"), c.table);
            xmlrpcSetQString(xmlrpcAddMember(entry, "attribute"), c.attribute);
            xmlrpcSetQString(xmlrpcAddMember(entry, "value"), c.value);
        }
        setBool(soap, "addimage", true);
    } else if (!id.isEmpty()) {
        qCDebug(lcClient).noquote() << QStringLiteral("WhoIsDeVezer: lookup by id %1").arg(id);
        soap = new QvxtSoapClient(url, QStringLiteral("contactLookupById"), this);
        xmlrpcSetQString(soap->param("id"), id);
        setBool(soap, "addimage", true);
    } else if (!number.isEmpty()) {
        qCDebug(lcClient).noquote() << QStringLiteral("WhoIsDeVezer: lookup by number %1").arg(number);
        soap = new QvxtSoapClient(url, QStringLiteral("contactLookupByNumber"), this);
        xmlrpcSetQString(soap->param("number"), number);
        setBool(soap, "exact", false);
        setBool(soap, "addimage", true);
    } else if (!name.isEmpty()) {
        qCDebug(lcClient).noquote() << QStringLiteral("WhoIsDeVezer: lookup by name %1").arg(name);
        soap = new QvxtSoapClient(url, QStringLiteral("contactLookupByName"), this);
        // The value is sent without its outer blanks, but the test for exactness needs the
        // untrimmed name: "Miller " goes out as "Miller" with exact set, "Miller" with exact off.
        xmlrpcSetQString(soap->param("name"), name.trimmed());
        // A trailing blank asks for the name exactly.
        setBool(soap, "exact", name.endsWith(u' '));
        setBool(soap, "addimage", true);
    } else {
        // This result is emitted before search() returns, while the other branches answer later,
        // so a caller must be connected before it calls.
        ContactObjectArray none;
        emit result(none);
        return;
    }
    // Common to the four calls, so it is added once after the branches; the branch without a call
    // has returned by then.
    xmlrpcSetQString(soap->param("sid"), GlobalObjects::sessionId());
    soap->call();
}

void WhoIsDeVezer::soapResult(QvxtSoapClient *client)
{
    ContactObjectArray found;
    xmlrpcReadArray(contactArray(client->resultData()), found);
    emit result(found);
}

// The receiver gets an empty list, the same as for no hits; the reason appears in the debug log
// alone.
void WhoIsDeVezer::soapFault(QvxtSoapClient *client)
{
    qCDebug(lcClient).noquote() << QStringLiteral("WhoIsDeVezer: %1").arg(client->faultMessage());
    ContactObjectArray none;
    emit result(none);
}

QPixmap WhoIsDeVezerFactory::icon()
{
    return GlobalObjects::pixmap(QStringLiteral("devezer.png"));
}

QList<WhoIsSearchField> WhoIsDeVezerFactory::searchFields()
{
    // The first column is the condition key, which must have the form table.attribute for
    // complexConditions() to accept it. The second serves twice: as the text to translate for the
    // label and as the key shared with other sources, so changing it affects both.
    static constexpr const char *rows[][2] = {
        {"contact.name", "name"},       {"contact.firstname", "firstname"},
        {"contact.company", "company"}, {"communication.number", "number"},
        {"address.city", "city"},       {"address.zip", "zip"},
        {"address.street", "street"},
    };
    QList<WhoIsSearchField> out;
    for (const auto &row : rows)
        out.append({QLatin1String(row[0]), QCoreApplication::translate("WhoIsDeVezerFactory", row[1]),
                    QLatin1String(row[1])});
    return out;
}
