// FTP control agent: the control side of the built-in FTP server.  Thread
// "main" opens the FTP port (ftp:port plus the port base), keeps the FTP
// virtual hosts with their user and directory files and takes the control
// connections the TCP server kit accepts; every connection gets a thread of its own that reads command
// lines, runs them through the agent's dialog (with a call stack for the
// shared line-reading sub-dialog) and writes the replies.  Users, rights,
// paths and reply texts come from the FTP library (ftp_session.h); the data
// connections are run by smtftpd.  The service needs the HTTP agent, whose
// configuration it shares.
#pragma once

// Starts the agent with the FTP root directory and the port base the ports
// of "ftp:port" and "ftp:data-port" count from: 0 when it exists already or
// was started, -1 when it or an agent it needs cannot be started.  With an
// empty or missing root the service never opens its port.
int smtftpc_init(const char *root, int port_base);
