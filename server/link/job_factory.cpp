// Job script builders: one table of lines per builder, written into the
// session's variables.
#include "server/link/job_factory.h"

#include "server/base/variables.h"
#include "server/link/jxframer.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

// Text fit for a job line: no double quote, no control character.
std::string line_safe(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // The cast keeps bytes from 0x80 up, such as UTF-8 or Latin-1 letters. As a signed char
        // they would be negative and fail the comparison with 0x20.
        if (u >= 0x20 && u != 0x7f && c != '"')
            out += c;
    }
    return out;
}

// Null gives an empty string, and so does a text without digits. "+49 (30) 12" becomes "493012".
std::string digits_only(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p)
        if (*p >= '0' && *p <= '9')
            out += *p;
    return out;
}

// A file argument: the plain name between double quotes.
std::string quoted(std::string_view name)
{
    return "\"" + line_safe(name) + "\"";
}

std::string setting(const char *name, const char *def)
{
    return line_safe(ini_get(name, def));
}

// Looks at the first character only, so "10" counts as '1'. An empty value yields its terminating
// zero and matches no digit.
bool setting_starts(const char *name, const char *def, char c)
{
    return ini_get(name, def)[0] == c;
}

// Decides whether a script brackets its transfer with job_speed lines. All three conditions must
// hold: no prot2 framer, a device text that begins with "serial" or "ethbridge", and a high speed
// setting that starts with '1', which is also the default.
bool speed_switch()
{
    std::string_view device = ini_get("device:interface", "");
    bool serial_type = device.starts_with("serial") || device.starts_with("ethbridge");
    return !framer_prot2_active() && serial_type && setting_starts("device:highspeed", "1", '1');
}

// Guards the steps that load or save the two local files; true unless "variant:mini" starts with
// something other than '0'.
bool extra_data()
{
    return setting_starts("variant:mini", "0", '0');
}

// Null both when there is no pool manager and when the name is unknown, so callers need a single
// test.
cfg_pool *pool_named(const char *name)
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, name) : nullptr;
}

// A missing pool counts as not dirty.
bool dirty(const char *name)
{
    cfg_pool *pool = pool_named(name);
    return pool && cfgp_is_dirty(pool);
}

// Writes the lines of one script in order; finish stores the counters.
struct script {
    session_object *session;
    // Number of the last line written. Starting from a passed count lets a step writer continue
    // another script: with 3, the next add writes "job4".
    int count = 0;

    std::string S() const { return session->id; }
    std::string msn() const { return setting("admin:msn", "59"); }
    std::string rp() const { return setting("admin:rp", ""); }
    std::string sc() const { return setting("admin:service_code", "-"); }
    std::string speed() const { return setting("device:serialspeed", "115200"); }
    std::string user() const { return line_safe(variables_get_or_empty(session->vars, "user")); }

    // Counts before writing, so an empty script starts at "job1" and the keys have no gaps.
    void add(const std::string &line)
    {
        char key[32];
        std::snprintf(key, sizeof key, "job%d", ++count);
        variables_set(session->vars, key, line.c_str());
    }
    // A skipped line takes no number. The text is built by the caller even when the condition is
    // false, so building it must have no side effects.
    void add_if(bool condition, const std::string &line)
    {
        if (condition)
            add(line);
    }
    // Call it after the last add, since num_jobs is taken from the count at this moment. The step
    // writers leave this call to the builder that uses them.
    void finish()
    {
        variables_set(session->vars, "job_nr", "-1");
        variables_set_int(session->vars, "num_jobs", count);
    }
};

std::string local_ed()
{
    return quoted("local.ed");
}
std::string local_file()
{
    return quoted("local.ljxf");
}
std::string remote_ed(const std::string &number)
{
    return quoted("rem_" + number + ".ed");
}

// Keeps the low 16 bits and writes them in decimal: 0x10003 with update gives "mask=3 update=1".
std::string mask_text(unsigned mask, bool update)
{
    return "mask=" + std::to_string(mask & 0xffffu) + (update ? " update=1" : "");
}

// A number without digits stands for the local PBX.
std::string origin_number(const std::string &number)
{
    return number.empty() ? "local" : number;
}

} // namespace

// Quit comes before create because both lines name the same link. The job_framer_ctrl step refuses
// a device text that is empty or longer than 63 characters, so such a spec fails when the job
// runs, not here. The caller must take over the returned count.
int job_factory_switch_device(session_object *session, int count, const char *framer, const char *device_spec)
{
    script s{session, count};
    std::string name = line_safe(framer ? framer : "");
    s.add("job_framer_ctrl 1 quit " + name);
    s.add("job_framer_ctrl 1 create " + name + " " + line_safe(device_spec ? device_spec : ""));
    return s.count;
}

// Here count is the last parameter, while job_factory_switch_device and job_factory_remote_connect
// take it second. Without a configured service code the line ends in "sc=-".
int job_factory_service_request(session_object *session, const char *operation, int count)
{
    script s{session, count};
    s.add("job_rvd 0 " + line_safe(operation ? operation : "") + " sc=" + s.sc());
    return s.count;
}

// The prefix from the settings goes directly before the digits: prefix "0", number "030-55" and
// msn "59" give "c 003055:59".
int job_factory_remote_connect(session_object *session, int count, const char *number)
{
    script s{session, count};
    s.add("job_connect 0 c " + s.rp() + digits_only(number) + ":" + s.msn());
    return s.count;
}

int job_factory_remote_begin(session_object *session, char *remembered, int count)
{
    // Cleared first, so that after an early return job_factory_remote_end sees an empty text and
    // writes nothing.
    remembered[0] = '\0';
    const char *device = ini_get("device:interface", "");
    // No switch is needed without a device, or when the device text already names capi_b.
    if (!device[0] || std::strstr(device, "capi_b"))
        return count;
    std::snprintf(remembered, 256, "%s", device);
    return job_factory_switch_device(session, count, "local", "capi_b,p,9997");
}

// Goes after the last step that uses the remote connection, because it quits the framer that
// carries it.
int job_factory_remote_end(session_object *session, const char *remembered, int count)
{
    if (!remembered || !remembered[0])
        return count;
    return job_factory_switch_device(session, count, "local", remembered);
}

// Builds one of three scripts. With read 0 it only copies the local pool into the session's pool,
// without any connection. Otherwise it reads the PBX into "local", and when update is set and the
// session's pool is dirty, it writes those changes to the PBX first in a connection of their own.
void job_factory_read_config(session_object *session, int read, unsigned mask, int update)
{
    script s{session};
    std::string S = s.S();
    // Returns before the first add, so variables from an earlier script stay as they are.
    if (!pool_named(S.c_str()))
        return;
    if (!read) {
        s.add("job_cfgpool 0 copy local " + S + " 1 0");
        s.add("job_cfgpool 0 features " + S);
        s.add("job_cfgpool 0 origin " + S + " pbx local");
        s.add("job_cfgpool 0 force_reset " + S + " 0");
        s.finish();
        return;
    }
    // Decided while the script is built, not when it runs. All seven lines below hang on it
    // together, as they form one complete connect, write and disconnect sequence.
    bool pre_write = update && dirty(S.c_str());
    bool speed = speed_switch(), extra = extra_data();
    s.add_if(pre_write, "job_connect 0 c 9997:" + s.msn());
    s.add_if(pre_write, "job_rvd 0 set_w");
    // The merge must precede job_set_w, which sends the dirty parts of "local" and not of the
    // session's pool.
    s.add_if(pre_write, "job_cfgpool 0 merge " + S + " local");
    s.add_if(pre_write, "job_set_w 0 local,dirty");
    s.add_if(pre_write, "job_connect 1 d");
    s.add_if(pre_write, "job_cfgpool 0 pbx_code local");
    s.add_if(pre_write, "job_cfgpool 0 save_ed local " + local_ed());
    s.add("job_connect 0 c 9997:" + s.msn());
    s.add("job_rvd 0 set_r");
    // The higher speed covers the transfer only; the line after it returns to 9600 while the
    // connection is still open. Both lines depend on the same flag, so they appear as a pair or
    // not at all.
    s.add_if(speed, "job_speed 1 " + s.speed());
    s.add("job_set_r 0 local " + mask_text(mask, update));
    s.add_if(speed, "job_speed 1 9600");
    s.add("job_cfgpool 0 features local");
    s.add_if(extra, "job_cfgpool 0 load_ed local " + local_ed());
    s.add_if(!update, "job_cfgpool 0 copy local " + S + " 1 0");
    s.add("job_cfgpool 0 sync local");
    s.add("job_cfgpool 1 unlock local");
    s.add("job_connect 1 d");
    s.add_if(extra, "job_cfgpool 0 save local " + local_file());
    s.add("job_cfgpool 0 origin " + S + " pbx local");
    s.add("job_cfgpool 0 force_reset " + S + " 0");
    // The job_func step looks this name up in its registry and fails with JOB_ERR_GENERAL when it
    // is not registered.
    s.add("job_func 0 client_cfg_notify " + s.user());
    s.finish();
}

// Brings the session's pool into "local", writes "local" to the PBX and then updates files, origin
// and reset mark. changes_only chooses a merge and a write of dirty parts instead of a full copy
// and a full write.
void job_factory_write_config(session_object *session, int changes_only)
{
    script s{session};
    std::string S = s.S();
    cfg_pool *pool = pool_named(S.c_str());
    if (!pool)
        return;
    // Local is tested too, since a write with ",dirty" also sends changes that are already waiting
    // there. Only when both pools are unchanged does the script shrink to one line.
    if (changes_only && !cfgp_is_dirty(pool) && !dirty("local")) {
        s.add("job_cfgpool 0 nochanges");
        s.finish();
        return;
    }
    // Feeds two places: the word "reset" in the job_rvd line and the job_gen step further down.
    // The job_rvd step can refuse the reset, depending on what the PBX reports.
    bool reset = pool->reset_required != 0;
    bool speed = speed_switch(), extra = extra_data();
    s.add("job_connect 0 c 9997:" + s.msn());
    s.add(std::string("job_rvd 0 set_w") + (reset ? " reset" : ""));
    if (changes_only)
        s.add("job_cfgpool 0 merge " + S + " local");
    else {
        // A full write replaces the contents of "local" and then converts them, where the branch
        // above only merges.
        s.add("job_cfgpool 0 copy " + S + " local 0 1");
        s.add("job_cfgpool 0 convert local " + S);
    }
    s.add_if(speed, "job_speed 1 " + s.speed());
    s.add_if(reset, "job_gen 0 25");
    s.add(std::string("job_set_w 0 local") + (changes_only ? ",dirty" : ""));
    s.add_if(speed, "job_speed 1 9600");
    s.add("job_cfgpool 0 pbx_code local");
    s.add_if(extra, "job_cfgpool 0 save_ed local " + local_ed());
    s.add("job_cfgpool 0 origin " + S + " pbx local");
    s.add("job_connect 1 d");
    s.add_if(extra, "job_cfgpool 0 save local " + local_file());
    s.add("job_cfgpool 0 force_reset " + S + " 0");
    s.add("job_func 0 client_cfg_notify " + s.user());
    s.finish();
}

// Works on the session's pool directly and does not pass through "local". The framer switch
// encloses all connections, and pending changes are written in a first connection before the read
// opens a second one.
void job_factory_read_remote(session_object *session, const char *number, unsigned mask, int update)
{
    script s{session};
    std::string S = s.S();
    if (!pool_named(S.c_str()))
        return;
    std::string N = digits_only(number);
    bool pre_write = update && dirty(S.c_str());
    char remembered[256];
    // The step writers use a script object of their own, so the count must be handed over and
    // taken back each time. Without that the next add would overwrite their lines.
    s.count = job_factory_remote_begin(session, remembered, s.count);
    if (pre_write) {
        s.count = job_factory_remote_connect(session, s.count, N.c_str());
        s.count = job_factory_service_request(session, "set_w", s.count);
        s.add("job_set_w 0 " + S + ",dirty");
        s.add("job_connect 1 d");
        s.add("job_cfgpool 0 save_ed " + S + " " + remote_ed(N));
    }
    s.add("job_connect 0 c " + s.rp() + N + ":" + s.msn());
    s.add("job_rvd 0 set_r sc=" + s.sc());
    s.add("job_set_r 0 " + S + " " + mask_text(mask, update));
    s.add("job_cfgpool 0 features " + S);
    // Loads the file kept for this number, for example "rem_03055.ed", on a full read only.
    s.add_if(!update, "job_cfgpool 0 load_ed " + S + " " + remote_ed(N));
    s.add("job_cfgpool 1 unlock " + S);
    s.add("job_connect 1 d");
    s.add("job_cfgpool 0 origin " + S + " pbx " + origin_number(N));
    s.add("job_cfgpool 0 force_reset " + S + " 0");
    // Comes after the disconnect and adds nothing if remote_begin made no switch.
    s.count = job_factory_remote_end(session, remembered, s.count);
    s.finish();
}

// Remote counterpart of job_factory_write_config. The session's pool is sent itself, so the state
// of "local" plays no part in the test for changes.
void job_factory_write_remote(session_object *session, const char *number, int changes_only)
{
    script s{session};
    std::string S = s.S();
    cfg_pool *pool = pool_named(S.c_str());
    if (!pool)
        return;
    if (changes_only && !cfgp_is_dirty(pool)) {
        s.add("job_cfgpool 0 nochanges");
        s.finish();
        return;
    }
    std::string N = digits_only(number);
    bool reset = pool->reset_required != 0;
    char remembered[256];
    s.count = job_factory_remote_begin(session, remembered, s.count);
    s.add("job_connect 1 c " + s.rp() + N + ":" + s.msn());
    s.add(std::string("job_rvd 0 set_w") + (reset ? " reset" : "") + " sc=" + s.sc());
    // Source and target are the same pool, so the conversion happens in place and must precede
    // job_set_w.
    s.add_if(!changes_only, "job_cfgpool 0 convert " + S + " " + S);
    s.add_if(reset, "job_gen 0 25");
    s.add("job_set_w 0 " + S + (changes_only ? ",dirty" : ""));
    s.add("job_cfgpool 0 save_ed " + S + " " + remote_ed(N));
    s.add("job_cfgpool 0 origin " + S + " pbx " + origin_number(N));
    s.add("job_connect 1 d");
    s.add("job_cfgpool 0 force_reset " + S + " 0");
    s.count = job_factory_remote_end(session, remembered, s.count);
    s.finish();
}

// A temporary load gets the word "tmp" and an unknown origin with an empty name; otherwise the
// file becomes the origin. The reset mark is set to 1 here and in job_factory_init_pool, while the
// PBX transfers set it to 0.
void job_factory_load_file(session_object *session, const char *file, int temporary)
{
    script s{session};
    std::string S = s.S(), F = quoted(file ? file : "");
    s.add("job_cfgpool 0 load " + S + " " + F + (temporary ? " tmp" : ""));
    if (temporary)
        s.add("job_cfgpool 0 origin " + S + " unknown \"\"");
    else
        s.add("job_cfgpool 0 origin " + S + " file " + F);
    s.add("job_cfgpool 0 force_reset " + S + " 1");
    s.finish();
}

// A copy leaves the pool's origin and reset mark alone. A real save adds "clean" and makes the
// file the new origin.
void job_factory_save_file(session_object *session, const char *file, int copy)
{
    script s{session};
    std::string S = s.S(), F = quoted(file ? file : "");
    if (copy) {
        s.add("job_cfgpool 0 save " + S + " " + F);
    } else {
        s.add("job_cfgpool 0 save " + S + " " + F + " clean");
        s.add("job_cfgpool 0 origin " + S + " file " + F);
        s.add("job_cfgpool 0 force_reset " + S + " 1");
    }
    s.finish();
}

void job_factory_init_pool(session_object *session, const char *model, int major, int minor)
{
    script s{session};
    std::string S = s.S();
    s.add("job_cfgpool 0 init " + S + " " + line_safe(model ? model : "") + " " + std::to_string(major) +
          " " + std::to_string(minor));
    s.add("job_cfgpool 0 force_reset " + S + " 1");
    s.finish();
}

// The database function is called after job_bill has run, and the connection is closed last.
// last_id goes into the line unchanged, even when negative.
void job_factory_read_bills(session_object *session, long last_id)
{
    script s{session};
    s.add("job_connect 0 c 9997:" + s.msn());
    s.add("job_rvd 0 bill_r");
    s.add("job_bill 0 local " + std::to_string(last_id));
    s.add("job_func 0 bill_pool_to_db");
    s.add("job_connect 1 d");
    s.finish();
}

// Same steps as job_factory_read_bills, placed between the framer switch and its return.
void job_factory_read_remote_bills(session_object *session, const char *number, long last_id)
{
    script s{session};
    char remembered[256];
    s.count = job_factory_remote_begin(session, remembered, s.count);
    s.add("job_connect 0 c " + s.rp() + digits_only(number) + ":" + s.msn());
    s.add("job_rvd 0 bill_r");
    s.add("job_bill 0 local " + std::to_string(last_id));
    s.add("job_func 0 bill_pool_to_db");
    s.add("job_connect 1 d");
    s.count = job_factory_remote_end(session, remembered, s.count);
    s.finish();
}

void job_factory_log_query(session_object *session, int clear)
{
    script s{session};
    s.add("job_connect 1 c");
    s.add("job_rvd 0 log_query");
    if (clear) {
        // A length without data makes job_gen send zeros, here six zero bytes with opcode 53. The
        // branch below sends opcode 40 with no data.
        s.add("job_gen 0 53 6");
        s.add("job_func 0 bill_ringbuffer_query clear");
    } else {
        s.add("job_gen 0 40");
        s.add("job_func 0 bill_ringbuffer_query");
    }
    s.add("job_connect 1 d");
    s.finish();
}

void job_factory_read_callerlist(session_object *session)
{
    script s{session};
    s.add("job_connect 1 c");
    s.add("job_rvd 0 set_r");
    s.add("job_callerlist 0 0");
    s.add("job_connect 1 d");
    s.finish();
}

// Needs no connection, so the script is a single line. Null addresses leave "bc=" with nothing
// after it.
void job_factory_device_search(session_object *session, const char *addresses)
{
    script s{session};
    s.add("job_ethbridge_search 0 bc=" + line_safe(addresses ? addresses : ""));
    s.finish();
}

// Sends three 16-bit values in one job_gen step, either over the local connection or to the remote
// number stored in the session's pool.
void job_factory_pbx_action(session_object *session, unsigned p1, unsigned p2, unsigned p3, int remote)
{
    script s{session};
    char remembered[256] = "";
    if (remote) {
        cfg_pool *pool = pool_named(s.S().c_str());
        // Only the remote case needs the pool, for its number. The return comes before any line is
        // written.
        if (!pool)
            return;
        s.count = job_factory_remote_begin(session, remembered, s.count);
        s.count = job_factory_remote_connect(session, s.count, cfgp_remote_number(pool));
        s.count = job_factory_service_request(session, "action", s.count);
    } else {
        s.add("job_connect 1 c");
        s.add("job_rvd 0 action");
    }
    char hex[16];
    // Each value goes out low byte first, and bits above the lowest 16 are dropped. The values 1,
    // 0x0203 and 0 give "010003020000", the twelve digits that length 6 in the job_gen line
    // requires.
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", p1 & 0xff, (p1 >> 8) & 0xff, p2 & 0xff,
                  (p2 >> 8) & 0xff, p3 & 0xff, (p3 >> 8) & 0xff);
    s.add(std::string("job_gen 0 71 6 ") + hex);
    s.add("job_connect 1 d");
    if (remote)
        s.count = job_factory_remote_end(session, remembered, s.count);
    s.finish();
}

// A null session gives a URL with an empty JXSID.
const char *job_progress_url(const session_object *session)
{
    static char buffer[256];
    std::snprintf(buffer, sizeof buffer, "/job?JXSID=%s", session ? session->id : "");
    return buffer;
}
