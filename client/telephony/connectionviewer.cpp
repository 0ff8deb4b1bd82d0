/*
 * Draws the calls of the own extension as a tree of boxes joined by coloured lines, and turns
 * keys, clicks and drags on it into call operations. Requests to redraw only start a timer; when
 * it fires, the old picture is deleted, layoutTree asks the manager for connections and assigns
 * grid cells, and the cells are then scaled and placed. The pointer code works on the boxes of the
 * last picture, in scene coordinates. Conference, switching and click actions share a bouncer that
 * blocks a second one for a moment. Hanging up and typed text leave as signals.
 */
#include "client/telephony/connectionviewer.h"

#include "client/contacts/contactobject.h"
#include "client/contacts/contactsobjects.h"
#include "client/core/globalobjects.h"
#include "client/core/heldkeys.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/core/typedtext.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/extensionaction.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPen>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace
{
constexpr int kRepaintMs = 50;
constexpr int kBusyMs = 1200;
// Compared with Manhattan lengths in scene units, so the distance on screen shrinks with the
// picture: at scale 0.5, 50 units are 25 pixels.
constexpr int kDragDistance = 50;
constexpr int kTopMargin = 10;
constexpr double kMinScale = 0.4;

// The default also applies when there is no settings manager.
QString setting(const char *group, const char *key, const QString &def)
{
    return GlobalObjects::settingsManager
               ? GlobalObjects::settingsManager->readEntry(QLatin1String(group), QLatin1String(key), def)
               : def;
}

int numSetting(const char *group, const char *key, int def)
{
    return GlobalObjects::settingsManager
               ? GlobalObjects::settingsManager->readNumEntry(QLatin1String(group), QLatin1String(key), def)
               : def;
}

// A colour setting; empty or unreadable text gives the default.
QColor colourSetting(const char *key, const char *def)
{
    const QColor colour(setting("statussettings", key, QString()));
    return colour.isValid() ? colour : QColor(QLatin1String(def));
}
} // namespace

// The view loads its own settings at the end by calling settings_changed for both groups it needs.
// Each call restarts the same timer, so they lead to one redraw.
ConnectionViewer::ConnectionViewer(QWidget *parent, ConnectionManager *manager)
    : QGraphicsView(parent), m_scene(new QGraphicsScene(this)), m_manager(manager),
      m_repaintTimer(new QTimer(this)), m_hangUpPicture(nullptr), m_bouncer(new ActionBouncer(this))
{
    m_repaintTimer->setSingleShot(true);
    connect(m_repaintTimer, &QTimer::timeout, this, &ConnectionViewer::really_paint_screen);
    // A child of the viewport and not a scene item: it follows the pointer in viewport coordinates
    // and keeps its size when the picture is scaled.
    m_hangUpPicture = new QLabel(viewport());
    const QPixmap hangUp = GlobalObjects::iconPixmap(QStringLiteral("0021"), 32);
    m_hangUpPicture->setPixmap(hangUp);
    m_hangUpPicture->setAutoFillBackground(true);
    QPalette pal = m_hangUpPicture->palette();
    pal.setColor(QPalette::Window, Qt::white);
    m_hangUpPicture->setPalette(pal);
    m_hangUpPicture->resize(hangUp.isNull() ? QSize(32, 32) : hangUp.size());
    m_hangUpPicture->hide();
    // A picture taller or wider than the view (the first-start window is
    // small) scrolls rather than hiding the caller's box.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without tracking, moves would arrive only while a button is held, and the hover tips in
    // mouseMoveEvent would never appear.
    viewport()->setMouseTracking(true);
    setScene(m_scene);
    setFocusPolicy(Qt::StrongFocus);
    show();
    setFocus();
    settings_changed(QStringLiteral("preferences"));
    settings_changed(QStringLiteral("statussettings"));
}

// The picture is cleared while m_scene still exists. The scene is a child object and goes later;
// it would delete the line items still in it, but not the groups in m_groups.
ConnectionViewer::~ConnectionViewer()
{
    m_hover.reset();
    clearPicture();
}

QList<QGraphicsLineItem *> ConnectionViewer::lines() const
{
    QList<QGraphicsLineItem *> items;
    for (const Line &l : m_lines)
        items.append(l.item);
    return items;
}

// Pointers to groups or lines taken before this call are invalid afterwards. A line item leaves
// the scene when it is deleted, so nothing else has to be removed there.
void ConnectionViewer::clearPicture()
{
    qDeleteAll(m_groups);
    m_groups.clear();
    for (const Line &l : m_lines)
        delete l.item;
    m_lines.clear();
}

// Each request restarts the 50 ms, so a burst of updates ends in a single redraw after the last of
// them.
void ConnectionViewer::paint_screen()
{
    m_repaintTimer->start(kRepaintMs);
}

// Any group leads to a redraw, even one that changes no member here. The picture size and the font
// are read from the settings during the redraw, so they need no handling in this method.
void ConnectionViewer::settings_changed(const QString &group)
{
    if (group == QLatin1String("preferences") || group == QLatin1String("server"))
        m_ownExtension = setting("preferences", "client", QStringLiteral("21"));
    if (group == QLatin1String("statussettings")) {
        m_busy = colourSetting("busyextcolor", "#ff0000");
        m_alerted = colourSetting("alertedextcolor", "#ffcc00");
        m_hold = colourSetting("holdextcolor", "#ffcc00");
        m_conference = colourSetting("conferenceextcolor", "#ffcc00");
    }
    paint_screen();
}

QColor ConnectionViewer::lineColour(int state) const
{
    switch (state) {
    case Connection::Active:
        return m_busy;
    case Connection::Ringing:
    case Connection::Indication:
    case Connection::OffHook:
        return m_alerted;
    case Connection::Held:
        return m_hold;
    case Connection::Conference:
        return m_conference;
    default:
        return Qt::black;
    }
}

// Works in two passes. layoutTree creates the items and their grid cells first, because the column
// width depends on the widest name and the scale on the whole tree; only then are the items placed
// and shown. Without a call nothing is created and the scale stays at 1.
void ConnectionViewer::really_paint_screen()
{
    ++m_redraws;
    clearPicture();
    QStringList drawn;
    m_widestName = 0;
    // Cell sizes follow from the picture size: with 50, a box is at least 90 wide and exactly 90
    // high, and rows start every 130, which leaves a gap of 40 for the lines.
    const int p = numSetting("statussettings", "pixsize", 50);
    int w = p + 40;
    const int h = p + 40;
    const int r = p + 80;
    int k = 0;
    int rows = 0;
    if (!m_manager->connectionsOf(m_ownExtension, m_ownExtension, false).isEmpty()) {
        const QSize size = layoutTree(m_ownExtension, m_ownExtension.toInt(), false, drawn, 0, 0);
        // Must come after layoutTree, which fills m_widestName through makeItem. A widest name of
        // 100 turns the width of 90 into 120 for all columns.
        w = std::max(w, m_widestName + 20);
        k = size.width();
        rows = size.height();
    }
    // A picture larger than the view is drawn smaller, so that a call fits
    // the window at its first-start size; below 40 % of its size it scrolls.
    double scale = 1.0;
    if (k > 0) {
        // The boxes with the margins the scene keeps around them.
        const double width = k * w + 4 * 10;
        // For two rows with picture size 50 this is 130 + 90 + 30 = 250, so a viewport 125 high
        // allows a scale of 0.5.
        const double height = (rows - 1) * r + h + 3 * kTopMargin;
        scale = std::min({1.0, viewport()->width() / width, viewport()->height() / height});
        scale = std::max(scale, kMinScale);
    }
    setTransform(QTransform::fromScale(scale, scale));
    // Left edge that centres the columns, in scene units. One column of 90 in a viewport 400 wide
    // at scale 0.5 gives 10 + (800 - 20 - 90) / 2 = 355. At the smallest scale it can become
    // negative for a wide picture; fitSceneRect covers that part too.
    const int m = 10 + (int(viewport()->width() / scale) - 2 * 10 - k * w) / 2;

    for (ExtensionAction *g : m_groups) {
        const QPoint grid = g->position();
        // The casts are unchecked: the names "picture" and "box" must stand for items of exactly
        // these types.
        auto *picture = static_cast<QGraphicsPixmapItem *>(g->item(QStringLiteral("picture")));
        auto *name = g->item(QStringLiteral("name"));
        const QSize pictureSize = picture ? picture->pixmap().size() : QSize();
        const int px = grid.x() * w + m + (w - pictureSize.width()) / 2;
        const int py = grid.y() * r + kTopMargin + 8;
        if (picture) {
            picture->setPos(px, py);
            picture->setZValue(1.0);
            picture->show();
        }
        if (name) {
            const int bottom = py + pictureSize.height() - 1;
            name->setPos(px + pictureSize.width() / 2 - g->textWidth(QStringLiteral("name")) / 2, bottom + 8);
            name->setZValue(1.0);
            name->show();
        }
        if (auto *box = static_cast<QvxtCanvasRoundRectangle *>(g->item(QStringLiteral("box")))) {
            box->setPos(grid.x() * w + m, grid.y() * r + kTopMargin);
            box->setSize(w, h);
            box->show();
        }
    }
    for (const Line &l : m_lines) {
        // Lines run from 5 below the upper box to 5 above the lower one. With picture size 50, the
        // line from row 0 to row 1 goes from y 105 to 135.
        l.item->setLine(l.start.x() * w + m + w / 2, l.start.y() * r + kTopMargin + h + 5,
                        l.end.x() * w + m + w / 2, l.end.y() * r + kTopMargin - 5);
        l.item->show();
    }
    fitSceneRect();
    m_scene->update();
}

void ConnectionViewer::fitSceneRect()
{
    // Never smaller than the picture: a scroll bar that comes or goes must
    // not take the picture out of reach and start the next redraw.
    const double scale = transform().m11() > 0 ? transform().m11() : 1.0;
    // The visible area in scene units, less a small margin so that a picture that fits brings up
    // no scroll bars.
    const QRectF view(0, 0, std::max(0.0, viewport()->width() / scale - 4),
                      std::max(0.0, viewport()->height() / scale - 4));
    const QRectF picture = m_scene->itemsBoundingRect();
    m_scene->setSceneRect(picture.isEmpty() ? view
                                            : view.united(picture.adjusted(0, 0, kTopMargin, kTopMargin)));
}

// Lays out one party and, below it, those it is connected to, and returns the columns and rows
// used. For an own extension with two plain calls, the first peer gets column 0, one column stays
// free, the second gets column 2; the width is 3, the height 2, and the extension sits above them
// in column 1. External parties are always leaves.
QSize ConnectionViewer::layoutTree(const QString &extension, int id, bool external, QStringList &drawn,
                                   int column, int depth)
{
    QSize size(1, 1);
    int used = 0;
    int deepest = 0;
    QList<Line> local;
    const ConnectionList connections = m_manager->connectionsOf(extension, QString(), false);
    // Entered before the loop, so a peer's connection back to this extension is skipped and the
    // recursion does not bounce between the two. A connection with prefix() 1 is drawn even if the
    // party is already there.
    drawn.append(extension);
    if (!external) {
        for (const Connection &c : connections) {
            const QString party = c.peerText(false);
            if (drawn.contains(party) && c.prefix() != 1)
                continue;
            if (used > 0)
                ++used;
            const QSize child = layoutTree(party, c.callId(), !c.internal(), drawn, column + used, depth + 1);
            auto *item = new QGraphicsLineItem;
            QPen pen(lineColour(m_manager->stateOfCall(c.user(), c.callId())), 5, Qt::SolidLine,
                     Qt::RoundCap);
            item->setPen(pen);
            item->hide();
            m_scene->addItem(item);
            // The start point stays open because this party's own column is known only when the
            // widths of all its children have been added up.
            local.append({item, QPoint(), QPoint(column + used + child.width() / 2, depth + 1)});
            used += child.width();
            deepest = std::max(deepest, child.height());
        }
    }
    size.setWidth(std::max(1, used));
    if (deepest > 0)
        size.setHeight(deepest + 1);
    const QPoint grid(column + size.width() / 2, depth);
    for (Line &l : local) {
        l.start = grid;
        m_lines.append(l);
    }
    // Runs after the recursion, so children come before their parent in m_groups and the own
    // extension is last. switching() and endConference() count on this order when they use a list
    // index as a call number.
    makeItem(extension, id, external, grid);
    return size;
}

// Creates the items of one box without placing them; pixel positions need the final column width.
// The name falls back in steps: contact name or extension label, then company, then "unknown".
void ConnectionViewer::makeItem(const QString &extension, int id, bool external, const QPoint &grid)
{
    const int p = numSetting("statussettings", "pixsize", 50);
    ExtensionAction *group;
    if (extension == m_ownExtension)
        group = new ExtensionActionInit(m_manager, m_ownExtension, id);
    else
        group = new ExtensionActionCalled(m_manager, m_ownExtension, id, extension);
    QPixmap picture;
    QString name;
    ContactObject contact;
    if (external) {
        contact = ContactsObjects::contactForNumber(extension, false);
        picture = contact.picture(p);
        if (!extension.isEmpty())
            name = composeName(contact.name, contact.firstname, QString(), true).trimmed();
    } else {
        picture = GlobalObjects::extensionPixmap(extension, p);
        name = GlobalObjects::extensionLabel(extension, true);
    }
    if (name.isEmpty())
        name = ContactObject::shownText(contact.company).trimmed();
    if (name.isEmpty())
        name = tr("unknown");
    group->addPictureItem(picture, m_scene);
    group->addNameItem(name, m_scene);
    group->addBoxItem(m_scene);
    group->setPosition(grid);
    QFont font;
    font.fromString(settingText(GlobalObjects::settingsManager, "statussettings", "font"));
    // The font has to be set before the width is measured, or the columns would be sized for a
    // different font.
    group->setFont(font);
    m_widestName = std::max(m_widestName, group->textWidth(QStringLiteral("name")));
    m_groups.append(group);
}

// The box in scene coordinates, the same system as the mapped pointer positions. Without a box the
// rectangle is empty and contains no point, so such a group cannot be hit.
QRect ConnectionViewer::boxRect(const ExtensionAction *group) const
{
    auto *box = static_cast<QvxtCanvasRoundRectangle *>(group->item(QStringLiteral("box")));
    if (!box)
        return QRect();
    return QRect(box->pos().toPoint(), box->rect().size().toSize());
}

// ------------------------------------------------------------ actions

void ConnectionViewer::startConnection()
{
    m_manager->answer();
}

void ConnectionViewer::endConnection()
{
    emit disconnect();
}

// While the bouncer is active the request is dropped, not queued.
void ConnectionViewer::startConference()
{
    if (m_manager->canStartConference() && !m_bouncer->isActive()) {
        m_manager->startConference();
        m_bouncer->start(kBusyMs, true);
    }
}

// n counts from 0. The list must hold call n and the own extension behind it: one plain call gives
// two groups, so n = 0 passes and n = 1 needs a third.
void ConnectionViewer::switching(int n)
{
    if (m_groups.size() >= n + 2 && !m_bouncer->isActive()) {
        m_manager->switchToCall(m_groups.at(n)->callId());
        m_bouncer->start(kBusyMs, true);
    }
}

void ConnectionViewer::endConference(int n)
{
    if (m_manager->inConference() && n >= 0 && n < m_groups.size())
        m_manager->switchToCall(m_groups.at(n)->callId());
}

void ConnectionViewer::pickUp()
{
    m_manager->pickUp(m_manager->callToTake());
}

// Parking and unparking have separate keys here, so P never brings a parked call back, unlike the
// tab's single park button.
void ConnectionViewer::parkCall()
{
    if (m_manager->canPark())
        m_manager->parkCall();
}

void ConnectionViewer::unparkCall()
{
    if (m_manager->canUnpark())
        m_manager->unparkCall();
}

void ConnectionViewer::stop()
{
    m_bouncer->stopTimer();
}

// An empty result means a click has nothing to offer, and mouseMoveEvent relies on that to decide
// whether a box counts as hovered. For the own extension the conference text takes precedence.
QString ConnectionViewer::tipFor(const QString &party) const
{
    QString tip;
    if (m_manager->canSwitchToPeer(party))
        tip = tr("on_click_switching");
    if (party == m_ownExtension && m_manager->canStartConference())
        tip = tr("on_click_conference");
    return tip;
}

// ------------------------------------------------------------ keys

bool ConnectionViewer::handleKey(const QKeyEvent *e, bool run)
{
    // Only plain keys (the key pad's Enter and digits count as plain).
    if (e->modifiers() & ~Qt::KeypadModifier)
        return false;
    // Without a call of the own extension the view has nothing to act on:
    // the keys that type text are a number, as on every list of the desk.
    if (!m_manager->hasOwnCall() && !typedText(e).isEmpty())
        return false;
    // A key acts once for each press: the repeats of a held key reach the
    // view after a dial moved the focus here, and would answer or hang up
    // again.
    if (run && HeldKeys::isRepeat(e))
        return true;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (run)
            startConnection();
        return true;
    case Qt::Key_Escape:
        if (run)
            endConnection();
        return true;
    case Qt::Key_K:
        if (run)
            startConference();
        return true;
    case Qt::Key_H:
        if (run)
            pickUp();
        return true;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
        // The digit key codes are consecutive, so Key_3 gives 2, the third group.
        if (run)
            switching(e->key() - Qt::Key_1);
        return true;
    case Qt::Key_P:
        if (run)
            parkCall();
        return true;
    case Qt::Key_U:
        if (run)
            unparkCall();
        return true;
    default:
        return false;
    }
}

// Accepting a ShortcutOverride makes Qt deliver the key as a normal key press instead of
// triggering a shortcut. Nothing runs at this point; the action follows in keyPressEvent.
bool ConnectionViewer::event(QEvent *e)
{
    // The viewer's keys win over shortcuts of the windows around it while
    // it has the focus.
    if (e->type() == QEvent::ShortcutOverride && handleKey(static_cast<QKeyEvent *>(e), false)) {
        e->accept();
        return true;
    }
    return QGraphicsView::event(e);
}

// The order decides what a key means: first a call operation, then paste, then typed text, and
// last the scrolling keys of the base class.
void ConnectionViewer::keyPressEvent(QKeyEvent *e)
{
    if (handleKey(e, true)) {
        e->accept();
        return;
    }
    if (isPasteKey(e)) {
        if (const QString line = pastedLine(QGuiApplication::clipboard()->text()); !line.isEmpty())
            emit typed(line);
        // The paste key is consumed even when the clipboard gives no usable line.
        e->accept();
        return;
    }
    if (const QString text = typedText(e); !text.isEmpty()) {
        emit typed(text);
        e->accept();
        return;
    }
    QGraphicsView::keyPressEvent(e);
}

// ------------------------------------------------------------ pointer

bool ConnectionViewer::viewportEvent(QEvent *e)
{
    // Tips are shown by hand from the view's own toolTip(), which mouseMoveEvent changes from box
    // to box. An empty one hides a tip left over from the previous box.
    if (e->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(e);
        if (!toolTip().isEmpty())
            QToolTip::showText(help->globalPos(), toolTip(), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QGraphicsView::viewportEvent(e);
}

// Only a press inside a box records a position. Otherwise m_pressPos stays at (0, 0), which lies
// in no box because the boxes start at y 10, so a drag begun outside them triggers no second
// action.
void ConnectionViewer::mousePressEvent(QMouseEvent *e)
{
    setFocus();
    const QPoint at = mapToScene(e->position().toPoint()).toPoint();
    for (const ExtensionAction *g : m_groups)
        if (boxRect(g).contains(at))
            m_pressPos = at;
    m_pressed = true;
}

void ConnectionViewer::mouseMoveEvent(QMouseEvent *e)
{
    if (m_groups.isEmpty())
        return;
    const QPoint at = mapToScene(e->position().toPoint()).toPoint();
    // Still inside the same box with a valid tip, so the tip is left alone instead of being
    // cleared and set on each move.
    if (!m_pressed && m_hover && !tipFor(m_hover->party).isEmpty() && m_hover->rect.contains(at))
        return;
    m_hover.reset();
    setToolTip(QString());
    // With one call there is nothing to switch to, so no tips are looked up. Without a pressed
    // button the offset is zero and the hang-up picture stays hidden.
    if (m_groups.size() <= 2 || m_pressed) {
        if (m_pressed)
            m_dragOffset = at - m_pressPos;
        if (m_dragOffset.manhattanLength() > kDragDistance) {
            m_hangUpPicture->move(e->position().toPoint());
            m_hangUpPicture->show();
        } else {
            m_hangUpPicture->hide();
        }
        return;
    }
    for (const ExtensionAction *g : m_groups) {
        const QRect box = boxRect(g);
        if (!box.contains(at))
            continue;
        const QString tip = tipFor(g->peerText());
        if (!tip.isEmpty()) {
            m_hover = Hover{box, g->peerText()};
            setToolTip(tip);
        }
        break;
    }
}

// Tells a click from a drag by the Manhattan distance. A press at (40, 40) released at (70, 55)
// moved 45 and runs firstAction of the box under the pointer; released at (80, 60) it moved 60 and
// runs secondAction of the box where it began. Exactly 50 does neither.
void ConnectionViewer::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint at = mapToScene(e->position().toPoint()).toPoint();
    // The release point counts as the last move of the drag.
    if (m_pressed)
        m_dragOffset = at - m_pressPos;
    const int distance = m_dragOffset.manhattanLength();
    // The group actions may change the list; work on a copy of the picture.
    const QList<ExtensionAction *> groups = m_groups;
    for (ExtensionAction *g : groups) {
        const QRect box = boxRect(g);
        if (box.contains(at) && distance < kDragDistance && !m_bouncer->isActive()) {
            // A redraw requested by the action only starts the timer, so the groups in the copied
            // list stay alive during this loop as long as the action runs no event loop of its
            // own.
            g->firstAction();
            m_bouncer->start(kBusyMs, true);
        }
        if (box.contains(m_pressPos) && distance > kDragDistance)
            g->secondAction();
    }
    m_hangUpPicture->hide();
    // Clears the drag state so that later moves without a button are treated as hovering.
    m_pressed = false;
    m_pressPos = QPoint();
    m_dragOffset = QPoint();
}

// The scene rectangle is adapted at once with the old scale; the new scale follows with the
// delayed redraw.
void ConnectionViewer::resizeEvent(QResizeEvent *e)
{
    QGraphicsView::resizeEvent(e);
    fitSceneRect();
    paint_screen();
}
