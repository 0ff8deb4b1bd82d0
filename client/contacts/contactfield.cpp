/*
 * Derives the names a contact field goes by in map files, keys and lists, streams fields to and
 * from settings, and spreads named values over a contact. Attributes and communications reach the
 * contact as soon as setField() is called, while address parts gather in the builder, one address
 * per kind. The contact therefore has none of those addresses until finish() hands them over.
 */
#include "client/contacts/contactfield.h"

#include <QCoreApplication>

namespace
{

// QCoreApplication::translate() returns the key itself when it finds no translation, so an
// untranslated id still gives a text to show.
QString translated(const QString &key)
{
    return QCoreApplication::translate("ContactField", key.toUtf8().constData());
}

} // namespace

ContactField::ContactField(const QString &id_, int category_, const QString &type_, const QString &kind_,
                           int index_)
    : id(id_), label(translated(id_)), type(type_), kind(kind_), category(category_), index(index_)
{
}

const QStringList &ContactField::attributeIds()
{
    static const QStringList ids{QStringLiteral("contact_name"),       QStringLiteral("contact_firstname"),
                                 QStringLiteral("contact_middlename"), QStringLiteral("contact_title"),
                                 QStringLiteral("contact_company"),    QStringLiteral("contact_position"),
                                 QStringLiteral("contact_birthday")};
    return ids;
}

const QStringList &ContactField::addressPartIds()
{
    static const QStringList ids{QStringLiteral("address_street"),   QStringLiteral("address_zip"),
                                 QStringLiteral("address_city"),     QStringLiteral("address_country"),
                                 QStringLiteral("address_province"), QStringLiteral("address_description")};
    return ids;
}

const QStringList &ContactField::commTypes()
{
    static const QStringList types{QStringLiteral("fon"), QStringLiteral("mobile"), QStringLiteral("email"),
                                   QStringLiteral("fax"), QStringLiteral("info"),   QStringLiteral("web")};
    return types;
}

QString ContactField::composeFieldId() const
{
    // The multi-argument arg() fills the places in one pass, so a percent sign inside an id or
    // kind is not expanded again. Category 3, id address_city, no type, kind private and index 0
    // give "3:address_city_|private_0".
    return QStringLiteral("%1:%2_%3|%4_%5")
        .arg(QString::number(category), id, type, kind, QString::number(index));
}

QString ContactField::mapName() const
{
    QString name = baseMapName();
    // Index 0 keeps the bare name: address_city of kind private stays address_city_private, and
    // index 1 makes it address_city_private_1.
    if (index > 0)
        name += QLatin1Char('_') + QString::number(index);
    return name;
}

QString ContactField::baseMapName() const
{
    return kind.isEmpty() ? id : id + QLatin1Char('_') + kind;
}

QString ContactField::displayLabel() const
{
    if (label.isEmpty())
        return QStringLiteral("---");
    QString text = label;
    if (!kind.isEmpty())
        text += QStringLiteral(" (%1)").arg(translated(QStringLiteral("kind_%1").arg(kind)));
    // Shown counting from 1: index 1 appears as [2], while index 0 gets no number.
    if (index > 0)
        text += QStringLiteral(" [%1]").arg(index + 1);
    return text;
}

QDataStream &operator<<(QDataStream &stream, const ContactField &field)
{
    stream << qint32(1) << field.id << field.label << field.type << field.kind << qint32(field.category)
           << qint32(field.index);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, ContactField &field)
{
    qint32 version = 0, category = 0, index = 0;
    // Order and widths must match operator<<. The label is taken as stored, so it keeps the
    // language it was written in.
    stream >> version >> field.id >> field.label >> field.type >> field.kind >> category >> index;
    field.category = category;
    field.index = index;
    return stream;
}

ContactFieldBuilder::ContactFieldBuilder(ContactObject &contact) : m_contact(contact) {}

void ContactFieldBuilder::setField(const ContactField &field, const QString &value)
{
    switch (field.category) {
    case ContactField::Attribute: {
        static const QMap<QString, QString ContactObject::*> targets{
            {QStringLiteral("contact_name"), &ContactObject::name},
            {QStringLiteral("contact_firstname"), &ContactObject::firstname},
            {QStringLiteral("contact_middlename"), &ContactObject::middlename},
            {QStringLiteral("contact_title"), &ContactObject::title},
            {QStringLiteral("contact_company"), &ContactObject::company},
            {QStringLiteral("contact_position"), &ContactObject::position},
            {QStringLiteral("contact_birthday"), &ContactObject::birthday}};
        const auto it = targets.constFind(field.id);
        // An id outside the table is ignored. An empty value is stored here, unlike in the other
        // two cases, and so blanks the attribute.
        if (it != targets.constEnd())
            m_contact.*(it.value()) = value;
        break;
    }
    case ContactField::Comm:
        if (!value.isEmpty())
            m_contact.addComm(value, true, field.type, field.kind, QString(), 0, 0);
        break;
    case ContactField::AddressPart: {
        // Leaving before the map lookup matters: operator[] would create an address for this kind,
        // and finish() would append it empty.
        if (value.isEmpty())
            break;
        static const QMap<QString, QString Address::*> targets{
            {QStringLiteral("address_street"), &Address::street},
            {QStringLiteral("address_zip"), &Address::zip},
            {QStringLiteral("address_city"), &Address::city},
            {QStringLiteral("address_country"), &Address::country},
            {QStringLiteral("address_province"), &Address::province},
            {QStringLiteral("address_description"), &Address::description}};
        // Keyed by kind alone, so parts of the same kind fill the same address and a repeated part
        // overwrites the earlier value.
        Address &address = m_addresses[field.kind];
        const auto it = targets.constFind(field.id);
        if (it != targets.constEnd())
            address.*(it.value()) = value;
        address.kind = field.kind;
        break;
    }
    default:
        break;
    }
}

void ContactFieldBuilder::finish()
{
    for (const Address &address : std::as_const(m_addresses))
        m_contact.addresses.append(address);
    // Emptied so that a second finish() does not append the same addresses again.
    m_addresses.clear();
}
