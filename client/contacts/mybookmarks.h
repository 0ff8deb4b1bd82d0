// The bookmark list: favourite numbers in a narrow dock of the main window,
// one row per bookmark with the contact's picture and, beside it, the
// contact's name above the number.  A click dials, a right click offers
// every number of the contact, rows can be reordered and dragged out, and
// contacts dropped on the list become bookmarks.
//
// The list is kept in the server-stored setting "bookmarks:list", one entry
// per row in row order: id "$" source "&" number (for example
// "17$devezer&0301"; a missing source means "devezer").  An entry keeps the
// id and source it was loaded with until its contact has been fetched, so
// a save made before the PBX configuration has loaded never loses the link.
// Entries longer than kMaxEntryLength are skipped.  Rows refresh whenever
// the object cache announces new contact or extension information.
#pragma once

#include "client/contacts/contactobject.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeWidget>

class ActionBouncer;
class MyBookmarks;
class MyBookmarkItemCO;
class QTimer;
class QvxtAction;

class MyBookmarkItem : public QTreeWidgetItem
{
  public:
    static constexpr int kPictureSize = 40;
    static constexpr int kRowHeight = 50;

    MyBookmarkItem(MyBookmarks *list, const QString &source, const QString &id, const QString &number);
    ~MyBookmarkItem() override;

    // Fetches the contact again (only once the PBX configuration has
    // loaded) and redraws the row.
    void update();
    // The stored form of the row.
    QString entry() const;

    QString number;
    QString id;
    QString source;
    ContactObject contact{false, QStringLiteral("devezer")};
    // The picture drawn in column 0.
    QPixmap picture;

  private:
    bool m_fetched = false;
    MyBookmarkItemCO *m_companion;
};

// Refreshes its item whenever the object cache announces an update.
class MyBookmarkItemCO : public QObject
{
    Q_OBJECT
  public:
    explicit MyBookmarkItemCO(MyBookmarkItem *item);

  public slots:
    void update();

  private:
    MyBookmarkItem *m_item;
};

class MyBookmarks : public QTreeWidget
{
    Q_OBJECT
  public:
    static constexpr int kUnselectMs = 5000;
    static constexpr int kPictureColumnWidth = MyBookmarkItem::kPictureSize + 15;
    static constexpr int kTextWidthLimit = 80;
    static constexpr qsizetype kMaxEntryLength = 1024;

    explicit MyBookmarks(QWidget *parent = nullptr, const char *name = nullptr);

    QList<MyBookmarkItem *> items() const;
    MyBookmarkItem *currentBookmark() const { return m_current; }
    QTimer *unselectTimer() const { return m_unselectTimer; }
    ActionBouncer *bouncer() const { return m_bouncer; }
    QvxtAction *dialAction() const { return m_dial; }
    QvxtAction *stapleDialAction() const { return m_stapleDial; }
    QvxtAction *deleteAction() const { return m_delete; }
    // Column 0 alignment: centred when only pictures show, else right.
    Qt::Alignment pictureAlignment() const { return m_pictureAlignment; }

    // Lays the two columns out for the visible width.
    void layoutColumns(int visibleWidth);
    void save();
    // Moves the current row to the drop position p (pressed at s).
    void moveCurrent(const QPoint &p, const QPoint &s);
    // The menu of showPopup(), built for the item; the caller runs it.
    QMenu *buildPopup(MyBookmarkItem *item);

    QSize sizeHint() const override { return {10, 10}; }
    QSize minimumSizeHint() const override { return {10, 10}; }

  public slots:
    void addNewBookmark(const ContactObject &contact, const QString &number);
    void settingsChanged(const QStringList &groups);
    void deleteBookmark();
    void setItemsUnselected();
    void startUnselectTimer();
    void stopUnselectTimer();
    void showPopup(QTreeWidgetItem *item, const QPoint &pos, int column);
    void selectionChanged(QTreeWidgetItem *item);
    void dialForSelected();
    void dialSingleNumber(int id);
    void dialForThisBookmark(QTreeWidgetItem *item, const QPoint &pos, int column);
    void stapleDial();

  signals:
    void dial(const ContactObject &contact, int index);
    // Text typed or pasted on the list (a click dials a row): the main
    // window hands it to the lookup field.
    void typed(const QString &text);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    MyBookmarkItem *addItem(const QString &source, const QString &id, const QString &number);
    void load();

    QTimer *m_unselectTimer;
    MyBookmarkItem *m_current = nullptr;
    QvxtAction *m_dial;
    QvxtAction *m_stapleDial;
    QvxtAction *m_delete;
    bool m_ownSave = false;
    bool m_dragPending = false;
    QPoint m_dragStart;
    int m_pictureWidth = 0;
    ActionBouncer *m_bouncer;
    bool m_hover = false;
    Qt::Alignment m_pictureAlignment = Qt::AlignCenter;
};

// Draws the rows: the picture in column 0, the two text lines in column 1,
// no focus frame.
class MyBookmarkDelegate : public QStyledItemDelegate
{
  public:
    explicit MyBookmarkDelegate(MyBookmarks *list);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

  private:
    MyBookmarks *m_list;
};
