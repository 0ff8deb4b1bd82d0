// The picture groups: their items and frames, and the call-control actions
// behind a click and a drag, against a connection manager fed with recorded
// lists through a stand-in CTI server.
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_cfg.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/extensionaction.h"
#include "client/telephony/tests/callfixture.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QTest>

using namespace callfixture;

class GroupTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void itemsAndFrames();
    void roundFrameFromWholePixels();
    void partyActions();
    void ownActions();

  private:
    QvxtSettingsManager *m_settings = nullptr;
    CfgManager *m_cfg = nullptr;
    ConnectionManager *m_cm = nullptr;
    CtiStandin *m_cti = nullptr;
};

void GroupTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    m_settings->writeEntry("preferences", "client", "11");
    m_cfg = new CfgManager;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::cfgManager = m_cfg;
    lineAccessPrefix = "0";
    m_cm = new ConnectionManager;
    m_cm->settings_changed({"preferences", "system"});
    m_cti = new CtiStandin;
    QVERIFY(m_cti->login(m_cm));
}

void GroupTest::cleanup()
{
    delete m_cm;
    delete m_cti;
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::cfgManager = nullptr;
    delete m_cfg;
    delete m_settings;
}

void GroupTest::itemsAndFrames()
{
    QGraphicsScene scene;
    {
        ExtensionAction own(m_cm, QString(), 0);
        own.addNumberItem("11", &scene);
        own.addBoxItem(&scene);
        auto *box = static_cast<QvxtCanvasRoundRectangle *>(own.item("box"));
        QCOMPARE(box->pen().color(), QColor(80, 80, 80));
        QCOMPARE(box->pen().width(), 3);
        QVERIFY(!box->isVisible());
        QCOMPARE(box->roundness, 20);

        ExtensionAction early(m_cm, QString(), 0);
        early.addBoxItem(&scene); // before its number: the light frame
        early.addNumberItem("11", &scene);
        QCOMPARE(static_cast<QvxtCanvasRoundRectangle *>(early.item("box"))->pen().color(),
                 QColor(204, 204, 204));
        QVERIFY(!early.item("name"));

        // Two pictures leave one sprite on the scene.
        QPixmap a(10, 10), b(20, 20);
        a.fill(Qt::red);
        b.fill(Qt::blue);
        own.addPictureItem(a, &scene);
        own.addPictureItem(b, &scene);
        QCOMPARE(static_cast<QGraphicsPixmapItem *>(own.item("picture"))->pixmap().size(), QSize(20, 20));
        int sprites = 0;
        for (QGraphicsItem *i : scene.items())
            sprites += i->type() == QGraphicsPixmapItem::Type;
        QCOMPARE(sprites, 1);

        // A font set before the name reaches the name added later.
        QFont big("helvetica");
        big.setPixelSize(30);
        own.setFont(big);
        own.addNameItem("Carol", &scene);
        QCOMPARE(static_cast<QGraphicsSimpleTextItem *>(own.item("name"))->font().pixelSize(), 30);
        QCOMPARE(own.textWidth("name"), QFontMetrics(big).horizontalAdvance("Carol"));
        QVERIFY(own.itemHeight("name") > 20);
        QCOMPARE(scene.items().size(), 6);
    }
    // Deleting the groups took their items off the scene.
    QCOMPARE(scene.items().size(), 0);
}

void GroupTest::roundFrameFromWholePixels()
{
    QGraphicsScene scene;
    auto *box = new QvxtCanvasRoundRectangle(&scene);
    box->setPen(QPen(Qt::black, 1));
    box->setPos(10.7, 5.0);
    box->setSize(30, 20);
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    scene.render(&painter, QRectF(0, 0, 60, 40), QRectF(0, 0, 60, 40));
    painter.end();
    // The left edge runs along x = 10, not 11.
    QVERIFY(image.pixelColor(10, 15) != QColor(Qt::white));
    QCOMPARE(image.pixelColor(11, 15), QColor(Qt::white));
    delete box;
}

void GroupTest::partyActions()
{
    // Ringing at 11: a click picks it up; a drag rejects it.
    QVERIFY(m_cti->play(m_cm, scene::incomingRinging()));
    ExtensionActionCalled ringing(m_cm, "11", 5, "0301234");
    QCOMPARE(ringing.peerText(), QString("0301234"));
    ringing.firstAction();
    QCOMPARE(m_cti->sent(), QStringList({"11 2104001"}));
    ringing.secondAction();
    QCOMPARE(m_cti->sent(), QStringList({"11 2105021"}));
    // A held call of the own extension: a click switches to it.
    const ConnectionList list = {rec(1, "11", "0301234", 5, 4)};
    QVERIFY(m_cti->play(m_cm, list));
    ExtensionActionCalled held(m_cm, "11", 5, "0301234");
    held.firstAction();
    QCOMPARE(m_cti->sent(), QStringList({"11 210645"}));
    // A call of another extension, neither ringing nor held: nothing.
    QVERIFY(m_cti->play(m_cm, {rec(1, "22", "0301234", 9, 1)}));
    ExtensionActionCalled other(m_cm, "11", 9, "0301234");
    other.firstAction();
    other.secondAction();
    QCOMPARE(m_cti->sent(), QStringList());
}

void GroupTest::ownActions()
{
    ExtensionActionInit own(m_cm, "11", 11);
    QCOMPARE(own.peerText(), QString("11"));
    // A consultation call beside a held one: the drag transfers.
    QVERIFY(m_cti->play(m_cm, scene::consultationBesideHeld()));
    own.secondAction();
    QCOMPARE(m_cti->sent(), QStringList({"11 210805"}));
    // Neither conference nor consultation: the drag hangs up the current call.
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 5, 1)}));
    own.secondAction();
    QCOMPARE(m_cti->sent(), QStringList({"11 2105016"}));
    // In a conference (flexible numbering), even beside a consultation call: the drag ends it.
    m_cfg->reader()->setNamedValue("fnp", "1");
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "0301234", 5, 5), rec(2, "11", "#22", 6, 5, true, true),
                               rec(3, "11", "#23", 7, 2, true, true)}));
    QVERIFY(m_cm->inConference());
    own.secondAction();
    QCOMPARE(m_cti->sent(), QStringList({"0011 2105016"})); // the conference ends by hanging up
}

QTEST_MAIN(GroupTest)
#include "extensionaction_test.moc"
