/*
 * Saves a configuration pool as a text header followed by binary element records, and reads it
 * back. Writes go through a small collector that remembers a failure, and the path versions fill a
 * temporary file that replaces the old one only after flush, sync and close have succeeded.
 * Reading first parses the header, then gathers the elements outside the pool, and touches the
 * pool's content only once the last counted record is accepted. Extra-data files are likewise
 * checked completely before a text is attached. Writer and reader must agree on field order and on
 * numbers being stored low byte first.
 */
#include "server/pbxdata/pool_file.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/scron.h"
#include "server/pbxdata/pbx_info.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr char writer_text[] = "3.3.20 UNIX Type: Linux";
// cfgp_read_extra accepts only version 1 from this line, so the number here and the check there
// must change together.
constexpr char extra_first_line[] = "RI-Dir web\tFV1\textra-data\n";

// Collects write failures so that one check at the end reports them all.
struct writer {
    std::FILE *file;
    // Only ever changed to false, so an early failure is still seen after later writes succeed.
    bool ok = true;

    void bytes(const void *data, std::size_t count)
    {
        // A count of 0 is a success and never looks at data, so empty fields need no special case.
        if (count && std::fwrite(data, 1, count, file) != count)
            ok = false;
    }
    void byte(int value)
    {
        if (std::fputc(value & 0xFF, file) == EOF)
            ok = false;
    }
    // Low byte first, as read_word expects: 0x1234 goes out as 0x34, 0x12. byte() masks off the
    // higher bits.
    void word(unsigned value)
    {
        byte(static_cast<int>(value));
        byte(static_cast<int>(value >> 8));
    }
    void text(const char *t) { bytes(t, std::strlen(t)); }
    // A text line; an embedded line break would end the line early and
    // make the file unreadable, so the text stops there.
    void line(const char *t)
    {
        bytes(t, std::strcspn(t, "\n"));
        byte('\n');
    }
    void number_line(long value)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%li\n", value);
        text(buffer);
    }
    // A block with a 16-bit length; longer data is cut so that the length fits.
    void block(const void *data, std::size_t count)
    {
        // 70000 bytes, for example, become the length 65535 and that many bytes.
        if (count > 0xFFFF)
            count = 0xFFFF;
        word(static_cast<unsigned>(count));
        bytes(data, count);
    }
};

// fgets with the caller's limit of size - 1 characters; false at the end
// of the file before any character.
bool read_line(std::FILE *file, char *buffer, int size)
{
    if (size < 2)
        return false;
    return std::fgets(buffer, size, file) != nullptr;
}

bool read_bytes(std::FILE *file, void *buffer, std::size_t count)
{
    // A count of 0 succeeds, so elements without data and empty extra texts pass.
    return std::fread(buffer, 1, count, file) == count;
}

int read_byte(std::FILE *file)
{
    return std::fgetc(file);
}

bool read_word(std::FILE *file, unsigned *value)
{
    // Both bytes are fetched before the check, and *value is set only when both exist: 0x34, 0x12
    // gives 0x1234.
    const int lo = std::fgetc(file);
    const int hi = std::fgetc(file);
    if (lo == EOF || hi == EOF)
        return false;
    *value = static_cast<unsigned>(lo | (hi << 8));
    return true;
}

// A 16-bit length and that many bytes, appended to out when given.
bool read_block(std::FILE *file, safestring *out)
{
    unsigned length = 0;
    if (!read_word(file, &length))
        return false;
    if (length == 0)
        return true;
    std::vector<char> data(length);
    if (!read_bytes(file, data.data(), length))
        return false;
    // Without out the bytes have still been consumed, so the file stands at the next field.
    if (out)
        safestring_append_bytes(out, data.data(), length);
    return true;
}

// The format version of a first line "RI-Dir...\tFV<n>...": -1 without a
// TAB, -2 when it does not begin with "RI-Dir".
int first_line_version(char *line)
{
    // The first TAB is overwritten with 0, so afterwards the caller's buffer holds only the text
    // before it. cfgp_read relies on that part when it looks for the other program's name.
    char *tab = std::strchr(line, '\t');
    if (!tab)
        return -1;
    *tab = 0;
    if (std::strncmp(line, "RI-Dir", 6) != 0)
        return -2;
    // Skips up to two characters without passing the end of the text. "FV13" followed by a TAB
    // gives 13; a text without a number gives 0, which both readers refuse.
    const char *after = tab + 1;
    for (int i = 0; i < 2 && *after; ++i)
        ++after;
    // Clamped, so that a number too large for an int still reads as a newer
    // format and a negative one as an older one instead of as an error code.
    const long version = std::strtol(after, nullptr, 10);
    return static_cast<int>(std::clamp<long>(version, 0, INT_MAX));
}

// Writes through a temporary file beside path and renames it into place.
int write_replacing(const char *path, cfg_pool *pool, int (*write)(cfg_pool *, std::FILE *))
{
    JX_ASSERT(path && pool);
    // The same directory keeps the rename within one file system, where it swaps the file in one
    // step. mkostemp fills in the X characters in temp itself, so temp is the real name for the
    // later unlink and rename.
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return 0;
    fchmod(fd, 0600);
    std::FILE *file = fdopen(fd, "wb");
    if (!file) {
        // Until fdopen succeeds the descriptor has to be closed by hand; afterwards fclose does
        // it.
        close(fd);
        unlink(temp.c_str());
        return 0;
    }
    // Each call stands before "&& ok", so it runs even after an earlier failure and the stream is
    // closed in every case. The flush must come before fsync, which knows nothing of bytes still
    // in the stdio buffer, and the sync before the rename, so that path does not name content that
    // has yet to reach the disk.
    bool ok = write(pool, file) == 1;
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}

// One record of an extra-data file, kept until the whole file has been checked.
struct extra_record {
    int ogrp;
    int ugrp;
    int index;
    std::string text;
};

} // namespace

// The fields must leave in exactly the order cfgp_read_header takes them. A result of 1 covers
// what stdio accepted; buffered bytes can still fail later, which is why write_replacing also
// checks the flush and the close.
int cfgp_write(cfg_pool *pool, std::FILE *file)
{
    JX_ASSERT(pool && file);
    writer w{file};
    char first[32];
    std::snprintf(first, sizeof first, "RI-Dir web\tFV%i\t\t\t\n", POOL_FILE_VERSION);
    w.text(first);
    w.number_line(65535);
    // One byte longer than the field, so an id that fills it completely still ends with a 0.
    char model[sizeof pool->model_id + 1] = {};
    std::memcpy(model, pool->model_id, sizeof pool->model_id);
    w.line(model);
    char firmware[16];
    std::snprintf(firmware, sizeof firmware, "%i|%i\n", pool->fw_major, pool->fw_minor);
    w.text(firmware);
    // The count is stored in one byte and bounds the loop over module_ids, so it is held between 0
    // and the number of slots.
    int modules = pool->module_count;
    if (modules < 0)
        modules = 0;
    if (modules > CFGP_MODULE_SLOTS)
        modules = CFGP_MODULE_SLOTS;
    w.byte(modules);
    // A negative id keeps its bit pattern: -1 is written as 0xFF, 0xFF, and the cast to 16 bits in
    // cfgp_read_header makes it -1 again.
    for (int i = 0; i < modules; ++i)
        w.word(static_cast<std::uint16_t>(pool->module_ids[i]));
    w.byte('\n');
    // The reader takes exactly this many records, so the number must match what the iteration
    // below yields.
    w.number_line(cfgp_count(pool));
    w.line(cfgp_remote_number(pool));
    w.block(safestring_cstr(pool->description_text), pool->description_text->length);
    safestring *version = safestring_new(64, 64);
    pbx_version_text(pool, version);
    w.block(safestring_cstr(version), version->length);
    safestring_free(version);
    w.block(writer_text, std::strlen(writer_text));

    cfgp_iter it = cfgp_iterate(pool);
    while (const cfg_data *e = cfgp_iter_next(&it)) {
        // The marker tells the reader whether an extra part follows the data. An element with 3
        // data bytes takes 6 + 3 + 1 = 10 bytes; a 5-character extra text adds its '|', its length
        // byte and the text, giving 17.
        const bool with_extra = e->extra && e->extra_length > 0;
        std::uint8_t head[6] = {static_cast<std::uint8_t>(with_extra ? '$' : '|'),
                                e->ogrp,
                                e->ugrp,
                                static_cast<std::uint8_t>(e->index),
                                static_cast<std::uint8_t>(e->index >> 8),
                                e->dl};
        w.bytes(head, sizeof head);
        w.bytes(cfgdata_bytes(e), e->dl);
        if (with_extra) {
            w.byte('|');
            w.byte(e->extra_length);
            w.bytes(e->extra, e->extra_length);
        }
        w.byte('\n');
    }
    return w.ok && !std::ferror(file) ? 1 : 0;
}

// Fills the header step by step, so after an error the fields read so far are already set. The
// version must be known first, because it decides the width of the module ids and which blocks
// exist.
int cfgp_read_header(std::FILE *file, cfgp_header *h)
{
    JX_ASSERT(file && h);
    char local_first[48];
    char *first = h->first_line ? h->first_line : local_first;
    const int first_size = h->first_line ? h->first_line_size : static_cast<int>(sizeof local_first);
    if (!read_line(file, first, first_size))
        return CFGP_HEADER_READ_ERROR;
    h->version = first_line_version(first);
    if (h->version == -1)
        return CFGP_HEADER_READ_ERROR;
    if (h->version == -2)
        return CFGP_HEADER_NOT_POOL;
    if (h->version > POOL_FILE_VERSION)
        return CFGP_HEADER_TOO_NEW;
    if (h->version < POOL_FILE_OLDEST_VERSION)
        return CFGP_HEADER_TOO_OLD;

    char line[512];
    if (!read_line(file, line, sizeof line) || !read_line(file, line, sizeof line))
        return CFGP_HEADER_READ_ERROR;
    const int length = static_cast<int>(std::strlen(line));
    // length includes the line break, so one character less is copied, and the zeroed buffer ends
    // the text.
    if (h->model_id && length > 0 && length < h->model_id_size - 1) {
        std::memset(h->model_id, 0, static_cast<std::size_t>(h->model_id_size));
        std::memcpy(h->model_id, line, static_cast<std::size_t>(length - 1));
    }

    if (!read_line(file, line, sizeof line))
        return CFGP_HEADER_READ_ERROR;
    // atoi stops at the bar: "3|20" gives 3 and 20. Without a bar the minor number is 0.
    h->fw_major = std::atoi(line);
    const char *bar = std::strchr(line, '|');
    h->fw_minor = bar ? std::atoi(bar + 1) : 0;

    // The capacity is compared even when module_ids is none, so a caller who does not want the ids
    // must still set it.
    const int count = read_byte(file);
    if (count == EOF || count > h->module_capacity)
        return CFGP_HEADER_READ_ERROR;
    const bool wide_ids = h->version >= 12;
    for (int i = 0; i < count; ++i) {
        unsigned id = 0;
        if (wide_ids) {
            if (!read_word(file, &id))
                return CFGP_HEADER_READ_ERROR;
        } else {
            const int b = read_byte(file);
            if (b == EOF)
                return CFGP_HEADER_READ_ERROR;
            id = static_cast<unsigned>(b);
        }
        if (h->module_ids)
            h->module_ids[i] = static_cast<std::int16_t>(id);
    }
    h->module_count = count;
    // Formats 10 and 11 hold one byte per id. For their counts 6 and 11 the reported number is one
    // lower, although all the ids were read and stored.
    if (!wide_ids && (count == 6 || count == 11))
        h->module_count = count - 1;
    // Consumes the line break after the ids; otherwise the next read_line would return an empty
    // line instead of the element count.
    if (read_byte(file) == EOF)
        return CFGP_HEADER_READ_ERROR;

    if (!read_line(file, line, sizeof line))
        return CFGP_HEADER_READ_ERROR;
    h->element_count = std::atoi(line);
    if (!read_line(file, line, sizeof line))
        return CFGP_HEADER_READ_ERROR;
    // A length of 1 is just the line break, meaning no number; otherwise the break is left off.
    const std::size_t remote_length = std::strlen(line);
    if (remote_length > 1 && h->remote_number)
        safestring_append_bytes(h->remote_number, line, remote_length - 1);

    if (h->version >= 11 && !read_block(file, h->description))
        return CFGP_HEADER_READ_ERROR;
    // Blocks without a destination, as cfgp_read leaves these two, are read past, which brings the
    // file to the first element.
    if (h->version >= 13 && (!read_block(file, h->pbx_version) || !read_block(file, h->writer)))
        return CFGP_HEADER_READ_ERROR;
    return CFGP_HEADER_OK;
}

int cfgp_read(cfg_pool *pool, std::FILE *file)
{
    JX_ASSERT(pool && file);
    pool->error_code = CFGP_ERROR_FORMAT;

    // Everything is read aside first, so a refused file leaves the pool as it was.
    char first_line[48] = {};
    char model_id[sizeof pool->model_id] = {};
    std::int16_t module_ids[CFGP_MODULE_SLOTS];
    // Starting from the pool's own ids means that slots beyond the file's count keep their values
    // when the array is copied back.
    std::memcpy(module_ids, pool->module_ids, sizeof module_ids);
    safestring *description = safestring_new(64, 256);
    safestring *remote = safestring_new(32, 32);
    cfgp_header h{};
    h.first_line = first_line;
    h.first_line_size = sizeof first_line;
    h.model_id = model_id;
    h.model_id_size = sizeof model_id;
    h.description = description;
    h.remote_number = remote;
    h.module_ids = module_ids;
    h.module_capacity = CFGP_MODULE_SLOTS;

    std::vector<cfg_data *> staged;
    // Usable only while staged still owns the elements: it frees them and both strings, and
    // returns 0 for the caller to pass on.
    auto fail = [&](int code) {
        for (cfg_data *e : staged)
            cfgdata_free(e);
        safestring_free(description);
        safestring_free(remote);
        pool->error_code = code;
        return 0;
    };

    const int result = cfgp_read_header(file, &h);
    if (result != CFGP_HEADER_OK)
        return fail(result == CFGP_HEADER_TOO_NEW ? CFGP_ERROR_NEWER : CFGP_ERROR_FORMAT);
    // first_line was cut at its TAB by first_line_version, so only the program name is compared.
    const bool other_program = std::strncmp(first_line, "RI-Dir Win", 10) == 0;

    long net = 0;
    std::uint8_t data[256];
    for (int i = 0; i < h.element_count; ++i) {
        std::uint8_t head[6];
        if (!read_bytes(file, head, sizeof head))
            return fail(CFGP_ERROR_FORMAT);
        const int marker = head[0];
        if (marker != '$' && marker != '|')
            return fail(CFGP_ERROR_FORMAT);
        const int ogrp = head[1];
        const int ugrp = head[2];
        const int index = head[3] | (head[4] << 8);
        const int dl = head[5];
        if (!read_bytes(file, data, static_cast<std::size_t>(dl)))
            return fail(CFGP_ERROR_FORMAT);
        // Counted before the element is judged, so the logged total includes the data of skipped
        // elements.
        net += dl;
        // Stays null for a skipped element, whose extra part and line break are still read below
        // to keep the file in step with the records.
        cfg_data *element = nullptr;
        if (other_program && ogrp == 60) {
            // Another program's private group.
        } else if (ogrp == 255 || ugrp == 255) {
            log_message("cfgp_read: got bad config element: %i %i %i [%i]", ogrp, ugrp, index, dl);
        } else {
            element = cfgdata_new(ogrp, ugrp, index, dl, data, 0);
            staged.push_back(element);
        }
        if (marker == '$') {
            if (read_byte(file) != '|')
                return fail(CFGP_ERROR_FORMAT);
            const int extra_length = read_byte(file);
            if (extra_length == EOF)
                return fail(CFGP_ERROR_FORMAT);
            // The length comes from a single byte, at most 255, so it fits.
            char extra[256];
            if (!read_bytes(file, extra, static_cast<std::size_t>(extra_length)))
                return fail(CFGP_ERROR_FORMAT);
            if (element)
                cfgdata_set_extra(element, extra, extra_length);
        }
        if (read_byte(file) != '\n')
            return fail(CFGP_ERROR_FORMAT);
    }

    // From here nothing can refuse the file any more. loaded is 0 while the content is being
    // exchanged and returns to 1 at the end.
    pool->loaded = 0;
    cfgp_clear(pool);
    for (cfg_data *e : staged)
        cfgp_insert(pool, e);
    // Drops only the pointers; the elements now live in the pool.
    staged.clear();
    safestring_assign(pool->description_text, description);
    // The file's remote number reaches dial strings and job lines: "-"
    // (the local PBX) or digits only.
    std::string number = safestring_cstr(remote);
    // "0-123 45" becomes "012345", while a lone "-" is kept.
    if (number != "-")
        number.erase(std::remove_if(number.begin(), number.end(), [](char c) { return c < '0' || c > '9'; }),
                     number.end());
    cfgp_set_remote_number(pool, number.c_str());
    safestring_free(description);
    safestring_free(remote);
    std::memcpy(pool->model_id, model_id, sizeof pool->model_id);
    pool->fw_major = static_cast<std::uint8_t>(h.fw_major);
    pool->fw_minor = static_cast<std::uint8_t>(h.fw_minor);
    pool->module_count = static_cast<std::int16_t>(h.module_count);
    std::memcpy(pool->module_ids, module_ids, sizeof module_ids);
    log_message("cfgp_read: %i elements %li netto data", cfgp_count(pool), net);
    pool->loaded = 1;
    return 1;
}

int cfgp_write_extra(cfg_pool *pool, std::FILE *file)
{
    JX_ASSERT(pool && file);
    writer w{file};
    w.text(extra_first_line);
    int count = 0;
    cfgp_iter it = cfgp_iterate(pool);
    // The count line precedes the records, so a first pass counts them. Its condition must select
    // the same elements as the second loop.
    while (const cfg_data *e = cfgp_iter_next(&it))
        if (e->extra && e->extra_length > 0)
            ++count;
    w.number_line(count);
    it = cfgp_iterate(pool);
    while (const cfg_data *e = cfgp_iter_next(&it)) {
        if (!e->extra || e->extra_length == 0)
            continue;
        std::uint8_t head[7] = {'$',
                                e->ogrp,
                                e->ugrp,
                                static_cast<std::uint8_t>(e->index),
                                static_cast<std::uint8_t>(e->index >> 8),
                                '|',
                                e->extra_length};
        w.bytes(head, sizeof head);
        w.bytes(e->extra, e->extra_length);
        w.byte('\n');
    }
    return w.ok && !std::ferror(file) ? 1 : 0;
}

int cfgp_read_extra(cfg_pool *pool, std::FILE *file)
{
    JX_ASSERT(pool && file);
    char line[512];
    // Another version, or a line without a TAB or "RI-Dir", is refused here, since the error codes
    // are negative.
    if (!read_line(file, line, sizeof line) || first_line_version(line) != 1)
        return 0;
    if (!read_line(file, line, sizeof line))
        return 0;
    const int count = std::atoi(line);

    // All records are checked before any text is attached.
    std::vector<extra_record> records;
    for (int i = 0; i < count; ++i) {
        std::uint8_t head[7];
        if (!read_bytes(file, head, sizeof head) || head[0] != '$' || head[5] != '|')
            return 0;
        // The string gets its full length first and is then read into, so a text may contain 0
        // bytes. The index is joined low byte first: 44 and 1 give 300.
        extra_record r{head[1], head[2], head[3] | (head[4] << 8), std::string(head[6], '\0')};
        if (!read_bytes(file, r.text.data(), r.text.size()) || read_byte(file) != '\n')
            return 0;
        records.push_back(std::move(r));
    }
    // Records whose element is not in the pool are passed over without an error.
    for (const extra_record &r : records)
        if (cfg_data *e = cfgp_find(pool, r.ogrp, r.ugrp, r.index))
            cfgdata_set_extra(e, r.text.data(), static_cast<int>(r.text.size()));
    return 1;
}

int cfgp_write_file(cfg_pool *pool, const char *path)
{
    return write_replacing(path, pool, cfgp_write);
}

int cfgp_write_extra_file(cfg_pool *pool, const char *path)
{
    return write_replacing(path, pool, cfgp_write_extra);
}
