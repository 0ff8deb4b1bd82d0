// Job agent "job_gen": sends one frame with any opcode and data to the
// PBX ("<opcode> [<length> [<hex data>]]") and succeeds on any answer.
#pragma once

#include <cstdint>

// Declares the agent once and registers it as a job agent: 0, or -1 when
// the kernel refuses.
int job_gen_init();

// What a step's argument text asks for: 1 with opcode, length and data (64
// bytes, zeros beyond what was decoded), 0 when the opcode is not a number
// from 0 to 255.
struct job_gen_request {
    int opcode;
    int length;
    std::uint8_t data[64];
};
int job_gen_parse(const char *arguments, job_gen_request *request);
