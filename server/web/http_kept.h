// Values the web server looks up for every request but which seldom change
// (the small files its answers add, the directories it resolves), kept for
// a second: a flood of requests costs no system call for them.  Kernel
// thread only; at most 64 values are kept at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

template <typename T> class http_kept
{
  public:
    // The value for key, as compute() gave it at most a second ago.
    template <typename F> const T &get(const std::string &key, F compute)
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        const std::int64_t now = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
        auto found = m_kept.find(key);
        if (found == m_kept.end() || now - found->second.taken_ms >= 1000) {
            if (m_kept.size() >= kMost)
                m_kept.clear();
            found = m_kept.insert_or_assign(key, entry{compute(), now}).first;
        }
        return found->second.value;
    }

  private:
    static constexpr std::size_t kMost = 64;
    struct entry {
        T value;
        std::int64_t taken_ms;
    };
    std::unordered_map<std::string, entry> m_kept;
};

// Answers the web server works out from a request's texts (its URL, its
// host's directories) and tables that seldom change, kept while those
// tables are unchanged: the stamp holds their versions (jx_strtab_version,
// unique across tables and their states).  Kernel thread only; the last N
// answers are kept.
template <typename T, std::size_t N = 16> class http_answers
{
  public:
    struct stamp {
        unsigned long long first = 0;
        unsigned long long second = 0;
        bool operator==(const stamp &) const = default;
    };
    // The answer kept for the key under the stamp, or none.
    const T *find(const stamp &when, std::string_view key) const
    {
        for (const entry &e : m_entries)
            if (e.used && e.when == when && e.key == key)
                return &e.value;
        return nullptr;
    }
    const T &keep(const stamp &when, std::string_view key, T value)
    {
        entry &e = m_entries[m_next];
        m_next = (m_next + 1) % N;
        e.used = true;
        e.when = when;
        e.key.assign(key);
        e.value = std::move(value);
        return e.value;
    }

  private:
    struct entry {
        bool used = false;
        stamp when;
        std::string key;
        T value{};
    };
    std::array<entry, N> m_entries{};
    std::size_t m_next = 0;
};
