// Message families written once: a family is described by its record, its
// EXDR format and the record's fields in body order (MSG_DEF); encoding,
// decoding, freeing and sending are the templates below over that
// description.  Include only from the .cpp of a message module.
#pragma once

#include "server/kernel/exdr.h"
#include "server/kernel/msgtable.h"
#include "server/kernel/smtlib.h"
#include "server/platform/jx_mem.h"

#include <cstddef>
#include <cstdint>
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

template <class M, std::size_t... I, class... A>
std::size_t encode_as(unsigned char **buffer, std::index_sequence<I...>, A... args)
{
    const char *format = def<M>::format;
    std::size_t size = exdr_write(nullptr, format, wire<field_t<M, I>>(args)...);
    *buffer = static_cast<unsigned char *>(jx_alloc(size));
    exdr_write(*buffer, format, wire<field_t<M, I>>(args)...);
    return size;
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

template <class M, class... A> std::size_t encode(unsigned char **buffer, A... args)
{
    static_assert(sizeof...(A) == std::tuple_size_v<fields_t<M>>, "one argument per body field");
    return encode_as<M>(buffer, std::index_sequence_for<A...>{}, args...);
}

// 0 and a new record, or -1 and none when the body is shorter than its
// format or a text lacks its NUL.
template <class M> int decode(const void *body, std::size_t size, M **message)
{
    static const unsigned char empty = 0;
    auto *msg = jx_new(M); // zero-filled: every text and block is none
    int rc = std::apply(
        [&](auto... field) {
            return exdr_read(body ? body : &empty, body ? size : 0, def<M>::format, &(msg->*field)...);
        },
        def<M>::fields);
    if (rc != 0) {
        jx_free(msg); // the reader has released what it allocated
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
    static const unsigned char empty = 0;
    *message = M{};
    int rc = std::apply(
        [&](auto... field) {
            return exdr_view(body ? body : &empty, body ? size : 0, def<M>::format, &(message->*field)...);
        },
        def<M>::fields);
    if (rc != 0)
        *message = M{};
    return rc;
}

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

template <class M, class... A>
int send(const smt_qid *to, const smt_qid *from, const char *event, const char *accept_event,
         const char *reject_event, const char *expire_event, std::uint16_t timeout, A... args)
{
    static_assert(sizeof...(A) == std::tuple_size_v<fields_t<M>>, "one argument per body field");
    // The event copies the body: a small one is written on the stack in one
    // pass, which spares a heap block and a second pass per message.
    constexpr std::size_t kStackBody = 4096; // a reply header and a small page fit
    unsigned char stack[kStackBody];
    const exdr_buffer on_stack{kStackBody, stack};
    const char *format = def<M>::format;
    const auto wired_args = wired<M>(args...);
    const std::size_t size =
        std::apply([&](auto... arg) { return exdr_write_fitted(&on_stack, format, arg...); }, wired_args);
    unsigned char *body = stack;
    if (size > kStackBody) {
        body = static_cast<unsigned char *>(jx_alloc(size));
        std::apply([&](auto... arg) { exdr_write(body, format, arg...); }, wired_args);
    }
    int rc = smt_send_event(to, from, event, body, static_cast<std::uint32_t>(size), accept_event,
                            reject_event, expire_event, timeout);
    if (body != stack)
        jx_free(body);
    return rc;
}

inline int send_empty(const smt_qid *to, const smt_qid *from, const char *event, const char *accept_event,
                      const char *reject_event, const char *expire_event, std::uint16_t timeout)
{
    return smt_send_event(to, from, event, nullptr, 0, accept_event, reject_event, expire_event, timeout);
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
        return msgdef::send<family##_msg>(to, from, event, accept_event, reject_event, expire_event,         \
                                          event_timeout, MSGT_LIST(MSGT_NAME, __VA_ARGS__));                 \
    }

#define MSGT_DEFINE_EMPTY(sender, event)                                                                     \
    int send_##sender(MSGT_SEND_ARGS)                                                                        \
    {                                                                                                        \
        return msgdef::send_empty(to, from, event, accept_event, reject_event, expire_event, event_timeout); \
    }
