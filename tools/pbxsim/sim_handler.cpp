#include "tools/pbxsim/sim_handler.h"

#include <cstdarg>
#include <fstream>
#include <sstream>

namespace
{

std::vector<std::string> words_of(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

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
    char buf[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
        s += buf;
    }
    return s;
}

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

bool sim_rule_parse(const std::string &line, sim_rule *rule, std::string *error)
{
    const auto w = words_of(line);
    *rule = sim_rule{};
    size_t i = 0;
    if (w.size() < 3 || w[i++] != "on") {
        *error = "expected: on OP [VALUE [DATA]] reply OP VALUE [DATA] | raw BYTES";
        return false;
    }
    if (!parse_byte(w[i++], &rule->opcode, true)) {
        *error = "bad opcode " + w[i - 1];
        return false;
    }
    rule->value = -1;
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

void sim_handler_send_raw(sim_handler *h, const std::vector<uint8_t> &bytes)
{
    sim_log(h, "tx %s", sim_hex(bytes.data(), (int)bytes.size()).c_str());
    if (h->send)
        h->send(bytes.data(), (int)bytes.size());
}

bool sim_handler_send_frame(sim_handler *h, int block, int opcode, int value,
                            const std::vector<uint8_t> &data)
{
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

bool matches(const sim_rule &r, const pbx_frame &f)
{
    if (r.opcode >= 0 && r.opcode != frame_opcode(&f))
        return false;
    if (r.value >= 0 && r.value != frame_value(&f))
        return false;
    if (r.data_prefix.size() > static_cast<size_t>(frame_data_length(&f)))
        return false;
    return std::equal(r.data_prefix.begin(), r.data_prefix.end(), frame_data(&f));
}

void handle_frame(sim_handler *h, const pbx_frame &f, const uint8_t *raw, int raw_length)
{
    const bool fcs_ok = frame_check_fcs(&f);
    sim_log(h, "rx %s ; op=%02x val=%02x blocks=%02x/%02x fcs=%s", sim_hex(raw, raw_length).c_str(),
            frame_opcode(&f) & 0xFF, frame_value(&f) & 0xFF, f.block1, f.block2, fcs_ok ? "ok" : "bad");
    if (!fcs_ok)
        return;
    for (const auto &r : h->rules) {
        if (!matches(r, f))
            continue;
        if (r.raw)
            sim_handler_send_raw(h, r.reply_bytes);
        else
            sim_handler_send_frame(h, h->block >= 0 ? h->block : f.block1, r.reply_opcode, r.reply_value,
                                   r.reply_bytes);
    }
}

} // namespace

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
        h->input.erase(h->input.begin(), h->input.begin() + used);
    }
}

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
    if (w[0] == "send") {
        int op = 0, value = 0, block = FRAME_BLOCK_FIXED;
        std::vector<uint8_t> data;
        size_t i = 1;
        if (w.size() < 3 || !parse_byte(w[i++], &op, false) || !parse_byte(w[i++], &value, false)) {
            sim_log(h, "error expected: send OP VALUE [DATA] [bNN]");
            return true;
        }
        for (; i < w.size(); ++i) {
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
