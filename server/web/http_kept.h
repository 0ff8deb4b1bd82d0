// Values the web server looks up for every request but which seldom change
// (the small files its answers add, the directories it resolves), kept for
// a second: a flood of requests costs no system call for them.  Kernel
// thread only; at most 64 values are kept at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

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
