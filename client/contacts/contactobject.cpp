/*
 * Moves contacts with their communications and addresses between client records and XML-RPC
 * structs, and finds a contact's entries by number. Each record reads and writes its own struct
 * members; a contact passes its two lists to the array helpers and, on reading, then works out its
 * picture, its known state and in some cases its name. Phone numbers are compared in canonical
 * form, so different spellings of one number meet. Lookups by index fall back to static empty
 * entries that callers share.
 */
#include "client/contacts/contactobject.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

#include <QDebug>
#include <QImage>

#include <algorithm>

namespace
{

// The local starts out empty, so the caller gets empty text whenever the helper leaves it
// untouched; readInt() does the same with 0.
QString readText(XMLRPC_VALUE value, const char *name)
{
    QString text;
    xmlrpcGetQString(xmlrpcMember(value, name), text);
    return text;
}

int readInt(XMLRPC_VALUE value, const char *name)
{
    int number = 0;
    xmlrpcGetInt(xmlrpcMember(value, name), number);
    return number;
}

void writeText(XMLRPC_VALUE value, const char *name, const QString &text)
{
    xmlrpcSetQString(xmlrpcAddMember(value, name), text);
}

} // namespace

// ------------------------------------------------------------ Communication

Communication::Communication(const QString &number, const QString &realnumber, const QString &type_desc,
                             const QString &type, const QString &kind_desc, const QString &kind,
                             const QString &description, int powerdial, int rings)
    : number(number), realnumber(realnumber), type_desc(type_desc), kind_desc(kind_desc), type(type),
      kind(kind), description(description), rings(rings), powerdial(powerdial)
{
}

QPixmap Communication::pixmap(int size) const
{
    if (isTelephone())
        return GlobalObjects::iconPixmap(QStringLiteral("0017"), size);
    if (isEmail())
        return GlobalObjects::iconPixmap(QStringLiteral("0029"), size);
    if (isInfo())
        return GlobalObjects::iconPixmap(QStringLiteral("0030"), size);
    if (type == QLatin1String("fax"))
        return GlobalObjects::iconPixmap(QStringLiteral("0052"), size);
    if (isWeb())
        return GlobalObjects::iconPixmap(QStringLiteral("0053"), size);
    // A type that matches none of the tests gets a null pixmap.
    return QPixmap();
}

QPixmap Communication::powerdialPixmap(int size) const
{
    // Any value other than 0 picks the marked icon; hasPowerdial() in contrast counts only values
    // above 0.
    if (isTelephone())
        return GlobalObjects::iconPixmap(powerdial != 0 ? QStringLiteral("0022") : QStringLiteral("0020"),
                                         size);
    return pixmap(size);
}

QString Communication::displayText() const
{
    // The blank between type and kind is there even when one of them is empty; only the
    // description brings its own blank when present.
    QString text = type_desc + u' ' + kind_desc;
    if (!description.isEmpty())
        text += u' ' + description;
    return text;
}

XMLRPC_VALUE Communication::toXmlrpc(XMLRPC_VALUE value) const
{
    writeText(value, "number", number);
    writeText(value, "realnumber", realnumber);
    writeText(value, "type_desc", type_desc);
    writeText(value, "kind_desc", kind_desc);
    writeText(value, "type", type);
    writeText(value, "kind", kind);
    writeText(value, "description", description);
    xmlrpcSetInt(xmlrpcAddMember(value, "rings"), rings);
    xmlrpcSetInt(xmlrpcAddMember(value, "powerdial"), powerdial);
    return value;
}

// All members are read first because the client's wording is looked up by the type and kind just
// received.
XMLRPC_VALUE Communication::fromXmlrpc(XMLRPC_VALUE value)
{
    number = readText(value, "number");
    realnumber = readText(value, "realnumber");
    type_desc = readText(value, "type_desc");
    kind_desc = readText(value, "kind_desc");
    type = readText(value, "type");
    kind = readText(value, "kind");
    description = readText(value, "description");
    rings = readInt(value, "rings");
    powerdial = readInt(value, "powerdial");
    // The server describes types and kinds in its contacts' language; the
    // client shows its own words wherever it has them, as for the numbers
    // of every other source.
    if (const QString text = GlobalObjects::trCommType(type);
        !type.isEmpty() && !text.isEmpty() && text != type)
        type_desc = text;
    // A result equal to the code itself counts as no translation, so the server's description
    // stays in place.
    if (const QString text = GlobalObjects::trCommKind(kind); !text.isEmpty() && text != kind)
        kind_desc = text;
    return value;
}

// ------------------------------------------------------------------ Address

Address::Address(const QString &street, const QString &zip, const QString &city, const QString &country,
                 const QString &province, const QString &description, const QString &kind_desc,
                 const QString &kind)
    : street(street), zip(zip), city(city), country(country), province(province), description(description),
      kind_desc(kind_desc), kind(kind)
{
}

QString Address::text() const
{
    // The separators stay when parts are missing: zip 12345 without a city gives "12345 " as the
    // second line, and a wholly empty address still yields two line breaks. Province and
    // description are left out.
    return street + u'\n' + zip + u' ' + city + u'\n' + country;
}

XMLRPC_VALUE Address::toXmlrpc(XMLRPC_VALUE value) const
{
    writeText(value, "street", street);
    writeText(value, "zip", zip);
    writeText(value, "city", city);
    writeText(value, "country", country);
    writeText(value, "province", province);
    writeText(value, "description", description);
    writeText(value, "kind_desc", kind_desc);
    writeText(value, "kind", kind);
    return value;
}

XMLRPC_VALUE Address::fromXmlrpc(XMLRPC_VALUE value)
{
    street = readText(value, "street");
    zip = readText(value, "zip");
    city = readText(value, "city");
    country = readText(value, "country");
    province = readText(value, "province");
    description = readText(value, "description");
    kind_desc = readText(value, "kind_desc");
    kind = readText(value, "kind");
    return value;
}

// ------------------------------------------------------------ ContactObject

ContactObject::ContactObject(bool unknown, const QString &source) : unknown(unknown), source(source) {}

// Copies member by member, so a member added to the class must be added here too; the defaulted
// copy constructor picks it up by itself.
ContactObject &ContactObject::operator=(const ContactObject &other)
{
    if (this == &other) {
        qCDebug(lcClient) << "WARNING: Kopiere mich daselbst!";
        return *this;
    }
    unknown = other.unknown;
    internal = other.internal;
    id = other.id;
    name = other.name;
    firstname = other.firstname;
    middlename = other.middlename;
    company = other.company;
    title = other.title;
    position = other.position;
    birthday = other.birthday;
    source = other.source;
    m_picture = other.m_picture;
    communications = other.communications;
    addresses = other.addresses;
    return *this;
}

Communication &ContactObject::getComm(int index)
{
    static Communication empty;
    if (index < 0 || index >= communications.size()) {
        qCDebug(lcClient).noquote() << QStringLiteral("getComm %1").arg(index);
        // The caller may have written to the shared entry through an earlier reference, so it is
        // reset on each miss. Two misses return the same object, and the second one wipes what was
        // written after the first.
        empty = Communication();
        return empty;
    }
    return communications[index];
}

const Communication &ContactObject::getComm(int index) const
{
    static const Communication empty;
    if (index < 0 || index >= communications.size()) {
        qCDebug(lcClient).noquote() << QStringLiteral("getComm const %1").arg(index);
        // No reset is needed here, since the const entry cannot be changed by callers.
        return empty;
    }
    return communications[index];
}

const Communication &ContactObject::firstComm() const
{
    static const Communication empty;
    return communications.isEmpty() ? empty : communications.first();
}

Address &ContactObject::getAddress(int index)
{
    static Address empty;
    if (index < 0 || index >= addresses.size()) {
        // Reset for the same reason as in the writable getComm(), though without a debug line.
        empty = Address();
        return empty;
    }
    return addresses[index];
}

const Address &ContactObject::getAddress(int index) const
{
    static const Address empty;
    return index < 0 || index >= addresses.size() ? empty : addresses[index];
}

int ContactObject::commIndex(const QString &number) const
{
    // Worked out once before the loop, as it is the same for every entry.
    const QString canonical = GlobalObjects::canonicalNumber(number);
    for (qsizetype i = 0; i < communications.size(); ++i) {
        const Communication &c = communications[i];
        // The raw argument is used for entries that are not phone numbers, so an e-mail address
        // must match exactly, including case.
        if (c.isPhoneNumber() ? GlobalObjects::canonicalNumber(c.number) == canonical : c.number == number)
            return int(i);
    }
    return -1;
}

QString ContactObject::shownText(const QString &text)
{
    // With the other two texts empty, there is nothing for composeName to join to this one.
    return composeName(QString(), QString(), text, true);
}

int ContactObject::telephoneIndex(const QString &number) const
{
    const QString canonical = GlobalObjects::canonicalNumber(number);
    for (qsizetype i = 0; i < communications.size(); ++i) {
        const Communication &c = communications[i];
        // Fax entries are skipped, so a number that commIndex() finds as a fax gives -1 here
        // unless a fon or mobile entry has it too.
        if (c.isTelephone() && GlobalObjects::canonicalNumber(c.number) == canonical)
            return int(i);
    }
    return -1;
}

Communication *ContactObject::findComm(const QString &number)
{
    const int i = commIndex(number);
    // The pointer leads into the list itself: changes reach the contact, but adding, removing or
    // sorting entries can invalidate it or make it show another entry.
    return i < 0 ? nullptr : &communications[i];
}

QString ContactObject::commNumber(const QString &number) const
{
    const int i = commIndex(number);
    // Returns the stored spelling on a match and the argument unchanged otherwise, so the caller
    // gets a number either way.
    return i < 0 ? number : communications[i].number;
}

void ContactObject::addComm(const QString &number, bool normalise, const QString &type, const QString &kind,
                            const QString &description, int powerdial, int rings)
{
    if (number.isEmpty())
        return;
    // Without normalise the real number stays empty. Nothing checks for duplicates, so adding the
    // same number twice gives two entries.
    communications.append(Communication(number, normalise ? GlobalObjects::dialableNumber(number) : QString(),
                                        GlobalObjects::trCommType(type), type,
                                        GlobalObjects::trCommKind(kind), kind, description, powerdial,
                                        rings));
}

bool ContactObject::hasPowerdial() const
{
    return std::any_of(communications.begin(), communications.end(),
                       [](const Communication &c) { return c.powerdial > 0; });
}

void ContactObject::sortComms()
{
    // Entries that are not dialled have 0 and move to the front: 2, 0, 1 becomes 0, 1, 2.
    // std::sort is not stable, so entries with equal values may change places, and indexes taken
    // earlier no longer hold.
    std::sort(communications.begin(), communications.end(),
              [](const Communication &a, const Communication &b) { return a.powerdial < b.powerdial; });
}

void ContactObject::clear()
{
    communications.clear();
    unknown = true;
    name.clear();
    firstname.clear();
    company.clear();
    // The id that isServerContact() and fromXmlrpc() take to mean no stored contact.
    id = QStringLiteral("-1");
}

QString ContactObject::addressText(int index) const
{
    QString text;
    if (!company.isEmpty())
        text += company + u'\n';
    text += firstname;
    if (!firstname.isEmpty())
        text += u' ';
    text += name + u'\n';
    // A bad index gets the empty address from getAddress(), so the name lines are still followed
    // by blank address lines.
    return text + getAddress(index).text() + u'\n';
}

// Internal, birthday, source and the picture are not written.
XMLRPC_VALUE ContactObject::toXmlrpc(XMLRPC_VALUE value) const
{
    writeText(value, "id", id);
    writeText(value, "name", name);
    writeText(value, "firstname", firstname);
    writeText(value, "middlename", middlename);
    writeText(value, "position", position);
    writeText(value, "title", title);
    writeText(value, "company", company);
    xmlrpcWriteArray(xmlrpcAddMember(value, "communications"), communications);
    xmlrpcWriteArray(xmlrpcAddMember(value, "addresses"), addresses);
    return value;
}

XMLRPC_VALUE ContactObject::fromXmlrpc(XMLRPC_VALUE value)
{
    id = readText(value, "id");
    name = readText(value, "name");
    firstname = readText(value, "firstname");
    middlename = readText(value, "middlename");
    company = readText(value, "company");
    position = readText(value, "position");
    title = readText(value, "title");
    // The list has to be filled before the name is set below, which uses its first number.
    xmlrpcReadArray(xmlrpcMember(value, "communications"), communications);
    xmlrpcReadArray(xmlrpcMember(value, "addresses"), addresses);
    internal = readInt(value, "internal");
    QByteArray image;
    xmlrpcGetByteArray(xmlrpcMember(value, "image"), image);

    // Without image bytes a 54 pixel stock icon stands in, so a missing picture differs from one
    // that fails to decode.
    if (image.isEmpty()) {
        setPicture(GlobalObjects::iconPixmap(QStringLiteral("0026"), 54));
    } else {
        // Bytes that do not decode leave no picture.
        QImage decoded;
        setPicture(decoded.loadFromData(image) ? QPixmap::fromImage(decoded) : QPixmap());
    }
    // An internal contact is known whatever its id. Otherwise the id decides: "" becomes "-1" and
    // unknown, while "42" is known.
    if (internal != 0) {
        unknown = false;
    } else if (id.isEmpty() || id == QLatin1String("-1")) {
        id = QStringLiteral("-1");
        unknown = true;
    } else {
        unknown = false;
    }
    // Replaces the name read above with a label made from the first number; an internal contact
    // without numbers keeps the name it was sent with.
    if (internal != 0 && !communications.isEmpty())
        name = GlobalObjects::extensionLabel(communications.first().number, false);
    // Whatever comes in this way counts as the server's own, so isExternal() is false for it.
    source = QStringLiteral("devezer");
    return value;
}
