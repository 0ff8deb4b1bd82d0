#include "client/core/imagecollection.h"

#include <QDir>
#include <QFile>
#include <QHash>

static void initCollection()
{
    // The resource lives in a static library: register it explicitly.
    static const bool done = [] {
        Q_INIT_RESOURCE(jx_images);
        return true;
    }();
    (void)done;
}

QPixmap resourcePixmap(const QString &name, int size)
{
    return namedResourcePixmap(QStringLiteral("%1_%2.png").arg(size).arg(name));
}

QPixmap namedResourcePixmap(const QString &name)
{
    static QHash<QString, QPixmap> decoded;
    if (name.isEmpty())
        return QPixmap();
    auto it = decoded.constFind(name);
    if (it != decoded.constEnd())
        return *it;
    initCollection();
    const QString resource = QStringLiteral(":/images/") + name;
    if (QFile::exists(resource)) {
        QPixmap picture(resource, "PNG");
        decoded.insert(name, picture);
        return picture;
    }
    // Not in the collection: a file of that name in the working directory.
    if (QFile::exists(name))
        return QPixmap(name);
    return QPixmap();
}

int imageCollectionSize()
{
    initCollection();
    return int(QDir(QStringLiteral(":/images")).entryList(QDir::Files).size());
}
