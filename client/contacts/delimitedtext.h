// Delimited text as contact import and export read and write it: files in
// the local 8-bit encoding (a record's line not valid there is read as
// Windows-1252, as spreadsheets on other systems save it), lines ending
// with a line feed (read also with CR LF), fields split at every separator
// with empty fields kept.  Files come from outside: a line is read with a
// bounded length, and a field that starts with a double quote runs to its
// closing quote ("" inside stands for one), so values holding the
// separator, a quote or a line break survive a round trip.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

namespace delimited
{

constexpr qsizetype kMaxLine = 64 * 1024;

// Reads physical lines of at most kMaxLine bytes, without their terminator
// (a line feed, or a carriage return and a line feed); a longer line is
// consumed whole and reported as too long.
class LineReader
{
  public:
    explicit LineReader(QIODevice *device) : m_device(device) {}
    // False at the end of the input.
    bool next(QByteArray &line, bool &tooLong);
    // The 1-based number of the line last read.
    int lineNumber() const { return m_lineNumber; }
    // Whether the line last read ended with CR LF (the CR is not in it).
    bool endedWithCrLf() const { return m_crlf; }

  private:
    QIODevice *m_device;
    int m_lineNumber = 0;
    bool m_crlf = false;
};

// One record: its first line's number, its fields, and whether it is usable
// (not too long).
struct Record {
    int line = 0;
    QStringList fields;
    bool refused = false;
};

// Reads records: a quoted field left open at a line's end continues on the
// next line, keeping that line's break (LF or CR LF) in the value; the
// record is bounded by kMaxLine as a whole.
class RecordReader
{
  public:
    RecordReader(QIODevice *device, const QString &separator) : m_lines(device), m_separator(separator) {}
    bool next(Record &record);

  private:
    LineReader m_lines;
    QString m_separator;
};

// Text of a line in the local 8-bit encoding; false when not decodable.
bool decodeLocal(const QByteArray &bytes, QString &text);
// Text of a record's line: in the local 8-bit encoding, or as Windows-1252
// when the bytes are not valid there.
QString decodeRecordText(const QByteArray &bytes);
// Splits at every separator; complete is false while a quoted field is open.
// Unquoted fields lose one leading and one trailing double quote.
QStringList split(const QString &record, const QString &separator, bool *complete = nullptr);
// The field as written: in double quotes, inner quotes doubled, when it holds
// any character of the separator, a double quote or a line break; else
// unchanged.
QString quote(const QString &value, const QString &separator);

} // namespace delimited
