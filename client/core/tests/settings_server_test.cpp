// The server settings storage against a stand-in of the server's settings
// methods: devezerLoadSettings / devezerSaveSettings with the server's
// naming ("jxclient:" + key, the load splitting names at ":"), log-in by
// sid and the fault "invalid login".  Location-based keys "@address",
// announcements, and saves made before the first load.
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstorageserver.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/settingsdefaults.h"
#include "client/core/tests/soap_standin.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <utility>

namespace
{

// The server side: users by session id, each user's settings as an
// ordered list of (name, value), the change notices it would send.
class SettingsService
{
  public:
    explicit SettingsService(SoapStandin &standin)
    {
        standin.setHandler([this](QTcpSocket *socket, const StandinRequest &request) {
            // The check comes before answer(), so a held save shows up neither in methods nor in
            // settings until answerHeld() runs. Loads are still answered while saves are held.
            if (holdSaves && request.body.contains("devezerSaveSettings")) {
                held.append({socket, request.body});
                return;
            }
            // One reply per connection. disconnectFromHost() lets the written bytes go out before
            // it closes.
            socket->write(SoapStandin::httpReply(answer(request.body)));
            socket->disconnectFromHost();
        });
    }

    // Saves wait unanswered and unapplied until answerHeld().
    bool holdSaves = false;
    // The body is kept beside a QPointer because the socket may be gone by the time the save is
    // answered; the save can then still be applied.
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> held;

    // Applies and answers the held saves, the newest first: a server may
    // take the later of two connections' requests first.
    void answerHeld()
    {
        // The list is emptied before anything is answered, so held.size() afterwards counts just
        // the saves that came in since this round.
        const auto calls = std::exchange(held, {});
        // With A and then B held, B is applied first and A last, so A's older value would stay.
        // This is how two saves under way at once become visible to a test.
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            // The save is applied whether or not its socket still exists; just the reply depends
            // on the socket.
            const QByteArray reply = SoapStandin::httpReply(answer(it->second));
            if (it->first) {
                it->first->write(reply);
                it->first->disconnectFromHost();
            }
        }
    }

    // Two session ids lead to alice, so two clients can share one user's settings. An id that is
    // not in this map gives an empty user, which answer() turns into the login fault.
    QMap<QString, QString> sessions{{"S-alice", "alice"}, {"S-alice-2", "alice"}, {"S-bob", "bob"}};
    // A list rather than a map, so that tests can set the order of entries and compare it. Names
    // are stored in full, as "jxclient:preferences:idle".
    QMap<QString, QList<QPair<QString, QString>>> settings;
    // One line per accepted save; refused calls and loads add nothing.
    QStringList notices;
    // The method of each answered request, refused ones included. Tests wait on it to learn that a
    // request has arrived.
    QStringList methods;

    // What devezerLoadSettings would return for the user.
    QList<QPair<QString, QString>> loadFor(const QString &user, const QString &app) const
    {
        QList<QPair<QString, QString>> entries;
        for (const auto &[name, value] : settings.value(user)) {
            const QStringList parts = name.split(u':');
            if (parts.size() < 2 || parts[0] != app)
                continue;
            entries.append({parts.size() > 2 ? parts[1] + u':' + parts[2] : parts[1], value});
        }
        return entries;
    }

  private:
    static QString text(XMLRPC_VALUE v)
    {
        // A missing member reads as an empty string, which is why a request without a sid ends as
        // an unknown user.
        QString s;
        xmlrpcGetQString(v, s);
        return s;
    }

    // A null value removes the entry, while an empty string is stored like any other value. An
    // existing name is changed in place and keeps its position, a new one goes to the end, and
    // removing an unknown name does nothing.
    void set(const QString &user, const QString &name, const QString *value)
    {
        auto &list = settings[user];
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].first != name)
                continue;
            if (value)
                list[i].second = *value;
            else
                list.removeAt(i);
            return;
        }
        if (value)
            list.append({name, *value});
    }

    // Turns one request body into one reply body: it parses the call, finds the user by sid, then
    // applies the save or builds the load.
    QByteArray answer(const QByteArray &body)
    {
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS in{};
        // Asks the library for strings in UTF-8, which the text helper needs to read characters
        // beyond ASCII correctly.
        in.xml_elem_opts.encoding = "UTF-8";
        XMLRPC_REQUEST request = XMLRPC_REQUEST_FromXML(body.constData(), int(body.size()), &in);
        const QString method = QString::fromLatin1(XMLRPC_RequestGetMethodName(request));
        // Noted before the login check, so that refusedLogin() can wait for a request that is
        // going to be refused.
        methods << method;
        XMLRPC_VALUE params = XMLRPC_RequestGetData(request);
        const QString user = sessions.value(text(xmlrpcMember(params, "sid")));
        const QString app = text(xmlrpcMember(params, "app"));
        QByteArray reply;
        // The login is checked before the method name, so an unknown method without a valid
        // session also gets "invalid login".
        if (user.isEmpty()) {
            reply = SoapStandin::soapFault(-32500, "invalid login");
        } else if (method == "devezerSaveSettings") {
            XMLRPC_VALUE list = xmlrpcMember(params, "settings");
            // The cursor belongs to the list itself, so this list must not be walked a second time
            // inside the loop. The lookups in the body search the entry e, which is another
            // vector.
            for (XMLRPC_VALUE e = XMLRPC_VectorRewind(list); e; e = XMLRPC_VectorNext(list)) {
                XMLRPC_VALUE value = xmlrpcMember(e, "value");
                // A named local because set() receives its address. When the entry has no value
                // member, null is passed instead and the setting is removed.
                const QString v = text(value);
                set(user, app + u':' + text(xmlrpcMember(e, "key")), value ? &v : nullptr);
            }
            // The token is repeated as the request carried it, so a test can check that the client
            // sent its own.
            notices << "changed key=setting token=" + text(xmlrpcMember(params, "token")) + " to " + user;
            reply =
                SoapStandin::soapResponse(method.toLatin1().constData(), XMLRPC_CreateValueBoolean("ok", 1));
        } else if (method == "devezerLoadSettings") {
            XMLRPC_VALUE array = XMLRPC_CreateVector("settings", xmlrpc_vector_array);
            // The entries are written by the client storage's own writer, from names already
            // stripped of "jxclient:".
            QvxtSettingsStorageServer::writeSettingEntries(array, loadFor(user, app));
            reply = SoapStandin::soapResponse(method.toLatin1().constData(), array);
        } else {
            reply = SoapStandin::soapFault(-32601, "server error. method not found.");
        }
        // The 1 also frees the request's data, so params and the values found in it end here. What
        // is needed later was copied into QStrings.
        XMLRPC_RequestFree(request, 1);
        return reply;
    }
};

// Replaces the three lookups of endpoint, session and place by plain fields. They are read at the
// time of the call, so a test must set them before it loads or saves; an empty address means that
// no place is known yet.
class TestStorage : public QvxtSettingsStorageServer
{
  public:
    QUrl url;
    QString sid;
    QString address;

  protected:
    QUrl soapUrl() const override { return url; }
    QString currentSessionId() const override { return sid; }
    QString localAddress() const override { return address; }
};

// One client: a manager with the server storage (preferences per place).
struct Client {
    // Builds the storage completely before the manager can use it: endpoint, session and address
    // first, then registration and the mapping of groups.
    Client(SoapStandin &standin, const QString &sid, const QString &address, bool located)
        : manager(new QvxtSettingsManager(true)), storage(new TestStorage)
    {
        storage->url = QUrl(QStringLiteral("http://127.0.0.1/soap"));
        storage->url.setPort(standin.port());
        storage->sid = sid;
        storage->address = address;
        // Just this group gets keys per place. Bookmarks and chat are stored under the plain key
        // even when located is true.
        storage->setLocationBasedGroup("preferences", true);
        manager->registerStorage("server", storage);
        mapSettingGroups(*manager);
        // Put straight into the values instead of through writeEntry(), so the switch itself does
        // not ask for a save.
        manager->values().insert("server:location_based", located ? "1" : "0");
        // The signal is overloaded, hence the qOverload for the variant with the list of groups.
        // Created last, the spy counts nothing from the set-up; declared last, it is destroyed
        // before the manager it watches.
        announced = std::make_unique<QSignalSpy>(
            manager.get(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    }

    // Loads and waits for the announcement.
    void load()
    {
        // Counted before reload(), so an announcement is noticed however early it comes, and a
        // second load waits for a second one.
        const qsizetype before = announced->size();
        storage->reload();
        // On a timeout the macro returns from load() alone; the calling test goes on and its next
        // checks run.
        QTRY_VERIFY(announced->size() > before);
    }

    std::unique_ptr<QvxtSettingsManager> manager;
    TestStorage *storage;
    std::unique_ptr<QSignalSpy> announced;
};

QStringList serverKeys(const QMap<QString, QString> &values)
{
    // QMap iterates in key order, so the result is sorted and can be compared as a list. The
    // "server:" entries are the client's own switches and are left out.
    QStringList keys;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (!it.key().startsWith("server:"))
            keys << it.key() + '=' + it.value();
    return keys;
}

} // namespace

class SettingsServerTest : public QObject
{
    Q_OBJECT
  private slots:
    void loadChoosesPlace_data();
    void loadChoosesPlace();
    void saveMarksPlace();
    void emptyAndForeignEntries();
    void refusedLogin();
    void saveBeforeFirstLoadIsKept();
    void twoClientsShareByAddress();
    void lostCharactersAskedBeforeStoring();
    void savesReachTheServerInTheirOrder();
};

void SettingsServerTest::loadChoosesPlace_data()
{
    QTest::addColumn<bool>("placeFirst");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("located");
    QTest::addColumn<QStringList>("expected");
    // Each case runs with both orders of the two stored entries, giving eight rows: the choice
    // must not depend on which entry the server returns first.
    for (bool placeFirst : {false, true}) {
        const QString order = placeFirst ? " (per-place entry first)" : " (plain entry first)";
        // The entry marked with the client's address wins over the plain one and is read under the
        // plain key: idle is 0, not 5.
        QTest::newRow(qPrintable("own address" + order))
            << placeFirst << "10.0.0.7" << true << QStringList{"preferences:idle=0"};
        QTest::newRow(qPrintable("other address" + order))
            << placeFirst << "10.0.0.8" << true << QStringList{"preferences:idle=5"};
        // With places off the mark has no meaning: both entries come in under the keys they have
        // on the server.
        QTest::newRow(qPrintable("location based off" + order))
            << placeFirst << "10.0.0.7" << false
            << QStringList{"preferences:idle=5", "preferences:idle@10.0.0.7=0"};
        QTest::newRow(qPrintable("no address yet" + order))
            << placeFirst << "" << true << QStringList{"preferences:idle=5"};
    }
}

void SettingsServerTest::loadChoosesPlace()
{
    QFETCH(bool, placeFirst);
    QFETCH(QString, address);
    QFETCH(bool, located);
    QFETCH(QStringList, expected);
    SoapStandin standin;
    SettingsService service(standin);
    QList<QPair<QString, QString>> stored{{"jxclient:preferences:idle", "5"},
                                          {"jxclient:preferences:idle@10.0.0.7", "0"}};
    if (placeFirst)
        std::swap(stored[0], stored[1]);
    service.settings["alice"] = stored;

    Client client(standin, "S-alice", address, located);
    // The server does not hold this key. A load replaces the group's contents instead of merging
    // into them, so it has to disappear.
    client.manager->values().insert("preferences:stale", "gone at load");
    client.load();
    QCOMPARE(serverKeys(client.manager->values()), expected);

    // Without places, what came in goes back unchanged with the next save.
    if (!located) {
        client.manager->writeNumEntry("preferences", "infopix", 1);
        // Two methods are the load and the save that the write above causes.
        QTRY_COMPARE(service.methods.size(), 2);
        QCOMPARE(
            service.settings["alice"],
            (QList<QPair<QString, QString>>{stored[0], stored[1], {"jxclient:preferences:infopix", "1"}}));
    }
}

void SettingsServerTest::saveMarksPlace()
{
    SoapStandin standin;
    SettingsService service(standin);
    Client client(standin, "S-alice", "10.0.0.7", true);
    client.load();
    // The bracket joins five writes into one save, which the single devezerSaveSettings below
    // confirms.
    client.manager->beginUpdate();
    client.manager->writeNumEntry("preferences", "idle", 300);
    client.manager->writeEntry("preferences", "client", "21");
    client.manager->writeListEntry("bookmarks", "list", {"a", "b"});
    client.manager->writeListEntry("chat", "ignorelist", {"carol"});
    // The window group is not kept on the server, so win_x must be missing from the stored
    // settings below.
    client.manager->writeNumEntry("window", "win_x", 3);
    client.manager->endUpdate();
    QTRY_COMPARE(service.methods, (QStringList{"devezerLoadSettings", "devezerSaveSettings"}));
    // The service appends new names in the order of the request, so this also fixes that order:
    // sorted by key, with client before idle although idle was written first.
    QCOMPARE(service.settings["alice"], (QList<QPair<QString, QString>>{
                                            {"jxclient:bookmarks:list", "a|b"},
                                            {"jxclient:chat:ignorelist", "carol"},
                                            {"jxclient:preferences:client@10.0.0.7", "21"},
                                            {"jxclient:preferences:idle@10.0.0.7", "300"},
                                        }));
    QCOMPARE(service.notices,
             QStringList{"changed key=setting token=" + GlobalObjects::clientToken() + " to alice"});

    // The request's members, in order.
    const QByteArray body = standin.requests.last().body;
    const qsizetype sid = body.indexOf("<sid"), token = body.indexOf("<token"), app = body.indexOf("<app"),
                    list = body.indexOf("<settings");
    // indexOf() gives -1 for a missing member, so the chain fails both for a wrong order and for
    // an absent one.
    QVERIFY(sid >= 0 && sid < token && token < app && app < list);
}

void SettingsServerTest::emptyAndForeignEntries()
{
    SoapStandin standin;
    SettingsService service(standin);
    // The service filters out the entry of the other application. The window entry does reach the
    // client, which must ignore it as a group that is not the server's.
    service.settings["bob"] = {{"jxclient:window:win_x", "99"}, {"other:preferences:idle", "1"}};
    Client client(standin, "S-bob", "10.0.0.7", true);
    QStringList single;
    QObject::connect(client.manager.get(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged),
                     [&single](const QString &g) { single << g; });
    client.load();
    QCOMPARE(serverKeys(client.manager->values()), QStringList());
    // Groups are announced even when nothing was loaded for them, once as a list and once one by
    // one, so that readers can fall back to their defaults.
    QCOMPARE(client.announced->last().first().toStringList(),
             (QStringList{"bookmarks", "chat", "preferences"}));
    QCOMPARE(single, (QStringList{"bookmarks", "chat", "preferences"}));
}

void SettingsServerTest::refusedLogin()
{
    SoapStandin standin;
    SettingsService service(standin);
    service.settings["alice"] = {{"jxclient:preferences:idle", "5"}};
    Client client(standin, "S-unknown", "10.0.0.7", true);
    client.manager->values().insert("preferences:idle", "old");
    client.storage->reload();
    QTRY_COMPARE(service.methods.size(), 1);
    // The method is noted before the reply is sent, so the fault needs some more turns of the
    // event loop to reach the client.
    QTest::qWait(100);
    // No announcement; the groups stay empty so readers get defaults.
    QCOMPARE(client.announced->size(), 0);
    QCOMPARE(client.manager->readNumEntry("preferences", "idle", 0), 0);
    QCOMPARE(serverKeys(client.manager->values()), QStringList());
    // A save after the failed load is not kept back: the server refuses it.
    client.manager->writeNumEntry("preferences", "idle", 60);
    // Asked right after the write, before the event loop runs again.
    QVERIFY(client.storage->hasPendingSave());
}

void SettingsServerTest::saveBeforeFirstLoadIsKept()
{
    SoapStandin standin;
    SettingsService service(standin);
    service.settings["alice"] = {{"jxclient:preferences:idle", "5"}, {"jxclient:bookmarks:list", "x"}};
    Client client(standin, "S-alice", "10.0.0.7", false);
    client.manager->writeNumEntry("preferences", "idle", 120);
    // Gives a save sent too early the time to arrive; nothing may reach the server before the
    // first load.
    QTest::qWait(100);
    QVERIFY(service.methods.isEmpty());
    QVERIFY(client.storage->hasPendingSave());

    client.load();
    // The newer local value wins and is sent after the load.
    QCOMPARE(client.manager->readNumEntry("preferences", "idle", 0), 120);
    QCOMPARE(client.manager->readEntry("bookmarks", "list"), QStringLiteral("x"));
    QTRY_COMPARE(service.methods, (QStringList{"devezerLoadSettings", "devezerSaveSettings"}));
    // idle keeps its first position because the service changes an existing entry in place. The
    // bookmarks, never touched locally, go back as they came.
    QCOMPARE(service.loadFor("alice", "jxclient"),
             (QList<QPair<QString, QString>>{{"preferences:idle", "120"}, {"bookmarks:list", "x"}}));
    QVERIFY(!client.storage->hasPendingSave());
}

void SettingsServerTest::twoClientsShareByAddress()
{
    SoapStandin standin;
    SettingsService service(standin);
    Client first(standin, "S-alice", "10.0.0.7", true);
    first.load();
    first.manager->writeNumEntry("preferences", "idle", 5);
    QTRY_COMPARE(service.methods.size(), 2);

    // The server's stored settings, as its load returns them, hold the key
    // with the place.
    QCOMPARE(service.loadFor("alice", "jxclient"),
             (QList<QPair<QString, QString>>{{"preferences:idle@10.0.0.7", "5"}}));

    // Another session of the same user at the same address: the value is found by user and place,
    // not by session.
    Client same(standin, "S-alice-2", "10.0.0.7", true);
    same.load();
    QCOMPARE(same.manager->readNumEntry("preferences", "idle", 0), 5);

    Client elsewhere(standin, "S-alice-2", "10.0.0.9", true);
    elsewhere.load();
    bool found = true;
    // The default is also 0, so found is what tells a missing entry from a stored 0.
    QCOMPARE(elsewhere.manager->readNumEntry("preferences", "idle", 0, &found), 0);
    QVERIFY(!found);
}

// New values holding characters ISO-8859-1 cannot hold are stored only
// when the question says so, asked once per value; a value not wanted stays
// off the server, which keeps what it had.
void SettingsServerTest::lostCharactersAskedBeforeStoring()
{
    SoapStandin standin;
    SettingsService service(standin);
    service.settings["alice"] = {{"jxclient:bookmarks:list", "old"}};
    Client client(standin, "S-alice", "10.0.0.7", false);
    QStringList asked;
    bool store = false;
    QvxtSettingsStorageServer::setLostCharactersQuestion([&](const QString &texts) {
        asked << texts;
        return store;
    });
    // The question is shared by all storages and refers to the locals above. Declared after them,
    // the guard clears it before they go, also when a check returns early.
    const auto forget = qScopeGuard([] { QvxtSettingsStorageServer::setLostCharactersQuestion({}); });
    client.load();
    const auto onServer = [&] {
        QMap<QString, QString> map;
        for (const auto &[k, v] : service.settings["alice"])
            map.insert(k, v);
        return map;
    };
    // The euro sign U+20AC and the s with cedilla U+015F lie beyond Latin-1. The u with diaeresis
    // used further down is U+00FC and fits, so it raises no question.
    const QString euro = QString::fromUtf8("5 \xe2\x82\xac");
    const QString cedilla = QString::fromUtf8("Ba\xc5\x9f");

    // Declined: the server keeps its value, the Latin-1 value goes.
    client.manager->beginUpdate();
    client.manager->writeEntry("bookmarks", "list", euro);
    client.manager->writeEntry("chat", "ignorelist", QString::fromUtf8("J\xc3\xbcrgen"));
    client.manager->endUpdate();
    QTRY_COMPARE(service.methods.count("devezerSaveSettings"), 1);
    QMap<QString, QString> server = onServer();
    QCOMPARE(asked, QStringList{euro});
    // An entry sent without a value would have removed the setting, so "old" shows that declining
    // is not sent as a deletion.
    QCOMPARE(server.value("jxclient:bookmarks:list"), QString("old"));
    QCOMPARE(server.value("jxclient:chat:ignorelist"), QString::fromUtf8("J\xc3\xbcrgen"));

    // Another save: no second question for the same value, still kept off.
    client.manager->writeNumEntry("preferences", "idle", 60);
    QTRY_COMPARE(service.methods.count("devezerSaveSettings"), 2);
    server = onServer();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(server.value("jxclient:bookmarks:list"), QString("old"));
    QCOMPARE(server.value("jxclient:preferences:idle"), QString("60"));

    // A new value is asked about again; stored anyway it is sent.
    store = true;
    client.manager->writeEntry("bookmarks", "list", cedilla);
    QTRY_COMPARE(service.methods.count("devezerSaveSettings"), 3);
    server = onServer();
    QCOMPARE(asked, (QStringList{euro, cedilla}));
    QCOMPARE(server.value("jxclient:bookmarks:list"), cedilla);
    // The accepted text travels with this save again, and asked stays at two.
    client.manager->writeNumEntry("preferences", "idle", 90);
    QTRY_COMPARE(service.methods.count("devezerSaveSettings"), 4);
    QCOMPARE(asked.size(), 2);
}

// Bookmarks added one after the other are each saved with the whole state:
// the server ends with the newest, whichever request it takes first.  A
// save asked for while another is under way waits for it and then sends
// the values as they are, once.
void SettingsServerTest::savesReachTheServerInTheirOrder()
{
    SoapStandin standin;
    SettingsService service(standin);
    Client client(standin, "S-alice", "10.0.0.7", false);
    client.load();
    service.holdSaves = true;
    // Each list contains the one before it, so a save that is lost or overtaken shows as a shorter
    // list at the end.
    const QStringList lists[] = {{"1$devezer&0301"},
                                 {"1$devezer&0301", "-1$ldap&0401"},
                                 {"1$devezer&0301", "-1$ldap&0401", "2$devezer&0302"}};
    // Without beginUpdate() each write asks for a save of its own.
    for (const QStringList &list : lists)
        client.manager->writeListEntry("bookmarks", "list", list);
    // Each round: once every call the client has under way has reached the
    // server, the server answers them.
    for (int round = 0; round < 5 && QvxtSoapClient::inFlight() > 0; ++round) {
        // Waiting until the held saves equal the calls under way makes sure that parallel saves
        // are answered together, newest first. An older one would then be applied last.
        QTRY_VERIFY_WITH_TIMEOUT(!service.held.isEmpty() && service.held.size() == QvxtSoapClient::inFlight(),
                                 60000);
        service.answerHeld();
        // Met either by 0 and 0, when nothing follows, or by 1 and 1, once the waiting save has
        // arrived.
        QTRY_VERIFY_WITH_TIMEOUT(service.held.size() == QvxtSoapClient::inFlight(), 60000);
    }
    QCOMPARE(QvxtSoapClient::inFlight(), 0);
    QCOMPARE(service.loadFor("alice", "jxclient"),
             (QList<QPair<QString, QString>>{{"bookmarks:list", lists[2].join(u'|')}}));
    // Three writes give two saves: one that was under way, and one that carries the final list for
    // the writes made meanwhile.
    QCOMPARE(service.methods,
             (QStringList{"devezerLoadSettings", "devezerSaveSettings", "devezerSaveSettings"}));
}

// No widgets are involved; the core application supplies the event loop that sockets and timers
// need.
QTEST_GUILESS_MAIN(SettingsServerTest)
#include "settings_server_test.moc"
