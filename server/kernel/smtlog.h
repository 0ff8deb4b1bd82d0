// Log-file agent: one thread per log file.  "OPEN" (truncate) or "APPEND"
// opens the file named by the body or, with an empty body, by the thread's
// name; "PUT" writes one line, stamped with the local time unless "PLAIN"
// was asked; "CYCLE" moves the file aside under a dated name.
#pragma once

#include <cstdint>

// Per-thread context.
struct smtlog_context {
    int handle;         // 0 = no file open
    std::int16_t stamp; // 1 = each line begins with a time stamp
};

// Declares the agent once: 0, or -1 when it cannot be declared.  Creates no
// thread; users create one per log with smt_create_thread("smtlog", name).
int smtlog_init();
