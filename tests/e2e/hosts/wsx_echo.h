// Test web application for the HTTP agent's dispatch tests.
#pragma once

// Declares the agent and starts its thread "main", which registers /echo
// with the HTTP agent (so smthttp_init must have run).  0 or -1.
int wsx_echo_init();
