// A field map: how the client's contact fields are named in a foreign
// delimited file (pairs "client name=foreign name", one a line), the
// separator that file uses, whether its first line names the columns, and
// whether columns match by name ("key") or by position ("pos").  The process
// holds one, currentFieldMap, loaded by the import and export window and
// read by its two pages.
//
// Map files come from outside: lines longer than the delimited-text bound
// or not decodable are ignored, and an empty separator is never used (";"
// stays in effect).
#pragma once

#include <QMap>
#include <QString>

class FieldMapFile
{
  public:
    FieldMapFile() { clear(); }

    // The first line of the file without its first six characters ("#info:");
    // an "#info_<language>:" line among the directives before the first
    // pair names the map in the user's language instead (LANG, as the
    // client's language files are chosen).  load() gives info() the same.
    static QString readInfo(const QString &path);

    void clear();
    // False, with the map cleared, when the file cannot be opened.
    bool load(const QString &path);

    int count() const { return m_count; }
    QString info() const { return m_info; }
    QString mode() const { return m_mode; }
    bool header() const { return m_header; }
    QString separator() const { return m_separator; }
    // "<tab>" stands for a TAB character; an empty text leaves ";".
    void setSeparator(const QString &separator);
    void setHeader(bool on) { m_header = on; }

    bool contains(const QString &name) const { return m_leftToRight.contains(name); }
    QString mapped(const QString &name) const { return m_leftToRight.value(name, name); }
    QString reverseMapped(const QString &name) const { return m_rightToLeft.value(name, name); }
    int indexOf(const QString &name) const { return m_indexOfLeft.value(name, -1); }
    QString leftAt(int i) const { return m_leftAt.value(i); }
    QString rightAt(int i) const { return m_rightAt.value(i); }

  private:
    QMap<QString, QString> m_leftToRight;
    QMap<QString, QString> m_rightToLeft;
    QMap<int, QString> m_leftAt;
    QMap<int, QString> m_rightAt;
    QMap<QString, int> m_indexOfLeft;
    QString m_info;
    QString m_separator;
    QString m_mode;
    int m_count = 0;
    bool m_header = true;
};

extern FieldMapFile currentFieldMap;
