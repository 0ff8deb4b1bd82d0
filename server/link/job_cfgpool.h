// Job agent "job_cfgpool": steps that work on configuration pools in memory
// and on pool files, each done within its ARGUMENTS event:
//     init pool model major minor | origin pool kind name | load pool file [tmp]
//     save pool file [clean] | load_ed pool file | save_ed pool file
//     copy source target link_target link_source | merge source target
//     sync pool [force] | unlock pool | features pool | force_reset pool n
//     convert pool session | nochanges | pbx_code pool
// File names are plain names inside the configured file directory.
#pragma once

// Declares and registers the agent: 0, or -1 when the kernel refuses.
int job_cfgpool_init();
