// Job script builders: the pages start PBX operations by writing a script
// into the web session ("job1".."jobN" step lines, "num_jobs", "job_nr" =
// "-1") and sending the browser to the job page (job_progress_url), which
// turns the script into one job and consumes it once.
//
// Each builder writes one complete script; it keeps no state.  Values that
// come from settings, the session or the caller are cleaned before they
// reach a line: file names are plain names between double quotes (the job
// layer resolves them inside "path:files"), remote numbers keep their
// digits only, and no double quote or control character gets through.
// The builders that use the session's pool (named after the session id)
// write nothing when it is missing.
#pragma once

struct session_object;

void job_factory_read_config(session_object *session, int read, unsigned mask, int update);
void job_factory_write_config(session_object *session, int changes_only);
void job_factory_read_remote(session_object *session, const char *number, unsigned mask, int update);
void job_factory_write_remote(session_object *session, const char *number, int changes_only);
void job_factory_load_file(session_object *session, const char *file, int temporary);
void job_factory_save_file(session_object *session, const char *file, int copy);
void job_factory_init_pool(session_object *session, const char *model, int major, int minor);
void job_factory_read_bills(session_object *session, long last_id);
void job_factory_read_remote_bills(session_object *session, const char *number, long last_id);
void job_factory_log_query(session_object *session, int clear);
void job_factory_read_callerlist(session_object *session);
void job_factory_device_search(session_object *session, const char *addresses);
void job_factory_pbx_action(session_object *session, unsigned p1, unsigned p2, unsigned p3, int remote);

// Step writers for composed scripts: each writes the keys after count and
// returns the new count.
int job_factory_switch_device(session_object *session, int count, const char *framer,
                              const char *device_spec);
int job_factory_service_request(session_object *session, const char *operation, int count);
int job_factory_remote_connect(session_object *session, int count, const char *number);
// begin remembers the local device text in remembered (at least 256 bytes;
// empty when no switch was written); end restores it.
int job_factory_remote_begin(session_object *session, char *remembered, int count);
int job_factory_remote_end(session_object *session, const char *remembered, int count);

// "/job?JXSID=<id>" in a shared buffer valid until the next call.
const char *job_progress_url(const session_object *session);
