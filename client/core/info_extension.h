// The PBX's extensions by name and picture, kept in the object cache under
// the key "extInfos".  The first query of any kind asks the server once
// for all 128 subscriber indices (SOAP pbxGetExtInfos); until the answer
// is in, and when the call failed, every query gets a fallback record (the
// extension text as name, the default picture).  New names reach the
// client only when the cache is cleared and the next query asks again.
//
// A server answers an empty list while it has not read the PBX's
// configuration; its CTI link (the lamp) may be up by then, so the link
// state cannot tell.  An empty list is therefore no news: the last list
// that named extensions is kept beside the cache's items (a clear does not
// drop it) and answers every query until a new answer names extensions.
// It answers only for the server and user it came from: an item that asks
// another server or as another user drops it, and so does a change of the
// server settings to another server or user (serverChanged()).
#pragma once

#include "client/core/qvxtobjectcache.h"
#include "client/core/scaledpixmap.h"

#include <QHash>
#include <QList>
#include <QString>

#include <xmlrpc.h>

class QvxtSoapClient;

class ExtensionInfo
{
  public:
    int ext = 0;
    int type = 0;
    QString name;

    static void fromXmlrpc(XMLRPC_VALUE value, ExtensionInfo &record);
    static void toXmlrpc(XMLRPC_VALUE value, const ExtensionInfo &record);

    QString label(bool withNumber) const;
    QString number() const { return m_number; }
    void setNumber(const QString &number) { m_number = number; }
    void setPixmap(const QPixmap &picture) { m_picture.setPixmap(picture); }
    QPixmap pixmap(int size) { return m_picture.scaled(size); }
    QPixmap unscaledPixmap() const { return m_picture.pixmap(); }

  private:
    QString m_number;
    ScaledPixmap m_picture;
};

// Extensions in the server's order with an index by key.
class ExtensionInfoList
{
  public:
    void assign(QList<ExtensionInfo> extensions);
    const QList<ExtensionInfo> &extensions() const { return m_extensions; }
    const ExtensionInfo *lookup(const QString &number) const;

  private:
    QList<ExtensionInfo> m_extensions;
    QHash<QString, qsizetype> m_index; // key -> position in m_extensions
};

// The last list that named extensions: a child of the cache, so that it
// lives as long as the cache and outlives its clears.
class ExtensionInfosKept : public QObject
{
    Q_OBJECT
  public:
    static const ExtensionInfosKept *find(const QvxtObjectCache *cache);
    static void keep(QvxtObjectCache *cache, const ExtensionInfoList &list, const QString &source);
    static void drop(QvxtObjectCache *cache);
    ExtensionInfoList list;
    QString source; // the server and user that named them (InformationItemExtensionInfos::source)

  private:
    using QObject::QObject;
};

class InformationItemExtensionInfos : public QvxtObjectCacheItem
{
    Q_OBJECT
  public:
    static constexpr const char *kKey = "extInfos";
    static constexpr int kIndices = 128;

    explicit InformationItemExtensionInfos(QvxtObjectCache *cache);

    // "#" followed by the number; a text starting with "#" is its own key.
    static QString extensionKey(const QString &number);
    // Whom a request asks now: the user and the server's SOAP address.
    static QString currentSource();
    // The server settings changed: an answer or a kept list from another
    // server or user is dropped (the next query asks anew).
    static void serverChanged(QvxtObjectCache *cache);
    QString source() const { return m_source; }
    const QList<ExtensionInfo> &extensions() const { return m_list.extensions(); }
    const ExtensionInfo *lookup(const QString &number) const { return m_list.lookup(number); }
    const ExtensionInfoList &list() const { return m_list; }

  public slots:
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  private:
    ExtensionInfoList m_list;
    QString m_source; // currentSource() when the request was made
};

class InformationActionGetExtensionInfo : public QvxtObjectCacheAction
{
    Q_OBJECT
  public:
    InformationActionGetExtensionInfo(QvxtObjectCache *cache, const QString &extension)
        : QvxtObjectCacheAction(cache), m_extension(extension)
    {
    }

    ExtensionInfo exec();
    QList<ExtensionInfo> execAll();
    // Whether a list that names extensions is in (this answer or the last
    // one kept); without one execAll() is empty whatever the PBX has.
    bool known() const;

  private:
    // The list queries are answered from: the cache item's when its answer
    // named extensions, else the kept one from the item's server and user;
    // null when there is none.  With ask, a missing item is created (and
    // asks the server).
    const ExtensionInfoList *current(bool ask) const;

    QString m_extension;
};
