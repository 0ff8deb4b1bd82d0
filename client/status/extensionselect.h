// Lists to choose extensions of the PBX from the extension cache.
//
// ExtensionSelect is an ordered check list with line-break marker rows
// ("----------", key "*"), stored under a list setting as the keys of the
// checked rows and of every marker, top to bottom.  The stored elements
// come first in their order (checked), then the other extensions the type
// mask lets through, unchecked, in the cache's order.  Rows are put in
// order by dragging them in the list.  Nothing is stored before apply().
//
// ExtensionClientSelect is the combo box of the own extension.  Only a
// fill from the extension cache (fillList) may store a fallback own
// extension; a settings change refills without writing.  While no list
// that names extensions is known (a first start against a server that has
// not read the PBX yet), the box keeps what it shows (or the stored own
// extension), so it is never empty while the link works.
#pragma once

#include <QComboBox>
#include <QMap>
#include <QPoint>
#include <QTreeWidget>
#include <QWidget>

class QDrag;

// Type masks: who is offered besides extensions of type 0.
constexpr int kClientTypeMask = 0x82201f;   // telephones
constexpr int kStatusTypeMask = 0x82209f;   // telephones and groups
constexpr int kSignaledTypeMask = 0x8220bf; // telephones, groups and doors

// The logged-in user may use the extension by the phone right.
bool mayUseExtension(const QString &number);

class MyExtListViewItem : public QTreeWidgetItem
{
  public:
    // An extension row (checkable) or, with key "*", a marker row.
    MyExtListViewItem(const QString &key, const QString &text, const QPixmap &picture);
    QString key;
    bool isMarker() const { return key == QLatin1String("*"); }
};

class MyExtListView : public QTreeWidget
{
    Q_OBJECT
  public:
    explicit MyExtListView(QWidget *parent);
    MyExtListViewItem *row(int index) const { return static_cast<MyExtListViewItem *>(topLevelItem(index)); }
    MyExtListViewItem *selectedRow() const;
    QTreeWidgetItem *draggedItem() const { return m_dragged; }
    // Moves the dragged row next to the target: above it when the drop lies
    // above the press position, below it when below, not at all at the same
    // height.
    void moveDraggedItem(QTreeWidgetItem *target, int dropY);

  protected:
    // Runs the drag; returns when it has ended.
    virtual Qt::DropAction execDrag(QDrag *drag);
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    QPoint contentsPos(const QPointF &viewportPos) const;

    bool m_pressed = false;
    QPoint m_pressPosition; // contents coordinates
    QTreeWidgetItem *m_dragged = nullptr;
};

class ExtensionSelect : public QWidget
{
    Q_OBJECT
  public:
    ExtensionSelect(QWidget *parent, const QString &group, const QString &key, const QString &columnLabel,
                    bool restricted, int typeMask);

    MyExtListView *listView() const { return m_list; }
    QStringList chosenExtensions() const;
    bool wrapSelected() const { return m_wrapSelected; }

  public slots:
    void apply();
    void selectNone();
    void selectAll();
    void insertLineWrap();
    void setCurrentItem(QTreeWidgetItem *item);
    void update();

  signals:
    void wrapChanged(bool wrap);

  private:
    void fill(const QStringList &stored);
    void setAllOn(bool on);
    void updateWrapState();
    MyExtListViewItem *markerRow() const;

    int m_typeMask;
    MyExtListView *m_list;
    QString m_group;
    QString m_key;
    bool m_wrapSelected = false;
    bool m_restricted;
};

class ExtensionClientSelect : public QComboBox
{
    Q_OBJECT
  public:
    explicit ExtensionClientSelect(QWidget *parent);
    // The extension number of each entry, by entry index.
    QMap<int, int> entries() const { return m_entries; }

  public slots:
    void settingsChanged(const QStringList &groups);
    void fillList();
    void entrySelected(int index);

  private:
    void fill(bool fallback);
    QMap<int, int> m_entries;
};
