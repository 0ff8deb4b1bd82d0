#include "client/contacts/delimitedtext.h"

#include <QIODevice>
#include <QStringDecoder>

namespace delimited
{

bool LineReader::next(QByteArray &line, bool &tooLong)
{
    line.clear();
    tooLong = false;
    if (m_device->atEnd())
        return false;
    char chunk[4096];
    bool any = false;
    bool ended = false;
    for (;;) {
        const qint64 n = m_device->readLine(chunk, sizeof chunk);
        if (n <= 0)
            break;
        any = true;
        ended = chunk[n - 1] == '\n';
        if (!tooLong) {
            line.append(chunk, ended ? n - 1 : n);
            // One byte over the bound may still be the CR of a CR LF.
            if (line.size() > kMaxLine + 1) {
                tooLong = true;
                line.clear();
            }
        }
        if (ended)
            break;
    }
    if (!any)
        return false;
    // Files written on other systems end their lines with CR LF; the CR
    // belongs to the terminator, not to the last field.
    if (ended && line.endsWith('\r'))
        line.chop(1);
    if (line.size() > kMaxLine) {
        tooLong = true;
        line.clear();
    }
    ++m_lineNumber;
    return true;
}

bool decodeLocal(const QByteArray &bytes, QString &text)
{
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool RecordReader::next(Record &record)
{
    record = Record();
    QByteArray bytes;
    bool tooLong = false;
    if (!m_lines.next(bytes, tooLong))
        return false;
    record.line = m_lines.lineNumber();
    QString text;
    qsizetype size = bytes.size();
    bool ok = !tooLong && decodeLocal(bytes, text);
    for (;;) {
        bool complete = true;
        if (ok)
            record.fields = split(text, m_separator, &complete);
        if (complete)
            break;
        if (!m_lines.next(bytes, tooLong))
            break; // an open quote at the end of the file takes the rest
        size += bytes.size() + 1;
        QString more;
        if (tooLong || size > kMaxLine || !decodeLocal(bytes, more)) {
            ok = false;
            // The rest of the open field is skipped with the record.
            continue;
        }
        text += QLatin1Char('\n') + more;
    }
    if (!ok) {
        record.refused = true;
        record.fields.clear();
    }
    return true;
}

QStringList split(const QString &record, const QString &separator, bool *complete)
{
    QStringList fields;
    if (complete)
        *complete = true;
    const QString sep = separator.isEmpty() ? QStringLiteral(";") : separator;
    qsizetype pos = 0;
    for (;;) {
        QString field;
        if (pos < record.size() && record[pos] == QLatin1Char('"')) {
            // Quoted: up to the closing quote, "" standing for one.
            qsizetype i = pos + 1;
            bool closed = false;
            while (i < record.size()) {
                if (record[i] == QLatin1Char('"')) {
                    if (i + 1 < record.size() && record[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                field += record[i++];
            }
            if (!closed && complete)
                *complete = false;
            const qsizetype next = record.indexOf(sep, i);
            field += record.mid(i, next < 0 ? -1 : next - i);
            fields.append(field);
            if (next < 0)
                break;
            pos = next + sep.size();
            continue;
        }
        const qsizetype next = record.indexOf(sep, pos);
        field = record.mid(pos, next < 0 ? -1 : next - pos);
        if (field.endsWith(QLatin1Char('"')))
            field.chop(1);
        fields.append(field);
        if (next < 0)
            break;
        pos = next + sep.size();
    }
    return fields;
}

QString quote(const QString &value, const QString &separator)
{
    // Any character of a longer separator counts: with "::" the fields "a:"
    // and ":b" written bare would read back as "a", "" and "b".
    const auto holdsSeparator = [&] {
        for (const QChar c : separator)
            if (value.contains(c))
                return true;
        return false;
    };
    const bool needs = holdsSeparator() || value.contains(QLatin1Char('"')) ||
                       value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
    if (!needs)
        return value;
    QString text = value;
    text.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace delimited
