/*
 * Turns a PBX model into its slot layout (modules, permitted choices, display rows, attributes)
 * and derives feature values from the modules present. pbx_info_module_layout fills the pool's
 * module list and description; pbx_info_hardware_features reads that list, so for a pool without
 * modules the layout has to come first. The choice lists and the text table are static and shared
 * by every pool: descriptions keep pointers into the lists, and the slot naming functions read the
 * texts. LAN port modes and the DECT multicell mode are handled separately, straight from pool
 * elements.
 */
#include "server/pbxdata/pbx_slots.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/settings/settings.h"

namespace
{

constexpr const char *ORIGIN = "pbx_info";

// A module choice list: ids ended by MODULE_LIST_END.
struct choice_list {
    // The end marker needs one of the 24 entries. The longest list at present is extension_3 with
    // 14 ids and the marker; nothing checks the bound while writing, so count again when adding
    // ids.
    std::uint16_t ids[24];
};

struct choice_lists {
    choice_list basic_81, basic_161, basic_165;
    choice_list extension_1, extension_2, extension_3;
    choice_list family_45;
    choice_list basic_225, module_225, basic_227, module_227;
    choice_list audio_130, audio_132;
    choice_list family_51, family_52, family_301, family_60;
};

// Must stay at a fixed address: layout::choices stores pointers to these arrays in the
// description. A rebuild overwrites them in place, so pointers handed out earlier stay valid.
choice_lists lists;
// Null before init_setup_texts and again after release_setup_texts.
localizer *pbx_texts = nullptr;

// Fills one list through chained calls on a temporary. The end marker is written by the
// destructor, at the semicolon of the statement, so a list is complete only once its writer is
// gone.
class list_writer
{
  public:
    explicit list_writer(choice_list &list) : list_(list) {}
    ~list_writer() { list_.ids[n_] = MODULE_LIST_END; }
    list_writer &add(std::initializer_list<int> ids)
    {
        for (int id : ids)
            list_.ids[n_++] = static_cast<std::uint16_t>(id);
        return *this;
    }
    // A false condition leaves no gap: the next add continues at the same index.
    list_writer &add_if(bool condition, std::initializer_list<int> ids)
    {
        return condition ? add(ids) : *this;
    }

  private:
    choice_list &list_;
    int n_ = 0;
};

// Reads oem_variant and developer_mode, so both must be set before the call. Each writer starts
// again at index 0, which makes repeated calls harmless.
void build_choice_lists()
{
    // Variant 4 loses id 53 from the three extension lists and 176 and 2736 from family_45;
    // extension_2 and extension_3 still offer 176.
    const bool oem4 = oem_variant == 4;
    list_writer(lists.basic_81).add({81});
    list_writer(lists.basic_161).add({161});
    list_writer(lists.basic_165).add({165});
    list_writer(lists.extension_1).add({63, 50, 144, 49, 58, 56, 59, 52}).add_if(!oem4, {53});
    list_writer(lists.extension_2).add({63, 50, 144, 49, 58, 56, 59, 52}).add_if(!oem4, {53}).add({176, 35});
    list_writer(lists.extension_3)
        .add({63, 50, 144, 49, 58, 56, 59, 52})
        .add_if(!oem4, {53})
        .add({176, 2736, 35, 38, 2601});
    list_writer(lists.family_45)
        .add({63, 144, 2768, 2656, 24})
        .add_if(!oem4, {176, 2736})
        .add({38, 2604, 2601, 2617})
        .add_if(developer_mode, {2792, 2793});
    list_writer(lists.basic_225).add({225});
    list_writer(lists.module_225).add({63, 50, 144, 58, 56, 59, 176});
    list_writer(lists.basic_227).add({227});
    list_writer(lists.module_227).add({63, 48, 32});
    list_writer(lists.audio_130).add({63, 130, 131});
    list_writer(lists.audio_132).add({63, 132});
    list_writer(lists.family_51).add({61136, 60931, 85});
    list_writer(lists.family_52).add({61068, 60930, 60931, 85});
    list_writer(lists.family_301).add({61064, 60930, 60944, 85});
    list_writer(lists.family_60).add({60722, 60736, 60792});
}

// Writes one model's layout into the pool and its description.
class layout
{
  public:
    // Keeps plain pointers and owns nothing; the pool must already have its description.
    explicit layout(cfg_pool *pool) : pool_(pool), d_(pool->description) {}

    // The default module list, for a pool that has none (or always).
    layout &modules(std::initializer_list<int> ids, bool always = false)
    {
        // Has to be evaluated before the next line overwrites module_count, since -1 there is the
        // sign that the pool has no list yet. The count is set to the layout's length in either
        // case, while ids already in the pool are kept unless always is given.
        const bool write = always || pool_->module_count == -1;
        pool_->module_count = static_cast<std::int16_t>(ids.size());
        if (write) {
            int k = 0;
            for (int id : ids)
                pool_->module_ids[k++] = static_cast<std::int16_t>(id);
        }
        return *this;
    }
    // Sets slots first to last, both included. Only the pointer is stored, so the slots of one
    // range share a single list, and slots outside it keep the pointer they had.
    layout &choices(int first, int last, const choice_list &list)
    {
        for (int slot = first; slot <= last; ++slot)
            d_->slot_choices[slot] = list.ids;
        return *this;
    }
    // slot_position by display row from row 0.
    layout &positions(std::initializer_list<int> slots)
    {
        // The index is the display row and the value the slot. {0, 3, 4, 1, 5, 255} shows slot 3
        // in row 1 and slot 1 in row 3. Rows past the end of the list are not touched.
        int row = 0;
        for (int slot : slots)
            d_->slot_position[row++] = static_cast<std::uint8_t>(slot);
        return *this;
    }
    layout &positions_in_order(int count)
    {
        for (int row = 0; row < count; ++row)
            d_->slot_position[row] = static_cast<std::uint8_t>(row);
        return *this;
    }
    // slot_attributes by slot from slot 0.
    layout &attributes(std::initializer_list<int> values)
    {
        int slot = 0;
        for (int value : values)
            d_->slot_attributes[slot++] = static_cast<std::uint8_t>(value);
        return *this;
    }
    layout &attributes_all(int count, int value)
    {
        for (int slot = 0; slot < count; ++slot)
            d_->slot_attributes[slot] = static_cast<std::uint8_t>(value);
        return *this;
    }
    // Only clears the mark; pbx_info_module_layout sets it for all slots beforehand.
    layout &absent(int slot)
    {
        d_->slot_present[slot] = 0;
        return *this;
    }

  private:
    cfg_pool *pool_;
    pbx_description *d_;
};

bool one_of(int value, std::initializer_list<int> set)
{
    for (int v : set)
        if (v == value)
            return true;
    return false;
}

// Models that share a case differ at most in single ids or choice lists, picked by one_of or a
// comparison on the type. A layout writes just what it names: a model without choices or
// attributes leaves those description fields as they were.
void apply_layout(cfg_pool *pool, int type)
{
    layout l(pool);
    switch (type) {
    case MODEL_KOLVAN_A:
    case MODEL_ZARVO_H:
    case MODEL_KOLVAN_B:
    case MODEL_ZARVO_I:
    case MODEL_KOLVAN_D:
    case MODEL_ZARVO_K: {
        const choice_list &extension = one_of(type, {MODEL_KOLVAN_A, MODEL_ZARVO_H})   ? lists.extension_1
                                       : one_of(type, {MODEL_KOLVAN_B, MODEL_ZARVO_I}) ? lists.extension_2
                                                                                       : lists.extension_3;
        // Slot 0 starts with 82 although its choice list offers 81: module_splits takes 82 apart
        // into base 81 and option 1.
        l.modules({82, 63, 63, 63, 63}).choices(0, 0, lists.basic_81).choices(1, 4, extension);
        l.positions_in_order(5).attributes({0, 1, 2, 3, 4});
        break;
    }
    case MODEL_KOLVAN_C:
    case MODEL_ZARVO_J:
    case MODEL_KOLVAN_E:
    case MODEL_ZARVO_L: {
        const choice_list &extension =
            one_of(type, {MODEL_KOLVAN_C, MODEL_ZARVO_J}) ? lists.extension_2 : lists.extension_3;
        l.modules({161, 63, 63, 63, 63, 63, 63, 63, 63, 165});
        l.choices(0, 0, lists.basic_161).choices(1, 8, extension).choices(9, 9, lists.basic_165);
        l.positions_in_order(10).attributes({0x20, 0x21, 0x22, 0x23, 0x24, 0x41, 0x42, 0x43, 0x44, 0x40});
        break;
    }
    case MODEL_KOLVAN_F:
    case MODEL_ZARVO_N:
        // Slot 0 gets no choice list and is marked absent below, yet its module 85 still counts in
        // module_count, so the extension slots keep the indexes 1 to 5.
        l.modules({85, 63, 63, 63, 63, 63}).choices(1, 5, lists.family_45);
        l.positions_in_order(6).attributes({0x80, 1, 2, 3, 4, 5}).absent(0);
        break;
    case MODEL_KOLVAN_G:
    case MODEL_ZARVO_O:
        // Twelve slots, of which 1 to 10 can be equipped; the first and the last are marked
        // absent.
        l.modules({85, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}).choices(1, 10, lists.family_45);
        l.positions_in_order(12);
        l.attributes({0x80, 0x21, 0x22, 0x23, 0x24, 0x25, 0x41, 0x42, 0x43, 0x44, 0x45, 0x80});
        l.absent(0).absent(11);
        break;
    case MODEL_KOLVAN_H:
    case MODEL_ZARVO_M:
        l.modules({85, 63, 63, 63}).choices(1, 3, lists.family_45);
        l.positions_in_order(4).attributes({0x80, 1, 2, 3}).absent(0);
        break;
    case MODEL_TAMREL_A:
    case MODEL_ZARVO_G:
        l.modules({225, 63, developer_mode ? 231 : 63, 130, 131, oem_variant == 4 ? 63 : 132});
        l.choices(0, 0, lists.basic_225).choices(1, 1, lists.module_225);
        l.choices(2, 4, lists.audio_130).choices(5, 5, lists.audio_132);
        // Slot 2 holds module 231 in developer mode and then gets display row 5; otherwise it
        // holds 63 and has no row.
        if (developer_mode)
            l.positions({0, 3, 4, 1, 5, 2, 255});
        else
            l.positions({0, 3, 4, 1, 5, 255});
        l.attributes({0, 1, 0x82, 0x83, 0x84, 5});
        break;
    case MODEL_SODRIN_A:
    case MODEL_ZARVO_F:
    case MODEL_SODRIN_B:
    case MODEL_ZARVO_E:
        l.modules({one_of(type, {MODEL_SODRIN_A, MODEL_ZARVO_F}) ? 227 : 229, 63, 63, 63, 63, 132});
        l.choices(0, 0, lists.basic_227).choices(1, 1, lists.module_227);
        l.choices(2, 4, lists.audio_130).choices(5, 5, lists.audio_132);
        l.positions({0, 1, 5, 255, 255, 255}).attributes({0, 1, 0x82, 0x83, 0x84, 5});
        break;
    case MODEL_SODRIN_C:
    case MODEL_SODRIN_D:
        l.modules({type == MODEL_SODRIN_C ? 227 : 213, 63, 63, 63, 63, 63}).choices(0, 0, lists.basic_227);
        l.positions({0, 255, 255, 255, 255, 255});
        break;
    case MODEL_SODRIN_F:
    case MODEL_ZARVO_S:
    case MODEL_OSTREL_A:
        l.modules({60930, 60944, 61064, 85}).choices(0, 3, lists.family_301);
        l.positions_in_order(4).attributes_all(4, 0x80);
        break;
    case MODEL_SODRIN_G:
        l.modules({60420, 60624, 85, 63, 63, 63}).positions({0, 1, 2, 255, 255, 255});
        break;
    case MODEL_SODRIN_H:
    case MODEL_SODRIN_I:
        l.modules({60421, 60624, 85, type == MODEL_SODRIN_I ? 60473 : 63, 60643, 63});
        l.positions({0, 1, 2, type == MODEL_SODRIN_I ? 3 : 255, 255, 255});
        l.attributes({0x82, 0x82, 0x82, 0x83, 0x84, 0x84});
        break;
    case MODEL_SODRIN_J:
    case MODEL_SODRIN_K:
    case MODEL_SODRIN_N:
    case MODEL_SODRIN_O:
        // Two independent choices give four variants: J has 63 and 63 in slots 1 and 3, K has 63
        // and 130, N has 118 and 63, O has 118 and 130.
        l.modules({117, one_of(type, {MODEL_SODRIN_J, MODEL_SODRIN_K}) ? 63 : 118, 120,
                   one_of(type, {MODEL_SODRIN_K, MODEL_SODRIN_O}) ? 130 : 63});
        l.positions_in_order(4);
        break;
    case MODEL_SODRIN_L:
    case MODEL_SODRIN_M:
    case MODEL_SODRIN_P:
    case MODEL_SODRIN_Q:
    case MODEL_ZARVO_B:
    case MODEL_ZARVO_C:
        l.modules({117, one_of(type, {MODEL_SODRIN_L, MODEL_SODRIN_M, MODEL_ZARVO_B}) ? 63 : 118, 121, 130})
            .positions_in_order(4);
        break;
    case MODEL_PENDRA_A:
    case MODEL_PENDRA_I:
    case MODEL_ZARVO_A:
        l.modules({117, 63, 120, 63}).positions_in_order(4);
        break;
    case MODEL_PENDRA_B:
        l.modules({117, 85, 120, 63}).positions_in_order(4);
        break;
    case MODEL_PENDRA_C:
        // The one layout that passes always: the module list is rewritten on every call, even if
        // the pool brought its own.
        l.modules({117, 85, 118, 120}, true).positions_in_order(4);
        break;
    case MODEL_PENDRA_D:
    case MODEL_PENDRA_E:
    case MODEL_CORVANE_A:
    case MODEL_CORVANE_B:
    case MODEL_CORVANE_C:
    case MODEL_KELMOR_A:
        l.modules({117, 85, one_of(type, {MODEL_PENDRA_E, MODEL_CORVANE_C}) ? 133 : 120, 63})
            .positions_in_order(4);
        break;
    case MODEL_PENDRA_F:
    case MODEL_PENDRA_G:
        l.modules({117, type == MODEL_PENDRA_G ? 85 : 63, 134, 63}).positions_in_order(4);
        break;
    case MODEL_PENDRA_H:
    case MODEL_ZARVO_P:
        l.modules({60929, 120, 63}).positions_in_order(3);
        break;
    case MODEL_TAMREL_B:
        l.modules({97, 98, 102, 112}).positions_in_order(4);
        break;
    case MODEL_TAMREL_C:
        l.modules({96, 98, 101, 112}).positions_in_order(4);
        break;
    case MODEL_TAMREL_D:
    case MODEL_ZARVO_D:
        l.modules({117, 118, 119, 128}).positions_in_order(4);
        break;
    case MODEL_TAMREL_E:
        l.modules({117, 119, 63, 128}).positions_in_order(4);
        break;
    case MODEL_KOLVAN_I:
        // Two of these ids are split later: 158 becomes base 144 with option 14, and 179 becomes
        // base 176 with option 3 and counts as a LAN module with ISDN dial-in.
        l.modules({120, 158, 179, 63, 63}).choices(0, 4, lists.extension_3);
        l.positions_in_order(5).attributes_all(5, 0x80);
        break;
    case MODEL_TAMREL_F:
    case MODEL_ZARVO_R:
        l.modules({60931, 61148, 85}).choices(0, 2, lists.family_51);
        l.positions_in_order(3).attributes_all(3, 0x80);
        break;
    case MODEL_TAMREL_G:
    case MODEL_ZARVO_Q:
        l.modules({60930, 60931, 61068, 85}).choices(0, 3, lists.family_52);
        l.positions_in_order(4).attributes_all(4, 0x80);
        break;
    case MODEL_KOLVAN_J:
    case MODEL_KOLVAN_K:
        l.modules({60722, 60736, 60792, 63}).choices(0, 3, lists.family_60);
        l.positions_in_order(4).attributes_all(4, 0x80);
        break;
    default:
        // module_count is left alone here, so a pool without a list keeps -1 and
        // pbx_info_hardware_features finds no modules to go through.
        break; // no layout (15, or a model id that was not found)
    }
}

// How a module id splits into base id and option: ids first..last (only
// the even ones when said), option the low 4 bits ('L') or the distance
// from the base ('D'), and the kind of LAN module it is.  Ids without a
// row are their own base with option 0.
struct module_split {
    // Both ends are included. A single id has first equal to last.
    int first;
    int last;
    bool even_only;
    int base;
    char option;
    // The four flags are counted independently of each other: 60736 is marked sip and dsl but not
    // lan.
    bool lan;
    bool isdn_dial_in;
    bool sip;
    bool dsl;
};

// The ranges do not overlap, so the order of rows does not matter; keep it that way, because
// split_of takes the first hit. 'L' suits bases that are multiples of 16: 61068 & 0xF is 12,
// giving base 61056. Other bases need 'D': 61065 gives option 1 from base 61064, where its low 4
// bits would give 9. Ids between rows, such as 178, stay unsplit.
constexpr module_split module_splits[] = {
    {50, 51, false, 50, 'D', false, false, false, false},
    {81, 82, false, 81, 'D', false, false, false, false},
    {161, 162, false, 161, 'D', false, false, false, false},
    {165, 166, false, 165, 'D', false, false, false, false},
    {144, 159, false, 144, 'L', false, false, false, false},
    {176, 177, false, 176, 'L', true, true, false, false},
    {179, 179, false, 176, 'L', true, true, false, false},
    {183, 183, false, 176, 'L', true, true, false, false},
    {191, 191, false, 176, 'L', true, true, false, false},
    {213, 214, false, 213, 'D', false, false, false, false},
    {225, 226, false, 225, 'D', false, false, false, false},
    {227, 228, false, 227, 'D', false, false, false, false},
    {229, 230, false, 229, 'D', false, false, false, false},
    {2656, 2659, false, 2656, 'L', false, false, false, false},
    {2736, 2737, false, 2736, 'L', true, false, true, true},
    {2739, 2739, false, 2736, 'L', true, false, true, true},
    {2743, 2743, false, 2736, 'L', true, false, true, true},
    {2751, 2751, false, 2736, 'L', true, false, true, true},
    {2768, 2783, false, 2768, 'L', false, false, false, false},
    {60624, 60624, false, 60624, 'L', false, false, false, false},
    {60626, 60626, false, 60624, 'L', false, false, false, false},
    {60720, 60723, false, 60720, 'L', false, false, false, false},
    {60736, 60736, false, 60736, 'D', false, false, true, true},
    {61064, 61065, false, 61064, 'D', false, false, false, false},
    {61068, 61071, false, 61056, 'L', false, false, false, false},
    {61136, 61150, true, 61136, 'L', false, false, false, false},
};

const module_split *split_of(int m)
{
    // With even_only, 61148 matches and yields option 12, while 61137 finds no row and is its own
    // base.
    for (const module_split &s : module_splits)
        if (m >= s.first && m <= s.last && (!s.even_only || m % 2 == 0))
            return &s;
    return nullptr;
}

} // namespace

// Call once before the setup pages need texts; a second call is allowed only after
// release_setup_texts. A null or empty directory gives the base name "pbx", and a null language
// means "de", so the message would name "pbx_de.lng".
void init_setup_texts(const char *directory, const char *language)
{
    JX_ASSERT(!pbx_texts);
    pbx_texts = loc_new();
    const std::string base = directory && directory[0] ? std::string(directory) + "/pbx" : std::string("pbx");
    const char *lang = language ? language : "de";
    // A language file that does not exist passes without a message; other failures are printed.
    // Either way start-up goes on with the table that was created.
    if (!loc_load(pbx_texts, base.c_str(), lang) && errno != ENOENT)
        jx_console_print_always((loc_load_refusal("language", base + "_" + lang + ".lng", errno) +
                                 "; the setup pages show their keys")
                                    .c_str());
    build_choice_lists();
}

void release_setup_texts()
{
    loc_free(pbx_texts);
    // The reset lets init_setup_texts pass its assertion again and keeps setup_texts from
    // returning a freed table.
    pbx_texts = nullptr;
}

localizer *setup_texts()
{
    return pbx_texts;
}

// Needs model_type in the description. Run it before pbx_info_hardware_features, which works on
// the module list completed here.
void pbx_info_module_layout(cfg_pool *pool)
{
    // The lists depend only on the edition, fixed after start-up; building
    // them again is cheap and serves pools made before init_setup_texts.
    build_choice_lists();
    pbx_description *d = pool->description;
    // Must precede apply_layout, whose absent() calls only clear single entries. It also undoes
    // the marks of a model set earlier.
    std::memset(d->slot_present, 1, sizeof d->slot_present);
    apply_layout(pool, d->model_type);
}

// Splits each module id into base and option for the description, and computes the feature values
// afresh from the on-board features and the module list. Results go to other names than the
// inputs, for instance ext_speaker_on_board to ext_speaker, so a removed module does not leave its
// feature behind on the next call.
void pbx_info_hardware_features(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    variables *features = pool->pbx_features;
    variables *values = pool->pbx_values;
    std::memset(d->slot_module_ids, 0, sizeof d->slot_module_ids);
    std::memset(d->slot_module_options, 0, sizeof d->slot_module_options);

    int am_active = variables_get_int(features, "am_on_board") ? 1 : 0;
    int eib = 0;
    int ext_speaker = variables_get_int(features, "ext_speaker_on_board") ? 1 : 0;
    int moh_ext_on_module = 0;
    int lan = 0, sip = 0, dsl = 0, isdn_dial_in = 0;

    // A count of -1 or 0 skips the loop, and only the on-board features remain.
    int count = pool->module_count;
    if (count > PBX_SLOTS) {
        // A module list from a file or the PBX that no model has.
        cfgp_set_error(pool, ORIGIN, __LINE__);
        // Goes on with the first PBX_SLOTS modules after reporting the error, as the slot arrays
        // are filled by the same index.
        count = PBX_SLOTS;
    }
    for (int k = 0; k < count; ++k) {
        // Ids are stored as signed 16-bit numbers, so 61136 lies in the pool as -4400. Without the
        // cast back to unsigned the large ids would match neither module_splits nor the
        // comparisons below.
        const int m = static_cast<std::uint16_t>(pool->module_ids[k]);
        const module_split *s = split_of(m);
        const int base = s ? s->base : m;
        const int option = !s ? 0 : s->option == 'L' ? m & 0xF : s->option == 'D' ? m - base : 0;
        d->slot_module_ids[k] = static_cast<std::uint16_t>(base);
        d->slot_module_options[k] = static_cast<std::uint8_t>(option);
        if (s) {
            // Adds the flags as 0 or 1, making these counts of modules: one 2736 raises lan, sip
            // and dsl, one 176 raises lan and isdn_dial_in.
            lan += s->lan;
            sip += s->sip;
            dsl += s->dsl;
            isdn_dial_in += s->isdn_dial_in;
        }
        // Compares the full id, not the base. None of the ids tested here has a row in
        // module_splits.
        if (m == 34 || m == 35) {
            am_active = 1;
            ext_speaker = 1;
        } else if (m == 132) {
            am_active = 1;
        } else if (m == 2604) {
            ext_speaker = 1;
            moh_ext_on_module = 1;
        } else if (m == 2617 || m == 60473) {
            eib = 1;
        }
    }

    variables_set_int(values, "am_active", am_active);
    variables_set_int(features, "eib", eib);
    variables_set_int(features, "ext_speaker", ext_speaker);
    variables_set_int(features, "moh_ext_on_module", moh_ext_on_module);
    variables_set_int(values, "#lan_modules", lan);
    variables_set_int(values, "#lan_sip_modules", sip);
    variables_set_int(values, "#lan_dsl_modules", dsl);
    variables_set_int(values, "#lan_isdn_dial_in_modules", isdn_dial_in);
    variables_set_int(features, "lan_with_modules", lan > 0 ? 1 : 0);
    variables_set_int(features, "sip", sip > 0 ? 1 : 0);
    // Needs both an active am and the am_timer feature, so it has to follow the loop that may set
    // am_active.
    variables_set_int(features, "valid_timer_0d",
                      am_active && variables_get_int(features, "am_timer") ? 1 : 0);
}

// Reading can change the pool: if the slot has no mode element, the default block is stored first.
// Without an element, position 0 therefore yields 2 and position 3 yields 7. A bad slot or
// position sets the pool error and returns 0, which is also the default of positions 4 to 7, so
// the result alone does not reveal the error.
int lan_port_mode(cfg_pool *pool, int slot, int position)
{
    if (position < 0 || position > 7 || slot < 0 || slot >= PBX_SLOTS) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return 0;
    }
    std::uint8_t modes[8] = {};
    if (!cfgp_find(pool, CFG_SLOT_PORT_MODES(slot))) {
        static constexpr std::uint8_t defaults[8] = {2, 3, 3, 7, 0, 0, 0, 0};
        pool_set_block(pool, CFG_SLOT_PORT_MODES(slot), defaults, sizeof defaults, 0);
    }
    pool_get_block(pool, CFG_SLOT_PORT_MODES(slot), modes, sizeof modes);
    return modes[position];
}

// Returns 1 if any byte of the block changed, not just the one at position, and 0 for no change or
// a bad argument. Unlike lan_port_mode it does not store the defaults for a missing element.
int lan_port_mode_set(cfg_pool *pool, int slot, int position, int mode)
{
    if (position < 0 || position > 7 || slot < 0 || slot >= PBX_SLOTS) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return 0;
    }
    std::uint8_t modes[8] = {};
    pool_get_block(pool, CFG_SLOT_PORT_MODES(slot), modes, sizeof modes);
    // The copy has to be taken before the new mode is entered, as it is what the result is
    // compared with.
    std::uint8_t before[8];
    std::memcpy(before, modes, sizeof modes);
    modes[position] = static_cast<std::uint8_t>(mode);
    // The channels after a port group follow its mode.
    for (int p = position + 1; p <= 3; ++p) {
        // From the block 2, 3, 3, 7, setting position 0 to 2 gives 2, 2, 2, 7 and returns 1,
        // although position 0 itself stayed the same. Setting it to 12 gives 12, 12, 12, 7. Other
        // modes change no following channel, nor does a position of 3 or above.
        if (mode == 2 && modes[p] == 3)
            modes[p] = 2;
        else if (mode == 12 && modes[p] != 7)
            modes[p] = 12;
    }
    pool_set_block(pool, CFG_SLOT_PORT_MODES(slot), modes, sizeof modes, 0);
    return std::memcmp(before, modes, sizeof modes) != 0 ? 1 : 0;
}

// The feature decides first: with dect_multicell off the result is 0 whatever the pool has stored.
int dect_multicell_mode(cfg_pool *pool)
{
    if (!variables_get_int(pool->pbx_features, "dect_multicell"))
        return 0;
    cfg_data *element = cfgp_find(pool, CFG_DECT_MULTICELL_MODE);
    // The length check keeps an empty element from being read; it counts as mode 0, like a missing
    // one.
    return element && element->dl > 0 ? cfgdata_bytes(element)[0] : 0;
}

// Appends the name to out, so text already there stays in front. Slots 15 and 16 have fixed names
// and are answered before any attributes are looked up.
void slot_display_name(cfg_pool *pool, int slot, safestring *out)
{
    if (slot == 15) {
        safestring_append(out, localize(pbx_texts, "text_slot_vio"));
        return;
    }
    if (slot == 16) {
        safestring_append(out, localize(pbx_texts, "text_slot_dect_station"));
        return;
    }
    // Names follow the number held in the slot's attributes, not the slot index, so a layout's
    // attributes decide what the user reads.
    const int number = slot_attributes(pool, slot) & SLOT_NUMBER_MASK;
    switch (variables_get_int(pool->pbx_features, "pbx_modules")) {
    case 1:
        if (number == 0)
            safestring_append(out, localize(pbx_texts, "text_slot_basic"));
        else
            safestring_append(out, localize_format(pbx_texts, "text_slot_kolvanx", number));
        break;
    // Numbers other than 0, 1 and 5 add nothing, so callers must cope with an empty name here, as
    // with other values of pbx_modules.
    case 2:
        if (number == 0)
            safestring_append(out, localize(pbx_texts, "text_slot_on_board"));
        else if (number == 1)
            safestring_append(out, localize(pbx_texts, "text_slot_extension"));
        else if (number == 5)
            safestring_append(out, localize(pbx_texts, "text_slot_flash"));
        break;
    default:
        break;
    }
}

void slot_role_text(cfg_pool *pool, int slot, safestring *out)
{
    if (slot == 15 || slot == 16)
        return;
    // The two bits are tested separately: a slot with neither adds no text, and one with both
    // would get the two texts directly after each other.
    const int attributes = slot_attributes(pool, slot);
    if (attributes & SLOT_MASTER)
        safestring_append(out, localize(pbx_texts, "text_master"));
    if (attributes & SLOT_SLAVE)
        safestring_append(out, localize(pbx_texts, "text_slave"));
}
