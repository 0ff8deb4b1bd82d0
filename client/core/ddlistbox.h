// A list box whose items can be dragged onto another DDListBox.  A drag
// carries the index of the box's current item as text; a drop from another
// DDListBox onto an item is reported as dragAction(source, dragged index,
// index of the item under the drop), and the owner rearranges its data.
// Drops from the box itself, from other widgets or onto empty space do
// nothing.
#pragma once

#include <QListWidget>
#include <QPoint>

class QMimeData;

class DDListBox : public QListWidget
{
    Q_OBJECT
  public:
    explicit DDListBox(QWidget *parent = nullptr, const char *name = nullptr, Qt::WindowFlags f = {});

    // The drop as the box judges it: source is the drag's source widget.
    bool handleDrop(QObject *source, const QMimeData *data, const QPoint &pos);

  signals:
    void dragAction(DDListBox *source, int sourceIndex, int destIndex);

  protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

  private:
    QPoint m_pressPos;
};
