#include "server/link/framermsg.h"

#include "server/kernel/msgdef.h"

// clang-format off
MSG_DEF(framer_write, "bbmMq", &M::opcode, &M::value, &M::size, &M::data, &M::tag)
MSG_DEF(framer_connect, "bs", &M::flag, &M::text)
MSG_DEF(framer_text, "s", &M::text)
MSG_DEF(framer_read_ok, "bbmM", &M::opcode, &M::value, &M::size, &M::data)
MSG_DEF(framer_connect_state, "bbb", &M::state, &M::error_code, &M::device_state)
MSG_DEF(framer_cti_signal, "bmM", &M::value, &M::size, &M::data)
MSG_DEF(frame_error, "sqq", &M::text, &M::socket, &M::tag)
// clang-format on

std::size_t encode_framer_write(unsigned char **buffer, std::uint8_t opcode, std::uint8_t value,
                                std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msgdef::encode<framer_write_msg>(buffer, opcode, value, size, data, tag);
}
int send_framer_write(SMTMSG_SEND_ARGS, const char *event, std::uint8_t opcode, std::uint8_t value,
                      std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msgdef::send<framer_write_msg>(to, from, event, accept_event, reject_event, expire_event, timeout,
                                          opcode, value, size, data, tag);
}

std::size_t encode_framer_connect(unsigned char **buffer, std::uint8_t flag, const char *text)
{
    return msgdef::encode<framer_connect_msg>(buffer, flag, text);
}
int send_framer_connect(SMTMSG_SEND_ARGS, std::uint8_t flag, const char *text)
{
    return msgdef::send<framer_connect_msg>(to, from, "CONNECT", accept_event, reject_event, expire_event,
                                            timeout, flag, text);
}

std::size_t encode_framer_text(unsigned char **buffer, const char *text)
{
    return msgdef::encode<framer_text_msg>(buffer, text);
}
int send_framer_text(SMTMSG_SEND_ARGS, const char *event, const char *text)
{
    return msgdef::send<framer_text_msg>(to, from, event, accept_event, reject_event, expire_event, timeout,
                                         text);
}

std::size_t encode_framer_read_ok(unsigned char **buffer, std::uint8_t opcode, std::uint8_t value,
                                  std::uint16_t size, const void *data)
{
    return msgdef::encode<framer_read_ok_msg>(buffer, opcode, value, size, data);
}
int send_framer_read_ok(SMTMSG_SEND_ARGS, std::uint8_t opcode, std::uint8_t value, std::uint16_t size,
                        const void *data)
{
    return msgdef::send<framer_read_ok_msg>(to, from, "FRAMER_READ_OK", accept_event, reject_event,
                                            expire_event, timeout, opcode, value, size, data);
}

std::size_t encode_framer_connect_state(unsigned char **buffer, std::uint8_t state, std::uint8_t error_code,
                                        std::uint8_t device_state)
{
    return msgdef::encode<framer_connect_state_msg>(buffer, state, error_code, device_state);
}
int send_framer_connect_state(SMTMSG_SEND_ARGS, std::uint8_t state, std::uint8_t error_code,
                              std::uint8_t device_state)
{
    return msgdef::send<framer_connect_state_msg>(to, from, "FRAMER_CONNECT_STATE", accept_event,
                                                  reject_event, expire_event, timeout, state, error_code,
                                                  device_state);
}

std::size_t encode_framer_cti_signal(unsigned char **buffer, std::uint8_t value, std::uint16_t size,
                                     const void *data)
{
    return msgdef::encode<framer_cti_signal_msg>(buffer, value, size, data);
}

std::size_t encode_frame_error(unsigned char **buffer, const char *text, std::uint32_t socket,
                               std::uint32_t tag)
{
    return msgdef::encode<frame_error_msg>(buffer, text, socket, tag);
}
