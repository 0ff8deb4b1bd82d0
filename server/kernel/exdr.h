// EXDR: the compact, byte-order-independent encoding of structured event
// bodies.  A format string has one letter per value:
//   b c      one byte
//   B d w    16 bits, big-endian
//   l q      32 bits, big-endian
//   s        a text and its NUL (none is written as a single NUL)
//   m        16-bit size of the next block, M the block itself
//   h        32-bit size of the next block, H the block itself
// Any other letter takes no value when writing and one (untouched) address
// when reading, and produces no bytes.
//
// The functions are typed wrappers: each value or address is checked against
// its letter, so a mismatch is caught as a violated precondition rather than
// read as garbage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// A fixed output buffer for exdr_write_bounded.
struct exdr_buffer {
    std::size_t size;
    unsigned char *data;
};

// One value to write: a number or a pointer (texts and blocks).
struct exdr_value {
    std::uint64_t number;
    const void *pointer;
    bool is_pointer;
};

// One address to read into: the width of a number target, or 0 for the
// address of a pointer (texts and blocks); address none skips the item.
struct exdr_target {
    void *address;
    unsigned width;
};

std::size_t exdr_write_values(unsigned char *buffer, const exdr_buffer *bounds, const char *format,
                              const exdr_value *values, std::size_t count);
std::size_t exdr_fit_values(const exdr_buffer *bounds, const char *format, const exdr_value *values,
                            std::size_t count);
int exdr_read_values(const void *body, std::size_t size, const char *format, const exdr_target *targets,
                     std::size_t count);
int exdr_view_values(const void *body, std::size_t size, const char *format, const exdr_target *targets,
                     std::size_t count);

template <class T> constexpr exdr_value exdr_value_of(T value)
{
    if constexpr (std::is_same_v<T, std::nullptr_t>)
        return {0, nullptr, true};
    else if constexpr (std::is_pointer_v<T>)
        return {0, static_cast<const void *>(value), true};
    else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "EXDR values are numbers, texts or blocks");
        return {static_cast<std::uint64_t>(value), nullptr, false};
    }
}

template <class T> constexpr exdr_target exdr_target_of(T address)
{
    if constexpr (std::is_same_v<T, std::nullptr_t>)
        return {nullptr, 0};
    else {
        static_assert(std::is_pointer_v<T>, "EXDR reads into addresses");
        using V = std::remove_pointer_t<T>;
        if constexpr (std::is_pointer_v<V>)
            return {static_cast<void *>(address), 0};
        else {
            static_assert(std::is_integral_v<V>, "EXDR reads numbers, texts or blocks");
            return {static_cast<void *>(address), static_cast<unsigned>(sizeof(V))};
        }
    }
}

// Writes the values into the buffer and returns the number of bytes; with no
// buffer only counts them.
template <class... A> std::size_t exdr_write(unsigned char *buffer, const char *format, A... values)
{
    const std::array<exdr_value, sizeof...(A)> list{exdr_value_of(values)...};
    return exdr_write_values(buffer, nullptr, format, list.data(), list.size());
}

// Writes into a fixed buffer; an item that would not fit ends the process
// before anything beyond the buffer is written.
template <class... A>
std::size_t exdr_write_bounded(const exdr_buffer *buffer, const char *format, A... values)
{
    const std::array<exdr_value, sizeof...(A)> list{exdr_value_of(values)...};
    return exdr_write_values(nullptr, buffer, format, list.data(), list.size());
}

// Writes into a fixed buffer when the values fit, in one pass, and returns
// the number of bytes they take (as snprintf does): nothing is written
// beyond the buffer, whose contents mean nothing when the number is larger.
template <class... A>
std::size_t exdr_write_fitted(const exdr_buffer *buffer, const char *format, A... values)
{
    const std::array<exdr_value, sizeof...(A)> list{exdr_value_of(values)...};
    return exdr_fit_values(buffer, format, list.data(), list.size());
}

// Reads a body of the given size into the addresses: 0, or -1 when the body
// is shorter than its format says or a text lacks its NUL.  On -1 every text
// and block that this call allocated is freed again and its pointer reset to
// none; fixed-size values already stored stay stored.
template <class... A> int exdr_read(const void *body, std::size_t size, const char *format, A... addresses)
{
    const std::array<exdr_target, sizeof...(A)> list{exdr_target_of(addresses)...};
    return exdr_read_values(body, size, format, list.data(), list.size());
}

// As exdr_read, but texts and blocks are not copied: their pointers point
// into the body, which must outlive them and must not be freed through them.
// Nothing is allocated; on -1 the pointers set are none again.
template <class... A> int exdr_view(const void *body, std::size_t size, const char *format, A... addresses)
{
    const std::array<exdr_target, sizeof...(A)> list{exdr_target_of(addresses)...};
    return exdr_view_values(body, size, format, list.data(), list.size());
}
