// Frameless pop-up windows that sit in a corner of the screen above every
// other window.  QvxtTransparentWindow places itself in its corner (0 top
// left, 1 top right, 2 bottom right, 3 bottom left) each time it is shown,
// computed from the primary screen's available geometry and its own current
// size, and off the areas it must keep clear (the main window's menu bar and
// status line) where the corner would cover one.
// QvxtMessageWindow shows one text with a close button; the call pop-up
// (NotifyWindow) is another subclass.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>

class QLabel;

class QvxtTransparentWindow : public QWidget
{
    Q_OBJECT
  public:
    // The flags of a borderless tool window that stays on top and is not
    // managed by the window manager.
    static constexpr Qt::WindowFlags kPopupFlags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;

    explicit QvxtTransparentWindow(QWidget *parent = nullptr, const char *name = nullptr,
                                   Qt::WindowFlags flags = {});

    // Stores the corner and moves the window there.
    void setAnchor(int corner);
    int anchor() const { return m_anchor; }

    // The top-left point of a window of the size in the corner of the
    // rectangle; right() and bottom() are inclusive, so a right or bottom
    // corner keeps a one-pixel gap.  Another corner keeps the previous point.
    static QPoint cornerPosition(const QRect &desktop, const QSize &size, int corner, const QPoint &previous);
    // The corner's point unless the window would cover an area of keepClear
    // there.  Then the first that covers none and stays on the desktop:
    // moved off the areas away from the corner's edge (above them from a
    // bottom corner, below them from a top one, past each area it meets),
    // the other corner on the same side, the corners of the other side,
    // moved off the areas towards the edge.  When none fits, the one of
    // these pulled onto the desktop that covers the least of the areas: the
    // window never leaves the desktop.
    static QPoint clearPosition(const QRect &desktop, const QSize &size, int corner, const QPoint &previous,
                                const QList<QRect> &keepClear);

    // The areas the window must leave uncovered, in screen coordinates
    // (empty ones count for nothing); asked each time the window is placed.
    void setKeepClear(std::function<QList<QRect>()> areas) { m_keepClear = std::move(areas); }

  public slots:
    void show();
    void hide();
    // Places a shown window again (its keep-clear area moved).
    void placeAgain();

  protected:
    // Every way of showing the window places it first.
    void setVisible(bool visible) override;
    // The size the placement judges by.
    virtual QSize placementSize() const { return size(); }

  private:
    void place();

    std::function<QList<QRect>()> m_keepClear;
    int m_x = 0;
    int m_y = 0;
    int m_anchor = 0;
};

class QvxtMessageWindow : public QvxtTransparentWindow
{
    Q_OBJECT
  public:
    QvxtMessageWindow();

    void setCorner(int corner) { m_corner = corner; }
    int corner() const { return m_corner; }
    // Shows the text in the corner on the next pass of the event loop.
    void showMessage(const QString &text);
    QString text() const;

  public slots:
    void doShow();
    void pushed_close();

  signals:
    void activated();
    void activatedRight();
    void closed();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    int m_corner = 0;
    QSize m_labelSize{250, 40};
    QLabel *m_label;
};
