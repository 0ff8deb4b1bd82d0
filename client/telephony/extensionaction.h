// A group of scene items that draws one extension or party in a connection
// picture: a rounded frame, a picture, a name and optionally a number and a
// company text.  The group creates, keeps and styles its items; the view
// that owns it places and shows them.  Deleting the group deletes its items.
//
// The two subclasses attach a call-control action to a click on the group
// (firstAction) and to dragging it away (secondAction): a party of the own
// calls (ExtensionActionCalled) and the own extension (ExtensionActionInit).
#pragma once

#include <QFont>
#include <QGraphicsRectItem>
#include <QHash>
#include <QPoint>
#include <QString>

class ConnectionManager;
class QGraphicsItem;
class QGraphicsScene;
class QPixmap;

// The frame of a group: a rectangle with rounded corners (roundness 20 on
// the 0..99 scale), drawn from the whole-pixel part of its position.
class QvxtCanvasRoundRectangle : public QGraphicsRectItem
{
  public:
    explicit QvxtCanvasRoundRectangle(QGraphicsScene *scene);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    // Position and size as the old canvas rectangle had them.
    void setSize(int width, int height) { setRect(0, 0, width, height); }
    int roundness = 20;
};

class ExtensionAction : public QObject
{
  public:
    ExtensionAction(ConnectionManager *manager, const QString &extension, int callId);
    ~ExtensionAction() override;

    virtual QString typeName() const { return QStringLiteral("ExtensionAction"); }
    virtual void firstAction() {}
    virtual void secondAction() {}
    virtual QString peerText() const { return QString(); }

    void addNameItem(const QString &text, QGraphicsScene *scene);
    void addNumberItem(const QString &number, QGraphicsScene *scene);
    void addCompanyItem(const QString &text, QGraphicsScene *scene);
    void addBoxItem(QGraphicsScene *scene);
    void addPictureItem(const QPixmap &pixmap, QGraphicsScene *scene);
    QGraphicsItem *item(const QString &key) const { return m_items.value(key); }

    void setFont(const QFont &font);
    QFont font() const { return m_font; }
    void setTextColor(const QColor &colour);
    int textWidth(const QString &key) const;
    int itemHeight(const QString &key) const;

    void setPosition(const QPoint &position) { m_position = position; }
    QPoint position() const { return m_position; }
    int callId() const { return m_callId; }
    QString extension() const { return m_extension; }
    QString number() const { return m_number; }
    ConnectionManager *connectionManager() const { return m_manager; }

  private:
    void addTextItem(const QString &key, const QString &text, QGraphicsScene *scene);
    void put(const QString &key, QGraphicsItem *item);
    void applyFont();

    ConnectionManager *m_manager;
    QHash<QString, QGraphicsItem *> m_items; // owned
    QString m_extension;
    int m_callId;
    QString m_number;
    QPoint m_position;
    QFont m_font{QStringLiteral("Times")};
};

// A party of the own calls: a click takes or switches to its call, dragging
// it away hangs the call up.
class ExtensionActionCalled : public ExtensionAction
{
  public:
    ExtensionActionCalled(ConnectionManager *manager, const QString &extension, int callId,
                          const QString &peer);
    QString typeName() const override { return QStringLiteral("ExtensionActionCalled"); }
    void firstAction() override;
    void secondAction() override;
    QString peerText() const override { return m_peer; }

  private:
    QString m_peer;
};

// The own extension: a click starts a conference; dragging it away ends
// the conference, else transfers a consultation call, else hangs up.
class ExtensionActionInit : public ExtensionAction
{
  public:
    ExtensionActionInit(ConnectionManager *manager, const QString &extension, int callId);
    QString typeName() const override { return QStringLiteral("ExtensionActionInit"); }
    void firstAction() override;
    void secondAction() override;
    QString peerText() const override { return extension(); }
};
