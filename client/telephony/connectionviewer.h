// The picture of the own calls: a box for the own extension and, below it,
// a box for every party it is connected with, each with the party's picture
// and name, joined to its parent by a thick line coloured by the state of
// that connection.  Parties of parties hang below them (a tree laid out on
// a grid of columns and depth levels, children before parents).
//
// The picture is also a remote control: a click on a party's box takes or
// switches to its call, dragging a box away (more than 50 pixels) hangs it
// up; on the own box a click starts a conference and a drag ends it,
// transfers or hangs up.  Keys do the same while the viewer has the focus.
// After a click the busy feedback runs 1200 ms and blocks further clicks.
//
// Every change request (list, cache, settings, resize) restarts a 50 ms
// timer; the picture is rebuilt from nothing once when it fires.
#pragma once

#include "client/core/actionbouncer.h"

#include <QColor>
#include <QGraphicsView>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <optional>

class ConnectionManager;
class ExtensionAction;
class QGraphicsLineItem;
class QGraphicsScene;
class QLabel;
class QTimer;

class ConnectionViewer : public QGraphicsView
{
    Q_OBJECT
  public:
    ConnectionViewer(QWidget *parent, ConnectionManager *manager);
    ~ConnectionViewer() override;

    // The current picture, for the views and tests that read it.
    const QList<ExtensionAction *> &groups() const { return m_groups; }
    QList<QGraphicsLineItem *> lines() const;
    int redrawCount() const { return m_redraws; }
    QString ownExtension() const { return m_ownExtension; }
    QColor busyColour() const { return m_busy; }
    QColor alertedColour() const { return m_alerted; }
    QColor holdColour() const { return m_hold; }
    QColor conferenceColour() const { return m_conference; }
    ActionBouncer *bouncer() const { return m_bouncer; }
    QLabel *hangUpPicture() const { return m_hangUpPicture; }
    // The hover tip for a party text (empty when a click would do nothing).
    QString tipFor(const QString &party) const;

  public slots:
    void paint_screen();
    void settings_changed(const QString &group);

  protected slots:
    void really_paint_screen();
    void startConnection();
    void endConnection();
    void startConference();
    void switching(int n);
    void endConference(int n);
    void pickUp();
    void parkCall();
    void unparkCall();
    void stop();

  signals:
    void disconnect();
    // Text typed or pasted on the view where it has no key of its own: the
    // main window hands it to the lookup field.
    void typed(const QString &text);

  protected:
    bool event(QEvent *e) override;
    bool viewportEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

  private:
    // The scene: the visible area, grown to hold the whole picture.
    void fitSceneRect();
    struct Line {
        QGraphicsLineItem *item;
        QPoint start;
        QPoint end;
    };
    struct Hover {
        QRect rect;
        QString party;
    };
    QSize layoutTree(const QString &extension, int id, bool external, QStringList &drawn, int column,
                     int depth);
    void makeItem(const QString &extension, int id, bool external, const QPoint &grid);
    QRect boxRect(const ExtensionAction *group) const;
    QColor lineColour(int state) const;
    void clearPicture();
    // The slot a key stands for; false for keys the viewer leaves alone.
    bool handleKey(const QKeyEvent *e, bool run);

    QGraphicsScene *m_scene;
    ConnectionManager *m_manager;
    QList<ExtensionAction *> m_groups;
    QList<Line> m_lines;
    QString m_ownExtension;
    QPoint m_pressPos;
    QPoint m_dragOffset;
    QTimer *m_repaintTimer;
    int m_widestName = 0;
    QLabel *m_hangUpPicture;
    bool m_pressed = false;
    std::optional<Hover> m_hover;
    ActionBouncer *m_bouncer;
    QColor m_busy;
    QColor m_alerted;
    QColor m_conference;
    QColor m_hold;
    int m_redraws = 0;
};
