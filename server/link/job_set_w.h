// Configuration write agent "job_set_w": writes a pool's elements (all that
// may be sent, or only the changed ones) to the PBX in frames of limited
// size, in ascending key order, ends the transfer and, once the PBX has
// confirmed, marks the sent elements of the pool clean.
#pragma once

#include <cstdint>
#include <vector>

struct cfg_pool;
struct cfg_data;

// Declares the agent: 0, or -1.
int job_set_w_init();

// What a write sends: one frame is a list of element records.
struct set_w_frame {
    std::vector<std::uint8_t> data;
    int records = 0;
};

// 1 when the element may be sent (read-only bit clear; in dirty-only mode
// also its dirty or changed-from-outside bit set).
int set_w_sendable(const cfg_data *element, int dirty_only);
// The frames the pool's sendable elements fill in ascending key order;
// 0 when an element does not fit into an empty frame.
int set_w_pack(cfg_pool *pool, int dirty_only, std::vector<set_w_frame> *frames);
// The number of frames the counting pass expects (table order), at least 1.
int set_w_count_frames(cfg_pool *pool, int dirty_only);
