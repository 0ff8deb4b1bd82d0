// One row of the user's call journal as the server's caller list sends it:
// a finished or unanswered call of the own extension with the peer's
// number, time, line, direction, result and duration, and the peer as a
// contact built from the number (the journal later replaces it by a caller
// look-up).  Entries are only read from the server, never written back.
#pragma once

#include "client/contacts/contactobject.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <xmlrpc.h>

class CallObject
{
  public:
    // The entry a list grows with: id 0, no number, the current time.
    CallObject();
    CallObject(int entry_id, const QString &number, const QDateTime &time, int source, int internal,
               const QString &line, int incoming, int state, int mark);

    // Reads the struct "CallObject" into the entry and returns the value.
    // Missing members, and members of another type, read as 0, an empty
    // text or a null time; a time that does not parse is a null time.
    static XMLRPC_VALUE fromXmlrpc(XMLRPC_VALUE value, CallObject &entry);

    int entry_id = 0;
    QString number;
    QDateTime time;
    QString line;
    int internal = 0;
    int incoming = 0;
    int state = 0;
    int mark = 0;
    int source = 0;
    int duration = 0;
    int winner = 0;
    ContactObject contact{true, QStringLiteral("devezer")};
};

using CallObjectArray = QList<CallObject>;
