/*
 * Shows the chosen telephone extensions as coloured boxes in a graphics view and lets the user
 * dial, pick up, transfer and rearrange them with the mouse. Changed settings or extension data
 * lead to rebuild(), which throws all boxes away and makes them anew from the stored list. Changes
 * in calls only recolour the boxes, and changes in size only move them, both delayed by a timer so
 * that bursts are handled once. The box last pressed is kept in m_pressed, which joins the mouse,
 * menu, drag and drop handlers.
 */
#include "client/status/statusmonitor.h"

#include "client/contacts/contactobject.h"
#include "client/contacts/contactobjectdrag.h"
#include "client/core/actionbouncer.h"
#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/core/typedtext.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/extensionaction.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

namespace
{

QvxtSettingsManager *settings()
{
    return GlobalObjects::settingsManager;
}

QString entry(const char *group, const char *key)
{
    return settingText(settings(), group, key);
}

int numEntry(const char *group, const char *key)
{
    return settingNum(settings(), group, key);
}

// An empty or unknown name gives an invalid colour, so callers that need a default must choose it
// before calling.
QColor namedColour(const QString &name)
{
    QColor colour;
    colour.setNamedColor(name);
    return colour;
}

// Modes 3, 4, 5 and 7 show no picture.
bool modeShowsPicture(int mode)
{
    return mode != 3 && mode != 4 && mode != 5 && mode != 7;
}

// Read with modeShowsPicture(): modes 0, 1 and 6 show a picture with text, 2 a picture alone, 4, 5
// and 7 text alone, and 3 neither.
QString boxText(int mode, const ExtensionInfo &info)
{
    switch (mode) {
    case 0:
    case 5:
        return info.label(true);
    case 1:
    case 7:
        return info.number();
    case 4:
    case 6:
        return info.label(false);
    default:
        return QString();
    }
}

} // namespace

// ------------------------------------------------------------ StatusCanvas

StatusCanvas::StatusCanvas(QObject *parent) : QGraphicsScene(parent) {}

// Draws a hint on where to choose extensions, but only as long as the stored list is empty.
void StatusCanvas::drawBackground(QPainter *painter, const QRectF &rect)
{
    QGraphicsScene::drawBackground(painter, rect);
    if (!entry("preferences", "statusExts").isEmpty())
        return;
    // The monitor's own hint, not the general "info"; it names the menu
    // path as the menus show it.
    QString hint = QCoreApplication::translate("StatusMonitor", "info");
    // The menu's name may carry an & for its shortcut letter, which would show as a plain
    // character in the hint.
    if (hint.contains(QLatin1String("%1")))
        hint = hint.arg(QCoreApplication::translate("StatusMonitor", "menu_file").remove(u'&'));
    QTextDocument document;
    QFont font(QStringLiteral("Helvetica"), 10, QFont::Normal, true);
    document.setDefaultFont(font);
    document.setHtml(hint);
    // The text starts 4 to the right, so a width of 12 less than the scene leaves 8 free on the
    // other side.
    document.setTextWidth(sceneRect().width() - 12);
    painter->save();
    painter->translate(4, 4);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = QApplication::palette();
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

// --------------------------------------------------------- StatusExtension

StatusExtension::StatusExtension(ConnectionManager *manager, QGraphicsScene *canvas, bool busy,
                                 const QPixmap &picture, const QString &number, const QString &text,
                                 const QColor &colour)
    : m_number(number), m_text(text), m_picture(picture), m_canvas(canvas),
      m_group(new ExtensionAction(manager, QString(), 0)), m_busy(busy), m_colour(colour)
{
    m_group->addPictureItem(picture, canvas);
    m_group->addNameItem(text, canvas);
    m_group->addNumberItem(number, canvas);
    m_group->addBoxItem(canvas);
    // Called directly to load the busy and alerted colours, which setBusy() and setAlerted() need
    // as soon as the box is used.
    settingsChanged(QStringLiteral("statussettings"));
}

StatusExtension::~StatusExtension()
{
    // The box owns its group of scene items. The monitor therefore deletes its boxes while the
    // canvas still exists.
    delete m_group;
}

void StatusExtension::fill(const QColor &colour)
{
    if (auto *box = static_cast<QvxtCanvasRoundRectangle *>(m_group->item(QStringLiteral("box"))))
        box->setBrush(QBrush(colour, Qt::SolidPattern));
}

QColor StatusExtension::fillColor() const
{
    auto *box = static_cast<QvxtCanvasRoundRectangle *>(m_group->item(QStringLiteral("box")));
    return box ? box->brush().color() : QColor();
}

// This and setAlerted() both paint the whole box, so the later call wins. To show a busy box,
// setAlerted(false) must come first: called second, it would paint the normal colour over the busy
// one.
void StatusExtension::setBusy(bool busy)
{
    m_busy = busy;
    fill(busy ? m_busyColour : m_colour);
}

void StatusExtension::setAlerted(bool alerted)
{
    m_alerted = alerted;
    fill(alerted ? m_alertedColour : m_colour);
}

void StatusExtension::setPixmap(const QPixmap &picture)
{
    m_picture = picture;
    m_group->addPictureItem(picture, m_canvas);
}

void StatusExtension::setStateColors(const QString &busy, const QString &alerted)
{
    // Without a setting, busy is red (#ff0000) and alerted is amber (#ffcc00).
    m_busyColour = namedColour(busy.isEmpty() ? QStringLiteral("#ff0000") : busy);
    m_alertedColour = namedColour(alerted.isEmpty() ? QStringLiteral("#ffcc00") : alerted);
}

void StatusExtension::settingsChanged(const QString &group)
{
    if (group != QLatin1String("statussettings"))
        return;
    setStateColors(entry("statussettings", "busyextcolor"), entry("statussettings", "alertedextcolor"));
}

// ----------------------------------------------------------- StatusMonitor

StatusMonitor::StatusMonitor(QWidget *parent, ConnectionManager *manager)
    : QGraphicsView(parent), m_manager(manager), m_arrangeTimer(new QTimer(this)),
      m_stateTimer(new QTimer(this)), m_feedback(new ActionBouncer(this))
{
    setMinimumSize(30, 30);
    m_arrangeTimer->setObjectName(QStringLiteral("arrangeTimer"));
    m_stateTimer->setObjectName(QStringLiteral("stateTimer"));
    // Both timers fire once per start, and starting one that is running begins its wait again.
    m_arrangeTimer->setSingleShot(true);
    m_stateTimer->setSingleShot(true);
    connect(m_arrangeTimer, &QTimer::timeout, this, &StatusMonitor::arrangeItems);
    connect(m_stateTimer, &QTimer::timeout, this, &StatusMonitor::reallyUpdateBusyExtensions);

    m_canvas = new StatusCanvas(this);
    m_canvas->setSceneRect(0, 0, 400, 400);

    // Scene coordinates are the contents coordinates: origin at the top left.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setScene(m_canvas);
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    connect(new TypedTextRelay(this), &TypedTextRelay::typed, this, &StatusMonitor::typed);
    // Called directly for the first rebuild. The real size comes with the first resizeEvent(),
    // which then has the boxes arranged again.
    settingsChanged({QStringLiteral("statussettings")});
}

StatusMonitor::~StatusMonitor()
{
    // The canvas is a child of the view and goes only after this body, so the boxes can still take
    // their items out of it.
    qDeleteAll(m_boxes);
    m_boxes.clear();
}

StatusExtension *StatusMonitor::findBox(const QString &number) const
{
    for (StatusExtension *box : m_boxes)
        if (box->number() == number)
            return box;
    return nullptr;
}

void StatusMonitor::settingsChanged(const QStringList &groups)
{
    if (groups.contains(QLatin1String("server")) || groups.contains(QLatin1String("preferences")) ||
        groups.contains(QLatin1String("statussettings")))
        rebuild();
}

// Hides QWidget::update(): it rebuilds when the object cache reports changed extension data and
// asks for no repaint.
void StatusMonitor::update()
{
    if (GlobalObjects::objectCache &&
        GlobalObjects::objectCache->changedKeys().contains(QLatin1String("extension")))
        rebuild();
}

void StatusMonitor::updateBusyExtensions()
{
    // Ten calls within a few milliseconds lead to one repaint, 50 ms after the last of them.
    m_stateTimer->start(50);
}

void StatusMonitor::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    // The viewport's size leaves out a visible scroll bar, so boxes are not laid out beneath it.
    m_canvasSize = viewport()->size();
    sizeChanged();
}

void StatusMonitor::sizeChanged()
{
    // While the user drags the window's edge each step starts the half second again, so the boxes
    // move once he has stopped.
    m_arrangeTimer->start(500);
}

// The order matters: the settings decide which boxes are made, the font must be set before the
// texts are measured, and applyDisplayMode() may set the picture size and text height to 0 only
// after computeBoxSize() has used them.
void StatusMonitor::rebuild()
{
    // The pressed box is about to be deleted, so a click or drag in progress is forgotten with it.
    // Handlers that run later find null and do nothing.
    m_pressed = nullptr;
    m_dragPending = false;
    qDeleteAll(m_boxes);
    m_boxes.clear();
    readSettings();
    paintScreen();
    applyTextStyle();
    computeBoxSize();
    applyDisplayMode();
    arrangeItems();
}

void StatusMonitor::readSettings()
{
    m_ownExtension = entry("preferences", "client");
    m_displayMode = numEntry("statussettings", "namenumberpix");
    // Read afresh on each rebuild, because applyDisplayMode() overwrites it with 0 in modes
    // without a picture.
    m_pictureSize = numEntry("statussettings", "pixsize");
    m_extensionColour = namedColour(entry("statussettings", "extcolor"));
    m_backgroundColour = namedColour(entry("statussettings", "backcolor"));
    m_textColour = namedColour(entry("statussettings", "textcolor"));
    // The old ten-field form (weight 50) reads as a normal-weight font too.
    m_font = QFont();
    m_font.fromString(entry("statussettings", "font"));
}

// Internal calls are looked up with a # before the number, external ones by the bare number.
// Without a connection manager no extension counts as ringing, and isBusyNow() likewise reports
// none as busy.
bool StatusMonitor::isAlertedNow(const QString &number) const
{
    return m_manager &&
           (m_manager->isCalledInternally(u'#' + number) || m_manager->hasExternalCallRinging(number));
}

bool StatusMonitor::isBusyNow(const QString &number) const
{
    return m_manager && !m_manager->connectionsOf(number, QString(), true).isEmpty();
}

void StatusMonitor::paintScreen()
{
    m_lineBreakExtensions.clear();
    m_lineBreakPositions.clear();
    QList<ExtensionInfo> infos = GlobalObjects::extensionInfos();
    const QStringList stored = settingList(settings(), "preferences", "statusExts");
    const QString plain = entry("preferences", "statusExts");
    if (plain.length() != m_lastListLength) {
        setScene(m_canvas);
        m_lastListLength = int(plain.length());
    }

    // A "*" in the stored list starts a new row with the number after it: in 11, *, 12 the number
    // 12 is noted as a row's first. A "*" at the end has no number after it and notes none.
    for (qsizetype i = 0; i < stored.size(); ++i)
        if (stored[i] == QLatin1String("*")) {
            if (i + 1 < stored.size())
                m_lineBreakExtensions.append(stored[i + 1]);
            m_lineBreakPositions.append(int(i));
        }

    const bool withPicture = modeShowsPicture(m_displayMode);
    // The outer loop runs over the stored list, so the boxes come in the user's order. A stored
    // number with no extension data gets no box.
    for (const QString &element : stored) {
        for (ExtensionInfo &info : infos) {
            if (info.number() != element)
                continue;
            const QPixmap picture =
                withPicture ? GlobalObjects::extensionPixmap(element, m_pictureSize) : QPixmap();
            const QString text = boxText(m_displayMode, info);
            const bool alerted = isAlertedNow(element);
            // Ringing outranks busy, so an extension with one call open and another ringing is
            // shown as alerted.
            const bool busy = !alerted && isBusyNow(element);
            // rebuild() has cleared the boxes, so coming from there this is met only if a number
            // appears twice; the box is then refreshed and no second one is made.
            if (StatusExtension *box = findBox(element)) {
                if (alerted) {
                    box->setAlerted(true);
                } else {
                    box->setAlerted(false);
                    box->setBusy(busy);
                }
                // Equal cache keys mean the same picture, which need not be set again.
                if (box->pixmap().cacheKey() != picture.cacheKey())
                    box->setPixmap(picture);
                continue;
            }
            auto *box =
                new StatusExtension(m_manager, m_canvas, busy, picture, element, text, m_extensionColour);
            box->setAlerted(alerted);
            if (!alerted)
                box->setBusy(busy);
            m_boxes.append(box);
        }
    }
    m_canvas->setBackgroundBrush(m_backgroundColour);
    m_canvas->update();
}

void StatusMonitor::applyTextStyle()
{
    for (StatusExtension *box : m_boxes) {
        box->action()->setTextColor(m_textColour);
        box->action()->setFont(m_font);
    }
}

// All boxes get the size of the widest text, and are at least as wide as the picture setting even
// in modes without a picture. With texts 60 and 45 wide and 15 high and a picture size of 48, mode
// 0 gives 80 by 83 and mode 4 gives 63 by 18. With no boxes the earlier sizes stay.
void StatusMonitor::computeBoxSize()
{
    int w = 0;
    int extraWidth = 3;
    int extraHeight = 3;
    bool changed = false;
    for (StatusExtension *box : m_boxes) {
        const int textWidth = box->action()->textWidth(QStringLiteral("name"));
        if (textWidth > w) {
            w = textWidth;
            changed = true;
        }
        if (w < m_pictureSize) {
            w = m_pictureSize;
            changed = true;
        }
    }
    if (m_displayMode >= 0 && m_displayMode <= 7 && modeShowsPicture(m_displayMode)) {
        extraWidth = 20;
        extraHeight = m_pictureSize + 20;
    }
    if (changed && !m_boxes.isEmpty()) {
        const int itemHeight = m_boxes.first()->action()->itemHeight(QStringLiteral("name"));
        m_boxWidth = w + extraWidth;
        m_boxHeight = itemHeight + extraHeight;
        m_textHeight = itemHeight;
    }
}

void StatusMonitor::applyDisplayMode()
{
    if (m_displayMode == 2 || m_displayMode == 3)
        m_textHeight = 0;
    if (!modeShowsPicture(m_displayMode))
        m_pictureSize = 0;
    // The height of picture and name together with the gap between them, used to centre both in
    // the box: 48 + 15 + 5 = 68 in mode 0 with the sizes above, and 20 in mode 4.
    m_contentHeight = m_pictureSize + m_textHeight + 5;
}

// Counts the boxes in the fullest row, so that arrangeItems() can centre a short list by its real
// width. A row ends at a number noted as a row's first or when the boxes so far fill the view.
int StatusMonitor::longestRow() const
{
    int longest = 0;
    int n = 0;
    for (StatusExtension *box : m_boxes) {
        if (m_lineBreakExtensions.contains(box->number()) || n * (m_boxWidth + 5) >= m_canvasSize.width()) {
            longest = std::max(longest, n);
            n = 0;
        }
        ++n;
    }
    return std::max(longest, n);
}

void StatusMonitor::arrangeItems()
{
    const int width = m_canvasSize.width();
    int height = m_canvasSize.height();
    m_canvas->setSceneRect(0, 0, width, height);
    // At least one column, even in a view narrower than a box. With boxes 80 wide, a width of 400
    // gives 400 / 85 = 4 columns; if the longest row has 3 boxes, 3 are used.
    int columns = std::max(1, width / (m_boxWidth + 5));
    const int longest = longestRow();
    if (longest != 0 && longest < columns)
        columns = longest;
    // Those 3 boxes take 3 * 80 + 2 * 5 = 250, so they start at 200 - 125 = 75. The result is
    // negative only if a single box is wider than the view, and it then starts at 10.
    int left = width / 2 - (m_boxWidth * columns + 5 * (columns - 1)) / 2;
    if (left < 0)
        left = 10;

    int y = 5;
    int c = 1;
    int r = 1;
    int e = 0;
    for (StatusExtension *box : m_boxes) {
        ExtensionAction *group = box->action();
        // Here e is where the right edge of this box would be in the current row; 0 means the row
        // is still empty.
        if (e >= width || m_lineBreakExtensions.contains(box->number())) {
            e = 0;
            y = 5 + (5 + m_boxHeight) * r;
            c = 1;
            ++r;
        }
        // The scene grows downwards with the rows, which brings up the vertical scroll bar; its
        // width stays that of the view.
        if (5 + (5 + m_boxHeight) * r >= height) {
            height = 5 + (5 + m_boxHeight) * r;
            m_canvas->setSceneRect(0, 0, width, height);
        }
        const int x = left + (c - 1) * (m_boxWidth + 5);
        auto *frame = static_cast<QvxtCanvasRoundRectangle *>(group->item(QStringLiteral("box")));
        frame->setPos(x, y);
        frame->setSize(m_boxWidth, m_boxHeight);
        frame->show();

        auto *picture = static_cast<QGraphicsPixmapItem *>(group->item(QStringLiteral("picture")));
        const int pictureX = x + m_boxWidth / 2 - picture->pixmap().width() / 2;
        const int pictureY = y + m_boxHeight / 2 - m_contentHeight / 2;
        picture->setPos(pictureX, pictureY);
        // Picture and name are raised above the frame, which was added to the scene after them and
        // would cover them at an equal level.
        picture->setZValue(1);
        picture->show();

        QGraphicsItem *name = group->item(QStringLiteral("name"));
        const int nameX = x + m_boxWidth / 2 - group->textWidth(QStringLiteral("name")) / 2;
        // Without a picture the name sits 3 below the top of the centred content, otherwise 5
        // below the picture.
        const int nameY = picture->boundingRect().isNull() ? pictureY + 3 : pictureY + m_pictureSize + 5;
        name->setPos(nameX, nameY);
        name->setZValue(1);
        name->show();

        ++c;
        // The right edge of the next box: with left 75 and width 80 it is 240 after the first box,
        // 325 after the second and 410 after the third. In a view 400 wide, the fourth box
        // therefore begins a new row.
        e = left + 5 * (c - 1) + m_boxWidth * c;
    }
    m_canvas->update();
}

void StatusMonitor::reallyUpdateBusyExtensions()
{
    for (StatusExtension *box : m_boxes) {
        if (isAlertedNow(box->number())) {
            box->setAlerted(true);
        } else {
            // The alert is cleared before the busy state is set, since each call paints the box
            // and the last one shows.
            box->setAlerted(false);
            box->setBusy(isBusyNow(box->number()));
        }
    }
    m_canvas->update();
}

// Takes scene coordinates, so mouse positions must go through mapToScene() first. Returns null
// between the boxes; position is written only on a hit and may be null.
StatusExtension *StatusMonitor::boxAt(const QPointF &point, int *position) const
{
    for (int p = 0; p < m_boxes.size(); ++p) {
        QGraphicsItem *frame = m_boxes[p]->action()->item(QStringLiteral("box"));
        if (frame && frame->sceneBoundingRect().contains(point)) {
            if (position)
                *position = p;
            return m_boxes[p];
        }
    }
    return nullptr;
}

void StatusMonitor::mousePressEvent(QMouseEvent *event)
{
    // The right button leaves the pressed box as it is. For any other button a press beside the
    // boxes clears it, so the release that follows does nothing.
    if (event->button() == Qt::RightButton)
        return;
    m_pressed = nullptr;
    const QPointF point = mapToScene(event->position().toPoint());
    if (StatusExtension *box = boxAt(point)) {
        m_pressed = box;
        m_pressPosition = point;
        m_dragPending = true;
    }
}

// Makes a contact on the fly for a box, with one internal number: extension 21 becomes "#21". The
// kind is "business" for a drag and "internal" for a call.
ContactObject StatusMonitor::boxContact(const StatusExtension *box, const QString &kind) const
{
    ContactObject contact(false, QStringLiteral("devezer"));
    contact.name = box->name();
    contact.internal = 1;
    contact.addComm(u'#' + box->number(), true, QStringLiteral("fon"), kind, QString(), 0, 0);
    return contact;
}

void StatusMonitor::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = mapToScene(event->position().toPoint());
    if (!m_dragPending || !m_pressed ||
        (point - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag starts, so further mouse moves do not start a second one.
    m_dragPending = false;
    ContactObject contact = boxContact(m_pressed, QStringLiteral("business"));
    contact.setPicture(m_pressed->pixmap());
    auto *drag = new QDrag(this);
    drag->setMimeData(new ContactObjectDrag(contact, 0, this));
    if (!m_pressed->pixmap().isNull())
        drag->setPixmap(m_pressed->pixmap());
    // exec() returns only when the drag has ended. A drop on this same view reads m_pressed in the
    // meantime, so it may be cleared only afterwards.
    drag->exec(Qt::CopyAction);
    m_pressed = nullptr;
}

void StatusMonitor::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF point = mapToScene(event->position().toPoint());
    // A release further away than the drag distance is no click, even if it ends on the same box.
    const bool click = (point - m_pressPosition).manhattanLength() < QApplication::startDragDistance();
    m_dragPending = false;
    if (!click || !m_pressed)
        return;
    const QString number = m_pressed->number();
    // Ctrl and a click makes the extension the user's own, if his phone rights name it or hold
    // "*". Otherwise a click on another's box dials it, or offers dial and pick up while it rings;
    // a click on his own box answers a ringing call and does nothing if there is none.
    if (event->modifiers() & Qt::ControlModifier) {
        const QStringList rights =
            GlobalObjects::session ? GlobalObjects::session->phoneRights() : QStringList();
        if (rights.contains(number) || rights.contains(QLatin1String("*")))
            GlobalObjects::setOwnExtension(number);
    } else if (number != m_ownExtension) {
        if (!m_manager || m_manager->ringingCallIdAt(number) == -1)
            startDial();
        else
            showActionMenu();
    } else if (m_manager && m_manager->ringingCallId() != -1) {
        m_manager->pickUp(m_manager->ringingCallId());
        startFeedback();
    }
}

// Qt sends this in place of the second press, so m_pressed is still the box of the first one.
void StatusMonitor::mouseDoubleClickEvent(QMouseEvent *)
{
    if (m_pressed && m_manager)
        m_manager->transfer(u'#' + m_pressed->number());
}

void StatusMonitor::showActionMenu()
{
    // The menu runs its own event loop, in which a rebuild can delete the box. That is why
    // startDial() and pickUp() test m_pressed again.
    QMenu menu(this);
    menu.addAction(tr("dial"), this, &StatusMonitor::startDial);
    menu.addAction(tr("pickup"), this, &StatusMonitor::pickUp);
    menu.exec(QCursor::pos());
}

void StatusMonitor::startDial()
{
    if (!m_pressed)
        return;
    emit dial(boxContact(m_pressed, QStringLiteral("internal")), 0);
    startFeedback();
}

void StatusMonitor::pickUp()
{
    if (!m_pressed || !m_manager)
        return;
    m_manager->pickUp(m_manager->ringingCallIdAt(m_pressed->number()));
    emit pickupAction();
}

void StatusMonitor::startFeedback()
{
    // Feedback that is still running is left to finish, so quick clicks do not start it over.
    if (!m_feedback->isActive())
        m_feedback->start(500, true);
}

void StatusMonitor::dragEnterEvent(QDragEnterEvent *event)
{
    if (ContactObjectDrag::canDecode(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Overridden like dragEnterEvent(), since QGraphicsView would pass the move on to the scene, where
// no box takes drops.
void StatusMonitor::dragMoveEvent(QDragMoveEvent *event)
{
    if (ContactObjectDrag::canDecode(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The two numbers trade places in the stored list itself: markers and
// chosen numbers that have no box now keep their places.
void StatusMonitor::dropEvent(QDropEvent *event)
{
    // Without a pressed box of this monitor there is nothing to trade places with, so the drop is
    // left alone.
    if (!m_pressed)
        return;
    StatusExtension *target = boxAt(mapToScene(event->position().toPoint()));
    if (!target || target == m_pressed.data())
        return;
    const QString a = m_pressed->number();
    const QString b = target->number();
    const qsizetype from = m_boxes.indexOf(m_pressed.data());
    const qsizetype to = m_boxes.indexOf(target);
    // Changes only the order in memory; the boxes move on screen at the next arrangeItems().
    m_boxes.swapItemsAt(from, to);
    event->acceptProposedAction();
    if (!settings())
        return;
    QStringList stored = settingList(settings(), "preferences", "statusExts");
    // Dragging 11 onto 13 in 11, *, 12, 13 gives 13, *, 12, 11. The "else" matters: an element
    // just changed from one number to the other must not be changed back.
    for (QString &element : stored) {
        if (element == a)
            element = b;
        else if (element == b)
            element = a;
    }
    settings()->writeListEntry(QStringLiteral("preferences"), QStringLiteral("statusExts"), stored);
}
