// A stand-in for the server's note and reminder methods in the Qt tests, on
// the /soap stand-in: contactGetScratch / contactPutScratch keep one note
// per contact id (a fetch makes an empty one), contactGetReminderList
// answers the rows, contactPutReminder stores (id -1 adds a row with the
// next id), contactDeleteFromReminderList removes by id.  Every request is
// kept (method and parameter names, the reminder struct's members in
// order); while holding is set answers wait until release(); failing
// answers every call with a fault.
#pragma once

#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/tests/soap_standin.h"

#include <QMap>
#include <QStringList>

// Holds notes and reminders in memory and answers the client's SOAP calls for them within the test
// process. A request body is parsed and logged as a NoteRequest, then dispatched on its method
// name; the reply is built from the same notes and rows that tests fill and inspect directly.
// Since the reply is computed on arrival, a store or delete takes effect even while its answer is
// held back. Tests call useFor() before the client sends its first request and can switch holding
// and failing between requests.
struct NoteRequest {
    QString method;
    QStringList params;
    QStringList reminderMembers;
    QMap<QString, QString> values; // parameters and reminder members as text
};

// The field order matters: answer() fills the first five by position. A reminder stored by the
// client therefore takes the defaults for the contact fields and is listed without a contact.
struct ReminderRow {
    int reminder_id;
    QString comment;
    QString number;
    QString due_on;
    QString created_by = QStringLiteral("admin");
    QString contactId = {};   // empty: no stored contact
    QString contactName = {}; // of the stored contact
    QStringList contactNumbers = {};
};

class NotesStandin
{
  public:
    NotesStandin()
    {
        // The reply is built before holding is checked, so holding delays only the delivery. The
        // handler captures this, so the object must stay at its address while requests can come
        // in.
        standin.setHandler([this](QTcpSocket *socket, const StandinRequest &request) {
            const QByteArray reply = SoapStandin::httpReply(answer(request.body));
            if (holding)
                held.append({socket, reply});
            else
                socket->write(reply);
        });
    }

    // Points the client's SOAP address at the stand-in.
    void useFor(QvxtSettingsManager &settings)
    {
        settings.values().insert(QStringLiteral("server:host"), QStringLiteral("127.0.0.1"));
        // The port is read from the listening object, so no fixed number has to be free on the
        // machine.
        settings.values().insert(QStringLiteral("server:http_port"), QString::number(standin.port()));
        settings.values().insert(QStringLiteral("server:user"), QStringLiteral("anna"));
    }

    void release()
    {
        // Cleared first, so requests that arrive from now on are answered at once instead of
        // joining the list.
        holding = false;
        for (const auto &h : std::as_const(held))
            if (h.first)
                h.first->write(h.second);
        // Without this a second release() would write the same replies again.
        held.clear();
    }

    // Calls answered with a fault are counted too, because a request is logged before failing is
    // looked at.
    int count(const QString &method) const
    {
        int n = 0;
        for (const NoteRequest &r : requests)
            n += r.method == method ? 1 : 0;
        return n;
    }

    SoapStandin standin;
    QList<NoteRequest> requests;
    QList<ReminderRow> rows;
    QMap<QString, QString> notes; // contact id -> text
    bool holding = false;
    // Read when the reply is built: a held answer keeps the outcome that applied when its request
    // arrived, even if this changes before release().
    bool failing = false;
    // Used, then incremented: the first added reminder gets 100, the next 101. Rows preset by a
    // test should stay below this, or an added reminder replaces the row with the same id.
    int nextId = 100;

  private:
    // Only integers and strings are turned into text. A struct, an array or another type gives an
    // empty string, just like a missing value.
    static QString text(XMLRPC_VALUE v)
    {
        if (!v)
            return QString();
        switch (XMLRPC_GetValueType(v)) {
        case xmlrpc_int:
            return QString::number(XMLRPC_GetValueInt(v));
        case xmlrpc_string:
            return QString::fromUtf8(XMLRPC_GetValueString(v));
        default:
            return QString();
        }
    }

    static void addString(XMLRPC_VALUE s, const char *name, const QString &value)
    {
        const QByteArray bytes = value.toUtf8();
        // The length is passed in bytes, not characters, so umlauts and other multi-byte text are
        // not cut short.
        XMLRPC_AddValueToVector(s, XMLRPC_CreateValueString(name, bytes.constData(), int(bytes.size())));
    }

    QByteArray answer(const QByteArray &body)
    {
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS in{};
        // Asks the parser for UTF-8 strings, which is what text() decodes.
        in.xml_elem_opts.encoding = "UTF-8";
        XMLRPC_REQUEST request = XMLRPC_REQUEST_FromXML(body.constData(), int(body.size()), &in);
        NoteRequest r;
        r.method = QString::fromLatin1(XMLRPC_RequestGetMethodName(request));
        XMLRPC_VALUE params = XMLRPC_RequestGetData(request);
        // The library keeps the iteration position inside the vector itself. The inner loop walks
        // v and leaves the position in params alone, so the two loops can nest.
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(params); v; v = XMLRPC_VectorNext(params)) {
            const QString name = QString::fromLatin1(XMLRPC_GetValueID(v));
            r.params << name;
            r.values[name] = text(v);
            if (XMLRPC_GetValueType(v) == xmlrpc_vector)
                for (XMLRPC_VALUE m = XMLRPC_VectorRewind(v); m; m = XMLRPC_VectorNext(v)) {
                    const QString member = QString::fromLatin1(XMLRPC_GetValueID(m));
                    if (name == QLatin1String("reminder"))
                        r.reminderMembers << member;
                    // Members are stored under a joined key: the text member of the note parameter
                    // becomes "note.text". The key "note" itself holds an empty string.
                    r.values[name + u'.' + member] = text(m);
                }
        }
        // Logged before dispatch, so requests that fail or name an unknown method are visible to
        // the tests as well.
        requests.append(r);
        QByteArray reply;
        if (failing)
            reply = SoapStandin::soapFault(-32500, "database error");
        else if (r.method == QLatin1String("contactGetScratch"))
            reply = scratch(r.values.value("id"));
        else if (r.method == QLatin1String("contactPutScratch")) {
            // Only the text is kept. The note_id the client sends is not stored, as scratch()
            // derives it from the contact id.
            notes[r.values.value("note.id")] = r.values.value("note.text");
            reply = SoapStandin::soapResponse("r", XMLRPC_CreateValueBoolean("ok", 1));
        } else if (r.method == QLatin1String("contactGetReminderList"))
            reply = reminderList();
        else if (r.method == QLatin1String("contactPutReminder")) {
            // With id -1 the row gets nextId; with 5 it overwrites row 5 in place and keeps its
            // position in the list; an id no row has is appended under that id.
            const int id = r.values.value("reminder.reminder_id").toInt();
            ReminderRow row{id == -1 ? nextId++ : id, r.values.value("reminder.comment"),
                            r.values.value("reminder.number"), r.values.value("reminder.due_on"),
                            r.values.value("reminder.created_by")};
            bool replaced = false;
            for (ReminderRow &old : rows)
                if (old.reminder_id == row.reminder_id) {
                    old = row;
                    replaced = true;
                }
            if (!replaced)
                rows.append(row);
            reply = SoapStandin::soapResponse("r", XMLRPC_CreateValueBoolean("ok", 1));
        } else if (r.method == QLatin1String("contactDeleteFromReminderList")) {
            const int id = r.values.value("reminder_id").toInt();
            // An id that matches no row removes nothing and is still answered with ok.
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [id](const ReminderRow &row) { return row.reminder_id == id; }),
                       rows.end());
            reply = SoapStandin::soapResponse("r", XMLRPC_CreateValueBoolean("ok", 1));
        }
        // Freed with its contents only now: the values read above were copied into QStrings, so r
        // does not point into the request.
        XMLRPC_RequestFree(request, 1);
        return reply;
    }

    QByteArray scratch(const QString &id)
    {
        // A fetch leaves an entry behind, so a key in notes does not prove that anything was saved
        // for that contact.
        if (!notes.contains(id))
            notes[id] = QString();
        XMLRPC_VALUE s = XMLRPC_CreateVector("note", xmlrpc_vector_struct);
        addString(s, "id", id);
        // Contact "7" gets the note id "n7", which the tests compare against.
        addString(s, "note_id", QStringLiteral("n") + id);
        addString(s, "text", notes[id]);
        return SoapStandin::soapResponse("r", s);
    }

    QByteArray reminderList()
    {
        XMLRPC_VALUE list = XMLRPC_CreateVector("reminder", xmlrpc_vector_array);
        for (const ReminderRow &row : std::as_const(rows)) {
            // Array elements carry no name, unlike the struct members added below.
            XMLRPC_VALUE r = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
            XMLRPC_AddValueToVector(r, XMLRPC_CreateValueInt("reminder_id", row.reminder_id));
            addString(r, "created_by", row.created_by);
            addString(r, "user", QStringLiteral("anna"));
            addString(r, "due_on", row.due_on);
            addString(r, "comment", row.comment);
            addString(r, "number", row.number);
            // Without a contact id the member is left out altogether rather than sent as an empty
            // struct.
            if (!row.contactId.isEmpty()) {
                XMLRPC_VALUE c = XMLRPC_CreateVector("contact", xmlrpc_vector_struct);
                addString(c, "id", row.contactId);
                addString(c, "name", row.contactName);
                XMLRPC_VALUE comms = XMLRPC_CreateVector("communications", xmlrpc_vector_array);
                for (const QString &n : row.contactNumbers) {
                    XMLRPC_VALUE e = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
                    addString(e, "number", n);
                    addString(e, "type", QStringLiteral("fon"));
                    addString(e, "kind", QStringLiteral("business"));
                    XMLRPC_AddValueToVector(e, XMLRPC_CreateValueInt("powerdial", 1));
                    XMLRPC_AddValueToVector(comms, e);
                }
                XMLRPC_AddValueToVector(c, comms);
                XMLRPC_AddValueToVector(r, c);
            }
            XMLRPC_AddValueToVector(list, r);
        }
        return SoapStandin::soapResponse("r", list);
    }

    // Replies in order of arrival, each with its socket. QPointer turns null when a socket is
    // deleted, which release() checks.
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> held;
};
