// Assertion exit: a violated precondition or exhausted memory ends the
// process with a message naming the source module and line.
#pragma once

[[noreturn]] void jx_assert_fail(const char *module, unsigned line);

// Module name of a source path: its last path component.
const char *jx_module_name(const char *path);

#define JX_ASSERT(cond) ((cond) ? (void)0 : jx_assert_fail(jx_module_name(__FILE__), __LINE__))
