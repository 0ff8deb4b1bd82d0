// Tests signals and slots: meta tables, emit order and connections to destroyed receivers.
#include "server/base/s_object.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "server/platform/jx_mem.h"

namespace
{

// Every slot call as "slot receiver<-sender arg".
std::vector<std::string> calls;

// Declared ahead of its body because probe_record needs it, while the body needs the list of live
// probes defined further down.
const char *label(const void *object);

// probe: an s_object subclass with two function slots and one signal.
struct probe {
    // Has to stay the first member. Slots, label and free_object receive plain void pointers and
    // treat the address of a probe, of its s_object and of its c_object as one and the same.
    s_object base;
    const char *name;
};

// Both start zeroed and are filled by the first probe_init. An instance_size of 0 and a null
// entries pointer mean "not built yet", so they are shared by all later probes and tests.
class_record probe_class;
meta_table probe_meta;

// Writes one line to calls, for example "hit b<-a c" for slot hit of b, sent by a with argument c.
// A null pointer shows as "-" and an object absent from live as "?".
void probe_record(const char *slot, void *receiver, void *sender, void *argument)
{
    calls.push_back(std::string(slot) + " " + label(receiver) + "<-" + label(sender) + " " + label(argument));
}

void probe_hit(void *receiver, void *sender, void *argument)
{
    probe_record("hit", receiver, sender, argument);
}
void probe_other(void *receiver, void *sender, void *argument)
{
    probe_record("other", receiver, sender, argument);
}
void probe_gone(void *receiver, void *sender, void *argument)
{
    probe_record("gone", receiver, sender, argument);
}

// Index of "fired" in the finished table, not in the own array: the inherited "destroyed" takes 0,
// then hit, other and gone take 1 to 3. Reordering or adding entries before it means changing this
// number.
enum { PROBE_FIRED = 4 };

// Initializes the base first, because that call sets the class record and meta table which the
// steps below copy or extend before replacing them with the probe's own.
probe *probe_init(probe *p, const char *name, probe *parent)
{
    s_object_init(&p->base, parent ? &parent->base : nullptr);
    if (probe_class.instance_size == 0) {
        // Copying the parent's record inherits its operations, destroy among them. Only the size
        // and the parent link differ afterwards.
        probe_class = *p->base.base.class_rec;
        probe_class.instance_size = sizeof(probe);
        probe_class.parent = p->base.base.class_rec;
    }
    p->base.base.class_rec = &probe_class;
    if (!probe_meta.entries) {
        // An entry with a function is a slot. One with neither function nor offset, such as
        // "fired", is a signal.
        static const meta_entry own[] = {
            {"hit", probe_hit, 0}, {"other", probe_other, 0}, {"gone", probe_gone, 0}, {"fired", nullptr, 0}};
        // The 4 must match the length of own. With the one inherited entry the table ends up with
        // 5.
        meta_table_build(&probe_meta, p->base.meta, own, 4);
    }
    p->base.meta = &probe_meta;
    p->name = name;
    return p;
}

// Memory comes from jx_new, so a probe has to end in free_object or be destroyed along with its
// parent, not with delete.
probe *probe_new(const char *name, probe *parent = nullptr)
{
    return probe_init(jx_new(probe), name, parent);
}

// The probes label can name. A test that makes an extra probe adds it here if its name is to show
// up in calls.
std::vector<probe *> live;

const char *label(const void *object)
{
    // Compares addresses before it reads a name, so it can be given a pointer to something that is
    // no probe at all, such as a signal mapper.
    for (probe *p : live)
        if (p == object)
            return p->name;
    return object ? "?" : "-";
}

// Destroys through the object's own class record, so one function serves probes, pingers, mappers
// and plain objects.
void free_object(void *object)
{
    auto *o = static_cast<c_object *>(object);
    // Runs before the memory is released: destroying an object can emit "destroyed" with the
    // object itself as argument, and label then still reads its name.
    o->class_rec->destroy(o);
    jx_free(o);
}

// Passes the table entry itself, so the tests of emitting don't depend on the lookup by name.
void emit_fired(probe *p, void *argument)
{
    s_object_emit(&p->base, &p->base.meta->entries[PROBE_FIRED], argument);
}

// The list is a ring with head as its sentinel, not a link that counts. An empty list has
// head->next equal to head and gives 0, and the walk ends on coming back to head, not on null.
std::size_t list_length(const s_connection_link *head)
{
    std::size_t n = 0;
    for (const s_connection_link *l = head->next; l != head; l = l->next)
        ++n;
    return n;
}

class SObject : public ::testing::Test
{
  protected:
    // The call log is global, so it is emptied here to keep one test's calls out of the next.
    // Creating the probes also guarantees that probe_class and probe_meta are built before a test
    // body reads them.
    void SetUp() override
    {
        calls.clear();
        a = probe_new("a");
        b = probe_new("b");
        c = probe_new("c");
        live = {a, b, c};
    }
    void TearDown() override
    {
        for (probe *p : {a, b, c})
            if (p)
                free_object(p);
        // Cleared after the probes are gone, because slots called during their destruction still
        // look names up in it.
        live.clear();
    }
    // Destroys one probe early; TearDown skips it.
    void destroy(probe *&p)
    {
        free_object(p);
        // The parameter is a reference to the fixture's own pointer, so this null is what keeps
        // TearDown from freeing the probe a second time.
        p = nullptr;
    }
    probe *a = nullptr, *b = nullptr, *c = nullptr;
};

} // namespace

TEST_F(SObject, MetaTablesBeginWithTheParentsEntries)
{
    ASSERT_EQ(s_object_meta.count, 1u);
    EXPECT_STREQ(s_object_meta.entries[0].name, "destroyed");
    ASSERT_EQ(probe_meta.count, 5u);
    EXPECT_STREQ(probe_meta.entries[0].name, "destroyed");
    EXPECT_STREQ(probe_meta.entries[4].name, "fired");

    // Lookups return the address of the entry inside the object's table, hence the comparison of
    // pointers instead of names. Inherited entries are found in the same way as own ones.
    EXPECT_EQ(s_object_find_signal(&a->base, "fired"), &a->base.meta->entries[PROBE_FIRED]);
    EXPECT_EQ(s_object_find_signal(&a->base, "destroyed"), &a->base.meta->entries[0]);
    EXPECT_EQ(s_object_find_signal(&a->base, "hit"), nullptr); // a slot is no signal
    EXPECT_EQ(s_object_find_slot(&a->base, "fired"), nullptr); // nor a signal a slot
    EXPECT_EQ(s_object_find_slot(&a->base, "hit"), &a->base.meta->entries[1]);
    EXPECT_EQ(s_object_find_slot(&a->base, "nope"), nullptr);
}

TEST_F(SObject, EmitCallsEachConnectionInOrder)
{
    emit_fired(a, c); // no connections: nothing happens
    EXPECT_TRUE(calls.empty());

    ASSERT_EQ(s_object_connect(&a->base, "fired", &b->base, "hit"), 1);
    ASSERT_EQ(s_object_connect(&a->base, "fired", &c->base, "other"), 1);
    // The same connection a second time is kept as a separate one, not merged: b is called twice
    // per emit, and its second call comes after the one to c.
    ASSERT_EQ(s_object_connect(&a->base, "fired", &b->base, "hit"), 1);
    emit_fired(a, c);
    EXPECT_EQ(calls, (std::vector<std::string>{"hit b<-a c", "other c<-a c", "hit b<-a c"}));
    EXPECT_EQ(list_length(&a->base.outgoing), 3u);
    EXPECT_EQ(list_length(&b->base.incoming), 2u);
    EXPECT_EQ(list_length(&c->base.incoming), 1u);

    // Another signal of the same sender reaches none of them.
    calls.clear();
    // Emits "destroyed" by hand without destroying a. The three connections hang on "fired", so
    // nothing is called.
    s_object_emit(&a->base, &a->base.meta->entries[0], nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SObject, ConnectRefusesUnknownNamesAndMissingObjects)
{
    // Each row spoils one part of a valid connection: an unknown name, a slot given as signal, a
    // signal given as slot, a null object or a null name.
    struct {
        s_object *sender;
        const char *signal;
        s_object *receiver;
        const char *slot;
    } cases[] = {
        {&a->base, "fired", &b->base, "nope"}, {&a->base, "nope", &b->base, "hit"},
        {&a->base, "hit", &b->base, "hit"},    {&a->base, "fired", &b->base, "fired"},
        {nullptr, "fired", &b->base, "hit"},   {&a->base, "fired", nullptr, "hit"},
        {&a->base, nullptr, &b->base, "hit"},  {&a->base, "fired", &b->base, nullptr},
    };
    for (const auto &t : cases)
        EXPECT_EQ(s_object_connect(t.sender, t.signal, t.receiver, t.slot), 0);
    // A refused connect must leave no half-made link on either side, so both lists are checked.
    EXPECT_EQ(list_length(&a->base.outgoing), 0u);
    EXPECT_EQ(list_length(&b->base.incoming), 0u);
}

TEST_F(SObject, DestroyedReceiverIsNeverCalled)
{
    ASSERT_EQ(s_object_connect(&a->base, "fired", &b->base, "hit"), 1);
    ASSERT_EQ(s_object_connect(&a->base, "fired", &c->base, "hit"), 1);
    // Makes b the receiver of two senders. Destroying it has to take one link from a, going from 2
    // to 1, and one from c, going from 1 to 0, while the link from a to c stays.
    ASSERT_EQ(s_object_connect(&c->base, "fired", &b->base, "other"), 1);
    destroy(b);
    EXPECT_EQ(list_length(&a->base.outgoing), 1u);
    EXPECT_EQ(list_length(&c->base.outgoing), 0u);
    EXPECT_EQ(list_length(&c->base.incoming), 1u);
    emit_fired(a, nullptr);
    emit_fired(c, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"hit c<-a -"}));
}

TEST_F(SObject, ReceiverDestroyedWithItsParentIsNeverCalled)
{
    // The child belongs to c from here on. The test doesn't free it, since destroying c destroys
    // it too.
    probe *child = probe_new("child", c);
    live.push_back(child);
    ASSERT_EQ(s_object_connect(&a->base, "fired", &child->base, "hit"), 1);
    destroy(c);
    EXPECT_EQ(list_length(&a->base.outgoing), 0u);
    emit_fired(a, nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SObject, DestroyedSenderDeliversDestroyedWithItselfAsArgument)
{
    ASSERT_EQ(s_object_connect(&a->base, "destroyed", &b->base, "gone"), 1);
    ASSERT_EQ(s_object_connect(&a->base, "destroyed", &c->base, "gone"), 1);
    ASSERT_EQ(s_object_connect(&a->base, "fired", &c->base, "hit"), 1);
    // Makes a a receiver as well, so its destruction has to clean up both directions: the
    // connections it sends on and the one it listens to.
    ASSERT_EQ(s_object_connect(&b->base, "fired", &a->base, "hit"), 1);
    destroy(a);
    // Both slots get a as sender and as argument, in the order of connecting. The "fired"
    // connection to c is dropped without a call.
    EXPECT_EQ(calls, (std::vector<std::string>{"gone b<-a a", "gone c<-a a"}));
    EXPECT_EQ(list_length(&b->base.incoming), 0u);
    EXPECT_EQ(list_length(&b->base.outgoing), 0u);
    EXPECT_EQ(list_length(&c->base.incoming), 0u);
}

TEST_F(SObject, DisconnectOneOfTwoKeepsTheOther)
{
    ASSERT_EQ(s_object_connect(&a->base, "fired", &b->base, "hit"), 1);
    ASSERT_EQ(s_object_connect(&a->base, "fired", &b->base, "other"), 1);
    // All four filters are given, so just the matching connection goes and the one to "other"
    // between the same two objects stays.
    EXPECT_EQ(s_object_disconnect(&a->base, "fired", &b->base, "hit"), 1);
    EXPECT_EQ(list_length(&a->base.outgoing), 1u);
    EXPECT_EQ(list_length(&b->base.incoming), 1u);
    emit_fired(a, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"other b<-a -"}));

    // The connection that survived the disconnect must still be fully linked, or destroying b
    // would leave a record behind in a.
    destroy(b);
    EXPECT_EQ(list_length(&a->base.outgoing), 0u);
}

TEST_F(SObject, DisconnectFilters)
{
    // A null signal, receiver or slot matches anything. The result tells whether the request was
    // valid, not whether something was removed: "other signal" gives 1 although all three
    // connections remain.
    struct {
        const char *what;
        bool sender;
        const char *signal;
        probe **receiver;
        const char *slot;
        int result;
        std::vector<std::string> left; // calls of one "fired" emit afterwards
    } cases[] = {
        {"all", true, nullptr, nullptr, nullptr, 1, {}},
        {"by signal", true, "fired", nullptr, nullptr, 1, {}},
        {"other signal",
         true,
         "destroyed",
         nullptr,
         nullptr,
         1,
         {"hit b<-a -", "other b<-a -", "hit c<-a -"}},
        {"by receiver", true, nullptr, &b, nullptr, 1, {"hit c<-a -"}},
        {"by slot", true, nullptr, &b, "hit", 1, {"other b<-a -", "hit c<-a -"}},
        // A slot name without receiver has no table to be looked up in.
        {"slot without receiver", true, nullptr, nullptr, "hit", 1, {}},
        // Unknown names are refused and leave every connection.
        {"unknown signal", true, "nope", nullptr, nullptr, 0, {"hit b<-a -", "other b<-a -", "hit c<-a -"}},
        {"unknown slot", true, nullptr, &b, "nope", 0, {"hit b<-a -", "other b<-a -", "hit c<-a -"}},
        {"slot named as signal",
         true,
         "hit",
         nullptr,
         nullptr,
         0,
         {"hit b<-a -", "other b<-a -", "hit c<-a -"}},
        {"no sender", false, nullptr, nullptr, nullptr, 0, {"hit b<-a -", "other b<-a -", "hit c<-a -"}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        calls.clear();
        // Removes what the previous case left over, so each case starts from the same three
        // connections: b hit, b other and c hit.
        s_object_disconnect(&a->base, nullptr, nullptr, nullptr);
        ASSERT_EQ(s_object_connect(&a->base, "fired", &b->base, "hit"), 1);
        ASSERT_EQ(s_object_connect(&a->base, "fired", &b->base, "other"), 1);
        ASSERT_EQ(s_object_connect(&a->base, "fired", &c->base, "hit"), 1);
        EXPECT_EQ(s_object_disconnect(t.sender ? &a->base : nullptr, t.signal,
                                      t.receiver ? &(*t.receiver)->base : nullptr, t.slot),
                  t.result);
        emit_fired(a, nullptr);
        EXPECT_EQ(calls, t.left);
        // Incoming records follow the outgoing ones.
        EXPECT_EQ(list_length(&b->base.incoming) + list_length(&c->base.incoming), t.left.size());
    }
}

TEST_F(SObject, CallSlotByName)
{
    // The third argument is the sender and the fourth the slot's argument, which gives "other a<-b
    // c". No connection is needed.
    EXPECT_EQ(s_object_call_slot(&a->base, "other", b, c), 1);
    // A signal's name is refused just like an unknown one, and neither adds a line to calls.
    EXPECT_EQ(s_object_call_slot(&a->base, "fired", b, c), 0);
    EXPECT_EQ(s_object_call_slot(&a->base, "nope", b, c), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"other a<-b c"}));
}

TEST_F(SObject, ObjectsAreOfTheirClasses)
{
    // The check follows the parent links of the records, from probe_class to s_object_class to
    // c_object_class. It works in one direction: the plain object below is no probe.
    EXPECT_EQ(c_object_is_a(&a->base.base, &probe_class), 1);
    EXPECT_EQ(c_object_is_a(&a->base.base, &s_object_class), 1);
    EXPECT_EQ(c_object_is_a(&a->base.base, &c_object_class), 1);
    s_object *plain = s_object_new(nullptr);
    EXPECT_EQ(c_object_is_a(&plain->base, &s_object_class), 1);
    EXPECT_EQ(c_object_is_a(&plain->base, &probe_class), 0);
    EXPECT_EQ(s_object_class.instance_size, sizeof(s_object));
    EXPECT_EQ(s_object_class.parent, &c_object_class);
    EXPECT_EQ(s_object_class.destroy, s_object_destroy);
    free_object(plain);
}

// Virtual slots: a class adds an operation to its record and a subclass
// overrides it; a connection to the slot reaches the receiver's own version.
namespace
{

// A class record with one more operation behind it. The base comes first so that an object's
// class_rec can point at it and be cast back to the whole record.
struct pinger_record {
    class_record base;
    meta_slot_function ping;
};

struct pinger {
    s_object base;
    int id;
};

pinger_record pinger_class, loud_pinger_class;
meta_table pinger_meta;

// Reads the id from the receiver, so the log shows which object was reached, and the word ping or
// PING shows which version ran.
void pinger_ping(void *receiver, void *, void *argument)
{
    calls.push_back("ping " + std::to_string(static_cast<pinger *>(receiver)->id) + " " + label(argument));
}
void loud_pinger_ping(void *receiver, void *, void *argument)
{
    calls.push_back("PING " + std::to_string(static_cast<pinger *>(receiver)->id) + " " + label(argument));
}

pinger *pinger_init(pinger *p, int id)
{
    s_object_init(&p->base, nullptr);
    if (pinger_class.base.instance_size == 0) {
        // Has to be read before class_rec is pointed at the pinger's own record below, since at
        // this moment it is still the parent's.
        pinger_class.base = *p->base.base.class_rec;
        pinger_class.base.instance_size = sizeof(pinger);
        pinger_class.base.parent = p->base.base.class_rec;
        pinger_class.ping = pinger_ping;
    }
    p->base.base.class_rec = &pinger_class.base;
    if (!pinger_meta.entries) {
        // No function but an offset: the slot is fetched from the receiver's class record when
        // called. The offset can't be 0 because the base record lies in front of it, which keeps
        // this entry apart from a signal.
        static const meta_entry own[] = {{"ping", nullptr, offsetof(pinger_record, ping)}};
        meta_table_build(&pinger_meta, p->base.meta, own, 1);
    }
    p->base.meta = &pinger_meta;
    p->id = id;
    return p;
}

// Same instance layout and table; only the record differs.
pinger *loud_pinger_init(pinger *p, int id)
{
    // Must come first: it fills pinger_class and makes class_rec point to it, and the copy below
    // starts from that record.
    pinger_init(p, id);
    if (loud_pinger_class.base.instance_size == 0) {
        // The cast holds because class_rec points to the base of a pinger_record here. Copying the
        // whole record, not just its base, also inherits ping, which is then replaced.
        loud_pinger_class = *reinterpret_cast<const pinger_record *>(p->base.base.class_rec);
        loud_pinger_class.base.parent = p->base.base.class_rec;
        loud_pinger_class.ping = loud_pinger_ping;
    }
    p->base.base.class_rec = &loud_pinger_class.base;
    return p;
}

} // namespace

TEST_F(SObject, VirtualSlotsInheritAndOverride)
{
    pinger *quiet = pinger_init(jx_new(pinger), 1);
    pinger *loud = loud_pinger_init(jx_new(pinger), 2);
    // Both objects share one meta table and one "ping" entry, so the different calls below can
    // come from their class records alone.
    ASSERT_EQ(s_object_connect(&a->base, "fired", &quiet->base, "ping"), 1);
    ASSERT_EQ(s_object_connect(&a->base, "fired", &loud->base, "ping"), 1);
    emit_fired(a, b);
    EXPECT_EQ(calls, (std::vector<std::string>{"ping 1 b", "PING 2 b"}));
    EXPECT_EQ(s_object_call_slot(&loud->base, "ping", nullptr, c), 1);
    EXPECT_EQ(calls.back(), "PING 2 c");

    // The subclass record kept what it did not override.
    EXPECT_EQ(loud_pinger_class.base.instance_size, sizeof(pinger));
    EXPECT_EQ(loud_pinger_class.base.destroy, s_object_destroy);
    EXPECT_EQ(loud_pinger_class.base.parent, &pinger_class.base);
    EXPECT_EQ(c_object_is_a(&loud->base.base, &pinger_class.base), 1);
    EXPECT_EQ(c_object_is_a(&quiet->base.base, &loud_pinger_class.base), 0);

    // These two are not members of the fixture, so TearDown would not free them. Their destruction
    // also has to remove both links from a.
    free_object(quiet);
    free_object(loud);
    EXPECT_EQ(list_length(&a->base.outgoing), 0u);
}

TEST_F(SObject, MapperReemitsItsPayload)
{
    // Mode 0 with c as payload and no parent: the mapper emits c whenever its map slot is called.
    s_object_signal_mapper *m = s_object_signal_mapper_new(0, c, nullptr);
    ASSERT_EQ(s_object_signal_mapper_meta.count, 3u);
    EXPECT_STREQ(s_object_signal_mapper_meta.entries[0].name, "destroyed");
    EXPECT_STREQ(s_object_signal_mapper_meta.entries[1].name, "map");
    EXPECT_STREQ(s_object_signal_mapper_meta.entries[2].name, "mapped");
    EXPECT_EQ(s_object_signal_mapper_class.instance_size, sizeof(s_object_signal_mapper));
    EXPECT_EQ(s_object_signal_mapper_class.parent, &s_object_class);

    ASSERT_EQ(s_object_connect(&a->base, "fired", &m->base, "map"), 1);
    ASSERT_EQ(s_object_connect(&m->base, "mapped", &b->base, "hit"), 1);
    // The argument b is dropped and the payload c arrives instead. The sender seen by the slot is
    // the mapper, which is not in live and so shows as "?".
    emit_fired(a, b); // the mapper ignores who sent what
    EXPECT_EQ(s_object_call_slot(&m->base, "map", nullptr, nullptr), 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "hit b<-? c");
    EXPECT_EQ(calls[1], "hit b<-? c");
    free_object(m); // mode 0: c stays with us
}

TEST_F(SObject, MapperOwnsItsPayloadByMode)
{
    // Mode 1: an object of the model, destroyed with the mapper.
    probe *owned = probe_new("owned");
    // Listed so that label can name it in the "gone" line. It needs no free of its own, because
    // the mapper destroys it.
    live.push_back(owned);
    ASSERT_EQ(s_object_connect(&owned->base, "destroyed", &b->base, "gone"), 1);
    free_object(s_object_signal_mapper_new(S_OBJECT_PAYLOAD_OBJECT, owned, nullptr));
    EXPECT_EQ(calls, (std::vector<std::string>{"gone b<-owned owned"}));
    EXPECT_EQ(list_length(&b->base.incoming), 0u);

    // Mode 1 without payload destroys nothing; mode 2 frees plain memory
    // (the leak checker would report it otherwise).
    free_object(s_object_signal_mapper_new(S_OBJECT_PAYLOAD_OBJECT, nullptr, nullptr));
    free_object(s_object_signal_mapper_new(S_OBJECT_PAYLOAD_MEMORY, jx_alloc(32), nullptr));

    // A mapper is an ordinary child of its parent.
    s_object_signal_mapper *child =
        s_object_signal_mapper_new(S_OBJECT_PAYLOAD_MEMORY, jx_alloc(8), &c->base);
    EXPECT_EQ(child->base.base.parent, &c->base.base);
    // Destroying c takes the mapper along with it, and the mapper releases its 8 bytes in turn.
    destroy(c);
}

TEST(SObjectDeathTest, EntryWithoutNameEndsTheProcess)
{
    // The nameless entry stands before "x", so a search for "x" has to pass it and stops the
    // process there.
    static meta_entry broken_entries[] = {
        {"destroyed", nullptr, 0}, {nullptr, nullptr, 0}, {"x", nullptr, 0}};
    static meta_table broken = {3, broken_entries};
    s_object *o = s_object_new(nullptr);
    o->meta = &broken;
    // The statement runs in a child process, so o still exists here afterwards and has to get its
    // real table back before it is freed.
    EXPECT_DEATH(s_object_find_signal(o, "x"), "\nAssertion failed: s_object.cpp, line [0-9]+\n");
    o->meta = &s_object_meta;
    free_object(o);
}
