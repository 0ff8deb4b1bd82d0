/*
 * Decodes LDAP requests from BER bytes into linked structures and encodes results and entries
 * back. On input, ldap_message_size tells when a whole message has arrived, ldap_read_message
 * strips the envelope, and a request reader takes the operation body; a reader that fails puts the
 * position back where it was. Decoded texts are pointer and length pairs whose bytes the free
 * functions never release. On output, lengths precede contents in BER, so sizes are worked out
 * first, the body is written, and ldap_finish_message adds the envelope last.
 */
#include "server/shell/ldap_message.h"

#include <cstdio>
#include <cstring>
#include <new>

// Returns the full size of the message at data, 0 while more bytes are needed, or -1 when the
// bytes cannot start an acceptable message. For example, 30 0C gives 2 + 12 = 14, while 30 82 01
// 00 has two length bytes, so the header is 4, the content 256 and the result 260.
long ldap_message_size(const void *data, std::size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    if (size < 1)
        return 0;
    if (p[0] != (BER_CONSTRUCTED | BER_TAG_SEQUENCE))
        return -1;
    if (size < 2)
        return 0;
    std::size_t header = 2;
    std::size_t len = p[1];
    if (p[1] & 0x80) {
        const int n = p[1] & 0x7F;
        // A count of 0 would be BER's indefinite length, which LDAP does not allow; more than four
        // length bytes is refused as well.
        if (n == 0 || n > 4)
            return -1;
        header += n;
        if (size < header)
            return 0;
        len = 0;
        for (int i = 0; i < n; ++i)
            len = (len << 8) | p[2 + i];
    }
    // Checked before the wait for the rest, so an oversized message is refused from its header
    // alone instead of being buffered first.
    if (len > LDAP_MAX_MESSAGE)
        return -1;
    if (size < header + len)
        return 0;
    return static_cast<long>(header + len);
}

// On success the reader stands at the first content byte of the operation, and length holds the
// size of that content. On failure the position is restored, but message_id and length may already
// have been overwritten; operation is set only on success.
int ldap_read_message(ber_reader *r, long *message_id, int *operation, long *length)
{
    const unsigned char *save = r->pos;
    long seq;
    int cls, cons, number;
    if (!ber_expect_constructed(r, BER_TAG_SEQUENCE, &seq) ||
        !ber_expect_integer(r, BER_TAG_INTEGER, message_id) || !ber_read_tag(r, &cls, &cons, &number) ||
        cls != BER_CLASS_APPLICATION || !ber_read_length(r, length) || *message_id < 0 ||
        *message_id > LDAP_MAX_MESSAGE_ID) {
        r->pos = save;
        return 0;
    }
    *operation = number;
    return 1;
}

// The credentials must be a primitive context-specific element, so a constructed choice such as
// SASL makes the read fail. The password is not copied: it points at the element's content, has no
// terminating zero, and lives only as long as those bytes.
int ldap_read_bind_request(ber_reader *r, long *version, ber_string *name, ber_string *password)
{
    const unsigned char *save = r->pos;
    int cls, cons, number;
    const unsigned char *content;
    long len;
    if (!ber_expect_integer(r, BER_TAG_INTEGER, version) || !ber_read_octet_string(r, name) ||
        !ber_read_element(r, &cls, &cons, &number, &content, &len) || cls != BER_CLASS_CONTEXT || cons) {
        r->pos = save;
        return 0;
    }
    password->len = static_cast<int>(len);
    password->text = reinterpret_cast<const char *>(content);
    return 1;
}

namespace
{

// Following the address of each next pointer lets an empty list and a filled one take the same
// path. The node's own next must be null, as it becomes the end of the list.
template <class T> void append_tail(T **list, T *node)
{
    while (*list)
        list = &(*list)->next;
    *list = node;
}

// Builds one filter node and, by recursion, everything below it. On failure out stays null and the
// partial tree is already freed, so callers have nothing to clean up.
int read_filter(ber_reader *r, ldap_filter **out, int depth, int *nodes)
{
    *out = nullptr;
    // Depth bounds the recursion, here and later in ldap_filter_free. The node counter is shared
    // by the whole tree, so a flat filter with very many terms is stopped too.
    if (depth >= LDAP_MAX_FILTER_DEPTH || ++*nodes > LDAP_MAX_FILTER_NODES)
        return 0;
    int cls, cons, number;
    const unsigned char *content;
    long len;
    if (!ber_read_element(r, &cls, &cons, &number, &content, &len))
        return 0;
    // Presence is the one choice that may be primitive, because its content is the bare attribute
    // name; the others wrap further elements.
    if (cls != BER_CLASS_CONTEXT || (!cons && number != LDAP_FILTER_PRESENT) || number > 9)
        return 0;
    auto *f = new (std::nothrow) ldap_filter;
    if (!f)
        return 0;
    f->type = number;
    // A reader of its own confines the children to this element's content, so they cannot run into
    // the bytes of a sibling.
    ber_reader in;
    ber_reader_init(&in, content, static_cast<std::size_t>(len));
    bool ok = false;
    switch (number) {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
        // An empty AND or OR is accepted and yields a node without children.
        ok = true;
        while (ok && in.pos < in.end) {
            ldap_filter *child;
            ok = read_filter(&in, &child, depth + 1, nodes);
            if (ok)
                append_tail(&f->children, child);
        }
        break;
    case LDAP_FILTER_NOT:
        // NOT takes exactly one child; bytes left after it fail the filter, and the child is freed
        // along with this node.
        ok = read_filter(&in, &f->children, depth + 1, nodes) && in.pos == in.end;
        break;
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GREATER_OR_EQUAL:
    case LDAP_FILTER_LESS_OR_EQUAL:
    case LDAP_FILTER_APPROX:
        ok = ber_read_octet_string(&in, &f->attribute) && ber_read_octet_string(&in, &f->value);
        break;
    case LDAP_FILTER_SUBSTRINGS: {
        long seq;
        // The sequence of pieces has to end exactly where the filter element ends, which lets the
        // loop below run to in.end.
        ok = ber_read_octet_string(&in, &f->attribute) &&
             ber_expect_constructed(&in, BER_TAG_SEQUENCE, &seq) && in.pos + seq == in.end;
        int pieces = 0;
        while (ok && in.pos < in.end) {
            int pc, pcons, pn;
            const unsigned char *pcontent;
            long plen;
            // Each piece also counts towards the node budget of the whole filter, since it costs
            // an allocation just as a node does.
            ok = ber_read_element(&in, &pc, &pcons, &pn, &pcontent, &plen) && pn <= LDAP_SUBSTRING_FINAL &&
                 ++pieces <= LDAP_MAX_FILTER_NODES && ++*nodes <= LDAP_MAX_FILTER_NODES;
            if (!ok)
                break;
            auto *s = new (std::nothrow) ldap_substring;
            if (!s) {
                ok = false;
                break;
            }
            s->kind = pn;
            s->value.len = static_cast<int>(plen);
            s->value.text = reinterpret_cast<const char *>(pcontent);
            append_tail(&f->substrings, s);
        }
        break;
    }
    case LDAP_FILTER_PRESENT:
        f->attribute.len = static_cast<int>(len);
        f->attribute.text = reinterpret_cast<const char *>(content);
        ok = true;
        break;
    default: // extensible match is not supported
        ok = false;
        break;
    }
    if (!ok) {
        // Children and pieces were linked into f as they were read, so freeing f releases them
        // all.
        ldap_filter_free(f);
        return 0;
    }
    *out = f;
    return 1;
}

void free_attr_names(ldap_attr_name *n)
{
    while (n) {
        ldap_attr_name *next = n->next;
        delete n;
        n = next;
    }
}

} // namespace

int ldap_read_filter(ber_reader *r, ldap_filter **filter, int depth, int *nodes)
{
    // Stands in for the shared node counter when the caller passes none.
    int count = 0;
    const unsigned char *save = r->pos;
    const int ok = read_filter(r, filter, depth, nodes ? nodes : &count);
    if (!ok)
        r->pos = save;
    return ok;
}

// The structure is reset first without freeing, so a search that still holds lists must go through
// ldap_search_free before it is reused. On failure whatever was built is released and the position
// restored.
int ldap_read_search_request(ber_reader *r, ldap_search *s)
{
    const unsigned char *save = r->pos;
    *s = ldap_search{};
    if (!ber_read_octet_string(r, &s->base) || !ber_expect_integer(r, BER_TAG_ENUMERATED, &s->scope) ||
        !ber_expect_integer(r, BER_TAG_ENUMERATED, &s->deref) ||
        !ber_expect_integer(r, BER_TAG_INTEGER, &s->size_limit) ||
        !ber_expect_integer(r, BER_TAG_INTEGER, &s->time_limit) ||
        !ber_expect_integer(r, BER_TAG_BOOLEAN, &s->types_only)) {
        r->pos = save;
        return 0;
    }
    long seq;
    bool ok = ldap_read_filter(r, &s->filter) && ber_expect_constructed(r, BER_TAG_SEQUENCE, &seq);
    if (ok) {
        const unsigned char *end = r->pos + seq;
        int count = 0;
        // Keeping the address of the last next pointer appends each name without walking the list
        // again.
        ldap_attr_name **tail = &s->attributes;
        while (ok && r->pos < end) {
            ber_string name;
            // A name that starts inside the list but ends beyond it is refused by the check
            // against end.
            ok = ++count <= LDAP_MAX_ATTRIBUTES && ber_read_octet_string(r, &name) && r->pos <= end;
            if (!ok)
                break;
            auto *n = new (std::nothrow) ldap_attr_name;
            if (!n) {
                ok = false;
                break;
            }
            n->len = name.len;
            n->text = name.text;
            *tail = n;
            tail = &n->next;
        }
    }
    if (!ok) {
        ldap_search_free(s);
        r->pos = save;
        return 0;
    }
    return 1;
}

// Returns the number of bytes for the result fields. The matched name and the message are
// mandatory in an LDAP result, so a null is written as an empty string, whereas a null or empty
// referral is left out.
int ldap_write_result(ber_buf *b, int code, const char *matched, const char *message, const char *referral)
{
    int n = ber_write_integer(b, BER_TAG_ENUMERATED, code);
    n += ber_write_string(b, BER_TAG_OCTET_STRING, matched ? matched : "");
    n += ber_write_string(b, BER_TAG_OCTET_STRING, message ? message : "");
    if (referral && *referral)
        n += ber_write_string(b, BER_TAG_OCTET_STRING, referral);
    return n;
}

// Returns the envelope's size without the body, and a null buffer only measures. With message id 1
// and a 12-byte body, the id takes 3 bytes and the operation header 2, so the outer length is 17
// and the envelope 2 + 3 + 2 = 7 bytes.
int ldap_write_envelope(ber_buf *b, long message_id, int operation, std::size_t body_length)
{
    const int id_len = ber_write_integer(nullptr, BER_TAG_INTEGER, message_id);
    const int op_len =
        ber_write_header(nullptr, BER_CLASS_APPLICATION | BER_CONSTRUCTED | operation, body_length);
    int n = ber_write_header(b, BER_CONSTRUCTED | BER_TAG_SEQUENCE, id_len + op_len + body_length);
    n += ber_write_integer(b, BER_TAG_INTEGER, message_id);
    n += ber_write_header(b, BER_CLASS_APPLICATION | BER_CONSTRUCTED | operation, body_length);
    return n;
}

namespace
{

// Sizes of what the writers below encode, worked out without writing:
// the measuring pass runs once per nesting level of every entry.
constexpr std::size_t header_size(std::size_t length)
{
    if (length < 128)
        return 2;
    // Counts the length bytes of the long form: 200 needs one, giving 3 in all, and 300 needs two,
    // giving 4. The result has to match what ber_write_header emits, or the enclosing lengths
    // would be wrong.
    std::size_t n = 1;
    while (n < 4 && (length >> (8 * n)) != 0)
        ++n;
    return 2 + n;
}

// A negative length stands for the text's own, as in ber_write_string.
std::size_t text_size(const char *text, int len)
{
    return len < 0 ? (text ? std::strlen(text) : 0) : static_cast<std::size_t>(len);
}

std::size_t values_size(const ldap_value *values)
{
    std::size_t n = 0;
    for (const ldap_value *v = values; v; v = v->next) {
        const std::size_t len = text_size(v->text, v->len);
        n += header_size(len) + len;
    }
    return n;
}

// Gives the content size of one attribute's sequence, without that sequence's header, and the
// content size of its value set through values_len. Type "cn" with the single value "Bob" has
// values_len 5 and a result of 4 + 2 + 5 = 11; attributes_size then adds the header for 13.
std::size_t attribute_size(const ldap_attribute *a, std::size_t *values_len)
{
    *values_len = values_size(a->values);
    const std::size_t type_size = text_size(a->type, a->len);
    const std::size_t type_len = header_size(type_size) + type_size;
    return type_len + header_size(*values_len) + *values_len;
}

std::size_t attributes_size(const ldap_attribute *attributes)
{
    std::size_t n = 0;
    for (const ldap_attribute *a = attributes; a; a = a->next) {
        std::size_t values_len = 0;
        const std::size_t inner = attribute_size(a, &values_len);
        n += header_size(inner) + inner;
    }
    return n;
}

} // namespace

// A null buffer asks for the size only; this and ldap_write_attributes then answer from the size
// helpers without calling the BER writers.
int ldap_write_values(ber_buf *b, const ldap_value *values)
{
    if (!b)
        return static_cast<int>(values_size(values));
    int n = 0;
    for (const ldap_value *v = values; v; v = v->next)
        n += ber_write_string(b, BER_TAG_OCTET_STRING, v->text, v->len);
    return n;
}

int ldap_write_attributes(ber_buf *b, const ldap_attribute *attributes)
{
    if (!b)
        return static_cast<int>(attributes_size(attributes));
    int n = 0;
    for (const ldap_attribute *a = attributes; a; a = a->next) {
        std::size_t values_len = 0;
        // Both lengths are needed before the first byte of the attribute, as the sequence and set
        // headers come ahead of their contents.
        const std::size_t inner = attribute_size(a, &values_len);
        n += ber_write_header(b, BER_CONSTRUCTED | BER_TAG_SEQUENCE, inner);
        n += ber_write_string(b, BER_TAG_OCTET_STRING, a->type, a->len);
        n += ber_write_header(b, BER_CONSTRUCTED | BER_TAG_SET, values_len);
        n += ldap_write_values(b, a->values);
    }
    return n;
}

int ldap_write_entry(ber_buf *b, const ldap_entry *entry)
{
    const std::size_t attrs_len = attributes_size(entry->attributes);
    // The shortcut needs a known name length. With a negative dn_len the measuring goes through
    // the writers below, which accept a null buffer.
    if (!b && entry->dn_len >= 0) {
        const auto dn_len = static_cast<std::size_t>(entry->dn_len);
        return static_cast<int>(header_size(dn_len) + dn_len + header_size(attrs_len) + attrs_len);
    }
    int n = ber_write_string(b, BER_TAG_OCTET_STRING, entry->dn ? entry->dn : "", entry->dn_len);
    n += ber_write_header(b, BER_CONSTRUCTED | BER_TAG_SEQUENCE, attrs_len);
    n += ldap_write_attributes(b, entry->attributes);
    return n;
}

// Expects the buffer to hold exactly one operation body, beginning at b->start. The envelope
// depends on the body's length, so it is measured, given room and written only now. Returns 0 if
// the room cannot be had or the buffer has overflowed.
int ldap_finish_message(ber_buf *b, long message_id, int operation)
{
    const std::size_t body = b->pos - b->start;
    const int env = ldap_write_envelope(nullptr, message_id, operation, body);
    if (!ber_buf_reserve(b, env))
        return 0;
    ldap_write_envelope(b, message_id, operation, body);
    return !b->overflow;
}

// Frees the node together with its following siblings and all their children, so a node still
// linked in a list must be detached before it is freed alone. Siblings are handled by the loop,
// and only nesting uses the stack. Null is accepted.
void ldap_filter_free(ldap_filter *f)
{
    while (f) {
        ldap_filter *next = f->next;
        ldap_filter_free(f->children);
        for (ldap_substring *s = f->substrings; s;) {
            ldap_substring *sn = s->next;
            delete s;
            s = sn;
        }
        delete f;
        f = next;
    }
}

// Releases what the search holds but not the structure itself. The pointers are cleared, so a
// second call does nothing. State without a state_free function is merely dropped.
void ldap_search_free(ldap_search *s)
{
    free_attr_names(s->attributes);
    s->attributes = nullptr;
    ldap_filter_free(s->filter);
    s->filter = nullptr;
    if (s->state && s->state_free)
        s->state_free(s->state);
    s->state = nullptr;
    s->state_free = nullptr;
}

void ldap_entry_free(ldap_entry *e)
{
    // Nodes of a pooled entry are not deleted one by one; the entry just lets go of them.
    if (e->pooled) {
        e->attributes = nullptr;
        return;
    }
    for (ldap_attribute *a = e->attributes; a;) {
        ldap_attribute *an = a->next;
        for (ldap_value *v = a->values; v;) {
            ldap_value *vn = v->next;
            delete v;
            v = vn;
        }
        delete a;
        a = an;
    }
    e->attributes = nullptr;
}

// Only the node is allocated: text is borrowed and must outlive the list. A negative len means a
// zero-terminated text, which then must not be null. When allocation fails the list is unchanged
// and null is returned.
ldap_value *ldap_add_value(ldap_value **list, const char *text, int len)
{
    auto *v = new (std::nothrow) ldap_value;
    if (!v)
        return nullptr;
    v->text = text;
    v->len = len < 0 ? static_cast<int>(std::strlen(text)) : len;
    append_tail(list, v);
    return v;
}

// Follows the same rules as ldap_add_value; the values are added afterwards through the returned
// node.
ldap_attribute *ldap_add_attribute(ldap_attribute **list, const char *type, int len)
{
    auto *a = new (std::nothrow) ldap_attribute;
    if (!a)
        return nullptr;
    a->type = type;
    a->len = len < 0 ? static_cast<int>(std::strlen(type)) : len;
    append_tail(list, a);
    return a;
}

void ldap_filter_print(const ldap_filter *f, int depth)
{
    for (; f; f = f->next) {
        // The texts are not zero-terminated, so each is printed with its length as precision. The
        // empty string padded to depth * 2 makes the indentation.
        std::printf("%*stype: %i ava: %.*s=%.*s", depth * 2, "", f->type, f->attribute.len,
                    f->attribute.text ? f->attribute.text : "", f->value.len,
                    f->value.text ? f->value.text : "");
        if (f->substrings) {
            std::printf(" substr: ");
            for (const ldap_substring *s = f->substrings; s; s = s->next)
                std::printf("%s%i:%.*s", s == f->substrings ? "" : " / ", s->kind, s->value.len,
                            s->value.text);
        }
        std::printf("\n");
        ldap_filter_print(f->children, depth + 1);
    }
}
