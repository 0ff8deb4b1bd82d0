/*
 * Supplies contact notes from a cache and talks to the server for the rest. requestNote() either
 * emits a cached note at once or emits wait() and starts a call; soapResult() then caches the
 * reply and runs requestNote() again, which delivers it by the same route. Saves go out through
 * putNote() and are announced with noteStored(). What a reply needs to know about its request
 * travels as properties on the call object.
 */
#include "client/status/notemanager.h"

#include "client/contacts/storedtext.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

#include <QMessageBox>

namespace
{
// Shared by all managers; while it is null, faults open a message box.
void (*faultReporter)(const QString &, const QString &) = nullptr;

// The note struct: the reply's value itself, or the struct it is wrapped in.
XMLRPC_VALUE noteStruct(XMLRPC_VALUE data)
{
    if (!data || XMLRPC_GetValueType(data) != xmlrpc_vector)
        return data;
    // The note's own keys are tested first, so a struct that already is the note is not unwrapped
    // further.
    if (xmlrpcMember(data, "text") || xmlrpcMember(data, "id") || xmlrpcMember(data, "note_id"))
        return data;
    if (XMLRPC_VALUE named = xmlrpcMember(data, "note"))
        return named;
    // For a list of structs this takes the first one; a first element that is a plain value leaves
    // the data as it was.
    XMLRPC_VALUE first = XMLRPC_VectorRewind(data);
    return first && XMLRPC_GetValueType(first) == xmlrpc_vector ? first : data;
}
} // namespace

NoteManager::NoteManager(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noteManager"));
}

void NoteManager::setFaultReporter(void (*reporter)(const QString &, const QString &))
{
    faultReporter = reporter;
}

bool NoteManager::requestNote(const QString &contactId)
{
    for (const NoteObject &note : std::as_const(m_cache)) {
        if (note.id == contactId) {
            emit sendNoteObject(note);
            return true;
        }
    }
    emit wait();
    auto *call = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactGetScratch"), this);
    xmlrpcSetQString(call->param("sid"), GlobalObjects::sessionId());
    xmlrpcSetQString(call->param("id"), contactId);
    call->setProperty("noteContactId", contactId);
    call->call();
    return false;
}

void NoteManager::putNote(const NoteObject &note)
{
    auto *call = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactPutScratch"), this);
    xmlrpcSetQString(call->param("sid"), GlobalObjects::sessionId());
    note.toXmlrpc(call->param("note"));
    // soapResult() builds the stored note from these three values alone and does not read the
    // save's reply data.
    call->setProperty("noteId", note.note_id);
    call->setProperty("noteContactId", note.id);
    call->setProperty("noteText", note.text);
    call->call();
}

void NoteManager::removeNote(const NoteObject &note)
{
    // Matches by contact id, not by note_id, and does nothing if the contact is not cached.
    for (qsizetype i = 0; i < m_cache.size(); ++i) {
        if (m_cache[i].id == note.id) {
            m_cache.removeAt(i);
            return;
        }
    }
}

void NoteManager::soapResult(QvxtSoapClient *client)
{
    if (client && client->methodName() == QLatin1String("contactPutScratch")) {
        // Stored: the server keeps ISO-8859-1, the rest became "?".
        const QString sent = client->property("noteText").toString();
        emit noteStored(NoteObject(client->property("noteId").toString(), storedtext::storedForm(sent),
                                   client->property("noteContactId").toString()),
                        sent);
        return;
    }
    if (!client || client->methodName() != QLatin1String("contactGetScratch"))
        return;
    NoteObject note;
    note.fromXmlrpc(noteStruct(client->resultData()));
    // A reply without the contact id stays the requested contact's note;
    // looked up under an empty id it would be fetched again and again.
    if (note.id.isEmpty())
        note.id = client->property("noteContactId").toString();
    // Must come before requestNote(), which then finds the note and emits it instead of starting
    // another call.
    m_cache.append(note);
    requestNote(note.id);
}

// Handles failed fetches and failed saves alike. A null client still gives a report, with empty
// text.
void NoteManager::soapFault(QvxtSoapClient *client)
{
    const QString caption = tr("error");
    const QString text = client ? client->faultMessage() : QString();
    if (faultReporter) {
        faultReporter(caption, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, caption, text);
    // The message may come from outside, so any markup in it is shown as characters.
    box.setTextFormat(Qt::PlainText);
    box.addButton(tr("ok"), QMessageBox::AcceptRole);
    box.exec();
}
