// The client's own translator: a dictionary read from a binary language
// file ("pravik_<lang>.lng").  The file is an entry count and then entries
// of key and value, each a 16-bit big-endian length and ISO-8859-1 bytes;
// a key is "Class:source" or the source alone.  A lookup tries the class's
// entry, then the plain one; without either the toolkit shows the key.
//
// Keys above 63 bytes and values above 1023 bytes are skipped whole; a
// file that ends inside an entry keeps what was read before it.
#pragma once

#include <QHash>
#include <QString>
#include <QTranslator>

class QvxtTranslator : public QTranslator
{
    Q_OBJECT
  public:
    static constexpr int kMaxKey = 63;
    static constexpr int kMaxValue = 1023;

    explicit QvxtTranslator(QObject *parent = nullptr);

    bool load(const QString &fileName);
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return m_dictionary.isEmpty(); }
    int count() const { return static_cast<int>(m_dictionary.size()); }

    // Two letters from LANG; "en" when it is unset or "C".
    static QString languageCode();
    // base_<lang>.ext when it exists, else base_<fallback>.ext when that
    // exists, else base_en.ext unchecked.
    static QString localizedFileName(const QString &base, const QString &extension, const QString &fallback);
    static QString dataPath() { return QString(); }

  private:
    QHash<QString, QString> m_dictionary;
};
