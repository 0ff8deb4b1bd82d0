/*
 * Keeps the web users in a hash table keyed by name and stores them in an XML file. Loading reads
 * user elements into records, replaces clear or scrambled passwords by crypt hashes and writes the
 * file back at once; saving builds the XML anew from the table. A log-in compares a password with
 * the stored hash, and a session stays tied to a user through the user's id and password code, so
 * a new password ends it. Rights and settings are variable stores in the record. The table owns
 * its records; lists and lookups only lend pointers to them.
 */
#include "server/webdata/user_manager.h"

#include <algorithm>
#include <cerrno>
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "server/base/keyvalue.h"
#include "server/base/password_hash.h"
#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/platform/jx_xml.h"
#include "server/webdata/session_manager.h"

namespace
{

constexpr int user_buckets = 13;
constexpr std::size_t user_id_length = 32;
constexpr std::size_t generated_password_length = 16;

// Set while one particular record is to be taken out of the table: names
// may repeat, and a lookup by name reaches only the first of them.
const user_object *identity_probe = nullptr;

// The first argument is the probe, the second a stored record. A missing name counts as "", just
// as in hash_user: two records that compare equal must also hash equal, or a lookup would search
// the wrong bucket.
int compare_users(const void *probe, const void *stored)
{
    // Equality by address applies to whatever user table is searched while the probe is set, so
    // unlink_user sets it just around its one call.
    if (identity_probe)
        return probe == stored ? 0 : 1;
    const char *a = static_cast<const user_object *>(probe)->name;
    const char *b = static_cast<const user_object *>(stored)->name;
    return std::strcmp(a ? a : "", b ? b : "");
}

std::uint32_t hash_user(const void *value)
{
    const char *name = static_cast<const user_object *>(value)->name;
    return string_hash(name ? name : "");
}

void destroy_user(void *value)
{
    user_object_free(static_cast<user_object *>(value));
}

// The table calls these through the descriptor, so hash and comparison must change together if the
// key ever becomes something else than the name.
const class_descriptor user_descriptor = {destroy_user, compare_users, hash_user,          nullptr,
                                          nullptr,      "user_object", sizeof(user_object)};

void random_bytes_into(unsigned char *bytes, std::size_t count)
{
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before it
    // delivers any. The loop continues behind what has arrived; another error ends in the
    // assertion, since a salt or password must not be built from unfilled bytes.
    for (std::size_t done = 0; done < count;) {
        ssize_t n = getrandom(bytes + done, count - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        JX_ASSERT(n > 0);
        done += static_cast<std::size_t>(n);
    }
}

// The library's maximum counts the terminating null byte, the limit used here does not, hence the
// one less. The build stops if the two drift apart.
static_assert(USER_PASSWORD_MAX == CRYPT_MAX_PASSPHRASE_SIZE - 1);

// New crypt(3) hash of the password: yescrypt, SHA-512 where the library
// lacks it; none when neither takes it (a password too long).
char *hash_password(const char *password)
{
    if (std::strlen(password) > USER_PASSWORD_MAX)
        return nullptr;
    // The work area of crypt is tens of kilobytes large, so it lives on the heap instead of the
    // stack.
    auto area = std::make_unique<crypt_area>();
    for (const char *prefix : {"$y$", "$6$"}) {
        unsigned char salt[16];
        random_bytes_into(salt, sizeof salt);
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        // A count of 0 asks for the library's default cost. A prefix the library does not know
        // gives null here and the loop goes on to the next one, with a fresh salt.
        if (!crypt_gensalt_rn(prefix, 0, reinterpret_cast<const char *>(salt), sizeof salt, setting,
                              sizeof setting))
            continue;
        const char *hash = crypt_rn(password, setting, &area->data, sizeof area->data);
        // A real hash of either method starts with "$". Crypt's failure tokens, such as "*0", do
        // not, and must never be stored as a password hash.
        if (hash && hash[0] == '$')
            return jx_strdup(hash);
    }
    return nullptr;
}

// Codes come from one counter for the whole process, starting at 1, so two password changes get
// different codes until it wraps. They are not written to the file; only equality with the code
// kept in a session matters.
unsigned next_password_code()
{
    static unsigned counter = 0;
    return ++counter;
}

// The copy is made before the old text is freed, so text may point into the field being replaced.
// Null empties the field.
void replace_text(char *&field, const char *text)
{
    char *copy = text ? jx_strdup(text) : nullptr;
    jx_free(field);
    field = copy;
}

// The probe lives on the stack and carries nothing but the name, which is all that hashing and
// comparing read. The const_cast is needed just for the field's type; the name is not written to.
user_object *find_by_name(user_manager *manager, const char *name)
{
    user_object probe{};
    probe.name = const_cast<char *>(name);
    return static_cast<user_object *>(hashtab_find(manager->users, &probe));
}

// Takes exactly this record out of the table without freeing it.
int unlink_user(user_manager *manager, user_object *user)
{
    // Hashing still goes by name, so the record is sought in the bucket of its present name. The
    // name must therefore be the one it was inserted under; rename changes it only after this
    // call.
    identity_probe = user;
    int done = hashtab_unlink(manager->users, user);
    identity_probe = nullptr;
    return done;
}

void copy_variables(variables *target, variables *source)
{
    hashtab_iter *iter = variables_iter_new(source);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(iter)))
        variables_set_ss(target, kv->key, kv->value);
    hashtab_iter_free(iter);
}

// An element without text gives an empty string, so callers need not tell the two apart. The text
// from the XML library is a copy to be freed here.
std::string element_text(const jx_xml *element)
{
    char *text = jx_xml_text(element);
    std::string out = text ? text : "";
    jx_free(text);
    return out;
}

// explicit_bzero is used because a plain memset before the string is dropped may be optimised
// away. It covers the current size, so it has to run before clear.
void wipe(std::string &secret)
{
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// A clear or scrambled password element and the markup that takes its
// place in the file: the user's hash, or nothing.  too_long: a clear
// password that cannot be stored, told on the console with its line.
struct password_edit {
    // Borrowed from the parsed tree, which must outlive the edits: their offsets into the file
    // text are read from it later.
    const jx_xml *element;
    std::string markup;
    bool too_long = false;
};

// Builds a record from the direct children of one user element; the caller owns it, and its name
// is null if no name element was found. Edits collects what must be replaced in the file text, and
// hash_at receives the offset of a password_hash element that counted. Unknown tags are passed
// over. For name and full name the first element wins, for number and id the last.
user_object *read_user(const jx_xml *element, std::vector<password_edit> *edits, long long *hash_at = nullptr)
{
    user_object *user = user_object_new(nullptr, nullptr);
    // The first password element of a user wins, even an empty one.
    bool password_seen = false;
    for (jx_xml *child = jx_xml_first_element(element); child; child = jx_xml_next_element(child)) {
        std::string_view tag = child->name;
        if (tag == "name") {
            if (!user->name) {
                std::string name = element_text(child);
                // The name "root" becomes "admin" while reading, as does the right "root" below,
                // so the rest of the code need test for one spelling only.
                user->name = jx_strdup(name == "root" ? "admin" : name.c_str());
            }
        } else if (tag == "full_name") {
            if (!user->full_name)
                user->full_name = jx_strdup(element_text(child).c_str());
        } else if (tag == "password_hash") {
            if (!password_seen) {
                password_seen = true;
                std::string hash = element_text(child);
                // An empty element becomes null, the mark of a user without a password. It still
                // counts as seen, so a clear password further down is not taken up.
                replace_text(user->password_hash, hash.empty() ? nullptr : hash.c_str());
                user->password_code = next_password_code();
                if (hash_at)
                    *hash_at = child->source_begin;
            }
        } else if (tag == "xpassword" || tag == "password") {
            // Older files: a scrambled or a clear password, hashed at once;
            // one that does not count leaves the file all the same.
            std::string markup;
            bool too_long = false;
            if (!password_seen) {
                password_seen = true;
                std::string password = element_text(child);
                if (tag == "xpassword") {
                    if (password.size() > 63)
                        password.resize(63);
                    // The extra byte is a terminating null that is unscrambled along with the
                    // text. The result may end earlier, so the string is then cut at its first
                    // null byte. A text of 70 bytes is first cut to 63 and handed over as 64.
                    password.resize(password.size() + 1);
                    unscramble_code(password.data(), password.size());
                    password.resize(std::strlen(password.c_str()));
                }
                // One too long to store leaves the user without a password.
                too_long = password.size() > USER_PASSWORD_MAX;
                user_set_password(user, password.c_str());
                wipe(password);
                // The hash goes into the markup unescaped, which works because crypt hashes of the
                // two prefixes in use hold no characters special to XML.
                markup = user->password_hash
                             ? std::string("<password_hash>") + user->password_hash + "</password_hash>"
                             : "<password_hash/>";
            }
            // Added even when an earlier password already won. The markup is then empty, so the
            // element simply disappears: with a password_hash followed by a password element, the
            // hash stays and the clear text goes.
            edits->push_back({child, markup, too_long});
        } else if (tag == "user_id") {
            char *id = jx_xml_text(child);
            if (id)
                user_set_id(user, id);
            jx_free(id);
        } else if (tag == "number") {
            user->number = std::atoi(element_text(child).c_str());
        } else if (tag == "right") {
            const char *name = jx_xml_attr(child, "name");
            char *value = jx_xml_text(child);
            if (name && value)
                variables_set(user->rights, std::strcmp(name, "root") == 0 ? "admin" : name, value);
            jx_free(value);
        } else if (tag == "setting") {
            const char *key = jx_xml_attr(child, "key");
            char *value = jx_xml_text(child);
            if (key && value)
                variables_set(user->settings, key, value);
            jx_free(value);
        }
    }
    return user;
}

bool is_password_element(const jx_xml *element)
{
    return std::strcmp(element->name, "password") == 0 || std::strcmp(element->name, "xpassword") == 0;
}

// Whether a "user" element anywhere below holds a clear or scrambled
// password.
bool clear_password_below(const jx_xml *element)
{
    for (jx_xml *child = jx_xml_first_element(element); child; child = jx_xml_next_element(child)) {
        // The test is on the parent, so a password element directly under something other than a
        // user does not count.
        if (std::strcmp(element->name, "user") == 0 && is_password_element(child))
            return true;
        if (clear_password_below(child))
            return true;
    }
    return false;
}

// The line of the file a byte offset lies on, counted from 1.
unsigned long line_of(const char *data, long long offset)
{
    return 1 + static_cast<unsigned long>(std::count(data, data + std::max(offset, 0LL), '\n'));
}

// Tells the console of each password of edits[first...] too long to store:
// its user (none: the element is not read as a user) has no password.
void tell_too_long(const char *path, const char *data, const std::vector<password_edit> &edits,
                   std::size_t first, const char *user)
{
    // Starting at first keeps earlier users' edits out of it: the caller notes the size of the
    // list before read_user and passes it here. The data must still be the unwiped file text, as
    // the line number is counted in it.
    for (std::size_t i = first; i < edits.size(); ++i) {
        if (!edits[i].too_long)
            continue;
        char line[400];
        const unsigned long at = line_of(data, edits[i].element->source_begin);
        if (user)
            std::snprintf(line, sizeof line,
                          "%s:%lu: the password of user \"%.64s\" is longer than %zu bytes and cannot be "
                          "stored; the user cannot log in until a password is set on the users page",
                          path, at, user, USER_PASSWORD_MAX);
        else
            std::snprintf(line, sizeof line,
                          "%s:%lu: a password longer than %zu bytes cannot be stored; it is removed", path,
                          at, USER_PASSWORD_MAX);
        jx_console_print_always(line);
    }
}

// "user" elements below another element than the root are no users, but
// their clear passwords leave the file as those of users do: hashed, or
// removed where the element has no name.
void read_nested_users(const char *path, const char *data, const jx_xml *element, bool root,
                       std::vector<password_edit> *edits)
{
    for (jx_xml *child = jx_xml_first_element(element); child; child = jx_xml_next_element(child)) {
        // Direct children of the root have been read by user_manager_load already and would get
        // second edits here; they are skipped but still searched for users further down.
        if (!root && std::strcmp(child->name, "user") == 0) {
            const std::size_t first_edit = edits->size();
            user_object *user = read_user(child, edits);
            if (!user->name)
                for (std::size_t i = first_edit; i < edits->size(); ++i)
                    (*edits)[i].markup.clear();
            tell_too_long(path, data, *edits, first_edit, nullptr);
            // The record served only to produce the edits. Their markup is a copy of the hash, so
            // it outlives the record.
            user_object_free(user);
        }
        read_nested_users(path, data, child, false, edits);
    }
}

// The file's text with only the password elements replaced: its
// declaration, encoding, comments, layout and whatever the table does not
// hold stay byte for byte.  Empty when that cannot be done: the text is not
// in an encoding that writes the hash's ASCII as it is (UTF-16 holds zero
// bytes), or the result would not read back as the same users.
std::string with_passwords_replaced(const char *data, std::size_t length, std::vector<password_edit> edits)
{
    // Elements that come from an entity have no place of their own in the
    // text (and their password would stay in the entity's declaration).
    if (std::memchr(data, '\0', length) ||
        std::string_view(data, length).find("<!DOCTYPE") != std::string_view::npos)
        return {};
    // The edits arrive out of order, users of the root first and nested ones after them, but the
    // copying below moves through the text once from front to back. The list is passed by value,
    // so the caller's order is untouched.
    std::sort(edits.begin(), edits.end(), [](const password_edit &a, const password_edit &b) {
        return a.element->source_begin < b.element->source_begin;
    });
    std::string out;
    long long done = 0;
    // Copies the text between the last replaced element and this one, then the markup. In
    // "<user><password>x</password></user>" the element spans offsets 6 to 28: the first 6 bytes
    // are copied, the markup follows, and copying resumes at 28.
    for (const password_edit &edit : edits) {
        const long long begin = edit.element->source_begin;
        const long long end = edit.element->source_end;
        // Refuses an element that overlaps the one before it, runs backwards or reaches past the
        // text. Without this the lengths below could turn negative and wrap to huge sizes.
        if (begin < done || end < begin || end > static_cast<long long>(length))
            return {};
        out.append(data + done, static_cast<std::size_t>(begin - done));
        out += edit.markup;
        done = end;
    }
    out.append(data + done, length - static_cast<std::size_t>(done));
    // The result is parsed again before anyone writes it, so a text that no longer parses or still
    // holds a clear password in a user is dropped instead of replacing the file.
    jx_xml *check = jx_xml_parse(out.data(), out.size(), nullptr, 0);
    if (!check)
        return {};
    const bool clear_left = clear_password_below(check);
    jx_xml_free(check);
    return clear_left ? std::string() : out;
}

// Writes one child per entry, for example a right "phone" with value "*" as <right
// name="phone">*</right>. Tag and attribute names must match those read_user looks for.
void write_variables(jx_xml *parent, const char *tag, const char *attribute, variables *store)
{
    hashtab_iter *iter = variables_iter_new(store);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(iter)))
        jx_xml_set_attr(jx_xml_new(parent, tag, safestring_cstr(kv->value)), attribute, kv->key);
    hashtab_iter_free(iter);
}

std::string generate_password()
{
    // The characters l, I, O, 0 and 1 are left out, as they are easily confused when the password
    // is copied from the console.
    static constexpr char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    constexpr unsigned alphabet_size = sizeof alphabet - 1;
    // Rejection keeps every character equally likely.
    constexpr unsigned limit = 256 / alphabet_size * alphabet_size;
    std::string password;
    while (password.size() < generated_password_length) {
        unsigned char pool[32];
        random_bytes_into(pool, sizeof pool);
        for (unsigned char b : pool)
            if (b < limit && password.size() < generated_password_length)
                password += alphabet[b % alphabet_size];
        explicit_bzero(pool, sizeof pool);
    }
    return password;
}

// Puts "admin" first, other named users next and records without a name last. user_greater
// compares names only within the middle group, so it never passes a null name to strcasecmp.
int sort_rank(const user_object *user)
{
    if (!user->name)
        return 2;
    return std::strcmp(user->name, "admin") == 0 ? 0 : 1;
}

int user_greater(const jx_list *a, const jx_list *b, void *)
{
    // The cast from link to node requires link to be the first member of user_list_node. Freeing
    // the list relies on the same layout.
    const user_object *ua = reinterpret_cast<const user_list_node *>(a)->user;
    const user_object *ub = reinterpret_cast<const user_list_node *>(b)->user;
    int ra = sort_rank(ua);
    int rb = sort_rank(ub);
    if (ra != rb)
        return ra > rb;
    if (ra != 1)
        return 0;
    return strcasecmp(ua->name, ub->name) > 0;
}

} // namespace

user_manager *web_users = nullptr;

// Only the table and the path are set, so the remaining fields rely on jx_new handing out cleared
// memory. With a null path the manager works in memory alone: load and save both return 0.
user_manager *user_manager_new(const char *path)
{
    user_manager *manager = jx_new(user_manager);
    manager->users = hashtab_new(user_buckets, &user_descriptor);
    manager->path = path ? jx_strdup(path) : nullptr;
    return manager;
}

void user_manager_free(user_manager *manager)
{
    if (!manager)
        return;
    hashtab_free(manager->users);
    jx_free(manager->path);
    jx_free(manager);
}

void user_manager_set_path(user_manager *manager, const char *path)
{
    JX_ASSERT(manager);
    replace_text(manager->path, path);
}

int user_manager_highest_number(user_manager *manager)
{
    JX_ASSERT(manager);
    return manager->highest_number;
}

// The table owns the new record; the caller gets a lent pointer. The name is not checked for being
// in use. The number is one above highest_number, which user_manager_sorted_list recomputes.
user_object *user_manager_add(user_manager *manager, const char *name, const char *full_name)
{
    JX_ASSERT(manager);
    user_object *user = user_object_new(name, full_name);
    user->number = manager->highest_number + 1;
    // The insert is the argument of the assertion, so the macro has to evaluate it in every build.
    JX_ASSERT(hashtab_insert(manager->users, user));
    return user;
}

user_object *user_manager_find(user_manager *manager, const char *name)
{
    JX_ASSERT(manager);
    return name ? find_by_name(manager, name) : nullptr;
}

// The table is keyed by name, so this walks through the records until an id matches. The break
// leaves the iterator midway, and it is freed after the loop in either case.
user_object *user_manager_find_by_id(user_manager *manager, const char *user_id)
{
    JX_ASSERT(manager);
    if (!user_id)
        return nullptr;
    user_object *found = nullptr;
    hashtab_iter *iter = hashtab_iter_new(manager->users);
    while (auto *user = static_cast<user_object *>(hashtab_iter_next(iter))) {
        if (std::strcmp(user->user_id, user_id) == 0) {
            found = user;
            break;
        }
    }
    hashtab_iter_free(iter);
    return found;
}

// Works by name, so where several records share it, it cannot choose which one goes.
// user_manager_purge_deleted takes out marked records by address instead.
void user_manager_remove(user_manager *manager, const char *name)
{
    JX_ASSERT(manager);
    if (!name)
        return;
    user_object probe{};
    probe.name = const_cast<char *>(name);
    hashtab_remove(manager->users, &probe);
}

hashtab_iter *user_manager_iter_new(user_manager *manager)
{
    JX_ASSERT(manager);
    return hashtab_iter_new(manager->users);
}

// Returns 0 when there is no path or writing fails. The XML is built from the table alone, so
// comments and unknown elements of an existing file are lost. Records marked deleted are written
// like the others until they are purged.
int user_manager_save(user_manager *manager)
{
    JX_ASSERT(manager);
    if (!manager->path)
        return 0;
    jx_xml *root = jx_xml_new(nullptr, "users", nullptr);
    hashtab_iter *iter = hashtab_iter_new(manager->users);
    while (auto *user = static_cast<user_object *>(hashtab_iter_next(iter))) {
        jx_xml *element = jx_xml_new(root, "user", nullptr);
        jx_xml_new(element, "name", user->name ? user->name : "");
        if (user->full_name)
            jx_xml_new(element, "full_name", user->full_name);
        if (user->password_hash)
            jx_xml_new(element, "password_hash", user->password_hash);
        jx_xml_new(element, "number", std::to_string(user->number).c_str());
        jx_xml_new(element, "user_id", user->user_id);
        write_variables(element, "right", "name", user->rights);
        write_variables(element, "setting", "key", user->settings);
    }
    hashtab_iter_free(iter);
    // The file holds password hashes, so its mode gives access to the owner only. UTF-8 is asked
    // for when the loaded file declared it; otherwise the XML writer decides.
    int saved = jx_xml_save_file_in(root, manager->path, 0600, manager->write_utf8 ? "UTF-8" : nullptr);
    jx_xml_free(root);
    // A failed write leaves the flag set, so the changes still count as not stored.
    manager->unsaved = saved ? 0 : 1;
    return saved;
}

// Returns 1 once the file has been parsed, even if writing the hashed passwords back fails, and 0
// without a path or a readable file. Records are added to what the table holds already. Damage
// receives a reason only when the file exists but cannot be used; for a missing file it stays
// empty.
int user_manager_load(user_manager *manager, char *damage, std::size_t damage_size)
{
    JX_ASSERT(manager);
    if (damage && damage_size > 0)
        damage[0] = '\0';
    if (!manager->path)
        return 0;
    char error[256] = "";
    std::size_t length = 0;
    char *data = jx_xml_read_file(manager->path, &length, error, sizeof error);
    jx_xml *root = data ? jx_xml_parse(data, length, error, sizeof error) : nullptr;
    if (!root) {
        jx_free(data);
        // A missing file is a first start; anything else is damage.
        if (damage && damage_size > 0 && access(manager->path, F_OK) == 0)
            std::snprintf(damage, damage_size, "%s", error[0] ? error : "cannot be read");
        return 0;
    }
    char *declared = jx_xml_declared_encoding(data, length);
    // Remembered for user_manager_save, so that a file declared as UTF-8 is asked for in UTF-8
    // again.
    manager->write_utf8 = declared && strcasecmp(declared, "UTF-8") == 0;
    jx_free(declared);
    // Clear or scrambled passwords of older files are hashed as they are
    // read, and the file is written again at once: only hashes stay on
    // disk, and a hash (with its salt, which device cookies are bound to)
    // stays the same from one start to the next.
    std::vector<password_edit> edits;
    for (jx_xml *element = jx_xml_first_element(root); element; element = jx_xml_next_element(element)) {
        if (std::strcmp(element->name, "user") != 0)
            continue;
        const std::size_t first_edit = edits.size();
        // Falls back to the start of the user element, so a message has a line even when no
        // password_hash element was read.
        long long hash_at = element->source_begin;
        user_object *user = read_user(element, &edits, &hash_at);
        if (!user->name) {
            // Not a user, but no clear password stays in the file.
            for (std::size_t i = first_edit; i < edits.size(); ++i)
                edits[i].markup.clear();
            tell_too_long(manager->path, data, edits, first_edit, nullptr);
            user_object_free(user);
            continue;
        }
        tell_too_long(manager->path, data, edits, first_edit, user->name);
        // A user without any hash is judged checkable, so having no password draws no message
        // here.
        const crypt_hash_judgement judged = user->password_hash
                                                ? crypt_hash_judge(user->password_hash)
                                                : crypt_hash_judgement{crypt_hash_verdict::checkable, 0};
        if (judged.kind == crypt_hash_verdict::malformed || judged.kind == crypt_hash_verdict::too_costly) {
            // Kept as it is (the file is not changed), but no password matches it.
            char why[160];
            if (judged.kind == crypt_hash_verdict::malformed)
                std::snprintf(why, sizeof why, "is not one this server can check");
            else
                std::snprintf(
                    why, sizeof why,
                    "would take about %.0f s a check here, more than the %.0f s this server gives one",
                    std::min(judged.seconds, 1e12), CRYPT_HASH_SECONDS_MAX);
            char line[500];
            std::snprintf(line, sizeof line,
                          "%s:%lu: the password hash of user \"%.64s\" %s; "
                          "every log-in of the user is refused until a password is set on the users page",
                          manager->path, line_of(data, hash_at), user->name, why);
            jx_console_print_always(line);
        }
        JX_ASSERT(hashtab_insert(manager->users, user));
        if (user->number > manager->highest_number)
            manager->highest_number = user->number + 1;
    }
    // Has to run while the root and the file text are still there, and before the edits are
    // applied, since it adds its own.
    read_nested_users(manager->path, data, root, true, &edits);
    if (!edits.empty()) {
        // Only the password elements change; a file whose text cannot be
        // changed so is written from the table.
        std::string text = with_passwords_replaced(data, length, edits);
        // An empty text means the replacement was refused, and the file is then written from the
        // table, which loses its comments and layout but also its clear passwords.
        const bool saved = !text.empty()
                               ? jx_path_write_file(manager->path, text.data(), text.size(), 0600) != 0
                               : user_manager_save(manager) != 0;
        // The raw file text still holds the clear passwords at this point. Nothing may read it
        // after this; line numbers were worked out before.
        explicit_bzero(data, length);
        std::string line = std::string(manager->path) +
                           (saved ? ": clear passwords replaced by their hashes"
                                  : ": cannot be written with the clear passwords replaced by their hashes");
        jx_console_print_always(line.c_str());
        jx_console_flush();
        if (!saved)
            log_message("user_manager: cannot write %s with the passwords hashed\n", manager->path);
    }
    // Freed only now because the edits point to elements of this tree.
    jx_xml_free(root);
    jx_free(data);
    return 1;
}

// Returns null and changes nothing if there is a user already or the given password is too long.
// Otherwise the admin stays in the table even when saving fails; a given password is then not
// printed, as the caller knows it.
user_object *user_manager_create_first_admin(user_manager *manager, const char *password)
{
    JX_ASSERT(manager);
    if (hashtab_count(manager->users) > 0 || (password && std::strlen(password) > USER_PASSWORD_MAX))
        return nullptr;
    user_object *admin = user_manager_add(manager, "admin", "Administrator");
    // The value "*" is what user_right_list_has takes as holding every member.
    variables_set(admin->rights, "phone", "*");
    variables_set(admin->rights, "admin", "1");
    if (password && *password) {
        user_set_password(admin, password);
        user_manager_save(manager);
        return admin;
    }
    // Shown once so that the operator can log in; only the hash is kept.
    // Shown only once stored: a password no file keeps belongs to nobody
    // at the next start.
    std::string generated = generate_password();
    const bool set = user_set_password(admin, generated.c_str()) != 0;
    // The save comes first in the condition, so the new user is stored whether or not hashing
    // worked, and the password is printed only when both did.
    if (user_manager_save(manager) && set) {
        std::printf("Generated password of user \"admin\": %s\n", generated.c_str());
        std::fflush(stdout);
    }
    wipe(generated);
    return admin;
}

// An unknown name and a wrong password give the same null. Only the result 1 counts as a match;
// other values are refused.
user_object *user_manager_check_login(user_manager *manager, const char *name, const char *password)
{
    JX_ASSERT(manager);
    user_object *user = user_manager_find(manager, name);
    if (!user || crypt_password_matches(user->password_hash, password) != 1)
        return nullptr;
    return user;
}

// Returns the session's user only while id and password code both match the record. If the session
// holds code 7 and a new password raises the user's code to 9, the session no longer counts. The
// id guards against another user who has since taken the same name, and a user whose password was
// removed is refused as well.
user_object *user_of_session(user_manager *manager, session_object *session)
{
    JX_ASSERT(manager && session);
    const char *name = variables_get(session->vars, "user");
    // A password only the log-in gate checks (user_session_verified takes
    // its outcome): until then nobody is logged in, and the password stays
    // for that check.
    if (variables_get_ss(session->vars, "password"))
        return nullptr;
    if (!session->auth_user_id)
        return nullptr;
    user_object *user = user_manager_find(manager, name);
    if (!user || std::strcmp(user->user_id, session->auth_user_id) != 0 ||
        user->password_code != session->auth_password_code || !user->password_hash)
        return nullptr;
    return user;
}

// Records the outcome of a password check; a null user logs the session out. The password is
// zeroed and removed either way, which also unblocks user_of_session, as that refuses while a
// password is present.
void user_session_verified(session_object *session, const user_object *user)
{
    JX_ASSERT(session);
    if (safestring *password = variables_get_ss(session->vars, "password")) {
        safestring_zero(password);
        variables_remove(session->vars, "password");
    }
    jx_free(session->auth_user_id);
    session->auth_user_id = user ? jx_strdup(user->user_id) : nullptr;
    session->auth_password_code = user ? user->password_code : 0;
}

// The nodes belong to the caller, who releases them with user_manager_free_list; the users stay
// with the table, so the list must not be used once one of them is freed. Resetting the head
// forgets what it held, so an earlier list has to be freed first.
void user_manager_sorted_list(user_manager *manager, jx_list *head)
{
    JX_ASSERT(manager && head);
    jx_list_reset(head);
    int highest = 0;
    hashtab_iter *iter = hashtab_iter_new(manager->users);
    while (auto *user = static_cast<user_object *>(hashtab_iter_next(iter))) {
        user_list_node *node = jx_new(user_list_node);
        node->user = user;
        jx_list_link_before(head, &node->link);
        highest = std::max(highest, user->number);
    }
    hashtab_iter_free(iter);
    // Recomputed from scratch, so it can also fall: with numbers 1, 2 and 5 it is 5, and once user
    // 5 is purged the next call makes it 2 and user_manager_add hands out 3.
    manager->highest_number = highest;
    jx_list_sort(head, user_greater, nullptr);
}

void user_manager_free_list(jx_list *head)
{
    JX_ASSERT(head);
    while (!jx_list_empty(head))
        jx_free(jx_list_unlink(head->next));
}

// Returns 1 only if the name changed; null, the same name or a record not in this table gives 0.
// The bucket follows from the name, so the record leaves the table before the change and is
// inserted again after it. Other users with the new name are not looked for.
int user_manager_rename(user_manager *manager, user_object *user, const char *name)
{
    JX_ASSERT(manager && user);
    JX_ASSERT(user->name);
    if (!name || std::strcmp(name, user->name) == 0)
        return 0;
    if (!unlink_user(manager, user))
        return 0;
    replace_text(user->name, name);
    JX_ASSERT(hashtab_insert(manager->users, user));
    return 1;
}

void user_manager_purge_deleted(user_manager *manager)
{
    JX_ASSERT(manager);
    // Records are collected first and removed after the walk, because taking them out during it
    // would change the table under the iterator.
    std::vector<user_object *> doomed;
    hashtab_iter *iter = hashtab_iter_new(manager->users);
    while (auto *user = static_cast<user_object *>(hashtab_iter_next(iter)))
        if (user->deleted)
            doomed.push_back(user);
    hashtab_iter_free(iter);
    // Unlinking goes by address, so of two users with the same name just the marked one is freed.
    for (user_object *user : doomed)
        if (unlink_user(manager, user))
            user_object_free(user);
}

// Gives a record that belongs to no table yet, with a random id of 32 digits, no password and
// empty stores. Password hash, number and deleted mark are not assigned and rely on jx_new
// clearing the memory.
user_object *user_object_new(const char *name, const char *full_name)
{
    user_object *user = jx_new(user_object);
    char id[user_id_length + 1];
    user->user_id = jx_strdup(random_digits(id, user_id_length));
    user->name = name ? jx_strdup(name) : nullptr;
    user->full_name = full_name ? jx_strdup(full_name) : nullptr;
    user->password_code = next_password_code();
    user->rights = variables_new();
    user->settings = variables_new();
    return user;
}

// The copy belongs to the caller and is in no table. It keeps the id and password code of the
// original instead of the fresh ones from user_object_new, so a session bound to the original also
// matches the copy if that takes its place.
user_object *user_object_clone(const user_object *user)
{
    JX_ASSERT(user);
    user_object *copy = user_object_new(user->name, user->full_name);
    user_set_id(copy, user->user_id);
    copy->password_hash = user->password_hash ? jx_strdup(user->password_hash) : nullptr;
    copy->password_code = user->password_code;
    copy_variables(copy->rights, user->rights);
    copy_variables(copy->settings, user->settings);
    copy->number = user->number;
    copy->deleted = user->deleted;
    return copy;
}

void user_object_free(user_object *user)
{
    if (!user)
        return;
    jx_free(user->user_id);
    jx_free(user->name);
    jx_free(user->full_name);
    jx_free(user->password_hash);
    variables_free(user->rights);
    variables_free(user->settings);
    jx_free(user);
}

// Adds up the bytes of keys and values without terminators or overhead: a single setting "lang"
// with value "en" gives 6. A null value counts as 0.
std::size_t user_settings_size(const user_object *user)
{
    JX_ASSERT(user);
    std::size_t total = 0;
    hashtab_iter *iter = variables_iter_new(user->settings);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(iter)))
        total += std::strlen(kv->key) + (kv->value ? kv->value->length : 0);
    hashtab_iter_free(iter);
    return total;
}

// Null means the right is not held. A holder of the right "admin" gets "" for one he lacks, so
// callers testing for null let him through, while those reading the value find no members in it.
// The name "admin" alone is not enough here, unlike in user_is_admin.
const char *user_right(user_object *user, const char *right)
{
    if (!user || !right)
        return nullptr;
    const char *value = variables_get(user->rights, right);
    if (!value && variables_get(user->rights, "admin"))
        return "";
    return value;
}

const char *user_right_plain(user_object *user, const char *right)
{
    if (!user || !right)
        return nullptr;
    return variables_get(user->rights, right);
}

int user_right_list_has(user_object *user, const char *right, const char *member)
{
    const char *value = user_right(user, right);
    if (!value || !member)
        return 0;
    // "*" holds every member: the extensions of an administrator made so,
    // which stay his when the right "admin" is taken away.
    if (std::strcmp(value, "*") == 0)
        return 1;
    // "#member#" within 127 characters: a longer member is cut, never the marks.
    std::string needle = "#";
    needle.append(member, std::min<std::size_t>(std::strlen(member), 125));
    needle += '#';
    return std::strstr(value, needle.c_str()) ? 1 : 0;
}

int user_right_list_has_value(user_object *user, const char *right, int value)
{
    return user_right_list_has(user, right, std::to_string(value).c_str());
}

// Adds to the list test that an administrator, by name or by right, passes for whatever member is
// asked for, even when his list is empty or missing.
int user_right_has_text(user_object *user, const char *right, const char *member)
{
    if (!user)
        return 0;
    if (user_is_admin(user))
        return 1;
    return user_right_list_has(user, right, member);
}

int user_right_has_value(user_object *user, const char *right, int value)
{
    return user_right_has_text(user, right, std::to_string(value).c_str());
}

// Either the name "admin" or the presence of the right "admin" is enough. The right's value is not
// looked at, so even "0" counts.
int user_is_admin(const user_object *user)
{
    if (!user)
        return 0;
    if (user->name && std::strcmp(user->name, "admin") == 0)
        return 1;
    return variables_get(user->rights, "admin") ? 1 : 0;
}

const char *user_name(const user_object *user)
{
    return user ? user->name : nullptr;
}
const char *user_id_text(const user_object *user)
{
    return user ? user->user_id : nullptr;
}
const char *user_full_name(const user_object *user)
{
    return user ? user->full_name : nullptr;
}

// Returns the hash, not a clear password, and "" instead of null when there is none. The pointer
// stays valid only until the password is next changed or the user freed.
const char *user_password(const user_object *user)
{
    return user && user->password_hash ? user->password_hash : "";
}

int user_check_password(const user_object *user, const char *password)
{
    return user && crypt_password_matches(user->password_hash, password) == 1 ? 1 : 0;
}

// Null or an empty password removes the hash and succeeds, leaving the user without a log-in. If
// hashing fails, 0 is returned and the old hash and code stay, so existing sessions go on. A
// success always takes a new code, which ends sessions bound to the old one.
int user_set_password(user_object *user, const char *password)
{
    JX_ASSERT(user);
    char *hash = nullptr;
    if (password && *password) {
        hash = hash_password(password);
        if (!hash)
            return 0;
    }
    jx_free(user->password_hash);
    user->password_hash = hash;
    user->password_code = next_password_code();
    return 1;
}

void user_set_id(user_object *user, const char *user_id)
{
    JX_ASSERT(user);
    // A user always has an id; none keeps the current one.
    if (user_id)
        replace_text(user->user_id, user_id);
}

// Changes the field alone. A record in a table sits in the bucket of its old name, so there the
// name is changed through user_manager_rename, which moves it.
void user_set_name(user_object *user, const char *name)
{
    JX_ASSERT(user);
    replace_text(user->name, name);
}

void user_set_full_name(user_object *user, const char *full_name)
{
    JX_ASSERT(user);
    replace_text(user->full_name, full_name);
}
