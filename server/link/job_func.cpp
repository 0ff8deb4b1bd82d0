/*
 * Runs a job step by calling a function found by name in a shared registry. job_func_register
 * fills the registry, and call_function splits the step's text, looks up the first word and passes
 * the result on as the error value. Registering may precede job_func_init, as both create the
 * registry when it is absent.
 */
#include "server/link/job_func.h"

#include "server/base/tools.h"
#include "server/link/joblib.h"

#include <string>
#include <utility>
#include <vector>

namespace
{

// Registration order is kept, so that a lookup finds the first entry.
std::vector<std::pair<std::string, job_function>> *g_registry = nullptr;

int call_function(smt_thread *, const job_step *step, char *arguments, int *error_value)
{
    char *words[2] = {nullptr, nullptr};
    int count = split_args(arguments, words, 2);
    job_function function = count > 0 ? job_func_find(words[0]) : nullptr;
    // Stays in place when the name is missing or unknown, so the step fails.
    int result = JOB_ERR_GENERAL;
    if (function)
        result = function(count > 1 ? words[1] : nullptr, step->job_nr);
    free_args(words, 2);
    *error_value = result;
    return result == 0;
}

} // namespace

int job_func_init()
{
    if (!g_registry)
        g_registry = new std::vector<std::pair<std::string, job_function>>();
    return job_local_agent_init("job_func", call_function);
}

int job_func_register(const char *name, job_function function)
{
    if (!name || !*name || !function)
        return 0;
    if (!g_registry)
        g_registry = new std::vector<std::pair<std::string, job_function>>();
    g_registry->emplace_back(name, function);
    return 1;
}

job_function job_func_find(const char *name)
{
    if (!g_registry || !name)
        return nullptr;
    for (const auto &[entry, function] : *g_registry)
        if (entry == name)
            return function;
    return nullptr;
}

void job_func_registry_free()
{
    delete g_registry;
    // Makes later lookups return null instead of reading freed memory.
    g_registry = nullptr;
}
