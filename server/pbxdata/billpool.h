// Bill pools: what the last read of the PBX's call-charge memory brought,
// call records or raw blocks, with the fill state of the PBX's ring buffer.
#pragma once

#include <cstdint>

#include "server/platform/jx_list.h"

enum { BILLPOOL_RECORDS = 0, BILLPOOL_BLOCKS = 1 };

// One call record.
struct bill_record {
    jx_list link;
    std::uint32_t time; // PBX seconds since 1996-01-01 00:00:00
    std::uint16_t id;   // low 13 bits of the PBX record's id word
    std::uint8_t user;
    std::uint8_t line;
    std::uint8_t s0;
    std::uint16_t extra_word;
    std::uint32_t duration;
    std::uint32_t costs;
    std::uint8_t number_length;
    std::uint8_t in; // 1 incoming, 0 outgoing
    char number[32];
    char project[16];
};

// One raw block of a trace or log read.
struct bill_block {
    jx_list link;
    int length;
    std::uint8_t *bytes;
};

struct bill_pool {
    jx_list items; // ring of records or blocks; the pool is its head
    char *name;
    int num;
    int fill_max;    // -1 until the PBX reported it
    int fill_level;  // -1 until reported, -2 when the PBX has no ring-buffer state
    jx_list *cursor; // item the information service returned last; none before
                     // the first, the pool's own ring head at the end
    int kind;
    std::uint32_t fill_time;
};

bill_pool *billpool_new(const char *name);
void billpool_free(bill_pool *pool);
void billpool_clear(bill_pool *pool);
bill_record *billpool_add_record(bill_pool *pool);
bill_block *billpool_add_block(bill_pool *pool, int length, const void *bytes);
void billpool_set_fill(bill_pool *pool, int fill_max, int fill_level);
