// The frame side of the PBX simulator: reassembles the frames that arrive,
// logs every frame received and sent, and answers by scripted rules.
#pragma once

#include "server/link/pbx_frame.h"

#include <cstdint>
#include <cstdio>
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

struct sim_handler {
    FILE *log;
    std::vector<sim_rule> rules;
    int block; // block number of frames sent; -1 echoes the received one
    std::vector<uint8_t> input;
    std::function<void(const uint8_t *, int)> send; // hands bytes to the transport
};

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
// One command line of the control input: "send OP VALUE [DATA] [bN]",
// "raw BYTES"; other words are left to the caller (false).
bool sim_handler_command(sim_handler *h, const std::string &line);
