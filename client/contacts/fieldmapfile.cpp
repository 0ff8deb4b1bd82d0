/*
 * Parses map files line by line into lookup tables that answer by client name, by foreign name and
 * by position. Loading starts from clear(), so its defaults hold for whatever directives a file
 * leaves out, and each accepted pair goes into five tables under one running position. Reading a
 * title alone works on local variables and leaves the loaded map as it is.
 */
#include "client/contacts/fieldmapfile.h"

#include "client/contacts/delimitedtext.h"
#include "client/core/qvxttranslator.h"

#include <QFile>

FieldMapFile currentFieldMap;

namespace
{

// "#info_de:" and the like: the map's name in the user's language.
QString localInfoDirective()
{
    return QStringLiteral("#info_%1:").arg(QvxtTranslator::languageCode());
}

} // namespace

QString FieldMapFile::readInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    delimited::LineReader reader(&file);
    QByteArray bytes;
    bool tooLong = false;
    QString line;
    if (!reader.next(bytes, tooLong) || tooLong || !delimited::decodeLocal(bytes, line))
        return QString();
    const QString info = line.mid(6);
    // The directives that follow the first line may name the map in the
    // user's language; the pairs end them.
    const QString local = localInfoDirective();
    while (reader.next(bytes, tooLong)) {
        if (tooLong || !delimited::decodeLocal(bytes, line))
            continue;
        if (!line.startsWith(QLatin1Char('#')))
            break;
        // Returning here makes the first matching line win.
        if (line.startsWith(local))
            return line.mid(local.size());
    }
    return info;
}

void FieldMapFile::clear()
{
    m_leftToRight.clear();
    m_rightToLeft.clear();
    m_leftAt.clear();
    m_rightAt.clear();
    m_indexOfLeft.clear();
    m_info.clear();
    m_separator = QStringLiteral(";");
    m_mode = QStringLiteral("key");
    m_count = 0;
    m_header = true;
}

void FieldMapFile::setSeparator(const QString &separator)
{
    if (separator == QLatin1String("<tab>"))
        m_separator = QStringLiteral("\t");
    else if (!separator.isEmpty())
        m_separator = separator;
    else
        m_separator = QStringLiteral(";");
}

bool FieldMapFile::load(const QString &path)
{
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    delimited::LineReader reader(&file);
    QByteArray bytes;
    bool tooLong = false;
    const QString local = localInfoDirective();
    QString localInfo;
    bool pairs = false;
    while (reader.next(bytes, tooLong)) {
        QString line;
        if (tooLong || !delimited::decodeLocal(bytes, line))
            continue;
        if (line.startsWith(QLatin1String("#info:"))) {
            m_info = line.mid(6);
        } else if (!pairs && line.startsWith(local)) {
            // Kept apart from m_info until the loop ends, so that an "#info:" line further down
            // cannot replace it.
            localInfo = line.mid(local.size());
        } else if (line.startsWith(QLatin1String("#sep:"))) {
            setSeparator(line.mid(5));
        } else if (line.startsWith(QLatin1String("#mode:"))) {
            m_mode = line.mid(6);
        } else if (line.startsWith(QLatin1String("#header:"))) {
            // A value that does not start with "1", an empty one included, turns the header off;
            // without the directive it stays on from clear().
            m_header = line.mid(8).startsWith(QLatin1Char('1'));
        } else if (line.startsWith(QLatin1Char('#'))) {
            continue;
        } else {
            pairs = true;
            // "a=" splits into two parts and is kept with an empty foreign name; "a" gives one
            // part and "a=b=c" three, and both are passed over without using up a position.
            const QStringList parts = line.split(QLatin1Char('='), Qt::KeepEmptyParts);
            if (parts.size() != 2)
                continue;
            // A repeated name replaces the earlier entry in the name tables, while the position
            // tables keep both: "A=x" then "A=y" gives mapped("A") "y" and indexOf("A") 1, but
            // rightAt(0) is still "x".
            m_leftToRight.insert(parts[0], parts[1]);
            m_rightToLeft.insert(parts[1], parts[0]);
            m_leftAt.insert(m_count, parts[0]);
            m_rightAt.insert(m_count, parts[1]);
            m_indexOfLeft.insert(parts[0], m_count);
            ++m_count;
        }
    }
    if (!localInfo.isEmpty())
        m_info = localInfo;
    return true;
}
