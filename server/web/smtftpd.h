// FTP data agent: makes the data connections of the FTP server and hands
// the file transfers to the transfer agent.  Its unnamed master thread takes
// the control agent's FTPD_* requests; each control connection gets at most
// one data thread at a time, named by the connection number in decimal,
// which either listens on a passive port or connects to the client's PORT
// address, lets smttran send or receive the file and reports FTPD_CONNECTED,
// FTPD_END, FTPD_ERROR or FTPD_ABORTED back to the control thread; a passive
// port refused for descriptors is reported FTPD_BUSY.
#pragma once

#include <cstdint>

// Declares the agent and starts its master once: 0, or -1 when it or a core
// agent cannot be started.
int smtftpd_init();

// The control peer of a connection: a passive port accepts only a data
// connection from that address.  0 forgets the connection.  A download
// ends when the client takes no byte of it for write_timeout seconds (the
// session's time-out; 0 = none).  A passive listener and a data connection
// count with the control connection's socket (tcp_server_attach): one its
// address may not take is closed, a listener as busy, a data connection as
// a failed one.
void smtftpd_set_peer(std::uint32_t connection, std::uint32_t address, int write_timeout,
                      int control_socket = 0);
