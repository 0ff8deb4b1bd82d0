// Caller-list read agent "job_callerlist": after the version step it runs
// the listing conversation for the PBX's caller list (opcode 52) and writes
// every record into the contact database's caller list, one row per port
// the record names.  A PBX with firmware 48 or older has no such list: the
// step ends with error 24 after a break, and no request is sent.
#pragma once

#include <cstdint>
#include <functional>

// Declares the agent: 0, or -1.
int job_callerlist_init();

// Called once a caller list read from the PBX is stored, so that the
// desktop clients reload theirs.  The program's start-up installs it; it
// runs on the agent's thread and must not block.  None installed: nobody is
// told.
typedef void (*callerlist_stored_fn)();
void job_callerlist_set_stored_hook(callerlist_stored_fn hook);

// One record of a caller-list frame: the caller's number and the line text
// (each cut at its field's end when the PBX left out the terminator), the
// PBX time of the call and the 14-byte port map.
struct callerlist_record {
    const char *number; // NUL-terminated copies valid during take
    const char *line;
    std::uint32_t seconds;
    const std::uint8_t *port_map;
};

// Calls take for each of the count records of a record frame.  1, or 0 when
// a record's length does not fit the frame or is shorter than the fields
// (records before it were taken).
int callerlist_records(const std::uint8_t *data, int size, int count,
                       const std::function<void(const callerlist_record &)> &take);

// Port p is bit (p mod 8) of map byte 13 - p / 8.
inline bool callerlist_port_set(const std::uint8_t *port_map, int port)
{
    return port_map[13 - port / 8] >> (port % 8) & 1;
}
