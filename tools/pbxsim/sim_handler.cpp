/*
 * Turns received bytes into frames and decides what the simulated PBX sends back, and builds
 * frames from control lines and a timed CTI script. Bytes gather in the handler's input until a
 * frame completes; handle_frame then tries link-level answers, rules, the ping, the PBX model and
 * the plain acknowledgement, in that order. Answers pass through transmit, which remembers the
 * frame for a repeat; frames from commands and CTI records bypass that memory. Both ways end in
 * sim_handler_send_raw. Timed records go out when the event loop calls sim_handler_cti_due.
 */
#include "tools/pbxsim/sim_handler.h"
#include "tools/pbxsim/sim_pbx.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{

// Any run of white space separates words, so a carriage return at the end of a line from a rule
// file vanishes here too.
std::vector<std::string> words_of(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Reads one byte written as two hex digits: "20" gives 32, while "2" and "2021" are refused. With
// allow_any, "*" gives -1, the mark that matches() takes as any value. On failure *out keeps what
// it had, so callers can preset a default.
bool parse_byte(const std::string &text, int *out, bool allow_any)
{
    if (allow_any && text == "*") {
        *out = -1;
        return true;
    }
    std::vector<uint8_t> b;
    if (!sim_hex_decode(text, &b) || b.size() != 1)
        return false;
    *out = b[0];
    return true;
}

} // namespace

// Spaces and colons are dropped before the digits are paired, so "1:2" decodes to the single byte
// 0x12 and empty text succeeds with no bytes. Callers that need at least one byte must check for
// that themselves. After a bad digit, out still holds the bytes decoded before it.
bool sim_hex_decode(const std::string &text, std::vector<uint8_t> *out)
{
    out->clear();
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':')
            digits += c;
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = digits[k];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return false;
        }
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string sim_hex(const uint8_t *bytes, int length)
{
    std::string s;
    // Room for a space, two digits and the terminating null; the first byte goes without the
    // space.
    char buf[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
        s += buf;
    }
    return s;
}

// Writes one line and flushes it at once, so a program that follows the log sees each event as it
// happens. Without a log it does nothing.
void sim_log(sim_handler *h, const char *format, ...)
{
    if (!h->log)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(h->log, format, args);
    va_end(args);
    std::fputc('\n', h->log);
    std::fflush(h->log);
}

// Parses one rule word by word, with i at the next unread word. In "on 20 reply 21 01" the opcode
// is 0x20, and the word "reply" stands where a value could be, so the value stays -1 (any) and the
// data prefix stays empty. Since the value is read first, a rule that names data must give a value
// as well, if need be "*". On failure the rule may be half filled.
bool sim_rule_parse(const std::string &line, sim_rule *rule, std::string *error)
{
    const auto w = words_of(line);
    *rule = sim_rule{};
    size_t i = 0;
    // The size test comes first so that w[i++] is not evaluated on a short line; past this check i
    // is 1.
    if (w.size() < 3 || w[i++] != "on") {
        *error = "expected: on OP [VALUE [DATA]] reply OP VALUE [DATA] | raw BYTES";
        return false;
    }
    if (!parse_byte(w[i++], &rule->opcode, true)) {
        *error = "bad opcode " + w[i - 1];
        return false;
    }
    rule->value = -1;
    // The index moves on only if the word is not the action, because the && chain stops before
    // w[i++]. That is also why the error text looks at w[i - 1].
    if (i < w.size() && w[i] != "reply" && w[i] != "raw" && !parse_byte(w[i++], &rule->value, true)) {
        *error = "bad value " + w[i - 1];
        return false;
    }
    if (i < w.size() && w[i] != "reply" && w[i] != "raw" && !sim_hex_decode(w[i++], &rule->data_prefix)) {
        *error = "bad data " + w[i - 1];
        return false;
    }
    if (i >= w.size()) {
        *error = "missing reply";
        return false;
    }
    const std::string action = w[i++];
    if (action == "raw") {
        rule->raw = true;
        // The words are joined before decoding, so the digits may be grouped freely: "raw 10 02"
        // and "raw 1 002" give the same two bytes. Reply data further down is a single word, where
        // colons may separate the bytes.
        std::string rest;
        for (; i < w.size(); ++i)
            rest += w[i];
        if (!sim_hex_decode(rest, &rule->reply_bytes) || rule->reply_bytes.empty()) {
            *error = "bad raw bytes";
            return false;
        }
        return true;
    }
    if (action != "reply" || i + 2 > w.size() || !parse_byte(w[i], &rule->reply_opcode, false) ||
        !parse_byte(w[i + 1], &rule->reply_value, false)) {
        *error = "expected: reply OP VALUE [DATA]";
        return false;
    }
    i += 2;
    if (i < w.size() && !sim_hex_decode(w[i++], &rule->reply_bytes)) {
        *error = "bad reply data";
        return false;
    }
    if (i != w.size()) {
        *error = "extra words";
        return false;
    }
    return true;
}

// Appends to the rules already there, in file order, which is also the order in which matching
// rules answer. A bad line stops the load with its path and line number put before the message;
// the rules read before it stay in the vector.
bool sim_rules_load(const char *path, std::vector<sim_rule> *rules, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A "#" starts a comment anywhere in the line, and what is left may be blank.
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        sim_rule rule;
        if (!sim_rule_parse(line, &rule, error)) {
            *error = std::string(path) + ":" + std::to_string(number) + ": " + *error;
            return false;
        }
        rules->push_back(rule);
    }
    return true;
}

// The last step for every outgoing frame. The log shows the bytes in one line before any
// splitting, even if no send function is set. With a split of 10, a frame of 25 bytes leaves as
// pieces of 10, 10 and 5.
void sim_handler_send_raw(sim_handler *h, const std::vector<uint8_t> &bytes)
{
    sim_log(h, "tx %s", sim_hex(bytes.data(), (int)bytes.size()).c_str());
    if (!h->send)
        return;
    const int piece = h->faults.split;
    if (piece <= 0) {
        h->send(bytes.data(), (int)bytes.size());
        return;
    }
    // Pieces far enough apart that the reader sees them one by one.
    for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(piece)) {
        if (at)
            usleep(20000);
        h->send(bytes.data() + at, (int)std::min(bytes.size() - at, static_cast<size_t>(piece)));
    }
}

// Sets one fault count: "all" becomes -1, which fault_due never counts down, and 0 switches the
// fault off. The split is a piece size and not a count, so "all" means pieces of one byte there. A
// bad count or an unknown name returns false and leaves the faults unchanged.
bool sim_fault_set(sim_faults *faults, const std::string &name, const std::string &count)
{
    int n = -1;
    if (count != "all") {
        char *end = nullptr;
        const long v = std::strtol(count.c_str(), &end, 10);
        if (count.empty() || *end || v < 0 || v > 1000000)
            return false;
        n = static_cast<int>(v);
    }
    if (name == "corrupt")
        faults->corrupt_fcs = n;
    else if (name == "withhold")
        faults->withhold = n;
    else if (name == "block")
        faults->wrong_block = n;
    else if (name == "split")
        faults->split = n < 0 ? 1 : n;
    else
        return false;
    return true;
}

// Sends a frame outside the answer path: the checksum, withhold and block faults do not touch it,
// the PBX's own block count does not advance, and it does not become the frame that an FCS error
// report repeats. Only the split fault still applies.
bool sim_handler_send_frame(sim_handler *h, int block, int opcode, int value,
                            const std::vector<uint8_t> &data)
{
    // Escaping can double a byte, so the buffer allows two places for each data byte and for three
    // more, plus room for the framing.
    std::vector<uint8_t> line(2 * (data.size() + 3) + 8);
    const int n = frame_build_line(line.data(), (int)line.size(), 0, block, opcode, value, data.data(),
                                   (int)data.size());
    if (n <= 0) {
        sim_log(h, "error frame not built (%zu data bytes)", data.size());
        return false;
    }
    line.resize(n);
    sim_handler_send_raw(h, line);
    return true;
}

namespace
{

// A rule matches if its opcode and value are -1 or equal to the frame's and the frame's data
// begins with the prefix; an empty prefix fits any data.
bool matches(const sim_rule &r, const pbx_frame &f)
{
    if (r.opcode >= 0 && r.opcode != frame_opcode(&f))
        return false;
    if (r.value >= 0 && r.value != frame_value(&f))
        return false;
    // Must come before std::equal, which would otherwise read past the end of shorter frame data.
    if (r.data_prefix.size() > static_cast<size_t>(frame_data_length(&f)))
        return false;
    return std::equal(r.data_prefix.begin(), r.data_prefix.end(), frame_data(&f));
}

// One CTI record of the extended format, with its length byte, from
// "T1 T2 T3" ("-" for an empty text).
std::vector<uint8_t> extended_record(const std::string &texts)
{
    std::istringstream words(texts);
    std::vector<uint8_t> r = {'C', 'I', 'X'};
    std::string t;
    while (words >> t) {
        if (t == "-")
            t.clear();
        r.push_back(static_cast<uint8_t>(t.size()));
        r.insert(r.end(), t.begin(), t.end());
    }
    // The length goes in last and does not count itself. For "21032 00120001 -" it is 3 + (1 + 5)
    // + (1 + 8) + 1 = 19.
    r.insert(r.begin(), static_cast<uint8_t>(r.size()));
    return r;
}

// The records the PBX queued about its calls, one frame each group.
void send_pbx_records(sim_handler *h)
{
    std::vector<std::vector<std::string>> frames;
    // Swapping empties the queue before anything is sent, so a record goes out once.
    frames.swap(h->pbx->cti_out);
    for (const auto &records : frames) {
        std::vector<uint8_t> data;
        for (const std::string &r : records) {
            const std::vector<uint8_t> bytes = extended_record(r);
            data.insert(data.end(), bytes.begin(), bytes.end());
            sim_log(h, "cti record %s", r.c_str());
        }
        // The value byte of a CTI frame carries the number of records in its data.
        sim_handler_send_frame(h, FRAME_BLOCK_FIXED, 0x72, static_cast<int>(records.size()), data);
    }
}

// Takes one occasion of a fault: true while its count lasts.
bool fault_due(int *count)
{
    if (*count == 0)
        return false;
    // A negative count means every occasion and is not counted down.
    if (*count > 0)
        --*count;
    return true;
}

// Sends a frame as the PBX does, with the injected checksum fault.
void transmit(sim_handler *h, int block, int opcode, int value, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> body = {0, static_cast<uint8_t>(opcode), static_cast<uint8_t>(value)};
    body.insert(body.end(), data.begin(), data.end());
    // The checksum covers the opcode, value and data, before escaping. The two block bytes are
    // added later, outside both the checksum and the escaping.
    body[0] = frame_checksum(body.data() + 1, static_cast<int>(body.size()) - 1);
    if (fault_due(&h->faults.corrupt_fcs)) {
        // Flipping all eight bits gives a value that differs from the right checksum in every
        // case.
        body[0] ^= 0xFF;
        sim_log(h, "fault fcs corrupted");
    }
    std::vector<uint8_t> line = {FRAME_START, FRAME_START2, static_cast<uint8_t>(block)};
    // Sized for the worst case, in which every byte of the body is escaped to two; frame_escape
    // returns the length really used.
    std::vector<uint8_t> escaped(2 * body.size());
    escaped.resize(
        static_cast<size_t>(frame_escape(body.data(), escaped.data(), static_cast<int>(body.size()))));
    line.insert(line.end(), escaped.begin(), escaped.end());
    line.push_back(static_cast<uint8_t>(block));
    line.push_back(FRAME_END);
    // Kept unescaped and without the checksum, so a repeat computes a new one. A frame sent with a
    // corrupted checksum is therefore repeated correctly once the corrupt count has run out.
    h->last_sent = std::vector<uint8_t>(body.begin() + 1, body.end());
    h->last_block = block;
    sim_handler_send_raw(h, line);
}

// The block number of a new frame.
int next_block(sim_handler *h, int received)
{
    // A block number fixed with --block or echoed from the server leaves the own count alone.
    if (h->block >= 0)
        return h->block;
    if (h->block == SIM_BLOCK_ECHO)
        return received;
    const int b = h->own_block;
    // The own count runs from 20 up to FRAME_BLOCK_LAST and then goes on at 22; 20 is left to the
    // start of a session.
    h->own_block = b >= FRAME_BLOCK_LAST ? 22 : b + 1;
    return b;
}

// An answer to a frame of the server, subject to the answer faults.
void answer(sim_handler *h, int received_block, int opcode, int value, const std::vector<uint8_t> &data)
{
    // Checked first, so a withheld answer uses up no block number and no other fault's count, and
    // the last sent frame stays what it was.
    if (fault_due(&h->faults.withhold)) {
        sim_log(h, "fault answer withheld");
        return;
    }
    int block;
    if (fault_due(&h->faults.wrong_block)) {
        // Flipping the top bit turns 20 (0x14) into 0x94. The own count is read but not advanced,
        // so the next answer carries the number this one should have had.
        block = (h->block == SIM_BLOCK_OWN ? h->own_block : received_block) ^ 0x80;
        sim_log(h, "fault wrong block %02x", block);
    } else
        block = next_block(h, received_block);
    transmit(h, block, opcode, value, data);
}

// Handles one complete frame. The early returns matter: a frame with a bad checksum must not reach
// the rules or the session numbering, and neither must a repeat request when the link layer is on.
void handle_frame(sim_handler *h, const pbx_frame &f, const uint8_t *raw, int raw_length)
{
    const bool fcs_ok = frame_check_fcs(&f);
    sim_log(h, "rx %s ; op=%02x val=%02x blocks=%02x/%02x fcs=%s", sim_hex(raw, raw_length).c_str(),
            frame_opcode(&f) & 0xFF, frame_value(&f) & 0xFF, f.block1, f.block2, fcs_ok ? "ok" : "bad");
    if (!fcs_ok) {
        // The report goes through transmit and not answer, so the withhold and wrong-block faults
        // do not apply, but it takes a block number and becomes the last sent frame.
        if (h->link)
            transmit(h, next_block(h, f.block1), FRAME_OP_FCS_ERROR, 1, {});
        return;
    }
    if (h->link && frame_opcode(&f) == FRAME_OP_FCS_ERROR) {
        // The server asks for the last frame again: same bytes, same block.
        if (h->last_block >= 0 && h->last_sent.size() >= 2) {
            const std::vector<uint8_t> last = h->last_sent;
            transmit(h, h->last_block, last[0], last[1], std::vector<uint8_t>(last.begin() + 2, last.end()));
        }
        return;
    }
    // A frame numbered 20 opens a new session on the server's side (its
    // block numbers were reset): the PBX numbers its answers from 20 again.
    // Right after the server's 200 it is the server's wrap instead, and the
    // PBX goes on counting.
    if (f.block1 >= 20 && f.block1 <= FRAME_BLOCK_LAST) {
        if (h->pbx && h->block == SIM_BLOCK_OWN && f.block1 == 20 && h->server_block != FRAME_BLOCK_LAST)
            h->own_block = 20;
        // Updated after the test above, which needs the number of the server's previous frame.
        // With the own count at 57, a 20 that follows the server's 43 resets it to 20, while a 20
        // that follows FRAME_BLOCK_LAST leaves it at 57.
        h->server_block = f.block1;
    }
    bool answered = false;
    // Every matching rule replies, in order, not just the first. Any match also keeps the frame
    // from the ping answer, the PBX model and the acknowledgement, even if the reply itself is
    // withheld.
    for (const auto &r : h->rules) {
        if (!matches(r, f))
            continue;
        answered = true;
        if (r.raw)
            sim_handler_send_raw(h, r.reply_bytes);
        else
            answer(h, f.block1, r.reply_opcode, r.reply_value, r.reply_bytes);
    }
    if (!answered && h->pbx && (frame_opcode(&f) & 0xFF) == FRAME_OP_PING) {
        // The PBX answers a ping with its own, which keeps the server's
        // receive supervision content; pings use no block number.
        // It is not the frame an FCS error report asks for again.
        const std::vector<uint8_t> last = h->last_sent;
        const int last_block = h->last_block;
        transmit(h, FRAME_BLOCK_FIXED, FRAME_OP_PING, 1, {0, 0});
        h->last_sent = last;
        h->last_block = last_block;
        return;
    }
    if (!answered && h->pbx) {
        // A version request opens a new session: the PBX numbers its frames from 20 again.
        if (frame_opcode(&f) == 0x20 && h->block == SIM_BLOCK_OWN)
            h->own_block = 20;
        const std::vector<uint8_t> data(frame_data(&f), frame_data(&f) + frame_data_length(&f));
        int op = 0, value = 0;
        std::vector<uint8_t> reply;
        std::vector<std::string> lines;
        // The same clock that the event loop hands to sim_handler_cti_due, so times set while
        // answering and the later ticks agree.
        h->pbx->now_ms = sim_now_ms();
        const int r = sim_pbx_answer(h->pbx, frame_opcode(&f) & 0xFF, frame_value(&f) & 0xFF, data, &op,
                                     &value, &reply, &lines);
        for (const std::string &l : lines)
            sim_log(h, "%s", l.c_str());
        if (r == 1)
            answer(h, f.block1, op, value, reply);
        // After the answer, so that the server gets the reply to its command before the records
        // about the call.
        send_pbx_records(h);
        // A result of 1 has sent a reply and 0 means handled without one; a negative result leaves
        // the frame to the acknowledgement below.
        answered = r >= 0;
    }
    if (!answered && h->ack)
        answer(h, f.block1, frame_opcode(&f), 1, {});
}

} // namespace

// Takes bytes in whatever pieces the connection delivers. The loop goes on until no whole frame is
// left, so several frames in one read are answered in order and a partial one waits for the next
// call.
void sim_handler_receive(sim_handler *h, const uint8_t *bytes, int length)
{
    h->input.insert(h->input.end(), bytes, bytes + length);
    for (;;) {
        pbx_frame f;
        int used = 0;
        const auto res = frame_extract(h->input.data(), (int)h->input.size(), &f, &used);
        if (res == FRAME_COMPLETE) {
            handle_frame(h, f, h->input.data(), used);
        } else if (res == FRAME_MALFORMED) {
            sim_log(h, "rx-bad %s", sim_hex(h->input.data(), used).c_str());
        } else {
            // Bytes before any frame start stay until a frame completes
            // (they show in its line), unless they pile up.
            if (res == FRAME_TRASH && h->input.size() > 4096) {
                sim_log(h, "rx-bad %s", sim_hex(h->input.data(), (int)h->input.size()).c_str());
                h->input.clear();
            }
            return;
        }
        // Only after handling, since handle_frame logs the raw bytes straight from this buffer. A
        // malformed stretch is dropped the same way and the search continues behind it.
        h->input.erase(h->input.begin(), h->input.begin() + used);
    }
}

// Returns false only for an empty line or an unknown first word, which the caller reports. A known
// command with bad arguments logs its own error and returns true.
bool sim_handler_command(sim_handler *h, const std::string &line)
{
    const auto w = words_of(line);
    if (w.empty())
        return false;
    if (w[0] == "raw") {
        std::string rest;
        for (size_t i = 1; i < w.size(); ++i)
            rest += w[i];
        std::vector<uint8_t> bytes;
        if (!sim_hex_decode(rest, &bytes) || bytes.empty()) {
            sim_log(h, "error bad raw bytes");
            return true;
        }
        sim_handler_send_raw(h, bytes);
        return true;
    }
    if (w[0] == "fault") {
        if (w.size() != 3 || !sim_fault_set(&h->faults, w[1], w[2]))
            sim_log(h, "error expected: fault corrupt|withhold|block|split N|all");
        else
            sim_log(h, "fault %s %s", w[1].c_str(), w[2].c_str());
        return true;
    }
    if (w[0] == "cti-calls") {
        // N whole external calls to one extension (incoming, alert, connect,
        // disconnect), RATE records a second, each record a frame of its own.
        const int n = w.size() > 1 ? std::atoi(w[1].c_str()) : 0;
        const double rate = w.size() > 2 ? std::atof(w[2].c_str()) : 0;
        const int ext = w.size() > 3 ? std::atoi(w[3].c_str()) : 12;
        if (w.size() < 3 || w.size() > 4 || n <= 0 || n > 100000 || rate <= 0 || rate > 10000 || ext <= 0 ||
            ext > 9999) {
            sim_log(h, "error expected: cti-calls N RATE [EXTENSION]");
            return true;
        }
        for (int i = 0; i < n; ++i) {
            char id[16], number[16];
            // The call id is the extension and a running number, each of four digits: the first
            // call to 12 is "00120001". The running number returns to 1 after 9999.
            std::snprintf(id, sizeof id, "%04d%04d", ext, i % 9999 + 1);
            std::snprintf(number, sizeof number, "1031%06d", i % 1000000);
            h->cti_script.push_back(std::string(number) + " " + id + " Amt1");
            for (const char *step : {"21032", "21042", "21052"})
                h->cti_script.push_back(std::string(step) + " " + id + " -");
        }
        // The rate counts records, not calls: at 50 a second the interval is 20 ms, and 100 calls
        // of four records take about 8 seconds. A second cti-calls during a run adds to the queue
        // and sets the pace for what is left of the first.
        h->cti_interval_ms = 1000.0 / rate;
        h->cti_next = 0; // the first record goes out at once
        sim_log(h, "cti calls %d at %g records/s", n, rate);
        return true;
    }
    if (w[0] == "cti-flood") {
        // N incoming calls on 20 call ids of extension 12, five records a frame.
        const int n = w.size() > 1 ? std::atoi(w[1].c_str()) : 0;
        std::vector<uint8_t> data;
        int count = 0;
        for (int i = 0; i < n; ++i) {
            char t1[32], t2[16];
            std::snprintf(t1, sizeof t1, "1030%07d", i);
            std::snprintf(t2, sizeof t2, "0012%04d", i % 20 + 1);
            std::vector<uint8_t> r = {'C', 'I', 'X'};
            for (const std::string &t : {std::string(t1), std::string(t2), std::string("Amt1")}) {
                r.push_back(static_cast<uint8_t>(t.size()));
                r.insert(r.end(), t.begin(), t.end());
            }
            data.push_back(static_cast<uint8_t>(r.size()));
            data.insert(data.end(), r.begin(), r.end());
            // Sends when five records are gathered or the last one is reached: 12 records go out
            // as frames of 5, 5 and 2.
            if (++count == 5 || i + 1 == n) {
                sim_handler_send_frame(h, FRAME_BLOCK_FIXED, 0x72, count, data);
                data.clear();
                count = 0;
            }
        }
        sim_log(h, "cti flood %d records", n);
        return true;
    }
    if (w[0] == "cti" || w[0] == "cti-fault") {
        std::vector<uint8_t> data;
        int count = 0;
        if (w[0] == "cti") {
            // Records separated by ";": KIND T1 T2 T3, "-" for an empty text.
            std::vector<std::string> rec;
            auto flush = [&]() {
                // An empty record is accepted, so a ";" at the end of the line does no harm.
                if (rec.empty())
                    return true;
                if (rec.size() != 4 || rec[0].size() != 1)
                    return false;
                std::vector<uint8_t> r = {'C', 'I', static_cast<uint8_t>(rec[0][0])};
                for (size_t k = 1; k < 4; ++k) {
                    const std::string t = rec[k] == "-" ? std::string() : rec[k];
                    r.push_back(static_cast<uint8_t>(t.size()));
                    r.insert(r.end(), t.begin(), t.end());
                }
                // The length must fit in one byte. This also catches a single text of more than
                // 255 bytes, whose own length byte would have wrapped.
                if (r.size() > 255)
                    return false;
                data.push_back(static_cast<uint8_t>(r.size()));
                data.insert(data.end(), r.begin(), r.end());
                ++count;
                rec.clear();
                return true;
            };
            bool ok = true;
            for (size_t i = 1; i < w.size() && ok; ++i)
                if (w[i] == ";")
                    ok = flush();
                else
                    rec.push_back(w[i]);
            if (!ok || !flush() || count == 0) {
                sim_log(h, "error expected: cti S|X T1 T2 T3 [; S|X T1 T2 T3 ...]");
                return true;
            }
        } else {
            // One bad record, then a good one the server must not take.
            const std::string f = w.size() > 1 ? w[1] : "";
            // Its length is 9: three bytes of "CIX" and three texts of one character, each with a
            // length byte.
            const std::vector<uint8_t> good = {9, 'C', 'I', 'X', 1, '9', 1, '9', 1, '9'};
            // The count covers the bad record and the good one. "fewer" announces 5 but sends just
            // the good one, and "nul" is a single record of its own.
            count = 2;
            if (f == "past")
                data = {200, 'C', 'I', 'X', 1, '9'};
            else if (f == "noci")
                data = {9, 'C', 'J', 'X', 1, '9', 1, '9', 1, '9'};
            else if (f == "kind")
                data = {9, 'C', 'I', 'Q', 1, '9', 1, '9', 1, '9'};
            else if (f == "text")
                data = {9, 'C', 'I', 'X', 1, '9', 1, '9', 9, '9'};
            else if (f == "fewer")
                count = 5;
            else if (f == "nul") {
                // A well-formed record whose texts hold a line feed, a null byte and a carriage
                // return: 3 + (1 + 3) + (1 + 1) + (1 + 3) = 13.
                data = {13, 'C', 'I', 'X', 3, '1', '\n', '2', 1, 0, 3, '3', '\r', '4'};
                count = 1;
            } else {
                sim_log(h, "error expected: cti-fault past|noci|kind|text|fewer|nul");
                return true;
            }
            if (f != "nul")
                data.insert(data.end(), good.begin(), good.end());
        }
        sim_log(h, "cti send %d records", count);
        sim_handler_send_frame(h, FRAME_BLOCK_FIXED, 0x72, count, data);
        return true;
    }
    if (w[0] == "send") {
        int op = 0, value = 0, block = FRAME_BLOCK_FIXED;
        std::vector<uint8_t> data;
        size_t i = 1;
        if (w.size() < 3 || !parse_byte(w[i++], &op, false) || !parse_byte(w[i++], &value, false)) {
            sim_log(h, "error expected: send OP VALUE [DATA] [bNN]");
            return true;
        }
        for (; i < w.size(); ++i) {
            // A word is a block number only if exactly two hex digits follow the "b": "b16" sets
            // block 0x16, while "b1" falls through and is read as the data byte 0xb1. If several
            // data words are given, the last one counts.
            if (w[i][0] == 'b' && parse_byte(w[i].substr(1), &block, false))
                continue;
            if (!sim_hex_decode(w[i], &data)) {
                sim_log(h, "error bad data %s", w[i].c_str());
                return true;
            }
        }
        sim_handler_send_frame(h, block, op, value, data);
        return true;
    }
    return false;
}

// A monotonic clock, so setting the system time neither stalls the CTI script nor makes it rush.
double sim_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Sends what is due by now_ms and returns the milliseconds until the next record, or -1 if none is
// waiting. The event loop calls it before every poll and uses the result as the timeout, with a
// ceiling of 500 ms.
int sim_handler_cti_due(sim_handler *h, double now_ms)
{
    int next = -1;
    if (h->pbx) {
        next = sim_pbx_cti_tick(h->pbx, now_ms);
        send_pbx_records(h);
    }
    if (h->cti_script.empty())
        return next;
    // 0 marks a script that has just been queued; its first record is due now.
    if (h->cti_next == 0)
        h->cti_next = now_ms;
    while (!h->cti_script.empty() && h->cti_next <= now_ms) {
        std::vector<uint8_t> data = extended_record(h->cti_script.front());
        h->cti_script.pop_front();
        sim_handler_send_frame(h, FRAME_BLOCK_FIXED, 0x72, 1, data);
        // Counted from the due time and not from now, so delays do not lower the average rate.
        // With an interval of 20 ms and a call 50 ms after the due time, the records due at 0, 20
        // and 40 ms go out together.
        h->cti_next += h->cti_interval_ms;
    }
    if (h->cti_script.empty()) {
        sim_log(h, "cti calls sent");
        return next;
    }
    // The cast cuts off the fraction, and the added 1 keeps poll from waking just before the
    // record is due: 19.6 ms becomes 20.
    const int scripted = static_cast<int>(h->cti_next - now_ms) + 1;
    return next < 0 ? scripted : std::min(next, scripted);
}
