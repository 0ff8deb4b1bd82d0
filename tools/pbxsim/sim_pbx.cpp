/*
 * Answers decoded frames from a configuration store in memory, lists of callers and bills, and a
 * small model of calls placed by CTI commands. sim_pbx_answer takes the frames: a listing is built
 * whole, announced in two steps and handed out one frame for each opcode 1, so its position,
 * counts and opcode stay in sim_pbx between calls. Write frames change the store, and the write
 * end can dump it to a file. Dial commands queue records in cti_out and keep calls that
 * sim_pbx_cti_tick answers when their time comes. The load and generate functions fill this state
 * beforehand, adding to what is there.
 */
#include "tools/pbxsim/sim_pbx.h"

#include "tools/pbxsim/sim_handler.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{

// Indexed by the speed number of opcode 0x45 less one, so 1 is 9600 and 5 is 115200. A new entry
// needs the upper bound in that case raised too.
const int kSpeeds[] = {9600, 19200, 38400, 57600, 115200};

// Packs the store's elements into frames of at most listing_frame_max bytes, with the number of
// elements of each frame at the same place in listing_counts. A negative group takes the whole
// store. Restarting listing_pos here makes the next opcode 1 begin with the first frame.
void build_listing(sim_pbx *pbx, int group)
{
    pbx->listing.clear();
    pbx->listing_counts.clear();
    pbx->listing_pos = 0;
    std::vector<uint8_t> frame;
    int count = 0;
    for (const auto &[key, bytes] : pbx->store) {
        const auto [g, s, i] = key;
        if (group >= 0 && g != group)
            continue;
        // Five bytes go before the data: length, group, subgroup and two of index. The length byte
        // leaves itself out, so 6 data bytes give a length of 10 and take 11 bytes of the frame.
        const int size = static_cast<int>(bytes.size()) + 5;
        // With a limit of 20, a second element of 11 bytes would make 22, so the frame closes with
        // one. The test of count keeps an element larger than the limit from closing an empty
        // frame first; it goes out alone in an oversized one.
        if (count && static_cast<int>(frame.size()) + size > pbx->listing_frame_max) {
            pbx->listing.push_back(frame);
            pbx->listing_counts.push_back(count);
            frame.clear();
            count = 0;
        }
        frame.push_back(static_cast<uint8_t>(bytes.size() + 4));
        frame.push_back(static_cast<uint8_t>(g));
        frame.push_back(static_cast<uint8_t>(s));
        frame.push_back(static_cast<uint8_t>(i & 0xFF));
        frame.push_back(static_cast<uint8_t>(i >> 8));
        frame.insert(frame.end(), bytes.begin(), bytes.end());
        ++count;
    }
    // The last frame is still open after the loop. An empty store or an unknown group leaves no
    // frame at all, and the count then announced is 0.
    if (count) {
        pbx->listing.push_back(frame);
        pbx->listing_counts.push_back(count);
    }
}

// Two records a frame; each record 71 bytes (L = 70).
void build_callerlist(sim_pbx *pbx)
{
    pbx->listing.clear();
    pbx->listing_counts.clear();
    pbx->listing_pos = 0;
    for (std::size_t n = 0; n < pbx->callerlist.size(); n += 2) {
        std::vector<uint8_t> frame;
        int count = 0;
        for (std::size_t k = n; k < n + 2 && k < pbx->callerlist.size(); ++k, ++count) {
            const auto &e = pbx->callerlist[k];
            std::vector<uint8_t> r(71, 0);
            r[0] = 70;
            std::copy_n(e.number.begin(), std::min<std::size_t>(e.number.size(), 24), r.begin() + 1);
            std::copy_n(e.line.begin(), std::min<std::size_t>(e.line.size(), 26), r.begin() + 26);
            for (int i = 0; i < 4; ++i)
                r[53 + i] = static_cast<uint8_t>(e.seconds >> (8 * i));
            // The port bitmap runs backwards: port 0 is bit 0 of the last byte, 70, port 9 is bit
            // 1 of byte 69 and port 111 is bit 7 of byte 57. Ports outside 0 to 111 are dropped,
            // as they would land outside the 14 bytes.
            for (int p : e.ports)
                if (p >= 0 && p < 112)
                    r[57 + 13 - p / 8] |= static_cast<uint8_t>(1 << (p % 8));
            // Fault for testing the reader: the first record claims 250 bytes, while its frame
            // holds at most two records, 142 bytes.
            if (k == 0 && pbx->callerlist_fault == "past")
                r[0] = 250;
            frame.insert(frame.end(), r.begin(), r.end());
        }
        pbx->listing.push_back(frame);
        pbx->listing_counts.push_back(count);
    }
}

// Only opcode '2' lists the bills, two to a frame, in the form sim_pbx_load_bills made them. The
// other opcodes get bill_block_text as a single record behind its length byte.
void build_bills(sim_pbx *pbx, int opcode)
{
    pbx->listing.clear();
    pbx->listing_counts.clear();
    pbx->listing_pos = 0;
    if (opcode != '2') {
        std::vector<uint8_t> frame{static_cast<uint8_t>(pbx->bill_block_text.size())};
        frame.insert(frame.end(), pbx->bill_block_text.begin(), pbx->bill_block_text.end());
        pbx->listing.push_back(frame);
        pbx->listing_counts.push_back(1);
        return;
    }
    for (std::size_t n = 0; n < pbx->bills.size(); n += 2) {
        std::vector<uint8_t> frame;
        int count = 0;
        for (std::size_t k = n; k < n + 2 && k < pbx->bills.size(); ++k, ++count)
            frame.insert(frame.end(), pbx->bills[k].begin(), pbx->bills[k].end());
        pbx->listing.push_back(frame);
        pbx->listing_counts.push_back(count);
    }
}

// Sums the records, not the frames: three callers in frames of 2 and 1 give 3. It has to run
// before the listing is used up, because the opcode 1 that finds no frame left clears the counts.
int records_in_listing(const sim_pbx *pbx)
{
    int n = 0;
    for (int c : pbx->listing_counts)
        n += c;
    return n;
}

// The records of a write frame into the store: false when a length does
// not fit the frame (nothing after it is taken).
bool take_records(sim_pbx *pbx, int count, const std::vector<uint8_t> &data, std::vector<std::string> *log)
{
    std::size_t at = 0;
    for (int r = 0; r < count; ++r) {
        if (at >= data.size())
            return false;
        // The length counts the four key bytes and the data, but not itself, so less than 4 cannot
        // hold a key. For 06 01 02 03 00 AA BB the key is (1,2,3), the data AA BB, and the next
        // record starts at 7. Records taken before a bad one stay in the store and in the written
        // count.
        const int length = data[at];
        if (length < 4 || at + 1 + static_cast<std::size_t>(length) > data.size())
            return false;
        const uint8_t *rec = data.data() + at + 1;
        const sim_key key{rec[0], rec[1], rec[2] | rec[3] << 8};
        pbx->store[key] = std::vector<uint8_t>(rec + 4, rec + length);
        log->push_back("store " + std::to_string(rec[0]) + " " + std::to_string(rec[1]) + " " +
                       std::to_string(rec[2] | rec[3] << 8) + " " + sim_hex(rec + 4, length - 4));
        ++pbx->written;
        at += 1 + static_cast<std::size_t>(length);
    }
    return true;
}

} // namespace

// Five zero bytes, then text fields parted by tabs; the fifth field is a single blank. M turns to
// 1 as soon as there is a module, so sim_pbx_extensions changes this answer.
std::vector<uint8_t> sim_pbx_version_data(const sim_pbx *pbx)
{
    std::ostringstream text;
    text << pbx->model << '\t' << pbx->protocol << '\t' << pbx->fw_major << '\t' << pbx->code << "\t \t"
         << "X=" << (pbx->extended ? 1 : 0) << ";A=0;S=1;R=" << pbx->fw_minor
         << ";M=" << (pbx->modules.empty() ? 0 : 1);
    std::vector<uint8_t> data = {0, 0, 0, 0, 0};
    const std::string t = text.str();
    data.insert(data.end(), t.begin(), t.end());
    return data;
}

// Returns 1 when the reply is filled in, 0 when the frame is taken without an answer, and -1 for
// an opcode it does not handle or a caller list the firmware lacks. The reply variables are set in
// the other two cases as well, so the result has to be looked at first.
int sim_pbx_answer(sim_pbx *pbx, int opcode, int value, const std::vector<uint8_t> &data, int *reply_opcode,
                   int *reply_value, std::vector<uint8_t> *reply_data, std::vector<std::string> *log)
{
    *reply_value = 1;
    // Value 1, one zero byte and opcode 1 form the plain confirmation. Cases that merely confirm
    // return it untouched, the others replace just the parts that differ.
    reply_data->assign(1, 0);
    *reply_opcode = 1;
    switch (opcode) {
    case 0x20:
        *reply_opcode = 0x20;
        *reply_data = sim_pbx_version_data(pbx);
        return 1;
    case 0x23: // confirmation
    case 0x28: // quit
    case 0x76: // protocol 2
    case 36:   // end of a listing confirmed
        return 1;
    case 0x03: // break
        // A break drops the frames not yet fetched and the half-done announcement, so the next
        // listing request counts as a first one and builds anew.
        pbx->listing.clear();
        pbx->listing_counts.clear();
        pbx->listing_requests = 0;
        return 0;
    case 0x72: // a CTI command: length + 1, the text, a zero byte
        // The first byte is one more than the text length: 5 stands for the four characters at 1
        // to 4. The closing zero is not needed for the command to be taken.
        if (!data.empty() && data[0] >= 1 && data.size() >= data[0]) {
            std::string text(data.begin() + 1, data.begin() + data[0]);
            for (char &c : text)
                if (static_cast<unsigned char>(c) < 32)
                    c = '?';
            log->push_back("cti cmd " + text);
            sim_pbx_cti_command(pbx, text, log);
        }
        return 0;
    case 0x77: // ping
        return 0;
    case 0x45:
        if (data.size() >= 2 && data[1] >= 1 && data[1] <= 5) {
            pbx->baud = kSpeeds[data[1] - 1];
            log->push_back("speed " + std::to_string(pbx->baud));
        }
        return 0;
    case 66: {
        // One module number above 255 switches the whole list to two-byte entries, marked by 255,
        // 255. Modules 82 and 56 give 3, 82, 56; a single 300 gives 5, 255, 255, 44, 1. The
        // leading length counts itself in both forms.
        bool wide = false;
        for (int m : pbx->modules)
            wide = wide || m > 255;
        if (wide) {
            *reply_data = {static_cast<uint8_t>(3 + 2 * pbx->modules.size()), 255, 255};
            for (int m : pbx->modules) {
                reply_data->push_back(static_cast<uint8_t>(m & 0xFF));
                reply_data->push_back(static_cast<uint8_t>(m >> 8));
            }
        } else {
            *reply_data = {static_cast<uint8_t>(pbx->modules.size() + 1)};
            for (int m : pbx->modules)
                reply_data->push_back(static_cast<uint8_t>(m));
        }
        *reply_opcode = 66;
        return 1;
    }
    // A listing is asked for twice. The first request builds it and gets value 0, the second gets
    // the record count and resets listing_requests, and then opcode 1 fetches the frames. Opcode
    // 30 limits it to the group in data[1], but its replies carry opcode 16 too.
    case 16:
    case 30:
        *reply_opcode = 16;
        if (pbx->listing_requests++ == 0) {
            pbx->listing_opcode = 16;
            build_listing(pbx, opcode == 30 && data.size() >= 2 ? data[1] : -1);
            *reply_value = 0;
            return 1;
        }
        {
            const int n = records_in_listing(pbx);
            *reply_data = {4, 0, 0, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
        }
        pbx->listing_requests = 0;
        return 1;
    case '2':
    case '0':
    case '7':
        // Call records, traces and the log.
        *reply_opcode = opcode;
        pbx->listing_opcode = opcode;
        if (pbx->listing_requests++ == 0) {
            // The last id, low byte first in data[5] and data[6], goes to the log alone, with -1
            // for a shorter request; build_bills does not select by it.
            log->push_back("bill request " + std::string(1, static_cast<char>(opcode)) + " last_id " +
                           std::to_string(data.size() >= 7 ? data[5] | data[6] << 8 : -1));
            build_bills(pbx, opcode);
            *reply_value = 0;
            return 1;
        }
        {
            const int n = records_in_listing(pbx);
            *reply_data = {static_cast<uint8_t>(pbx->bill_two_words ? 6 : 4), static_cast<uint8_t>(n & 0xFF),
                           static_cast<uint8_t>(n >> 8)};
        }
        pbx->listing_requests = 0;
        return 1;
    case 52:
        // The caller list: a PBX of firmware 48 or older has none.
        log->push_back("callerlist request");
        if (pbx->fw_major <= 48)
            return -1;
        *reply_opcode = 52;
        pbx->listing_opcode = 52;
        if (pbx->listing_requests++ == 0) {
            build_callerlist(pbx);
            *reply_value = 0;
            return 1;
        }
        {
            const int n = records_in_listing(pbx);
            *reply_data = {4, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
        }
        pbx->listing_requests = 0;
        return 1;
    case 1:
        // Here opcode 1 asks for the next frame. With frames of 2 and 1 records the first two
        // requests get values 2 and 1, the third gets opcode 18 for the end. Without a listing the
        // answer is 18 at once.
        if (pbx->listing_pos < pbx->listing.size()) {
            *reply_opcode = pbx->listing_opcode;
            // Fault for testing the reader: the second frame of a caller list carries an opcode
            // that does not belong to it.
            if (pbx->listing_opcode == 52 && pbx->listing_pos == 1 && pbx->callerlist_fault == "opcode")
                *reply_opcode = 53;
            *reply_value = pbx->listing_counts[pbx->listing_pos];
            *reply_data = pbx->listing[pbx->listing_pos++];
            return 1;
        }
        pbx->listing.clear();
        pbx->listing_counts.clear();
        pbx->listing_opcode = 16;
        *reply_opcode = 18;
        return 1;
    case 17:
    case 26:
        // The frame's value is its record count. A frame that does not fit is still answered, with
        // opcode 0x41 in place of the confirmation.
        if (!take_records(pbx, value, data, log)) {
            log->push_back("error write frame records do not fit the frame");
            *reply_opcode = 0x41;
        }
        return 1;
    case 18:
    case 31:
        // The count has grown over the write frames since the last write end, so it is reset for
        // the next transfer. A dump that fails is logged, but the write is confirmed all the same.
        log->push_back("write end " + std::to_string(pbx->written) + " elements");
        pbx->written = 0;
        if (!pbx->dump_path.empty() && !sim_pbx_dump(pbx, pbx->dump_path.c_str()))
            log->push_back("error dump not written");
        return 1;
    default:
        return -1;
    }
}

namespace
{

// Keeps the last four digits, padded with zeros: 11 becomes "0011" and 12345 becomes "2345". The
// fixed width matters because call_pair joins two of them with nothing in between.
std::string four_digits(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d", n % 10000);
    return text;
}

// An empty text does not count as digits, which is how a CTI command without a user or a dial
// command without a number is turned away.
bool all_digits(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The pair of a call's records: the dialling extension and, for an outside
// number, the call id, for an internal call the called extension.
std::string call_pair(const sim_pbx::placed_call &c)
{
    // Extension 11 with outside call 7 gives "00110007", a call from 11 to 12 gives "00110012". A
    // party below 0 marks the outside call.
    return four_digits(c.extension) + four_digits(c.party >= 0 ? c.party : c.call_id);
}

} // namespace

// Reads the numbering plan out of the store: elements (15,1,n) hold a number as digits up to a
// zero byte or their end. Texts with other characters or more than four digits are skipped. As it
// is read afresh for each internal dial, a number written by a write frame counts at once.
std::vector<int> sim_pbx_extension_numbers(const sim_pbx *pbx)
{
    std::vector<int> numbers;
    for (const auto &[key, bytes] : pbx->store) {
        const auto [g, s, i] = key;
        if (g != 15 || s != 1)
            continue;
        const std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
        if (all_digits(text) && text.size() <= 4)
            numbers.push_back(std::atoi(text.c_str()));
    }
    return numbers;
}

// Takes "P", the user, "DIAL" and then digits whose start picks the action: 1 or 9 an outside
// number, 0 or 8 an extension, 21040 accept, 21050 hang up. "P11DIAL0012" is user 11 calling 12.
// Other texts and requests without a matching call are dropped with no record queued.
void sim_pbx_cti_command(sim_pbx *pbx, const std::string &text, std::vector<std::string> *log)
{
    const std::size_t dial = text.find("DIAL");
    if (text.empty() || text[0] != 'P' || dial == std::string::npos || !all_digits(text.substr(1, dial - 1)))
        return;
    const int user = std::atoi(text.substr(1, dial - 1).c_str());
    const std::string digits = text.substr(dial + 4);
    if (digits.empty())
        return;
    const char mode = digits[0];
    if ((mode == '1' || mode == '9') && all_digits(digits.substr(1))) {
        // An outside number: set up on a line, ringing at once, answered a
        // moment later.
        sim_pbx::placed_call c;
        c.extension = user;
        c.call_id = pbx->next_call_id;
        // Counts from 1 to 9999 and back to 1, never 0: 9998 gives 9999, and 9999 gives 0 + 1. So
        // an id fits the four digits of call_pair.
        pbx->next_call_id = pbx->next_call_id % 9999 + 1;
        c.number = digits.substr(1);
        // sim_pbx_cti_tick compares this with its own argument, so now_ms has to be current and of
        // the same clock when a command comes in.
        c.answer_at = pbx->now_ms + pbx->answer_ms;
        pbx->cti_out.push_back(
            {"5" + c.number + " " + call_pair(c) + " Amt1", "21032 " + call_pair(c) + " -"});
        pbx->calls.push_back(c);
        log->push_back("cti dial " + std::to_string(user) + " to " + c.number + " call " +
                       std::to_string(c.call_id));
        return;
    }
    if ((mode == '0' || mode == '8') && all_digits(digits.substr(1))) {
        // An extension rings until it answers or either side hangs up; a
        // number the plan does not hold is not reachable.
        const std::string number = digits.substr(1, 4);
        const int party = std::atoi(number.c_str());
        const std::vector<int> plan = sim_pbx_extension_numbers(pbx);
        // Calling oneself counts as not reachable. The comparison is by value, so "012" finds
        // extension 12. An unreachable call gets its setup and release records together and is not
        // added to calls, so there is nothing to hang up later.
        const bool known = party != user && std::find(plan.begin(), plan.end(), party) != plan.end();
        sim_pbx::placed_call c;
        c.extension = user;
        c.party = party;
        c.number = number;
        const std::string setup = "0" + four_digits(user) + " " + four_digits(party) + " -";
        if (!known) {
            pbx->cti_out.push_back({setup, "2105217 " + call_pair(c) + " -"});
            log->push_back("cti dial " + std::to_string(user) + " to " + number + " not reachable");
            return;
        }
        pbx->cti_out.push_back({setup, "21032 " + call_pair(c) + " -"});
        pbx->calls.push_back(c);
        log->push_back("cti dial " + std::to_string(user) + " to extension " + number);
        return;
    }
    if (digits.rfind("21040", 0) == 0) {
        // An extension takes the internal call ringing at it.
        for (auto &c : pbx->calls) {
            // The user here is the called side, so the first call still ringing at it is taken. An
            // outside call has a negative party and cannot match.
            if (c.party != user || c.connected)
                continue;
            c.connected = true;
            // Each side gets a record with its own number first: when 12 accepts the call from 11,
            // the pairs are "00120011" and "00110012".
            pbx->cti_out.push_back({"21042 " + four_digits(c.party) + four_digits(c.extension) + " -",
                                    "21042 " + call_pair(c) + " -"});
            log->push_back("cti connect " + std::to_string(c.extension) + " with " + std::to_string(user));
            return;
        }
        return;
    }
    if (digits.rfind("21050", 0) == 0) {
        // Either side clears the call (normal clearing, cause 16 hex).
        for (auto it = pbx->calls.begin(); it != pbx->calls.end(); ++it) {
            // Matches ringing and connected calls alike, from either side, and ends the first one
            // found.
            if (it->extension != user && it->party != user)
                continue;
            pbx->cti_out.push_back({"2105216 " + call_pair(*it) + " -"});
            log->push_back("cti release " + std::to_string(it->extension) + " to " + it->number);
            // The record and the log line are made first, as they read the call. The return must
            // follow, since erasing makes the iterator unusable for another turn of the loop.
            pbx->calls.erase(it);
            return;
        }
    }
}

// Answers outside calls whose time has come and returns the milliseconds to the next one, or -1
// when none is waiting. Internal calls are passed over, as they wait for 21040.
int sim_pbx_cti_tick(sim_pbx *pbx, double now_ms)
{
    double next = -1;
    for (auto &c : pbx->calls) {
        if (c.connected || c.party >= 0)
            continue;
        if (c.answer_at <= now_ms) {
            c.connected = true;
            pbx->cti_out.push_back({"21042 " + call_pair(c) + " -"});
        } else if (next < 0 || c.answer_at < next) {
            next = c.answer_at;
        }
    }
    // Adding one after the fraction is cut keeps the caller from waking too early: 250.4 ms left
    // gives 251, where 250 would find the call not yet due.
    return next < 0 ? -1 : static_cast<int>(next - now_ms) + 1;
}

// Reads the lines sim_pbx_dump writes. Elements go over those already in the store, a later line
// replacing an earlier one with the same key, and those read before a bad line stay.
bool sim_pbx_load(sim_pbx *pbx, const char *path, std::string *error)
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
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#')
            continue;
        std::istringstream words(line);
        // A number missing at the end of the line leaves its -1 in place, which the range check
        // then refuses. Group and subgroup must fit one byte and the index two, as they do in the
        // frames.
        int g = -1, s = -1, i = -1;
        std::string hex;
        words >> g >> s >> i;
        std::getline(words, hex);
        std::vector<uint8_t> bytes;
        if (g < 0 || g > 255 || s < 0 || s > 255 || i < 0 || i > 65535 || !sim_hex_decode(hex, &bytes) ||
            bytes.size() > 255) {
            *error = std::string(path) + ":" + std::to_string(number) + ": expected GROUP SUBGROUP INDEX HEX";
            return false;
        }
        pbx->store[{g, s, i}] = bytes;
    }
    return true;
}

bool sim_pbx_load_callerlist(sim_pbx *pbx, const char *path, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.find_first_not_of(" \t\r") == std::string::npos || text[0] == '#')
            continue;
        std::istringstream words(text);
        sim_pbx::call_entry e;
        long long seconds = -1;
        std::string ports, port;
        words >> seconds >> ports >> e.number;
        // The line name is the rest of the text and may contain blanks; just the one blank that
        // parts it from the number is removed. "1000 0,9 555 Main line" gives ports 0 and 9 and
        // the name "Main line".
        std::getline(words, e.line);
        if (!e.line.empty() && e.line[0] == ' ')
            e.line.erase(0, 1);
        std::istringstream list(ports);
        while (std::getline(list, port, ','))
            e.ports.push_back(std::atoi(port.c_str()));
        if (seconds < 0 || seconds > 0xFFFFFFFFLL || e.number.empty()) {
            *error =
                std::string(path) + ":" + std::to_string(number) + ": expected SECONDS PORTS NUMBER [LINE]";
            return false;
        }
        e.seconds = static_cast<uint32_t>(seconds);
        pbx->callerlist.push_back(e);
    }
    return true;
}

// Turns each text line into the finished bytes of a record, so that build_bills merely has to copy
// them. Bills are added to those loaded before.
bool sim_pbx_load_bills(sim_pbx *pbx, const char *path, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.find_first_not_of(" \t\r") == std::string::npos || text[0] == '#')
            continue;
        std::istringstream words(text);
        std::string id_text, dialled, project;
        long long seconds = -1, user = -1, line = -1, duration = -1, costs = -1;
        words >> id_text >> seconds >> user >> line >> duration >> costs >> dialled >> project;
        // Base 0 lets the id be written in decimal or, with 0x in front, in hex.
        const long id_word = std::strtol(id_text.c_str(), nullptr, 0);
        if (seconds < 0 || user < 0 || user > 255 || line < 0 || line > 255 || duration < 0 || costs < 0 ||
            costs > 0xFFFFFFFFLL || id_word < 0 || id_word > 0xFFFF || dialled.empty() ||
            dialled.size() > 200) {
            *error = std::string(path) + ":" + std::to_string(number) +
                     ": expected ID_WORD SECONDS USER LINE DURATION COSTS NUMBER [PROJECT]";
            return false;
        }
        std::vector<uint8_t> r(21, 0);
        // Writes a number low byte first, the order of the multi-byte fields here.
        auto put = [&](int at, unsigned long long value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                r[at + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        put(1, static_cast<unsigned long long>(seconds), 4);
        put(5, static_cast<unsigned long long>(id_word), 2);
        r[7] = static_cast<uint8_t>(user);
        r[8] = static_cast<uint8_t>(line);
        put(12, static_cast<unsigned long long>(duration), 4);
        // The costs go out as two words, high word first, though each word has its low byte first:
        // 70000 is 0x11170 and becomes 01 00 70 11.
        put(16, static_cast<unsigned long long>(costs) >> 16, 2);
        put(18, static_cast<unsigned long long>(costs) & 0xFFFF, 2);
        r[20] = static_cast<uint8_t>(dialled.size());
        r.insert(r.end(), dialled.begin(), dialled.end());
        r.push_back(0);
        if (!project.empty()) {
            r.insert(r.end(), project.begin(), project.end());
            r.push_back(0);
        }
        // Set last because the length depends on the texts, and without counting itself: a number
        // of 5 digits and no project make 27 bytes and a length of 26.
        r[0] = static_cast<uint8_t>(std::min<std::size_t>(r.size() - 1, 255));
        pbx->bills.push_back(r);
    }
    return true;
}

// Writes to a temporary file beside the target and renames it after a successful close, so a
// reader of path does not meet a half-written dump and a failed close leaves the old one in place.
bool sim_pbx_dump(const sim_pbx *pbx, const char *path)
{
    const std::string tmp = std::string(path) + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    for (const auto &[key, bytes] : pbx->store) {
        const auto [g, s, i] = key;
        std::fprintf(f, "%d %d %d %s\n", g, s, i,
                     sim_hex(bytes.data(), static_cast<int>(bytes.size())).c_str());
    }
    const bool ok = std::fclose(f) == 0;
    return ok && std::rename(tmp.c_str(), path) == 0;
}

// Creates extensions numbered from 11 and ties each to a port. Below firmware 48 the subscriber is
// the number itself and its position starts at 0; from 48 on both count from 1. The fourth one,
// 14, is thus subscriber 14 at position 3, or subscriber 4 at position 4.
void sim_pbx_extensions(sim_pbx *pbx, int count)
{
    const bool fixed = pbx->fw_major < 48;
    std::vector<int> ports;
    if (pbx->modules.empty()) {
        // The hardware for them: the basic module (two analogue system-phone
        // ports, an analogue one, a pair of digital system-phone ports after
        // an unused port) and 8-port analogue modules in the slots after it.
        pbx->modules.push_back(82);
        ports = {0, 1, 2, 4, 5};
        // A count of 12 needs one more module, with ports 6 to 13. Five modules are the limit,
        // which gives 5 + 4 * 8 = 37 ports; the loop below stops there even if count is larger.
        for (int first = 6; static_cast<int>(ports.size()) < count && pbx->modules.size() < 5; first += 8) {
            pbx->modules.push_back(56);
            for (int j = 0; j < 8; ++j)
                ports.push_back(first + j);
        }
    } else {
        for (int k = 0; k < count; ++k)
            ports.push_back(k);
    }
    for (int k = 0; k < count && k < static_cast<int>(ports.size()); ++k) {
        const int number = 11 + k;
        const int subscriber = fixed ? number : 1 + k;
        const int position = fixed ? subscriber - 11 : subscriber;
        const std::string digits = std::to_string(number);
        const std::string name = "Ext " + digits;
        pbx->store[{15, 0, position}] = std::vector<uint8_t>(name.begin(), name.end());
        std::vector<uint8_t> text(digits.begin(), digits.end());
        // The number needs its closing zero, where sim_pbx_extension_numbers stops reading; the
        // name above is stored without one.
        text.push_back(0);
        pbx->store[{15, 1, position}] = text;
        // A byte element is two bytes on the PBX: the value and a zero.
        pbx->store[{10, 0, ports[k]}] = {static_cast<uint8_t>(subscriber), 0};
        // Remote dialling (CTI) allowed on the port, as on a PBX set up for it.
        pbx->store[{10, 11, ports[k]}] = {1, 0};
    }
}

// Fills the store with count made-up elements of 1 to 40 bytes. The fixed seed makes runs with the
// same count give the same data, so results can be compared.
void sim_pbx_generate(sim_pbx *pbx, int count)
{
    unsigned seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods.
        return (seed >> 16) & 0x7FFF;
    };
    for (int n = 0; n < count; ++n) {
        // Keys do not repeat: 250 indexes to a subgroup and 8 subgroups to a group, so n = 2300 is
        // (2,1,50). From n = 18000 on the groups reach 10 and later 15, where sim_pbx_extensions
        // also writes, and the later call wins.
        const int g = 1 + n / 2000, s = (n / 250) % 8, i = n % 250;
        std::vector<uint8_t> bytes(1 + next() % 40);
        for (auto &b : bytes)
            b = static_cast<uint8_t>(next() & 0xFF);
        pbx->store[{g, s, i}] = bytes;
    }
    // A PBX in service has its access code; the configuration holds it in
    // (1,0,0) as digits with a closing zero.
    if (count > 0) {
        // Comes after the loop because element 0 has the key (1,0,0) as well and would overwrite
        // the code. A code that is shorter than four characters or not all digits is replaced by a
        // fixed one in the store, while pbx->code keeps its text.
        const bool digits =
            pbx->code.size() >= 4 && pbx->code.find_first_not_of("0123456789") == std::string::npos;
        const std::string code = digits ? pbx->code : "1234";
        std::vector<uint8_t> element(code.begin(), code.end());
        element.push_back(0);
        pbx->store[{1, 0, 0}] = element;
    }
}
