// The extension status monitor: one box per extension the user chose
// ("preferences:statusExts", numbers in display order, "*" before an
// extension that starts a new row), coloured by the extension's call state
// (alerted over busy over idle).  From a box the user dials the extension,
// picks up a call ringing there, queues a transfer to it (double click),
// makes it the own extension (Control-click), drags it as a contact, or
// drops one box on another to swap the two in the stored list.
//
// A rebuild (settings or extension cache changed) deletes every box and
// makes them anew; between rebuilds only the colours (50 ms after the last
// connection-list change) and the places (500 ms after the last resize)
// change.  A rebuild also forgets the pressed box, so no later release,
// double click or drop acts on a box that is gone.
#pragma once

#include <QColor>
#include <QFont>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

class ActionBouncer;
class ConnectionManager;
class ContactObject;
class ExtensionAction;
class QTimer;

// The canvas: paints the hint how to choose extensions while none are chosen.
class StatusCanvas : public QGraphicsScene
{
    Q_OBJECT
  public:
    explicit StatusCanvas(QObject *parent);

  protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;
};

// The record of one box: its texts, picture, state and scene items.
class StatusExtension : public QObject
{
    Q_OBJECT
  public:
    StatusExtension(ConnectionManager *manager, QGraphicsScene *canvas, bool busy, const QPixmap &picture,
                    const QString &number, const QString &text, const QColor &colour);
    ~StatusExtension() override;

    QString number() const { return m_number; }
    QString name() const { return m_text; }
    QPixmap pixmap() const { return m_picture; }
    ExtensionAction *action() const { return m_group; }
    bool isBusy() const { return m_busy; }
    bool isAlerted() const { return m_alerted; }

    void setBusy(bool busy);
    void setAlerted(bool alerted);
    void setPixmap(const QPixmap &picture);
    void setStateColors(const QString &busy, const QString &alerted);
    // The fill the box shows now.
    QColor fillColor() const;

  public slots:
    void settingsChanged(const QString &group);

  private:
    void fill(const QColor &colour);

    QString m_number;
    QString m_text;
    QPixmap m_picture;
    QGraphicsScene *m_canvas;
    ExtensionAction *m_group;
    bool m_busy;
    bool m_alerted = false;
    QColor m_colour;
    QColor m_busyColour;
    QColor m_alertedColour;
};

class StatusMonitor : public QGraphicsView
{
    Q_OBJECT
  public:
    StatusMonitor(QWidget *parent, ConnectionManager *manager);
    ~StatusMonitor() override;

    QSize sizeHint() const override { return QSize(50, 50); }

    StatusCanvas *canvas() const { return m_canvas; }
    const QList<StatusExtension *> &boxes() const { return m_boxes; }
    StatusExtension *findBox(const QString &number) const;
    QStringList lineBreakExtensions() const { return m_lineBreakExtensions; }
    QList<int> lineBreakPositions() const { return m_lineBreakPositions; }
    int boxWidth() const { return m_boxWidth; }
    int boxHeight() const { return m_boxHeight; }
    int pictureSize() const { return m_pictureSize; }
    int textHeight() const { return m_textHeight; }
    int contentHeight() const { return m_contentHeight; }
    int displayMode() const { return m_displayMode; }
    QSize canvasSize() const { return m_canvasSize; }
    StatusExtension *pressedBox() const { return m_pressed; }
    int longestRow() const;

  public slots:
    void update();
    void arrangeItems();
    void paintScreen();
    void settingsChanged(const QStringList &groups);
    void updateBusyExtensions();
    void sizeChanged();
    void reallyUpdateBusyExtensions();
    void startDial();
    void pickUp();

  signals:
    void dial(const ContactObject &contact, int index);
    void pickupAction();
    // Text typed or pasted on the monitor (a number, not a box): the main
    // window hands it to the lookup field.
    void typed(const QString &text);

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    void rebuild();
    void readSettings();
    void applyTextStyle();
    void computeBoxSize();
    void applyDisplayMode();
    void showActionMenu();
    void startFeedback();
    bool isAlertedNow(const QString &number) const;
    bool isBusyNow(const QString &number) const;
    StatusExtension *boxAt(const QPointF &point, int *position = nullptr) const;
    ContactObject boxContact(const StatusExtension *box, const QString &kind) const;

    StatusCanvas *m_canvas;
    QSize m_canvasSize{400, 400};
    ConnectionManager *m_manager;
    QList<StatusExtension *> m_boxes; // owned
    QTimer *m_arrangeTimer;
    QTimer *m_stateTimer;
    int m_pictureSize = 20;
    int m_textHeight = 0;
    int m_boxHeight = 100;
    int m_boxWidth = 100;
    int m_contentHeight = 0;
    QColor m_extensionColour;
    QColor m_backgroundColour;
    QColor m_textColour;
    int m_displayMode = 0;
    QPointer<StatusExtension> m_pressed;
    bool m_dragPending = false;
    QPointF m_pressPosition;
    QString m_ownExtension;
    QFont m_font;
    QStringList m_lineBreakExtensions;
    QList<int> m_lineBreakPositions;
    ActionBouncer *m_feedback;
    int m_lastListLength = -1;
};
