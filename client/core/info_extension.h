// The PBX's extensions by name and picture, kept in the object cache under
// the key "extInfos".  The first query of any kind asks the server once
// for all 128 subscriber indices (SOAP pbxGetExtInfos); until the answer
// is in, and when the call failed, every query gets a fallback record (the
// extension text as name, the default picture).  New names reach the
// client only when the cache is cleared and the next query asks again.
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

class InformationItemExtensionInfos : public QvxtObjectCacheItem
{
    Q_OBJECT
  public:
    static constexpr const char *kKey = "extInfos";
    static constexpr int kIndices = 128;

    explicit InformationItemExtensionInfos(QvxtObjectCache *cache);

    // "#" followed by the number; a text starting with "#" is its own key.
    static QString extensionKey(const QString &number);
    const QList<ExtensionInfo> &extensions() const { return m_extensions; }
    const ExtensionInfo *lookup(const QString &number) const;

  public slots:
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  private:
    QList<ExtensionInfo> m_extensions;
    QHash<QString, qsizetype> m_index; // key -> position in m_extensions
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
    // Whether the server's answer is in: until then, and after a failed
    // call, execAll() is empty whatever the PBX has.
    bool known() const;

  private:
    QString m_extension;
};
