// The extension status monitor against a connection manager fed through a
// stand-in CTI server and an extension cache filled from a stand-in /soap:
// box places and sizes, colours by call state, clicks, menu, drag and drop.
#include "statusfixture.h"

#include "client/contacts/contactobject.h"
#include "client/core/cfgmanager.h"
#include "client/status/statusmonitor.h"
#include "client/telephony/extensionaction.h"
#include "client/telephony/tests/callfixture.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

using namespace callfixture;
using namespace statusfixture;

namespace
{

// Expected box sizes are worked out from text measured in this font, so it has to match the font
// the monitor uses when nothing else is set.
const QString kFont = QStringLiteral("helvetica,-1,12,0,50,0,0,0,0,0");

QFont monitorFont()
{
    QFont font;
    font.fromString(kFont);
    return font;
}

int textWidth(const QString &text)
{
    return QFontMetrics(monitorFont()).horizontalAdvance(text);
}

// Measures through a graphics item, because its bounding rectangle can differ from the height
// QFontMetrics reports. A fraction is cut off, and an empty text gives 0.
int textHeight(const QString &text)
{
    QGraphicsSimpleTextItem probe(text);
    probe.setFont(monitorFont());
    return int(probe.boundingRect().height());
}

// Writes one complete list message, from list_begin to list_end, so that a test can join many of
// them into a single write. An empty list gives just the two outer lines.
QByteArray listBytes(const ConnectionList &list)
{
    QByteArray data = "list_begin \n";
    for (const Connection &c : list) {
        // An internal peer such as #21 goes out as 21, and the internal attribute carries the
        // difference. An external number is left alone.
        const QString peer = c.internal() && c.peer().startsWith(u'#') ? c.peer().mid(1) : c.peer();
        // Each arg() call fills the lowest markers still open, so the calls must follow the order
        // %1 to %7. User and peer go in together as %2 and %3.
        data += QStringLiteral(
                    "list_entry guid=\"%1\" prefix=\"\" user=\"%2\" peer=\"%3\" call_id=\"%4\" "
                    "internal=\"%5\" state=\"%6\" cause=\"0\" outgoing=\"%7\" msn=\"555\" cbc=\"0\" \n")
                    .arg(c.guid())
                    .arg(c.user(), peer)
                    .arg(c.callId())
                    .arg(int(c.internal()))
                    .arg(c.state())
                    .arg(int(c.outgoing()))
                    .toUtf8();
    }
    return data + "list_end \n";
}

// The point is in viewport coordinates, as mouse events need it. The number must have a box, since
// the lookup is not checked, and the point holds only until the boxes are laid out differently.
QPoint boxCentre(StatusMonitor *monitor, const QString &number)
{
    QGraphicsItem *box = monitor->findBox(number)->action()->item("box");
    return monitor->mapFromScene(box->sceneBoundingRect().center());
}

// Delivers the event at once, so the monitor's state can be checked on the next line. A release
// reports no buttons held, as Qt does when the last one goes up; a press or a move reports the
// given one.
void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

// The toolkit delivers drop events only while a drag of its own runs: the
// handlers are called as it would call them.
class DropTarget : public StatusMonitor
{
  public:
    using StatusMonitor::dragMoveEvent;
    using StatusMonitor::dropEvent;
    using StatusMonitor::StatusMonitor;
};

// The cast relies on makeMonitor(), which builds each monitor as a DropTarget. The move comes
// first and the drop follows at the same point, as in a real drag. The caller keeps ownership of
// data.
void dropOn(StatusMonitor *monitor, QPoint at, QMimeData *data)
{
    auto *target = static_cast<DropTarget *>(monitor);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    target->dragMoveEvent(&move);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    target->dropEvent(&drop);
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so every case
// starts with new settings, cache, servers and connection manager. A test then calls makeMonitor()
// for the monitor it needs, feeds calls through m_cti or sends mouse events, and reads the outcome
// from the boxes, the settings or the dial counter.
class MonitorTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void layout_data();
    void layout();
    void displayModes_data();
    void displayModes();
    void defaultsAndTallCanvas();
    void burstRecoloursOnce();
    void alertedOverBusy();
    void dropSwapsInStoredList_data();
    void dropSwapsInStoredList();
    void rebuildForgetsPressedBox();
    void clicks();
    void ringingMenuPicksUp();
    void ownBoxAndControlClick();
    void dragIsNotAClick();
    void hintWhileNothingChosen();

  private:
    StatusMonitor *makeMonitor(const QString &stored, int width, int height);
    QvxtSettingsManager *m_settings = nullptr;
    CfgManager *m_cfg = nullptr;
    ConnectionManager *m_cm = nullptr;
    CtiStandin *m_cti = nullptr;
    QvxtObjectCache *m_cache = nullptr;
    ExtensionServer *m_server = nullptr;
    StatusMonitor *m_monitor = nullptr;
    // Holds the contact of the latest dial signal and is not reset between tests, so it says
    // something only once m_dials has been checked.
    ContactObject m_dialled;
    int m_dials = 0;
};

// The order counts: the global pointers are set before the extension list is loaded, and the cache
// is full before the connection manager and any monitor exist.
void MonitorTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    // Makes 11 the own extension, which the tests of the own box and of Control-click start from.
    m_settings->writeEntry("preferences", "client", "11");
    m_cfg = new CfgManager;
    m_cache = new QvxtObjectCache;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::cfgManager = m_cfg;
    GlobalObjects::objectCache = m_cache;
    lineAccessPrefix = "0";
    m_server = new ExtensionServer;
    // Only 21 has a picture and 23 has an empty name. 99 is left out on purpose: the tests use it
    // as a stored number without an extension.
    m_server->exts = {{1, "11", "Own", 1, {}},           {2, "21", "Anna", 1, pngOf(100, 50)},
                      {3, "22", "Bert", 1, {}},          {4, "23", "", 1, {}},
                      {5, "31", "Dora Longname", 1, {}}, {6, "32", "Ed", 0x80, {}}};
    // The port is known only once the server above is listening, and the load below needs both
    // entries.
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "http_port", QString::number(m_server->port()));
    QVERIFY(loadExtensions(m_cache));
    m_cm = new ConnectionManager;
    // The manager is told of the settings groups before the login, so that it does not meet its
    // first calls without them.
    m_cm->settings_changed({"preferences", "system"});
    m_cti = new CtiStandin;
    QVERIFY(m_cti->login(m_cm));
    m_dials = 0;
}

// Takes things down against the order of their making: the monitor goes before the connection
// manager it was built on, and the settings go last. Deleting a null m_monitor is harmless, which
// lets a test remove its monitor early.
void MonitorTest::cleanup()
{
    delete m_monitor;
    m_monitor = nullptr;
    delete m_cm;
    delete m_cti;
    // Requests still running would finish after the server and the cache are gone, so the count
    // has to reach 0 first.
    QVERIFY(QTest::qWaitFor([] { return QvxtSoapClient::inFlight() == 0; }, 5000));
    // The globals are cleared before their objects are deleted, so that no destructor below can
    // reach a dead object through them.
    GlobalObjects::objectCache = nullptr;
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::cfgManager = nullptr;
    delete m_cache;
    delete m_server;
    delete m_cfg;
    delete m_settings;
}

// Call it once per test: m_monitor owns the result and cleanup() deletes it. The stored list is
// written before the monitor is built, so the first set of boxes already follows it.
StatusMonitor *MonitorTest::makeMonitor(const QString &stored, int width, int height)
{
    m_settings->writeEntry("preferences", "statusExts", stored);
    m_monitor = new DropTarget(nullptr, m_cm);
    // Without a frame the viewport is as large as the widget, which lets layout() expect the
    // canvas width to equal the width asked for.
    m_monitor->setFrameShape(QFrame::NoFrame);
    // This connection is what rebuilds the monitor when a drop or a Control-click writes a
    // setting.
    connect(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), m_monitor,
            &StatusMonitor::settingsChanged);
    connect(m_monitor, &StatusMonitor::dial, this, [this](const ContactObject &contact, int index) {
        m_dialled = contact;
        // A dial with any index other than 0 adds 100, so a test that expects a count of 1 checks
        // the index as well.
        m_dials += index == 0 ? 1 : 100;
    });
    m_monitor->resize(width, height);
    m_monitor->show();
    // Arranges the boxes for the final size right away, so positions can be read as soon as this
    // returns.
    m_monitor->arrangeItems();
    return m_monitor;
}

// Boxes by grid place (column, row from 0) on a canvas of the given width;
// columns is how many boxes the widest row centres on.
void MonitorTest::layout_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QList<QPoint>>("places");
    // The marker * ends a row: 21 and 22 share row 0, and 31 starts row 1 at column 0.
    QTest::newRow("two rows") << "21|22|*|31" << 600 << 2 << QStringList{"21", "22", "31"}
                              << QList<QPoint>{{0, 0}, {1, 0}, {0, 1}};
    // A marker at the front still ends a row, so row 0 stays empty and the boxes stand in row 1.
    QTest::newRow("leading marker") << "*|21|22" << 600 << 2 << QStringList{"21", "22"}
                                    << QList<QPoint>{{0, 1}, {1, 1}};
    // Two markers in a row count as one: 22 stands in row 1, not in row 2.
    QTest::newRow("double marker") << "21|*|*|22" << 600 << 1 << QStringList{"21", "22"}
                                   << QList<QPoint>{{0, 0}, {0, 1}};
    // 99 has no extension and the second 21 is a repeat. Neither gets a box or leaves a gap, so 22
    // is in column 1.
    QTest::newRow("unknown and repeated")
        << "99|21|21|22" << 600 << 2 << QStringList{"21", "22"} << QList<QPoint>{{0, 0}, {1, 0}};
    // No marker here: the canvas has no room for a second box, so each box wraps into a row of its
    // own.
    QTest::newRow("narrower than a box")
        << "21|22|31" << 60 << 1 << QStringList{"21", "22", "31"} << QList<QPoint>{{0, 0}, {0, 1}, {0, 2}};
}

// Works out the expected geometry from the text sizes and compares it with the items on the
// canvas. The height of 1000 holds all the rows, so no vertical scroll bar takes away from the
// width.
void MonitorTest::layout()
{
    QFETCH(QString, stored);
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(QStringList, numbers);
    QFETCH(QList<QPoint>, places);
    StatusMonitor *monitor = makeMonitor(stored, width, 1000);
    QCOMPARE(monitor->boxes().size(), numbers.size());
    const QStringList labels = {"Anna (21)", "Bert (22)", "Dora Longname (31)"};
    int widest = 0;
    // Cuts the number out of the label, 21 from "Anna (21)", so that only extensions in the stored
    // list count towards the widest text. All boxes share that one width.
    for (const QString &l : labels)
        if (stored.contains(l.right(3).left(2)))
            widest = std::max(widest, textWidth(l));
    // The text counts as at least 20 wide, the size of the picture, and 20 is added for the
    // margins: a widest label of 80 gives boxes of 100.
    const int bw = std::max(widest, 20) + 20;
    const int th = textHeight("Anna (21)");
    // Text height plus 20 for the picture and 20 for gap and margins: a text 15 high gives a box
    // 55 high.
    const int bh = th + 20 + 20;
    QCOMPARE(monitor->boxWidth(), bw);
    QCOMPARE(monitor->boxHeight(), bh);
    const int canvasWidth = monitor->canvasSize().width();
    QCOMPARE(canvasWidth, width);
    // Centres the widest row with gaps of 5, in whole pixels. For a width of 600 and two boxes of
    // 100 the row takes 205, half of it is 102, and left is 300 - 102 = 198.
    int left = canvasWidth / 2 - (bw * columns + 5 * (columns - 1)) / 2;
    // A row wider than the canvas would start left of its edge, as in the row with width 60, and
    // is put at 10 instead.
    if (left < 0)
        left = 10;
    for (int i = 0; i < numbers.size(); ++i) {
        StatusExtension *box = monitor->boxes()[i];
        QCOMPARE(box->number(), numbers[i]);
        const int x = left + places[i].x() * (bw + 5);
        const int y = 5 + places[i].y() * (bh + 5);
        QGraphicsItem *frame = box->action()->item("box");
        QCOMPARE(frame->pos(), QPointF(x, y));
        QVERIFY(frame->isVisible());
        // Picture, gap of 5 and text are centred as one block. With y = 5, a text 15 high and a
        // box 55 high, the picture starts at 5 + 27 - 20 = 12 and the name 25 lower, at 37.
        const int pictureY = y + bh / 2 - (20 + th + 5) / 2;
        QGraphicsItem *name = box->action()->item("name");
        QCOMPARE(name->pos(), QPointF(x + bw / 2 - textWidth(box->name()) / 2, pictureY + 25));
        // In mode 0 the number is already part of the name text, so the separate number item stays
        // hidden.
        QVERIFY(!box->action()->item("number")->isVisible());
    }
}

// Each row gives a mode, the text it puts in the name item of extension 21, and whether a picture
// is shown.
void MonitorTest::displayModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("picture");
    QTest::newRow("0 label with number, picture") << 0 << "Anna (21)" << true;
    QTest::newRow("1 number, picture") << 1 << "21" << true;
    QTest::newRow("2 picture only") << 2 << "" << true;
    QTest::newRow("3 empty") << 3 << "" << false;
    QTest::newRow("4 label") << 4 << "Anna" << false;
    QTest::newRow("5 label with number") << 5 << "Anna (21)" << false;
    QTest::newRow("6 label, picture") << 6 << "Anna" << true;
    QTest::newRow("7 number") << 7 << "21" << false;
}

void MonitorTest::displayModes()
{
    QFETCH(int, mode);
    QFETCH(QString, text);
    QFETCH(bool, picture);
    // The mode has to be stored before the monitor is built, as nothing here tells it of a later
    // change.
    m_settings->writeNumEntry("statussettings", "namenumberpix", mode);
    StatusMonitor *monitor = makeMonitor("21", 400, 400);
    QCOMPARE(monitor->boxes().size(), 1);
    StatusExtension *box = monitor->boxes().first();
    QCOMPARE(box->name(), text);
    QCOMPARE(!box->pixmap().isNull(), picture);
    if (picture) // the 100 x 50 picture at 20 pixels
        QCOMPARE(box->pixmap().size(), QSize(20, 10));
    const int th = textHeight(text);
    // The lower limit of 20 holds without a picture too: mode 3, with neither text nor picture,
    // gives a box 23 wide and 3 high, while mode 2 gives 40 by 40.
    const int w = std::max(textWidth(text), 20);
    QCOMPARE(monitor->boxWidth(), picture ? w + 20 : w + 3);
    QCOMPARE(monitor->boxHeight(), picture ? th + 40 : th + 3);
    QCOMPARE(monitor->pictureSize(), picture ? 20 : 0);
    QCOMPARE(monitor->textHeight(), mode == 2 || mode == 3 ? 0 : th);
    // The picture sits centred in the box.
    auto *sprite = static_cast<QGraphicsPixmapItem *>(box->action()->item("picture"));
    const QPointF frame = box->action()->item("box")->pos();
    const int bw = monitor->boxWidth();
    const int bh = monitor->boxHeight();
    QCOMPARE(sprite->pos(), QPointF(frame.x() + bw / 2 - sprite->pixmap().width() / 2,
                                    frame.y() + bh / 2 - monitor->contentHeight() / 2));
}

void MonitorTest::defaultsAndTallCanvas()
{
    // Without statussettings: white boxes and background, black text,
    // pictures 20, mode 0, busy red, alerted #ffcc00.
    StatusMonitor *monitor = makeMonitor("21|*|22|*|31|*|23", 300, 200);
    QCOMPARE(monitor->displayMode(), 0);
    QCOMPARE(monitor->pictureSize(), 20);
    QCOMPARE(monitor->canvas()->backgroundBrush().color(), QColor("#ffffff"));
    StatusExtension *box = monitor->findBox("21");
    QCOMPARE(box->fillColor(), QColor("#ffffff"));
    auto *name = static_cast<QGraphicsSimpleTextItem *>(box->action()->item("name"));
    QCOMPARE(name->brush().color(), QColor("#000000"));
    // Busy is set first and stays set when alerted is added, so the second colour shows that
    // alerted wins over busy.
    box->setBusy(true);
    QCOMPARE(box->fillColor(), QColor("#ff0000"));
    box->setAlerted(true);
    QCOMPARE(box->fillColor(), QColor("#ffcc00"));
    // The own extension's box has the dark frame; four rows do not fit 200.
    const int bh = monitor->boxHeight();
    // A margin of 5 on top, then 5 and a box for each of the four rows. With boxes 55 high that
    // makes 245, more than the 200 of the widget.
    QCOMPARE(monitor->canvas()->sceneRect().height(), qreal(5 + (5 + bh) * 4));
    // The scroll bar may appear only after pending events have run, so the check is repeated for a
    // while.
    QTRY_VERIFY(monitor->verticalScrollBar()->isVisible());
}

// Sends 200 call lists in one write and expects a single timeout of the monitor's timer: a burst
// of updates must lead to one recolouring, done with the state of the last list.
void MonitorTest::burstRecoloursOnce()
{
    StatusMonitor *monitor = makeMonitor("21|22", 400, 400);
    connect(m_cm, &ConnectionManager::update, monitor, &StatusMonitor::updateBusyExtensions);
    // Found by its object name, so renaming the timer in the monitor breaks this test.
    auto *timer = monitor->findChild<QTimer *>("stateTimer");
    QSignalSpy recoloured(timer, &QTimer::timeout);
    QSignalSpy updates(m_cm, &ConnectionManager::update);
    QByteArray burst;
    // The call at 21 flips between two states from list to list. None of these must show in the
    // end, because the last list holds a call at 22 only.
    for (int i = 0; i < 199; ++i)
        burst += listBytes({rec(1, "21", "0301234", 5, i % 2 ? 1 : 4)});
    burst += listBytes({rec(1, "22", "0301234", 5, 1)});
    m_cti->peer()->write(burst);
    QTRY_COMPARE(updates.count(), 200);
    QTRY_COMPARE(recoloured.count(), 1);
    // Leaves time for a second timeout, which would show that the timer had been started again.
    QTest::qWait(150);
    QCOMPARE(recoloured.count(), 1);
    QCOMPARE(monitor->findBox("21")->fillColor(), QColor("#ffffff"));
    QCOMPARE(monitor->findBox("22")->fillColor(), QColor("#ff0000"));
}

void MonitorTest::alertedOverBusy()
{
    StatusMonitor *monitor = makeMonitor("21|22", 400, 400);
    connect(m_cm, &ConnectionManager::update, monitor, &StatusMonitor::updateBusyExtensions);
    // 22 talks, and an external call rings there as well.
    QVERIFY(m_cti->play(m_cm, {rec(1, "22", "0309999", 6, 1), rec(2, "22", "0301234", 5, 2)}));
    QTRY_COMPARE(monitor->findBox("22")->fillColor(), QColor("#ffcc00"));
    QVERIFY(monitor->findBox("22")->isAlerted());
    // Each list replaces the one before. With the ringing call gone from it, 22 falls back from
    // the alerted colour to busy red.
    QVERIFY(m_cti->play(m_cm, {rec(1, "22", "0309999", 6, 1)}));
    QTRY_COMPARE(monitor->findBox("22")->fillColor(), QColor("#ff0000"));
    QVERIFY(!monitor->findBox("22")->isAlerted());
    // An internal call to 21 being set up alerts 21; a rebuild sees it too.
    QVERIFY(m_cti->play(m_cm, {rec(1, "11", "#21", 7, 0, true, true)}));
    QTRY_COMPARE(monitor->findBox("21")->fillColor(), QColor("#ffcc00"));
    // The colour is compared at once, without a retry, so a rebuild must colour its new boxes
    // itself and not leave that to the timer.
    monitor->settingsChanged({"statussettings"});
    QCOMPARE(monitor->findBox("21")->fillColor(), QColor("#ffcc00"));
    QCOMPARE(monitor->findBox("22")->fillColor(), QColor("#ffffff"));
}

// An empty expected value means that the drop must write nothing and send no settings change.
void MonitorTest::dropSwapsInStoredList_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("onto");
    QTest::addColumn<QString>("expected");
    // The two numbers change places and the marker stays where it is, so the rows keep their
    // lengths.
    QTest::newRow("across a line break") << "21|22|*|31"
                                         << "22"
                                         << "31"
                                         << "21|31|*|22";
    // Boxes and stored entries are counted differently here: 31 is the third box but the fifth
    // entry. The swap has to go by entries, or 99 or the marker would move.
    QTest::newRow("number without a box keeps its place") << "21|99|22|*|31"
                                                          << "22"
                                                          << "31"
                                                          << "21|99|31|*|22";
    QTest::newRow("backwards") << "21|22|*|31"
                               << "31"
                               << "21"
                               << "31|22|*|21";
    QTest::newRow("onto itself") << "21|22|*|31"
                                 << "22"
                                 << "22"
                                 << "";
}

void MonitorTest::dropSwapsInStoredList()
{
    QFETCH(QString, stored);
    QFETCH(QString, from);
    QFETCH(QString, onto);
    QFETCH(QString, expected);
    StatusMonitor *monitor = makeMonitor(stored, 600, 400);
    // Set up after makeMonitor(), so that storing the list there is not counted as a change.
    QSignalSpy changed(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    // The drop swaps the box that was pressed with the one under the pointer, so a press has to
    // come first.
    sendMouse(monitor->viewport(), QEvent::MouseButtonPress, boxCentre(monitor, from), Qt::LeftButton);
    QCOMPARE(monitor->pressedBox()->number(), from);
    QMimeData data;
    // The dragged text is the number with a # in front, the form internal numbers have in this
    // test.
    data.setText("#" + from);
    dropOn(monitor, boxCentre(monitor, onto), &data);
    if (expected.isEmpty()) {
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m_settings->readEntry("preferences", "statusExts"), stored);
        return;
    }
    QCOMPARE(m_settings->readEntry("preferences", "statusExts"), expected);
    // The settings change rebuilt the monitor in the new order.
    QCOMPARE(changed.count(), 1);
    // The boxes are read again after the drop, since the rebuild has replaced them. The markers
    // and 99 have no box and are taken out of the expected list before comparing.
    QStringList order;
    for (StatusExtension *box : monitor->boxes())
        order << box->number();
    QStringList wanted = expected.split('|');
    wanted.removeAll("*");
    wanted.removeAll("99");
    QCOMPARE(order, wanted);
}

// A rebuild replaces the boxes, so a remembered press would point to one that is gone. Release,
// drop and double click are each sent after the rebuild without a new press, and none may have an
// effect.
void MonitorTest::rebuildForgetsPressedBox()
{
    StatusMonitor *monitor = makeMonitor("21|22|31", 600, 400);
    // These points stay valid after the rebuild because the stored list, and with it the layout,
    // does not change.
    const QPoint at22 = boxCentre(monitor, "22");
    const QPoint at31 = boxCentre(monitor, "31");
    sendMouse(monitor->viewport(), QEvent::MouseButtonPress, at22, Qt::LeftButton);
    QVERIFY(monitor->pressedBox());
    monitor->settingsChanged({"preferences"});
    QVERIFY(!monitor->pressedBox());
    sendMouse(monitor->viewport(), QEvent::MouseButtonRelease, at22, Qt::LeftButton);
    QMimeData data;
    data.setText("#22");
    dropOn(monitor, at31, &data);
    // Sent by hand, because QTest::mouseDClick() sends a press of its own first, which would set
    // the pressed box again.
    QMouseEvent twice(QEvent::MouseButtonDblClick, at22, monitor->viewport()->mapToGlobal(at22),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(monitor->viewport(), &twice);
    QCOMPARE(m_dials, 0);
    QCOMPARE(m_settings->readEntry("preferences", "statusExts"), QString("21|22|31"));
    QCOMPARE(m_cm->pendingActionCount(), 0);
    // A right-button press keeps the last pressed box.
    sendMouse(monitor->viewport(), QEvent::MouseButtonPress, at22, Qt::LeftButton);
    sendMouse(monitor->viewport(), QEvent::MouseButtonPress, at31, Qt::RightButton);
    QCOMPARE(monitor->pressedBox()->number(), QString("22"));
}

// Covers a single click, a double click and a click on empty canvas while no call is present.
void MonitorTest::clicks()
{
    StatusMonitor *monitor = makeMonitor("21|22", 600, 400);
    // A click on another extension with nothing ringing there dials it.
    QTest::mouseClick(monitor->viewport(), Qt::LeftButton, {}, boxCentre(monitor, "22"));
    QCOMPARE(m_dials, 1);
    QCOMPARE(m_dialled.name, QString("Bert (22)"));
    QVERIFY(m_dialled.isInternal());
    QCOMPARE(m_dialled.commCount(), 1);
    // The number carries a leading # and the kind is internal, while the name is the label as the
    // box shows it.
    QCOMPARE(m_dialled.firstComm().number, QString("#22"));
    QCOMPARE(m_dialled.firstComm().kind, QString("internal"));
    // A double click queues a transfer to it.
    const int before = m_cm->pendingActionCount();
    // Only the growth of the queue is checked, as the single click above may have left an action
    // there.
    QTest::mouseDClick(monitor->viewport(), Qt::LeftButton, {}, boxCentre(monitor, "22"));
    QCOMPARE(m_cm->pendingActionCount(), before + 1);
    // A click beside every box does nothing.
    const int dials = m_dials;
    // The one row of boxes is at the top of the canvas, so a point near the lower left corner
    // meets none.
    QTest::mouseClick(monitor->viewport(), Qt::LeftButton, {}, QPoint(2, 390));
    QCOMPARE(m_dials, dials);
}

// With a call ringing at another extension, a click opens a menu instead of dialling. The menu
// keeps control until it is closed, so a timer started before the click has to read and close it.
void MonitorTest::ringingMenuPicksUp()
{
    StatusMonitor *monitor = makeMonitor("21|22", 600, 400);
    QSignalSpy pickup(monitor, &StatusMonitor::pickupAction);
    QVERIFY(m_cti->play(m_cm, {rec(1, "22", "0301234", 5, 2)}));
    QStringList offered;
    QObject scope; // the timer goes with it, before offered
    QTimer::singleShot(100, &scope, [&offered] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // Without a menu the list stays empty, and the comparison after the click reports the
        // failure.
        if (!menu)
            return;
        for (QAction *a : menu->actions())
            offered << a->text();
        // Entry 1 is pickup. The texts are gathered before it is triggered, and the menu is closed
        // by hand so that the click can return.
        menu->actions().at(1)->trigger();
        menu->close();
    });
    QTest::mouseClick(monitor->viewport(), Qt::LeftButton, {}, boxCentre(monitor, "22"));
    QCOMPARE(offered, (QStringList{"dial", "pickup"}));
    QCOMPARE(pickup.count(), 1);
    QCOMPARE(m_dials, 0);
    QVERIFY(!m_cti->sent().isEmpty()); // off hook for the pick-up
}

void MonitorTest::ownBoxAndControlClick()
{
    // The phone right names 21 only, which is what later tells the allowed Control-click from the
    // refused one.
    SessionServer ses("21");
    jxsock_session session;
    // The global points to an object on this function's stack, so the pointer has to be cleared
    // before the function ends.
    GlobalObjects::session = &session;
    QVERIFY(logIn(session, m_settings, ses.port()));
    StatusMonitor *monitor = makeMonitor("11|21|22", 600, 400);
    // The own box: nothing without a ringing call, a pick-up with one.
    QTest::mouseClick(monitor->viewport(), Qt::LeftButton, {}, boxCentre(monitor, "11"));
    QCOMPARE(m_dials, 0);
    // Nothing may have gone to the CTI server yet, so the single command compared further down
    // must come from the second click.
    QCOMPARE(m_cti->sent(), QStringList());
    QVERIFY(m_cti->play(m_cm, scene::incomingRinging()));
    QTest::mouseClick(monitor->viewport(), Qt::LeftButton, {}, boxCentre(monitor, "11"));
    QCOMPARE(m_cti->sent(), QStringList({"11 2104001"}));
    // Control-click: only an extension of the phone right becomes the own.
    QTest::mouseClick(monitor->viewport(), Qt::LeftButton, Qt::ControlModifier, boxCentre(monitor, "22"));
    // 22 is not in the phone right, so the own extension must still be 11.
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("11"));
    QTest::mouseClick(monitor->viewport(), Qt::LeftButton, Qt::ControlModifier, boxCentre(monitor, "21"));
    QCOMPARE(m_settings->readEntry("preferences", "client"), QString("21"));
    QCOMPARE(m_dials, 0);
    // The rebuild gave 21 the dark frame.
    auto *frame = static_cast<QvxtCanvasRoundRectangle *>(monitor->findBox("21")->action()->item("box"));
    QCOMPARE(frame->pen().color(), QColor(80, 80, 80));
    // The monitor goes while the session still exists. m_monitor is then set to null, or cleanup()
    // would delete it a second time.
    delete m_monitor;
    m_monitor = nullptr;
    GlobalObjects::session = nullptr;
}

// A press and release count as a click only if the pointer has not travelled the drag distance in
// between. Both sides of that limit are tried on the same box.
void MonitorTest::dragIsNotAClick()
{
    StatusMonitor *monitor = makeMonitor("21|22", 600, 400);
    const QPoint at = boxCentre(monitor, "22");
    // A move shorter than the drag distance keeps it a click.
    sendMouse(monitor->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(monitor->viewport(), QEvent::MouseMove, at + QPoint(1, 0), Qt::LeftButton);
    sendMouse(monitor->viewport(), QEvent::MouseButtonRelease, at + QPoint(1, 0), Qt::LeftButton);
    QCOMPARE(m_dials, 1);
    // A longer one starts a drag (it ends at once without a display) and
    // the release is no click.
    const int far = QApplication::startDragDistance() + 5;
    sendMouse(monitor->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(monitor->viewport(), QEvent::MouseMove, at + QPoint(far, 0), Qt::LeftButton);
    // Starting the drag clears the pressed box, so the release that follows finds nothing to dial
    // and the count stays at 1.
    QVERIFY(!monitor->pressedBox());
    sendMouse(monitor->viewport(), QEvent::MouseButtonRelease, at + QPoint(far, 0), Qt::LeftButton);
    QCOMPARE(m_dials, 1);
}

// The hint depends on the stored list being empty, not on the number of boxes: with 99 stored
// there is no box either, but the hint must be gone.
void MonitorTest::hintWhileNothingChosen()
{
    // Draws the scene onto a white image and counts the pixels darker than middle grey. Source and
    // target have the same size, so nothing is scaled.
    auto inked = [](StatusMonitor *monitor) {
        QImage image(300, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        monitor->canvas()->render(&painter, QRectF(0, 0, 300, 100), QRectF(0, 0, 300, 100));
        painter.end();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    StatusMonitor *monitor = makeMonitor("", 300, 100);
    QVERIFY(monitor->boxes().isEmpty());
    // The limit is kept low because the exact number of dark pixels depends on how the font is
    // drawn.
    QVERIFY(inked(monitor) > 20); // the hint text
    m_settings->writeEntry("preferences", "statusExts", "99");
    monitor->settingsChanged({"preferences"});
    QVERIFY(monitor->boxes().isEmpty());
    QCOMPARE(inked(monitor), 0); // something chosen: no hint, no box
}

// Creates the QApplication that the widgets need and runs the private slots. The moc file is
// included after it because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(MonitorTest)
#include "statusmonitor_test.moc"
