// Small helpers shared by the harnesses: the input as a text, and as a file
// in a directory of this process for the parsers that read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz
{

inline std::string text(const std::uint8_t *data, std::size_t size)
{
    return std::string(reinterpret_cast<const char *>(data), size);
}

// A directory of this process, made once and removed at exit.
inline const std::string &work_dir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/jxfuzz-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            std::abort();
        std::string d = made;
        static std::string keep = d;
        std::atexit([] { std::system(("rm -rf '" + keep + "'").c_str()); });
        return d;
    }();
    return dir;
}

// Writes the bytes to work_dir()/name and returns the path.
inline std::string write_file(const std::string &name, const std::uint8_t *data, std::size_t size)
{
    const std::string path = work_dir() + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

// Splits the input at the first occurrence of a separator byte: the part
// before it goes to *head, the rest (or the empty text) is returned.
inline std::string split(const std::string &input, char separator, std::string *head)
{
    const std::size_t at = input.find(separator);
    *head = input.substr(0, at);
    return at == std::string::npos ? std::string() : input.substr(at + 1);
}

} // namespace fuzz
