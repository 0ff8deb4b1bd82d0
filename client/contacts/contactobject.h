// A contact as the client shows, dials, stores and moves it: names, where
// it is stored (source and id), whether any source knows it, a picture,
// its communications (numbers, e-mail and web addresses, notes) and its
// postal addresses.  Records are values: a copy takes both lists and the
// picture.  Out-of-range indexes never fail; they hand out empty entries
// owned by the record type.
//
// The XML-RPC struct form is the one of every SOAP call that carries a
// contact: texts as UTF-8 strings, counters as ints, the picture as base64
// (read only).
#pragma once

#include "client/core/scaledpixmap.h"

#include <QList>
#include <QPixmap>
#include <QString>

#include <xmlrpc.h>

class Communication
{
  public:
    Communication() = default;
    Communication(const QString &number, const QString &realnumber, const QString &type_desc,
                  const QString &type, const QString &kind_desc, const QString &kind,
                  const QString &description, int powerdial, int rings);

    QString number;     // as stored and shown
    QString realnumber; // the digits to dial; empty unless normalised or from the server
    QString type_desc;
    QString kind_desc;
    QString type; // "fon", "mobile", "email", "fax", "info", "web"
    QString kind; // "business", "private"
    QString description;
    int rings = 0;
    // Staple dialling: 0 not dialled, else dialled in ascending order.
    int powerdial = 0;

    bool isTelephone() const { return type == QLatin1String("fon") || type == QLatin1String("mobile"); }
    bool isPhoneNumber() const { return isTelephone() || type == QLatin1String("fax"); }
    bool isEmail() const { return type == QLatin1String("email"); }
    bool isWeb() const { return type == QLatin1String("web"); }
    bool isInfo() const { return type == QLatin1String("info"); }
    bool isActionable() const { return isTelephone() || isEmail() || isWeb(); }

    QPixmap pixmap(int size) const;
    // As pixmap(), but telephone numbers marked for staple dialling show so.
    QPixmap powerdialPixmap(int size) const;
    // type_desc, kind_desc and, when there is one, the description.
    QString displayText() const;

    XMLRPC_VALUE toXmlrpc(XMLRPC_VALUE value) const;
    XMLRPC_VALUE fromXmlrpc(XMLRPC_VALUE value);

    bool operator==(const Communication &other) const = default;
};

class Address
{
  public:
    Address() = default;
    Address(const QString &street, const QString &zip, const QString &city, const QString &country,
            const QString &province, const QString &description, const QString &kind_desc,
            const QString &kind);

    QString street;
    QString zip;
    QString city;
    QString country;
    QString province;
    QString description;
    QString kind_desc;
    QString kind;

    // Street, zip and city, country on three lines.
    QString text() const;

    XMLRPC_VALUE toXmlrpc(XMLRPC_VALUE value) const;
    XMLRPC_VALUE fromXmlrpc(XMLRPC_VALUE value);

    bool operator==(const Address &other) const = default;
};

class ContactObject
{
  public:
    ContactObject(bool unknown = true, const QString &source = QStringLiteral("devezer"));
    ContactObject(const ContactObject &other) = default;
    // Self-assignment changes nothing and says so in a debug line.
    ContactObject &operator=(const ContactObject &other);
    virtual ~ContactObject() = default;

    bool isKnown() const { return !unknown; }
    bool isExternal() const { return isKnown() && source != QLatin1String("devezer"); }
    bool isInternal() const { return internal == 1; }
    bool isServerContact() const
    {
        return isKnown() && id != QLatin1String("-1") && source == QLatin1String("devezer");
    }
    void setUnknown(bool value) { unknown = value; }

    int commCount() const { return int(communications.size()); }
    QList<Communication> &comms() { return communications; }
    const QList<Communication> &comms() const { return communications; }
    Communication &getComm(int index);
    const Communication &getComm(int index) const;
    const Communication &firstComm() const;
    Address &getAddress(int index);
    const Address &getAddress(int index) const;

    // Telephone entries (fon, mobile, fax) match by canonical number, all
    // others by identical text; the first match counts.
    int commIndex(const QString &number) const;
    // The telephone entry (fon, mobile) that is the given number written
    // otherwise: their canonical forms are equal.  A stored number that
    // merely begins with the same digits never is.  -1 when none.  This is
    // what names a number: the lookup list's choice and a call's contact.
    int telephoneIndex(const QString &number) const;
    Communication *findComm(const QString &number);
    QString commNumber(const QString &number) const;

    // An empty number adds nothing.  With normalise the dialable form
    // becomes the real number.
    void addComm(const QString &number, bool normalise, const QString &type, const QString &kind,
                 const QString &description, int powerdial, int rings);
    bool hasPowerdial() const;
    void sortComms();
    // Back to an unknown contact without numbers; addresses, title,
    // position and picture stay.
    void clear();

    // One name text from outside (name, first name or company) as every view
    // shows it: each "<...>" group replaced by a blank, the rule of
    // composeName, which joins the three the same way.
    static QString shownText(const QString &text);

    // Company, name and address i as a block of lines for the clipboard.
    QString addressText(int index) const;

    QPixmap picture(int size) const { return m_picture.scaled(size); }
    void setPicture(const QPixmap &pixmap) { m_picture.setPixmap(pixmap); }

    XMLRPC_VALUE toXmlrpc(XMLRPC_VALUE value) const;
    XMLRPC_VALUE fromXmlrpc(XMLRPC_VALUE value);

    bool unknown = true;
    int internal = 0;
    QString id = QStringLiteral("-1");
    QString name;
    QString firstname;
    QString middlename;
    QString company;
    QString title;
    QString position;
    QString birthday; // free text from imports; never sent to the server
    QString source;
    QList<Communication> communications;
    QList<Address> addresses;

  private:
    mutable ScaledPixmap m_picture;
};

using ContactObjectArray = QList<ContactObject>;
