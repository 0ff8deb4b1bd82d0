// The client's description of one importable or exportable contact field
// (a contact attribute, the n-th number of one type and kind, or one part of
// the n-th address of one kind) with the names it goes by in map files,
// lists and keys, and the builder that turns named field values into a
// contact.  The stream form is the one stored in settings by Qt 3.3 clients:
// writers set the stream to QDataStream::Qt_3_3.
#pragma once

#include "client/contacts/contactobject.h"

#include <QDataStream>
#include <QMap>
#include <QString>
#include <QStringList>

class ContactField
{
  public:
    enum Category { NoField = 0, Attribute = 1, Comm = 2, AddressPart = 3 };

    ContactField() = default;
    // The label is the translation of the id, fixed here.
    ContactField(const QString &id, int category, const QString &type, const QString &kind, int index);

    QString id;
    QString label;
    QString type;
    QString kind;
    int category = NoField;
    int index = 0;

    // "category:id_type|kind_index", unique within a catalogue.
    QString composeFieldId() const;
    // id[_kind][_index when > 0]: the left-hand name of export maps.
    QString mapName() const;
    // id[_kind]: the left-hand name of import maps.
    QString baseMapName() const;
    // "---" for no field, else the label with the kind and the 1-based index.
    QString displayLabel() const;

    bool operator==(const ContactField &other) const = default;

    static const QStringList &attributeIds();
    static const QStringList &addressPartIds();
    static const QStringList &commTypes();
};

QDataStream &operator<<(QDataStream &stream, const ContactField &field);
QDataStream &operator>>(QDataStream &stream, ContactField &field);

// Fills a contact from (field, value) pairs; finish() appends the addresses
// collected per kind, in ascending order of the kind text.
class ContactFieldBuilder
{
  public:
    explicit ContactFieldBuilder(ContactObject &contact);
    void setField(const ContactField &field, const QString &value);
    void finish();

  private:
    ContactObject &m_contact;
    QMap<QString, Address> m_addresses;
};
