// Tests the framer agent against a fake media link: framing, repeats, block numbers and lost links.
#include "server/link/jxframer.h"

#include "server/codec/pbx_frame.h"
#include "server/kernel/tests/probe.h"
#include "server/link/framermsg.h"
#include "server/main/jxsock_init.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

bytes frame_line(int block, int opcode, int value, const bytes &data)
{
    bytes out(2 * data.size() + 16);
    int n = frame_build_line(out.data(), static_cast<int>(out.size()), 0, block, opcode, value, data.data(),
                             static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The media process's side of the media link, run in a thread of its own:
// it answers every message it reads with what the test's handler says.
class fake_media
{
  public:
    // Returns false to drop the connection (the media process died).
    using handler = std::function<bool(fake_media &, int fd, const bytes &payload)>;

    fake_media()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
        listen(listener_, 4);
        socklen_t len = sizeof sin;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&sin), &len);
        port = ntohs(sin.sin_port);
    }
    ~fake_media()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }

    void start(handler h)
    {
        handler_ = std::move(h);
        thread_ = std::thread([this] { run(); });
    }

    std::vector<bytes> messages()
    {
        std::lock_guard<std::mutex> lock(m_);
        return got_;
    }
    std::vector<bytes> frames() // the frames of every "W", lead byte included
    {
        std::vector<bytes> out;
        for (const auto &p : messages())
            if (!p.empty() && p[0] == 'W')
                out.emplace_back(p.begin() + 1, p.end());
        return out;
    }
    int connections() const { return connections_; }

    static void send_raw(int fd, const bytes &b) { (void)!write(fd, b.data(), b.size()); }
    static void send_message(int fd, char letter, const bytes &body = {})
    {
        bytes m{static_cast<std::uint8_t>((body.size() + 1) >> 8),
                static_cast<std::uint8_t>((body.size() + 1) & 0xFF), static_cast<std::uint8_t>(letter)};
        m.insert(m.end(), body.begin(), body.end());
        send_raw(fd, m);
    }
    static void reply(int fd, char letter, int b = 0, int c = 0)
    {
        send_message(fd, letter, {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)});
    }
    // Device data as "R" messages of at most `slice` bytes, each message
    // itself written in two pieces so that it arrives split.
    static void send_data(int fd, const bytes &data, std::size_t slice = 1013)
    {
        for (std::size_t at = 0; at < data.size(); at += slice) {
            bytes part(data.begin() + static_cast<long>(at),
                       data.begin() + static_cast<long>(std::min(data.size(), at + slice)));
            bytes m{static_cast<std::uint8_t>((part.size() + 1) >> 8),
                    static_cast<std::uint8_t>((part.size() + 1) & 0xFF), 'R'};
            m.insert(m.end(), part.begin(), part.end());
            std::size_t half = m.size() / 2;
            send_raw(fd, bytes(m.begin(), m.begin() + static_cast<long>(half)));
            std::this_thread::sleep_for(5ms);
            send_raw(fd, bytes(m.begin() + static_cast<long>(half), m.end()));
        }
    }

    int port = 0;

  private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++connections_;
            serve(fd);
            close(fd);
        }
    }
    void serve(int fd)
    {
        bytes in;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buf[2048];
            long n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            in.insert(in.end(), buf, buf + n);
            while (in.size() >= 2) {
                std::size_t len = in[0] * 256u + in[1];
                if (in.size() < 2 + len)
                    break;
                bytes payload(in.begin() + 2, in.begin() + 2 + static_cast<long>(len));
                in.erase(in.begin(), in.begin() + 2 + static_cast<long>(len));
                {
                    std::lock_guard<std::mutex> lock(m_);
                    got_.push_back(payload);
                }
                if (!handler_(*this, fd, payload))
                    return;
            }
        }
    }

    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex m_;
    std::vector<bytes> got_;
    handler handler_;
};

// Block number of a "W" payload ('W', lead, 03, 02, block, ...).
int block_of(const bytes &payload)
{
    return payload.size() > 4 ? payload[4] : -1;
}

// Opcode of a "W" payload: the first escaped body byte is the FCS, the
// second the opcode (link opcodes are never escaped, except 0x02 and 0x03).
int opcode_of(const bytes &frame_with_lead)
{
    bytes body(frame_with_lead.begin() + 4, frame_with_lead.end() - 2);
    bytes plain(body.size());
    plain.resize(
        static_cast<std::size_t>(frame_unescape(body.data(), plain.data(), static_cast<int>(body.size()))));
    return plain.size() > 1 ? plain[1] : -1;
}

class Framer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        jx_console_set_echo(getenv("FRAMER_ECHO") != nullptr);
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(jxframer_init(media_->port), 0);
        probe_init({"FRAMER_READ_OK", "FRAMER_TIMEOUT", "FRAMER_DEVICE_OK", "FRAMER_DEVICE_NOT_READY",
                    "FRAMER_DEVICE_FAILURE", "FRAMER_DEVICE_ERROR", "FRAMER_CONNECT_STATE",
                    "FRAMER_BREAK_CONF", "FRAMER_COMMAND_OK", "FRAMER_COMMAND_ERROR", "FRAMER_PROBE_PROT2"});
        framer_set_timing(20, 30);
    }
    void TearDown() override
    {
        smt_term();
        framer_set_timing(0, 0);
        jx_console_set_echo(true);
    }

    smt_thread *probe() { return smt_lookup_thread("probe", ""); }

    // Starts the framer; `on_ready` runs when FRAMER_DEVICE_OK arrives,
    // `on_event` for every event; the run ends when `done` says so.
    bool run(std::function<void()> on_ready, std::function<bool(const probe_event &)> done,
             double seconds = 10)
    {
        bool ready_seen = false;
        g_probe_on_event = [&](smt_thread *, const probe_event &e) {
            if (e.name == "FRAMER_DEVICE_OK" && !ready_seen) {
                ready_seen = true;
                if (on_ready)
                    on_ready();
            }
            if (done(e))
                smt_request_shutdown();
        };
        EXPECT_EQ(framer_create(probe(), "local", "ethbridge,a,127.0.0.1/1/2", &framer_), 1);
        return run_kernel(seconds);
    }

    void write(int opcode, const bytes &data)
    {
        framer_write(probe(), &framer_, opcode, 1, static_cast<int>(data.size()), data.data(), 1);
    }

    static bool named(const probe_event &e, const char *name) { return e.name == name; }

    // A new kernel and media process for the next case of a table.
    void fresh()
    {
        TearDown();
        media_ = std::make_unique<fake_media>();
        SetUp();
    }

    std::unique_ptr<fake_media> media_ = std::make_unique<fake_media>();
    smt_qid framer_{0, 0};
};

// A media handler that opens the device and answers frames with `answer`.
fake_media::handler device(std::function<void(int fd, const bytes &payload, int nth)> answer)
{
    auto count = std::make_shared<int>(0);
    return [answer, count](fake_media &, int fd, const bytes &p) {
        if (p[0] == 'I')
            fake_media::reply(fd, 'O');
        else if (p[0] == 'W')
            answer(fd, p, (*count)++);
        return true;
    };
}

TEST_F(Framer, WriteIsFramedAndAnswerDelivered)
{
    // The answer comes with stray bytes in front, split over many "R"
    // messages that each arrive in two pieces.
    media_->start(device([](int fd, const bytes &p, int) {
        bytes data = {0xF0, 0x99, 0x0D};
        bytes answer = frame_line(block_of(p), 0x20, 1, {'A', 0x03, 'B'});
        data.insert(data.end(), answer.begin(), answer.end());
        fake_media::send_data(fd, data, 3);
    }));
    ASSERT_TRUE(run(
        [&] {
            write(0x20, {0x00, 0x02});
        },
        [](const probe_event &e) { return named(e, "FRAMER_READ_OK"); }));

    std::vector<bytes> msgs = media_->messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(std::string(msgs[0].begin(), msgs[0].end()), "Iethbridge,a,127.0.0.1/1/2:");
    // F0 03 02 block FCS op value data block 0D with block 20 and the FCS
    // over opcode, value and data.
    std::vector<bytes> frames = media_->frames();
    ASSERT_EQ(frames.size(), 1u);
    const std::uint8_t op_val_data[] = {0x20, 0x01, 0x00, 0x02};
    bytes expect = {0xF0, 0x03, 0x02, 0x14, frame_checksum(op_val_data, 4), 0x20, 0x01, 0x00,
                    0x0C, 0x05, 0x14, 0x0D};
    EXPECT_EQ(frames[0], expect);

    framer_read_ok_msg *msg = nullptr;
    const probe_event &last = g_probe_events.back();
    ASSERT_EQ(decode_framer_read_ok(last.body.data(), last.body.size(), &msg), 0);
    EXPECT_EQ(msg->opcode, 0x20);
    EXPECT_EQ(msg->value, 1);
    EXPECT_EQ(bytes(msg->data, msg->data + msg->size), (bytes{'A', 0x03, 'B'}));
    free_framer_read_ok(&msg);
}

// Faults of the PBX's answers and how often the framer repeats its frame.
TEST_F(Framer, RepeatsOnFaultyAnswers)
{
    struct fault_case {
        const char *name;
        // How the PBX answers the nth frame it sees; returns nothing when
        // it stays silent.
        std::function<void(int fd, const bytes &p, int nth)> answer;
        const char *result;
        std::size_t frames; // frames the PBX saw
        bool same_frames;   // every frame a byte-for-byte repeat of the first
        int fcs_reports;    // frames among them that are FCS error reports
        // The answer time-out.  Where the case withholds no answer it is far
        // longer than any round trip of a loaded machine, so that each frame
        // counted is a repeat for the reason the case names, never one for a
        // late answer.
        int answer_cs = 1000;
    };
    auto good = [](int fd, const bytes &p) {
        fake_media::send_data(fd, frame_line(block_of(p), 0x21, 1, {7}));
    };
    auto corrupt = [](int fd, const bytes &p) {
        bytes f = frame_line(0x14, 0x21, 1, {7});
        f[3] ^= 0x40; // the FCS byte
        (void)p;
        fake_media::send_data(fd, f);
    };
    const fault_case cases[] = {
        {"two answers withheld",
         [&](int fd, const bytes &p, int n) {
             if (n >= 2)
                 good(fd, p);
         },
         "FRAMER_READ_OK", 3, true, 0, 100},
        {"never answered", [](int, const bytes &, int) {}, "FRAMER_TIMEOUT", 21, true, 0, 20},
        {"wrong block number first",
         [&](int fd, const bytes &p, int n) {
             if (n == 0)
                 fake_media::send_data(fd, frame_line(0x33, 0x21, 1, {7}));
             else
                 good(fd, p);
         },
         "FRAMER_READ_OK", 2, true, 0},
        {"PBX reports a checksum error",
         [&](int fd, const bytes &p, int n) {
             // The report takes the block number; the answer has the next.
             if (n == 0)
                 fake_media::send_data(fd, frame_line(block_of(p), FRAME_OP_FCS_ERROR, 1, {}));
             else
                 fake_media::send_data(fd, frame_line(block_of(p) + 1, 0x21, 1, {7}));
         },
         "FRAMER_READ_OK", 2, true, 0},
        {"every checksum wrong", [&](int fd, const bytes &p, int) { corrupt(fd, p); }, "FRAMER_TIMEOUT", 50,
         false, 49},
        {"every block number wrong",
         [](int fd, const bytes &, int) { fake_media::send_data(fd, frame_line(0x40, 0x21, 1, {7})); },
         "FRAMER_TIMEOUT", 50, true, 0},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        framer_set_timing(c.answer_cs, 30);
        media_->start(device(c.answer));
        ASSERT_TRUE(
            run([&] { write(0x21, {0x05}); },
                [](const probe_event &e) { return named(e, "FRAMER_READ_OK") || named(e, "FRAMER_TIMEOUT"); },
                20));
        EXPECT_EQ(g_probe_events.back().name, c.result);
        EXPECT_EQ(probe_count("FRAMER_READ_OK") + probe_count("FRAMER_TIMEOUT"), 1);
        std::vector<bytes> frames = media_->frames();
        ASSERT_EQ(frames.size(), c.frames);
        int reports = 0;
        for (const bytes &f : frames) {
            if (c.same_frames) {
                EXPECT_EQ(f, frames[0]);
            }
            reports += opcode_of(f) == FRAME_OP_FCS_ERROR;
        }
        EXPECT_EQ(reports, c.fcs_reports);
        EXPECT_EQ(opcode_of(frames[0]), 0x21);
    }
}

TEST_F(Framer, BlockNumbersAdvanceAndFixedBlockFramesSkipThem)
{
    // No request may time out here: a repeat after the answer time-out on
    // a slow machine would be a fourth frame the order below does not hold.
    framer_set_timing(3000, 30);
    // Each answer comes behind a ping of the PBX in the same "R" message:
    // the ping is taken without answer.  A ping of the server is not
    // answered.
    media_->start(device([](int fd, const bytes &p, int) {
        if (opcode_of(bytes(p.begin() + 1, p.end())) == FRAME_OP_PING)
            return;
        bytes data = frame_line(FRAME_BLOCK_FIXED, FRAME_OP_PING, 1, {0, 0});
        bytes answer = frame_line(block_of(p), 0x22, 1, {});
        data.insert(data.end(), answer.begin(), answer.end());
        fake_media::send_data(fd, data);
    }));
    int answers = 0;
    ASSERT_TRUE(run([&] { write(0x22, {1}); },
                    [&](const probe_event &e) {
                        if (!named(e, "FRAMER_READ_OK"))
                            return false;
                        if (++answers == 1) {
                            std::uint8_t zero[2] = {0, 0};
                            framer_write(probe(), &framer_, FRAME_OP_PING, 1, 2, zero, 0);
                            write(0x22, {2});
                        }
                        return answers == 2;
                    }));
    std::vector<bytes> frames = media_->frames();
    std::string sent; // each frame's block number and opcode
    for (const bytes &f : frames)
        sent += f.size() > 5 ? " " + std::to_string(f[3]) + "/" + std::to_string(f[5]) : " short";
    ASSERT_EQ(frames.size(), 3u) << "block/opcode:" << sent;
    EXPECT_EQ(frames[0][3], 20);
    EXPECT_EQ(frames[1][3], FRAME_BLOCK_FIXED);
    EXPECT_EQ(frames[2][3], 21);
}

TEST_F(Framer, StrayInputWhileIdleDoesNotStallRequests)
{
    struct stray_case {
        const char *name;
        bytes stray;
    };
    bytes garbage(3000, 0x55); // no start byte: more than the frame input holds
    const stray_case cases[] = {
        {"incomplete frame", {0x03, 0x02, 0x14, 0x41, 0x42}},
        {"garbage", garbage},
    };
    for (const stray_case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        bytes stray = c.stray;
        media_->start([stray](fake_media &, int fd, const bytes &p) {
            if (p[0] == 'I') {
                fake_media::reply(fd, 'O');
                fake_media::send_data(fd, stray);
            } else if (p[0] == 'W')
                fake_media::send_data(fd, frame_line(block_of(p), 0x21, 1, {9}));
            return true;
        });
        ASSERT_TRUE(run(
            [&] {
                // Let the stray bytes arrive before the request.
                std::this_thread::sleep_for(100ms);
                write(0x21, {1});
            },
            [](const probe_event &e) { return named(e, "FRAMER_READ_OK") || named(e, "FRAMER_TIMEOUT"); }));
        EXPECT_EQ(g_probe_events.back().name, "FRAMER_READ_OK");
    }
}

TEST_F(Framer, LostMediaLinkFailsEveryWaitingRequest)
{
    // The media process dies while a write waits for its answer; a second
    // client's request is queued behind it.
    media_->start([](fake_media &m, int fd, const bytes &p) {
        if (p[0] == 'I') {
            fake_media::reply(fd, 'O');
            return true;
        }
        return !(p[0] == 'W' && m.connections() == 1);
    });
    smt_thread *second = smt_create_thread("probe", "second");
    ASSERT_NE(second, nullptr);
    std::vector<std::pair<smt_thread *, std::string>> seen;
    g_probe_on_event = [&](smt_thread *t, const probe_event &e) {
        seen.emplace_back(t, e.name);
        if (e.name == "FRAMER_DEVICE_OK" && probe_count("FRAMER_DEVICE_OK") == 1) {
            write(0x21, {1});
            std::uint8_t b = 2;
            framer_write(second, &framer_, 0x21, 1, 1, &b, 1);
        }
        // The framer reopens the link and is ready again.
        if (probe_count("FRAMER_DEVICE_OK") == 2)
            smt_request_shutdown();
    };
    ASSERT_EQ(framer_create(probe(), "local", "ethbridge,a,127.0.0.1/1/2", &framer_), 1);
    ASSERT_TRUE(run_kernel(10));
    std::vector<smt_thread *> told;
    for (auto &s : seen)
        if (s.second == "FRAMER_DEVICE_NOT_READY")
            told.push_back(s.first);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0], told[1]);
    EXPECT_EQ(media_->connections(), 2);
}

TEST_F(Framer, MediaRepliesEndConnectAndCommandRequests)
{
    media_->start([](fake_media &, int fd, const bytes &p) {
        switch (p[0]) {
        case 'I':
            fake_media::reply(fd, 'O');
            break;
        case 'C':
            fake_media::reply(fd, 'C');
            break;
        case 'D':
            fake_media::reply(fd, 'E', 8, 4);
            break;
        case 'P':
            fake_media::reply(fd, p.size() > 1 && p[1] == '9' ? 'O' : 'E', 11, 0);
            break;
        }
        return true;
    });
    // One request after the other: a CONNECT drops what is queued.
    std::vector<std::function<void()>> steps = {
        [&] { framer_connect(probe(), &framer_, 1, "0123"); },
        [&] { framer_connect(probe(), &framer_, 0, ""); },
        [&] { framer_command(probe(), &framer_, "P9600"); },
        [&] { framer_command(probe(), &framer_, "P4800"); },
    };
    std::size_t next = 0;
    ASSERT_TRUE(run([&] { steps[next++](); },
                    [&](const probe_event &e) {
                        if (named(e, "FRAMER_DEVICE_OK"))
                            return false;
                        if (next == steps.size())
                            return true;
                        steps[next++]();
                        return false;
                    }));
    std::vector<std::string> names;
    std::vector<bytes> bodies;
    for (const auto &e : g_probe_events)
        if (e.name != "FRAMER_DEVICE_OK") {
            names.push_back(e.name);
            bodies.push_back(e.body);
        }
    ASSERT_EQ(names, (std::vector<std::string>{"FRAMER_CONNECT_STATE", "FRAMER_CONNECT_STATE",
                                               "FRAMER_COMMAND_OK", "FRAMER_COMMAND_ERROR"}));
    EXPECT_EQ(bodies[0], (bytes{0, 0, 0})); // connected
    EXPECT_EQ(bodies[1], (bytes{2, 8, 4})); // "E": error code and device state
    std::vector<bytes> msgs = media_->messages();
    ASSERT_GE(msgs.size(), 5u);
    EXPECT_EQ(std::string(msgs[1].begin(), msgs[1].end()), "C0123");
    EXPECT_EQ(std::string(msgs[2].begin(), msgs[2].end()), "D");
    EXPECT_EQ(std::string(msgs[3].begin(), msgs[3].end()), "P9600");
}

TEST_F(Framer, BreakAndCtiWritesFollowTheConnection)
{
    // Frames get no answer here: a write stays active until a break.
    media_->start([](fake_media &, int fd, const bytes &p) {
        if (p[0] == 'I')
            fake_media::reply(fd, 'O');
        else if (p[0] == 'C' || p[0] == 'D')
            fake_media::reply(fd, p[0]);
        return true;
    });
    std::vector<std::function<void()>> steps = {
        // Not connected: the break is confirmed at once, nothing is sent.
        [&] { framer_break(probe(), &framer_); },
        [&] { framer_connect(probe(), &framer_, 1, "12"); },
        // Connected: a CTI write without protocol 2 is dropped, the waiting
        // write is dropped for the break frame.
        [&] {
            std::uint8_t cti = 1;
            framer_write_cti(probe(), &framer_, FRAME_OP_CTI, 1, 1, &cti);
            write(0x21, {1});
            framer_break(probe(), &framer_);
        },
        // Its answer shows that the media process has read the frames.
        [&] { framer_connect(probe(), &framer_, 0, ""); },
    };
    std::size_t next = 0;
    ASSERT_TRUE(run([&] { steps[next++](); },
                    [&](const probe_event &e) {
                        if (named(e, "FRAMER_DEVICE_OK"))
                            return false;
                        if (next == steps.size())
                            return true;
                        steps[next++]();
                        return false;
                    }));
    std::vector<std::string> names;
    for (const auto &e : g_probe_events)
        names.push_back(e.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"FRAMER_DEVICE_OK", "FRAMER_BREAK_CONF", "FRAMER_CONNECT_STATE",
                                        "FRAMER_BREAK_CONF", "FRAMER_CONNECT_STATE"}));
    std::vector<bytes> frames = media_->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(opcode_of(frames[0]), 0x21);
    EXPECT_EQ(opcode_of(frames[1]), FRAME_OP_BREAK);
    EXPECT_EQ(frames[1][3], 21); // the break takes the next block number
}

std::vector<bytes> g_cti_frames; // value, then data, of each CTI frame handed on

TEST_F(Framer, CtiFramesGoToTheCtiService)
{
    g_cti_frames.clear();
    framer_set_cti_hooks(
        [](int value, int length, const std::uint8_t *data) {
            bytes b{static_cast<std::uint8_t>(value)};
            b.insert(b.end(), data, data + length);
            g_cti_frames.push_back(b);
        },
        nullptr);
    // A CTI frame is taken whatever its block number; one with a wrong
    // checksum is answered with an FCS error report.  The write is answered
    // only once that report is in, whichever of the two the framer sends
    // first, so the run cannot end before it.
    auto write_0x21 = std::make_shared<bytes>();
    auto report_in = std::make_shared<bool>(false);
    media_->start([write_0x21, report_in](fake_media &, int fd, const bytes &p) {
        if (p[0] == 'I') {
            fake_media::reply(fd, 'O');
            bytes data = frame_line(0x99, FRAME_OP_CTI, 1, {'C', 'I'});
            bytes bad = frame_line(FRAME_BLOCK_FIXED, FRAME_OP_CTI, 1, {'X'});
            bad[3] ^= 0x01;
            data.insert(data.end(), bad.begin(), bad.end());
            std::this_thread::sleep_for(50ms);
            fake_media::send_data(fd, data);
        } else if (p[0] == 'W') {
            const int opcode = opcode_of(bytes(p.begin() + 1, p.end()));
            if (opcode == 0x21)
                *write_0x21 = p;
            if (opcode == FRAME_OP_FCS_ERROR)
                *report_in = true;
            if (*report_in && !write_0x21->empty()) {
                fake_media::send_data(fd, frame_line(block_of(*write_0x21), 0x21, 1, {}));
                write_0x21->clear();
            }
        }
        return true;
    });
    ASSERT_TRUE(run(nullptr, [&](const probe_event &e) {
        if (named(e, "FRAMER_DEVICE_OK"))
            write(0x21, {1}); // answered after the CTI frames were handled
        return named(e, "FRAMER_READ_OK");
    }));
    framer_set_cti_hooks(nullptr, nullptr);
    ASSERT_EQ(g_cti_frames.size(), 1u);
    EXPECT_EQ(g_cti_frames[0], (bytes{1, 'C', 'I'}));
    std::vector<bytes> frames = media_->frames();
    ASSERT_EQ(frames.size(), 2u);
    std::vector<int> opcodes = {opcode_of(frames[0]), opcode_of(frames[1])};
    std::sort(opcodes.begin(), opcodes.end());
    EXPECT_EQ(opcodes, (std::vector<int>{FRAME_OP_FCS_ERROR, 0x21}));
}

// Device data from a PBX gone wild: before each answer the PBX sends a run
// of damaged frames (cut short, bytes changed, stray start, end and escape
// bytes, CTI, ping and checksum-report frames with any block number) and
// media messages the link does not know.  Every write must still end with
// an event, and the framer must go on serving the next one.
TEST_F(Framer, HostileDeviceDataNeverStopsTheFramer)
{
    framer_set_cti_hooks(
        [](int, int length, const std::uint8_t *data) {
            // Reading the whole length lets the sanitizer check it.
            volatile std::uint8_t sum = 0;
            for (int i = 0; i < length; ++i)
                sum = static_cast<std::uint8_t>(sum + data[i]);
        },
        nullptr);
    auto rng = std::make_shared<std::mt19937>(4107);
    auto calm = std::make_shared<std::atomic<bool>>(false);
    media_->start(device([rng, calm](int fd, const bytes &p, int) {
        std::mt19937 &r = *rng;
        if (*calm) {
            fake_media::send_data(fd, frame_line(block_of(p), 0x21, 1, {7}));
            return;
        }
        static const int kOpcodes[] = {0x21,         FRAME_OP_FCS_ERROR,      FRAME_OP_CTI, FRAME_OP_PING,
                                       FRAME_OP_GVR, FRAME_OP_CONFIG_CHANGED, 0x00,         0xFF};
        static const std::uint8_t kSpecial[] = {0x02, 0x03, 0x0C, 0x0D, 0x00, 0xFF};
        bytes junk;
        for (int n = static_cast<int>(r() % 4); n > 0; --n) {
            bytes data(r() % 300);
            for (auto &b : data)
                b = r() % 3 ? static_cast<std::uint8_t>(r()) : kSpecial[r() % sizeof kSpecial];
            const int opcode = kOpcodes[r() % (sizeof kOpcodes / sizeof kOpcodes[0])];
            // A checksum report in sequence would rightly move the answer's
            // block number on; this PBX is hostile, not consistent.
            const int block =
                r() % 2 && opcode != FRAME_OP_FCS_ERROR ? block_of(p) : static_cast<int>(r() % 256);
            bytes f = frame_line(block, opcode, static_cast<int>(r() % 256), data);
            for (int m = static_cast<int>(r() % 3); m > 0 && !f.empty(); --m) {
                const std::size_t at = r() % f.size();
                switch (r() % 3) {
                case 0:
                    f[at] = kSpecial[r() % sizeof kSpecial];
                    break;
                case 1:
                    f.resize(at);
                    break;
                default:
                    f.insert(f.begin() + static_cast<long>(at), static_cast<std::uint8_t>(r()));
                    break;
                }
            }
            junk.insert(junk.end(), f.begin(), f.end());
        }
        if (r() % 64 == 0) // ends the request as an error reply
            fake_media::send_message(fd, static_cast<char>('a' + r() % 26), {1, 2});
        const bytes answer = frame_line(block_of(p), 0x21, 1, {7});
        junk.insert(junk.end(), answer.begin(), answer.end());
        // "R" messages of any size up to the media link's, in one write.
        bytes stream;
        for (std::size_t at = 0; at < junk.size();) {
            const std::size_t n = std::min<std::size_t>(junk.size() - at, 1 + r() % 1000);
            stream.push_back(static_cast<std::uint8_t>((n + 1) >> 8));
            stream.push_back(static_cast<std::uint8_t>((n + 1) & 0xFF));
            stream.push_back('R');
            stream.insert(stream.end(), junk.begin() + static_cast<long>(at),
                          junk.begin() + static_cast<long>(at + n));
            at += n;
        }
        fake_media::send_raw(fd, stream);
    }));
    framer_set_timing(5, 30); // time-out repeats are part of this run
    // Hostile answers for a run of writes, then a calm PBX for the last one.
    const int kWrites = 200;
    int ended = 0;
    ASSERT_TRUE(run([&] { write(0x21, {1}); },
                    [&](const probe_event &e) {
                        if (!named(e, "FRAMER_READ_OK") && !named(e, "FRAMER_TIMEOUT") &&
                            !named(e, "FRAMER_CONNECT_STATE") && !named(e, "FRAMER_DEVICE_NOT_READY"))
                            return false;
                        // Calm writes until one is answered (hostile bytes
                        // already on their way may still end one or two).
                        if (++ended > kWrites && (named(e, "FRAMER_READ_OK") || ended == kWrites + 5))
                            return true;
                        if (ended == kWrites) {
                            // As every job's first step does: the numbering
                            // starts afresh, whatever the hostile run left.
                            static const std::uint8_t nul = 0;
                            smt_send_event(&framer_, nullptr, "RESET_BLOCKNUM", &nul, 1, nullptr, nullptr,
                                           nullptr, 0);
                            *calm = true;
                        }
                        write(0x21, {1});
                        return false;
                    },
                    // Each write ends within its repeats, however slowly a
                    // busy machine runs them: a deadline only for a framer
                    // that stopped.
                    600))
        << ended << " writes ended";
    framer_set_cti_hooks(nullptr, nullptr);
    EXPECT_GT(ended, kWrites);
    EXPECT_GT(probe_count("FRAMER_READ_OK"), 1)
        << media_->frames().size() << " frames, " << probe_count("FRAMER_TIMEOUT") << " time-outs";
    EXPECT_EQ(g_probe_events.back().name, "FRAMER_READ_OK");
}

TEST_F(Framer, LinkFailuresAreReportedAndRetried)
{
    struct link_case {
        const char *name;
        fake_media::handler handler;
    };
    const link_case cases[] = {
        {"device refused",
         [](fake_media &, int fd, const bytes &p) {
             if (p[0] == 'I')
                 fake_media::reply(fd, 'E', 2, 0);
             return true;
         }},
        {"broken message length",
         [](fake_media &, int fd, const bytes &p) {
             if (p[0] == 'I')
                 fake_media::send_raw(fd, {0x00, 0x00, 0x4F});
             return true;
         }},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        media_->start(c.handler);
        // Refused until ready: a write is answered "not ready" at once.
        ASSERT_TRUE(run(nullptr, [&](const probe_event &e) {
            if (named(e, "FRAMER_DEVICE_NOT_READY") && probe_count("FRAMER_DEVICE_NOT_READY") == 1)
                write(0x21, {1});
            return probe_count("FRAMER_DEVICE_NOT_READY") == 3;
        }));
        EXPECT_EQ(probe_count("FRAMER_DEVICE_OK"), 0);
        EXPECT_TRUE(media_->frames().empty());
        // The framer keeps reopening the link.
        EXPECT_GE(media_->connections(), 2);
    }
}

TEST_F(Framer, QuitClosesTheDevice)
{
    media_->start([](fake_media &, int fd, const bytes &p) {
        if (p[0] == 'I' || p[0] == 'U')
            fake_media::reply(fd, 'O');
        return true;
    });
    ASSERT_TRUE(run([&] { framer_quit(probe(), "local"); },
                    [](const probe_event &) { return probe_count("FRAMER_DEVICE_OK") == 2; }));
    std::vector<bytes> msgs = media_->messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1], bytes{'U'});
    EXPECT_EQ(smt_lookup_thread("jxframer", "local"), nullptr);
    EXPECT_EQ(framer_quit(nullptr, "local"), 0);
}

TEST_F(Framer, OneThreadPerLinkName)
{
    smt_qid other{0, 0};
    ASSERT_EQ(framer_create(probe(), "local", "ethbridge,a,127.0.0.1/1/2", &framer_), 1);
    EXPECT_EQ(framer_create(probe(), "local", "ethbridge,a,127.0.0.1/1/2", &other), 0);
    EXPECT_EQ(framer_create(probe(), "other", "serial,p,/etc/passwd", &other), 0);
    EXPECT_EQ(framer_quit(nullptr, "nowhere"), 0);
}

// Ping and CTI frames carry a fixed block number that depends on the loaded
// pool "local": a pool of data version 0 is loaded, not absent.
TEST(FramerBuildFrame, FixedBlockFollowsTheLoadedLocalPool)
{
    struct pools_guard {
        pools_guard() { cfg_pools = cfgpool_manager_new(); }
        ~pools_guard()
        {
            cfgpool_manager_free(cfg_pools);
            cfg_pools = nullptr;
        }
    } guard;
    const struct {
        int has_pool, loaded, major;
        int want_fixed;
    } cases[] = {
        {0, 0, 0, 0xDE},  // no pool
        {1, 0, 30, 0xDE}, // pool not loaded
        {1, 1, 0, 0x20},  {1, 1, 30, 0x20}, {1, 1, 44, 0x20}, {1, 1, 45, 0xDE}, {1, 1, 255, 0xDE},
    };
    const std::uint8_t data[] = {0, 0};
    for (const auto &c : cases) {
        cfgpool_manager_remove(cfg_pools, "local");
        if (c.has_pool) {
            cfg_pool *local = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
            ASSERT_NE(local, nullptr);
            local->loaded = c.loaded;
            local->fw_major = static_cast<std::uint8_t>(c.major);
        }
        for (int opcode : {FRAME_OP_PING, FRAME_OP_CTI}) {
            frame_compose fc{};
            ASSERT_EQ(framer_build_frame(&fc, 21, opcode, 1, data, 2), 1);
            EXPECT_EQ(fc.bytes[6], c.want_fixed) << c.has_pool << c.loaded << " major " << c.major;
            EXPECT_EQ(fc.bytes[fc.length - 2], c.want_fixed);
        }
        frame_compose fc{};
        ASSERT_EQ(framer_build_frame(&fc, 21, FRAME_OP_VERSION, 1, data, 2), 1);
        EXPECT_EQ(fc.bytes[6], 21); // other opcodes use the send block number
    }
    frame_compose fc{};
    std::vector<std::uint8_t> big(2048);
    EXPECT_EQ(framer_build_frame(&fc, 21, FRAME_OP_VERSION, 1, big.data(), 2048), 0);
}

// The receive path over a buffer: media messages in any slicing, frames
// checked for block numbers and checksums as a framer thread does.
TEST(FramerReceivePath, FramesPassTheSameChecksAsInTheAgent)
{
    auto media = [](const bytes &payload) {
        bytes m = {static_cast<std::uint8_t>((payload.size() + 1) >> 8),
                   static_cast<std::uint8_t>((payload.size() + 1) & 0xFF), 'R'};
        m.insert(m.end(), payload.begin(), payload.end());
        return m;
    };
    auto join = [](std::initializer_list<bytes> parts) {
        bytes out;
        for (const bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const bytes first = frame_line(20, 0x20, 1, {'M'});
    const bytes second = frame_line(21, 0x10, 1, {1, 2});
    const bytes ping = frame_line(FRAME_BLOCK_FIXED, FRAME_OP_PING, 1, {0, 0});
    bytes bad_fcs = frame_line(22, 0x10, 1, {1});
    bad_fcs[3] ^= 0x40;
    const bytes out_of_order = frame_line(30, 0x10, 1, {1});
    const bytes split_a(first.begin(), first.begin() + 4), split_b(first.begin() + 4, first.end());
    const struct {
        const char *name;
        bytes input;
        int probing;
        int want;
    } cases[] = {
        {"answers in sequence and a ping", join({media(first), media(second), media(ping)}), 0, 3},
        {"a frame split over two messages", join({media(split_a), media(split_b)}), 0, 1},
        {"wrong checksum", join({media(first), media(bad_fcs)}), 0, 1},
        {"block number out of sequence", join({media(out_of_order)}), 0, 0},
        {"any block number while probing", join({media(out_of_order)}), 1, 1},
        {"zero length ends the stream", join({bytes{0, 0}, media(first)}), 0, 0},
        {"empty", {}, 0, 0},
    };
    jx_console_set_echo(false);
    for (const auto &c : cases)
        EXPECT_EQ(framer_receive_path(c.input.data(), static_cast<int>(c.input.size()), c.probing), c.want)
            << c.name;
    jx_console_set_echo(true);
}

TEST(FramerDeviceSpec, OnlyKnownDriversAndCharacterDevices)
{
    const struct {
        const char *spec;
        int valid;
    } cases[] = {
        {"ethbridge,a,10.0.0.9", 1},
        {"ethbridge,p,pbx.example/10001", 1},
        {"serial,p,/dev/null", 1}, // a character device
        {"capi_b,p,9997", 1},
        {"serial,p,/etc/passwd", 0}, // not a device
        {"serial,p,/dev/does-not-exist", 0},
        {"shell,a,/bin/sh", 0},
        {"ethbridge", 0},
        {"ethbridge,x,host", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(framer_device_spec_valid(c.spec), c.valid) << c.spec;
    EXPECT_EQ(framer_device_spec_valid(nullptr), 0);
}

} // namespace
