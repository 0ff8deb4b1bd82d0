// Version request agent "job_rvd": the first PBX step of every job that
// talks to the PBX.  It tells the PBX what the session is for, checks the
// PBX's version data (protocol version, model, firmware range, access code,
// reset refusal, log ring buffer), stores the PBX's identity and keywords as
// job values for the later steps, reads the module list when the PBX has
// modules, and confirms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Declares the agent (and the timer agent it uses): 0, or -1.
int job_rvd_init();

// The TAB-separated fields of version data (the text from data byte 5 on):
// runs of TABs count as one separator, and a text that ends right after
// its second TAB has a third field of four blanks.
std::vector<std::string> rvd_version_fields(const std::uint8_t *data, int size);
// Module ids of module data: 1 with the ids, 0 when the data are malformed.
int rvd_module_list(const std::uint8_t *data, int size, std::vector<int> *modules);
