// A stand-in for the server's caller-list methods in the Qt tests, on the
// /soap stand-in: contactGetCallerList answers the rows of the asked
// extension that meet the request's conditions, newest id first, with
// "missed" and "latest" when "checkformissed" is given (the server's rules);
// contactDeleteFromCallerList deletes rows by id, or answers a fault while
// failDeletes is set.  Every request is kept with its parameters in the
// order sent.  While holding is set, answers wait until release().
#pragma once

#include "client/core/qvxtsoapclient.h"
#include "client/core/tests/soap_standin.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTcpSocket>
#include <QVariant>

#include <algorithm>

// One stored call. Times are compared as plain text, so all rows and request limits must use one
// format whose text order is also its time order.
struct CallerRow {
    int entry_id;
    QString ext;
    QString number;
    QString time; // as the server writes it
    // 1 for an incoming call, 0 for an outgoing one; internal is a flag of the same kind.
    int incoming = 1;
    int internal = 0;
    // 1 is a reached call; 0 on an incoming row makes it count as missed.
    int state = 1;
    int duration = 0;
    int winner = -1;
    QString line = QStringLiteral("Amt1");
};

struct CallerRequest {
    QString method;
    // Parameter names in the order sent, with their values as text ("[7,3]"
    // for an int array, "true"/"false" for a boolean).
    QList<QPair<QString, QString>> params;
    // Returns the first parameter of that name. A missing one and an empty one both give an empty
    // string; names() tells them apart.
    QString value(const QString &name) const
    {
        for (const auto &p : params)
            if (p.first == name)
                return p.second;
        return QString();
    }
    QStringList names() const
    {
        QStringList n;
        for (const auto &p : params)
            n << p.first;
        return n;
    }
};

class CallerListStandin
{
  public:
    CallerListStandin()
    {
        // The answer is worked out on arrival even while holding is set: the request is logged,
        // and a delete has already changed the rows. Only the sending waits, so a held list shows
        // the rows as they were when it was asked for. The handler captures this, so the object
        // must stay in place while requests can come.
        standin.setHandler([this](QTcpSocket *socket, const StandinRequest &request) {
            const QByteArray reply = SoapStandin::httpReply(answer(request.body));
            if (holding) {
                held.append({socket, reply});
                return;
            }
            socket->write(reply);
        });
    }

    QUrl url() const
    {
        QUrl u(QStringLiteral("http://127.0.0.1/soap"));
        u.setPort(standin.port());
        return u;
    }

    // Sends the held answers, in the given order of their requests.
    void release(const QList<int> &order = {})
    {
        // Cleared first, so requests arriving from now on are answered directly.
        holding = false;
        // An empty order means order of arrival. With two answers held, {1, 0} sends the second
        // request's answer first. Each index must lie within held, and an answer whose index is
        // left out is dropped by the clear() below.
        QList<int> indices = order;
        if (indices.isEmpty())
            for (int i = 0; i < held.size(); ++i)
                indices << i;
        for (int i : indices)
            held[i].first->write(held[i].second);
        held.clear();
    }

    QList<CallerRequest> requestsOf(const QString &method) const
    {
        QList<CallerRequest> out;
        for (const CallerRequest &r : requests)
            if (r.method == method)
                out << r;
        return out;
    }

    SoapStandin standin;
    QList<CallerRow> rows;
    QList<CallerRequest> requests;
    // While set, a delete request is still logged but removes no row.
    bool failDeletes = false;
    bool holding = false;
    // Plain socket pointers that are not owned here; the sockets must still exist when release()
    // writes to them.
    QList<QPair<QTcpSocket *, QByteArray>> held;

  private:
    static QString text(XMLRPC_VALUE v)
    {
        QString s;
        xmlrpcGetQString(v, s);
        return s;
    }

    // Gives a parameter as text for the request log. Vectors are handled by recursion, so nested
    // arrays come out as nested brackets; member names inside a struct are not kept.
    static QString valueText(XMLRPC_VALUE v)
    {
        switch (XMLRPC_GetValueType(v)) {
        case xmlrpc_int:
            return QString::number(XMLRPC_GetValueInt(v));
        case xmlrpc_boolean:
            return XMLRPC_GetValueBoolean(v) ? QStringLiteral("true") : QStringLiteral("false");
        case xmlrpc_vector: {
            QStringList items;
            for (XMLRPC_VALUE e = XMLRPC_VectorRewind(v); e; e = XMLRPC_VectorNext(v))
                items << valueText(e);
            return u'[' + items.join(u',') + u']';
        }
        default:
            return text(v);
        }
    }

    // Starts from 0, which callerList() takes as no condition.
    static int number(XMLRPC_VALUE v)
    {
        int n = 0;
        xmlrpcGetInt(v, n);
        return n;
    }

    // Parses the request, logs it and then picks the reply by method name. Logging comes before
    // the choice, so unknown methods and refused deletes are kept in requests too.
    QByteArray answer(const QByteArray &body)
    {
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS in{};
        in.xml_elem_opts.encoding = "UTF-8";
        XMLRPC_REQUEST request = XMLRPC_REQUEST_FromXML(body.constData(), int(body.size()), &in);
        CallerRequest r;
        r.method = QString::fromLatin1(XMLRPC_RequestGetMethodName(request));
        XMLRPC_VALUE params = XMLRPC_RequestGetData(request);
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(params); v; v = XMLRPC_VectorNext(params))
            r.params.append({QString::fromLatin1(XMLRPC_GetValueID(v)), valueText(v)});
        requests.append(r);
        QByteArray reply;
        if (r.method == QLatin1String("contactGetCallerList"))
            reply = callerList(params);
        else if (r.method == QLatin1String("contactDeleteFromCallerList"))
            reply = failDeletes ? SoapStandin::soapFault(-32500, "database error") : deleteRows(params);
        else
            reply = SoapStandin::soapFault(-32601, "server error. method not found.");
        // Frees the parsed parameters as well, so params must not be used after this; the log
        // entry and the reply hold their own copies.
        XMLRPC_RequestFree(request, 1);
        return reply;
    }

    // Filters the rows, sorts them and builds the reply. For the three selectors, 1 and 2 pick
    // opposite halves and other values pick both: outgoing 1 keeps rows with incoming 1 and
    // outgoing 2 those with incoming 0, intern 1 keeps internal rows and 2 the others, reached 1
    // keeps state 1 and 2 state 0.
    QByteArray callerList(XMLRPC_VALUE params)
    {
        const QString ext = text(xmlrpcMember(params, "ext"));
        const QString limit = text(xmlrpcMember(params, "timelimit"));
        const int offset = number(xmlrpcMember(params, "offset"));
        const int outgoing = number(xmlrpcMember(params, "outgoing"));
        const int intern = number(xmlrpcMember(params, "intern"));
        const int reached = number(xmlrpcMember(params, "reached"));
        QList<CallerRow> list;
        for (const CallerRow &row : rows) {
            // The time limit is exclusive and the offset inclusive: a row timed exactly at the
            // limit is left out, while offset 5 keeps ids 5 and up. An empty limit or an offset of
            // 0 sets no bound.
            if (row.ext != ext || (!limit.isEmpty() && !(row.time > limit)) ||
                (offset > 0 && row.entry_id < offset))
                continue;
            if ((outgoing == 1 && row.incoming != 1) || (outgoing == 2 && row.incoming != 0))
                continue;
            if ((intern == 1 && row.internal != 1) || (intern == 2 && row.internal != 0))
                continue;
            if ((reached == 1 && row.state != 1) || (reached == 2 && row.state != 0))
                continue;
            list << row;
        }
        // The reply's order does not depend on how the test filled rows: ids 3, 9, 7 go out as 9,
        // 7, 3.
        std::sort(list.begin(), list.end(),
                  [](const CallerRow &a, const CallerRow &b) { return a.entry_id > b.entry_id; });
        XMLRPC_VALUE response = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
        XMLRPC_VALUE array = XMLRPC_CreateVector("callerlist", xmlrpc_vector_array);
        for (const CallerRow &row : list) {
            // Array elements carry no name, hence the null id. Their members are found by name.
            XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
            XMLRPC_AddValueToVector(s, XMLRPC_CreateValueInt("entry_id", row.entry_id));
            XMLRPC_AddValueToVector(s,
                                    XMLRPC_CreateValueString("number", row.number.toUtf8().constData(), 0));
            XMLRPC_AddValueToVector(s, XMLRPC_CreateValueString("time", row.time.toUtf8().constData(), 0));
            XMLRPC_AddValueToVector(s, XMLRPC_CreateValueString("line", row.line.toUtf8().constData(), 0));
            // source and mark are the same for each row; the other numbers come from the row.
            const QList<QPair<const char *, int>> ints{
                {"source", 1}, {"incoming", row.incoming}, {"internal", row.internal}, {"state", row.state},
                {"mark", 0},   {"duration", row.duration}, {"winner", row.winner}};
            for (const auto &[name, value] : ints)
                XMLRPC_AddValueToVector(s, XMLRPC_CreateValueInt(name, value));
            XMLRPC_AddValueToVector(array, s);
        }
        XMLRPC_AddValueToVector(response, array);
        // The two extra members are added only when the parameter was sent, whatever its value.
        if (XMLRPC_VALUE check = xmlrpcMember(params, "checkformissed")) {
            const QString since = text(check);
            // Stays false when the parameter is missing, so internal calls then do not count as
            // missed.
            bool internalToo = false;
            xmlrpcGetBool(xmlrpcMember(params, "checkmissedinternal"), internalToo);
            int missed = 0;
            QString latest;
            // Goes over all stored rows, not the filtered list, so time limit, offset and
            // selectors do not change the count. With since "10:00" and missed calls at "10:00",
            // "10:05" and "10:20", missed is 2 and latest "10:20".
            for (const CallerRow &row : rows) {
                if (row.ext != ext || !(row.time > since) || row.incoming != 1 || row.state != 0)
                    continue;
                if (!internalToo && row.internal != 0)
                    continue;
                ++missed;
                // An empty string sorts before any time, so the first missed row sets it; with
                // none missed it is sent empty.
                latest = std::max(latest, row.time);
            }
            XMLRPC_AddValueToVector(response, XMLRPC_CreateValueInt("missed", missed));
            XMLRPC_AddValueToVector(response,
                                    XMLRPC_CreateValueString("latest", latest.toUtf8().constData(), 0));
        }
        return SoapStandin::soapResponse("contactGetCallerList", response);
    }

    // Removes rows by id alone, without looking at their extension. An id that matches no row is
    // passed over, and the reply is the same empty struct either way.
    QByteArray deleteRows(XMLRPC_VALUE params)
    {
        XMLRPC_VALUE ids = xmlrpcMember(params, "entry_id");
        for (XMLRPC_VALUE e = XMLRPC_VectorRewind(ids); e; e = XMLRPC_VectorNext(ids)) {
            const int id = number(e);
            // remove_if() only moves the kept rows forward; erase() then cuts off the rest. Rows
            // sharing the id all go.
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [id](const CallerRow &r) { return r.entry_id == id; }),
                       rows.end());
        }
        return SoapStandin::soapResponse("contactDeleteFromCallerList",
                                         XMLRPC_CreateVector("response", xmlrpc_vector_struct));
    }
};
