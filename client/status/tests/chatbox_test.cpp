// The chat room: messages shown as plain text with marked links, the tags
// of private messages, and which links reach the browser script.
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtbrowser.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/status/chatannouncer.h"
#include "client/status/chatbox.h"
#include "client/status/chatmanager.h"
#include "client/status/filetransfermessagebox.h"
#include "client/status/statusobjects.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <utility>

namespace
{

// The "ses" service as the chat room sees it: every user has the chat
// right, and the online users are those set in online.  restart() drops
// every connection, as a server restart does.
class SesStandin : public QObject
{
  public:
    // Listens on a port the system picks, so tests read serverPort() after construction and put it
    // in the settings.
    QTcpServer server;
    QStringList users{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")};
    // Read afresh for each get_users request that mentions online. A change made by a test
    // therefore reaches the session with its next question, not by itself.
    QStringList online;
    // The sockets accepted since the last restart(), closed ones included. They are children of
    // server, which deletes them; this list does not own them.
    QList<QTcpSocket *> peers;
    bool delayed = false;
    // One source of chance for the reply pauses and, in the storm test, for the steps as well.
    QRandomGenerator random;
    // Replies waiting for their timers, oldest first, kept per connection. Used only with delayed
    // set.
    QHash<QTcpSocket *, QList<QByteArray>> replies;
    SesStandin()
    {
        server.listen(QHostAddress::LocalHost);
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = server.nextPendingConnection()) {
                peers << peer;
                // The lambda is mutable and holds its own first, so every connection starts with
                // the greeting again, also after a restart. With peer as the context, the handler
                // goes when the socket does.
                connect(peer, &QTcpSocket::readyRead, peer, [this, peer, first = true]() mutable {
                    // Half a line stays in the socket's buffer until its end arrives; several
                    // lines that arrive together are answered in one go.
                    while (peer->canReadLine()) {
                        const QByteArray line = peer->readLine();
                        QByteArray reply;
                        // The first line on a connection gets the greeting, whatever it says. The
                        // exchange clears the flag in the same step.
                        if (std::exchange(first, false))
                            reply = "ok id=\"jxsock\" version=\"3.3.20\" \n";
                        else if (line.startsWith("create"))
                            reply = "ok sid=\"S1\"\n";
                        else if (line.startsWith("get_users"))
                            reply = "ok users=\"" +
                                    (line.contains("online") ? online : users).join(u',').toLatin1() + "\"\n";
                        else if (line.startsWith("get_right"))
                            reply = "ok value=\"1\"\n";
                        else if (line.startsWith("check"))
                            reply = "ok state=\"valid\"\n";
                        else
                            reply = "ok value=\"\"\n";
                        answer(peer, reply);
                    }
                });
            }
        });
    }
    // A reply goes out at once, or with delayed after a random pause of
    // its own, in the order of the requests.
    void answer(QTcpSocket *peer, const QByteArray &reply)
    {
        if (!delayed) {
            peer->write(reply);
            return;
        }
        // The timer does not carry its own reply but takes the oldest in the queue, which keeps
        // the order whatever the pauses. If A draws 12 ms and B 3 ms, A goes out at 3 ms and B at
        // 12 ms. A client that matches answers to requests by order depends on this.
        replies[peer].append(reply);
        QTimer::singleShot(random.bounded(15), peer, [this, peer] {
            if (!replies[peer].isEmpty())
                peer->write(replies[peer].takeFirst());
        });
    }
    void restart()
    {
        // The list is emptied before the first abort, so the loop runs over its own copy, and
        // connections made meanwhile are noted in a fresh list. abort() drops unsent replies too.
        // The server goes on listening, so a client can come back at once.
        for (QTcpSocket *peer : std::exchange(peers, {}))
            peer->abort();
    }
};

} // namespace

// QTest calls init() and cleanup() around each test and each data row, so every row gets a new
// directory, settings, manager and room. A slot ending in _data fills the table for the test of
// the same name.
class ChatBoxTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void markLinks_data();
    void markLinks();
    void displayedLines();
    void openedLinks_data();
    void openedLinks();
    void announcement();
    void sendAfterARestart();
    void firstReturnAfterARestart_data();
    void firstReturnAfterARestart();
    void sendFollowsTheRowInHand_data();
    void sendFollowsTheRowInHand();
    void sendFollowsTheServerThroughAStorm_data();
    void sendFollowsTheServerThroughAStorm();
    void refusalNoticesWhileAFileIsChosen();

  private:
    // The room made again with a session on the stand-in at port, logged in
    // as alice and wired as the main window wires it.
    void roomWithSession(jxsock_session &session, quint16 port);

    QTemporaryDir *m_dir = nullptr;
    QvxtSettingsManager *m_settings = nullptr;
    ChatManager *m_chat = nullptr;
    ChatBox *m_box = nullptr;
};

// Each global pointer is set as soon as its object exists and before the next object is made, so
// that a constructor looking it up finds it.
void ChatBoxTest::init()
{
    m_dir = new QTemporaryDir;
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_chat = new ChatManager;
    StatusObjects::chatManager = m_chat;
    m_box = new ChatBox;
}

// Takes down in the reverse order of init(), the room first, as it was made last. It also runs
// after a failed check, so whatever a test may leave changed has to be put back here.
void ChatBoxTest::cleanup()
{
    // The session is a local of the test and is already gone by now; the pointer must not outlast
    // it into the deletes below.
    GlobalObjects::session = nullptr;
    // The interval is static and would otherwise carry over into the next test.
    jxsock_session::setCheckInterval(jxsock_session::kCheckMs);
    delete m_box;
    StatusObjects::chatManager = nullptr;
    delete m_chat;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    delete m_dir;
}

// Call it before taking m_box->userList() or any other pointer into the room: the room from init()
// is deleted here. It opens no connection; the test does that with get_new_session() once its own
// settings are made.
void ChatBoxTest::roomWithSession(jxsock_session &session, quint16 port)
{
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeNumEntry("server", "port", port);
    m_settings->writeEntry("server", "user", "alice");
    GlobalObjects::session = &session;
    // The room of init() was built without a session. The new one is made after the settings and
    // the global session are in place.
    delete m_box;
    m_box = new ChatBox;
    // getOnlineUsers is overloaded, so the connection has to name the version that takes the list.
    connect(&session, &jxsock_session::usersOnline, m_box,
            qOverload<const QStringList &>(&ChatBox::getOnlineUsers));
    connect(&session, &jxsock_session::newUserList, m_box, &ChatBox::getNewUsers);
}

void ChatBoxTest::markLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::newRow("plain") << "hello"
                           << "hello";
    // The file address inside the img tag gets no link, while the www address after it does. Tags
    // are escaped, not removed, so the reader sees what was sent.
    QTest::newRow("markup stays text") << "<b>x</b><img src=file:///etc/passwd> www.example.com"
                                       << "&lt;b&gt;x&lt;/b&gt;&lt;img src=file:///etc/passwd&gt; <a "
                                          "href=\"www.example.com\">www.example.com</a>";
    QTest::newRow("mail") << "mail a@b.de now"
                          << "mail <a href=\"mailto:a@b.de\">a@b.de</a> now";
    QTest::newRow("mail at www once") << "x@www.y.de"
                                      << "<a href=\"mailto:x@www.y.de\">x@www.y.de</a>";
    // A link ends where an address ends: no quote, no angle bracket.
    QTest::newRow("quote ends the link") << "http://a.b/\"onmouseover='x'"
                                         << "<a href=\"http://a.b/\">http://a.b/</a>"
                                            "&quot;onmouseover=&#39;x&#39;";
    QTest::newRow("markup after a link")
        << "see http://x\">link</a> now"
        << "see <a href=\"http://x\">http://x</a>&quot;&gt;link&lt;/a&gt; now";
    QTest::newRow("mail before a bracket") << "<a@b.de>"
                                           << "&lt;<a href=\"mailto:a@b.de\">a@b.de</a>&gt;";
    // The ampersand is escaped both in the href and in the shown text.
    QTest::newRow("ampersand in a link") << "http://x/?a=1&b=2"
                                         << "<a href=\"http://x/?a=1&amp;b=2\">http://x/?a=1&amp;b=2</a>";
    // HTML folds blanks: the second and later of a run are kept.
    QTest::newRow("double blank") << "a  b   c"
                                  << "a &nbsp;b &nbsp;&nbsp;c";
    // An address without a scheme keeps its href as typed. The scheme is added when the link is
    // opened, which openedLinks() checks.
    QTest::newRow("ftp and https")
        << "ftp.x.org https://s.de"
        << "<a href=\"ftp.x.org\">ftp.x.org</a> <a href=\"https://s.de\">https://s.de</a>";
    QTest::newRow("lone at") << "@ a@"
                             << "@ a@";
    // What closes the sentence is not part of the link; a dot inside one is.
    const auto a = [](const char *href, const char *shown) {
        // Both arguments go in as they are, so a caller must pass text that is already escaped, as
        // the row with &amp; below does. Giving both to one arg() call keeps a %2 inside the first
        // from being replaced.
        return QStringLiteral("<a href=\"%1\">%2</a>").arg(QString::fromUtf8(href), QString::fromUtf8(shown));
    };
    QTest::newRow("mail, full stop") << "mail: a.b@c.example."
                                     << "mail: " + a("mailto:a.b@c.example", "a.b@c.example") + ".";
    // Closing marks, alone and in runs; the last two are quotation marks outside ASCII, hence
    // fromUtf8 below. Each mark gives one row after a web address and one after a mail address.
    const char *closers[] = {".", ",", ";", ":", "!", "?", ")", "...", "?!", ").", "\u201C", "\u00AB"};
    for (const char *closer : closers) {
        const QString tail = QString::fromUtf8(closer);
        QTest::newRow(qPrintable("url then " + tail))
            << "see www.x.de/a.html" + tail + " now"
            << "see " + a("www.x.de/a.html", "www.x.de/a.html") + tail + " now";
        QTest::newRow(qPrintable("mail then " + tail))
            << "a@b.de" + tail << a("mailto:a@b.de", "a@b.de") + tail;
    }
    QTest::newRow("German quotes") << "\u201Ehttp://x.de/\u201C"
                                   << "\u201E" + a("http://x.de/", "http://x.de/") + "\u201C";
    QTest::newRow("single quote ends it") << "'http://x.de/a.' b"
                                          << "&#39;" + a("http://x.de/a", "http://x.de/a") + ".&#39; b";
    // Of the many dots only the very last goes; those in host, path, query and fragment stay.
    QTest::newRow("dots, path and query inside") << "https://a.b.example/p/q.v2/?x=1.5&y=a.b#s.t."
                                                 << a("https://a.b.example/p/q.v2/?x=1.5&amp;y=a.b#s.t",
                                                      "https://a.b.example/p/q.v2/?x=1.5&amp;y=a.b#s.t") +
                                                        ".";
    // The first question mark opens the query and stays, the last one closes the sentence and
    // goes.
    QTest::newRow("query ends in a question mark")
        << "http://x.de/?a=1?" << a("http://x.de/?a=1", "http://x.de/?a=1") + "?";
    QTest::newRow("in brackets") << "(see www.x.de)"
                                 << "(see " + a("www.x.de", "www.x.de") + ")";
    QTest::newRow("mail in brackets") << "(a@b.de)."
                                      << "(" + a("mailto:a@b.de", "a@b.de") + ").";
    // A closing bracket belongs to the link if its opening one is inside the link too. In
    // Foo_(bar)). the first ) pairs with the ( before bar and stays; the second has no partner in
    // the link and is left out together with the dot.
    QTest::newRow("brackets inside") << "(http://w.org/Foo_(bar))."
                                     << "(" + a("http://w.org/Foo_(bar)", "http://w.org/Foo_(bar)") + ").";
    // The same pairing for square brackets: a[1] is kept whole, the outer ] is not.
    QTest::newRow("square brackets") << "[www.x.de/a[1]]"
                                     << "[" + a("www.x.de/a[1]", "www.x.de/a[1]") + "]";
    QTest::newRow("nothing left") << "www. a@."
                                  << "www. a@.";
    QTest::newRow("two in a sentence")
        << "www.a.de, www.b.de." << a("www.a.de", "www.a.de") + ", " + a("www.b.de", "www.b.de") + ".";
}

void ChatBoxTest::markLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(ChatBox::markLinks(text), html);
}

// displayMessage() takes sender, receiver and text. The receiver * means everybody, a name makes
// the line a whisper, and an empty sender stands for the user's own line.
void ChatBoxTest::displayedLines()
{
    const QString own = GlobalObjects::serverUser();
    QSignalSpy announced(m_box, &ChatBox::incomingMessage);
    m_box->displayMessage(QStringLiteral("bob"), QStringLiteral("*"), QStringLiteral("<i>hi</i>"));
    QVERIFY(m_box->messageView()->toPlainText().endsWith(QStringLiteral("bob: <i>hi</i>")));
    QCOMPARE(announced.size(), 1);
    m_box->displayMessage(QStringLiteral("bob"), own, QStringLiteral("psst"));
    QVERIFY(m_box->messageView()->toPlainText().endsWith(QStringLiteral("bob (whisper): psst")));
    m_box->displayMessage(QString(), QStringLiteral("bob"), QStringLiteral("mine"));
    QVERIFY(m_box->messageView()->toPlainText().endsWith(own + QStringLiteral(" (whisper @bob): mine")));
    // Three lines are shown but two announced: the user's own line raises no incomingMessage.
    QCOMPARE(announced.size(), 2);
    // A double blank shows as sent.
    m_box->displayMessage(QStringLiteral("bob"), QStringLiteral("*"), QStringLiteral("two  blanks"));
    // toPlainText() gives no-break spaces back as ordinary blanks, so the comparison is with two
    // plain ones.
    QVERIFY(m_box->messageView()->toPlainText().endsWith(QStringLiteral("bob: two  blanks")));
    QCOMPARE(announced.size(), 3);

    // An ignored sender is dropped and announced nowhere.
    m_settings->writeListEntry(QStringLiteral("chat"), QStringLiteral("ignorelist"), {QStringLiteral("bob")});
    const QString before = m_box->messageView()->toPlainText();
    m_box->displayMessage(QStringLiteral("bob"), QStringLiteral("*"), QStringLiteral("again"));
    QCOMPARE(m_box->messageView()->toPlainText(), before);
    QCOMPARE(announced.size(), 3);
}

// The second column is what the browser script must receive, its arguments joined by blanks. Web
// and ftp links come with a second argument k, mail links without one. An empty text means the
// script must not run.
void ChatBoxTest::openedLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("arguments");
    QTest::newRow("www") << "www.example.com"
                         << "http://www.example.com k";
    QTest::newRow("ftp host") << "ftp.x.org"
                              << "ftp://ftp.x.org k";
    // The semicolon has to arrive as part of the address. If a shell read the command line, it
    // would cut the address there.
    QTest::newRow("https") << "https://s.de/a?b=1;c"
                           << "https://s.de/a?b=1;c k";
    QTest::newRow("mail") << "mailto:a@b.de"
                          << "mailto:a@b.de";
    QTest::newRow("file refused") << "file:///etc/passwd"
                                  << "";
    QTest::newRow("script refused") << "javascript:alert(1)"
                                    << "";
}

void ChatBoxTest::openedLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, arguments);
    const QString log = m_dir->filePath(QStringLiteral("args"));
    const QString script = m_dir->filePath(QStringLiteral("browser.sh"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The script writes to a temporary name and then renames it. The log therefore appears
    // complete or not at all, and the wait below cannot read it half written.
    file.write(QStringLiteral("#!/bin/sh\necho \"$*\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(log).toUtf8());
    file.close();
    // Without the execute bit the script could not be started, and the rows that expect a refusal
    // would pass for the wrong reason.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The launcher runs ./browser.sh of the working directory.
    const QString before = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    m_box->linkClicked(link);
    // The working directory belongs to the whole process, so it is put back before any check can
    // leave the function. This relies on linkClicked() having started the script by the time it
    // returns.
    QDir::setCurrent(before);
    if (arguments.isEmpty()) {
        // That nothing happens cannot be waited for, so a script started by mistake gets 300 ms to
        // leave its log.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(log));
    } else {
        QTRY_VERIFY(QFileInfo::exists(log));
        QFile result(log);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(result.readAll()).trimmed(), arguments);
    }
}

// The two arguments of announce() differ: the name is plain text, which the announcer escapes
// itself, while the message is HTML and has to come through markLinks() first.
void ChatBoxTest::announcement()
{
    ChatAnnouncer announcer;
    announcer.announce(QStringLiteral("<b>eve</b>"), ChatBox::markLinks(QStringLiteral("<img src=x>")));
    QVERIFY(announcer.label()->text().contains(QStringLiteral("&lt;b&gt;eve&lt;/b&gt;")));
    QVERIFY(!announcer.label()->text().contains(QStringLiteral("<img")));
    QSignalSpy open(&announcer, &ChatAnnouncer::showChatRoom);
    // A click on the text asks for the chat room once and closes the announcement.
    QTest::mouseClick(announcer.label(), Qt::LeftButton);
    QCOMPARE(open.size(), 1);
    QVERIFY(!announcer.isVisible());

    announcer.announce(QStringLiteral("eve"), QStringLiteral("x"));
    // Ignore applies to the sender announced last, and has to show both in the manager's list and
    // in the stored setting.
    announcer.ignoreButton()->click();
    QVERIFY(m_chat->ignoreList().contains(QStringLiteral("eve")));
    QCOMPARE(m_settings->readEntry(QStringLiteral("chat"), QStringLiteral("ignorelist")),
             QStringLiteral("eve"));
}

// A server restart: the chat room comes back with its users, and once
// they are online again Send sends, by button and by Return.
void ChatBoxTest::sendAfterARestart()
{
    SesStandin ses;
    jxsock_session::setCheckInterval(100);
    jxsock_session session;
    // After restart() the test never calls get_new_session() again; the session has to come back
    // by its own retries.
    session.setAutoRetry(50);
    roomWithSession(session, ses.server.serverPort());
    // The three rows are *, bob and carol; alice, the user herself, has none. The count also keeps
    // an empty list from passing, as the loop finds nothing offline there.
    const auto allOnline = [this] {
        MyChatListView *list = m_box->userList();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (!list->item(i)->online())
                return false;
        return list->topLevelItemCount() == 3;
    };
    ses.online = {"alice", "bob", "carol"};
    session.get_new_session();
    QTRY_VERIFY(allOnline());
    QTRY_VERIFY(m_box->sendAction()->isEnabled());

    // Set before the restart, so that the first answer after the new log-in already leaves alice
    // alone and Send has to go off.
    ses.online = {"alice"};
    ses.restart();
    QTRY_VERIFY(!m_box->sendAction()->isEnabled());
    // No restart follows this change, so the room learns of it only because the session asks
    // again.
    ses.online = {"alice", "bob", "carol"};
    QTRY_VERIFY(allOnline());
    QTRY_VERIFY(m_box->sendAction()->isEnabled());
}

// The value says how bob becomes known as online: listed by the server from the restart on, listed
// only later, or not listed at all but heard from.
void ChatBoxTest::firstReturnAfterARestart_data()
{
    QTest::addColumn<QString>("back");
    QTest::newRow("bob back before the log-in") << "before";
    QTest::newRow("bob back after the log-in") << "after";
    QTest::newRow("bob heard from") << "heard";
}

// The server restarts under a desk whose user talks to bob.  At the log-in
// the rows show who is online now, not who was before; bob coming back
// later shows within seconds, not at the next regular check (which never
// comes here); a line from him shows him online at once.  Return sends to
// bob once he shows online and the chat connection is in again; a Return
// before that says it sent nothing and leaves the text selected, so that
// what is typed next goes out alone.
void ChatBoxTest::firstReturnAfterARestart()
{
    QFETCH(QString, back);
    SesStandin ses;
    // Ten minutes, longer than any wait in this test, so nothing that shows up here can come from
    // the regular check.
    jxsock_session::setCheckInterval(600000);
    jxsock_session session;
    session.setAutoRetry(50);
    roomWithSession(session, ses.server.serverPort());
    MyChatListView *list = m_box->userList();
    // Looks the row up by name each time, because a log-in rebuilds the rows and a kept item
    // pointer would go stale. Gives null while there is no such row.
    const auto row = [list](const QString &name) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->item(i)->name() == name)
                return list->item(i);
        return static_cast<ChatListItem *>(nullptr);
    };
    // Follows the row without a null check, so use it only for names that are in the list.
    const auto online = [&row](const char *name) { return row(QString::fromLatin1(name))->online(); };
    m_box->show();
    m_box->activateWindow();
    // The input can take the keyboard focus only in an active window, and the Return key below
    // needs that.
    QVERIFY(QTest::qWaitForWindowActive(m_box));
    // Set up before the first log-in, so it counts that one as well; the log-in after the restart
    // is number two.
    QSignalSpy ready(&session, &jxsock_session::sessionReady);
    ses.online = {"alice", "bob", "carol"};
    session.get_new_session();
    QTRY_VERIFY(row(QStringLiteral("carol")) && online("bob") && online("carol"));
    m_box->chatListItemClicked(row(QStringLiteral("bob")));
    list->setCurrentItem(row(QStringLiteral("bob")));

    // What the rows show as the new log-in rebuilds them.
    QStringList onlineAtReady;
    // Slots run in the order they were connected, so this one sees the rows after whatever the
    // room connected when it was made.
    connect(&session, &jxsock_session::sessionReady, this, [&] {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->item(i)->online())
                onlineAtReady << list->item(i)->name();
    });
    ses.online = back == QLatin1String("before") ? QStringList{"alice", "bob"} : QStringList{"alice"};
    ses.restart();
    QTRY_COMPARE(ready.size(), 2);
    // bob and carol were online before the restart. Neither state may carry over, and the server
    // has not yet said who is online now.
    QCOMPARE(onlineAtReady, QStringList());
    // The log-in's own answer about who is online.
    QTRY_COMPARE(session.state(), jxsock_session::State::Idle);
    // The row in hand survives the rebuilding of the list; otherwise the next Return would go to
    // somebody else.
    QCOMPARE(list->current()->name(), QStringLiteral("bob"));
    QVERIFY(!online("carol"));

    QSignalSpy sent(m_chat, &ChatManager::incoming);
    QLineEdit *input = m_box->input();
    const auto type = [input](const char *text) {
        input->setFocus();
        QTest::keyClicks(input, QString::fromLatin1(text));
        QTest::keyClick(input, Qt::Key_Return);
    };
    if (back == QLatin1String("before")) {
        // bob is online, but the chat connection is not in yet.
        QVERIFY(online("bob"));
        // Send follows the row alone. A missing chat connection does not disable it but is
        // reported when the user tries to send.
        QVERIFY(m_box->sendAction()->isEnabled());
        type("restart0");
        QCOMPARE(sent.size(), 0);
        QVERIFY(m_box->messageView()->toPlainText().endsWith(QStringLiteral("chat_not_sent_connection")));
        // The text stays selected, so the next key typed replaces it. That is why later0 arrives
        // below and not restart0later0.
        QCOMPARE(input->selectedText(), QStringLiteral("restart0"));
    } else {
        QVERIFY(!online("bob"));
        // The row for everybody is offline as well when nobody but alice is there.
        QVERIFY(!online("*"));
        QVERIFY(!m_box->sendAction()->isEnabled());
        type("restart0");
        QCOMPARE(sent.size(), 0);
        // The ending tells the two refusals apart: this one is for a receiver who is offline, the
        // one with _connection for a missing chat connection.
        QVERIFY(m_box->messageView()->toPlainText().endsWith(QStringLiteral("chat_not_sent")));
        QCOMPARE(input->selectedText(), QStringLiteral("restart0"));
        if (back == QLatin1String("after")) {
            ses.online = {"alice", "bob"};
            // A minute is far below the ten-minute check interval, so bob's return has to be
            // noticed by some quicker way.
            QTRY_VERIFY_WITH_TIMEOUT(online("bob"), 60000);
        } else {
            // The server still lists only alice. bob's line alone must turn his row online, and at
            // once, hence a plain QVERIFY without waiting.
            ParamstrParser line(QStringLiteral("chat"));
            line.setValue(QStringLiteral("message"), QStringLiteral("hi"));
            m_chat->getMessage(line, QStringLiteral("@bob"), QStringLiteral("@alice"));
            QVERIFY(online("bob"));
            // Starts the count from nothing, so that the check for one sent line below counts the
            // Return alone.
            sent.clear();
        }
    }
    // The chat connection, made anew at the log-in as the program does.
    m_chat->connectListener();
    QTRY_VERIFY(m_chat->connection()->isLoggedIn());
    QVERIFY(online("*"));
    QVERIFY(m_box->sendAction()->isEnabled());
    type("later0");
    QCOMPARE(sent.size(), 1);
    // Argument 1 of incoming is the receiver, argument 2 the text.
    QCOMPARE(sent.first().at(1).toString(), QStringLiteral("bob"));
    QCOMPARE(sent.first().at(2).toString(), QStringLiteral("later0"));
    QCOMPARE(input->text(), QString());
}

void ChatBoxTest::sendFollowsTheRowInHand_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // bob and dave are offline, carol is online.
    struct Case {
        const char *name, *gesture, *from, *to;
    };
    // The arrow cases rely on bob and carol being neighbours, bob above. Every gesture is tried in
    // both directions, so Send has to switch on as well as off.
    static constexpr Case cases[] = {
        {"click onto an online row", "click", "bob", "carol"},
        {"click onto an offline row", "click", "carol", "dave"},
        {"press dragged onto an online row", "drag", "bob", "carol"},
        {"press dragged onto an offline row", "drag", "carol", "dave"},
        {"arrow key onto an online row", "down", "bob", "carol"},
        {"arrow key onto an offline row", "up", "carol", "bob"},
    };
    for (const Case &c : cases)
        QTest::newRow(c.name) << QString(c.gesture) << QString(c.from) << QString(c.to);
}

// However a row becomes the one in hand, Send is enabled exactly when that
// row is online; and before the first user list nobody can be sent to.
void ChatBoxTest::sendFollowsTheRowInHand()
{
    QFETCH(QString, gesture);
    QFETCH(QString, from);
    QFETCH(QString, to);
    // Checked twice before any list has come: here without a session, and again below with a
    // session that has not logged in.
    QVERIFY(!m_box->sendAction()->isEnabled());
    SesStandin ses;
    ses.users << QStringLiteral("dave");
    ses.online = {"alice", "carol"};
    jxsock_session session;
    roomWithSession(session, ses.server.serverPort());
    QVERIFY(!m_box->sendAction()->isEnabled());
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box));
    session.get_new_session();
    MyChatListView *list = m_box->userList();
    const auto row = [list](const QString &name) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->item(i)->name() == name)
                return list->item(i);
        return static_cast<ChatListItem *>(nullptr);
    };
    QTRY_VERIFY(row(QStringLiteral("carol")) && row(QStringLiteral("carol"))->online());
    // The centre of the row in the viewport's coordinates, which is why the mouse events go to the
    // viewport and not to the list.
    const auto at = [list, row](const QString &name) { return list->visualItemRect(row(name)).center(); };

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(from));
    QCOMPARE(list->current()->name(), from);
    // The start is checked too. Otherwise a Send stuck in one state could pass by having the right
    // value at the end.
    QCOMPARE(m_box->sendAction()->isEnabled(), row(from)->online());
    if (gesture == QLatin1String("click")) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(to));
    } else if (gesture == QLatin1String("drag")) {
        // The press takes hold of one row and the release comes over another, so Send must follow
        // the current row and not the row that was pressed.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(from));
        QTest::mouseMove(list->viewport(), at(to));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(to));
    } else {
        list->setFocus();
        QTest::keyClick(list, gesture == QLatin1String("up") ? Qt::Key_Up : Qt::Key_Down);
    }
    QCOMPARE(list->current()->name(), to);
    QCOMPARE(m_box->sendAction()->isEnabled(), row(to)->online());
}

void ChatBoxTest::sendFollowsTheServerThroughAStorm_data()
{
    QTest::addColumn<int>("seed");
    for (int seed = 1; seed <= 12; ++seed)
        QTest::addRow("seed %d", seed) << seed;
}

// Throughout a storm of restarts, new log-ins, rights updates and changes of
// who is online, the chat room ends where the server's lists are: a row per
// user with the server's online state, a current row, and Send enabled
// exactly when that row is online.
void ChatBoxTest::sendFollowsTheServerThroughAStorm()
{
    QFETCH(int, seed);
    SesStandin ses;
    // With pauses, a restart or a new log-in can fall between a question and its answer, which is
    // what this test is after.
    ses.delayed = true;
    // Steps and reply pauses draw from the same generator. The seed fixes the numbers, but which
    // draw gets which number also depends on when requests arrive.
    ses.random.seed(seed);
    // Kept because close() below forgets the port, while the settings go on naming it.
    const quint16 port = ses.server.serverPort();
    jxsock_session::setCheckInterval(40);
    jxsock_session session;
    session.setAutoRetry(20);
    roomWithSession(session, port);
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box));
    const QStringList others{QStringLiteral("bob"), QStringLiteral("carol")};
    // alice is always online, as she is the one logged in; each of the others is by an even
    // chance.
    const auto someOnline = [&] {
        QStringList online{QStringLiteral("alice")};
        for (const QString &name : others)
            if (ses.random.bounded(2))
                online << name;
        return online;
    };
    session.get_new_session();
    for (int step = 0; step < 150; ++step) {
        switch (ses.random.bounded(6)) {
        case 0:
            ses.online = someOnline();
            break;
        case 1:
            ses.restart();
            break;
        case 2:
            // close() only stops the listening: connections already made live on, while new ones
            // are refused for up to 59 ms. With a retry every 20 ms, some attempts can fail in
            // that time.
            ses.server.close();
            QTest::qWait(ses.random.bounded(60));
            QVERIFY(ses.server.listen(QHostAddress::LocalHost, port));
            break;
        case 3:
            // Asks for a new log-in whatever the session is doing, perhaps in the middle of the
            // last one.
            session.get_new_session();
            break;
        case 4:
            session.update_rights();
            break;
        case 5:
            // The user picks a row: a click, a press dragged onto another
            // row, or an arrow key.
            if (const int rows = m_box->userList()->topLevelItemCount()) {
                MyChatListView *list = m_box->userList();
                const auto at = [list](int row) {
                    return list->visualItemRect(list->topLevelItem(row)).center();
                };
                const int from = ses.random.bounded(rows);
                const int to = ses.random.bounded(rows);
                switch (ses.random.bounded(3)) {
                case 0:
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(to));
                    break;
                case 1:
                    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(from));
                    QTest::mouseMove(list->viewport(), at(to));
                    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(to));
                    break;
                case 2:
                    list->setFocus();
                    QTest::keyClick(list, ses.random.bounded(2) ? Qt::Key_Up : Qt::Key_Down);
                    break;
                }
            }
            break;
        }
        // Up to 29 ms in the event loop, shorter than the check interval, so steps overlap the
        // session's own work.
        QTest::qWait(ses.random.bounded(30));
        // Whatever the lists say at a moment, Send follows the row in hand.
        MyChatListView *list = m_box->userList();
        if (list->topLevelItemCount() > 0) {
            // Once there are rows, one must be current at every step, not just at the end; Send
            // would otherwise have nothing to follow.
            QVERIFY2(list->current(), "rows without a current row");
            QCOMPARE(m_box->sendAction()->isEnabled(), list->current()->online());
        }
    }
    ses.online = someOnline();
    // True once the room matches the server: three rows, a current one, the right state for each
    // user and Send in line with the current row.
    const auto settled = [&] {
        MyChatListView *list = m_box->userList();
        if (list->topLevelItemCount() != 3 || !list->current())
            return false;
        bool anyOnline = false;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            ChatListItem *item = list->item(i);
            // The row for everybody is no user, so the server's list has nothing to compare it
            // with.
            if (item->name() == QLatin1String("*"))
                continue;
            if (item->online() != ses.online.contains(item->name()))
                return false;
            anyOnline = anyOnline || item->online();
        }
        return m_box->sendAction()->isEnabled() == list->current()->online();
    };
    // The text for a failed wait: each row with + for online or - for offline, then both sides'
    // view of the users.
    const auto described = [&] {
        QStringList rows;
        MyChatListView *list = m_box->userList();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->item(i)->name() +
                        (list->item(i)->online() ? QStringLiteral("+") : QStringLiteral("-"));
        return QStringLiteral(
                   "rows %1, current %2, send %3, server online %4, session state %5 sid %6 users %7 "
                   "online %8, peers %9")
            .arg(rows.join(u' '), list->current() ? list->current()->name() : QStringLiteral("none"))
            .arg(m_box->sendAction()->isEnabled())
            .arg(ses.online.join(u','))
            .arg(int(session.state()))
            .arg(session.sid(), session.users().join(u','), session.onlineUsers().join(u','))
            .arg(ses.peers.size())
            .toLocal8Bit();
    };
    // From here on the test gives no more pushes; retries and checks alone have to bring the room
    // to the last lists within 20 seconds.
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), described().constData(), 20000);
}

// Offers refused one after another (by hand or unanswered) while the user
// picks the next file to offer: each notice lies beside the one before,
// not on the same spot, and each can be closed with the file dialog open.
void ChatBoxTest::refusalNoticesWhileAFileIsChosen()
{
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box));
    FileTransferMessageBox notices;
    // Guarded pointers, because a notice may be deleted when it is closed; a deleted one reads as
    // null.
    QList<QPointer<QMessageBox>> shown;
    QList<QPoint> places;
    QList<bool> closedByClick;
    bool dialogOpen = false;
    QObject scope; // the timer goes with it, before what it reads
    // sendFile() below does not return while the file dialog is open. The timer fires in the
    // dialog's own event loop, so this body runs with the dialog showing. It only collects
    // results, which are checked after sendFile() has returned.
    QTimer::singleShot(0, &scope, [&] {
        auto *dialog = m_box->findChild<QFileDialog *>();
        dialogOpen = dialog && dialog->isVisible();
        for (int i = 0; i < 4; ++i) {
            FileTransferInfo record(m_chat);
            record.user = QStringLiteral("bob");
            record.file = QStringLiteral("/home/alice/offer%1.txt").arg(i);
            // Offers 1 and 3 ran out unanswered, 0 and 2 were refused by hand, so the two kinds
            // alternate.
            record.unanswered = i % 2 == 1;
            // The record lives for this pass of the loop only, so the notice is raised before the
            // pass ends.
            notices.setTransfer(&record);
            notices.showRejected();
            // The search finds the earlier notices as well. Adding only new ones keeps shown in
            // the order of the offers, which the comparison of places needs.
            for (QMessageBox *notice : notices.findChildren<QMessageBox *>(QStringLiteral("offer_refused")))
                if (!shown.contains(notice))
                    shown << notice;
        }
        // No check may return from here: the dialog must be closed below.
        for (const QPointer<QMessageBox> &notice : shown) {
            // The position is read once the window is on screen, when it has been placed.
            QTest::qWaitForWindowExposed(notice);
            places << notice->pos();
        }
        // Closed by a click on its button, as the window system delivers
        // it: a window a modal dialog blocks takes no click.
        for (const QPointer<QMessageBox> &notice : shown) {
            QAbstractButton *ok = notice->buttons().value(0);
            // Sent to the window and not to the button: a click handed straight to the widget
            // would go past the modal block and prove nothing. The button's centre is therefore
            // mapped to the notice's coordinates.
            QTest::mouseClick(notice->windowHandle(), Qt::LeftButton, {},
                              ok->mapTo(notice, ok->rect().center()));
            // Null is tested first, as the click may have deleted the notice.
            closedByClick << (!notice || !notice->isVisible());
        }
        if (dialog)
            dialog->reject();
    });
    m_box->sendFile();
    QVERIFY(dialogOpen);
    QCOMPARE(shown.size(), 4);
    QCOMPARE(places.size(), 4);
    // Each a title line below and right of the one before.
    const int line = m_box->fontMetrics().height();
    for (int i = 1; i < places.size(); ++i) {
        QVERIFY2(places[i].x() - places[i - 1].x() >= line && places[i].y() - places[i - 1].y() >= line,
                 qPrintable(QStringLiteral("notice %1 at %2,%3, the one before at %4,%5")
                                .arg(i)
                                .arg(places[i].x())
                                .arg(places[i].y())
                                .arg(places[i - 1].x())
                                .arg(places[i - 1].y())));
    }
    // Compares the whole list, so a missing entry fails as surely as a notice that stayed open.
    QCOMPARE(closedByClick, QList<bool>(4, true));
}

// Makes the QApplication that the widgets need and then runs the test slots.
QTEST_MAIN(ChatBoxTest)
#include "chatbox_test.moc"
