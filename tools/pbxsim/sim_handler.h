// The frame side of the PBX simulator: reassembles the frames that arrive,
// logs every frame received and sent, and answers by scripted rules.
#pragma once

#include "server/codec/pbx_frame.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// "on OP [VALUE [DATA]] reply OP VALUE [DATA]" or "... raw BYTES":
// numbers in hex, "*" for any opcode or value, DATA matched as a prefix.
struct sim_rule {
    int opcode; // -1 any
    int value;  // -1 any
    std::vector<uint8_t> data_prefix;
    bool raw; // send reply_bytes as they are
    int reply_opcode, reply_value;
    std::vector<uint8_t> reply_bytes; // data of the reply, or the raw bytes
};

// Block numbers of the frames the simulator sends.
enum { SIM_BLOCK_ECHO = -1, SIM_BLOCK_OWN = -2 };

// Faults to inject, each for the first N occasions (-1: every time).
struct sim_faults {
    int corrupt_fcs = 0; // frames sent with a wrong checksum
    int withhold = 0;    // answers not sent at all
    int wrong_block = 0; // answers sent with a block number the server refuses
    int split = 0;       // > 0: frames go out in pieces of this many bytes
};

struct sim_pbx;

struct sim_handler {
    FILE *log;
    std::vector<sim_rule> rules;
    // Block number of frames sent: a fixed number, SIM_BLOCK_ECHO (the
    // received one) or SIM_BLOCK_OWN (the PBX's own count: 20 first, one
    // more for each new frame, 22 after 200).
    int block;
    int own_block = 20;
    // Link-level answers as the PBX gives them: a frame with a wrong
    // checksum gets an FCS error report, an FCS error report gets the last
    // frame again, and with ack a frame no rule answers gets an answer of
    // its own opcode, value 1 and no data.
    bool link = false;
    bool ack = false;
    sim_faults faults;
    std::vector<uint8_t> last_sent; // the last frame (block, opcode, value, data) for repeats
    int last_block = -1;
    int server_block = -1; // the server's last block number from 20 to 200
    std::vector<uint8_t> input;
    std::function<void(const uint8_t *, int)> send; // hands bytes to the transport
    sim_pbx *pbx = nullptr;                         // answers what no rule answers, when set
    // Scripted calls ("cti-calls"): CTI records still to send, one a frame,
    // every cti_interval_ms from cti_next (milliseconds of a steady clock).
    std::deque<std::string> cti_script;
    double cti_interval_ms = 0;
    double cti_next = 0;
};

// "corrupt N", "withhold N", "block N", "split N" (N a count, or "all"):
// sets one fault; false for anything else.
bool sim_fault_set(sim_faults *faults, const std::string &name, const std::string &count);

// Parses one rule line; false with a message in error for a bad line.
bool sim_rule_parse(const std::string &line, sim_rule *rule, std::string *error);
// Reads a rule file ('#' comments, blank lines); false on the first bad line.
bool sim_rules_load(const char *path, std::vector<sim_rule> *rules, std::string *error);

bool sim_hex_decode(const std::string &text, std::vector<uint8_t> *out);
std::string sim_hex(const uint8_t *bytes, int length);

void sim_log(sim_handler *h, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Takes received bytes; handles every complete frame in them.
void sim_handler_receive(sim_handler *h, const uint8_t *bytes, int length);
// Builds and sends a frame (as the PBX does: no lead byte).
bool sim_handler_send_frame(sim_handler *h, int block, int opcode, int value,
                            const std::vector<uint8_t> &data);
void sim_handler_send_raw(sim_handler *h, const std::vector<uint8_t> &bytes);
// The simulator's clock: milliseconds of the monotonic clock.
double sim_now_ms();
// Sends the scripted CTI records and those of the PBX's calls that are due
// at now_ms; answers the milliseconds until the next one (-1 when none is
// left).
int sim_handler_cti_due(sim_handler *h, double now_ms);

// One command line of the control input: "send OP VALUE [DATA] [bN]",
// "raw BYTES", "fault NAME N"; other words are left to the caller (false).
bool sim_handler_command(sim_handler *h, const std::string &line);
