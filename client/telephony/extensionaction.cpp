/*
 * Builds the graphics items of one party's box and turns its two actions into connection manager
 * calls. The add methods create an item, give it to the scene if there is one and file it through
 * put() under a text key, by which the font, colour and size methods find it again. The number has
 * to be added before the box, because the frame colour depends on it.
 */
#include "client/telephony/extensionaction.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/connectionmanager.h"

#include <QFontMetrics>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QPen>

#include <cmath>

QvxtCanvasRoundRectangle::QvxtCanvasRoundRectangle(QGraphicsScene *scene)
{
    if (scene)
        scene->addItem(this);
}

void QvxtCanvasRoundRectangle::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setPen(pen());
    painter->setBrush(brush());
    // Whole pixels, cut towards zero, as the frame always was drawn.
    const QPointF p = pos();
    // The painter's origin is the item's position, so this offset removes the fraction: at x =
    // 10.7 it is 10 - 10.7 = -0.7 and the frame starts at 10; at -10.7 it is +0.7 and the frame
    // starts at -10.
    const QRectF r(std::trunc(p.x()) - p.x(), std::trunc(p.y()) - p.y(), rect().width(), rect().height());
    painter->drawRoundedRect(r, roundness, roundness, Qt::RelativeSize);
}

ExtensionAction::ExtensionAction(ConnectionManager *manager, const QString &extension, int callId)
    : m_manager(manager), m_extension(extension), m_callId(callId)
{
}

ExtensionAction::~ExtensionAction()
{
    // Deleting an item also takes it out of its scene. This has to happen before the scene goes,
    // as a scene deletes the items it still holds.
    qDeleteAll(m_items);
}

// Keeps one item per key: a second one under the same key replaces and deletes the first. The item
// starts hidden at the origin, so it must be placed and shown afterwards.
void ExtensionAction::put(const QString &key, QGraphicsItem *item)
{
    delete m_items.take(key);
    item->setPos(0, 0);
    item->setZValue(0);
    item->hide();
    m_items.insert(key, item);
}

void ExtensionAction::addTextItem(const QString &key, const QString &text, QGraphicsScene *scene)
{
    auto *item = new QGraphicsSimpleTextItem(text);
    item->setFont(m_font);
    if (scene)
        scene->addItem(item);
    put(key, item);
}

void ExtensionAction::addNameItem(const QString &text, QGraphicsScene *scene)
{
    addTextItem(QStringLiteral("name"), text, scene);
}

void ExtensionAction::addNumberItem(const QString &number, QGraphicsScene *scene)
{
    m_number = number;
    addTextItem(QStringLiteral("number"), number, scene);
}

void ExtensionAction::addCompanyItem(const QString &text, QGraphicsScene *scene)
{
    addTextItem(QStringLiteral("company"), text, scene);
}

void ExtensionAction::addBoxItem(QGraphicsScene *scene)
{
    auto *box = new QvxtCanvasRoundRectangle(scene);
    const QString own = settingText(GlobalObjects::settingsManager, "preferences", "client");
    const QColor colour = m_number == own ? QColor(80, 80, 80) : QColor(204, 204, 204);
    box->setPen(QPen(colour, 3, Qt::SolidLine));
    box->setBrush(Qt::NoBrush);
    put(QStringLiteral("box"), box);
}

void ExtensionAction::addPictureItem(const QPixmap &pixmap, QGraphicsScene *scene)
{
    auto *sprite = new QGraphicsPixmapItem(pixmap);
    sprite->setOffset(0, 0);
    if (scene)
        scene->addItem(sprite);
    put(QStringLiteral("picture"), sprite);
}

void ExtensionAction::setFont(const QFont &font)
{
    m_font = font;
    applyFont();
}

void ExtensionAction::applyFont()
{
    // The add methods file simple text items under these keys, which the cast relies on; a key not
    // yet added gives null and is skipped.
    for (const char *key : {"number", "name"})
        if (auto *text = static_cast<QGraphicsSimpleTextItem *>(m_items.value(QLatin1String(key))))
            text->setFont(m_font);
}

void ExtensionAction::setTextColor(const QColor &colour)
{
    for (const char *key : {"number", "name"})
        if (auto *text = static_cast<QGraphicsSimpleTextItem *>(m_items.value(QLatin1String(key))))
            text->setBrush(colour);
}

// The key must name a text item, since the cast is unchecked; a missing one gives 0.
int ExtensionAction::textWidth(const QString &key) const
{
    auto *text = static_cast<QGraphicsSimpleTextItem *>(m_items.value(key));
    return text ? QFontMetrics(m_font).horizontalAdvance(text->text()) : 0;
}

int ExtensionAction::itemHeight(const QString &key) const
{
    QGraphicsItem *item = m_items.value(key);
    return item ? int(item->boundingRect().height()) : 0;
}

ExtensionActionCalled::ExtensionActionCalled(ConnectionManager *manager, const QString &extension, int callId,
                                             const QString &peer)
    : ExtensionAction(manager, extension, callId), m_peer(peer)
{
}

void ExtensionActionCalled::firstAction()
{
    ConnectionManager *cm = connectionManager();
    // Switching is tried only when the call cannot be picked up; if neither is allowed, nothing
    // happens.
    if (cm->canPickUp(callId()))
        cm->pickUp(callId());
    else if (cm->canSwitchTo(callId(), true))
        cm->switchToCall(callId());
}

void ExtensionActionCalled::secondAction()
{
    ConnectionManager *cm = connectionManager();
    if (cm->canHangUp(callId()))
        cm->hangUp(callId());
}

ExtensionActionInit::ExtensionActionInit(ConnectionManager *manager, const QString &extension, int callId)
    : ExtensionAction(manager, extension, callId)
{
}

void ExtensionActionInit::firstAction()
{
    connectionManager()->startConference();
}

void ExtensionActionInit::secondAction()
{
    ConnectionManager *cm = connectionManager();
    // The order matters: a running conference is ended before a transfer is considered, and
    // hanging up is left for when neither applies.
    if (cm->inConference())
        cm->endConference();
    else if (cm->canTransfer(QString()))
        cm->transfer(QString());
    else
        cm->hangUp(0);
}
