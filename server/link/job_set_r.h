// Configuration read agent "job_set_r": sets a pool's header from the values
// that the version step stored in the job, then runs the listing
// conversation with the PBX and stores every element record it receives in
// the pool.  The pool stays locked until the job's unlock step.
#pragma once

#include <cstdint>
#include <functional>

// Declares the agent: 0, or -1.
int job_set_r_init();

// The element records of a record frame: calls take for each of the count
// records (group, subgroup, index, data, length).  1, or 0 when a record's
// length does not fit the frame (records before it were taken).
int set_r_records(const std::uint8_t *data, int size, int count,
                  const std::function<void(int, int, int, const std::uint8_t *, int)> &take);
