// Job agent "job_func": a step that calls a function registered by name
//     job_func <flag> <function name> [argument]
// with the argument (or none) and the job number; the function's return
// value is the step's error value (0 success).
#pragma once

#include <cstdint>

typedef int (*job_function)(const char *argument, std::int32_t job_nr);

// Declares the agent and creates the registry: 0, or -1 when the kernel
// refuses.
int job_func_init();
// Adds a function under the name; the first of two equal names is found.
// Returns 1 (0 for no name or function).
int job_func_register(const char *name, job_function function);
// The function registered first under the name, or none.
job_function job_func_find(const char *name);
// Frees the registry (shutdown).
void job_func_registry_free();
