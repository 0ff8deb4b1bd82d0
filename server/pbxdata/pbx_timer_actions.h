// Timer actions: the member sets of timer and event records.  A record keeps
// its 128-member set as two halves, each in reversed byte order; gathered,
// member n is bit n mod 8 of byte n / 8.
#pragma once
#include <cstdint>

// Source 1 reversed into destination positions 0 .. length1 - 1, then
// source 2 reversed into the positions after it; positions at or beyond
// capacity are not written.
void bitset_gather(const std::uint8_t *source1, int length1, const std::uint8_t *source2, int length2,
                   std::uint8_t *destination, int capacity);
// The inverse of bitset_gather; source positions at or beyond capacity are
// not read.
void bitset_scatter(std::uint8_t *destination1, int length1, std::uint8_t *destination2, int length2,
                    const std::uint8_t *source, int capacity);
// 1 when the members of a timer of this target kind are physical ports.
int timer_targets_are_ports(int target_kind);
