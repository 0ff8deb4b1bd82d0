// The PBX behind the simulator's frame side: its identity (model id,
// firmware, protocol version, access code, modules), its configuration
// store, and its side of the version, protocol-2, listing and write
// conversations.  The store is loaded from and dumped to a text file of
// "GROUP SUBGROUP INDEX HEXDATA" lines (decimal key, in ascending order).
#pragma once

#include "server/codec/pbx_frame.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using sim_key = std::tuple<int, int, int>;

struct sim_pbx {
    std::string model; // model id reported in the version data
    int fw_major = 0, fw_minor = 0;
    int protocol = 21;
    bool extended = true;   // offers protocol 2 ("X=1")
    std::string code = " "; // access code 1; a blank: none set
    std::vector<int> modules;
    std::map<sim_key, std::vector<uint8_t>> store;
    std::string dump_path;       // written after each completed write
    int listing_frame_max = 240; // data bytes of a record frame
    int baud = 0;                // line speed after a speed switch frame

    // The caller list: one record per call (number, line text, PBX time,
    // ports), loaded with sim_pbx_load_callerlist; callerlist_fault "past"
    // gives the first record a length past its frame, "opcode" sends the
    // second frame with a wrong opcode.
    struct call_entry {
        std::string number, line;
        uint32_t seconds = 0;
        std::vector<int> ports;
    };
    std::vector<call_entry> callerlist;
    // Call records, each already laid out as the PBX sends it (two a
    // frame); bill_two_words reports the two-word cost variant.  Traces
    // and the log are one block each of bill_block_text.
    std::vector<std::vector<uint8_t>> bills;
    bool bill_two_words = false;
    std::string bill_block_text = "pbxsim trace";
    std::string callerlist_fault;
    int listing_opcode = 16; // opcode of the record frames being listed

    // Calls placed for CTI dial commands ("P<user>DIAL..."): the dialling
    // extension, the PBX's call id, the internal party (-1 for an outside
    // number) and whether the call is connected.  The CTI records the PBX
    // sends about them wait in cti_out, each frame after its delay.
    struct placed_call {
        int extension = 0, call_id = 0, party = -1;
        std::string number;
        double answer_at = 0; // when the outside party answers; 0 once connected
        bool connected = false;
    };
    std::vector<placed_call> calls;
    int next_call_id = 1;
    // Frames of CTI records to send, each record "T1 T2 T3" in the
    // extended format ("-" an empty text).
    std::vector<std::vector<std::string>> cti_out;
    int answer_ms = 3000; // an outside party answers this long after its phone rang
    double now_ms = 0;    // the handler's clock when it hands the PBX a frame

    // Conversation state.
    int listing_requests = 0;
    std::vector<std::vector<uint8_t>> listing; // record frames still to send
    std::vector<int> listing_counts;
    std::size_t listing_pos = 0;
    int written = 0; // elements received in the current write
};

// The PBX's answer to a frame: 1 with the answer filled in, 0 when it
// sends none (the frame may still have had an effect), -1 when the
// frame is not one the PBX knows.  Log lines go to log.
int sim_pbx_answer(sim_pbx *pbx, int opcode, int value, const std::vector<uint8_t> &data, int *reply_opcode,
                   int *reply_value, std::vector<uint8_t> *reply_data, std::vector<std::string> *log);

// A CTI command text of the server ("P", the user, "DIAL", the digits):
// the PBX places a dial ("1"/"9" and an outside number, "0"/"8" and an
// extension), rings the called extension, connects an answer ("21040")
// and clears a hang-up or reject ("21050"), queueing in cti_out the records
// a PBX sends about each; an outside party answers after answer_ms.  Other commands change nothing.
void sim_pbx_cti_command(sim_pbx *pbx, const std::string &text, std::vector<std::string> *log);
// Queues the answers of outside parties that are due at now_ms; answers
// the milliseconds until the next one (-1 when none is waiting).
int sim_pbx_cti_tick(sim_pbx *pbx, double now_ms);
// The extension numbers of the PBX's numbering plan (elements 15/1).
std::vector<int> sim_pbx_extension_numbers(const sim_pbx *pbx);

bool sim_pbx_load(sim_pbx *pbx, const char *path, std::string *error);
// Caller-list file: "SECONDS PORT[,PORT...] NUMBER [LINE TEXT]" lines.
bool sim_pbx_load_callerlist(sim_pbx *pbx, const char *path, std::string *error);
// Call-record file: "ID_WORD SECONDS USER LINE DURATION COSTS NUMBER
// [PROJECT]" lines (ID_WORD may be hex with 0x; COSTS up to 32 bits).
bool sim_pbx_load_bills(sim_pbx *pbx, const char *path, std::string *error);
bool sim_pbx_dump(const sim_pbx *pbx, const char *path);
// A synthetic configuration of count elements (lengths 1 to 40, some
// holding the bytes that frames escape), the same for the same count.
void sim_pbx_generate(sim_pbx *pbx, int count);
// A numbering plan of count extensions, numbered from 11 on: each with its
// name and number (elements 15/0 and 15/1 at its subscriber position) and a
// port of its own (element 10/0).  Old firmware (below 48) numbers its
// subscribers by their index (11 on), newer firmware from 1 with the number
// in the table.  Without modules of its own the PBX gets the hardware for
// them: the basic module 82 (ports 0-2 and 4-5) and up to four analogue
// modules 56 (8 ports each, from port 6), so at most 37 extensions; with
// --modules the extensions take the ports 0, 1, ... of those modules.
void sim_pbx_extensions(sim_pbx *pbx, int count);
// The version data the PBX reports (five leading bytes, then the fields).
std::vector<uint8_t> sim_pbx_version_data(const sim_pbx *pbx);
