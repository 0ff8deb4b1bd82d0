// Streaming readers of line-oriented directory text: QvxtLDIF for the LDIF
// that ldapsearch prints, QvxtVCard for vCard files.  Both rest on one
// character-level tokenizer that cuts the text into name/value tokens and
// keeps its state between appends, so text may arrive in pieces cut
// anywhere.  The readers never report an error: text that does not fit
// yields odd tokens or records, never a failure.
//
// Tokenizer rules: a name runs up to the first colon; one blank after it
// is dropped; a second colon marks a base64 value.  A line that starts
// with a blank continues the value without that blank.  In a value a
// backslash and the two characters after it stand for the character with
// that hexadecimal code.  A "#" at the start of a line skips the line.  In
// vCard mode (UTF-8 mode off) a quoted-printable value whose line ends in
// "=" (a soft line break, as vCard 2.1 writers fold long values) goes on
// with the next line; the "=" and the line break vanish.
//
// Decoding: in UTF-8 mode (LDIF) every character of a value counts as one
// byte and the bytes are read as UTF-8, so the stream should deliver one
// character per byte (Latin-1); base64 values are read as UTF-8, or in the
// local 8-bit encoding when UTF-8 mode is off (vCard, whose values pass
// unchanged otherwise).  Names are always read as UTF-8 bytes.
//
// Bounds: a name or value keeps at most kMaxText characters; the rest of
// an oversized one is dropped.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QTextStream;

// One record: keys are upper-cased attribute names (LDIF) or property
// names with their parameters (vCard).  A name that comes again within one
// record is stored under the name followed by ";ENTRY=" and the first free
// counter from 0, so that every value of a multi-valued attribute is kept.
// Receivers copy what they keep: the reader empties the record right after
// the signal.
using QvxtLDIFRecord = QMap<QString, QString>;

class QvxtLDIFTokenizer : public QObject
{
    Q_OBJECT
  public:
    static constexpr qsizetype kMaxText = 1024 * 1024;

    explicit QvxtLDIFTokenizer(bool utf8);

  public slots:
    void append(QTextStream &stream);
    // Ends the input: a value being read is emitted.
    void done();

  signals:
    void token(const QString &attribute, const QString &value);

  private:
    void feed(QChar c);
    void collect(QChar c);
    void takePendingEscape();
    void emitToken();
    QString decodeBytes(const QString &text) const;

    int m_state = 0; // 0 name, 1 after the name's colon, 2 value
    bool m_utf8;
    bool m_base64 = false;
    bool m_quotedPrintable = false;
    bool m_lineStart = true;
    bool m_comment = false;
    int m_escape = -1; // escape digits still to come; -1 none pending
    QString m_text;
    QString m_name;
    QString m_value;
    QString m_escapeDigits;
};

class QvxtLDIF : public QObject
{
    Q_OBJECT
  public:
    explicit QvxtLDIF(QObject *parent = nullptr, const char *name = nullptr);
    ~QvxtLDIF() override;

    QString version() const;
    // On (the default) tokens before the version line are ignored, as in the
    // output of ldapsearch.  Off, entries are read from the first token on
    // and a version line before them is still taken as the version: files
    // written without one (ldapsearch -LLL) are read whole.
    void setWaitForVersion(bool wait);

    // The values stored under an attribute key, in the order of the input.
    static QStringList values(const QvxtLDIFRecord &record, const QString &key);

  public slots:
    void done();
    void append(QTextStream &stream);
    void token(const QString &attribute, const QString &value);

  signals:
    void record(QvxtLDIFRecord &record);

  private:
    QString repeatKey(const QString &key);

    struct Private;
    std::unique_ptr<Private> d;
};

class QvxtVCard : public QObject
{
    Q_OBJECT
  public:
    QvxtVCard();
    ~QvxtVCard() override;

    QString version() const;

  public slots:
    void append(QTextStream &stream);
    void done();
    void token(const QString &attribute, const QString &value);

  signals:
    void record(QvxtLDIFRecord &record);

  private:
    struct Private;
    std::unique_ptr<Private> d;
};
