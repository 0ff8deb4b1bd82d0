#include "client/contacts/delimitedtext.h"

#include <QIODevice>
#include <QStringDecoder>

namespace delimited
{

bool LineReader::next(QByteArray &line, bool &tooLong)
{
    line.clear();
    tooLong = false;
    m_crlf = false;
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
    // Files written on other systems end their lines with CR LF.  Whether
    // the CR ends a record or belongs to a quoted value that goes on is the
    // record reader's to tell: it is only reported here.
    m_crlf = ended && line.endsWith('\r');
    if (m_crlf)
        line.chop(1);
    if (line.size() > kMaxLine) {
        tooLong = true;
        line.clear();
    }
    ++m_lineNumber;
    return true;
}

namespace
{

// Windows-1252 in 0x80..0x9F; the five codes it leaves open keep their
// Latin-1 meaning (C1 controls).
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

bool decodeLocal(const QByteArray &bytes, QString &text)
{
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

QString decodeRecordText(const QByteArray &bytes)
{
    QString text;
    if (decodeLocal(bytes, text))
        return text;
    // Not valid in the local encoding: a file saved by a spreadsheet on
    // another system, whose 8-bit text is Windows-1252 (Latin-1 with
    // typographic marks and the euro sign in 0x80..0x9F).
    text.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t(byte));
    }
    return text;
}

bool RecordReader::next(Record &record)
{
    record = Record();
    QByteArray bytes;
    bool tooLong = false;
    if (!m_lines.next(bytes, tooLong))
        return false;
    record.line = m_lines.lineNumber();
    QString text = tooLong ? QString() : decodeRecordText(bytes);
    qsizetype size = bytes.size();
    bool ok = !tooLong;
    for (;;) {
        bool complete = true;
        if (ok)
            record.fields = split(text, m_separator, &complete);
        if (complete)
            break;
        // A quoted value goes on: the line break is part of it, CR and all.
        const QLatin1StringView lineBreak(m_lines.endedWithCrLf() ? "\r\n" : "\n");
        if (!m_lines.next(bytes, tooLong))
            break; // an open quote at the end of the file takes the rest
        size += bytes.size() + lineBreak.size();
        if (tooLong || size > kMaxLine) {
            ok = false;
            // The rest of the open field is skipped with the record.
            continue;
        }
        text += lineBreak + decodeRecordText(bytes);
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
