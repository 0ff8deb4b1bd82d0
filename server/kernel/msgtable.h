// Message families as tables.  A message module lists its families in one
// X-macro table, a row per family:
//   MSG(family, ((sender, "EVENT"), ...), (letter, field), ...)
//       a record family_msg with the fields in body order, its encoder,
//       decoder and free, and one send_<sender> per event; "()" for no
//       sender;
//   RECORD(family, (letter, field), ...)
//       the record, decoder and free only (the module writes the encoder
//       and senders itself);
//   EMPTY(sender, "EVENT")
//       a sender of an event without a body.
// The field letters are the EXDR letters (exdr.h): the body format is the
// letters in order, and each letter gives the field's type in the record and
// in the encoder's and senders' parameters:
//   b c        std::uint8_t
//   B d w m    std::uint16_t
//   l q h      std::uint32_t
//   s          char * (parameter const char *)
//   M H        unsigned char * (parameter const void *)
// The header expands its table with the MSGT_DECLARE* generators, the .cpp
// with the MSGT_DEFINE* generators of msgdef.h.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstddef>
#include <cstdint>

// The reply arguments every sender takes first.  The names cannot collide
// with a field's.
#define MSGT_SEND_ARGS                                                                                       \
    const smt_qid *to, const smt_qid *from, const char *accept_event, const char *reject_event,              \
        const char *expire_event, std::uint16_t event_timeout

#define MSGT_RECORD_b std::uint8_t
#define MSGT_RECORD_c std::uint8_t
#define MSGT_RECORD_B std::uint16_t
#define MSGT_RECORD_d std::uint16_t
#define MSGT_RECORD_w std::uint16_t
#define MSGT_RECORD_m std::uint16_t
#define MSGT_RECORD_l std::uint32_t
#define MSGT_RECORD_q std::uint32_t
#define MSGT_RECORD_h std::uint32_t
#define MSGT_RECORD_s char *
#define MSGT_RECORD_M unsigned char *
#define MSGT_RECORD_H unsigned char *

#define MSGT_PARAM_b std::uint8_t
#define MSGT_PARAM_c std::uint8_t
#define MSGT_PARAM_B std::uint16_t
#define MSGT_PARAM_d std::uint16_t
#define MSGT_PARAM_w std::uint16_t
#define MSGT_PARAM_m std::uint16_t
#define MSGT_PARAM_l std::uint32_t
#define MSGT_PARAM_q std::uint32_t
#define MSGT_PARAM_h std::uint32_t
#define MSGT_PARAM_s const char *
#define MSGT_PARAM_M const void *
#define MSGT_PARAM_H const void *

// Field generators, each applied to one (letter, field).
#define MSGT_MEMBER(letter, field) MSGT_RECORD_##letter field;
#define MSGT_PARAM(letter, field) MSGT_PARAM_##letter field
#define MSGT_NAME(letter, field) field
#define MSGT_LETTER(letter, field) #letter
#define MSGT_MEMBER_POINTER(letter, field) &M::field

// Iteration over up to 12 items: MSGT_EACH(F, (a), (b)) is F(a) F(b),
// MSGT_LIST the same with commas, MSGT_EACH_WITH(F, c, x, y) is F(c, x)
// F(c, y).  Each has its own helpers so that one may run inside another.
#define MSGT_ID(...) __VA_ARGS__
#define MSGT_APPLY(macro, ...) macro(__VA_ARGS__)
#define MSGT_CAT(a, b) MSGT_CAT_(a, b)
#define MSGT_CAT_(a, b) a##b
#define MSGT_COUNT(...) MSGT_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define MSGT_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, n, ...) n

#define MSGT_EACH(F, ...) MSGT_CAT(MSGT_E, MSGT_COUNT(__VA_ARGS__))(F, __VA_ARGS__)
#define MSGT_E0(F, ...)
#define MSGT_E1(F, x) F x
#define MSGT_E2(F, x, ...) F x MSGT_E1(F, __VA_ARGS__)
#define MSGT_E3(F, x, ...) F x MSGT_E2(F, __VA_ARGS__)
#define MSGT_E4(F, x, ...) F x MSGT_E3(F, __VA_ARGS__)
#define MSGT_E5(F, x, ...) F x MSGT_E4(F, __VA_ARGS__)
#define MSGT_E6(F, x, ...) F x MSGT_E5(F, __VA_ARGS__)
#define MSGT_E7(F, x, ...) F x MSGT_E6(F, __VA_ARGS__)
#define MSGT_E8(F, x, ...) F x MSGT_E7(F, __VA_ARGS__)
#define MSGT_E9(F, x, ...) F x MSGT_E8(F, __VA_ARGS__)
#define MSGT_E10(F, x, ...) F x MSGT_E9(F, __VA_ARGS__)
#define MSGT_E11(F, x, ...) F x MSGT_E10(F, __VA_ARGS__)
#define MSGT_E12(F, x, ...) F x MSGT_E11(F, __VA_ARGS__)

#define MSGT_LIST(F, ...) MSGT_CAT(MSGT_L, MSGT_COUNT(__VA_ARGS__))(F, __VA_ARGS__)
#define MSGT_L0(F, ...)
#define MSGT_L1(F, x) F x
#define MSGT_L2(F, x, ...) F x, MSGT_L1(F, __VA_ARGS__)
#define MSGT_L3(F, x, ...) F x, MSGT_L2(F, __VA_ARGS__)
#define MSGT_L4(F, x, ...) F x, MSGT_L3(F, __VA_ARGS__)
#define MSGT_L5(F, x, ...) F x, MSGT_L4(F, __VA_ARGS__)
#define MSGT_L6(F, x, ...) F x, MSGT_L5(F, __VA_ARGS__)
#define MSGT_L7(F, x, ...) F x, MSGT_L6(F, __VA_ARGS__)
#define MSGT_L8(F, x, ...) F x, MSGT_L7(F, __VA_ARGS__)
#define MSGT_L9(F, x, ...) F x, MSGT_L8(F, __VA_ARGS__)
#define MSGT_L10(F, x, ...) F x, MSGT_L9(F, __VA_ARGS__)
#define MSGT_L11(F, x, ...) F x, MSGT_L10(F, __VA_ARGS__)
#define MSGT_L12(F, x, ...) F x, MSGT_L11(F, __VA_ARGS__)

#define MSGT_EACH_WITH(F, c, ...) MSGT_CAT(MSGT_W, MSGT_COUNT(__VA_ARGS__))(F, c, __VA_ARGS__)
#define MSGT_W0(F, c, ...)
#define MSGT_W1(F, c, x) F(c, x)
#define MSGT_W2(F, c, x, ...) F(c, x) MSGT_W1(F, c, __VA_ARGS__)
#define MSGT_W3(F, c, x, ...) F(c, x) MSGT_W2(F, c, __VA_ARGS__)
#define MSGT_W4(F, c, x, ...) F(c, x) MSGT_W3(F, c, __VA_ARGS__)

// Declarations, for the module's header.
#define MSGT_DECLARE_RECORD(family, ...)                                                                     \
    struct family##_msg {                                                                                    \
        MSGT_EACH(MSGT_MEMBER, __VA_ARGS__)                                                                  \
    };                                                                                                       \
    int decode_##family(const void *body, std::size_t size, family##_msg **message);                         \
    void free_##family(family##_msg **message);

#define MSGT_DECLARE(family, events, ...)                                                                    \
    MSGT_DECLARE_RECORD(family, __VA_ARGS__)                                                                 \
    std::size_t encode_##family(unsigned char **buffer, MSGT_LIST(MSGT_PARAM, __VA_ARGS__));                 \
    MSGT_EACH_WITH(MSGT_DECLARE_SENDER, (__VA_ARGS__), MSGT_ID events)

#define MSGT_DECLARE_SENDER(fields, event) MSGT_APPLY(MSGT_DECLARE_SENDER_, MSGT_ID event, MSGT_ID fields)
#define MSGT_DECLARE_SENDER_(sender, event, ...)                                                             \
    int send_##sender(MSGT_SEND_ARGS, MSGT_LIST(MSGT_PARAM, __VA_ARGS__));

#define MSGT_DECLARE_EMPTY(sender, event) int send_##sender(MSGT_SEND_ARGS);
