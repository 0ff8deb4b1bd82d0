/*
 * Builds call list entries, chiefly by reading an XML-RPC struct member by member into a
 * CallObject. Once the plain fields are filled, fromXmlrpc() derives the entry's contact from the
 * number, so the number must have its final form by then.
 */
#include "client/telephony/callobject.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

CallObject::CallObject() : time(GlobalObjects::currentDateTime()) {}

CallObject::CallObject(int entry_id, const QString &number, const QDateTime &time, int source, int internal,
                       const QString &line, int incoming, int state, int mark)
    : entry_id(entry_id), number(number), time(time), line(line), internal(internal), incoming(incoming),
      state(state), mark(mark), source(source)
{
}

XMLRPC_VALUE CallObject::fromXmlrpc(XMLRPC_VALUE value, CallObject &entry)
{
    xmlrpcGetInt(xmlrpcMember(value, "entry_id"), entry.entry_id);
    xmlrpcReadString(xmlrpcMember(value, "number"), entry.number);
    xmlrpcGetDateTime(xmlrpcMember(value, "time"), entry.time);
    if (!entry.time.isValid())
        entry.time = QDateTime();
    xmlrpcGetInt(xmlrpcMember(value, "source"), entry.source);
    xmlrpcGetInt(xmlrpcMember(value, "internal"), entry.internal);
    xmlrpcReadString(xmlrpcMember(value, "line"), entry.line);
    xmlrpcGetInt(xmlrpcMember(value, "incoming"), entry.incoming);
    xmlrpcGetInt(xmlrpcMember(value, "state"), entry.state);
    xmlrpcGetInt(xmlrpcMember(value, "mark"), entry.mark);
    xmlrpcGetInt(xmlrpcMember(value, "duration"), entry.duration);
    xmlrpcGetInt(xmlrpcMember(value, "winner"), entry.winner);
    // Cleared before the contact is built, so that a call without a known number gets an empty
    // contact name and an empty "fon" entry instead of the word "unknown".
    if (entry.number == QLatin1String("unknown"))
        entry.number.clear();
    entry.contact.name = entry.number;
    entry.contact.addComm(entry.number, true, QStringLiteral("fon"), QStringLiteral("business"), QString(), 0,
                          0);
    // Only a number starting with '#' passes the entry's internal value on to the contact.
    if (entry.number.startsWith(u'#'))
        entry.contact.internal = entry.internal;
    return value;
}
