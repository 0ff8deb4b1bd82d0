// Chat lines and file transfers between managers whose lines are routed
// here as the server routes them ("*", "@user", "#address@user"), with the
// sender's name put in front as the routed line carries it.
#include "client/core/globalobjects.h"
#include "client/core/jxsock_listener.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/status/chatmanager.h"
#include "client/status/filetransfermessagebox.h"
#include "client/status/filetransprogress.h"
#include "client/status/statusobjects.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <deque>

namespace
{

// One line under way. The sender is held as the bare user name; pump() puts the "@" in front when
// it delivers. Both strings are copies, so a queued line stays valid after its client is gone.
struct Routed {
    QString sender;
    QString line;
};

// One queue for all clients, first in, first out. Nothing moves until pump() or a test's own
// router takes lines out, so a test can stop a transfer halfway or drop lines by clearing the
// queue.
std::deque<Routed> g_wire;
// The clients that pump() can reach. The pointers are not owned: each RoutedChat enters itself
// when it is made and leaves when it is destroyed, so a client made inside a single test takes
// part only until that test's scope ends.
QList<class RoutedChat *> g_clients;

// A manager whose outgoing lines go to g_wire instead of a socket. All else is the real
// ChatManager, so the tests exercise its own parsing, transfer records and progress windows.
class RoutedChat : public ChatManager
{
  public:
    explicit RoutedChat(const QString &user) : m_user(user) { g_clients.append(this); }
    ~RoutedChat() override { g_clients.removeAll(this); }

    // Records and queues the line but delivers nothing itself. An answer sent from inside
    // getMessage() therefore goes to the end of the queue, and the two managers never call each
    // other recursively, however long the transfer is.
    void sendMessageToSocket(const QString &line) override
    {
        sent.append(line);
        g_wire.push_back({m_user, line});
    }
    QString user() const { return m_user; }
    // Every line this client ever sent, with its line feed. pump() does not shorten it, so the
    // tests can count operations over a whole transfer or look at the last line after the queue
    // has run empty.
    QStringList sent;

  private:
    QString m_user;
};

// Delivers every queued line; a private line reaches only its addressee, a
// line to "*" every client.
void pump(int limit = 100000)
{
    // The limit counts lines, not blocks. Lines queued by the receivers during the loop are
    // delivered by the same call, so pump() with its default runs a transfer to its end, while
    // pump(6) stops after at most three get and put pairs.
    while (!g_wire.empty() && limit-- > 0) {
        // Copied before the pop, which destroys the queue's element; the handlers called below may
        // also add new lines.
        const Routed routed = g_wire.front();
        g_wire.pop_front();
        QString line = routed.line;
        if (line.endsWith(u'\n'))
            line.chop(1);
        // Only the first bar separates target and payload. Later bars belong to the payload, as in
        // the chat text of chatLines(), which contains one itself.
        const qsizetype bar = line.indexOf(u'|');
        const QString target = line.left(bar);
        QString addressee;
        if (target.startsWith(u'@'))
            addressee = target.mid(1);
        else if (target.startsWith(u'#'))
            addressee = target.mid(target.indexOf(u'@') + 1);
        // Loops over a copy of the list, so a client that enters or leaves g_clients while a line
        // is handled does not upset the iteration.
        for (RoutedChat *client : QList<RoutedChat *>(g_clients)) {
            // The sender is not left out: a line to "*" comes back to the client that sent it,
            // which chatLines() relies on when it expects alice to see her own public line exactly
            // once.
            if (target != QLatin1String("*") && client->user() != addressee)
                continue;
            ParamstrParser parser;
            parser.parse(line.mid(bar + 1));
            client->getMessage(parser, u'@' + routed.sender, target);
        }
    }
}

// Random content makes a lost, repeated or misplaced block show up when the received file is
// compared with the source; a file of equal bytes would hide an exchange of blocks. bounded(256)
// yields 0 to 255, so zero bytes and line feeds occur too.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Returns the path so that the call can stand as an argument of offer(). It returns a null string
// if the file cannot be opened. The file is flushed and closed when the local QFile goes out of
// scope, before anybody reads it.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(bytes);
    return path;
}

// A file that cannot be opened reads as empty, so an empty result alone does not prove that the
// file exists; offerRules() therefore checks existence separately for the empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The encoding as the block format defines it, written out independently:
// base64 with a line feed whenever the text (line feeds counted) reaches a
// multiple of 72 characters, and a final line feed.
QString referenceBlock(const QByteArray &bytes)
{
    const QByteArray plain = bytes.toBase64();
    QString out;
    for (char c : plain) {
        out += QLatin1Char(c);
        // The size includes line feeds already added. The first feed comes after 72 characters and
        // makes the size 73, so the next one, due at 144, comes after only 71 more: every line but
        // the first has at most 71 characters.
        if (out.size() % 72 == 0)
            out += u'\n';
    }
    return out + u'\n';
}

// Counts lines, not occurrences. The leading space and the quotes around the value make the match
// exact, so an attribute whose name merely ends in "op" or a longer value is not counted.
int countOp(const QStringList &lines, const QString &op)
{
    int n = 0;
    for (const QString &line : lines)
        if (line.contains(QStringLiteral(" op=\"%1\"").arg(op)))
            ++n;
    return n;
}

// The English texts of the offer's count line (as etc/lang has them), so
// that its width and its singular are those a user reads.
class CountTexts : public QTranslator
{
  public:
    // Looks up the key alone and ignores context and number. A key not in the table gives a null
    // string, upon which Qt falls back to the source text, so all other texts still read as their
    // keys.
    QString translate(const char *, const char *key, const char *, int) const override
    {
        static const QHash<QByteArray, QString> texts = {
            {"refused_in_seconds", QStringLiteral("Refused automatically in %1 seconds")},
            {"refused_in_one_second", QStringLiteral("Refused automatically in %1 second")},
            {"save_file", QStringLiteral("Save the file as")},
            {"reject_file", QStringLiteral("Refuse")},
        };
        return texts.value(key);
    }
    // A QTranslator with no file loaded calls itself empty, and installTranslator() then reports
    // failure. This one has its texts in code and so must say otherwise.
    bool isEmpty() const override { return false; }
};

// The question or notice of that name on the screen (they are not modal).
QMessageBox *shownBox(const char *name)
{
    // Visibility is part of the match because a box already answered may still exist, hidden,
    // until it is deleted. The result is null if no such box is up, so callers can poll with it.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(window);
            box && box->isVisible() && box->objectName() == QLatin1String(name))
            return box;
    return nullptr;
}

// Compares the text as displayed, so the caller must use the language in force: "reject_file"
// without a translator, "Refuse" while CountTexts is installed. Returns null if no button matches.
QAbstractButton *buttonOf(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The user's way through the save dialog: the path in the name field in
// place of the name proposed, then Return.
bool typeSavePath(QFileDialog *dialog, const QString &path)
{
    // "fileNameEdit" is the object name Qt gives the name field of its own, non-native file
    // dialog. A native dialog has no such child, and the function returns false.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!name)
        return false;
    // Set, not typed: the completion's pop-up would take the Return.
    name->setText(path);
    // The key is handled before keyClick() returns, so the visibility tells at once whether the
    // dialog took the path. A path that already exists could raise a question about overwriting;
    // the test saves to names not yet used.
    QTest::keyClick(name, Qt::Key_Return);
    return !dialog->isVisible();
}

} // namespace

// Each slot runs between its own init() and cleanup(), and a slot with a _data function does so
// once per row. No manager, record or file passes from one run to the next; static settings do,
// and have to be put back.
class ChatManagerTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void blockEncoding_data();
    void blockEncoding();
    void chatLines();
    void lineBytes_data();
    void lineBytes();
    void receivedAddresses();
    void ignoreLists();
    void transferSizes_data();
    void transferSizes();
    void offerRules();
    void onlyPeersMoveATransfer();
    void abortKeepsExistingFile();
    void onlyCompletedTransferFillsBar();
    void refusalReachesSender();
    void hostileBlocks();
    void hostileLengths();
    void receivedNames_data();
    void receivedNames();
    void stalledTransferReportedOnce();
    void progressWindowForgetsRemovedRecord();
    void senderWindowTellsHowTheOfferEnded_data();
    void senderWindowTellsHowTheOfferEnded();
    void offersInARowEachShowTheirEnd_data();
    void offersInARowEachShowTheirEnd();
    void questionsKeepTheirOwnOffers();
    void unansweredOfferCountsDownAndTellsSender();
    void secondOfferWhileTheFirstIsSaved_data();
    void secondOfferWhileTheFirstIsSaved();
    void countdownKeepsTheButtonsInPlace();
    void offerNamesSenderAndFile_data();
    void offerNamesSenderAndFile();
    void chatConnectionRetriedUntilLoggedIn();

  private:
    // Made anew by init() and deleted by cleanup(), which is why these are plain pointers. A test
    // may replace a manager, as secondOfferWhileTheFirstIsSaved() does with m_bob, as long as the
    // member holds the one to be deleted.
    QTemporaryDir *m_dir = nullptr;
    QvxtSettingsManager *m_settings = nullptr;
    RoutedChat *m_alice = nullptr;
    RoutedChat *m_bob = nullptr;
    // Offers a file from alice to bob and returns bob's record.
    FileTransferInfo *offer(const QString &path);
};

// The settings are in place before the managers are made, and cleanup() takes things down in the
// reverse order, so neither manager lives a moment without them.
void ChatManagerTest::init()
{
    m_dir = new QTemporaryDir;
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_alice = new RoutedChat(QStringLiteral("alice"));
    m_bob = new RoutedChat(QStringLiteral("bob"));
}

void ChatManagerTest::cleanup()
{
    // Lines left by a test that stopped early would otherwise be delivered to the next test's
    // alice and bob, who have the same names.
    g_wire.clear();
    delete m_alice;
    delete m_bob;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    delete m_dir;
    // The interval is static and some tests lower it to 20 or 30 ms. Put back here, it is also
    // restored when a check failed and left the test early.
    FileTransferInfo::watchdogInterval = 10000;
    // Objects given to deleteLater() go now instead of at some event loop of the next test, where
    // windows of this test could still be found among the top-level widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Sends the offer, pumps it across and picks up the record bob made. It returns null unless
// exactly one request was signalled and it is bob's only transfer, so bob must have none open
// before. The record belongs to bob and is gone once the transfer ends; a test that needs the
// token later copies it first.
FileTransferInfo *ChatManagerTest::offer(const QString &path)
{
    QSignalSpy offered(m_bob, &ChatManager::incomingFileTransferRequest);
    m_alice->offerFile(QStringLiteral("bob"), path);
    pump();
    if (offered.size() != 1 || m_bob->transfers().size() != 1)
        return nullptr;
    return m_bob->transfers().first();
}

// The lengths follow from base64 plus line feeds. 54 bytes give 72 characters, one feed at 72 and
// the final one: 74. 55 bytes give 76 characters and two feeds: 78. 256 bytes give 344 characters,
// feeds after 72, 143, 214 and 285, and the final one: 349.
void ChatManagerTest::blockEncoding_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("length");
    QTest::newRow("one byte") << 1 << 5;
    QTest::newRow("two bytes") << 2 << 5;
    QTest::newRow("three bytes") << 3 << 5;
    QTest::newRow("one full line") << 54 << 74;
    QTest::newRow("past one line") << 55 << 78;
    QTest::newRow("full block") << 256 << 349;
}

void ChatManagerTest::blockEncoding()
{
    QFETCH(int, size);
    QFETCH(int, length);
    const QByteArray bytes = randomBytes(size);
    const QString text = ChatManager::encodeBlock(bytes);
    // Compared with an encoder that shares no code with the manager's, so an error made alike in
    // encodeBlock() and decodeBlock() cannot cancel out in the round trip below.
    QCOMPARE(text, referenceBlock(bytes));
    QCOMPARE(text.size(), length);
    QCOMPARE(ChatManager::decodeBlock(text), bytes);
    // The decoder skips what is not base64 and stops at the padding.
    QCOMPARE(ChatManager::decodeBlock(QString(text).replace(u'\n', QStringLiteral("\r\n \t"))), bytes);
}

void ChatManagerTest::chatLines()
{
    QSignalSpy atAlice(m_alice, &ChatManager::incoming);
    QSignalSpy atBob(m_bob, &ChatManager::incoming);

    // An empty text sends no line, not even one with an empty message.
    m_alice->sendChat(QStringLiteral("*"), QString());
    QVERIFY(m_alice->sent.isEmpty());

    // Holds the characters that have a meaning in the line itself: the quote that ends a value,
    // the backslash, the line feed and carriage return, and the bar between target and payload.
    // They must come out at bob unchanged.
    const QString hard = QStringLiteral("say \"hi\" \\ back\nnext line\r|end");
    m_alice->sendChat(QStringLiteral("*"), hard);
    QCOMPARE(m_alice->sent.size(), 1);
    QVERIFY(m_alice->sent.first().startsWith(QStringLiteral("*|chat message=\"")));
    // The one line feed is the terminator. The one inside the message has to travel in escaped
    // form, or the receiver would see two lines.
    QCOMPARE(m_alice->sent.first().count(u'\n'), 1);
    pump();
    // One signal, not two: a public line is shown to its sender only when it comes back by the
    // route. A private line never comes back, so it is shown at once instead.
    QCOMPARE(atAlice.size(), 1);
    QCOMPARE(atBob.size(), 1);
    QCOMPARE(atBob.first().at(0).toString(), QStringLiteral("alice"));
    QCOMPARE(atBob.first().at(1).toString(), QStringLiteral("*"));
    QCOMPARE(atBob.first().at(2).toString(), hard);

    // A private line: shown at once at the sender with a null sender, and
    // delivered only to its addressee.
    atAlice.clear();
    atBob.clear();
    m_alice->sendChat(QStringLiteral("bob"), QStringLiteral("psst"));
    QCOMPARE(m_alice->sent.last(), QStringLiteral("@bob|chat message=\"psst\"\n"));
    QCOMPARE(atAlice.size(), 1);
    QVERIFY(atAlice.first().at(0).toString().isNull());
    QCOMPARE(atAlice.first().at(1).toString(), QStringLiteral("bob"));
    pump();
    // Still one after the delivery, since pump() hands a private line to its addressee alone.
    QCOMPARE(atAlice.size(), 1);
    QCOMPARE(atBob.size(), 1);
    QCOMPARE(atBob.first().at(0).toString(), QStringLiteral("alice"));
    QCOMPARE(atBob.first().at(1).toString(), QStringLiteral("bob"));
}

// One line carries two encodings: the target before the bar goes out as Latin-1, the payload after
// it as UTF-8. The text has an umlaut, a euro sign and Cyrillic letters, of which the latter two
// do not exist in Latin-1 and would be lost in a line encoded that way throughout.
void ChatManagerTest::lineBytes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("bytes");
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows; unsplit, the "e" would become part of the escape.
    const QString text =
        QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                          "e \xe2\x82\xac 5 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    QTest::newRow("chat to everybody") << "*|chat message=\"" + text + "\"\n"
                                       << "*|chat message=\"" + text.toUtf8() + "\"\n";
    // The target as the server knows the user: from the Latin-1 login line.
    QTest::newRow("private chat to a Latin-1 name")
        << QString::fromUtf8("@j\xc3\xbcrgen|chat message=\"") + text + "\"\n"
        << "@j\xfcrgen|chat message=\"" + text.toUtf8() + "\"\n";
    QTest::newRow("offered file name") << "#127.0.0.1@bob|file_trans file=\"" + text + ".txt\"\n"
                                       << "#127.0.0.1@bob|file_trans file=\"" + text.toUtf8() + ".txt\"\n";
}

void ChatManagerTest::lineBytes()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, bytes);
    QCOMPARE(ChatManager::dispatchBytes(line), bytes);
    // What a receiver reads of the payload is the text sent.
    const qsizetype bar = bytes.indexOf('|');
    // Only the part after the bar is decoded, as the target is not UTF-8. Both sides keep the
    // trailing line feed, so it takes part in the comparison.
    QCOMPARE(jxsock_connection::decodeLine(bytes.mid(bar + 1)), line.mid(line.indexOf(u'|') + 1));
}

// Calls getMessage() directly, without the route, to hand in forms that pump() does not produce: a
// sender without the "@" is taken as it stands, and a command that is neither chat nor file_trans
// leads to no chat signal and no transfer.
void ChatManagerTest::receivedAddresses()
{
    QSignalSpy spy(m_bob, &ChatManager::incoming);
    ParamstrParser chat(QStringLiteral("chat"));
    chat.setValue(QStringLiteral("message"), QStringLiteral("x"));
    m_bob->getMessage(chat, QStringLiteral("plain"), QStringLiteral("*"));
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("plain"));
    QCOMPARE(spy.last().at(1).toString(), QStringLiteral("*"));
    ParamstrParser other(QStringLiteral("reminder"));
    other.setValue(QStringLiteral("message"), QStringLiteral("x"));
    m_bob->getMessage(other, QStringLiteral("@alice"), QStringLiteral("*"));
    QCOMPARE(spy.size(), 1);
    QVERIFY(m_bob->transfers().isEmpty());
}

void ChatManagerTest::ignoreLists()
{
    QSignalSpy reloaded(m_bob, &ChatManager::newIgnoreList);
    // Written through the settings, not the manager: bob has to notice the change by himself,
    // reload his list and announce it.
    m_settings->writeListEntry(QStringLiteral("chat"), QStringLiteral("ignorelist"),
                               {QStringLiteral("carol")});
    QCOMPARE(m_bob->ignoreList(), QStringList{QStringLiteral("carol")});
    QVERIFY(reloaded.size() >= 1);

    m_bob->ignoreTemporarily(QStringLiteral("alice"));
    // A temporary ignore joins the ordinary list behind the existing names and is stored with it,
    // joined by a bar. What sets it apart is only the additional entry in temporaryIgnores().
    QCOMPARE(m_bob->ignoreList(), (QStringList{QStringLiteral("carol"), QStringLiteral("alice")}));
    QCOMPARE(m_settings->readEntry(QStringLiteral("chat"), QStringLiteral("ignorelist")),
             QStringLiteral("carol|alice"));
    // Not yet 60 s: the check keeps the ignore.
    m_bob->checkOffMap();
    QVERIFY(m_bob->ignoreList().contains(QStringLiteral("alice")));
    QCOMPARE(m_bob->temporaryIgnores(), QStringList{QStringLiteral("alice")});
    // Put on the list for good: the check never takes it off.
    m_bob->forgetTemporaryIgnores({QStringLiteral("alice")});
    QVERIFY(m_bob->temporaryIgnores().isEmpty());
}

// Sizes on both sides of the 256-byte block limit, and one of many blocks: 300 * 1024 bytes are
// 1200 full blocks.
void ChatManagerTest::transferSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("one byte") << 1;
    QTest::newRow("one block") << 256;
    QTest::newRow("one block and one byte") << 257;
    QTest::newRow("300 KB") << 300 * 1024;
}

// Runs a transfer from offer to end. bob asks for each block with a get, alice answers each with a
// put, and every answer queues the next line, so a single pump() carries it all. The record is not
// touched after that, because both ends drop theirs on completion.
void ChatManagerTest::transferSizes()
{
    QFETCH(int, size);
    const QByteArray bytes = randomBytes(size);
    const QString source = writeFile(m_dir->filePath(QStringLiteral("source.bin")), bytes);
    FileTransferInfo *record = offer(source);
    QVERIFY(record);
    QCOMPARE(record->length, qint64(size));
    QCOMPARE(record->user, QStringLiteral("alice"));
    QCOMPARE(record->direction, QStringLiteral("received"));

    const QString target = m_dir->filePath(QStringLiteral("target.bin"));
    m_bob->acceptTransfer(record->token, target);
    pump();
    QCOMPARE(readFile(target), bytes);
    QVERIFY(m_alice->transfers().isEmpty());
    QVERIFY(m_bob->transfers().isEmpty());
    // Rounds up: 1 byte gives 256 / 256 = 1 block, 257 bytes give 512 / 256 = 2. The equal counts
    // below also show that no further get goes out after the last block.
    const int blocks = (size + 255) / 256;
    QCOMPARE(countOp(m_alice->sent, QStringLiteral("put")), blocks);
    QCOMPARE(countOp(m_bob->sent, QStringLiteral("get")), blocks);
    // currentlength is the length of the encoded text, line feeds included, not the number of
    // bytes: 349 for a full block of 256.
    if (size == 256)
        QVERIFY(m_alice->sent.last().contains(QStringLiteral("currentlength=\"349\"")));
    // Both ends' progress windows show the end text alone.
    QCOMPARE(m_alice->progressWindow()->labelText(), QStringLiteral("end_transfer"));
    QCOMPARE(m_bob->progressWindow()->labelText(), QStringLiteral("end_transfer"));
    // ... beside a full bar, whatever the size.
    for (RoutedChat *end : {m_alice, m_bob}) {
        const QProgressBar *bar = end->progressWindow()->progressBar();
        // Checked on its own because with a maximum of 0 the comparison below would hold for an
        // empty bar as well: 0 equals 0.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }
    // No temporary file is left next to the target.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2);
}

void ChatManagerTest::offerRules()
{
    const QString source = writeFile(m_dir->filePath(QStringLiteral("a.txt")), "abc");
    // A transfer needs a single peer. An offer to "*" leaves neither a line nor a record behind.
    m_alice->offerFile(QStringLiteral("*"), source);
    QVERIFY(m_alice->sent.isEmpty());
    QVERIFY(m_alice->transfers().isEmpty());

    m_alice->offerFile(QStringLiteral("bob"), source);
    const QString line = m_alice->sent.last();
    QVERIFY(line.startsWith(QStringLiteral("@bob|file_trans ")));
    for (const char *part : {" op=\"trans\"", " offset=\"0\"", " length=\"3\"", " user=\"bob\""})
        QVERIFY2(line.contains(QLatin1String(part)), part);
    // The file's name, not the sender's path to it.
    QVERIFY2(line.contains(QLatin1String(" file=\"a.txt\"")), qPrintable(line));
    QVERIFY2(!line.contains(m_dir->path()), qPrintable(line));
    // Tokens are not predictable from the time.
    m_alice->offerFile(QStringLiteral("bob"), source);
    QCOMPARE(m_alice->transfers().size(), 2);
    QVERIFY(m_alice->transfers().at(0)->token != m_alice->transfers().at(1)->token);
    pump();
    QCOMPARE(m_bob->transfers().size(), 2);
    // Nothing moves before the user accepted: no request went out.
    QCOMPARE(countOp(m_bob->sent, QStringLiteral("get")), 0);

    // An empty file: accepted, it is complete at once and nothing stalls.
    const QString empty = writeFile(m_dir->filePath(QStringLiteral("empty")), QByteArray());
    // Lowered before the empty file is offered, so that a watch left running on it would report
    // within the wait of 80 ms below, which is four intervals.
    FileTransferInfo::watchdogInterval = 20;
    QSignalSpy stalled(m_alice, &ChatManager::fileTransactionError);
    m_alice->offerFile(QStringLiteral("bob"), empty);
    pump();
    FileTransferInfo *record = m_bob->transfers().last();
    const QString target = m_dir->filePath(QStringLiteral("empty.out"));
    m_bob->acceptTransfer(record->token, target);
    pump();
    QVERIFY(QFileInfo::exists(target));
    QCOMPARE(QFileInfo(target).size(), 0);
    // The two earlier offers of a.txt are still waiting for an answer; only the record of the
    // empty file has gone.
    QCOMPARE(m_alice->transfers().size(), 2);
    QTest::qWait(80);
    QCOMPARE(stalled.size(), 0);
}

void ChatManagerTest::onlyPeersMoveATransfer()
{
    // Entering g_clients through its constructor, carol is a real third client with a name of her
    // own. Being a local, she leaves the list by herself at the end of the test.
    RoutedChat carol(QStringLiteral("carol"));
    const QByteArray bytes = randomBytes(1000);
    FileTransferInfo *record = offer(writeFile(m_dir->filePath(QStringLiteral("s")), bytes));
    QVERIFY(record);
    const QString token = record->token;
    const QString target = m_dir->filePath(QStringLiteral("t"));

    // A block for an offer not accepted is dropped.
    ParamstrParser put(QStringLiteral("file_trans"));
    put.setValue(QStringLiteral("token"), token);
    put.setValue(QStringLiteral("op"), QStringLiteral("put"));
    put.setValue(QStringLiteral("data"), ChatManager::encodeBlock("evil"));
    // "evil" is 4 bytes, which makes 8 base64 characters and a line feed, so the length is right
    // for the data. The block is thus well formed, and what gets it dropped is the state of the
    // transfer or the name of the sender.
    put.setValue(QStringLiteral("currentlength"), QStringLiteral("9"));
    m_bob->getMessage(put, QStringLiteral("@alice"), QStringLiteral("@bob"));
    QCOMPARE(record->done, 0);

    // Queues bob's first get but does not deliver it. carol's lines are handed in before alice has
    // heard from bob, when a wrongly accepted one would do the most harm.
    m_bob->acceptTransfer(token, target);
    // carol knows the token: her put, abort and get change nothing.
    m_bob->getMessage(put, QStringLiteral("@carol"), QStringLiteral("@bob"));
    QCOMPARE(record->done, 0);
    ParamstrParser abort(QStringLiteral("file_trans"));
    abort.setValue(QStringLiteral("token"), token);
    abort.setValue(QStringLiteral("op"), QStringLiteral("abort"));
    m_bob->getMessage(abort, QStringLiteral("@carol"), QStringLiteral("@bob"));
    m_alice->getMessage(abort, QStringLiteral("@carol"), QStringLiteral("@alice"));
    QCOMPARE(m_bob->transfers().size(), 1);
    QCOMPARE(m_alice->transfers().size(), 1);
    ParamstrParser get(QStringLiteral("file_trans"));
    get.setValue(QStringLiteral("token"), token);
    get.setValue(QStringLiteral("op"), QStringLiteral("get"));
    get.setValue(QStringLiteral("ip"), QStringLiteral("10.6.6.6"));
    const qsizetype before = m_alice->sent.size();
    m_alice->getMessage(get, QStringLiteral("@carol"), QStringLiteral("@alice"));
    QCOMPARE(m_alice->sent.size(), before);

    pump();
    QCOMPARE(readFile(target), bytes);
    // The address came from bob's first request, never from a later one.
    QVERIFY(m_alice->sent.last().startsWith(QStringLiteral("#@bob|")));
}

void ChatManagerTest::abortKeepsExistingFile()
{
    // The target exists already. Its content must survive an aborted transfer, so the incoming
    // data cannot be written into it before the file is complete.
    const QString target = writeFile(m_dir->filePath(QStringLiteral("keep.txt")), "old content");
    for (bool fromBob : {true, false}) {
        FileTransferInfo *record =
            offer(writeFile(m_dir->filePath(QStringLiteral("big")), randomBytes(5000)));
        QVERIFY(record);
        m_bob->acceptTransfer(record->token, target);
        // 5000 bytes are 20 blocks. With a get and a put for each, six lines move three of them,
        // so both ends are in mid-transfer when the abort comes.
        pump(6); // a few blocks move
        QVERIFY(!m_bob->transfers().isEmpty());
        if (fromBob)
            m_bob->abortTransfer(m_bob->transfers().first());
        else
            m_alice->abortTransfer(m_alice->transfers().first());
        pump();
        QVERIFY(m_bob->transfers().isEmpty());
        QVERIFY(m_alice->transfers().isEmpty());
        QCOMPARE(readFile(target), QByteArray("old content"));
        // Exactly the target and the source; a partial file left behind would be a third. The
        // second round writes "big" again, so the count does not grow.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2);
    }
}

void ChatManagerTest::onlyCompletedTransferFillsBar()
{
    // Every way a transfer ends short: the end text shows, the bar stays
    // where the data stopped.
    enum class End { ReceiverButton, SenderButton, HostileBlock };
    const struct {
        const char *name;
        End end;
    } cases[] = {{"receiver presses abort", End::ReceiverButton},
                 {"sender presses abort", End::SenderButton},
                 {"block past the offered length", End::HostileBlock}};
    // The case's name goes into the checks as their message, as these are not data rows that QTest
    // would name by itself.
    for (const auto &c : cases) {
        FileTransferInfo *record =
            offer(writeFile(m_dir->filePath(QStringLiteral("big")), randomBytes(5000)));
        QVERIFY2(record, c.name);
        m_bob->acceptTransfer(record->token, m_dir->filePath(QStringLiteral("big.out")));
        pump(6);
        QVERIFY2(!m_bob->transfers().isEmpty(), c.name);
        switch (c.end) {
        case End::ReceiverButton:
            // Calls what the window's button calls. While the transfer runs it means abort; after
            // the end the same call closes the window.
            m_bob->progressWindow()->transferInterrupted();
            break;
        case End::SenderButton:
            m_alice->progressWindow()->transferInterrupted();
            break;
        // The block comes from the true peer for an accepted transfer, and its currentlength fits
        // its data. What is wrong with it is its 300 bytes, where a block has at most 256. The
        // record may still be read for its token, since the check above found the transfer open.
        case End::HostileBlock: {
            ParamstrParser put(QStringLiteral("file_trans"));
            put.setValue(QStringLiteral("token"), record->token);
            put.setValue(QStringLiteral("op"), QStringLiteral("put"));
            const QString data = ChatManager::encodeBlock(QByteArray(300, 'x'));
            put.setValue(QStringLiteral("data"), data);
            put.setValue(QStringLiteral("currentlength"), QString::number(data.size()));
            m_bob->getMessage(put, QStringLiteral("@alice"), QStringLiteral("@bob"));
            break;
        }
        }
        // Carries the abort to the other end; until then only the end that gave up has dropped its
        // record.
        pump();
        QVERIFY2(m_alice->transfers().isEmpty() && m_bob->transfers().isEmpty(), c.name);
        for (RoutedChat *end : {m_alice, m_bob}) {
            FileTransProgress *window = end->progressWindow();
            QVERIFY2(window->ended(), c.name);
            QCOMPARE(window->labelText(), QStringLiteral("abort_file_transfer"));
            QVERIFY2(window->progressBar()->value() < window->progressBar()->maximum(), c.name);
        }
    }
}

void ChatManagerTest::refusalReachesSender()
{
    QSignalSpy refused(m_alice, &ChatManager::rejectFileTransferRequest);
    FileTransferInfo *record = offer(writeFile(m_dir->filePath(QStringLiteral("r")), "x"));
    QVERIFY(record);
    // Only the offering user's name answers the offer.
    m_bob->rejectTransfer(QStringLiteral("carol"), record->token);
    QCOMPARE(m_bob->transfers().size(), 1);
    // bob's record goes at once, without waiting for the line to arrive. alice keeps hers until
    // the refusal reaches her with the pump below.
    m_bob->rejectTransfer(QStringLiteral("alice"), record->token);
    QVERIFY(m_bob->transfers().isEmpty());
    pump();
    QCOMPARE(refused.size(), 1);
    QVERIFY(m_alice->transfers().isEmpty());
}

void ChatManagerTest::hostileBlocks()
{
    struct Case {
        const char *name;
        QByteArray block;
    };
    // The offer is for 100 bytes. 300 bytes are too many for any block; 200 bytes would fit a
    // block but go past the end of this file, so the two cases meet different limits.
    const Case cases[] = {{"over 256 bytes", QByteArray(300, 'a')},
                          {"past the offered length", QByteArray(200, 'b')}};
    for (const Case &c : cases) {
        FileTransferInfo *record =
            offer(writeFile(m_dir->filePath(QStringLiteral("h")), QByteArray(100, 'z')));
        QVERIFY2(record, c.name);
        const QString target = m_dir->filePath(QStringLiteral("hostile.out"));
        m_bob->acceptTransfer(record->token, target);
        // Drops bob's get, so alice never answers with a true block, and the one made by hand
        // below is the first that bob sees.
        g_wire.clear();
        QSignalSpy failed(m_bob, &ChatManager::fileTransactionError);
        ParamstrParser put(QStringLiteral("file_trans"));
        put.setValue(QStringLiteral("token"), record->token);
        put.setValue(QStringLiteral("op"), QStringLiteral("put"));
        const QString data = ChatManager::encodeBlock(c.block);
        put.setValue(QStringLiteral("data"), data);
        put.setValue(QStringLiteral("currentlength"), QString::number(data.size()));
        m_bob->getMessage(put, QStringLiteral("@alice"), QStringLiteral("@bob"));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(m_bob->transfers().isEmpty(), c.name);
        QVERIFY2(!QFileInfo::exists(target), c.name);
        // bob tells alice that he gave up; without this line her record would stay open.
        QVERIFY(m_bob->sent.last().contains(QStringLiteral(" op=\"abort\"")));
        pump();
        QVERIFY2(m_alice->transfers().isEmpty(), c.name);
    }
}

// The length comes as text from the other end. A negative one makes no offer at all, one that is
// not a number counts as 0, and 8589934592, which is 2 to the power of 33, must arrive whole and
// so needs 64 bits.
void ChatManagerTest::hostileLengths()
{
    struct Case {
        const char *length;
        int records;
        qint64 value;
    };
    const Case cases[] = {{"-5", 0, 0}, {"abc", 1, 0}, {"8589934592", 1, 8589934592LL}};
    for (const Case &c : cases) {
        ParamstrParser trans(QStringLiteral("file_trans"));
        // A token of its own for each case, since the records of accepted offers stay with bob
        // until the test ends.
        trans.setValue(QStringLiteral("token"), QStringLiteral("t%1").arg(c.length));
        trans.setValue(QStringLiteral("op"), QStringLiteral("trans"));
        trans.setValue(QStringLiteral("length"), QLatin1String(c.length));
        trans.setValue(QStringLiteral("file"), QStringLiteral("f"));
        QSignalSpy offered(m_bob, &ChatManager::incomingFileTransferRequest);
        m_bob->getMessage(trans, QStringLiteral("@alice"), QStringLiteral("@bob"));
        QCOMPARE(offered.size(), c.records);
        if (c.records)
            QCOMPARE(m_bob->transfers().last()->length, c.value);
    }
}

// Only what follows the last slash or backslash is kept, whatever system the sender runs on. Where
// that leaves nothing, "." or "..", or a name with a control character, a fixed name stands in, so
// a name sent from outside cannot lead out of the chosen folder.
void ChatManagerTest::receivedNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("unix path") << "/home/alice/report.pdf"
                               << "report.pdf";
    QTest::newRow("windows path") << "C:\\docs\\a.txt"
                                  << "a.txt";
    QTest::newRow("climbing") << "../../.bashrc"
                              << ".bashrc";
    QTest::newRow("backslash name") << "a\\b"
                                    << "b";
    QTest::newRow("bare name") << "plain"
                               << "plain";
    QTest::newRow("empty") << ""
                           << "received_file";
    QTest::newRow("trailing slash") << "dir/"
                                    << "received_file";
    QTest::newRow("dot dot") << "x/.."
                             << "received_file";
    QTest::newRow("dot") << "."
                         << "received_file";
    QTest::newRow("control character") << "a\nb"
                                       << "received_file";
}

void ChatManagerTest::receivedNames()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(ChatManager::receivedFileName(path), name);
}

void ChatManagerTest::stalledTransferReportedOnce()
{
    // Set before the transfer begins. The waits below are measured by it: 100 ms are more than
    // three intervals, 150 ms are five.
    FileTransferInfo::watchdogInterval = 30;
    FileTransferInfo *record = offer(writeFile(m_dir->filePath(QStringLiteral("w")), randomBytes(2000)));
    QVERIFY(record);
    QSignalSpy bobStalled(m_bob, &ChatManager::fileTransactionError);
    QSignalSpy aliceStalled(m_alice, &ChatManager::fileTransactionError);
    // An offer waiting for its answer is not watched.
    QTest::qWait(100);
    QCOMPARE(bobStalled.size(), 0);
    m_bob->acceptTransfer(record->token, m_dir->filePath(QStringLiteral("w.out")));
    // Five lines are get, put, get, put, get: the last one has reached alice, and her answer is in
    // the queue. Clearing the queue then loses that block, so bob waits for data, alice for the
    // next request, and both watches have to report.
    pump(5);
    // alice is gone: her lines no longer arrive.
    g_wire.clear();
    QTRY_COMPARE(bobStalled.size(), 1);
    QTRY_COMPARE(aliceStalled.size(), 1);
    // Waits on for several intervals to show that each end reports once and does not repeat it at
    // every tick.
    QTest::qWait(150);
    QCOMPARE(bobStalled.size(), 1);
    QCOMPARE(aliceStalled.size(), 1);
}

void ChatManagerTest::progressWindowForgetsRemovedRecord()
{
    QSignalSpy refused(m_alice, &ChatManager::rejectFileTransferRequest);
    m_alice->offerFile(QStringLiteral("bob"), writeFile(m_dir->filePath(QStringLiteral("p.txt")), "abc"));
    FileTransProgress *window = m_alice->progressWindow();
    QVERIFY(window->transfer());
    QCOMPARE(window->labelText(), QStringLiteral("to: bob\nfile: p.txt"));
    // A maximum of 0 is how QProgressBar shows a wait of unknown length; the offer has no answer
    // yet.
    QCOMPARE(window->progressBar()->maximum(), 0);
    pump();
    m_bob->rejectTransfer(QStringLiteral("alice"), m_bob->transfers().first()->token);
    pump();
    QCOMPARE(refused.size(), 1);
    // The refusal has removed alice's record while its window is still up. The window must have
    // let go of it, or the press of its button below would reach a deleted record.
    QVERIFY(!window->transfer());
    const qsizetype sent = m_alice->sent.size();
    window->transferInterrupted();
    QCOMPARE(m_alice->sent.size(), sent);
    QVERIFY(window->ended());
    QCOMPARE(window->buttonText(), QStringLiteral("ok"));
}

// The sender's window says how the offer ended, under the file's name:
// "finished" only for a file that arrived whole.
void ChatManagerTest::senderWindowTellsHowTheOfferEnded_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("told");
    QTest::newRow("refused") << "refuse"
                             << "bob offer_refused";
    QTest::newRow("unanswered") << "time-out"
                                << "bob offer_not_answered";
    QTest::newRow("aborted by the receiver") << "receiver aborts"
                                             << "abort_file_transfer";
    QTest::newRow("aborted by the sender") << "sender aborts"
                                           << "abort_file_transfer";
    QTest::newRow("completed") << "save"
                               << "end_transfer";
}

// The window is fetched once, right after the offer, and stays the same object to the end, so each
// check reads how that one window changes. With no translator installed its texts are their keys.
void ChatManagerTest::senderWindowTellsHowTheOfferEnded()
{
    QFETCH(QString, how);
    QFETCH(QString, told);
    FileTransferInfo *record = offer(writeFile(m_dir->filePath(QStringLiteral("f.txt")), randomBytes(3000)));
    QVERIFY(record);
    FileTransProgress *window = m_alice->progressWindow();
    QCOMPARE(window->labelText(), QStringLiteral("to: bob\nfile: f.txt"));
    if (how == "refuse" || how == "time-out") {
        // The third argument marks the refusal as a time-out. It is all that separates "refused"
        // from "not answered" at alice's end.
        m_bob->rejectTransfer(QStringLiteral("alice"), record->token, how == "time-out");
    } else {
        m_bob->acceptTransfer(record->token, m_dir->filePath(QStringLiteral("out.txt")));
        if (how != "save") {
            // Two of the twelve blocks of 3000 bytes, so the transfer is running when one side
            // aborts it.
            pump(4); // a few blocks move
            QVERIFY(window->isVisible());
            QCOMPARE(window->buttonText(), QStringLiteral("abort"));
            if (how == "receiver aborts")
                m_bob->progressWindow()->transferInterrupted();
            else
                window->transferInterrupted();
        }
    }
    pump();
    QVERIFY(m_alice->transfers().isEmpty());
    QVERIFY(window->ended());
    QCOMPARE(window->labelText(), told);
    QCOMPARE(window->endFileText(), QStringLiteral("file: f.txt"));
    QCOMPARE(window->buttonText(), QStringLiteral("ok"));
    // "ok" closes it; nothing goes out.
    const qsizetype sent = m_alice->sent.size();
    window->transferInterrupted();
    QVERIFY(window->isHidden());
    QCOMPARE(m_alice->sent.size(), sent);
}

// Two offers in a row, the first transferred while the second waits for
// its answer: each has its own window, and each window shows its own
// file's end.
void ChatManagerTest::offersInARowEachShowTheirEnd_data()
{
    QTest::addColumn<bool>("saveSecond");
    QTest::newRow("second saved") << true;
    QTest::newRow("second refused") << false;
}

// progressWindow() gives the window of the latest offer, so each one has to be fetched directly
// after its own offer and kept. bob's records stand in the order in which the offers arrived,
// which is how the two tokens are told apart.
void ChatManagerTest::offersInARowEachShowTheirEnd()
{
    QFETCH(bool, saveSecond);
    m_alice->offerFile(QStringLiteral("bob"),
                       writeFile(m_dir->filePath(QStringLiteral("one.bin")), randomBytes(2000)));
    FileTransProgress *first = m_alice->progressWindow();
    m_alice->offerFile(QStringLiteral("bob"),
                       writeFile(m_dir->filePath(QStringLiteral("two.bin")), randomBytes(700)));
    FileTransProgress *second = m_alice->progressWindow();
    QVERIFY(first != second);
    pump();
    QCOMPARE(m_bob->transfers().size(), 2);
    const QString oneToken = m_bob->transfers().at(0)->token;
    const QString twoToken = m_bob->transfers().at(1)->token;

    m_bob->acceptTransfer(oneToken, m_dir->filePath(QStringLiteral("one.out")));
    pump();
    QVERIFY(first->isVisible());
    QCOMPARE(first->labelText(), QStringLiteral("end_transfer"));
    QCOMPARE(first->endFileText(), QStringLiteral("file: one.bin"));
    // The waiting offer's window is untouched by the first file.
    QVERIFY(!second->ended());
    QCOMPARE(second->progressBar()->value(), 0);

    if (saveSecond)
        m_bob->acceptTransfer(twoToken, m_dir->filePath(QStringLiteral("two.out")));
    else
        m_bob->rejectTransfer(QStringLiteral("alice"), twoToken);
    pump();
    QVERIFY(m_alice->transfers().isEmpty());
    QCOMPARE(second->labelText(),
             saveSecond ? QStringLiteral("end_transfer") : QStringLiteral("bob offer_refused"));
    QCOMPARE(second->endFileText(), QStringLiteral("file: two.bin"));
    // The first window still tells its own end.
    QCOMPARE(first->labelText(), QStringLiteral("end_transfer"));
    QCOMPARE(first->endFileText(), QStringLiteral("file: one.bin"));
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("one.out"))).size(), 2000);
}

void ChatManagerTest::questionsKeepTheirOwnOffers()
{
    // The box is handed only records and answers them through this global manager, so it has to be
    // bob's. It is set back to null at the end, as cleanup() deletes bob.
    StatusObjects::chatManager = m_bob;
    FileTransferMessageBox::questionTimeout = 300;
    m_alice->offerFile(QStringLiteral("bob"), writeFile(m_dir->filePath(QStringLiteral("first")), "1"));
    m_alice->offerFile(QStringLiteral("bob"), writeFile(m_dir->filePath(QStringLiteral("second")), "2"));
    pump();
    QCOMPARE(m_bob->transfers().size(), 2);
    const QString first = m_bob->transfers().at(0)->token;
    const QString second = m_bob->transfers().at(1)->token;

    // The second offer waits while the first is asked; Escape answers
    // neither question; the first times out on its own, then the second
    // is asked and refused by the user.
    FileTransferMessageBox box;
    box.setTransfer(m_bob->findTransfer(first));
    box.showRequest();
    box.setTransfer(m_bob->findTransfer(second));
    box.showRequest();
    // Counts only the offers queued behind the one being asked about, which is why two offers give
    // 1.
    QCOMPARE(box.waitingOffers(), 1);
    // Looks the question up afresh at every use, because the one on the screen changes from the
    // first offer to the second while the test waits.
    const auto question = [] { return shownBox("save_incoming_file"); };
    QTRY_VERIFY(question());
    QCOMPARE(question()->text(), QStringLiteral("sender: alice\nfile_name: first"));
    QTest::keyClick(question(), Qt::Key_Escape);
    QVERIFY(question() && question()->isVisible());
    QTRY_VERIFY(question() && question()->text() == QStringLiteral("sender: alice\nfile_name: second"));
    // The single refusal so far is the time-out's, for the first token; the Escape before it sent
    // nothing.
    QCOMPARE(countOp(m_bob->sent, QStringLiteral("reject")), 1);
    QVERIFY(m_bob->sent.last().contains(first));
    for (QAbstractButton *button : question()->buttons())
        if (button->text() == QLatin1String("reject_file"))
            button->click();
    QVERIFY(m_bob->transfers().isEmpty());
    QCOMPARE(countOp(m_bob->sent, QStringLiteral("reject")), 2);
    QVERIFY(m_bob->sent.last().contains(second));
    // A refusal by the user carries no reason. Only a time-out adds one, and the sender's texts
    // depend on it.
    QVERIFY(!m_bob->sent.last().contains(QStringLiteral("reason=")));
    QCOMPARE(box.waitingOffers(), 0);
    FileTransferMessageBox::questionTimeout = 30000;
    StatusObjects::chatManager = nullptr;
}

void ChatManagerTest::unansweredOfferCountsDownAndTellsSender()
{
    // alice shows her refusal notices as the main window does.
    FileTransferMessageBox aliceBox;
    QStringList notices;
    // The box is the connection's context, so the connection ends with it. That matters because
    // the lambda holds references to locals of this test, while alice lives on until cleanup().
    connect(m_alice, &ChatManager::rejectFileTransferRequest, &aliceBox, [&](FileTransferInfo *record) {
        aliceBox.setTransfer(record);
        aliceBox.showRejected();
        if (auto *notice = shownBox("offer_refused")) {
            notices.append(notice->windowTitle() + u'|' + notice->text() + u'|' + notice->informativeText());
            // Closes the notice, so that shownBox() cannot find the old one when the next refusal
            // comes.
            notice->accept();
        }
    });

    StatusObjects::chatManager = m_bob;
    // Refused by bob himself: the notice names the file and who refused it.
    FileTransferInfo *record = offer(writeFile(m_dir->filePath(QStringLiteral("by-hand.txt")), "1"));
    QVERIFY(record);
    m_bob->rejectTransfer(QStringLiteral("alice"), record->token);
    QVERIFY(!m_bob->sent.last().contains(QStringLiteral("reason=")));
    pump();
    QCOMPARE(notices, QStringList{QStringLiteral("offer_refused_title|by-hand.txt|bob offer_refused")});

    // Left alone: the question counts down, then refuses and says why.
    FileTransferMessageBox::questionTimeout = 2500;
    record = offer(writeFile(m_dir->filePath(QStringLiteral("alone.txt")), "2"));
    QVERIFY(record);
    FileTransferMessageBox bobBox;
    bobBox.setTransfer(record);
    QStringList shown;
    bobBox.showRequest();
    auto *question = shownBox("save_incoming_file");
    QVERIFY(question);
    // The object name Qt itself gives the label that holds a QMessageBox's informative text.
    auto *count = question->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(count);
    shown.append(count->text());
    QTRY_VERIFY(count->text() != shown.first());
    shown.append(count->text());
    QTRY_VERIFY(m_bob->transfers().isEmpty());
    QCOMPARE(shown.size(), 2);
    // Untranslated, the count line is its key.
    QCOMPARE(shown.first(), QStringLiteral("refused_in_seconds"));
    QCOMPARE(shown.last(), QStringLiteral("refused_in_one_second"));
    QVERIFY(m_bob->transfers().isEmpty());
    QVERIFY(m_bob->sent.last().contains(QStringLiteral(" op=\"reject\"")));
    QVERIFY(m_bob->sent.last().contains(QStringLiteral(" reason=\"timeout\"")));
    pump();
    QCOMPARE(notices.size(), 2);
    // Not refused but unanswered, and the title says so.
    QCOMPARE(notices.last(), QStringLiteral("offer_unanswered_title|alone.txt|bob offer_not_answered"));
    QVERIFY(m_alice->transfers().isEmpty());
    // Bob, back at his desk, finds a notice that waits for him without
    // blocking the window: which file, from whom, that it ran out.
    auto *expired = bobBox.findChild<QMessageBox *>(QStringLiteral("offer_expired"));
    QVERIFY(expired);
    QVERIFY(expired->isVisible());
    QVERIFY(!expired->isModal());
    QCOMPARE(expired->windowTitle(), QStringLiteral("offer_expired_title"));
    QCOMPARE(expired->text(), QStringLiteral("alone.txt"));
    QCOMPARE(expired->informativeText(), QStringLiteral("offer_expired"));
    expired->close();
    FileTransferMessageBox::questionTimeout = 30000;
    StatusObjects::chatManager = nullptr;
}

// Bob's client reads alice's lines from its call-control connection, as
// the server routes them; his lines reach alice at once.  The first offer
// is saved, and while its save dialog is open alice offers a second file.
// The first file arrives byte for byte where bob chose, also while the
// second offer's question is still open; the second is then saved or
// refused as bob answers.
void ChatManagerTest::secondOfferWhileTheFirstIsSaved_data()
{
    QTest::addColumn<bool>("saveSecond");
    QTest::newRow("second saved") << true;
    QTest::newRow("second refused") << false;
}

// Unlike the other tests, this one lets bob read from a real socket connection while dialogs are
// open, with the event loop doing the work of pump(). Every step that depends on it is therefore
// waited for, not assumed.
void ChatManagerTest::secondOfferWhileTheFirstIsSaved()
{
    QFETCH(bool, saveSecond);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    ConnectionManager cm;
    // Set before bob is made again, because the new manager finds the connection it reads from
    // through this global.
    TelephonyObjects::connectionManager = &cm;
    delete m_bob; // made again, reading its lines from the connection
    m_bob = new RoutedChat(QStringLiteral("bob"));
    StatusObjects::chatManager = m_bob;
    // Restores the globals also when a failed check returns early. Declared after cm, it runs
    // before cm is destroyed, so the global never points to a connection that is gone.
    const auto restore = qScopeGuard([] {
        StatusObjects::chatManager = nullptr;
        TelephonyObjects::connectionManager = nullptr;
    });
    QSignalSpy loggedIn(cm.listener(), &jxsock_connection::jxsock_login_ok);
    cm.listener()->connect_to_jxsock("127.0.0.1", server.serverPort(), "cti", "bob", "p");
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(peer->canReadLine());
    peer->readAll();
    peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" user=\"bob\" oem=\"x\" \n");
    QTRY_COMPARE(loggedIn.size(), 1);

    // The server: every few milliseconds, what is queued goes out.
    QTimer router;
    connect(&router, &QTimer::timeout, &router, [&] {
        // Empties the whole queue at every tick, including the lines that alice adds while she
        // handles one. bob's answers come later, when his socket has been read.
        while (!g_wire.empty()) {
            const Routed routed = g_wire.front();
            g_wire.pop_front();
            const QString line = routed.line.trimmed();
            const qsizetype bar = line.indexOf(u'|');
            const QString target = line.left(bar);
            if (target.endsWith(QLatin1String("@bob"))) { // "@bob" or "#address@bob"
                // The form in which the server passes a line on: sender and target in front, then
                // the payload. As in dispatchBytes(), the names are Latin-1 and the payload is
                // UTF-8. The line feed stripped above is put back, as it ends the line for the
                // reader.
                peer->write("||@" + routed.sender.toLatin1() + '|' + target.toLatin1() + '|' +
                            line.mid(bar + 1).toUtf8() + '\n');
            } else {
                ParamstrParser parser;
                parser.parse(line.mid(bar + 1));
                m_alice->getMessage(parser, u'@' + routed.sender, target);
            }
        }
    });
    router.start(5);

    // Bob's window asks about each offer as the main window does.
    FileTransferMessageBox box;
    connect(m_bob, &ChatManager::incomingFileTransferRequest, &box, [&box](FileTransferInfo *record) {
        box.setTransfer(record);
        box.showRequest();
    });
    // Finds the save dialog but not the question, which is not modal. That is how the test tells
    // which of the two is up.
    const auto modal = [] { return QApplication::activeModalWidget(); };
    const auto question = [] { return shownBox("save_incoming_file"); };

    // A multiple of the block size and a rest, so both files end with a short block: 41 blocks
    // with 17 bytes in the last, and 4 blocks with 5.
    const QByteArray firstBytes = randomBytes(40 * ChatManager::kBlockSize + 17);
    const QByteArray secondBytes = randomBytes(3 * ChatManager::kBlockSize + 5);
    // Saved under their own names in a folder of bob's (nothing there for
    // the name field's completion to offer).
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("chosen")));
    const QString firstTarget = m_dir->filePath(QStringLiteral("chosen/first.bin"));
    const QString secondTarget = m_dir->filePath(QStringLiteral("chosen/second.bin"));
    m_alice->offerFile(QStringLiteral("bob"),
                       writeFile(m_dir->filePath(QStringLiteral("first.bin")), firstBytes));
    QTRY_VERIFY(question());
    QVERIFY(question()->text().endsWith(QStringLiteral("first.bin")));
    // The click has to return with the save dialog still open, since the test goes on to send the
    // second offer meanwhile.
    buttonOf(question(), QStringLiteral("save_file"))->click();
    QTRY_VERIFY(qobject_cast<QFileDialog *>(modal()));
    auto *saveDialog = qobject_cast<QFileDialog *>(modal());

    m_alice->offerFile(QStringLiteral("bob"),
                       writeFile(m_dir->filePath(QStringLiteral("second.bin")), secondBytes));
    QCOMPARE(m_alice->transfers().size(), 2);
    const QString secondToken = m_alice->transfers().last()->token;
    // The offer reaches bob while he is still choosing where to save.
    QTRY_VERIFY(m_bob->findTransfer(secondToken));
    // Still the same dialog: the new offer is taken in and queued, and neither closes the dialog
    // nor puts its own question over it.
    QCOMPARE(modal(), saveDialog);

    QVERIFY(typeSavePath(saveDialog, firstTarget));
    QTRY_VERIFY(question());
    QVERIFY(question()->text().endsWith(QStringLiteral("second.bin")));
    // The first file's data keep coming while the second question waits.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(firstTarget), firstBytes, 20000);
    QVERIFY(question());

    if (saveSecond) {
        buttonOf(question(), QStringLiteral("save_file"))->click();
        QTRY_VERIFY(qobject_cast<QFileDialog *>(modal()));
        saveDialog = qobject_cast<QFileDialog *>(modal());
        QVERIFY(typeSavePath(saveDialog, secondTarget));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(secondTarget), secondBytes, 20000);
    } else {
        buttonOf(question(), QStringLiteral("reject_file"))->click();
        QTRY_VERIFY(m_alice->transfers().isEmpty());
        QVERIFY(!QFile::exists(secondTarget));
    }
    QTRY_VERIFY(m_bob->transfers().isEmpty());
    QTRY_VERIFY(m_alice->transfers().isEmpty());
    // Read again at the end, to show that the second offer, saved or refused, did not touch the
    // first file.
    QCOMPARE(readFile(firstTarget), firstBytes);
    QCOMPARE(countOp(m_bob->sent, QStringLiteral("abort")), 0);
    QCOMPARE(countOp(m_bob->sent, QStringLiteral("reject")), saveSecond ? 0 : 1);
    router.stop();
}

// The offer's question counts down without moving its buttons: the count
// line stays on one line, and the box keeps its size when the count loses
// a digit.  The last second reads in the singular.
void ChatManagerTest::countdownKeepsTheButtonsInPlace()
{
    CountTexts english;
    QCoreApplication::installTranslator(&english);
    StatusObjects::chatManager = m_bob;
    // Rounded up, this begins at 11 seconds and loses a digit after little more than a second,
    // with most of the time left for measuring.
    FileTransferMessageBox::questionTimeout = 10500;
    const auto restore = qScopeGuard([&english] {
        FileTransferMessageBox::questionTimeout = 30000;
        StatusObjects::chatManager = nullptr;
        QCoreApplication::removeTranslator(&english);
    });
    FileTransferInfo *record = offer(writeFile(m_dir->filePath(QStringLiteral("f")), "1"));
    QVERIFY(record);
    FileTransferMessageBox box;
    box.setTransfer(record);
    box.showRequest();
    // Guarded: a question that ran out meanwhile says so instead of being read.
    QPointer<QMessageBox> question = shownBox("save_incoming_file");
    QVERIFY(question);
    // Positions and sizes are final only once the window is on the screen, so nothing is measured
    // before.
    QVERIFY(QTest::qWaitForWindowExposed(question));
    QPointer<QLabel> count = question->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(count);
    QAbstractButton *save = buttonOf(question, QStringLiteral("Save the file as"));
    QVERIFY(save);
    QCOMPARE(count->text(), QStringLiteral("Refused automatically in 11 seconds"));
    const QPoint aim = save->mapToGlobal(save->rect().center());
    const QSize size = question->size();
    // Wrapped, the label would be narrower than its text.
    const auto oneLine = [count] {
        return count->width() >= count->fontMetrics().horizontalAdvance(count->text());
    };
    QVERIFY(oneLine());
    // Any count of one digit: a tick late on a busy machine may skip 9, and
    // the one-digit texts are the ones that used to shrink the dialog.
    static const QRegularExpression oneDigit(
        QStringLiteral("^Refused automatically in ([2-9] seconds|1 second)$"));
    // A vanished label also ends the wait, as reading its text would then go through a null
    // pointer. The check that follows tells that case from a proper one-digit count.
    QTRY_VERIFY_WITH_TIMEOUT(!count || oneDigit.match(count->text()).hasMatch(), 10000);
    QVERIFY2(count && question->isVisible(), "the question ran out before its count had one digit");
    // Gives the layout its chance to react to the shorter text; measured earlier, a box about to
    // shrink would still have its old size.
    QCoreApplication::processEvents();
    QCOMPARE(save->mapToGlobal(save->rect().center()), aim);
    QCOMPARE(question->size(), size);
    QVERIFY(oneLine());
    buttonOf(question, QStringLiteral("Refuse"))->click();
    QVERIFY(m_bob->transfers().isEmpty());

    // Any part of a second counts as a whole one: 1001 ms are 2 seconds, 1000 and 300 ms are 1.
    // The count thus never shows 0 while the question is still open.
    QCOMPARE(FileTransferMessageBox::timeLeftText(1000), QStringLiteral("Refused automatically in 1 second"));
    QCOMPARE(FileTransferMessageBox::timeLeftText(300), QStringLiteral("Refused automatically in 1 second"));
    QCOMPARE(FileTransferMessageBox::timeLeftText(1001),
             QStringLiteral("Refused automatically in 2 seconds"));
}

void ChatManagerTest::offerNamesSenderAndFile_data()
{
    // The question has two lines, sender and file name, whatever the size.
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("300 KB") << 300 * 1024;
}

void ChatManagerTest::offerNamesSenderAndFile()
{
    QFETCH(int, size);
    StatusObjects::chatManager = m_bob;
    FileTransferInfo *record = offer(writeFile(m_dir->filePath(QStringLiteral("f.bin")), randomBytes(size)));
    QVERIFY(record);
    FileTransferMessageBox box;
    box.setTransfer(record);
    // Kept apart from the box so that the question can be answered and the global put back before
    // the comparison, which may leave the test. If no question appears it stays null, and the
    // comparison fails.
    QString asked;
    box.showRequest();
    if (auto *question = shownBox("save_incoming_file")) {
        asked = question->text();
        for (QAbstractButton *button : question->buttons())
            if (button->text() == QLatin1String("reject_file"))
                button->click();
    }
    StatusObjects::chatManager = nullptr;
    QCOMPARE(asked, QStringLiteral("sender: alice\nfile_name: f.bin"));
    QVERIFY(m_bob->transfers().isEmpty());
}

// The chat connection's log-in answered busy, then closed unanswered, is
// made again with the CTI connection's pause until it passes; a log-out of
// the CTI connection ends the retries.
void ChatManagerTest::chatConnectionRetriedUntilLoggedIn()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QStringList logins;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        // The socket is captured by value, because the variable belongs to the outer lambda, which
        // has returned by the time data arrive.
        connect(peer, &QTcpSocket::readyRead, peer, [&, peer] {
            // A line may come in pieces; with only part of it there, the next readyRead tries
            // again.
            if (!peer->canReadLine())
                return;
            logins << QString::fromLatin1(peer->readLine().trimmed());
            if (logins.size() == 1)
                peer->write("err code=\"21\" info=\"server busy\"\n");
            else if (logins.size() == 2)
                peer->disconnectFromHost();
            else
                peer->write("ok id=\"jxsock\" version=\"3.3.20\" \n");
        });
    });
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeNumEntry("server", "port", server.serverPort());
    m_settings->writeEntry("server", "user", "alice");
    m_settings->writeEntry("server", "password", "pw");
    ConnectionManager::setRetryInterval(30);
    const auto restore = qScopeGuard([] {
        ConnectionManager::setRetryInterval(0);
        TelephonyObjects::connectionManager = nullptr;
    });
    ConnectionManager cti;
    TelephonyObjects::connectionManager = &cti;
    // A plain ChatManager and not a RoutedChat, as the subject here is its own connection.
    ChatManager chat;
    QSignalSpy retrying(chat.connection(), &jxsock_connection::retrying);
    QSignalSpy loggedIn(chat.connection(), &jxsock_connection::jxsock_login_ok);
    chat.connectListener();
    QTRY_COMPARE(loggedIn.size(), 1);
    QCOMPARE(logins, QStringList(3, QStringLiteral("disalice:pw")));
    // Two pauses for three attempts, each announced with the failure that led to it, in the order
    // in which the server produced them.
    QCOMPARE(retrying.size(), 2);
    QCOMPARE(retrying[0][0].value<jxsock_connection::Failure>(), jxsock_connection::Failure::Busy);
    QCOMPARE(retrying[1][0].value<jxsock_connection::Failure>(),
             jxsock_connection::Failure::ClosedBeforeAnswer);

    // Lost again: tried again, until the CTI log-in is given up.
    server.close();
    logins.clear();
    const QList<QTcpSocket *> peers = server.findChildren<QTcpSocket *>();
    for (QTcpSocket *peer : peers)
        peer->disconnectFromHost();
    // At least three, not exactly: with the server closed every new attempt fails and announces
    // another retry. Index 2 is the first one after the loss.
    QTRY_VERIFY(retrying.size() >= 3);
    QCOMPARE(retrying[2][0].value<jxsock_connection::Failure>(), jxsock_connection::Failure::Lost);
    emit cti.logout();
    // Asked right after the signal, with no event loop in between, so the log-out has to cancel
    // the waiting retry directly.
    QVERIFY(!chat.connection()->isRetryPending());
}

// Supplies main() with an application object that allows widgets, which the boxes and windows
// need. The moc output is included because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(ChatManagerTest)
#include "chatmanager_test.moc"
