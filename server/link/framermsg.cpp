/*
 * Generates the framer's message body functions from its table and adds two senders by hand: the
 * request and text families serve several events, so the table names none and the caller passes
 * the event name.
 */
#include "server/link/framermsg.h"

#include "server/kernel/msgdef.h"

FRAMERMSG_TABLE(MSGT_DEFINE, MSGT_DEFINE_RECORD, MSGT_DEFINE_EMPTY)

int send_framer_write(SMTMSG_SEND_ARGS, const char *event, std::uint8_t opcode, std::uint8_t value,
                      std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msgdef::send<framer_write_msg>(to, from, event, accept_event, reject_event, expire_event, timeout,
                                          opcode, value, size, data, tag);
}

int send_framer_text(SMTMSG_SEND_ARGS, const char *event, const char *text)
{
    return msgdef::send<framer_text_msg>(to, from, event, accept_event, reject_event, expire_event, timeout,
                                         text);
}
