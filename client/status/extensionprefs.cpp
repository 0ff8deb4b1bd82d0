/*
 * Fills a list with extensions from the shared cache and turns a chosen picture into a SOAP
 * request for the selected rows. Both picture sources, file and menu, meet in assignPicture, which
 * scales the picture, puts it into copies of the records and hands them to sendPictures. The rows
 * show a new picture only after a successful answer has cleared the cache and the list is filled
 * again from it. Rows are tied to records by position in the cache's list, so that position is
 * checked again before use.
 */
#include "client/status/extensionprefs.h"

#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsoapclient.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace
{

constexpr int kListMask = 0x8220bf; // telephones, groups and doors

// The number is padded to two digits: id 0 gives "0058" and id 5 gives "0063".
QString iconName(int id)
{
    return QStringLiteral("00%1").arg(58 + id, 2, 10, QLatin1Char('0'));
}

} // namespace

ExtensionPrefs::ExtensionPrefs(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({tr("image"), tr("extension")});
    m_list->headerItem()->setTextAlignment(0, Qt::AlignHCenter);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSortingEnabled(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setIconSize(QSize(kMaxPicture, kMaxPicture));
    layout->addWidget(m_list);

    auto *buttons = new QHBoxLayout;
    auto *choose = new QPushButton(tr("choose_pixmap"), this);
    connect(choose, &QPushButton::clicked, this, &ExtensionPrefs::selectPixmap);
    auto *builtIn = new QPushButton(tr("choose_default"), this);
    m_menu = new QMenu(this);
    // The value 1000 lies outside the ids 0 to 5 of the built-in icons, so selectDefaultPixmap can
    // tell "no picture" from an icon.
    m_menu->addAction(QIcon(GlobalObjects::iconPixmap(QStringLiteral("0026"), 54)), QString())->setData(1000);
    m_menu->addSeparator();
    for (int id = 0; id <= 5; ++id)
        m_menu->addAction(QIcon(GlobalObjects::iconPixmap(iconName(id), 54)), QString())->setData(id);
    connect(m_menu, &QMenu::triggered, this,
            [this](QAction *action) { selectDefaultPixmap(action->data().toInt()); });
    builtIn->setMenu(m_menu);
    buttons->addWidget(choose);
    buttons->addWidget(builtIn);
    layout->addLayout(buttons);

    // The list refills itself on each cache update, which also ends the current selection, since
    // the rows are deleted.
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, this, &ExtensionPrefs::setSelection);
    m_scrollPosition = 0;
    setSelection();
}

void ExtensionPrefs::setSelection()
{
    m_list->clear();
    QList<ExtensionInfo> infos = GlobalObjects::extensionInfos();
    for (int i = 0; i < infos.size(); ++i) {
        ExtensionInfo &info = infos[i];
        // Type 0 is listed as well; other types need at least one bit of the mask. A type of 0x40
        // shares none with 0x8220bf and is left out.
        if (info.type != 0 && (info.type & kListMask) == 0)
            continue;
        // The row keeps the position in infos, not its own row number: if entry 1 of three is left
        // out, the two rows carry 0 and 2.
        auto *row = new ExtPrefListViewItem(i);
        row->setIcon(0, QIcon(info.pixmap(kMaxPicture)));
        row->setText(1, info.label(true));
        m_list->addTopLevelItem(row);
    }
    // The scroll range follows the new rows only once they are laid out.
    m_list->doItemsLayout();
    // The scroll bar limits the value to its range, so a position saved from a longer list ends at
    // the bottom.
    m_list->verticalScrollBar()->setValue(m_scrollPosition);
}

void ExtensionPrefs::selectPixmap()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("choose_pixmap"), QDir::homePath(),
                                                      QStringLiteral("Images (*.png *.xpm *.jpg *.gif)"));
    if (!path.isEmpty())
        assignPictureFile(path);
}

bool ExtensionPrefs::assignPictureFile(const QString &path)
{
    QImageReader reader(path);
    // The size is asked for before decoding, so an oversized picture is refused without allocating
    // its pixels. A format that reports no size is refused too, as image then stays null.
    const QSize size = reader.size();
    QImage image;
    // The product is formed in 64 bits because two int sides could overflow. The limit is 16777216
    // pixels: 5000 x 3000 passes, 5000 x 4000 does not.
    if (size.isValid() && qint64(size.width()) * size.height() <= kMaxSourcePixels)
        image = reader.read();
    if (image.isNull()) {
        qWarning().noquote() << QStringLiteral("ExtensionPrefs: cannot read picture %1").arg(path);
        auto *box = new QMessageBox(QMessageBox::Warning, tr("choose_pixmap"),
                                    tr("cannot_read_image %1").arg(path), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, so the box must delete itself when closed.
        box->open();
        return false;
    }
    assignPicture(QPixmap::fromImage(image));
    // True means that the file was read; with no row selected, nothing is sent.
    return true;
}

void ExtensionPrefs::selectDefaultPixmap(int id)
{
    assignPicture(id == 1000 ? QPixmap() : GlobalObjects::iconPixmap(iconName(id), 54));
}

void ExtensionPrefs::assignPicture(const QPixmap &picture)
{
    QPixmap scaled = picture;
    // Larger pictures shrink with their proportions kept, 200 x 100 to 50 x 25; smaller ones are
    // not enlarged. A null picture passes through unscaled and stands for removal.
    if (!picture.isNull() && (picture.width() > kMaxPicture || picture.height() > kMaxPicture))
        scaled = picture.scaled(kMaxPicture, kMaxPicture, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QList<ExtensionInfo> infos = GlobalObjects::extensionInfos();
    QList<ExtensionInfo> changed;
    for (QTreeWidgetItem *item : m_list->selectedItems()) {
        const int index = static_cast<ExtPrefListViewItem *>(item)->index;
        // A row whose place the renewed cache no longer holds is skipped.
        if (index < 0 || index >= infos.size())
            continue;
        // The change is made on a copy, so a failed send leaves the listed pictures as they were.
        ExtensionInfo record = infos[index];
        record.setPixmap(scaled);
        changed.append(record);
    }
    if (changed.isEmpty())
        return;
    sendPictures(changed);
    setEnabled(false);
    // Saved here for the refill after the answer, which would otherwise start at the top.
    m_scrollPosition = m_list->verticalScrollBar()->value();
}

void ExtensionPrefs::sendPictures(const QList<ExtensionInfo> &changed)
{
    auto *client = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("pbxSetExtImages"), this);
    xmlrpcSetQString(client->param("sid"), GlobalObjects::sessionId());
    xmlrpcSetQString(client->param("token"), GlobalObjects::clientToken());
    XMLRPC_VALUE exts = client->param("exts");
    // The parameter must be an array before members can be added to it.
    XMLRPC_SetIsVector(exts, xmlrpc_vector_array);
    for (const ExtensionInfo &record : changed) {
        XMLRPC_VALUE member = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
        ExtensionInfo::toXmlrpc(member, record);
        XMLRPC_AddValueToVector(exts, member);
    }
    client->call();
}

void ExtensionPrefs::soapResult(QvxtSoapClient *)
{
    if (GlobalObjects::objectCache)
        GlobalObjects::objectCache->clearCache();
    setEnabled(true);
    emit sendFinished(true);
}

// The cache and the rows stay untouched, so the selection survives and the user can try again.
void ExtensionPrefs::soapFault(QvxtSoapClient *)
{
    setEnabled(true);
    emit sendFinished(false);
}
