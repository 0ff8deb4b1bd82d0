/*
 * Converts between vCard text and contacts in both directions. For reading, parse builds a
 * temporary object whose constructor feeds the stream to a QvxtVCard; the record signal brings
 * each card to vcard, which interprets the property names through kWords and appends one contact
 * to the caller's list. For writing, write turns types and kinds back into property names through
 * two smaller tables and sends the lines through writeProperty. Both directions share the
 * quoted-printable rules, so what encodeQuotedPrintable produces is restored by
 * decodeQuotedPrintable.
 */
#include "client/contacts/contactobjectvcardparse.h"

#include "client/core/globalobjects.h"

#include <QTextStream>

namespace
{

// One recognised word of a property name: attribute says which of the three settings in vcard it
// changes, and value is the new setting for a type or kind.
struct Word {
    const char *word;
    enum { Type, Kind, Encoding } attribute;
    const char *value;
};

// Words are compared whole and in upper case, so "FN" does not match "N" and is skipped. The
// encoding is listed with and without its "ENCODING=" prefix because both spellings occur in vCard
// 2.1.
constexpr Word kWords[] = {
    {"ORG", Word::Type, "company"},
    {"N", Word::Type, "name"},
    {"TITLE", Word::Type, "title"},
    {"TEL", Word::Type, "fon"},
    {"CELL", Word::Type, "mobile"},
    {"FAX", Word::Type, "fax"},
    {"URL", Word::Type, "web"},
    {"EMAIL", Word::Type, "email"},
    {"ADR", Word::Type, "adr"},
    {"WORK", Word::Kind, "business"},
    {"PREF", Word::Kind, "business"},
    {"HOME", Word::Kind, "private"},
    {"ENCODING=QUOTED-PRINTABLE", Word::Encoding, "qp"},
    {"QUOTED-PRINTABLE", Word::Encoding, "qp"},
};

struct Mapping {
    const char *from;
    const char *to;
};

// The more special word comes last: on reading, "TEL;CELL" first sets "fon" and then "mobile", and
// the last one stays.
constexpr Mapping kTypeProperty[] = {
    {"mobile", "TEL;CELL"}, {"fax", "TEL;FAX"}, {"fon", "TEL"},
    {"email", "EMAIL"},     {"web", "URL"},     {"info", "NOTE"},
};

constexpr Mapping kKindParameter[] = {{"business", "WORK"}, {"private", "HOME"}};

// The array size is deduced from the table, so rows can be added without changing a count. A key
// without a row gives an empty string.
template <size_t N> QString lookup(const Mapping (&table)[N], const QString &key)
{
    for (const Mapping &m : table)
        if (key == QLatin1String(m.from))
            return QLatin1String(m.to);
    return QString();
}

// Returns -1 for a character that is no hexadecimal digit, which the decoder uses to leave such an
// escape as text.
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

// Quoted-printable escapes give bytes; a value marked CHARSET=UTF-8 (as
// phones write umlauts) reads them as UTF-8.  Text the stream has already
// decoded beyond Latin-1 stays as it is.
QString utf8Bytes(const QString &value)
{
    QByteArray bytes;
    bytes.reserve(value.size());
    for (QChar c : value) {
        // A character above 0xff cannot be a single byte, so the text was decoded earlier and a
        // second decoding would damage it.
        if (c.unicode() > 0xff)
            return value;
        bytes += char(c.unicode());
    }
    return QString::fromUtf8(bytes);
}

bool needsQuotedPrintable(const QString &value)
{
    return value.contains(u'\r') || value.contains(u'\n');
}

// "=" must be escaped along with the line ends, or the reader would take it for the start of an
// escape: "a=b" followed by LF becomes "a=3Db=0A".
QString encodeQuotedPrintable(const QString &value)
{
    QString out;
    for (QChar c : value) {
        if (c == u'=')
            out += QStringLiteral("=3D");
        else if (c == u'\r')
            out += QStringLiteral("=0D");
        else if (c == u'\n')
            out += QStringLiteral("=0A");
        else
            out += c;
    }
    return out;
}

// One property line: name, parameters, value; quoted-printable only when
// the value would otherwise break the line.
void writeProperty(QTextStream &out, const QString &property, const QString &value)
{
    // A value such as "a=b" without a line end goes out plain; it carries no encoding word, so the
    // reader does not try to decode its "=".
    if (needsQuotedPrintable(value))
        out << property << ";ENCODING=QUOTED-PRINTABLE:" << encodeQuotedPrintable(value) << "\r\n";
    else
        out << property << ':' << value << "\r\n";
}

} // namespace

ContactObjectVCardParse::ContactObjectVCardParse(QTextStream &stream, QList<ContactObject> &contacts)
    : m_contacts(&contacts)
{
    QvxtVCard reader;
    // Reader and receiver live in the same thread, so the slot runs directly inside the emit and
    // the record reference stays valid during it.
    connect(&reader, &QvxtVCard::record, this, &ContactObjectVCardParse::vcard);
    reader.append(stream);
    reader.done();
}

void ContactObjectVCardParse::parse(QTextStream &stream, QList<ContactObject> &contacts)
{
    // The constructor does all the work; the temporary is destroyed at the end of this statement,
    // with the contacts already in the list.
    ContactObjectVCardParse(stream, contacts);
}

QString ContactObjectVCardParse::decodeQuotedPrintable(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // An escape cut short by the value's end (a soft line break, or a
        // value broken inside an escape) stands for nothing.
        if (value[i] == u'=' && i + 2 >= value.size())
            break;
        if (value[i] == u'=') {
            const int high = hexDigit(value[i + 1]);
            const int low = hexDigit(value[i + 2]);
            if (high >= 0 && low >= 0) {
                // "M=C3=BCller" gives the characters 0xC3 and 0xBC here, not yet an umlaut;
                // utf8Bytes joins them to one "ü" when the property is marked as UTF-8.
                out += QChar(char16_t(high * 16 + low));
                // Skips the two digits; the loop's own step passes the "=".
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

void ContactObjectVCardParse::vcard(QvxtLDIFRecord &record)
{
    ContactObject contact(false, QStringLiteral("vcard"));
    contact.setPicture(GlobalObjects::pixmap(QStringLiteral("vcard.png")));
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        QString type;
        // Stays in force for a property that names no kind.
        QString kind = QStringLiteral("business");
        bool quotedPrintable = false;
        bool utf8 = false;
        // "TEL;HOME;FAX" ends as type "fax" and kind "private": words are applied from left to
        // right and a later one overrides an earlier one of the same attribute.
        const QStringList words = it.key().split(u';', Qt::SkipEmptyParts);
        for (const QString &w : words) {
            const QString upper = w.toUpper();
            if (upper == QLatin1String("CHARSET=UTF-8"))
                utf8 = true;
            for (const Word &entry : kWords) {
                if (upper != QLatin1String(entry.word))
                    continue;
                if (entry.attribute == Word::Type)
                    type = QLatin1String(entry.value);
                else if (entry.attribute == Word::Kind)
                    kind = QLatin1String(entry.value);
                else
                    quotedPrintable = true;
            }
        }
        QString value = quotedPrintable ? decodeQuotedPrintable(it.value()) : it.value();
        // Must follow the quoted-printable step, since that step produces the bytes. Values
        // without escapes were decoded by the stream and are left alone.
        if (quotedPrintable && utf8)
            value = utf8Bytes(value);
        if (type.isEmpty())
            continue;
        if (type == QLatin1String("company")) {
            // Keeps the part before the first ";": "Acme;Sales" gives "Acme".
            contact.company = value.section(u';', 0, 0);
        } else if (type == QLatin1String("title")) {
            contact.title = value.section(u';', 0, 0);
        } else if (type == QLatin1String("name")) {
            // A comma takes precedence over ";", and a space is the last resort: "Abel;Eva",
            // "Abel, Eva" and "Abel Eva" all give name "Abel" and first name "Eva".
            const QChar separator = value.contains(u',') ? u',' : value.contains(u';') ? u';' : u' ';
            const QStringList pieces = value.split(separator, Qt::SkipEmptyParts);
            if (!pieces.isEmpty())
                contact.name = pieces[0].trimmed();
            if (pieces.size() > 1)
                contact.firstname = pieces[1].trimmed();
        } else if (type == QLatin1String("adr")) {
            // Empty parts are kept because the position decides the meaning: in ";;Main St
            // 1;Town;;12345;" the street is part 2 and the zip part 5. piece() returns an empty
            // string when the value has fewer parts.
            const QStringList pieces = value.split(u';');
            auto piece = [&pieces](int i) { return i < pieces.size() ? pieces[i] : QString(); };
            Address address;
            address.street = piece(2);
            address.city = piece(3);
            address.province = piece(4);
            address.zip = piece(5);
            address.country = piece(6);
            address.kind = kind;
            contact.addresses.append(address);
        } else {
            contact.addComm(value, true, type, kind, QString(), 0, 0);
        }
    }
    m_contacts->append(contact);
}

void ContactObjectVCardParse::write(QTextStream &out, const QList<ContactObject> &contacts)
{
    for (const ContactObject &c : contacts) {
        out << "BEGIN:VCARD\r\n";
        out << "VERSION:2.1\r\n";
        writeProperty(out, QStringLiteral("N"), c.name + u';' + c.firstname);
        // Written for other programs; vcard does not read it back and takes the name from N.
        writeProperty(out, QStringLiteral("FN"), c.firstname + u' ' + c.name);
        writeProperty(out, QStringLiteral("ORG"), c.company);
        for (const Communication &comm : c.communications) {
            const QString property =
                lookup(kTypeProperty, comm.type) + u';' + lookup(kKindParameter, comm.kind);
            writeProperty(out, property,
                          comm.isPhoneNumber() ? GlobalObjects::canonicalNumber(comm.number) : comm.number);
        }
        // The two leading semicolons leave parts 0 and 1 empty, which puts the street at part 2,
        // where vcard looks for it.
        for (const Address &a : c.addresses)
            writeProperty(out, QStringLiteral("ADR;") + lookup(kKindParameter, a.kind),
                          QStringLiteral(";;") + a.street + u';' + a.city + u';' + a.province + u';' + a.zip +
                              u';' + a.country + u';');
        out << "END:VCARD\r\n";
    }
}
