/*
 * Serves names and pictures of extensions without waiting for the server. A query goes through
 * current(), which finds or creates the cache item; creating it sends the request, and the caller
 * gets an answer at once from whatever list is in by then, or a fallback record. When the reply
 * arrives, soapResult() fills the item's list, copies it to the kept one and announces the change,
 * so that views query again. Both lists carry the source they were asked from, and that text
 * decides whether a kept list may still answer.
 */
#include "client/core/info_extension.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

#include <QBuffer>
#include <QDebug>
#include <QImage>

// The "imagetype" member that toXmlrpc() writes is not read here: the picture format is recognised
// from the bytes themselves.
void ExtensionInfo::fromXmlrpc(XMLRPC_VALUE value, ExtensionInfo &record)
{
    QByteArray image;
    QString number;
    xmlrpcGetInt(xmlrpcMember(value, "ext"), record.ext);
    xmlrpcGetByteArray(xmlrpcMember(value, "image"), image);
    xmlrpcGetQString(xmlrpcMember(value, "name"), record.name);
    xmlrpcGetQString(xmlrpcMember(value, "number"), number);
    xmlrpcGetInt(xmlrpcMember(value, "type"), record.type);
    record.m_number = number;
    QImage decoded;
    // Bytes that do not decode show the default picture, like no picture.
    if (image.isEmpty() || !decoded.loadFromData(image))
        record.setPixmap(GlobalObjects::iconPixmap(QStringLiteral("0026"), 54));
    else
        record.setPixmap(QPixmap::fromImage(decoded));
}

// The picture goes out as PNG whatever format it came in. A record that got the default picture
// sends that one, so a reader cannot tell it from a picture of its own.
void ExtensionInfo::toXmlrpc(XMLRPC_VALUE value, const ExtensionInfo &record)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    record.m_picture.pixmap().toImage().save(&buffer, "PNG");
    xmlrpcSetInt(xmlrpcAddMember(value, "ext"), record.ext);
    xmlrpcSetByteArray(xmlrpcAddMember(value, "image"), png);
    xmlrpcSetString(xmlrpcAddMember(value, "imagetype"), "png");
    xmlrpcSetQString(xmlrpcAddMember(value, "name"), record.name);
    xmlrpcSetQString(xmlrpcAddMember(value, "number"), record.m_number);
    xmlrpcSetInt(xmlrpcAddMember(value, "type"), record.type);
}

// With name "Anna" and number "12" this gives "Anna (12)", or "Anna" without the number. A name
// equal to the number is shown once.
QString ExtensionInfo::label(bool withNumber) const
{
    // A fallback record has no number: it shows no empty brackets.
    if (name == m_number || m_number.isEmpty())
        withNumber = false;
    if (name.isEmpty())
        return m_number;
    // Only the bracket text goes through arg(), so a "%1" inside a name stays as it is.
    return withNumber ? name + QStringLiteral(" (%1)").arg(m_number) : name;
}

// The index holds positions, so it is rebuilt with every new list. When two records share a key,
// both stay in extensions() but lookup() finds the later one.
void ExtensionInfoList::assign(QList<ExtensionInfo> extensions)
{
    m_extensions = std::move(extensions);
    m_index.clear();
    m_index.reserve(m_extensions.size());
    for (qsizetype i = 0; i < m_extensions.size(); ++i)
        m_index.insert(InformationItemExtensionInfos::extensionKey(m_extensions[i].number()), i);
}

// The pointer leads into m_extensions and is valid only until the next assign() or the end of this
// list.
const ExtensionInfo *ExtensionInfoList::lookup(const QString &number) const
{
    auto it = m_index.constFind(InformationItemExtensionInfos::extensionKey(number));
    return it == m_index.constEnd() ? nullptr : &m_extensions[*it];
}

const ExtensionInfosKept *ExtensionInfosKept::find(const QvxtObjectCache *cache)
{
    return cache ? cache->findChild<ExtensionInfosKept *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// An existing object is refilled rather than replaced, so the cache holds one kept list at a time.
// List and source change together, since the source tells whom the list may answer for.
void ExtensionInfosKept::keep(QvxtObjectCache *cache, const ExtensionInfoList &list, const QString &source)
{
    auto *kept = cache->findChild<ExtensionInfosKept *>(QString(), Qt::FindDirectChildrenOnly);
    if (!kept)
        kept = new ExtensionInfosKept(cache);
    kept->list = list;
    kept->source = source;
}

// Pointers obtained from find() or from the kept list are invalid afterwards. Without a kept list
// the delete gets null and does nothing.
void ExtensionInfosKept::drop(QvxtObjectCache *cache)
{
    if (!cache)
        return;
    qCDebug(lcClient) << "info_extension: kept list dropped";
    delete cache->findChild<ExtensionInfosKept *>(QString(), Qt::FindDirectChildrenOnly);
}

// The source is recorded before the request goes out, so a reply that arrives after a change of
// settings is still labelled with the server and user that were asked.
InformationItemExtensionInfos::InformationItemExtensionInfos(QvxtObjectCache *cache)
    : QvxtObjectCacheItem(cache, QLatin1String(kKey)), m_source(currentSource())
{
    auto *client = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("pbxGetExtInfos"), this);
    xmlrpcSetQString(client->param("sid"), GlobalObjects::sessionId());
    XMLRPC_VALUE exts = client->param("exts");
    // Values can only be added to a vector, so the type is set before the loop.
    XMLRPC_SetIsVector(exts, xmlrpc_vector_array);
    for (int i = 1; i <= kIndices; ++i)
        XMLRPC_AddValueToVector(exts, XMLRPC_CreateValueInt(nullptr, i));
    client->call();
}

// "12" and "#12" both become "#12" and so find the same record; an empty number becomes "#".
QString InformationItemExtensionInfos::extensionKey(const QString &number)
{
    return number.startsWith(u'#') ? number : u'#' + number;
}

// The session id is not part of it, so a new session of the same user at the same address keeps
// the list usable.
QString InformationItemExtensionInfos::currentSource()
{
    return GlobalObjects::serverUser() + u'@' + GlobalObjects::soapUrl().toString();
}

void InformationItemExtensionInfos::serverChanged(QvxtObjectCache *cache)
{
    if (!cache)
        return;
    const QString source = currentSource();
    const ExtensionInfosKept *kept = ExtensionInfosKept::find(cache);
    // Worked out before the drop, because kept points to a deleted object after it.
    const bool keptForeign = kept && kept->source != source;
    if (keptForeign)
        ExtensionInfosKept::drop(cache);
    const auto *item = qobject_cast<InformationItemExtensionInfos *>(cache->find(QLatin1String(kKey)));
    // Either way the views ask again (a cleared key announces itself).
    if (item && item->source() != source)
        cache->clearCacheForKey(QLatin1String(kKey));
    else if (keptForeign)
        cache->signalUpdate();
}

void InformationItemExtensionInfos::soapResult(QvxtSoapClient *client)
{
    qCDebug(lcClient) << "info_extension: soapResult";
    QList<ExtensionInfo> extensions;
    XMLRPC_VALUE array = client->resultData();
    if (XMLRPC_GetValueType(array) == xmlrpc_vector) {
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(array); v; v = XMLRPC_VectorNext(array)) {
            ExtensionInfo record;
            ExtensionInfo::fromXmlrpc(v, record);
            extensions.append(record);
        }
    }
    m_list.assign(std::move(extensions));
    // The local list has been moved from by now, so m_list is asked. An empty answer must not
    // overwrite the kept list.
    if (!m_list.extensions().isEmpty() && cache())
        ExtensionInfosKept::keep(cache(), m_list, m_source);
    // current() accepts the item's list only in state 1, so the list is in place before the state
    // is set and the change announced.
    setState(1);
    cache()->markChanged(QStringLiteral("extension"));
}

// State 1 is not set here, so current() passes over the item and a kept list goes on answering. As
// long as the cache finds the item, queries send no second request.
void InformationItemExtensionInfos::soapFault(QvxtSoapClient *)
{
    // Fallback records until the cache drops the item.
}

// The result points into the item or the kept object, so callers copy what they need before either
// can be cleared or refilled.
const ExtensionInfoList *InformationActionGetExtensionInfo::current(bool ask) const
{
    if (!m_cache)
        return nullptr;
    const auto *item = qobject_cast<InformationItemExtensionInfos *>(
        m_cache->find(QLatin1String(InformationItemExtensionInfos::kKey)));
    if (!item && ask)
        item = new InformationItemExtensionInfos(m_cache);
    if (item && item->state() == 1 && !item->extensions().isEmpty())
        return &item->list();
    const ExtensionInfosKept *kept = ExtensionInfosKept::find(m_cache);
    // Without an item there is no source to compare, and the kept list is taken as it is;
    // serverChanged() removes a foreign one in that case.
    if (kept && item && kept->source != item->source()) {
        // Another server's or user's extensions are no answer for this one.
        ExtensionInfosKept::drop(m_cache);
        return nullptr;
    }
    return kept ? &kept->list : nullptr;
}

// Returns a copy, which stays valid when the list is replaced. The fallback's number is left empty
// on purpose: label() then adds no brackets. Text "12" gives ext 12, "#12" gives 0.
ExtensionInfo InformationActionGetExtensionInfo::exec()
{
    if (const ExtensionInfoList *list = current(true))
        if (const ExtensionInfo *found = list->lookup(m_extension))
            return *found;
    ExtensionInfo fallback;
    fallback.setPixmap(GlobalObjects::iconPixmap(QStringLiteral("0026"), 54));
    bool ok = false;
    const int number = m_extension.toInt(&ok, 10);
    fallback.ext = ok ? number : 0;
    fallback.name = m_extension;
    return fallback;
}

QList<ExtensionInfo> InformationActionGetExtensionInfo::execAll()
{
    const ExtensionInfoList *list = current(true);
    return list ? list->extensions() : QList<ExtensionInfo>();
}

// Passes false, so that a mere check never creates an item or sends a request.
bool InformationActionGetExtensionInfo::known() const
{
    return current(false) != nullptr;
}

// ------------------------------------------------ GlobalObjects helpers

QString GlobalObjects::extensionLabel(const QString &extension, bool withNumber)
{
    // Returns before any query, so a bare "#" does not trigger a request.
    if (extension == QLatin1String("#"))
        return QString();
    return InformationActionGetExtensionInfo(objectCache, extension).exec().label(withNumber);
}

QPixmap GlobalObjects::extensionPixmap(const QString &extension, int size)
{
    return InformationActionGetExtensionInfo(objectCache, extension).exec().pixmap(size);
}

QList<ExtensionInfo> GlobalObjects::extensionInfos()
{
    // execAll() does not use the extension text, so an empty one will do.
    return InformationActionGetExtensionInfo(objectCache, QString()).execAll();
}
