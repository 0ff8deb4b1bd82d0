/*
 * Turns the two byte-reversed halves of a member set into one linear set and back, and classifies
 * timer target kinds.
 */
#include "server/pbxdata/pbx_timer_actions.h"

// With halves of 8 bytes, member 0 comes from source1[7] and member 64 from source2[7], landing in
// bytes 0 and 8.
void bitset_gather(const std::uint8_t *source1, int length1, const std::uint8_t *source2, int length2,
                   std::uint8_t *destination, int capacity)
{
    for (int i = 0; i < length1 && i < capacity; i++)
        destination[i] = source1[length1 - 1 - i];
    for (int i = 0; i < length2 && length1 + i < capacity; i++)
        destination[length1 + i] = source2[length2 - 1 - i];
}

void bitset_scatter(std::uint8_t *destination1, int length1, std::uint8_t *destination2, int length2,
                    const std::uint8_t *source, int capacity)
{
    for (int i = 0; i < length1 && i < capacity; i++)
        destination1[length1 - 1 - i] = source[i];
    for (int i = 0; i < length2 && length1 + i < capacity; i++)
        destination2[length2 - 1 - i] = source[length1 + i];
}

int timer_targets_are_ports(int target_kind)
{
    return target_kind == 4 || target_kind == 5 ? 1 : 0;
}
