// Every encoder and sender of the framer's and the job system's message
// families against the bodies recorded for them.
#include "server/kernel/tests/msgbodies.h"

#include "server/link/framermsg.h"
#include "server/link/jobmsg.h"

namespace
{

// The framer's senders that take their event name.
int send_framer_break(const smt_qid *to, const smt_qid *from, const char *e, std::uint8_t o, std::uint8_t v,
                      std::uint16_t n, const void *d, std::uint32_t t)
{
    // Fixes the three reply event names and the 7 passed with them, so the BREAK row below can
    // call send_framer_write with nothing but the event name and the body fields. n must be the
    // size of the bytes at d.
    return send_framer_write(to, from, "ACCEPT", "REJECT", "EXPIRE", 7, e, o, v, n, d, t);
}

// clang-format off
TEST(MsgBodies, Framer)
{
    // The hex strings show the layout: numbers stand high byte first and a data block follows its
    // 16-bit size. For 0x81, 0x02, 2, "ab", 0x03040506 that gives 81 02, 0002, 6162, 03040506.
    // Texts such as "cmd" end with a zero byte (636d6400). WRITE_CTI has no encoder of its own
    // here, as its body is the same as that of BREAK.
    const msg_body_case cases[] = {
        {"BREAK", [](unsigned char **b) { return encode_framer_write(b, 0x81, 0x02, 2, "ab", 0x03040506); },
         [](const smt_qid *to, const smt_qid *from) { return send_framer_break(to, from, "BREAK", 0x81, 0x02, 2, "ab", 0x03040506); }, "81020002616203040506"},
        {"WRITE_CTI", nullptr,
         [](const smt_qid *to, const smt_qid *from) { return send_framer_write(MSG_REPLIES, "WRITE_CTI", 0x81, 0x02, 2, "ab", 0x03040506); }, "81020002616203040506"},
        MSG_BODY("CONNECT", framer_connect, framer_connect, "017463703a3132372e302e302e3100", 1, "tcp:127.0.0.1"),
        {"COMMAND", [](unsigned char **b) { return encode_framer_text(b, "cmd"); },
         [](const smt_qid *to, const smt_qid *from) { return send_framer_text(MSG_REPLIES, "COMMAND", "cmd"); }, "636d6400"},
        MSG_BODY("FRAMER_READ_OK", framer_read_ok, framer_read_ok, "810200026162", 0x81, 0x02, 2, "ab"),
        MSG_BODY("FRAMER_CONNECT_STATE", framer_connect_state, framer_connect_state, "010203", 1, 2, 3),
        MSG_ENCODED(framer_cti_signal, "0200026162", 0x02, 2, "ab"),
        MSG_ENCODED(frame_error, "626164206672616d65000102030405060708", "bad frame", 0x01020304, 0x05060708),
    };
    msg_check_bodies(cases);
}

TEST(MsgBodies, Jobs)
{
    // Texts carry a closing zero, but the "ok" of RESULT_OK is a counted block: 0002 and then 6f6b
    // with nothing after it. The 0xffffffff in SUBJOB_PROGRESS checks that a number with every bit
    // set keeps its four bytes. SUBJOB_ERROR and RESULT_ERROR share the encoder jobm_number and
    // differ in their senders.
    const msg_body_case cases[] = {
        MSG_BODY("REQUEST", jobm_request, jobm_request, "7374617274206a6f6200", "start job"),
        MSG_BODY("ARGUMENTS", jobm_arguments, jobm_arguments, "6120620001020304", "a b", 0x01020304),
        MSG_BODY("SUBJOB_PROGRESS", jobm_progress, jobm_progress, "0102030405060708090a0b0cffffffff7374657000", 0x01020304, 0x05060708, 0x090a0b0c, 0xffffffff, "step"),
        MSG_BODY("SUBJOB_SETVALUE", jobm_setvalue, jobm_setvalue, "010203046b65790076616c756500", 0x01020304, "key", "value"),
        MSG_BODY("SUBJOB_FINISHED", jobm_finished, jobm_finished, "0102030405060708090a0b0c", 0x01020304, 0x05060708, 0x090a0b0c),
        MSG_BODY("SUBJOB_ERROR", jobm_number, jobm_subjob_error, "01020304", 0x01020304),
        MSG_BODY("RESULT_ERROR", jobm_number, jobm_result_error, "05060708", 0x05060708),
        MSG_BODY("RESULT_OK", jobm_result_ok, jobm_result_ok, "00026f6b", 2, "ok"),
    };
    msg_check_bodies(cases);
}
// clang-format on

} // namespace
