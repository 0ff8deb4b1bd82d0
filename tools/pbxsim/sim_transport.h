// The line side of the PBX simulator: a device server (UDP setup record,
// TCP data connection) or a pseudo terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum { SETUP_RECORD_SIZE = 124 };

struct sim_transport {
    // Device server.
    int udp = -1;       // setup record socket
    int listener = -1;  // TCP data port
    int data = -1;      // the accepted data connection, or the pty master
    int pty_slave = -1; // kept open so the master never sees a hang-up
    std::string pty_name;
    std::string pty_link;
    // The device server's setup record and how to answer requests for it.
    uint8_t setup[SETUP_RECORD_SIZE];
    int setup_reply_size = SETUP_RECORD_SIZE;
    int setup_reply_kind = 0xF9;
    bool setup_silent = false;
};

bool sim_transport_open_server(sim_transport *t, const char *address, int tcp_port, int udp_port,
                               std::string *error);
bool sim_transport_open_pty(sim_transport *t, const char *link, std::string *error);
void sim_transport_close(sim_transport *t);

// Answers one datagram on the setup socket; log lines go to lines.
void sim_transport_setup_input(sim_transport *t, std::vector<std::string> *lines);
