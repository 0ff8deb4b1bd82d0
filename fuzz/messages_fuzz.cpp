// Every event body decoder of the message families gets the input as a
// body; a decoded record is freed again.
#include "server/kernel/dnsmsg.h"
#include "server/kernel/ftpmsg.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/sslmsg.h"
#include "server/kernel/wsxmsg.h"
#include "server/link/framermsg.h"
#include "server/link/jobmsg.h"
#include "server/shell/jxinf.h"
#include "server/web/xixlogm.h"

#include <cstdlib>

namespace
{

// M is deduced from both function pointers, so a decoder paired with the release of another record
// type does not compile. The contract is checked from both sides: result 0 must come with a
// record, and any other result must leave the pointer null. Either mismatch aborts; what the
// record holds is not compared with the input.
template <class M>
void run(int (*decode)(const void *, std::size_t, M **), void (*release)(M **), const void *body,
         std::size_t size)
{
    // Starts as null so that the pointer tells afterwards whether the decoder handed out a record;
    // left uninitialised, both checks below would test garbage.
    M *message = nullptr;
    // Zero means success here. A decoder that returns -1 and leaves the pointer null passes
    // through both branches with nothing to free, while -1 with a record set ends in the last
    // abort.
    if (decode(body, size, &message) == 0) {
        if (!message)
            std::abort();
        // The release works on fields filled from the input, so a bad pointer or a double free in
        // a decoded record shows here under a sanitizer. Without this call accepted bodies would
        // pile up as leaks over a long run.
        release(&message);
    } else if (message)
        std::abort(); // a refused body hands out no record
}

using runner = void (*)(const void *, std::size_t);
// Pastes the name onto both prefixes: JX_DECODER(ssl_open) calls run with decode_ssl_open and
// free_ssl_open. The lambda captures nothing and so converts to a plain function pointer, which
// hides the record type and lets decoders of different types share one array. The comma belongs to
// the macro, so the entries below stand side by side without one.
#define JX_DECODER(name) [](const void *b, std::size_t n) { run(decode_##name, free_##name, b, n); },
// A decoder is reached only through an entry here, and both its functions must be declared by an
// included header. The order decides no more than which decoder aborts first on an input that
// several fail, as each call of run has its own pointer.
const runner kDecoders[] = {
    JX_DECODER(xixlog_set_rdns) JX_DECODER(xixlog_open) JX_DECODER(xixlog_log) JX_DECODER(xixlog_put)
        JX_DECODER(ssl_open) JX_DECODER(ssl_open_ok) JX_DECODER(ssl_accepted) JX_DECODER(
            ssl_read_request) JX_DECODER(ssl_read_ok) JX_DECODER(ssl_write_request) JX_DECODER(ssl_write_ok)
            JX_DECODER(ssl_put_slice) JX_DECODER(ssl_put_slice_ok) JX_DECODER(ssl_error) JX_DECODER(
                wsx_install) JX_DECODER(wsx_cancel) JX_DECODER(wsx_request) JX_DECODER(wsx_reqbin)
                JX_DECODER(wsx_bin_pointer) JX_DECODER(wsx_bin) JX_DECODER(wsx_mbin) JX_DECODER(
                    wsx_error) JX_DECODER(wsx_ok) JX_DECODER(wsx_redirect) JX_DECODER(wsx_multipart)
                    JX_DECODER(wsx_restart) JX_DECODER(wsx_kill) JX_DECODER(smtrdns_get_host_name) JX_DECODER(
                        smtrdns_get_host_ip) JX_DECODER(host_name) JX_DECODER(host_ip)
                        JX_DECODER(smtoper_set_log) JX_DECODER(smtsock_read) JX_DECODER(
                            smtsock_readh) JX_DECODER(smtsock_write) JX_DECODER(smtsock_writeh)
                            JX_DECODER(smtsock_writep) JX_DECODER(smtsock_input) JX_DECODER(
                                smtsock_output) JX_DECODER(smtsock_connect)
                                JX_DECODER(smtsock_flush) JX_DECODER(sock_read_reply) JX_DECODER(
                                    sock_readh_ok) JX_DECODER(sock_done_reply) JX_DECODER(sock_error)
                                    JX_DECODER(smttime_alarm) JX_DECODER(smttime_clock) JX_DECODER(
                                        time_reply) JX_DECODER(specify) JX_DECODER(smttran_put_block)
                                        JX_DECODER(smttran_get_block) JX_DECODER(smttran_put_huge) JX_DECODER(
                                            smttran_get_huge) JX_DECODER(smttran_put_file)
                                            JX_DECODER(smttran_get_file) JX_DECODER(smttran_pipe_create)
                                                JX_DECODER(tran_putb_ok) JX_DECODER(tran_getb_ok) JX_DECODER(
                                                    tran_puth_ok) JX_DECODER(tran_geth_ok)
                                                    JX_DECODER(tran_putf_ok) JX_DECODER(
                                                        tran_getf_ok) JX_DECODER(tran_error)
                                                        JX_DECODER(ftpd_put_file) JX_DECODER(
                                                            ftpd_get_file) JX_DECODER(ftpd_append_file)
                                                            JX_DECODER(ftpd_passive) JX_DECODER(
                                                                ftpd_pass_ok) JX_DECODER(ftpd_abort)
                                                                JX_DECODER(ftpd_closectrl) JX_DECODER(
                                                                    inf_request) JX_DECODER(framer_write)
                                                                    JX_DECODER(framer_connect) JX_DECODER(
                                                                        framer_text) JX_DECODER(framer_read_ok)
                                                                        JX_DECODER(framer_connect_state) JX_DECODER(
                                                                            framer_cti_signal)
                                                                            JX_DECODER(frame_error) JX_DECODER(
                                                                                jobm_request)
                                                                                JX_DECODER(jobm_arguments) JX_DECODER(
                                                                                    jobm_progress)
                                                                                    JX_DECODER(jobm_setvalue)
                                                                                        JX_DECODER(
                                                                                            jobm_finished)
                                                                                            JX_DECODER(
                                                                                                jobm_number)
                                                                                                JX_DECODER(
                                                                                                    jobm_result_ok)};
#undef JX_DECODER

} // namespace

// No byte of the input selects a decoder: the same bytes go whole to each, so one corpus file
// serves the full table. There is no least size either; an empty input arrives as a body of length
// 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (runner decoder : kDecoders)
        decoder(data, size);
    return 0;
}
