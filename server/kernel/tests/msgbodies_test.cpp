// Every encoder and sender of the kernel's message families against the
// bodies recorded for them.
#include "server/kernel/tests/msgbodies.h"

#include "server/kernel/dnsmsg.h"
#include "server/kernel/ftpmsg.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/sslmsg.h"
#include "server/kernel/wsxmsg.h"

namespace
{

// clang-format off
TEST(MsgBodies, CoreAgents)
{
    // In the expected bodies the argument bytes count up, so a swapped, lost or wrongly sized
    // field shows at once. READ takes 0x0102, 0x03040506, 0x0708, 0x090a and 0x0b0c0d0e and gives
    // 2+4+2+2+4 = 14 bytes, high byte first. Text goes out with its closing zero ("tcp" is
    // 74637000); counted data has its length in front, in two bytes for WRITE (0003) and in four
    // for WRITEH (00000003). A null pointer becomes four zero bytes in WRITEP but a single zero,
    // an empty text, as the pipe of PUT_HUGE.
    const msg_body_case cases[] = {
        MSG_BODY("SET_LOG", smtoper_set_log, smtoper_set_log, "6167656e740074687265616400", "agent", "thread"),
        MSG_BODY("READ", smtsock_read, smtsock_read, "0102030405060708090a0b0c0d0e", 0x0102, 0x03040506, 0x0708, 0x090a, 0x0b0c0d0e),
        MSG_BODY("READR", smtsock_read, smtsock_readr, "0102030405060708090a0b0c0d0e", 0x0102, 0x03040506, 0x0708, 0x090a, 0x0b0c0d0e),
        MSG_BODY("READH", smtsock_readh, smtsock_readh, "0102030405060708090a0b0c0d0e0f101112", 0x0102, 0x03040506, 0x0708090a, 0x0b0c0d0e, 0x0f101112),
        MSG_BODY("READRH", smtsock_readh, smtsock_readrh, "0102030405060708090a0b0c0d0e0f101112", 0x0102, 0x03040506, 0x0708090a, 0x0b0c0d0e, 0x0f101112),
        MSG_BODY("WRITE", smtsock_write, smtsock_write, "01020304050600036162630708090a", 0x0102, 0x03040506, 3, "abc", 0x0708090a),
        MSG_BODY("WRITEH", smtsock_writeh, smtsock_writeh, "010203040506000000036162630708090a", 0x0102, 0x03040506, 3, "abc", 0x0708090a),
        MSG_BODY("WRITEP", smtsock_writep, smtsock_writep, "0102030405060708090a000000000b0c0d0e", 0x0102, 0x03040506, 0x0708090a, nullptr, 0x0b0c0d0e),
        MSG_BODY("INPUT", smtsock_input, smtsock_input, "0102030405060708090a", 0x0102, 0x03040506, 0x0708090a),
        MSG_BODY("INPUTR", smtsock_input, smtsock_inputr, "0102030405060708090a", 0x0102, 0x03040506, 0x0708090a),
        MSG_BODY("OUTPUT", smtsock_output, smtsock_output, "0102030405060708090a", 0x0102, 0x03040506, 0x0708090a),
        MSG_BODY("CONNECT", smtsock_connect, smtsock_connect, "010274637000686f73740073766300030405060708090a0b0c", 0x0102, "tcp", "host", "svc", 0x0304, 0x05060708, 0x090a0b0c),
        MSG_BODY("FLUSH", smtsock_flush, smtsock_flush, "01020304", 0x01020304),
        MSG_BODY("SOCK_READ_OK", sock_read_reply, sock_read_ok, "010203040506000278790708090a", 0x0102, 0x03040506, 2, "xy", 0x0708090a),
        MSG_BODY("SOCK_CLOSED", sock_read_reply, sock_closed, "010203040506000278790708090a", 0x0102, 0x03040506, 2, "xy", 0x0708090a),
        MSG_BODY("SOCK_TIMEOUT", sock_read_reply, sock_timeout, "01020304050600000708090a", 0x0102, 0x03040506, 0, nullptr, 0x0708090a),
        MSG_BODY("SOCK_READH_OK", sock_readh_ok, sock_readh_ok, "0102030405060000000278790708090a", 0x0102, 0x03040506, 2, "xy", 0x0708090a),
        MSG_BODY("SOCK_WRITE_OK", sock_done_reply, sock_write_ok, "0102030405060708", 0x01020304, 0x05060708),
        MSG_BODY("SOCK_WRITEH_OK", sock_done_reply, sock_writeh_ok, "0102030405060708", 0x01020304, 0x05060708),
        MSG_BODY("SOCK_INPUT_OK", sock_done_reply, sock_input_ok, "0102030405060708", 0x01020304, 0x05060708),
        MSG_BODY("SOCK_OUTPUT_OK", sock_done_reply, sock_output_ok, "0102030405060708", 0x01020304, 0x05060708),
        MSG_BODY("SOCK_ERROR", sock_error, sock_error, "72656675736564000102030405060708", "refused", 0x01020304, 0x05060708),
        MSG_BODY("ALARM", smttime_alarm, smttime_alarm, "0102030405060708000174", 0x01020304, 0x05060708, 1, "t"),
        MSG_BODY("WAKEUP", smttime_alarm, smttime_wakeup, "0102030405060708000174", 0x01020304, 0x05060708, 1, "t"),
        MSG_BODY("CLOCK", smttime_clock, smttime_clock, "0102030405060708090a000174", 0x01020304, 0x05060708, 0x090a, 1, "t"),
        MSG_BODY("TIME_REPLY", time_reply, time_reply, "0003746167", 3, "tag"),
        MSG_BODY("SPECIFY", specify, specify, "7465787400", "text"),
        MSG_BODY("PUT_BLOCK", smttran_put_block, smttran_put_block, "01020304000261627069706500", 0x01020304, 2, "ab", "pipe"),
        MSG_BODY("GET_BLOCK", smttran_get_block, smttran_get_block, "010203047069706500", 0x01020304, "pipe"),
        MSG_BODY("PUT_HUGE", smttran_put_huge, smttran_put_huge, "0102030400000002616200", 0x01020304, 2, "ab", nullptr),
        MSG_BODY("GET_HUGE", smttran_get_huge, smttran_get_huge, "010203047069706500", 0x01020304, "pipe"),
        MSG_BODY("PUT_FILE", smttran_put_file, smttran_put_file, "01020304662e7478740005060708090a0b0c0d0e7069706500", 0x01020304, "f.txt", 0x0506, 0x0708090a, 0x0b0c0d0e, "pipe"),
        MSG_BODY("GET_FILE", smttran_get_file, smttran_get_file, "01020304662e7478740005060708090a0b0c0d0e0f10111213147069706500", 0x01020304, "f.txt", 0x0506, 0x0708090a, 0x0b0c0d0e, 0x0f10, 0x11121314, "pipe"),
        MSG_BODY("PIPE_CREATE", smttran_pipe_create, smttran_pipe_create, "70697065000102030405060708", "pipe", 0x01020304, 0x05060708),
        MSG_BODY("TRAN_PUTB_OK", tran_putb_ok, tran_putb_ok, "0102", 0x0102),
        MSG_BODY("TRAN_GETB_OK", tran_getb_ok, tran_getb_ok, "00026162", 2, "ab"),
        MSG_BODY("TRAN_PUTH_OK", tran_puth_ok, tran_puth_ok, "01020304", 0x01020304),
        MSG_BODY("TRAN_GETH_OK", tran_geth_ok, tran_geth_ok, "000000026162", 2, "ab"),
        MSG_BODY("TRAN_PUTF_OK", tran_putf_ok, tran_putf_ok, "01020304", 0x01020304),
        MSG_BODY("TRAN_GETF_OK", tran_getf_ok, tran_getf_ok, "01020304", 0x01020304),
        MSG_BODY("TRAN_ERROR", tran_error, tran_error, "6e6f2073756368207069706500", "no such pipe"),
        MSG_NO_BODY("CLEAR_PIPES", smttran_clear_pipes),
        MSG_NO_BODY("TRAN_COMMIT", tran_commit),
        MSG_NO_BODY("TRAN_CLOSED", tran_closed),
    };
    // The array goes in without a count, so a new message needs a row in the table and no other
    // change here. READ and READR share one encoder and one expected body but go through different
    // senders, which is why such pairs have a row for each sender. SOCK_TIMEOUT covers the empty
    // case of the read reply: length 0 with a null pointer leaves 0000 and no data bytes.
    msg_check_bodies(cases);
}

TEST(MsgBodies, Ftp)
{
    // The three transfer requests look alike but differ in their fields. GET_FILE is PUT_FILE with
    // the four bytes 0d0e0f10 put in before the pipe name; APPEND_FILE has that field too but
    // lacks 0708090a after the file name, and its null pipe is written as one zero byte. PASSIVE
    // ends with 0506 and then the address, while PASS_OK has the address first, so a reader of one
    // cannot be used for the other.
    const msg_body_case cases[] = {
        MSG_BODY("FTPD_PUT_FILE", ftpd_put_file, ftpd_put_file, "0102030400010506612e747874000708090a7f0000010b0c7069706500", 0x01020304, 1, 0x0506, "a.txt", 0x0708090a, 0x7f000001, 0x0b0c, "pipe"),
        MSG_BODY("FTPD_GET_FILE", ftpd_get_file, ftpd_get_file, "0102030400010506612e747874000708090a7f0000010b0c0d0e0f107069706500", 0x01020304, 1, 0x0506, "a.txt", 0x0708090a, 0x7f000001, 0x0b0c, 0x0d0e0f10, "pipe"),
        MSG_BODY("FTPD_APPEND_FILE", ftpd_append_file, ftpd_append_file, "0102030400000506612e747874007f0000010b0c0d0e0f1000", 0x01020304, 0, 0x0506, "a.txt", 0x7f000001, 0x0b0c, 0x0d0e0f10, nullptr),
        MSG_BODY("FTPD_PASSIVE", ftpd_passive, ftpd_passive, "0102030405067f000001", 0x01020304, 0x0506, 0x7f000001),
        MSG_BODY("FTPD_PASS_OK", ftpd_pass_ok, ftpd_pass_ok, "7f0000010506", 0x7f000001, 0x0506),
        MSG_BODY("FTPD_ABORT", ftpd_abort, ftpd_abort, "01020304", 0x01020304),
        MSG_BODY("FTPD_CLOSECTRL", ftpd_closectrl, ftpd_closectrl, "01020304", 0x01020304),
    };
    // ABORT and CLOSECTRL have the same four-byte body, so the receiver can tell them apart by the
    // event name alone.
    msg_check_bodies(cases);
}

// These bodies are mostly runs of zero-terminated texts, where a missing text must still leave its
// zero. WSX_CANCEL with a null first argument gives 00 and then "/path", so the second text stays
// the second one for the reader.
TEST(MsgBodies, WebExtensions)
{
    // The counted texts of REQUEST and REQBIN include their closing zero: "e=1" has three
    // characters, is passed with length 4 and goes out as 0004 653d3100. REQBIN puts a block with
    // a four-byte length (00000003 616263) where REQUEST has the text "post", and adds two bytes
    // at the end. In BIN_POINTER the null pointer fills four bytes.
    const msg_body_case cases[] = {
        MSG_BODY("WSX_INSTALL", wsx_install, wsx_install, "686f7374002f70617468006167656e7400", "host", "/path", "agent"),
        MSG_BODY("WSX_CANCEL", wsx_cancel, wsx_cancel, "002f7061746800", nullptr, "/path"),
        MSG_BODY("WSX_REQUEST", wsx_request, wsx_request, "2f7500613d3100686f73740066696c6500706f7374000004653d31000004633d3200", "/u", "a=1", "host", "file", "post", 4, "e=1", 4, "c=2"),
        MSG_BODY("WSX_REQBIN", wsx_reqbin, wsx_reqbin, "2f7500613d3100686f73740066696c6500000000036162630004653d31000004633d32000102", "/u", "a=1", "host", "file", 3, "abc", 4, "e=1", 4, "c=2", 0x0102),
        MSG_BODY("WSX_BIN_POINTER", wsx_bin_pointer, wsx_bin_pointer, "01020304000000000506", 0x01020304, nullptr, 0x0506),
        MSG_BODY("WSX_BIN", wsx_bin, wsx_bin, "000000026162", 2, "ab"),
        MSG_BODY("WSX_MBIN", wsx_mbin, wsx_mbin, "000000026162", 2, "ab"),
        MSG_BODY("WSX_ERROR", wsx_error, wsx_error, "0102", 0x0102),
        MSG_BODY("WSX_OK", wsx_ok, wsx_ok, "6f6b00", "ok"),
        MSG_BODY("WSX_REDIRECT", wsx_redirect, wsx_redirect, "2f746865726500", "/there"),
        MSG_BODY("WSX_MULTIPART", wsx_multipart, wsx_multipart, "7061727400", "part"),
        MSG_BODY("WSX_RESTART", wsx_restart, wsx_restart, "7265737461727400", "restart"),
        MSG_BODY("WSX_KILL", wsx_kill, wsx_kill, "6b696c6c00", "kill"),
    };
    // BIN and MBIN are byte for byte the same for the same data; a change to the layout of one
    // shows here as a difference from the other's row.
    msg_check_bodies(cases);
}

// SSL_READ_OK has a two-byte length, so "ab" gives 00026162, whereas WSX_BIN writes the same data
// behind a four-byte length.
TEST(MsgBodies, Ssl)
{
    // SSL_WRITE_REQUEST has the layout of WRITE in the first table: 0102, 03040506, length 0002,
    // the data, then 0708090a. SSL_CLOSE and SSL_RESTART stand in rows without arguments or
    // expected bytes, as they carry no body.
    const msg_body_case cases[] = {
        MSG_BODY("SSL_OPEN", ssl_open, ssl_open, "73736c2e63666700", "ssl.cfg"),
        MSG_BODY("SSL_OPEN_OK", ssl_open_ok, ssl_open_ok, "0102", 0x0102),
        MSG_BODY("SSL_ACCEPTED", ssl_accepted, ssl_accepted, "01020304757365720074657874000506", 0x01020304, "user", "text", 0x0506),
        MSG_BODY("SSL_READ_REQUEST", ssl_read_request, ssl_read_request, "01020304", 0x01020304),
        MSG_BODY("SSL_READ_OK", ssl_read_ok, ssl_read_ok, "00026162", 2, "ab"),
        MSG_BODY("SSL_WRITE_REQUEST", ssl_write_request, ssl_write_request, "010203040506000261620708090a", 0x0102, 0x03040506, 2, "ab", 0x0708090a),
        MSG_BODY("SSL_WRITE_OK", ssl_write_ok, ssl_write_ok, "0102030405060708", 0x01020304, 0x05060708),
        MSG_BODY("SSL_PUT_SLICE", ssl_put_slice, ssl_put_slice, "01020304660005060708090a0b0c", 0x01020304, "f", 0x05060708, 0x090a0b0c),
        MSG_BODY("SSL_PUT_SLICE_OK", ssl_put_slice_ok, ssl_put_slice_ok, "01020304", 0x01020304),
        MSG_BODY("SSL_ERROR", ssl_error, ssl_error, "01020304", 0x01020304),
        MSG_NO_BODY("SSL_CLOSE", ssl_close),
        MSG_NO_BODY("SSL_RESTART", ssl_restart),
    };
    // Several replies here are a bare four-byte number, so their rows differ in nothing but the
    // name and the functions under test.
    msg_check_bodies(cases);
}

// A lookup request carries what is known, and both answers carry the address and the name
// together.
TEST(MsgBodies, Lookups)
{
    const msg_body_case cases[] = {
        MSG_BODY("GET_HOST_NAME", smtrdns_get_host_name, smtrdns_get_host_name, "7f0000013132372e302e302e310001020304", 0x7f000001, "127.0.0.1", 0x01020304),
        MSG_BODY("GET_HOST_IP", smtrdns_get_host_ip, smtrdns_get_host_ip, "6c6f63616c686f73740001020304", "localhost", 0x01020304),
        MSG_BODY("HOST_NAME", host_name, host_name, "7f0000016c6f63616c686f73740001020304", 0x7f000001, "localhost", 0x01020304),
        MSG_BODY("HOST_IP", host_ip, host_ip, "7f0000016c6f63616c686f73740001020304", 0x7f000001, "localhost", 0x01020304),
    };
    // The last four bytes, 01020304, are the same in the four rows, so the variable-length text
    // before them is shown not to disturb the field behind it.
    msg_check_bodies(cases);
}
// clang-format on

} // namespace
