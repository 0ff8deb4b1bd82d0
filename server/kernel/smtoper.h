// Operator agent: the server's console.  Prints "ERROR", "WARNING" and
// "INFO" texts with a date-and-time prefix and, after "SET_LOG", forwards
// them as "PUT" lines to a log thread.
#pragma once

// Declares and starts the agent once: 0, or -1 when it cannot be declared.
int smtoper_init();
