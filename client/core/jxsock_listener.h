// The client's end of the server's "cti" service.  After login
// (force_update) it asks for difference batches, a full dump and the end of
// the older single-event lines, keeps its own copy of the PBX's current
// connections and hands the whole list on with send_new_connect_list each
// time a dump, a batch or a flush is complete.  It sends the call commands
// as "raw_out" lines, pings after 10 s without a plain line or a command,
// reports the server's CTI link through cti_enable_status and passes routed
// lines and "dial" requests on as dispatch.
//
// The copy is bounded (kMaxConnections); records beyond it are dropped with
// an error-log entry.  A command whose values hold CR or LF is refused.
#pragma once

#include "client/core/connection.h"
#include "client/core/jxsock_connection.h"

class QTimer;

class jxsock_listener : public jxsock_connection
{
    Q_OBJECT
  public:
    static constexpr int kMaxConnections = 1024;
    static constexpr int kPingInterval = 10000;

    jxsock_listener();

    // Sends cmd o1="..." o2="..." with both values escaped; false (nothing
    // sent) when a value holds a line break.
    bool sendCommand(const QString &cmd, const QString &o1, const QString &o2);
    const ConnectionList &connections() const { return m_connections; }

  public slots:
    void force_update();
    void ping();

  signals:
    void send_new_connect_list(const ConnectionList &c);
    void cti_enable_status(bool status);
    void dispatch(ParamstrParser &parser, const QString &from, const QString &to);
    // The server refused a command (a dial for an extension outside the
    // user's "phone" right, CTI not available ...), with its reason.
    void commandRefused(const QString &reason);

  protected:
    void handleRoutedLine(ParamstrParser &line, const QString &from, const QString &to) override;
    void handleLine(ParamstrParser &line) override;
    void loggedIn(ParamstrParser &handshake) override;

  private:
    // Fills c from a list_entry or list_modify line.
    static void readRecord(Connection &c, const ParamstrParser &line);
    // The record with the guid, appended when new; null when the list is full.
    Connection *recordFor(unsigned long guid);

    ConnectionList m_connections;
    QTimer *m_pingTimer;
};
