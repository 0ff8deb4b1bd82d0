// The FTP library: everything of an FTP session that is not event handling.
// It owns the session record, reads users and their rights from the host's
// user and directory files, maps the client's virtual paths onto real files
// (with FTP aliases) and keeps every such path inside the directory it came
// through, runs the directory commands, parses TYPE and PORT, writes the
// listing files and builds every reply text.  Its operations run inside the
// control agent's threads; they change only the session they are given, the
// file system and the shared reply buffer.
#pragma once

#include "server/platform/jx_strtab.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Transfer type bits of TYPE; only exactly FTP_TYPE_ASCII is an ASCII
// transfer, every other value is binary.
enum : int {
    FTP_TYPE_ASCII = 1,
    FTP_TYPE_EBCDIC = 2,
    FTP_TYPE_IMAGE = 4,
    FTP_TYPE_NONPRINT = 8,
    FTP_TYPE_TELNET = 16,
    FTP_TYPE_CARRIAGE = 32,
    FTP_TYPE_LOCAL = 64,
};

// Rights bits of a rights text.
enum : int {
    FTP_AUTH_GET = 1,
    FTP_AUTH_PUT = 2,
    FTP_AUTH_DELETE = 4,
    FTP_AUTH_MKDIR = 8,
    FTP_AUTH_RMDIR = 16,
    FTP_AUTH_UPLOAD = 32,
    FTP_AUTH_ALL = 63,
};

constexpr std::size_t FTP_USER_MAX = 50;
constexpr std::size_t FTP_PATH_MAX = 1024;
constexpr std::size_t FTP_REPLY_MAX = 4096;

// One control connection's session.
struct ftp_session {
    const jx_strtab *users = nullptr; // tables of the session's virtual host
    const jx_strtab *dirs = nullptr;
    const jx_strtab *config = nullptr;
    std::string user;     // lower case, at most FTP_USER_MAX characters
    std::string password; // stored password of the user
    std::string email;    // the password an anonymous user gave
    std::string root_setting;
    std::string real_root; // ends with "/"
    std::string cwd;       // virtual, "/" after login
    std::string last_resource;
    int last_rights = 0;
    bool have_last = false;
    unsigned rights_generation = 0; // of the cached rights
    std::string file_name;          // real path the current command works on
    std::string file_checked;       // file_name resolved as its check saw it
    std::string listing_file;       // temporary file a listing is sent from
    std::string pipe;
    std::string parameter;
    bool has_parameter = false;
    std::string command;
    bool aliases = false, logged_in = false, passive = false, quotas = false, listing = false;
    int type = FTP_TYPE_ASCII;
    int reply = 200; // reply code
    std::uint16_t service_port = 0, client_port = 0;
    std::int64_t usage = 0, soft_quota = 0, hard_quota = 0, file_size = 0, restart = 0;
    std::uint32_t passive_address = 0, client_address = 0;
    long timeout = 0; // hundredths of a second, 0 = none
    // The control connection's peer: PORT may only name it.
    std::uint32_t peer_address = 0;
    // Where the last real path was mapped from (the real root or an alias's
    // directory); the path must stay inside it.
    std::string real_base;
};

void ftp_session_init(ftp_session *session);
void ftp_session_free(ftp_session *session);
// Sets up the permission letters once.
void ftp_permissions_init();
// The OR of the rights letters of the text.
int ftp_permission_bits(const char *text);

// "USER": false and "501" without a parameter or user table, else the user
// name and "331".
bool ftp_check_user(ftp_session *session);
void ftp_load_password(ftp_session *session);
// "PASS" in two steps, so that the password is checked by the log-in gate,
// off the event thread: true when the session logs in at once (an
// anonymous user with an e-mail address); else *stored is the account's
// stored password ("" when the user has none or is no account) and *given
// the password to compare with it (http_password_matches), and
// ftp_end_password_check takes the outcome.
bool ftp_begin_password_check(ftp_session *session, std::string *stored, std::string *given);
// "230" or "530"; whether the session is logged in.
bool ftp_end_password_check(ftp_session *session, bool matched);
void ftp_set_user_root(ftp_session *session, const char *host_root);
void ftp_set_user_quotas(ftp_session *session);
void ftp_set_user_pipe(ftp_session *session);
// The total size of the readable files below the directory.
std::int64_t ftp_tree_size(const std::string &dir);

// Forgets every session's cached rights (the tables were reloaded).
void ftp_rights_reset();
// The rights of the user on the path; with below_root the path is a real
// path whose real-root prefix is removed first.
int ftp_permissions(ftp_session *session, const char *path, bool below_root);

// Path segments of n dots (n >= 2) remove n-1 preceding segments, never
// above the start; "." segments are dropped.
std::string ftp_clean_path(const std::string &path);
// The virtual path of the parameter (the current directory without one).
std::string ftp_virtual_path(const ftp_session *session, const char *parameter);
// The real path of a virtual path; records the directory it was mapped
// from in real_base.
std::string ftp_real_path(ftp_session *session, const std::string &virtual_path);
// Whether the real path stays inside the session's real_base: the path (or,
// when it does not exist, its directory) resolved must lie inside the
// resolved base, and the path itself is no symbolic link.  checked, when
// given, receives the resolved path that was checked: what is opened,
// listed, stored, removed or renamed is opened from it following no link
// (jx_path_open_resolved), so a link swapped in since never leads out.
bool ftp_path_inside(const ftp_session *session, const std::string &real_path,
                     std::string *checked = nullptr);
// The directory of a checked path, opened (O_PATH) following no link, for
// the *at calls on its last segment, which *leaf receives; -1 when it is no
// longer the directory checked.
int ftp_open_directory_of(const std::string &checked, std::string *leaf);
// The virtual path of the parameter when its real path is an existing
// directory inside its base, else none (the current directory then).
bool ftp_resolve_directory(ftp_session *session, const char *parameter, std::string *virtual_path);

void ftp_change_directory(ftp_session *session);
void ftp_directory_up(ftp_session *session);
void ftp_make_directory(ftp_session *session);
void ftp_remove_directory(ftp_session *session);
void ftp_set_type(ftp_session *session);
// "PORT": six numbers; the address must be the control peer's and the port
// 1024 or above ("504" otherwise), "501" for a malformed parameter.
void ftp_set_port(ftp_session *session);

// "RNTO": the real path of the parameter as the new name of the file that
// "RNFR" chose (the session's file): true when it stays inside its base,
// the user may put and delete there and may get the file.
bool ftp_rename_allowed(ftp_session *session, std::string *target, std::string *checked_target = nullptr);

// Writes the listing of the parameter's directory to a new file in
// server:temp-dir (mode 0600, never an existing file), the session's
// listing file; the listed directory becomes the session's file, which the
// log names.  False when the file cannot be made.
bool ftp_make_listing(ftp_session *session, bool full);
// The name of a listing's file in server:temp-dir: a counter that starts
// again after FTP_LISTING_MAX.
constexpr const char FTP_LISTING_NAME[] = "ls%06ld.ftp";
constexpr long FTP_LISTING_MAX = 0xFFFF;
// Name prefix of the temporary files uploads are written to; listings
// leave them out.
constexpr const char FTP_UPLOAD_PREFIX[] = ".jxftp-upload.";
// The ten-character mode text of a full listing line.
std::string ftp_listing_mode(unsigned mode);

// The reply text of the session's reply code into buffer (FTP_REPLY_MAX).
const char *ftp_format_reply(ftp_session *session, char *buffer);
// Fixed text of a code, or none.
const char *ftp_reply_text(int code);
// Whether the code is one of the table's.
bool ftp_reply_known(int code);
// Server banner of the final welcome line.
const char *ftp_banner();
