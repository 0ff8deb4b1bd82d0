// The extension pictures page: the user selects extensions and gives them
// a picture from a file or a built-in one (or none, menu item 1000).  The
// page sends the pictures at once (SOAP pbxSetExtImages, one record per
// selected extension, pictures at most 50 x 50) and stays disabled until
// the server answers; then the extension cache is dropped so every view
// shows the pictures as the server now holds them.
//
// A file that cannot be read as a picture (or would need an oversized
// allocation) gives a warning and sends nothing: sending "no picture"
// would delete the extension's picture on the server.
#pragma once

#include <QList>
#include <QTreeWidget>
#include <QWidget>

class ExtensionInfo;
class QMenu;
class QvxtSoapClient;

class ExtPrefListViewItem : public QTreeWidgetItem
{
  public:
    explicit ExtPrefListViewItem(int position) : index(position) {}
    // Position of the row's extension in the cache's list at fill time.
    int index;
};

class ExtensionPrefs : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kMaxPicture = 50;
    // Pictures whose decoded size would exceed this many pixels are refused.
    static constexpr qint64 kMaxSourcePixels = 4096LL * 4096LL;

    explicit ExtensionPrefs(QWidget *parent);

    QTreeWidget *listView() const { return m_list; }
    QMenu *defaultMenu() const { return m_menu; }
    // Reads the file as a picture and assigns it; false (with a warning and
    // nothing sent) when it cannot be read.
    bool assignPictureFile(const QString &path);
    void assignPicture(const QPixmap &picture);

  public slots:
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);
    void setSelection();
    void selectPixmap();
    void selectDefaultPixmap(int id);

  signals:
    // Tells tests and hosts that a send ended (true: the server took it).
    void sendFinished(bool ok);

  private:
    void sendPictures(const QList<ExtensionInfo> &changed);

    QTreeWidget *m_list;
    QMenu *m_menu;
    int m_scrollPosition = 0;
};
