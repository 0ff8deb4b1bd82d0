// The one place where call-control commands are built.  A command is a pair
// (o1, o2): the acting extension and a five-digit CTI command code with its
// operand digits; the connection manager sends it as a "raw_out" request.
// Compose keeps no call state: it knows the handset/headset choice (setting
// "callsettings:headset") and asks afresh for every command whether the PBX
// uses flexible numbering, which widens extensions and call ids with zeros.
#pragma once

#include <QObject>
#include <QStringList>

class Connection;

class Compose : public QObject
{
    Q_OBJECT
  public:
    Compose();

    QStringList offHook(const QString &ext) const;
    QStringList answer(const QString &ext) const;
    QStringList unpark(const QString &ext) const;
    QStringList hangUp(const QString &ext) const;
    QStringList reject(const QString &ext) const;
    QStringList park(const QString &ext) const;
    QStringList conference(const QString &ext) const;
    QStringList pickUpFrom(const QString &ext, const QString &target) const;
    QStringList dtmf(const QString &ext, const QString &digit) const;
    QStringList dial(const QString &ext, const QString &number) const;
    QStringList switchCall(const Connection &c) const;
    QStringList transfer(const Connection &c) const;

    // The server keeps at most this many characters of a command's operand
    // (its o2) and drops the rest: a longer dial would reach the PBX cut.
    static constexpr qsizetype kMaxOperand = 31;

    static QString widenedExtension(const QString &ext);
    static QString widenedCallId(int callId);

  public slots:
    void settingsChanged(const QString &group);

  private:
    QStringList command(const QString &ext, const QString &o2) const;

    QString m_device;
    QString m_internalPrefix;
    QString m_externalPrefix;
};
