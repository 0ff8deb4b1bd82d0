/*
 * Fills one hash from a length-prefixed file and answers text lookups from it, and picks names of
 * language-dependent files by the LANG variable. load() replaces the whole content, so translate()
 * sees only the file loaded last. The static functions use no dictionary and can run before
 * load(), for instance to find its file name.
 */
#include "client/core/qvxttranslator.h"

#include "client/core/clientlog.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

QvxtTranslator::QvxtTranslator(QObject *parent) : QTranslator(parent) {}

namespace
{

// The high byte comes first: 0x01 0x02 gives 258, and the range is 0 to 65535. Unsigned bytes keep
// values above 0x7f from turning negative. On a short read length keeps its old value.
bool readLength(QFile &file, int &length)
{
    unsigned char b[2];
    if (file.read(reinterpret_cast<char *>(b), 2) != 2)
        return false;
    length = (b[0] << 8) | b[1];
    return true;
}

} // namespace

bool QvxtTranslator::load(const QString &fileName)
{
    // Cleared before the open, so a failed load leaves an empty dictionary, not the former one.
    m_dictionary.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "loc_load: %s\n", std::strerror(errno ? errno : ENOENT));
        return false;
    }
    int count = 0;
    // True means that the file could be opened; one too short for its count is an empty
    // dictionary.
    if (!readLength(file, count))
        return true;
    for (int i = 0; i < count; ++i) {
        int keyLength = 0, valueLength = 0;
        if (!readLength(file, keyLength))
            break;
        const QByteArray key = file.read(keyLength);
        if (key.size() != keyLength || !readLength(file, valueLength)) {
            qCDebug(lcClient).noquote()
                << QStringLiteral("QvxtTranslator: %1 ends inside entry %2").arg(fileName).arg(i);
            break;
        }
        const QByteArray value = file.read(valueLength);
        if (value.size() != valueLength) {
            qCDebug(lcClient).noquote()
                << QStringLiteral("QvxtTranslator: %1 ends inside entry %2").arg(fileName).arg(i);
            break;
        }
        // Tested after both reads, so that the file already stands at the next entry when this one
        // is skipped.
        if (keyLength > kMaxKey || valueLength > kMaxValue) {
            qCDebug(lcClient).noquote()
                << QStringLiteral("QvxtTranslator: entry %1 of %2 too long, skipped").arg(i).arg(fileName);
            continue;
        }
        // A repeated key replaces the earlier value.
        m_dictionary.insert(QString::fromLatin1(key), QString::fromLatin1(value));
    }
    return true;
}

QString QvxtTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    const QString source = QString::fromUtf8(sourceText);
    // The two-argument arg() fills both places in one pass, so a "%1" inside the source text stays
    // as it is.
    auto it = m_dictionary.constFind(QStringLiteral("%1:%2").arg(QString::fromUtf8(context), source));
    if (it != m_dictionary.constEnd())
        return *it;
    it = m_dictionary.constFind(source);
    return it != m_dictionary.constEnd() ? *it : QString();
}

QString QvxtTranslator::languageCode()
{
    if (!qEnvironmentVariableIsSet("LANG"))
        return QStringLiteral("en");
    const QString lang = qEnvironmentVariable("LANG");
    if (lang == QStringLiteral("C"))
        return QStringLiteral("en");
    // "de_DE.UTF-8" gives "de".
    return lang.left(2);
}

QString QvxtTranslator::localizedFileName(const QString &base, const QString &extension,
                                          const QString &fallback)
{
    const QString format = QStringLiteral("%1_%2.%3");
    QString name = format.arg(base, languageCode(), extension);
    if (QFileInfo::exists(name))
        return name;
    name = format.arg(base, fallback, extension);
    if (QFileInfo::exists(name))
        return name;
    return format.arg(base, QStringLiteral("en"), extension);
}
