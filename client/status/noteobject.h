// One user's free-text note on one contact, as the server keeps it (the
// contact's "scratch" note).  A value: copying copies all three members.
#pragma once

#include <QString>

#include <xmlrpc.h>

class NoteObject
{
  public:
    NoteObject() = default;
    NoteObject(const QString &note_id, const QString &text, const QString &id)
        : note_id(note_id), text(text), id(id)
    {
    }

    // The SOAP struct: "note_id", "text", "id" (the contact's id), all
    // strings; a missing member reads as an empty text.
    XMLRPC_VALUE toXmlrpc(XMLRPC_VALUE value) const;
    XMLRPC_VALUE fromXmlrpc(XMLRPC_VALUE value);

    QString note_id;
    QString text;
    QString id;
};
