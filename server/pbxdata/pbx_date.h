// PBX time: unsigned 32-bit seconds since 1996-01-01 00:00:00 (the PBX's
// local time), shown as the six-byte pbx_date.
#pragma once

#include <cstdint>

struct pbx_date {
    std::uint8_t year; // 96..99 = 1996..1999, 0..95 = 2000..2095
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
static_assert(sizeof(pbx_date) == 6);

int seconds_to_pbx_time(std::uint32_t seconds, pbx_date *date);
// Fills hour, minute and second of a duration (hours cut to 8 bits).
int seconds_to_duration(std::uint32_t seconds, pbx_date *date);
