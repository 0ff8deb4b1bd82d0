// A contact as the client shows and dials it: names, where it is stored
// (source and id), whether it is known at all, a picture, and its
// communications (numbers and addresses).  A telephone number added with
// the normalise flag keeps its dialable form as the real number.
#pragma once

#include "client/core/scaledpixmap.h"

#include <QList>
#include <QString>

class Communication
{
  public:
    QString number;     // as stored and shown
    QString realNumber; // as dialled
    QString type;       // "fon", "mobile", "email", "web", ...
    QString kind;       // "business", "private", "internal", ...
    QString description;
    QString typeDescription;
    QString kindDescription;
    bool powerdial = false;
    int rings = 0;

    bool isTelephone() const { return type == QLatin1String("fon") || type == QLatin1String("mobile"); }
    bool isActionable() const
    {
        return isTelephone() || type == QLatin1String("email") || type == QLatin1String("web");
    }
};

class ContactObject
{
  public:
    ContactObject(bool unknown = true, const QString &source = QStringLiteral("devezer"));

    void addComm(const QString &number, bool normalise, const QString &type, const QString &kind,
                 const QString &description, bool powerdial, int rings);
    const Communication &getComm(int index) const;
    const Communication &firstComm() const;
    int commCount() const { return int(m_comms.size()); }

    bool isKnown() const { return !unknown; }
    bool isExternal() const { return isKnown() && source != QLatin1String("devezer"); }
    bool isInternal() const { return internal == 1; }
    bool isServerContact() const
    {
        return isKnown() && id != QLatin1String("-1") && source == QLatin1String("devezer");
    }
    void setPicture(const QPixmap &picture) { this->picture.setPixmap(picture); }

    QString name;
    QString firstName;
    QString company;
    QString id = QStringLiteral("-1");
    QString source;
    int internal = 0;
    bool unknown = true;
    ScaledPixmap picture;

  private:
    QList<Communication> m_comms;
};
