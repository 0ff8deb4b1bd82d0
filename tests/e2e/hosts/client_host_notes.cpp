// client_host modes for notes and reminders, one JSON object a line:
//
//   client_host reminders HOST PORT USER PASSWORD HTTP_PORT
//       the reminder manager and the reminder list tab once logged in;
//       prints every fresh list ("reminders", with the tab's lines) and
//       every due count ("due"); stdin "clock ISO" (the client's clock),
//       "put DUE NUMBER COMMENT..." (NUMBER "-" for none), "reload",
//       "ack", "select ID...", "delete" (the tab's delete), "quit"
//   client_host notes HOST PORT USER PASSWORD HTTP_PORT
//       the note manager and the notes window once logged in; prints
//       "wait" (a fetch), "note" (a note delivered) and "page" (the page of
//       a contact as shown); stdin "open ID NAME", "type ID TEXT...",
//       "save ID", "show ID", "close ID", "quit"
// Both end by themselves after 120 s.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/remindermanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/status/noteeditor.h"
#include "client/status/notemanager.h"
#include "client/status/reminderlisttab.h"
#include "client/status/statusobjects.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTextEdit>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace
{
// Compact JSON keeps the event on one line. The flush matters when stdout is a pipe: the C library
// then buffers in blocks, and a reader waiting for this event would see nothing until the buffer
// filled or the process ended.
void emitLine(const QJsonObject &event)
{
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

// Logs in as the client does and runs the handler on each stdin line.
class NotesHost
{
  public:
    // args[0] is left alone and [1] to [5] are read without a check, so the caller must pass at
    // least six entries. Both run functions finish their wiring after this constructor and call
    // get_new_session() last, so no session signal can come before its receiver is connected.
    NotesHost(const QStringList &args, QvxtSettingsManager &settings)
        : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        settings.writeEntry("server", "host", args[1]);
        settings.writeEntry("server", "port", args[2]);
        settings.writeEntry("server", "user", args[3]);
        settings.writeEntry("server", "password", args[4]);
        settings.writeEntry("server", "http_port", args[5]);
        // The global borrows the member below. Both run functions declare the host first, so it is
        // destroyed last and their managers still find a session while they go.
        GlobalObjects::session = &session;
        QObject::connect(&m_input, &QSocketNotifier::activated, [this] { read(); });
    }
    ~NotesHost() { GlobalObjects::session = nullptr; }

    // Returns true when it knew the command; an unset handler answers every command but "quit"
    // with "unknown".
    std::function<bool(const QStringList &)> handler;
    jxsock_session session;

  private:
    // Takes one chunk per wake-up and gathers it in m_pending, so a command may arrive in pieces
    // or several at once. Text is decoded a whole line at a time; a UTF-8 character cut by the end
    // of the 1024 bytes is therefore put together again first.
    void read()
    {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            // A descriptor at end of file stays readable, so the notifier would keep firing until
            // the loop ended.
            m_input.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        m_pending.append(buf, n);
        qsizetype nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            // Splitting at single spaces keeps empty parts, so joining words with a space restores
            // the text exactly. An empty line gives one empty word, which makes words.first()
            // valid in every case.
            const QStringList words = QString::fromUtf8(m_pending.left(nl)).split(u' ');
            m_pending.remove(0, nl + 1);
            if (words.first() == QLatin1String("quit")) {
                QCoreApplication::exit(0);
                // Commands after "quit" in the same chunk are dropped.
                return;
            }
            const bool known = handler && handler(words);
            // Sent after the handler returned: events it printed directly stand before "done",
            // while answers that need the event loop come after it.
            emitLine({{"event", known ? "done" : "unknown"}, {"command", words.first()}});
        }
    }

    QSocketNotifier m_input;
    QByteArray m_pending;
};
} // namespace

int runReminders(const QStringList &args, QvxtSettingsManager &settings)
{
    NotesHost host(args, settings);
    ReminderManager manager;
    ContactsObjects::reminderManager = &manager;
    ReminderListTab tab(nullptr, "reminders");
    // Connected before the reporting lambda below. Qt calls direct connections in the order they
    // were made, so the tab has taken the new list before its lines are counted.
    QObject::connect(&manager, &ReminderManager::update, &tab, &ReminderListTab::update);
    QObject::connect(&host.session, &jxsock_session::sessionReady, [&] {
        emitLine({{"event", "ready"}});
        manager.updateReminderObjectArray();
    });
    QObject::connect(&manager, &ReminderManager::update, [&] {
        QJsonArray list;
        for (const ReminderObject &r : manager.reminders())
            list.append(QJsonObject{{"id", r.reminder_id},
                                    {"comment", r.comment},
                                    {"number", r.number},
                                    {"due_on", r.due_on.toString(Qt::ISODate)},
                                    {"created_by", r.created_by},
                                    {"internal", r.contact.isInternal()},
                                    {"known", r.contact.isKnown()}});
        emitLine({{"event", "reminders"}, {"list", list}, {"lines", tab.list()->topLevelItemCount()}});
    });
    QObject::connect(&manager, &ReminderManager::remindersDue, [](int n) {
        emitLine({{"event", "due"}, {"count", n}});
    });
    host.handler = [&](const QStringList &w) {
        const QString &c = w.first();
        if (c == QLatin1String("clock") && w.size() == 2) {
            // The lambda keeps its own copy, so the clock stands still at this time until the next
            // "clock" command.
            const QDateTime fixed = QDateTime::fromString(w[1], Qt::ISODate);
            GlobalObjects::setClock([fixed] { return fixed; });
        } else if (c == QLatin1String("put") && w.size() >= 4) {
            // For "put 2024-05-01T10:00:00 - call back" the words from index 3 are joined to the
            // comment "call back", and "-" becomes a null number.
            ReminderObject r(w.mid(3).join(u' '), GlobalObjects::serverUser(),
                             QDateTime::fromString(w[1], Qt::ISODate),
                             w[2] == QLatin1String("-") ? QString() : w[2]);
            manager.putReminder(r);
        } else if (c == QLatin1String("reload")) {
            manager.updateReminderObjectArray();
        } else if (c == QLatin1String("ack")) {
            manager.acknowledgeDue();
        } else if (c == QLatin1String("select")) {
            // Each "select" replaces the earlier selection; without an ID it just clears it. IDs
            // are compared as text, so "07" does not match reminder 7.
            tab.list()->clearSelection();
            for (int i = 0; i < tab.list()->topLevelItemCount(); ++i) {
                auto *line = static_cast<ReminderListItem *>(tab.list()->topLevelItem(i));
                if (w.mid(1).contains(QString::number(line->reminder.reminder_id)))
                    line->setSelected(true);
            }
        } else if (c == QLatin1String("delete")) {
            tab.deleteReminder();
        } else {
            return false;
        }
        return true;
    };
    host.session.get_new_session();
    const int rc = QCoreApplication::exec();
    // Cleared while the manager still lives, so the global does not outlast the local it points
    // to.
    ContactsObjects::reminderManager = nullptr;
    GlobalObjects::setClock(nullptr);
    return rc;
}

int runNotes(const QStringList &args, QvxtSettingsManager &settings)
{
    NotesHost host(args, settings);
    NoteManager notes;
    StatusObjects::noteManager = &notes;
    NoteEditor *editor = nullptr;
    QObject::connect(&host.session, &jxsock_session::sessionReady, [] { emitLine({{"event", "ready"}}); });
    QObject::connect(&notes, &NoteManager::wait, [] { emitLine({{"event", "wait"}}); });
    QObject::connect(&notes, &NoteManager::sendNoteObject, [](const NoteObject &n) {
        emitLine({{"event", "note"}, {"id", n.id}, {"note_id", n.note_id}, {"text", n.text}});
    });
    NoteManager::setFaultReporter([](const QString &caption, const QString &text) {
        emitLine({{"event", "fault"}, {"caption", caption}, {"text", text}});
    });
    // Null before the first "open", and also while the contact's page is a placeholder; "type",
    // "save" and "show" then answer "unknown".
    auto pageOf = [&](const QString &id) -> NoteTab * {
        if (editor)
            for (NoteTab *page : editor->pages())
                if (page->contactId() == id && !page->isPlaceholder())
                    return page;
        return nullptr;
    };
    host.handler = [&](const QStringList &w) {
        const QString &c = w.first();
        if (c == QLatin1String("open") && w.size() >= 2) {
            // One editor serves all contacts: the first "open" makes it and later ones add to it
            // or reuse it.
            if (!editor)
                editor = new NoteEditor;
            ContactObject contact(false, QStringLiteral("devezer"));
            contact.id = w[1];
            contact.name = w.mid(2).join(u' ');
            editor->openFor(contact);
        } else if (c == QLatin1String("type") && w.size() >= 2 && pageOf(w[1])) {
            pageOf(w[1])->editor()->setPlainText(w.mid(2).join(u' '));
            pageOf(w[1])->setModified(true);
        } else if (c == QLatin1String("save") && w.size() == 2 && pageOf(w[1])) {
            // save() takes no page, so the wanted one is made current first.
            editor->tabs()->setCurrentWidget(pageOf(w[1]));
            editor->save();
        } else if (c == QLatin1String("show") && w.size() == 2) {
            NoteTab *page = pageOf(w[1]);
            if (!page)
                return false;
            QTextEdit *text = page->editor();
            emitLine({{"event", "page"},
                      {"id", w[1]},
                      {"plain", text->toPlainText()},
                      {"bold", text->document()->firstBlock().charFormat().font().bold()},
                      {"tab", editor->tabs()->tabText(editor->tabs()->indexOf(page))},
                      {"pages", int(editor->pages().size())}});
        } else {
            return false;
        }
        return true;
    };
    host.session.get_new_session();
    const int rc = QCoreApplication::exec();
    // The editor has no parent and must be deleted by hand. This comes before the global is
    // cleared and before the local manager goes, so its destructor still finds both.
    delete editor;
    StatusObjects::noteManager = nullptr;
    NoteManager::setFaultReporter(nullptr);
    return rc;
}
