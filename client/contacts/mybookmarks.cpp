/*
 * Shows a list of bookmarked numbers as rows with a picture and two lines of text, and asks for a
 * call through dial() when one is clicked. The settings hold the list as text; load() turns each
 * entry into an item, the item looks up its contact, and save() writes the rows back in their
 * order. Mouse, menu and drag handling share m_current, the row that the dial and delete actions
 * work on. A selection is short-lived: a single-shot timer clears it together with m_current, and
 * opening the popup stops that timer until the menu hides.
 */
#include "client/contacts/mybookmarks.h"

#include "client/contacts/contactobjectdrag.h"
#include "client/contacts/contactsobjects.h"
#include "client/core/actionbouncer.h"
#include "client/core/cfgmanager.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/core/typedtext.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTimer>

namespace
{

// These names are repeated as plain literals where settingsChanged() and load() read the values.
// Both spellings must stay the same, or the list would be saved under one key and loaded from
// another.
const QString kGroup = QStringLiteral("bookmarks");
const QString kListKey = QStringLiteral("list");
const QString kSettingsGroup = QStringLiteral("bookmarksettings");

QvxtSettingsManager *settings()
{
    return GlobalObjects::settingsManager;
}

} // namespace

// ------------------------------------------------------------ MyBookmarkItem

MyBookmarkItem::MyBookmarkItem(MyBookmarks *list, const QString &source, const QString &id,
                               const QString &number)
    : QTreeWidgetItem(list), number(number), id(id), source(source), m_companion(new MyBookmarkItemCO(this))
{
    // The base constructor has already appended the item to the list's end, so creating one is
    // enough to add a row. The update() call below fills it at once.
    setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    setSizeHint(0, QSize(MyBookmarkItem::kPictureSize, kRowHeight));
    update();
}

MyBookmarkItem::~MyBookmarkItem()
{
    // The companion holds a plain pointer back to this item. Deleting it here also ends its
    // connection to the object cache, so no later cache update reaches a destroyed item.
    delete m_companion;
}

// Looks the contact up again and redraws the row from it. It runs once from the constructor and
// again on each update of the object cache. Before the configuration is loaded the lookup is
// skipped and the row is drawn from the contact as it stands.
void MyBookmarkItem::update()
{
    if (GlobalObjects::cfgManager && GlobalObjects::cfgManager->isLoaded()) {
        // A number beginning with # is looked up by number even when an id is stored. Otherwise
        // the id decides, and an empty id or "-1" counts as no link, which leaves the number as
        // the key.
        if (number.startsWith(u'#'))
            contact = ContactsObjects::contactForNumber(number, true);
        else if (!id.isEmpty() && id != QLatin1String("-1"))
            contact = ContactsObjects::contactForId(source, id);
        else
            contact = ContactsObjects::contactForNumber(number, false);
        m_fetched = true;
        const int ci = contact.commIndex(number);
        qCDebug(lcClient).noquote() << QStringLiteral("myBookmarkList: ci %1, originNumber %2, name %3")
                                           .arg(ci)
                                           .arg(number, contact.name);
        // The contact was found but no longer has the bookmarked number. Its first actionable
        // communication takes the place, or "?" if it has none. This overwrites the member, so the
        // next save() stores the replacement.
        if (contact.isKnown() && ci < 0) {
            number = QStringLiteral("?");
            for (const Communication &c : contact.comms()) {
                if (c.isActionable()) {
                    number = c.number;
                    break;
                }
            }
        }
    }

    setText(1, composeName(contact.name, contact.firstname, QString(), true) + u'\n' +
                   contact.commNumber(number));
    QPixmap image = contact.picture(kPictureSize);
    if (image.isNull())
        image = GlobalObjects::iconPixmap(QStringLiteral("0026"), 32);
    // Scaling comes before the mark is painted, so the 16 pixel mark keeps its size whatever the
    // size of the contact's picture.
    if (!image.isNull())
        image = image.scaled(kPictureSize, kPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const int ci = contact.commIndex(number);
    // For a communication other than a telephone, a small mark goes into the bottom right corner.
    // QPainter needs a pixmap that isn't null, hence the check on the image.
    if (ci >= 0 && !contact.getComm(ci).isTelephone() && !image.isNull()) {
        const QPixmap mark = contact.getComm(ci).pixmap(16);
        if (!mark.isNull()) {
            QPainter painter(&image);
            painter.drawPixmap(image.width() - mark.width(), image.height() - mark.height(), mark);
        }
    }
    picture = image;
    // The delegate reads the picture from this role when it paints column 0.
    setData(0, Qt::UserRole, picture);
}

// Builds the stored form id$source&number, for example 17$abc&555, which load() takes apart again.
// The separators aren't escaped.
QString MyBookmarkItem::entry() const
{
    // Until a fetch has found the contact, the link it was loaded with holds.
    const bool found = m_fetched && contact.isKnown();
    return (found ? contact.id : id) + u'$' + (found ? contact.source : source) + u'&' + number;
}

// A QTreeWidgetItem is no QObject and can't receive signals, so this companion listens to the
// object cache and passes the update on.
MyBookmarkItemCO::MyBookmarkItemCO(MyBookmarkItem *item) : m_item(item)
{
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, this, &MyBookmarkItemCO::update);
}

void MyBookmarkItemCO::update()
{
    m_item->update();
}

// ------------------------------------------------------------ MyBookmarkDelegate

MyBookmarkDelegate::MyBookmarkDelegate(MyBookmarks *list) : QStyledItemDelegate(list), m_list(list) {}

// Column 1 is left to the base class, without the focus frame. Column 0 is drawn here so that the
// picture can follow the alignment that layoutColumns() chose for the current width.
void MyBookmarkDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    opt.state &= ~QStyle::State_HasFocus;
    if (index.column() != 0) {
        QStyledItemDelegate::paint(painter, opt, index);
        return;
    }
    // The background (selection) as the style draws it, then the picture.
    initStyleOption(&opt, index);
    // This must follow initStyleOption(), which fills text and icon from the model. With both
    // emptied, the style draws the background alone.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const QPixmap picture = index.data(Qt::UserRole).value<QPixmap>();
    if (picture.isNull())
        return;
    const QRect target = QStyle::alignedRect(opt.direction, m_list->pictureAlignment() | Qt::AlignVCenter,
                                             picture.size(), opt.rect);
    painter->drawPixmap(target.topLeft(), picture);
}

QSize MyBookmarkDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(MyBookmarkItem::kRowHeight);
    return size;
}

// ------------------------------------------------------------ MyBookmarks

MyBookmarks::MyBookmarks(QWidget *parent, const char *name) : QTreeWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setHeaderHidden(true);
    setColumnCount(2);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    setRootIsDecorated(false);
    setIndentation(0);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events would arrive only while a button is held, and the selection
    // could not follow the pointer in mouseMoveEvent().
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragEnabled(false);
    setUniformRowHeights(true);
    setItemDelegate(new MyBookmarkDelegate(this));
    setContextMenuPolicy(Qt::CustomContextMenu);

    // An emptied selection gives a null item here, which selectionChanged() ignores, so m_current
    // stays until it is cleared explicitly.
    connect(this, &QTreeWidget::itemSelectionChanged, this,
            [this] { selectionChanged(selectedItems().value(0)); });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { showPopup(itemAt(pos), viewport()->mapToGlobal(pos), 0); });
    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item, int column) { dialForThisBookmark(item, QCursor::pos(), column); });
    connect(new TypedTextRelay(this), &TypedTextRelay::typed, this, &MyBookmarks::typed);

    m_dial =
        new QvxtAction(this, tr("tip_dial"), QIcon(GlobalObjects::iconPixmap(QStringLiteral("0017"), 54)),
                       tr("dial"), this, SLOT(dialForSelected()));
    m_stapleDial = new QvxtAction(this, tr("tip_staple_dial"),
                                  QIcon(GlobalObjects::iconPixmap(QStringLiteral("0019"), 54)),
                                  tr("staple_dial"), this, SLOT(stapleDial()));
    m_delete =
        new QvxtAction(this, tr("tip_delete"), QIcon(GlobalObjects::iconPixmap(QStringLiteral("0034"), 16)),
                       tr("delete_bookmark"), this, SLOT(deleteBookmark()));
    m_bouncer = new ActionBouncer(this);
    m_unselectTimer = new QTimer(this);
    m_unselectTimer->setSingleShot(true);
    m_unselectTimer->setInterval(kUnselectMs);
    connect(m_unselectTimer, &QTimer::timeout, this, &MyBookmarks::stopUnselectTimer);

    // Applies the background colour alone. The bookmarks are loaded when settingsChanged() is
    // called with their own group.
    settingsChanged({kSettingsGroup});
}

QList<MyBookmarkItem *> MyBookmarks::items() const
{
    // The cast relies on each top-level row being a MyBookmarkItem. Rows must therefore be created
    // through addItem().
    QList<MyBookmarkItem *> out;
    for (int i = 0; i < topLevelItemCount(); ++i)
        out.append(static_cast<MyBookmarkItem *>(topLevelItem(i)));
    return out;
}

MyBookmarkItem *MyBookmarks::addItem(const QString &source, const QString &id, const QString &number)
{
    auto *item = new MyBookmarkItem(this, source, id, number);
    if (m_pictureWidth < kPictureColumnWidth) {
        m_pictureWidth = kPictureColumnWidth;
        layoutColumns(viewport()->width());
    }
    return item;
}

// Splits the viewport width w between the columns. Below kTextWidthLimit the text column shrinks
// to nothing and the picture is centred. Otherwise the text gets the rest plus one pixel: with w =
// 200 and a picture column of 40 it is 200 - 40 - 2 + 3 = 161. The small excess can't bring up a
// scroll bar, since the horizontal one is switched off.
void MyBookmarks::layoutColumns(int w)
{
    if (w < kTextWidthLimit) {
        setColumnWidth(1, 0);
        setColumnWidth(0, w + 3);
        m_pictureAlignment = Qt::AlignHCenter;
    } else {
        setColumnWidth(0, m_pictureWidth);
        m_pictureAlignment = Qt::AlignRight;
        setColumnWidth(1, w - m_pictureWidth - 2 + 3);
    }
    viewport()->update();
}

void MyBookmarks::resizeEvent(QResizeEvent *event)
{
    QTreeWidget::resizeEvent(event);
    layoutColumns(viewport()->width());
}

void MyBookmarks::settingsChanged(const QStringList &groups)
{
    if (groups.contains(kGroup)) {
        qCDebug(lcClient).noquote() << QStringLiteral("MyBookmarks: loading bookmarks");
        // The change announced after our own save() is skipped once. Reloading would destroy and
        // recreate all the items, and with them the current selection.
        if (m_ownSave)
            m_ownSave = false;
        else
            load();
    }
    if (groups.contains(kSettingsGroup)) {
        QString colour = settingText(settings(), "bookmarksettings", "backgroundcolor");
        if (colour.isEmpty())
            colour = QStringLiteral("#ffffff");
        QPalette p = palette();
        p.setColor(QPalette::Base, QColor(colour));
        p.setColor(QPalette::Window, QColor(colour));
        setPalette(p);
    }
}

void MyBookmarks::load()
{
    const QStringList list = settingList(settings(), "bookmarks", "list");
    qCDebug(lcClient).noquote()
        << QStringLiteral("MyBookmarks: list: %1").arg(list.join(QStringLiteral(", ")));
    // clear() deletes the items, so the pointer to one of them has to go first.
    m_current = nullptr;
    clear();
    for (const QString &entry : list) {
        if (entry.isEmpty())
            continue;
        // An entry skipped here gets no row, so the next save() that writes drops it from the
        // stored list too.
        if (entry.size() > kMaxEntryLength) {
            qCDebug(lcClient).noquote()
                << QStringLiteral("MyBookmarks: entry over %1 characters skipped").arg(kMaxEntryLength);
            continue;
        }
        // 17$abc&555 gives the number 555, the id 17 and the source abc. 17&555 has no source and
        // gets the default one below. $&555, as saved for a number without a contact, leaves id
        // and source null, and the item then looks the contact up by number.
        const QStringList parts = entry.split(u'&', Qt::SkipEmptyParts);
        const QString number = parts.value(1);
        const QStringList link = parts.value(0).split(u'$', Qt::SkipEmptyParts);
        const QString id = link.size() > 0 ? link[0] : QString();
        QString source = link.size() > 1 ? link[1] : QString();
        if (!id.isNull() && source.isNull())
            source = QStringLiteral("devezer");
        addItem(source, id, number);
    }
}

void MyBookmarks::save()
{
    QStringList entries;
    for (MyBookmarkItem *item : items())
        entries << item->entry();
    if (!settings())
        return;
    // Only a write that changes the stored text is announced: the flag must
    // not swallow the next real change.
    if (settings()->readEntry(kGroup, kListKey) == entries.join(u'|'))
        return;
    // Set before the write, so that the flag is already up if the change is announced while
    // writeListEntry() is still running.
    m_ownSave = true;
    settings()->writeListEntry(kGroup, kListKey, entries);
}

// Appends the row without searching for an equal one, so adding the same number twice gives two
// rows. The new row is selected briefly to show where it went.
void MyBookmarks::addNewBookmark(const ContactObject &contact, const QString &number)
{
    MyBookmarkItem *item = addItem(contact.source, contact.id, number);
    selectionChanged(item);
    startUnselectTimer();
    save();
}

void MyBookmarks::deleteBookmark()
{
    if (!m_current)
        return;
    MyBookmarkItem *item = m_current;
    // Cleared before the delete, so that nothing reached during the removal finds a pointer to the
    // dying item.
    m_current = nullptr;
    delete item;
    save();
}

// Makes the item current and the one selected row. A null item changes nothing: a press on the
// empty area keeps the previous m_current.
void MyBookmarks::selectionChanged(QTreeWidgetItem *item)
{
    auto *bookmark = static_cast<MyBookmarkItem *>(item);
    if (!bookmark)
        return;
    if (!bookmark->isSelected()) {
        // Clearing and selecting would each emit itemSelectionChanged, which is connected to this
        // very method. The blocker keeps it from being entered again halfway through.
        const QSignalBlocker blocker(this);
        clearSelection();
        bookmark->setSelected(true);
        viewport()->update();
    }
    m_current = bookmark;
}

void MyBookmarks::setItemsUnselected()
{
    if (!m_current)
        return;
    {
        const QSignalBlocker blocker(this);
        clearSelection();
    }
    viewport()->update();
    m_current = nullptr;
}

void MyBookmarks::startUnselectTimer()
{
    // Starting a running timer restarts it, so each new hover or click extends the life of the
    // selection.
    m_unselectTimer->start();
}

// Serves both as the timer's timeout handler and as the way to drop the selection at once, as
// leaveEvent() does.
void MyBookmarks::stopUnselectTimer()
{
    m_unselectTimer->stop();
    setItemsUnselected();
}

void MyBookmarks::dialForThisBookmark(QTreeWidgetItem *item, const QPoint &, int)
{
    if (!item)
        return;
    selectionChanged(item);
    dialForSelected();
}

void MyBookmarks::dialForSelected()
{
    if (!m_current)
        return;
    // The number "-1" dials the contact's first communication, index 0. Any other number is looked
    // up in the contact as it is now.
    const int index =
        m_current->number == QLatin1String("-1") ? 0 : m_current->contact.commIndex(m_current->number);
    emit dial(m_current->contact, index);
    if (!m_bouncer->isActive())
        m_bouncer->start(500, true);
}

void MyBookmarks::stapleDial()
{
    if (m_current)
        emit dial(m_current->contact, -2);
}

void MyBookmarks::dialSingleNumber(int id)
{
    // Undoes the offset that buildPopup() adds: the entry for communication 3 carries 2003 and
    // dials index 3.
    if (m_current && id >= 0)
        emit dial(m_current->contact, id - 2000);
}

QMenu *MyBookmarks::buildPopup(MyBookmarkItem *item)
{
    auto *menu = new QMenu(this);
    const ContactObject &contact = item->contact;
    const int ci = contact.commIndex(item->number);
    const QString display = ci >= 0 ? contact.getComm(ci).displayText() : QString();
    // The dial action is one object shared by all rows, so its text is rewritten for the item each
    // time a menu is built.
    m_dial->setText(contact.commNumber(item->number) + u'\t' + display);
    if (ci >= 0)
        m_dial->setIconSet(QIcon(contact.getComm(ci).pixmap(54)));
    m_dial->addToMenu(menu);
    m_stapleDial->setEnabled(contact.hasPowerdial());
    m_stapleDial->addToMenu(menu);
    menu->addSeparator();
    for (int i = 0; i < contact.commCount(); ++i) {
        const Communication &c = contact.getComm(i);
        // Lists the contact's other telephone and e-mail entries. The bookmarked number is left
        // out because the dial action above already offers it.
        if (!(c.isTelephone() || c.isEmail()) || c.number == item->number)
            continue;
        QAction *entry = menu->addAction(QIcon(c.pixmap(54)), plainTitle(c.number + u'\t' + c.displayText()));
        const int id = 2000 + i;
        connect(entry, &QAction::triggered, this, [this, id] { dialSingleNumber(id); });
    }
    menu->addSeparator();
    m_delete->addToMenu(menu);
    // Hiding only starts the timer and doesn't clear m_current at once: QMenu hides before the
    // chosen action is triggered, and that action still needs the current row.
    connect(menu, &QMenu::aboutToHide, this, &MyBookmarks::startUnselectTimer);
    return menu;
}

void MyBookmarks::showPopup(QTreeWidgetItem *item, const QPoint &pos, int)
{
    if (!item)
        return;
    // A timer left running from a hover would clear m_current while the menu is open, since exec()
    // keeps processing events.
    m_unselectTimer->stop();
    selectionChanged(item);
    QMenu *menu = buildPopup(static_cast<MyBookmarkItem *>(item));
    menu->exec(pos);
    menu->deleteLater();
}

void MyBookmarks::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem *item = itemAt(pos);
    m_hover = false;
    selectionChanged(item);
    if (event->button() == Qt::RightButton) {
        if (item)
            selectionChanged(item);
        // The menu comes from the context-menu request.
        QTreeWidget::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_dragPending = true;
        m_dragStart = pos;
        if (item) {
            QTreeWidget::mousePressEvent(event);
            startUnselectTimer();
        }
    }
}

void MyBookmarks::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragPending = false;
    QTreeWidget::mouseReleaseEvent(event);
}

void MyBookmarks::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // With no drag pending, moving the pointer selects the row beneath it. m_hover records that
    // the selection came from hovering, so leaving the list clears it at once instead of waiting
    // for the timer.
    if (!m_dragPending) {
        if (QTreeWidgetItem *item = itemAt(pos)) {
            selectionChanged(item);
            m_hover = true;
            startUnselectTimer();
        }
        return;
    }
    if (!m_current || (pos - m_dragStart).manhattanLength() <= QApplication::startDragDistance())
        return;
    m_dragPending = false;
    auto *drag = new QDrag(this);
    // dropEvent() answers an index of -1 with a message before it checks where the drag began, so
    // a row moved within the list has to carry another value.
    drag->setMimeData(new ContactObjectDrag(m_current->contact, 0, this));
    const QPixmap image = m_current->contact.picture(32);
    if (!image.isNull())
        drag->setPixmap(image);
    drag->exec(Qt::CopyAction);
}

void MyBookmarks::leaveEvent(QEvent *event)
{
    if (m_hover) {
        m_hover = false;
        stopUnselectTimer();
    }
    QTreeWidget::leaveEvent(event);
}

void MyBookmarks::dragEnterEvent(QDragEnterEvent *event)
{
    if (ContactObjectDrag::canDecode(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MyBookmarks::dragMoveEvent(QDragMoveEvent *event)
{
    if (ContactObjectDrag::canDecode(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MyBookmarks::dropEvent(QDropEvent *event)
{
    m_dragPending = false;
    ContactObject contact(true, QStringLiteral("devezer"));
    int index = -1;
    if (!ContactObjectDrag::decode(event->mimeData(), contact, index)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (index == -1) {
        QMessageBox::information(this, QStringLiteral("ZO-Zivav-Eridod"), tr("info_drag_number"));
        return;
    }
    const auto *own = qobject_cast<const ContactObjectDrag *>(event->mimeData());
    // A drag begun in this list reorders its rows; one from elsewhere adds a bookmark. The second
    // test recognises our own mime object by the source it stores.
    const bool fromHere = event->source() == this || (own && own->dragSource() == this);
    if (fromHere)
        moveCurrent(event->position().toPoint(), m_dragStart);
    else
        addNewBookmark(contact, contact.getComm(index).number);
}

// Moves the current row to the drop point p, with s the point where the drag began. A drop on the
// empty area puts it last; a drop on itself keeps the order, and save() then finds nothing to
// write.
void MyBookmarks::moveCurrent(const QPoint &p, const QPoint &s)
{
    if (!m_current)
        return;
    MyBookmarkItem *moving = m_current;
    QTreeWidgetItem *target = itemAt(p);
    const QSignalBlocker blocker(this);
    if (target != moving) {
        takeTopLevelItem(indexOfTopLevelItem(moving));
        if (target) {
            // The index is taken after the row has been removed. Dragging A down onto C in A B C D
            // leaves B C D with k = 1, and inserting at 2 gives B C A D. Dragging D up onto B
            // gives k = 1 as well, and inserting there gives A D B C.
            const int k = indexOfTopLevelItem(target);
            insertTopLevelItem(p.y() < s.y() ? k : k + 1, moving);
        } else {
            addTopLevelItem(moving);
        }
        moving->setSelected(true);
    }
    m_current = moving;
    save();
    startUnselectTimer();
}

void MyBookmarks::paintEvent(QPaintEvent *event)
{
    QTreeWidget::paintEvent(event);
    // The hint text is drawn only while the list has no rows.
    if (topLevelItemCount() > 0)
        return;
    QPainter painter(viewport());
    QTextDocument text;
    QFont font(QStringLiteral("Helvetica"), 10, QFont::Normal, true);
    text.setDefaultFont(font);
    text.setHtml(tr("info"));
    text.setTextWidth(width() - 12);
    painter.translate(4, 4);
    text.drawContents(&painter);
}
