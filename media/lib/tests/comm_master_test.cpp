// Tests the media link's command loop: commands, message framing, bad lengths, device release and shutdown.
#include "media/lib/comm_master.h"
#include "media/lib/drivermod.h"
#include "media/lib/logging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::string_literals;

// Asks the loaded test driver for its counter array, or gives null when the module or the symbol
// is not there. The tests here read index 0 as device uninits and index 1 as destroyed devices.
// The counters run on for the whole process, so tests compare differences, not absolute values.
int *counts()
{
    const driver_module *m = driver_module_find("testdrv");
    if (!m)
        return nullptr;
    auto fn = reinterpret_cast<int *(*)()>(dlsym(m->handle, "testdrv_counts_storage"));
    return fn ? fn() : nullptr;
}

// Runs comm_master on its own thread at one end of a socket pair, while the test plays the server
// at the other end, peer. The thread writes result, so a test may read it only after joining.
class CommMaster : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // The module stays loaded after the suite. Without this check a repeated run in the same
        // process would clear the table while the library is still open.
        if (!driver_module_find("testdrv")) {
            driver_module_init();
            ASSERT_EQ(driver_module_load("testdrv"), 1);
        }
    }

    void SetUp() override
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer = sv[0];
        // The socket number is captured by value because sv ends with this function. The thread
        // also writes through this, so it must be joined before the fixture goes away.
        server = std::thread([s = sv[1], this] { result = comm_master(s); });
    }

    void TearDown() override
    {
        // Closing comes before joining: the closed peer is what ends the command loop, and the
        // other order would wait forever.
        if (peer >= 0)
            close(peer);
        if (server.joinable())
            server.join();
    }

    // Ends the set-up's connection thread and starts a fresh one: a test
    // that changes a global the thread reads (the logger) does so between.
    template <typename Change> void restart(Change change)
    {
        TearDown();
        // The number is already closed. If SetUp fails before it sets a new one, the final
        // TearDown must not close it again.
        peer = -1;
        change();
        SetUp();
    }

    void send_raw(const std::string &bytes)
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }

    // Puts the payload's length in front as two bytes, high byte first: 512 bytes of payload get
    // 02 00. The length does not count itself.
    void send(const std::string &payload)
    {
        std::string m = {char(payload.size() >> 8), char(payload.size() & 0xFF)};
        send_raw(m + payload);
    }

    // Reads n bytes within the time; fewer when the peer closed or time ran out.
    std::string read_bytes(size_t n, int timeout_ms)
    {
        std::string out;
        // One deadline covers the whole read, so bytes that trickle in do not extend the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < n) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0)
                break;
            struct pollfd pfd = {peer, POLLIN, 0};
            if (poll(&pfd, 1, left) <= 0)
                break;
            char buf[1024];
            // Asks for no more than is still missing, so the start of a following message stays in
            // the socket.
            ssize_t r = read(peer, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0)
                break;
            out.append(buf, r);
        }
        return out;
    }

    // The next message's payload, or "<none>".
    std::string next_message(int timeout_ms = 5000)
    {
        std::string len = read_bytes(2, timeout_ms);
        if (len.size() < 2)
            return "<none>";
        // The casts keep bytes above 0x7F from turning negative: 03 F6 must give 1014.
        size_t n = ((unsigned char)len[0] << 8) | (unsigned char)len[1];
        return read_bytes(n, timeout_ms);
    }

    // A time-out gives false, and so does a byte that arrives, which is then consumed. A test must
    // therefore read all expected replies first.
    bool peer_closed(int timeout_ms = 3000)
    {
        struct pollfd pfd = {peer, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0)
            return false;
        char c;
        // Closed with our bytes unread, the peer may also see a reset.
        return read(peer, &c, 1) <= 0;
    }

    int peer = -1;
    int result = -1;
    std::thread server;
};

struct exchange_case {
    const char *name;
    std::vector<std::string> commands;
    std::vector<std::string> replies;
};

// The s suffix keeps zero bytes: "O\x00\x00"s has three characters, while a plain literal would
// end after the letter. An error reply is 'E', the error code and one detail byte, so a failing
// write gives 0x0a and 0x42. The test driver returns written bytes, which is why "Wab" is answered
// by "Rab".
const exchange_case exchanges[] = {
    {"commands before init",
     {"Wabc", "P9600", "C", "D", "U"},
     {"E\x04\x00"s, "E\x04\x00"s, "E\x04\x00"s, "E\x04\x00"s, "E\x04\x00"s}},
    {"init without comma", {"Itestdrv"}, {"E\x03\x00"s}},
    {"unknown driver", {"Inodrv,a,x:"}, {"E\x02\x00"s}},
    {"driver name matched exactly", {"Itestdr,a,x:", "Itestdrvx,a,x:"}, {"E\x02\x00"s, "E\x02\x00"s}},
    {"second init", {"Itestdrv,a,ok:", "Itestdrv,a,ok:", "Wab"}, {"O\x00\x00"s, "E\x00\x00"s, "Rab"}},
    {"init fails", {"Itestdrv,a,fail-init:", "Wab"}, {"E\x05\x00"s, "E\x04\x00"s}},
    {"init with mode but no parameter", {"Itestdrv,a", "Wxy"}, {"O\x00\x00"s, "Rxy"}},
    {"write passes bytes", {"Itestdrv,a,ok:", "W\x01\x00\x02"s}, {"O\x00\x00"s, "R\x01\x00\x02"s}},
    {"write fails and service goes on",
     {"Itestdrv,a,fail-write:", "Wab", "Wab", "U"},
     {"O\x00\x00"s, "E\x0a\x42"s, "E\x0a\x42"s, "O\x00\x00"s}},
    {"set parameter", {"Itestdrv,a,ok:", "P4800", "Pbad"}, {"O\x00\x00"s, "O\x00\x00"s, "E\x0b\x00"s}},
    {"set parameter without operation", {"Itestdrv_noset,a,ok:", "Pbad"}, {"O\x00\x00"s, "O\x00\x00"s}},
    {"connect and disconnect",
     {"Itestdrv,p,ok:", "C0123", "C", "D"},
     {"O\x00\x00"s, "R0123", "C\x00\x00"s, "R(none)", "C\x00\x00"s, "D\x00\x00"s}},
    {"connect fails", {"Itestdrv,p,fail-connect:", "C12"}, {"O\x00\x00"s, "E\x07\x17"s}},
    {"disconnect fails", {"Itestdrv,p,fail-disconnect:", "D"}, {"O\x00\x00"s, "E\x08\x18"s}},
    {"uninit fails and the device stays",
     {"Itestdrv,a,fail-uninit:", "U", "Itestdrv,a,ok:"},
     {"O\x00\x00"s, "E\x06\x00"s, "E\x00\x00"s}},
    {"uninit allows a new init",
     {"Itestdrv,a,ok:", "U", "Itestdrv,a,ok:", "Wz"},
     {"O\x00\x00"s, "O\x00\x00"s, "O\x00\x00"s, "Rz"}},
    {"unknown letter ignored", {"Zzz", "U"}, {"E\x04\x00"s}},
};

TEST_F(CommMaster, AnswersCommands)
{
    // One connection per case: each case needs a fresh service.
    for (const auto &c : exchanges) {
        SCOPED_TRACE(c.name);
        // The commands go out before any reply is read, so the loop must also work through queued
        // messages in order.
        for (const auto &cmd : c.commands)
            send(cmd);
        for (const auto &want : c.replies)
            EXPECT_EQ(next_message(), want);
        // Catches a surplus reply. Every passing case spends the full 200 ms here, so a longer
        // time would slow the whole table.
        EXPECT_EQ(next_message(200), "<none>");
        close(peer);
        peer = -1;
        // The join makes sure that result has been written before it is compared.
        server.join();
        EXPECT_EQ(result, 0);
        SetUp();
    }
}

TEST_F(CommMaster, MessageOf512BytesIsServed)
{
    send("Itestdrv,a,ok:");
    EXPECT_EQ(next_message(), "O\x00\x00"s);
    // With the letter 'W' the payload is 512 bytes, the longest one served: the next test shows
    // 513 refused.
    std::string data(511, '\x55');
    send("W" + data);
    EXPECT_EQ(next_message(), "R" + data);
}

TEST_F(CommMaster, InvalidLengthClosesTheConnection)
{
    // The lengths are 513, 0 and 65535: one above the limit, an empty message and the largest
    // value two bytes can hold.
    for (const std::string &bad : {"\x02\x01"s, "\x00\x00"s, "\xff\xff"s}) {
        SCOPED_TRACE((int)(unsigned char)bad[0]);
        send("Itestdrv,a,ok:");
        EXPECT_EQ(next_message(), "O\x00\x00"s);
        int *c = counts();
        ASSERT_NE(c, nullptr);
        const int destroyed = c[1];
        // The 600 bytes behind the bad length must not be served as messages: one error comes
        // back, then the close.
        send_raw(bad + std::string(600, 'W'));
        EXPECT_EQ(next_message(), "E\x09\x00"s);
        EXPECT_TRUE(peer_closed());
        // The device is released on the connection thread, so the counter is settled only after
        // the join.
        server.join();
        EXPECT_EQ(c[1], destroyed + 1); // the device went with the connection
        close(peer);
        SetUp();
    }
}

TEST_F(CommMaster, MessagesInPiecesAndTogether)
{
    // Two messages in one write, then one byte at a time.
    send_raw("\x00\x0eItestdrv,a,ok:\x00\x03Wab"s);
    // The first length, 0x0e, is 14, the size of "Itestdrv,a,ok:". A loop that dropped what
    // follows the first message in its buffer would lose "Wab".
    EXPECT_EQ(next_message(), "O\x00\x00"s);
    EXPECT_EQ(next_message(), "Rab");
    for (char ch : "\x00\x04Wxyz"s) {
        send_raw(std::string(1, ch));
        // The pause lets each byte arrive in a read of its own, so even the two length bytes come
        // apart.
        usleep(2000);
    }
    EXPECT_EQ(next_message(), "Rxyz");
}

// A closed connection (the server's stop) releases the device and is no
// read error: the log stays quiet.
TEST_F(CommMaster, ClosingReleasesTheDevice)
{
    char path[] = "/tmp/comm_master_log.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp only reserves a unique name here; the logger opens the file again by its path.
    close(fd);
    logging *saved = logger;
    restart([&] { logger = logging_new(LOG_FILE, path); });
    int *c = counts();
    ASSERT_NE(c, nullptr);
    const int uninits = c[0], destroyed = c[1];
    send("Itestdrv,a,ok:");
    EXPECT_EQ(next_message(), "O\x00\x00"s);
    close(peer);
    peer = -1;
    // The connection thread may log until it ends, so it is joined before its record is deleted.
    server.join();
    logging_delete(logger);
    logger = saved;
    EXPECT_EQ(c[0], uninits + 1);
    EXPECT_EQ(c[1], destroyed + 1);
    std::FILE *f = std::fopen(path, "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    // ch is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        text += static_cast<char>(ch);
    std::fclose(f);
    unlink(path);
    EXPECT_EQ(text.find("error on read"), std::string::npos) << text;
}

TEST_F(CommMaster, ShutdownEndsEveryService)
{
    // The loops look at the flag every second: the join ends.  How long a
    // loaded machine takes is no property of them; a loop that never looks
    // would not end at all.
    // The flag is process-wide and permanent: check it in a child process
    // that runs this test's set-up again (its connection thread included).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child starts the test program anew and runs this test up to
    // here, so it has its own module, counters and connection thread. Its exit code is 0 only if
    // the device opened, was destroyed once and the flag reads 1.
    EXPECT_EXIT(
        {
            int *c = counts();
            const int destroyed = c ? c[1] : -1;
            send("Itestdrv,a,ok:");
            const bool opened = next_message() == "O\x00\x00"s;
            signal_shutdown();
            server.join();
            const bool ok = opened && c && c[1] == destroyed + 1 && query_shutdown() == 1;
            _exit(ok ? 0 : 1); // no leak check of the parent's state
        },
        ::testing::ExitedWithCode(0), "");
    // The parent's flag must still be clear, or the services of later tests would end at once.
    EXPECT_EQ(query_shutdown(), 0);
}

TEST(CommMasterReport, DataMessagesAndReplies)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Only the low byte of the detail is sent: 0x1234 arrives as 0x34.
    report_result(sv[0], 'E', "error writing", 10, 0x1234);
    const uint8_t data[] = {1, 2, 3};
    report_data(sv[0], 'R', 3, data);
    std::vector<uint8_t> big(1014, 0);
    report_data(sv[0], 'R', 1014, big.data()); // refused: too long
    report_data(sv[0], 'R', 1013, big.data());
    // Closing the sending end lets the read loop below finish with 0 once it has taken everything.
    close(sv[0]);
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0)
        got.insert(got.end(), buf, buf + n);
    close(sv[1]);
    // Two length bytes each, plus 3 for the error, 4 for the short data and 1014 for the long
    // data. The refused message must add nothing, not even a length.
    ASSERT_EQ(got.size(), 5u + 6u + 2u + 1014u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 11),
              (std::vector<uint8_t>{0, 3, 'E', 10, 0x34, 0, 4, 'R', 1, 2, 3}));
    EXPECT_EQ(got[11], 0x03);
    EXPECT_EQ(got[12], 0xF6); // 1014 = 1013 bytes + letter
}

TEST(CdevRecord, NewNumbersDevicesAndCopiesOptions)
{
    char options[] = "fc";
    cdev *a = cdev_new(7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, options);
    cdev *b = cdev_new(8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_TRUE(a && b);
    // Numbers run on through the process, and earlier tests have made devices, so only the step
    // between two records is fixed.
    EXPECT_EQ(b->number, a->number + 1);
    // Changing the caller's buffer shows that the record holds its own copy of the options.
    options[0] = 'x';
    EXPECT_STREQ(a->options, "fc");
    EXPECT_STREQ(b->options, "");
    EXPECT_EQ(a->socket, 7);
    EXPECT_EQ(a->passive, 1);
    EXPECT_EQ(a->state, 0);
    EXPECT_EQ(a->set_parameter, nullptr);
    EXPECT_EQ(a->poll, nullptr);
    EXPECT_EQ(a->driver_data, nullptr);
    EXPECT_EQ(cdev_is_fatal(a), 0);
    cdev_set_fatal(a);
    EXPECT_EQ(cdev_is_fatal(a), 1);
    cdev_delete(a);
    cdev_delete(b);
}

} // namespace
