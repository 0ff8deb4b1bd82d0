/*
 * Moves a note between its three string members and an XML-RPC struct. Reading clears every member
 * first, so an object that is filled again keeps nothing from an earlier struct.
 */
#include "client/status/noteobject.h"

#include "client/core/qvxtsoapclient.h"

XMLRPC_VALUE NoteObject::toXmlrpc(XMLRPC_VALUE value) const
{
    XMLRPC_SetIsVector(value, xmlrpc_vector_struct);
    xmlrpcSetQString(xmlrpcAddMember(value, "note_id"), note_id);
    xmlrpcSetQString(xmlrpcAddMember(value, "text"), text);
    xmlrpcSetQString(xmlrpcAddMember(value, "id"), id);
    return value;
}

XMLRPC_VALUE NoteObject::fromXmlrpc(XMLRPC_VALUE value)
{
    note_id.clear();
    text.clear();
    id.clear();
    xmlrpcReadString(xmlrpcMember(value, "note_id"), note_id);
    xmlrpcReadString(xmlrpcMember(value, "text"), text);
    xmlrpcReadString(xmlrpcMember(value, "id"), id);
    return value;
}
