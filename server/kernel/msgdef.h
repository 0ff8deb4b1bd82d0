// Message families written once: a family is described by its record, its
// EXDR format and the record's fields in body order (MSG_DEF); encoding,
// decoding, freeing and sending are the templates below over that
// description.  Include only from the .cpp of a message module.
#pragma once

#include "server/kernel/exdr.h"
#include "server/kernel/msgtable.h"
#include "server/kernel/smtlib.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace msgdef
{

template <class M> struct def;

template <class P> struct member_of;
template <class C, class T> struct member_of<T C::*> {
    using type = T;
};
template <class M> using fields_t = std::remove_cv_t<decltype(def<M>::fields)>;
template <class M, std::size_t I>
using field_t = typename member_of<std::remove_cv_t<std::tuple_element_t<I, fields_t<M>>>>::type;

// An argument as the EXDR writer takes it for a field of type T: numbers cut
// to the field's width, texts and blocks as addresses.
template <class T, class A> auto wire(A arg)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<const void *>(arg);
    else
        return static_cast<T>(arg);
}

// The arguments as the EXDR writer takes them for M's fields.
template <class M, std::size_t... I, class... A> auto wired_as(std::index_sequence<I...>, A... args)
{
    return std::make_tuple(wire<field_t<M, I>>(args)...);
}

template <class M, class... A> auto wired(A... args)
{
    return wired_as<M>(std::index_sequence_for<A...>{}, args...);
}

// A family's format is read at compile time: one letter per field, each
// field's width and kind fixed by its letter, so that encoding and decoding
// a message is a straight run over its fields, with no format to interpret.
constexpr unsigned number_width(char letter)
{
    switch (letter) {
    case 'b':
    case 'c':
        return 1;
    case 'B':
    case 'd':
    case 'w':
    case 'm':
        return 2;
    case 'l':
    case 'q':
    case 'h':
        return 4;
    default:
        return 0;
    }
}
constexpr bool is_block(char letter)
{
    return letter == 'M' || letter == 'H';
}
template <class M> constexpr char letter_of(std::size_t i)
{
    return def<M>::format[i];
}
// The field that holds the size of block field I (the last 'm' or 'h'
// before it); the field count when there is none (a block of size 0).
template <class M> constexpr std::size_t size_field_of(std::size_t i)
{
    for (std::size_t j = i; j-- > 0;)
        if (letter_of<M>(j) == 'm' || letter_of<M>(j) == 'h')
            return j;
    return std::tuple_size_v<fields_t<M>>;
}
template <class M, std::size_t I> constexpr bool field_fits()
{
    constexpr char letter = letter_of<M>(I);
    using T = field_t<M, I>;
    if constexpr (letter == 's' || is_block(letter))
        return std::is_pointer_v<T>;
    else
        return number_width(letter) != 0 && sizeof(T) == number_width(letter) && std::is_unsigned_v<T>;
}
template <class M, std::size_t... I> constexpr bool format_fits(std::index_sequence<I...>)
{
    return std::char_traits<char>::length(def<M>::format) == sizeof...(I) && (field_fits<M, I>() && ...);
}
template <class M> constexpr bool format_fits()
{
    return format_fits<M>(std::make_index_sequence<std::tuple_size_v<fields_t<M>>>{});
}

// A message's arguments as wired (wired<M>), with the lengths of its texts
// and blocks, measured once.
template <class M, class Tuple> struct body_plan {
    static constexpr std::size_t count = std::tuple_size_v<fields_t<M>>;
    const Tuple &args;
    std::size_t lengths[count == 0 ? 1 : count] = {};

    template <std::size_t I> std::size_t length_of_block() const
    {
        constexpr std::size_t at = size_field_of<M>(I);
        if constexpr (at == count)
            return 0;
        else
            return static_cast<std::size_t>(std::get<at>(args));
    }
    template <std::size_t I> std::size_t measure_field()
    {
        constexpr char letter = letter_of<M>(I);
        if constexpr (letter == 's') {
            const auto *text = static_cast<const char *>(std::get<I>(args));
            lengths[I] = text ? std::strlen(text) : 0;
            return lengths[I] + 1;
        } else if constexpr (is_block(letter)) {
            lengths[I] = length_of_block<I>();
            JX_ASSERT(std::get<I>(args) || lengths[I] == 0);
            return lengths[I];
        } else
            return number_width(letter);
    }
    template <std::size_t... I> std::size_t measure(std::index_sequence<I...>)
    {
        return (std::size_t{0} + ... + measure_field<I>());
    }
    std::size_t measure() { return measure(std::make_index_sequence<count>{}); }

    template <std::size_t I> unsigned char *write_field(unsigned char *out) const
    {
        constexpr char letter = letter_of<M>(I);
        if constexpr (letter == 's') {
            const auto *text = static_cast<const char *>(std::get<I>(args));
            if (lengths[I])
                std::memcpy(out, text, lengths[I]);
            out[lengths[I]] = 0;
            return out + lengths[I] + 1;
        } else if constexpr (is_block(letter)) {
            if (lengths[I])
                std::memcpy(out, std::get<I>(args), lengths[I]);
            return out + lengths[I];
        } else {
            constexpr unsigned width = number_width(letter);
            const auto value = static_cast<std::uint32_t>(std::get<I>(args));
            for (unsigned i = 0; i < width; ++i)
                out[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
            return out + width;
        }
    }
    template <std::size_t... I> void write(unsigned char *out, std::index_sequence<I...>) const
    {
        ((out = write_field<I>(out)), ...);
    }
    void write(unsigned char *out) const { write(out, std::make_index_sequence<count>{}); }
    static void write_body(unsigned char *out, const void *plan, std::uint32_t)
    {
        static_cast<const body_plan *>(plan)->write(out);
    }
};

// Reads field I of a body at *pos into the record: numbers by their width,
// texts and blocks pointed into the body (view) or copied into new blocks.
// False when the body ends before the field does.
template <class M, bool view, std::size_t I>
bool read_field(const unsigned char *in, std::size_t size, std::size_t &pos, M *message)
{
    constexpr char letter = letter_of<M>(I);
    constexpr auto member = std::get<I>(def<M>::fields);
    using T = field_t<M, I>;
    std::size_t n = 0;
    if constexpr (letter == 's') {
        const void *nul = std::memchr(in + pos, 0, size - pos);
        if (!nul)
            return false;
        n = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - (in + pos)) + 1;
    } else if constexpr (is_block(letter)) {
        constexpr std::size_t at = size_field_of<M>(I);
        if constexpr (at < std::tuple_size_v<fields_t<M>>)
            n = static_cast<std::size_t>(message->*std::get<at>(def<M>::fields));
        if (n > size - pos)
            return false;
        if (n == 0)
            return true;
    } else {
        constexpr unsigned width = number_width(letter);
        if (width > size - pos)
            return false;
        std::uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | in[pos + i];
        message->*member = static_cast<T>(value);
        pos += width;
        return true;
    }
    if constexpr (std::is_pointer_v<T>) {
        using V = std::remove_pointer_t<T>;
        if constexpr (view)
            message->*member = const_cast<T>(reinterpret_cast<const V *>(in + pos));
        else {
            auto *copy = static_cast<V *>(jx_alloc(n));
            std::memcpy(copy, in + pos, n);
            message->*member = copy;
        }
        pos += n;
    }
    return true;
}

template <class M, bool view, std::size_t... I>
bool read_fields(const unsigned char *in, std::size_t size, M *message, std::index_sequence<I...>)
{
    std::size_t pos = 0;
    return (read_field<M, view, I>(in, size, pos, message) && ...);
}

template <class M, bool view> bool read_fields(const void *body, std::size_t size, M *message)
{
    static_assert(format_fits<M>(), "one format letter per field, of the field's type");
    static const unsigned char empty = 0;
    return read_fields<M, view>(body ? static_cast<const unsigned char *>(body) : &empty, body ? size : 0,
                                message, std::make_index_sequence<std::tuple_size_v<fields_t<M>>>{});
}

template <class M, class... A> std::size_t encode(unsigned char **buffer, A... args)
{
    static_assert(sizeof...(A) == std::tuple_size_v<fields_t<M>>, "one argument per body field");
    static_assert(format_fits<M>(), "one format letter per field, of the field's type");
    const auto wired_args = wired<M>(args...);
    body_plan<M, decltype(wired_args)> plan{wired_args};
    const std::size_t size = plan.measure();
    *buffer = static_cast<unsigned char *>(jx_alloc(size));
    plan.write(*buffer);
    return size;
}

// 0 and a new record, or -1 and none when the body is shorter than its
// format or a text lacks its NUL.
template <class T> void free_field(T &value)
{
    if constexpr (std::is_pointer_v<T>) {
        jx_free(value);
        value = nullptr;
    }
}

template <class M> void release(M **message)
{
    if (!message || !*message)
        return;
    M *msg = *message;
    std::apply([&](auto... field) { (free_field(msg->*field), ...); }, def<M>::fields);
    jx_free(msg);
    *message = nullptr;
}

// A record handed to work on another thread that may outlive the run
// (away), or taken back from it: its blocks leave the allocator's tracking
// or come back to it (jx_mem_untrack).
template <class T> void hand_off_field(T &value, bool away)
{
    if constexpr (std::is_pointer_v<T>) {
        if (away)
            jx_mem_untrack(const_cast<void *>(static_cast<const void *>(value)));
        else
            jx_mem_track(const_cast<void *>(static_cast<const void *>(value)));
    }
}

template <class M> void hand_off(M *msg, bool away)
{
    if (!msg)
        return;
    std::apply([&](auto... field) { (hand_off_field(msg->*field, away), ...); }, def<M>::fields);
    hand_off_field(msg, away);
}

template <class M> int decode(const void *body, std::size_t size, M **message)
{
    auto *msg = jx_new(M); // zero-filled: every text and block is none
    if (!read_fields<M, false>(body, size, msg)) {
        release(&msg); // what was read so far
        *message = nullptr;
        return -1;
    }
    *message = msg;
    return 0;
}

// Reads the body into *message without copying: its texts and blocks point
// into the body (a block of size 0 stays none).  The record must not be
// released field by field.  0, or -1 when the body is shorter than its
// format or a text lacks its NUL.
template <class M> int decode_view(const void *body, std::size_t size, M *message)
{
    *message = M{};
    if (read_fields<M, true>(body, size, message))
        return 0;
    *message = M{};
    return -1;
}

// The event's name is a text, or a name made once (smt_event_name_of).
template <class M, class Name, class... A>
int send(const smt_qid *to, const smt_qid *from, const Name &event, const char *accept_event,
         const char *reject_event, const char *expire_event, std::uint16_t timeout, A... args)
{
    static_assert(sizeof...(A) == std::tuple_size_v<fields_t<M>>, "one argument per body field");
    static_assert(format_fits<M>(), "one format letter per field, of the field's type");
    // Measured once, then written straight into the event.
    const auto wired_args = wired<M>(args...);
    using plan_t = body_plan<M, decltype(wired_args)>;
    plan_t plan{wired_args};
    const auto size = static_cast<std::uint32_t>(plan.measure());
    if constexpr (std::is_same_v<Name, smt_event_name>)
        return smt_send_named(to, from, event, size, plan_t::write_body, &plan, accept_event, reject_event,
                              expire_event, timeout);
    else
        return smt_send_event_with(to, from, event, size, plan_t::write_body, &plan, accept_event,
                                   reject_event, expire_event, timeout);
}

inline int send_empty(const smt_qid *to, const smt_qid *from, const char *event, const char *accept_event,
                      const char *reject_event, const char *expire_event, std::uint16_t timeout)
{
    return smt_send_event(to, from, event, nullptr, 0, accept_event, reject_event, expire_event, timeout);
}

inline int send_empty(const smt_qid *to, const smt_qid *from, const smt_event_name &event,
                      const char *accept_event, const char *reject_event, const char *expire_event,
                      std::uint16_t timeout)
{
    return smt_send_named(to, from, event, 0, nullptr, nullptr, accept_event, reject_event, expire_event,
                          timeout);
}

// Addresses that travel in a 32-bit body field: the sender puts the pointer
// here and sends its handle, the receiver takes it back once.
class pointer_handles
{
  public:
    std::uint32_t put(const void *address)
    {
        if (!address)
            return 0;
        do
            ++next_;
        while (next_ == 0 || pointers_.count(next_));
        pointers_[next_] = const_cast<void *>(address);
        return next_;
    }
    // The pointer of a handle, once; none for an unknown handle.
    void *take(std::uint32_t handle)
    {
        auto it = pointers_.find(handle);
        if (it == pointers_.end())
            return nullptr;
        void *pointer = it->second;
        pointers_.erase(it);
        return pointer;
    }
    // Takes every pointer not taken yet, handing each with its handle to f.
    template <typename F> void take_all(F f)
    {
        auto pointers = std::move(pointers_);
        pointers_.clear();
        for (const auto &[handle, pointer] : pointers)
            f(handle, pointer);
    }

  private:
    std::unordered_map<std::uint32_t, void *> pointers_;
    std::uint32_t next_ = 0;
};

} // namespace msgdef

// Describes a family and defines its decoder and free operation.  Use at
// global scope.
#define MSG_DEF(family, body_format, ...)                                                                    \
    template <> struct msgdef::def<family##_msg> {                                                           \
        using M = family##_msg;                                                                              \
        static constexpr const char *format = body_format;                                                   \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);                                         \
    };                                                                                                       \
    int decode_##family(const void *body, std::size_t size, family##_msg **message)                          \
    {                                                                                                        \
        return msgdef::decode(body, size, message);                                                          \
    }                                                                                                        \
    void free_##family(family##_msg **message)                                                               \
    {                                                                                                        \
        msgdef::release(message);                                                                            \
    }

// Definitions of a message table's rows (msgtable.h), for the module's .cpp.
#define MSGT_DEFINE_RECORD(family, ...)                                                                      \
    MSG_DEF(family, MSGT_EACH(MSGT_LETTER, __VA_ARGS__), MSGT_LIST(MSGT_MEMBER_POINTER, __VA_ARGS__))

#define MSGT_DEFINE(family, events, ...)                                                                     \
    MSGT_DEFINE_RECORD(family, __VA_ARGS__)                                                                  \
    std::size_t encode_##family(unsigned char **buffer, MSGT_LIST(MSGT_PARAM, __VA_ARGS__))                  \
    {                                                                                                        \
        return msgdef::encode<family##_msg>(buffer, MSGT_LIST(MSGT_NAME, __VA_ARGS__));                      \
    }                                                                                                        \
    MSGT_EACH_WITH(MSGT_DEFINE_SENDER, (family, __VA_ARGS__), MSGT_ID events)

#define MSGT_DEFINE_SENDER(context, event) MSGT_APPLY(MSGT_DEFINE_SENDER_, MSGT_ID event, MSGT_ID context)
#define MSGT_DEFINE_SENDER_(sender, event, family, ...)                                                      \
    int send_##sender(MSGT_SEND_ARGS, MSGT_LIST(MSGT_PARAM, __VA_ARGS__))                                    \
    {                                                                                                        \
        static const smt_event_name made_name = smt_event_name_of(event);                                    \
        return msgdef::send<family##_msg>(to, from, made_name, accept_event, reject_event, expire_event,     \
                                          event_timeout, MSGT_LIST(MSGT_NAME, __VA_ARGS__));                 \
    }

#define MSGT_DEFINE_EMPTY(sender, event)                                                                     \
    int send_##sender(MSGT_SEND_ARGS)                                                                        \
    {                                                                                                        \
        static const smt_event_name made_name = smt_event_name_of(event);                                    \
        return msgdef::send_empty(to, from, made_name, accept_event, reject_event, expire_event,             \
                                  event_timeout);                                                            \
    }
