// A TCP port a Qt test holds for itself: bound on every address with
// SO_REUSEADDR, never listening.  The kernel chose it free, and while it is
// held nothing else on the machine takes it (a bind without SO_REUSEADDR
// fails, connect() never picks a bound port), so a test that needs a port
// does not depend on what other programs hold.  A connection to it is
// refused; a listener of the test's own (a probe) may still listen on it.
#pragma once

#include <QHostAddress>
#include <QTcpSocket>

class HeldPort
{
  public:
    HeldPort() { m_ok = m_socket.bind(QHostAddress::Any, 0, QAbstractSocket::ReuseAddressHint); }
    bool ok() const { return m_ok; }
    quint16 port() const { return m_socket.localPort(); }

  private:
    QTcpSocket m_socket;
    bool m_ok = false;
};
