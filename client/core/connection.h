// The client's copy of the PBX's current connections: one Connection per
// party of a call as the server's CTI table lists it (an internal call is
// listed once for each extension; an off-hook telephone has a record of its
// own).  Every call-control decision and every call view is a query on a
// ConnectionList written as a ConnectionFilter: a Connection used as a
// pattern, a mask of the fields to compare and a list of states.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class ConnectionFilter;

class Connection
{
  public:
    enum State {
        SetUp = 0,
        Active = 1,
        Ringing = 2,
        Disconnected = 3,
        Held = 4,
        Conference = 5,
        Indication = 6,
        OffHook = 7,
        Parked = 8,
        PickedUp = 9,
        OnHook = 10,
        Transferred = 11,
    };

    Connection() { clear(); }

    void clear();
    // With stripHash an internal "#nn" reads as "nn"; otherwise "unknown"
    // (the PBX gave no number) reads as the empty text.
    QString peerText(bool stripHash) const;
    bool matches(const ConnectionFilter &filter) const;
    QString debugText() const;

    unsigned long guid() const { return m_guid; }
    int callId() const { return m_callId; }
    int state() const { return m_state; }
    int cause() const { return m_cause; }
    int prefix() const { return m_prefix; }
    const QString &user() const { return m_user; }
    const QString &peer() const { return m_peer; }
    const QString &msn() const { return m_msn; }
    bool internal() const { return m_internal; }
    bool outgoing() const { return m_outgoing; }

    void setGuid(unsigned long guid) { m_guid = guid; }
    void setCallId(int callId) { m_callId = callId; }
    void setState(int state) { m_state = state; }
    void setCause(int cause) { m_cause = cause; }
    void setPrefix(int prefix) { m_prefix = prefix; }
    void setUser(const QString &user) { m_user = user; }
    void setPeer(const QString &peer) { m_peer = peer; }
    void setMsn(const QString &msn) { m_msn = msn; }
    void setInternal(bool internal) { m_internal = internal; }
    void setOutgoing(bool outgoing) { m_outgoing = outgoing; }

  private:
    unsigned long m_guid;
    int m_callId;
    int m_state;
    int m_cause;
    int m_prefix;
    QString m_user;
    QString m_peer;
    QString m_msn;
    bool m_internal;
    bool m_outgoing;
};

class ConnectionFilter : public Connection
{
  public:
    enum Flag : unsigned {
        CallIdEqual = 0x0001,
        CallIdDiffers = 0x0002,
        StateIn = 0x0004,
        StateNotIn = 0x0008,
        CauseEqual = 0x0010,
        CauseDiffers = 0x0020,
        UserEqual = 0x0040,
        UserDiffers = 0x0080,
        PeerMatches = 0x0100,
        PeerDiffers = 0x0200,
        MsnEqual = 0x0400,
        MsnDiffers = 0x0800,
        InternalEqual = 0x1000,
        InternalDiffers = 0x2000,
        OutgoingEqual = 0x4000,
        OutgoingDiffers = 0x8000,
    };

    explicit ConnectionFilter(unsigned flags = 0) : m_flags(flags) {}

    unsigned flags() const { return m_flags; }
    const QList<int> &states() const { return m_states; }
    void setFlags(unsigned flags) { m_flags = flags; }
    ConnectionFilter &addState(int state)
    {
        m_states.append(state);
        return *this;
    }
    // Empties the states and clears the pattern; the flags stay.
    void reset();

  private:
    unsigned m_flags;
    QList<int> m_states;
};

class ConnectionList : public QList<Connection>
{
  public:
    using QList<Connection>::QList;
    using QList<Connection>::count;
    using QList<Connection>::contains;

    // Matching records in list order; with uniqueCallIds only the first
    // record of each call id.
    ConnectionList find(const ConnectionFilter &filter, bool uniqueCallIds = false) const;
    int count(const ConnectionFilter &filter) const;
    bool contains(const ConnectionFilter &filter) const { return count(filter) > 0; }
    // The record with the guid; a cleared record is appended when none has it.
    Connection &findOrAppend(unsigned long guid);
    void removeGuid(unsigned long guid);
    QStringList peers() const;
    QStringList users() const;
    void dump() const;

    ConnectionList operator+(const ConnectionList &other) const
    {
        ConnectionList sum(*this);
        sum.append(other);
        return sum;
    }
};
