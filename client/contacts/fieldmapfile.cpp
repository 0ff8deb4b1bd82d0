#include "client/contacts/fieldmapfile.h"

#include "client/contacts/delimitedtext.h"

#include <QFile>

FieldMapFile currentFieldMap;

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
    return line.mid(6);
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
    while (reader.next(bytes, tooLong)) {
        QString line;
        if (tooLong || !delimited::decodeLocal(bytes, line))
            continue;
        if (line.startsWith(QLatin1String("#info:"))) {
            m_info = line.mid(6);
        } else if (line.startsWith(QLatin1String("#sep:"))) {
            setSeparator(line.mid(5));
        } else if (line.startsWith(QLatin1String("#mode:"))) {
            m_mode = line.mid(6);
        } else if (line.startsWith(QLatin1String("#header:"))) {
            m_header = line.mid(8).startsWith(QLatin1Char('1'));
        } else if (line.startsWith(QLatin1Char('#'))) {
            continue;
        } else {
            const QStringList parts = line.split(QLatin1Char('='), Qt::KeepEmptyParts);
            if (parts.size() != 2)
                continue;
            m_leftToRight.insert(parts[0], parts[1]);
            m_rightToLeft.insert(parts[1], parts[0]);
            m_leftAt.insert(m_count, parts[0]);
            m_rightAt.insert(m_count, parts[1]);
            m_indexOfLeft.insert(parts[0], m_count);
            ++m_count;
        }
    }
    return true;
}
