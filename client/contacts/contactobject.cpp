#include "client/contacts/contactobject.h"

#include "client/core/globalobjects.h"

#include <QDebug>

ContactObject::ContactObject(bool unknown, const QString &source) : source(source), unknown(unknown) {}

void ContactObject::addComm(const QString &number, bool normalise, const QString &type, const QString &kind,
                            const QString &description, bool powerdial, int rings)
{
    if (number.isEmpty())
        return;
    Communication c;
    c.number = number;
    c.realNumber = normalise ? GlobalObjects::dialableNumber(number) : number;
    c.type = type;
    c.kind = kind;
    c.description = description;
    c.typeDescription = GlobalObjects::trCommType(type);
    c.kindDescription = GlobalObjects::trCommKind(kind);
    c.powerdial = powerdial;
    c.rings = rings;
    m_comms.append(c);
}

const Communication &ContactObject::getComm(int index) const
{
    static const Communication empty;
    if (index < 0 || index >= m_comms.size()) {
        qDebug().noquote() << QStringLiteral("getComm %1").arg(index);
        return empty;
    }
    return m_comms[index];
}

const Communication &ContactObject::firstComm() const
{
    static const Communication empty;
    return m_comms.isEmpty() ? empty : m_comms.first();
}
