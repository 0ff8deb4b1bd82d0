#include "server/kernel/smtmsg.h"

#include "server/kernel/exdr.h"
#include "server/platform/jx_mem.h"

#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace
{

// Every family is described once: its record, its EXDR format and the
// record fields in body order.  Encoding, decoding, freeing and sending are
// written once below over that description.
template <class M> struct msg_def;

#define MSG_FAMILY(family, body_format, ...)                                                                 \
    template <> struct msg_def<family##_msg> {                                                               \
        using M = family##_msg;                                                                              \
        static constexpr const char *format = body_format;                                                   \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);                                         \
    };                                                                                                       \
    }                                                                                                        \
    int decode_##family(const void *body, std::size_t size, family##_msg **message)                          \
    {                                                                                                        \
        return msg_decode(body, size, message);                                                              \
    }                                                                                                        \
    void free_##family(family##_msg **message)                                                               \
    {                                                                                                        \
        msg_free(message);                                                                                   \
    }                                                                                                        \
    namespace                                                                                                \
    {

template <class P> struct member_of;
template <class C, class T> struct member_of<T C::*> {
    using type = T;
};
template <class M, std::size_t I>
using field_t = typename member_of<
    std::remove_cv_t<std::tuple_element_t<I, std::remove_cv_t<decltype(msg_def<M>::fields)>>>>::type;

// An argument as the EXDR writer takes it for a field of type T: numbers cut
// to the field's width, texts and blocks as addresses.
template <class T, class A> auto wire(A arg)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<const void *>(arg);
    else
        return static_cast<T>(arg);
}

template <class M, std::size_t... I, class... A>
std::size_t encode_as(unsigned char **buffer, std::index_sequence<I...>, A... args)
{
    const char *format = msg_def<M>::format;
    std::size_t size = exdr_write(nullptr, format, wire<field_t<M, I>>(args)...);
    *buffer = static_cast<unsigned char *>(jx_alloc(size));
    exdr_write(*buffer, format, wire<field_t<M, I>>(args)...);
    return size;
}

template <class M, class... A> std::size_t msg_encode(unsigned char **buffer, A... args)
{
    static_assert(sizeof...(A) == std::tuple_size_v<std::remove_cv_t<decltype(msg_def<M>::fields)>>,
                  "one argument per body field");
    return encode_as<M>(buffer, std::index_sequence_for<A...>{}, args...);
}

template <class M> int msg_decode(const void *body, std::size_t size, M **message)
{
    static const unsigned char empty = 0;
    auto *msg = jx_new(M); // zero-filled: every text and block is none
    int rc = std::apply(
        [&](auto... field) {
            return exdr_read(body ? body : &empty, body ? size : 0, msg_def<M>::format, &(msg->*field)...);
        },
        msg_def<M>::fields);
    if (rc != 0) {
        // The reader has already released what it allocated.
        jx_free(msg);
        *message = nullptr;
        return -1;
    }
    *message = msg;
    return 0;
}

template <class T> void free_field(T &value)
{
    if constexpr (std::is_pointer_v<T>) {
        jx_free(value);
        value = nullptr;
    }
}

template <class M> void msg_free(M **message)
{
    if (!message || !*message)
        return;
    M *msg = *message;
    std::apply([&](auto... field) { (free_field(msg->*field), ...); }, msg_def<M>::fields);
    jx_free(msg);
    *message = nullptr;
}

template <class M, class... A>
int msg_send(const smt_qid *to, const smt_qid *from, const char *event, const char *accept_event,
             const char *reject_event, const char *expire_event, std::uint16_t timeout, A... args)
{
    unsigned char *body = nullptr;
    std::size_t size = msg_encode<M>(&body, args...);
    int rc = smt_send_event(to, from, event, body, static_cast<std::uint32_t>(size), accept_event,
                            reject_event, expire_event, timeout);
    jx_free(body);
    return rc;
}

int send_empty(const smt_qid *to, const smt_qid *from, const char *event, const char *accept_event,
               const char *reject_event, const char *expire_event, std::uint16_t timeout)
{
    return smt_send_event(to, from, event, nullptr, 0, accept_event, reject_event, expire_event, timeout);
}

// WRITEP handles: 32-bit stand-ins for addresses in the sender's memory.
std::unordered_map<std::uint32_t, const void *> g_writep;
std::uint32_t g_writep_next = 0;

std::uint32_t writep_register(const void *address)
{
    if (!address)
        return 0;
    do
        ++g_writep_next;
    while (g_writep_next == 0 || g_writep.count(g_writep_next));
    g_writep[g_writep_next] = address;
    return g_writep_next;
}

// clang-format off
MSG_FAMILY(smtoper_set_log, "ss", &M::agent_name, &M::thread_name)
MSG_FAMILY(smtsock_read, "dqddq", &M::timeout, &M::socket, &M::max_size, &M::min_size, &M::tag)
MSG_FAMILY(smtsock_readh, "dqqqq", &M::timeout, &M::socket, &M::max_size, &M::min_size, &M::tag)
MSG_FAMILY(smtsock_write, "dqmMq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_FAMILY(smtsock_writeh, "dqhHq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_FAMILY(smtsock_writep, "dqhqq", &M::timeout, &M::socket, &M::size, &M::address, &M::tag)
MSG_FAMILY(smtsock_input, "dqq", &M::timeout, &M::socket, &M::tag)
MSG_FAMILY(smtsock_output, "dqq", &M::timeout, &M::socket, &M::tag)
MSG_FAMILY(smtsock_connect, "dsssdqq", &M::timeout, &M::type, &M::host, &M::service, &M::port, &M::address, &M::tag)
MSG_FAMILY(smtsock_flush, "q", &M::socket)
MSG_FAMILY(sock_read_reply, "dqmMq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_FAMILY(sock_readh_ok, "dqhHq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_FAMILY(sock_done_reply, "qq", &M::socket, &M::tag)
MSG_FAMILY(sock_error, "sqq", &M::message, &M::socket, &M::tag)
MSG_FAMILY(smttime_alarm, "qqmM", &M::days, &M::csecs, &M::tag_size, &M::tag_data)
MSG_FAMILY(smttime_clock, "qqwmM", &M::days, &M::csecs, &M::cycles, &M::tag_size, &M::tag_data)
MSG_FAMILY(time_reply, "mM", &M::tag_size, &M::tag_data)
MSG_FAMILY(specify, "s", &M::text)
MSG_FAMILY(smttran_put_block, "qmMs", &M::socket, &M::size, &M::data, &M::pipe)
MSG_FAMILY(smttran_get_block, "qs", &M::socket, &M::pipe)
MSG_FAMILY(smttran_put_huge, "qhHs", &M::socket, &M::size, &M::data, &M::pipe)
MSG_FAMILY(smttran_get_huge, "qs", &M::socket, &M::pipe)
MSG_FAMILY(smttran_put_file, "qsdqqs", &M::socket, &M::filename, &M::filetype, &M::start, &M::end, &M::pipe)
MSG_FAMILY(smttran_get_file, "qsdqqBqs", &M::socket, &M::filename, &M::filetype, &M::start, &M::end, &M::append, &M::maxsize, &M::pipe)
MSG_FAMILY(smttran_pipe_create, "sqq", &M::name, &M::input_rate, &M::output_rate)
MSG_FAMILY(tran_putb_ok, "d", &M::size)
MSG_FAMILY(tran_getb_ok, "mM", &M::size, &M::data)
MSG_FAMILY(tran_puth_ok, "q", &M::size)
MSG_FAMILY(tran_geth_ok, "hH", &M::size, &M::data)
MSG_FAMILY(tran_putf_ok, "q", &M::size)
MSG_FAMILY(tran_getf_ok, "q", &M::size)
MSG_FAMILY(tran_error, "s", &M::message)
// clang-format on

} // namespace

// Encoders and senders: the typed argument lists of the families above.
std::size_t encode_smtoper_set_log(unsigned char **buffer, const char *agent_name, const char *thread_name)
{
    return msg_encode<smtoper_set_log_msg>(buffer, agent_name, thread_name);
}
int send_smtoper_set_log(SMTMSG_SEND_ARGS, const char *agent_name, const char *thread_name)
{
    return msg_send<smtoper_set_log_msg>(to, from, "SET_LOG", accept_event, reject_event, expire_event,
                                         timeout, agent_name, thread_name);
}

std::size_t encode_smtsock_read(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag)
{
    return msg_encode<smtsock_read_msg>(buffer, timeout, socket, max_size, min_size, tag);
}
int send_smtsock_read(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                      std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag)
{
    return msg_send<smtsock_read_msg>(to, from, "READ", accept_event, reject_event, expire_event, timeout,
                                      sock_timeout, socket, max_size, min_size, tag);
}
int send_smtsock_readr(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                       std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag)
{
    return msg_send<smtsock_read_msg>(to, from, "READR", accept_event, reject_event, expire_event, timeout,
                                      sock_timeout, socket, max_size, min_size, tag);
}

std::size_t encode_smtsock_readh(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag)
{
    return msg_encode<smtsock_readh_msg>(buffer, timeout, socket, max_size, min_size, tag);
}
int send_smtsock_readh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                       std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag)
{
    return msg_send<smtsock_readh_msg>(to, from, "READH", accept_event, reject_event, expire_event, timeout,
                                       sock_timeout, socket, max_size, min_size, tag);
}
int send_smtsock_readrh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag)
{
    return msg_send<smtsock_readh_msg>(to, from, "READRH", accept_event, reject_event, expire_event, timeout,
                                       sock_timeout, socket, max_size, min_size, tag);
}

std::size_t encode_smtsock_write(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msg_encode<smtsock_write_msg>(buffer, timeout, socket, size, data, tag);
}
int send_smtsock_write(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                       const void *data, std::uint32_t tag)
{
    return msg_send<smtsock_write_msg>(to, from, "WRITE", accept_event, reject_event, expire_event, timeout,
                                       sock_timeout, socket, size, data, tag);
}

std::size_t encode_smtsock_writeh(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t size, const void *data, std::uint32_t tag)
{
    return msg_encode<smtsock_writeh_msg>(buffer, timeout, socket, size, data, tag);
}
int send_smtsock_writeh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t size, const void *data, std::uint32_t tag)
{
    return msg_send<smtsock_writeh_msg>(to, from, "WRITEH", accept_event, reject_event, expire_event, timeout,
                                        sock_timeout, socket, size, data, tag);
}

std::size_t encode_smtsock_writep(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t size, const void *address, std::uint32_t tag)
{
    return msg_encode<smtsock_writep_msg>(buffer, timeout, socket, size, writep_register(address), tag);
}
int send_smtsock_writep(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t size, const void *address, std::uint32_t tag)
{
    std::uint32_t handle = writep_register(address);
    int rc = msg_send<smtsock_writep_msg>(to, from, "WRITEP", accept_event, reject_event, expire_event,
                                          timeout, sock_timeout, socket, size, handle, tag);
    if (rc != 0)
        g_writep.erase(handle);
    return rc;
}
const void *smtsock_writep_take(std::uint32_t address)
{
    auto it = g_writep.find(address);
    if (it == g_writep.end())
        return nullptr;
    const void *pointer = it->second;
    g_writep.erase(it);
    return pointer;
}

std::size_t encode_smtsock_input(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t tag)
{
    return msg_encode<smtsock_input_msg>(buffer, timeout, socket, tag);
}
int send_smtsock_input(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t tag)
{
    return msg_send<smtsock_input_msg>(to, from, "INPUT", accept_event, reject_event, expire_event, timeout,
                                       sock_timeout, socket, tag);
}
int send_smtsock_inputr(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t tag)
{
    return msg_send<smtsock_input_msg>(to, from, "INPUTR", accept_event, reject_event, expire_event, timeout,
                                       sock_timeout, socket, tag);
}

std::size_t encode_smtsock_output(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t tag)
{
    return msg_encode<smtsock_output_msg>(buffer, timeout, socket, tag);
}
int send_smtsock_output(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t tag)
{
    return msg_send<smtsock_output_msg>(to, from, "OUTPUT", accept_event, reject_event, expire_event, timeout,
                                        sock_timeout, socket, tag);
}

std::size_t encode_smtsock_connect(unsigned char **buffer, std::uint16_t timeout, const char *type,
                                   const char *host, const char *service, std::uint16_t port,
                                   std::uint32_t address, std::uint32_t tag)
{
    return msg_encode<smtsock_connect_msg>(buffer, timeout, type, host, service, port, address, tag);
}
int send_smtsock_connect(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, const char *type, const char *host,
                         const char *service, std::uint16_t port, std::uint32_t address, std::uint32_t tag)
{
    return msg_send<smtsock_connect_msg>(to, from, "CONNECT", accept_event, reject_event, expire_event,
                                         timeout, sock_timeout, type, host, service, port, address, tag);
}

std::size_t encode_smtsock_flush(unsigned char **buffer, std::uint32_t socket)
{
    return msg_encode<smtsock_flush_msg>(buffer, socket);
}
int send_smtsock_flush(SMTMSG_SEND_ARGS, std::uint32_t socket)
{
    return msg_send<smtsock_flush_msg>(to, from, "FLUSH", accept_event, reject_event, expire_event, timeout,
                                       socket);
}

std::size_t encode_sock_read_reply(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                   std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msg_encode<sock_read_reply_msg>(buffer, timeout, socket, size, data, tag);
}
int send_sock_read_ok(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                      const void *data, std::uint32_t tag)
{
    return msg_send<sock_read_reply_msg>(to, from, "SOCK_READ_OK", accept_event, reject_event, expire_event,
                                         timeout, sock_timeout, socket, size, data, tag);
}
int send_sock_closed(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                     const void *data, std::uint32_t tag)
{
    return msg_send<sock_read_reply_msg>(to, from, "SOCK_CLOSED", accept_event, reject_event, expire_event,
                                         timeout, sock_timeout, socket, size, data, tag);
}
int send_sock_timeout(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                      const void *data, std::uint32_t tag)
{
    return msg_send<sock_read_reply_msg>(to, from, "SOCK_TIMEOUT", accept_event, reject_event, expire_event,
                                         timeout, sock_timeout, socket, size, data, tag);
}

std::size_t encode_sock_readh_ok(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t size, const void *data, std::uint32_t tag)
{
    return msg_encode<sock_readh_ok_msg>(buffer, timeout, socket, size, data, tag);
}
int send_sock_readh_ok(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t size,
                       const void *data, std::uint32_t tag)
{
    return msg_send<sock_readh_ok_msg>(to, from, "SOCK_READH_OK", accept_event, reject_event, expire_event,
                                       timeout, sock_timeout, socket, size, data, tag);
}

std::size_t encode_sock_done_reply(unsigned char **buffer, std::uint32_t socket, std::uint32_t tag)
{
    return msg_encode<sock_done_reply_msg>(buffer, socket, tag);
}
int send_sock_write_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msg_send<sock_done_reply_msg>(to, from, "SOCK_WRITE_OK", accept_event, reject_event, expire_event,
                                         timeout, socket, tag);
}
int send_sock_writeh_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msg_send<sock_done_reply_msg>(to, from, "SOCK_WRITEH_OK", accept_event, reject_event, expire_event,
                                         timeout, socket, tag);
}
int send_sock_input_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msg_send<sock_done_reply_msg>(to, from, "SOCK_INPUT_OK", accept_event, reject_event, expire_event,
                                         timeout, socket, tag);
}
int send_sock_output_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msg_send<sock_done_reply_msg>(to, from, "SOCK_OUTPUT_OK", accept_event, reject_event, expire_event,
                                         timeout, socket, tag);
}

std::size_t encode_sock_error(unsigned char **buffer, const char *message, std::uint32_t socket,
                              std::uint32_t tag)
{
    return msg_encode<sock_error_msg>(buffer, message, socket, tag);
}
int send_sock_error(SMTMSG_SEND_ARGS, const char *message, std::uint32_t socket, std::uint32_t tag)
{
    return msg_send<sock_error_msg>(to, from, "SOCK_ERROR", accept_event, reject_event, expire_event, timeout,
                                    message, socket, tag);
}

std::size_t encode_smttime_alarm(unsigned char **buffer, std::uint32_t days, std::uint32_t csecs,
                                 std::uint16_t tag_size, const void *tag_data)
{
    return msg_encode<smttime_alarm_msg>(buffer, days, csecs, tag_size, tag_data);
}
int send_smttime_alarm(SMTMSG_SEND_ARGS, std::uint32_t days, std::uint32_t csecs, std::uint16_t tag_size,
                       const void *tag_data)
{
    return msg_send<smttime_alarm_msg>(to, from, "ALARM", accept_event, reject_event, expire_event, timeout,
                                       days, csecs, tag_size, tag_data);
}

std::size_t encode_smttime_clock(unsigned char **buffer, std::uint32_t days, std::uint32_t csecs,
                                 std::uint16_t cycles, std::uint16_t tag_size, const void *tag_data)
{
    return msg_encode<smttime_clock_msg>(buffer, days, csecs, cycles, tag_size, tag_data);
}
int send_smttime_clock(SMTMSG_SEND_ARGS, std::uint32_t days, std::uint32_t csecs, std::uint16_t cycles,
                       std::uint16_t tag_size, const void *tag_data)
{
    return msg_send<smttime_clock_msg>(to, from, "CLOCK", accept_event, reject_event, expire_event, timeout,
                                       days, csecs, cycles, tag_size, tag_data);
}

std::size_t encode_time_reply(unsigned char **buffer, std::uint16_t tag_size, const void *tag_data)
{
    return msg_encode<time_reply_msg>(buffer, tag_size, tag_data);
}
int send_time_reply(SMTMSG_SEND_ARGS, std::uint16_t tag_size, const void *tag_data)
{
    return msg_send<time_reply_msg>(to, from, "TIME_REPLY", accept_event, reject_event, expire_event, timeout,
                                    tag_size, tag_data);
}

std::size_t encode_specify(unsigned char **buffer, const char *text)
{
    return msg_encode<specify_msg>(buffer, text);
}
int send_specify(SMTMSG_SEND_ARGS, const char *text)
{
    return msg_send<specify_msg>(to, from, "SPECIFY", accept_event, reject_event, expire_event, timeout,
                                 text);
}

std::size_t encode_smttran_put_block(unsigned char **buffer, std::uint32_t socket, std::uint16_t size,
                                     const void *data, const char *pipe)
{
    return msg_encode<smttran_put_block_msg>(buffer, socket, size, data, pipe);
}
int send_smttran_put_block(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint16_t size, const void *data,
                           const char *pipe)
{
    return msg_send<smttran_put_block_msg>(to, from, "PUT_BLOCK", accept_event, reject_event, expire_event,
                                           timeout, socket, size, data, pipe);
}

std::size_t encode_smttran_get_block(unsigned char **buffer, std::uint32_t socket, const char *pipe)
{
    return msg_encode<smttran_get_block_msg>(buffer, socket, pipe);
}
int send_smttran_get_block(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *pipe)
{
    return msg_send<smttran_get_block_msg>(to, from, "GET_BLOCK", accept_event, reject_event, expire_event,
                                           timeout, socket, pipe);
}

std::size_t encode_smttran_put_huge(unsigned char **buffer, std::uint32_t socket, std::uint32_t size,
                                    const void *data, const char *pipe)
{
    return msg_encode<smttran_put_huge_msg>(buffer, socket, size, data, pipe);
}
int send_smttran_put_huge(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t size, const void *data,
                          const char *pipe)
{
    return msg_send<smttran_put_huge_msg>(to, from, "PUT_HUGE", accept_event, reject_event, expire_event,
                                          timeout, socket, size, data, pipe);
}

std::size_t encode_smttran_get_huge(unsigned char **buffer, std::uint32_t socket, const char *pipe)
{
    return msg_encode<smttran_get_huge_msg>(buffer, socket, pipe);
}
int send_smttran_get_huge(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *pipe)
{
    return msg_send<smttran_get_huge_msg>(to, from, "GET_HUGE", accept_event, reject_event, expire_event,
                                          timeout, socket, pipe);
}

std::size_t encode_smttran_put_file(unsigned char **buffer, std::uint32_t socket, const char *filename,
                                    std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                                    const char *pipe)
{
    return msg_encode<smttran_put_file_msg>(buffer, socket, filename, filetype, start, end, pipe);
}
int send_smttran_put_file(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *filename,
                          std::uint16_t filetype, std::uint32_t start, std::uint32_t end, const char *pipe)
{
    return msg_send<smttran_put_file_msg>(to, from, "PUT_FILE", accept_event, reject_event, expire_event,
                                          timeout, socket, filename, filetype, start, end, pipe);
}

std::size_t encode_smttran_get_file(unsigned char **buffer, std::uint32_t socket, const char *filename,
                                    std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                                    std::uint16_t append, std::uint32_t maxsize, const char *pipe)
{
    return msg_encode<smttran_get_file_msg>(buffer, socket, filename, filetype, start, end, append, maxsize,
                                            pipe);
}
int send_smttran_get_file(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *filename,
                          std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                          std::uint16_t append, std::uint32_t maxsize, const char *pipe)
{
    return msg_send<smttran_get_file_msg>(to, from, "GET_FILE", accept_event, reject_event, expire_event,
                                          timeout, socket, filename, filetype, start, end, append, maxsize,
                                          pipe);
}

std::size_t encode_smttran_pipe_create(unsigned char **buffer, const char *name, std::uint32_t input_rate,
                                       std::uint32_t output_rate)
{
    return msg_encode<smttran_pipe_create_msg>(buffer, name, input_rate, output_rate);
}
int send_smttran_pipe_create(SMTMSG_SEND_ARGS, const char *name, std::uint32_t input_rate,
                             std::uint32_t output_rate)
{
    return msg_send<smttran_pipe_create_msg>(to, from, "PIPE_CREATE", accept_event, reject_event,
                                             expire_event, timeout, name, input_rate, output_rate);
}

std::size_t encode_tran_putb_ok(unsigned char **buffer, std::uint16_t size)
{
    return msg_encode<tran_putb_ok_msg>(buffer, size);
}
int send_tran_putb_ok(SMTMSG_SEND_ARGS, std::uint16_t size)
{
    return msg_send<tran_putb_ok_msg>(to, from, "TRAN_PUTB_OK", accept_event, reject_event, expire_event,
                                      timeout, size);
}

std::size_t encode_tran_getb_ok(unsigned char **buffer, std::uint16_t size, const void *data)
{
    return msg_encode<tran_getb_ok_msg>(buffer, size, data);
}
int send_tran_getb_ok(SMTMSG_SEND_ARGS, std::uint16_t size, const void *data)
{
    return msg_send<tran_getb_ok_msg>(to, from, "TRAN_GETB_OK", accept_event, reject_event, expire_event,
                                      timeout, size, data);
}

std::size_t encode_tran_puth_ok(unsigned char **buffer, std::uint32_t size)
{
    return msg_encode<tran_puth_ok_msg>(buffer, size);
}
int send_tran_puth_ok(SMTMSG_SEND_ARGS, std::uint32_t size)
{
    return msg_send<tran_puth_ok_msg>(to, from, "TRAN_PUTH_OK", accept_event, reject_event, expire_event,
                                      timeout, size);
}

std::size_t encode_tran_geth_ok(unsigned char **buffer, std::uint32_t size, const void *data)
{
    return msg_encode<tran_geth_ok_msg>(buffer, size, data);
}
int send_tran_geth_ok(SMTMSG_SEND_ARGS, std::uint32_t size, const void *data)
{
    return msg_send<tran_geth_ok_msg>(to, from, "TRAN_GETH_OK", accept_event, reject_event, expire_event,
                                      timeout, size, data);
}

std::size_t encode_tran_putf_ok(unsigned char **buffer, std::uint32_t size)
{
    return msg_encode<tran_putf_ok_msg>(buffer, size);
}
int send_tran_putf_ok(SMTMSG_SEND_ARGS, std::uint32_t size)
{
    return msg_send<tran_putf_ok_msg>(to, from, "TRAN_PUTF_OK", accept_event, reject_event, expire_event,
                                      timeout, size);
}

std::size_t encode_tran_getf_ok(unsigned char **buffer, std::uint32_t size)
{
    return msg_encode<tran_getf_ok_msg>(buffer, size);
}
int send_tran_getf_ok(SMTMSG_SEND_ARGS, std::uint32_t size)
{
    return msg_send<tran_getf_ok_msg>(to, from, "TRAN_GETF_OK", accept_event, reject_event, expire_event,
                                      timeout, size);
}

std::size_t encode_tran_error(unsigned char **buffer, const char *message)
{
    return msg_encode<tran_error_msg>(buffer, message);
}
int send_tran_error(SMTMSG_SEND_ARGS, const char *message)
{
    return msg_send<tran_error_msg>(to, from, "TRAN_ERROR", accept_event, reject_event, expire_event, timeout,
                                    message);
}

int send_smttran_clear_pipes(SMTMSG_SEND_ARGS)
{
    return send_empty(to, from, "CLEAR_PIPES", accept_event, reject_event, expire_event, timeout);
}
int send_tran_commit(SMTMSG_SEND_ARGS)
{
    return send_empty(to, from, "TRAN_COMMIT", accept_event, reject_event, expire_event, timeout);
}
int send_tran_closed(SMTMSG_SEND_ARGS)
{
    return send_empty(to, from, "TRAN_CLOSED", accept_event, reject_event, expire_event, timeout);
}
