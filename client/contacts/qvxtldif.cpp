#include "client/contacts/qvxtldif.h"

#include <QHash>
#include <QTextStream>

extern "C" {
#include <base64.h>
}

namespace
{

// One byte per character; a character beyond Latin-1 cannot be one byte and
// keeps its UTF-8 form, so that it survives the UTF-8 reading.
QByteArray narrow(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() < 256)
            bytes += char(c.unicode());
        else
            bytes += QString(c).toUtf8();
    }
    return bytes;
}

// Only alphabet characters and "=" reach the decoder: it skips the others
// itself, but indexes its table with signed bytes.
QByteArray decodeBase64(const QString &text)
{
    QByteArray ascii;
    ascii.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' ||
            u == u'/' || u == u'=')
            ascii += char(u);
    }
    buffer_st buffer;
    base64_decode(&buffer, ascii.constData(), int(ascii.size()));
    QByteArray bytes(buffer.data, buffer.offset);
    buffer_delete(&buffer);
    return bytes;
}

// vCard names the encoding as a parameter word of its own or as
// "ENCODING=QUOTED-PRINTABLE".
bool isQuotedPrintable(const QString &name)
{
    const QStringList words = name.split(u';', Qt::SkipEmptyParts);
    for (const QString &w : words) {
        const QString upper = w.trimmed().toUpper();
        if (upper == QLatin1String("QUOTED-PRINTABLE") || upper == QLatin1String("ENCODING=QUOTED-PRINTABLE"))
            return true;
    }
    return false;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

// ------------------------------------------------------------- tokenizer

QvxtLDIFTokenizer::QvxtLDIFTokenizer(bool utf8) : m_utf8(utf8) {}

void QvxtLDIFTokenizer::append(QTextStream &stream)
{
    QChar c;
    while (!stream.atEnd()) {
        stream >> c;
        feed(c);
    }
}

void QvxtLDIFTokenizer::collect(QChar c)
{
    if (m_text.size() < kMaxText)
        m_text += c;
}

void QvxtLDIFTokenizer::takePendingEscape()
{
    if (m_escape != 0)
        return;
    // Digits count as far as they are hexadecimal ("4G" is 4); none at all
    // gives the replacement character.
    int code = -1;
    for (QChar d : std::as_const(m_escapeDigits)) {
        const int v = hexDigit(d);
        if (v < 0)
            break;
        code = (code < 0 ? 0 : code * 16) + v;
    }
    collect(code < 0 ? QChar(QChar::ReplacementCharacter) : QChar(char16_t(code)));
    m_escape = -1;
}

void QvxtLDIFTokenizer::feed(QChar c)
{
    if (m_comment) {
        if (c == u'\n')
            m_comment = false;
        return;
    }
    switch (m_state) {
    case 0:
        // Comment and empty lines before a name have no meaning: the line
        // after them starts fresh, so that every leading comment is skipped.
        if (c == u'#' && m_lineStart) {
            m_comment = true;
            break;
        } else if ((c == u'\n' || c == u'\r') && m_lineStart && m_text.isEmpty()) {
            break;
        } else if (c == u':') {
            m_name = m_text;
            m_base64 = false;
            m_quotedPrintable = !m_utf8 && isQuotedPrintable(m_name);
            m_text.clear();
            m_state = 1;
        } else {
            collect(c);
        }
        m_lineStart = false;
        break;
    case 1:
        if (c == u'\r') {
        } else if (c == u'\n') {
            m_lineStart = true;
            m_state = 2;
        } else if (c == u' ') {
            m_state = 2;
        } else if (c == u':') {
            m_base64 = true;
        } else {
            m_state = 2;
            collect(c);
        }
        break;
    default:
        if (c == u' ' && m_lineStart) {
            m_lineStart = false;
        } else if (c == u' ') {
            takePendingEscape();
            collect(c);
        } else if (c == u'\n') {
            // A quoted-printable soft line break: "=" ends the line and the
            // value goes on at the start of the next one.
            if (m_quotedPrintable && m_escape < 0 && m_text.endsWith(u'='))
                m_text.chop(1);
            else
                m_lineStart = true;
        } else if (c == u'\r') {
        } else if (c == u'#' && m_lineStart) {
            m_comment = true;
        } else if (c == u'#') {
            takePendingEscape();
            collect(c);
        } else if (c == u'\\') {
            // A finished escape keeps its place before the next one.
            takePendingEscape();
            m_escapeDigits.clear();
            m_escape = 2;
        } else {
            if (m_escape > 0) {
                m_escapeDigits += c;
                --m_escape;
                return;
            }
            takePendingEscape();
            if (m_lineStart) {
                m_value = m_text;
                m_text.clear();
                emitToken();
                m_lineStart = false;
                m_state = 0;
            }
            collect(c);
        }
        break;
    }
}

void QvxtLDIFTokenizer::done()
{
    if (m_state != 2)
        return;
    takePendingEscape();
    m_escape = -1;
    m_value = m_text;
    m_text.clear();
    emitToken();
}

QString QvxtLDIFTokenizer::decodeBytes(const QString &text) const
{
    if (m_base64) {
        const QByteArray bytes = decodeBase64(text);
        return m_utf8 ? QString::fromUtf8(bytes) : QString::fromLocal8Bit(bytes);
    }
    return m_utf8 ? QString::fromUtf8(narrow(text)) : text;
}

void QvxtLDIFTokenizer::emitToken()
{
    emit token(QString::fromUtf8(narrow(m_name)), decodeBytes(m_value));
}

// ------------------------------------------------------------------ LDIF

struct QvxtLDIF::Private {
    int state = 0; // 0 waiting for the version line, 1 collecting entries
    bool waitForVersion = true;
    QvxtLDIFTokenizer tokenizer{true};
    QString version;
    QvxtLDIFRecord record;
    // Per attribute, the lowest ";ENTRY=" counter that may still be free.
    QHash<QString, int> nextEntry;
};

QvxtLDIF::QvxtLDIF(QObject *parent, const char *name) : QObject(parent), d(std::make_unique<Private>())
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    connect(&d->tokenizer, &QvxtLDIFTokenizer::token, this, &QvxtLDIF::token);
}

QvxtLDIF::~QvxtLDIF() = default;

QString QvxtLDIF::version() const
{
    return d->version;
}

void QvxtLDIF::setWaitForVersion(bool wait)
{
    d->waitForVersion = wait;
}

void QvxtLDIF::done()
{
    d->tokenizer.done();
    if (!d->record.isEmpty()) {
        emit record(d->record);
        d->record.clear();
    }
    d->nextEntry.clear();
    d->state = 0;
}

void QvxtLDIF::append(QTextStream &stream)
{
    d->tokenizer.append(stream);
}

void QvxtLDIF::token(const QString &attribute, const QString &value)
{
    const QString key = attribute.toUpper();
    if (d->state == 0) {
        if (key == QLatin1String("VERSION")) {
            d->version = value;
            d->state = 1;
            return;
        }
        if (d->waitForVersion)
            return;
        d->state = 1;
    }
    if (key == QLatin1String("DN") && !d->record.isEmpty()) {
        emit record(d->record);
        d->record.clear();
        d->nextEntry.clear();
    }
    d->record.insert(repeatKey(key), value);
}

QString QvxtLDIF::repeatKey(const QString &key)
{
    if (!d->record.contains(key))
        return key;
    int &n = d->nextEntry[key];
    const QString prefix = key + QStringLiteral(";ENTRY=");
    while (d->record.contains(prefix + QString::number(n)))
        ++n;
    return prefix + QString::number(n);
}

QStringList QvxtLDIF::values(const QvxtLDIFRecord &record, const QString &key)
{
    QStringList out;
    auto it = record.constFind(key);
    if (it == record.cend())
        return out;
    out << it.value();
    const QString prefix = key + QStringLiteral(";ENTRY=");
    for (int n = 0; (it = record.constFind(prefix + QString::number(n))) != record.cend(); ++n)
        out << it.value();
    return out;
}

// ----------------------------------------------------------------- vCard

struct QvxtVCard::Private {
    int state = 0; // 0 waiting for BEGIN, 1 inside a card
    QvxtLDIFTokenizer tokenizer{false};
    QString version;
    QvxtLDIFRecord record;
    // Per property text, the lowest ";ENTRY=" counter that may still be
    // free: keys are only added within a card, so the search for the
    // first free counter resumes there instead of at 0.
    QHash<QString, int> nextEntry;
};

QvxtVCard::QvxtVCard() : d(std::make_unique<Private>())
{
    connect(&d->tokenizer, &QvxtLDIFTokenizer::token, this, &QvxtVCard::token);
}

QvxtVCard::~QvxtVCard() = default;

QString QvxtVCard::version() const
{
    return d->version;
}

void QvxtVCard::append(QTextStream &stream)
{
    d->tokenizer.append(stream);
}

void QvxtVCard::done()
{
    d->tokenizer.done();
    if (!d->record.isEmpty()) {
        emit record(d->record);
        d->record.clear();
    }
    d->nextEntry.clear();
    d->state = 0;
}

void QvxtVCard::token(const QString &attribute, const QString &value)
{
    const QString upper = attribute.toUpper();
    if (d->state == 0) {
        if (upper == QLatin1String("BEGIN")) {
            d->state = 1;
            d->version.clear();
        }
        return;
    }
    if (upper == QLatin1String("VERSION")) {
        d->version = value;
        return;
    }
    if (upper == QLatin1String("END")) {
        if (!d->record.isEmpty()) {
            emit record(d->record);
            d->record.clear();
        }
        d->nextEntry.clear();
        d->state = 0;
        return;
    }
    QString key = attribute;
    if (d->record.contains(key)) {
        int &n = d->nextEntry[attribute];
        const QString prefix = attribute + QStringLiteral(";ENTRY=");
        while (d->record.contains(prefix + QString::number(n)))
            ++n;
        key = prefix + QString::number(n);
    }
    d->record.insert(key, value);
}
