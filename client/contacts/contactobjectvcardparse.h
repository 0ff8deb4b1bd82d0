// Contacts as vCard 2.1 text, the form in which they are dragged to and from
// other programs.  Reading interprets what QvxtVCard delivers: each
// property name is split at ";" and its words set the property's type
// (N, ORG, TITLE, TEL, CELL, FAX, URL, EMAIL, ADR), kind (WORK, PREF,
// HOME) and quoted-printable encoding; properties without a type are
// skipped.  Because records are ordered by property name, the numbers of
// a read contact follow that order, not the order of the lines.
//
// Writing gives BEGIN, VERSION, N, FN, ORG, one line per communication and
// address, END, each ending in CR LF; telephone numbers in canonical
// international form.  A value holding CR or LF is written quoted-printable
// (=0D, =0A, "=" as =3D, no soft breaks) so that it stays one property;
// all other values are written unchanged.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/contacts/qvxtldif.h"

#include <QList>
#include <QObject>

class QTextStream;

class ContactObjectVCardParse : public QObject
{
    Q_OBJECT
  public:
    // Reads the whole stream and appends one contact per card, in order.
    static void parse(QTextStream &stream, QList<ContactObject> &contacts);
    // Writes one card per contact through the stream's own encoding.
    static void write(QTextStream &stream, const QList<ContactObject> &contacts);

    // Quoted-printable value: "=" and two hexadecimal digits give the
    // character with that Latin-1 code; "=" and two characters that are not
    // both digits stay as written; an "=" with fewer than two characters
    // after it at the value's end gives nothing.
    static QString decodeQuotedPrintable(const QString &value);

  protected slots:
    void vcard(QvxtLDIFRecord &record);

  private:
    ContactObjectVCardParse(QTextStream &stream, QList<ContactObject> &contacts);

    QList<ContactObject> *m_contacts;
};
