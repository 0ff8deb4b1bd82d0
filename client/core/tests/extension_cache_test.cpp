// The extension cache against a stand-in of the server's pbxGetExtInfos
// (the array "ext_info" of structs ext, number, name, type and, where a
// picture exists, image): one request for a burst of queries, the
// fallback until the answer, labels, pictures, faults and cache clears.
#include "soap_standin.h"

#include "client/core/globalobjects.h"
#include "client/core/imagecollection.h"
#include "client/core/info_extension.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

namespace
{

struct Ext {
    int index;
    const char *number;
    const char *name;
    int type;
    QByteArray image;
};

QString text(XMLRPC_VALUE v)
{
    QString s;
    xmlrpcGetQString(v, s);
    return s;
}

QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class ExtensionCacheTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void burstAsksOnce();
    void labels_data();
    void labels();
    void faultKeepsFallbackUntilClear();
    void emptyAnswerIsNoNews();
    void keptListStaysWithItsServerAndUser_data();
    void keptListStaysWithItsServerAndUser();
    void recordWritesPng();

  private:
    // No extensions: a fault, or with emptyList the empty array a server
    // sends while it has not read the PBX.  The answer of soap, by default
    // the fixture's stand-in.
    void answerWith(const QList<Ext> &exts, bool emptyList = false, SoapStandin *soap = nullptr);
    QvxtSettingsManager *m_settings = nullptr;
    QvxtObjectCache *m_cache = nullptr;
    SoapStandin *m_soap = nullptr;
    QStringList m_sids;
    QList<QList<int>> m_exts;
};

void ExtensionCacheTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_cache = new QvxtObjectCache;
    m_soap = new SoapStandin;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::objectCache = m_cache;
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "http_port", QString::number(m_soap->port()));
    m_sids.clear();
    m_exts.clear();
}

void ExtensionCacheTest::cleanup()
{
    QVERIFY(QTest::qWaitFor([] { return QvxtSoapClient::inFlight() == 0; }, 5000));
    GlobalObjects::objectCache = nullptr;
    GlobalObjects::settingsManager = nullptr;
    delete m_cache;
    delete m_soap;
    delete m_settings;
}

// The server's answer: structs in the order asked, image only where one exists.
void ExtensionCacheTest::answerWith(const QList<Ext> &exts, bool emptyList, SoapStandin *soap)
{
    SoapStandin *server = soap ? soap : m_soap;
    server->setHandler([this, exts, emptyList](QTcpSocket *socket, const StandinRequest &request) {
        XMLRPC_REQUEST parsed =
            XMLRPC_REQUEST_FromXML(request.body.constData(), int(request.body.size()), nullptr);
        XMLRPC_VALUE params = XMLRPC_RequestGetData(parsed);
        m_sids << text(xmlrpcMember(params, "sid"));
        QList<int> asked;
        XMLRPC_VALUE list = xmlrpcMember(params, "exts");
        for (XMLRPC_VALUE e = XMLRPC_VectorRewind(list); e; e = XMLRPC_VectorNext(list))
            asked << XMLRPC_GetValueInt(e);
        m_exts << asked;
        const QString method = XMLRPC_RequestGetMethodName(parsed);
        XMLRPC_RequestFree(parsed, 1);
        QByteArray body;
        if (exts.isEmpty() && !emptyList && method == "pbxGetExtInfos") {
            body = SoapStandin::soapFault(-32500, "invalid login");
        } else {
            XMLRPC_VALUE array = XMLRPC_CreateVector("ext_info", xmlrpc_vector_array);
            for (const Ext &x : exts) {
                if (!asked.contains(x.index))
                    continue;
                XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
                XMLRPC_AddValueToVector(s, XMLRPC_CreateValueInt("ext", x.index));
                XMLRPC_AddValueToVector(s, XMLRPC_CreateValueString("number", x.number, 0));
                XMLRPC_AddValueToVector(s, XMLRPC_CreateValueString("name", x.name, 0));
                XMLRPC_AddValueToVector(s, XMLRPC_CreateValueInt("type", x.type));
                if (!x.image.isNull())
                    XMLRPC_AddValueToVector(
                        s, XMLRPC_CreateValueBase64("image", x.image.constData(), int(x.image.size())));
                XMLRPC_AddValueToVector(array, s);
            }
            body = SoapStandin::soapResponse(method.toLatin1().constData(), array);
        }
        socket->write(SoapStandin::httpReply(body));
    });
}

void ExtensionCacheTest::burstAsksOnce()
{
    answerWith({{1, "21", "Reception", 3, pngOf(100, 50)},
                {2, "22", "Sales", 1, QByteArray()},
                {3, "23", "", 1, QByteArray("not a picture")}});
    QSignalSpy update(m_cache, &QvxtObjectCache::update);
    // A burst of 20 queries before the answer: all fallbacks, one request.
    for (int i = 0; i < 20; ++i) {
        const QString ext = QString::number(21 + i % 3);
        QCOMPARE(GlobalObjects::extensionLabel(ext, false), ext);
    }
    ExtensionInfo fallback = InformationActionGetExtensionInfo(m_cache, "21").exec();
    QCOMPARE(fallback.ext, 21);
    QCOMPARE(fallback.pixmap(54).cacheKey(), GlobalObjects::iconPixmap("0026", 54).cacheKey());
    QVERIFY(QTest::qWaitFor([&] { return update.count() == 1; }, 5000));
    QCOMPARE(m_soap->requests.size(), 1);
    QList<int> all;
    for (int i = 1; i <= 128; ++i)
        all << i;
    QCOMPARE(m_exts.first(), all);
    QCOMPARE(m_sids.first(), QString()); // no login session: empty session id
    QCOMPARE(GlobalObjects::extensionLabel("21", true), QString("Reception (21)"));
    QCOMPARE(GlobalObjects::extensionLabel("#21", false), QString("Reception"));
    QCOMPARE(GlobalObjects::extensionPixmap32("21").size(), QSize(32, 16));
    // No image, or bytes that do not decode: the default picture.
    QCOMPARE(GlobalObjects::extensionPixmap("22", 54).size(), QSize(54, 54));
    QCOMPARE(GlobalObjects::extensionPixmap("23", 54).size(), QSize(54, 54));
    QCOMPARE(GlobalObjects::extensionLabel("23", true), QString("23"));
    QCOMPARE(GlobalObjects::extensionLabel("99", true), QString("99")); // not in the answer
    const QList<ExtensionInfo> infos = GlobalObjects::extensionInfos();
    QCOMPARE(infos.size(), 3);
    QCOMPARE(infos[1].name, QString("Sales"));
    QCOMPARE(infos[0].type, 3);
    QTest::qWait(50);
    QCOMPARE(m_soap->requests.size(), 1);
}

void ExtensionCacheTest::labels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("withNumber");
    QTest::addColumn<QString>("label");
    QTest::newRow("empty name") << ""
                                << "21" << true << "21";
    QTest::newRow("with number") << "Reception"
                                 << "21" << true << "Reception (21)";
    QTest::newRow("without number") << "Reception"
                                    << "21" << false << "Reception";
    QTest::newRow("name is number") << "21"
                                    << "21" << true << "21";
}

void ExtensionCacheTest::labels()
{
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(bool, withNumber);
    QFETCH(QString, label);
    ExtensionInfo e;
    e.name = name;
    e.setNumber(number);
    QCOMPARE(e.label(withNumber), label);
    QVERIFY(GlobalObjects::extensionLabel("#", true).isNull());
    QVERIFY(!m_cache->find("extInfos")); // "#" alone creates no item
}

void ExtensionCacheTest::faultKeepsFallbackUntilClear()
{
    answerWith({});
    GlobalObjects::extensionLabel("21", false);
    QVERIFY(QTest::qWaitFor([&] { return m_soap->requests.size() == 1 && QvxtSoapClient::inFlight() == 0; },
                            5000));
    QCOMPARE(GlobalObjects::extensionLabel("21", true), QString("21"));
    QCOMPARE(GlobalObjects::extensionInfos().size(), 0);
    QTest::qWait(50);
    QCOMPARE(m_soap->requests.size(), 1); // a failed item asks no more
    answerWith({{1, "21", "Reception", 3, QByteArray()}});
    m_cache->clearCache();
    GlobalObjects::extensionLabel("21", false);
    QVERIFY(QTest::qWaitFor([&] { return GlobalObjects::extensionLabel("21", false) == "Reception"; }, 5000));
    QCOMPARE(m_soap->requests.size(), 2);
}

void ExtensionCacheTest::emptyAnswerIsNoNews()
{
    const auto answered = [this](int requests) {
        return QTest::qWaitFor(
            [&] { return m_soap->requests.size() == requests && QvxtSoapClient::inFlight() == 0; }, 5000);
    };
    InformationActionGetExtensionInfo query(m_cache, QString());
    // A first answer without extensions (a server that has not read the
    // PBX) leaves nothing known: fallbacks.
    answerWith({}, true);
    GlobalObjects::extensionLabel("12", false);
    QVERIFY(answered(1));
    QVERIFY(!query.known());
    QCOMPARE(GlobalObjects::extensionLabel("12", false), QString("12"));

    answerWith({{1, "12", "Ext 12", 1, QByteArray()}, {2, "21", "Reception", 3, QByteArray()}});
    m_cache->clearCache();
    GlobalObjects::extensionLabel("12", false);
    QVERIFY(answered(2));
    QCOMPARE(GlobalObjects::extensionLabel("12", false), QString("Ext 12"));

    // The server restarts: the cache is cleared and its first answer is
    // empty.  The names stay, while the answer is out and after it.
    answerWith({}, true);
    QSignalSpy update(m_cache, &QvxtObjectCache::update);
    m_cache->clearCache();
    QCOMPARE(GlobalObjects::extensionLabel("#12", false), QString("Ext 12"));
    QVERIFY(query.known());
    QVERIFY(answered(3));
    QVERIFY(QTest::qWaitFor([&] { return update.count() == 2; }, 5000)); // the clear, the answer
    QCOMPARE(m_cache->find("extInfos")->state(), 1);
    QVERIFY(query.known());
    QCOMPARE(GlobalObjects::extensionLabel("#12", false), QString("Ext 12"));
    QCOMPARE(GlobalObjects::extensionInfos().size(), 2);
    // A failed call keeps them as well.
    answerWith({});
    m_cache->clearCache();
    GlobalObjects::extensionLabel("12", false);
    QVERIFY(answered(4));
    QCOMPARE(GlobalObjects::extensionLabel("12", true), QString("Ext 12 (12)"));

    // The answer once the PBX is read names the extensions anew: 21 is gone.
    answerWith({{1, "12", "Desk", 1, QByteArray()}});
    m_cache->clearCache();
    GlobalObjects::extensionLabel("12", false);
    QVERIFY(answered(5));
    QVERIFY(QTest::qWaitFor([] { return GlobalObjects::extensionLabel("12", false) == "Desk"; }, 5000));
    QCOMPARE(GlobalObjects::extensionLabel("21", false), QString("21"));
    QCOMPARE(GlobalObjects::extensionInfos().size(), 1);
}

void ExtensionCacheTest::keptListStaysWithItsServerAndUser_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("announced"); // the settings change reaches serverChanged()
    for (const char *change : {"profile", "user", "restart"})
        for (bool announced : {true, false})
            QTest::newRow(qPrintable(QString("%1%2").arg(change, announced ? ", announced" : "")))
                << QString(change) << announced;
}

// The kept list answers only for the server and user that named its
// extensions.  Another profile's server or another user drops it, as soon
// as the settings change says so or when the next item asks the new one
// (whose first answer is empty); a restart of the same server keeps it.
void ExtensionCacheTest::keptListStaysWithItsServerAndUser()
{
    QFETCH(QString, change);
    QFETCH(bool, announced);
    SoapStandin office;
    answerWith({}, true, &office); // a server that has not read its PBX
    // Each profile names the control port; the web port lies one below.
    m_settings->writeEntry(
        "server", "host",
        QString("#home/127.0.0.1:%1,#office/127.0.0.1:%2").arg(m_soap->port() + 1).arg(office.port() + 1));
    m_settings->writeEntry("server", "profile", "home");
    m_settings->writeEntry("server", "user", "anna");
    answerWith({{1, "12", "Ext 12", 1, QByteArray()}});
    InformationActionGetExtensionInfo query(m_cache, QString());
    GlobalObjects::extensionLabel("12", false);
    QVERIFY(QTest::qWaitFor([] { return GlobalObjects::extensionLabel("12", false) == "Ext 12"; }, 5000));
    answerWith({}, true); // home, restarted, has not read its PBX either

    if (change == "profile")
        m_settings->writeEntry("server", "profile", "office");
    else if (change == "user")
        m_settings->writeEntry("server", "user", "bert");
    const bool kept = change == "restart";
    if (announced) {
        InformationItemExtensionInfos::serverChanged(m_cache);
        // At once, before the new server or user is logged in.
        QCOMPARE(ExtensionInfosKept::find(m_cache) != nullptr, kept);
        QCOMPARE(m_cache->find("extInfos") != nullptr, kept);
    }
    m_cache->clearCache(); // the new session is ready
    GlobalObjects::extensionLabel("12", false);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_soap->requests.size() + office.requests.size() == 2 && QvxtSoapClient::inFlight() == 0;
        },
        5000));
    QCOMPARE(office.requests.size(), change == "profile" ? 1 : 0);
    QCOMPARE(query.known(), kept);
    QCOMPARE(GlobalObjects::extensionLabel("12", false), QString(kept ? "Ext 12" : "12"));
    QCOMPARE(GlobalObjects::extensionInfos().size(), kept ? 1 : 0);
}

void ExtensionCacheTest::recordWritesPng()
{
    ExtensionInfo e;
    e.ext = 4;
    e.name = "Lab";
    e.setNumber("24");
    e.setPixmap(GlobalObjects::iconPixmap("0026", 54));
    XMLRPC_VALUE v = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    ExtensionInfo::toXmlrpc(v, e);
    QStringList members;
    for (XMLRPC_VALUE m = XMLRPC_VectorRewind(v); m; m = XMLRPC_VectorNext(v))
        members << XMLRPC_GetValueID(m);
    QCOMPARE(members, (QStringList{"ext", "image", "imagetype", "name", "number", "type"}));
    QCOMPARE(text(xmlrpcMember(v, "imagetype")), QString("png"));
    QByteArray image;
    xmlrpcGetByteArray(xmlrpcMember(v, "image"), image);
    QVERIFY(image.startsWith("\x89PNG"));
    ExtensionInfo back;
    ExtensionInfo::fromXmlrpc(v, back);
    QCOMPARE(back.number(), QString("24"));
    QCOMPARE(back.pixmap(54).size(), QSize(54, 54));
    XMLRPC_CleanupValue(v);
}

QTEST_MAIN(ExtensionCacheTest)
#include "extension_cache_test.moc"
