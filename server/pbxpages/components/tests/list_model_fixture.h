// Pools for the list-model tests: raw elements in and out, dirty flags,
// cell values through the model's operations, and a receiver that records
// the signals a model emits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/base/s_object.h"
#include "server/base/s_variant.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/mvc_model.h"

// Runs list models against a pool that starts from an empty set of elements. A test writes raw
// elements with put or put_text, creates a model and hands it to keep(), then reads and edits it
// through cell, header, set_text and set_number. The effect is checked behind the model's back
// with bytes, text, dirty or snapshot, which go straight to the pool. signal_recorder stands at
// the receiving end of a model's signals, and errors() tells how many messages an operation
// logged.
class ListModelTest : public PbxTablesTest
{
  protected:
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        pool_with({});
    }
    void TearDown() override
    {
        // The models go first because they were built over the pool of the base fixture.
        for (mvc_model *m : models_)
            mvc_model_free(m);
        PbxTablesTest::TearDown();
    }
    mvc_model *keep(mvc_model *model)
    {
        // Hands the pointer back so that it can wrap the creating call. From here on the fixture
        // frees the model, so a test must not do it itself.
        models_.push_back(model);
        return model;
    }

    void put(int ogrp, int ugrp, int index, const std::vector<std::uint8_t> &bytes)
    {
        cfgp_set_data(pool_, ogrp, ugrp, index, static_cast<int>(bytes.size()), bytes.data());
    }
    void put_text(int ogrp, int ugrp, int index, const char *text)
    {
        // The terminating zero is stored too: "Mu" becomes three bytes, and an empty text is an
        // element of one byte, not a missing element.
        std::vector<std::uint8_t> bytes(text, text + std::strlen(text) + 1);
        put(ogrp, ugrp, index, bytes);
    }
    // The element's bytes; empty when missing.
    std::vector<std::uint8_t> bytes(int ogrp, int ugrp, int index, int length = -1)
    {
        cfg_data *e = cfgp_find(pool_, ogrp, ugrp, index);
        if (!e)
            return {};
        // A length limits the result but never reads past the element; a negative one takes all of
        // it.
        const int n = length < 0 ? e->dl : std::min<int>(length, e->dl);
        return {cfgdata_bytes(e), cfgdata_bytes(e) + n};
    }
    std::string text(int ogrp, int ugrp, int index)
    {
        cfg_data *e = cfgp_find(pool_, ogrp, ugrp, index);
        // Keeps a missing element apart from an empty text. The bytes are read up to the first
        // zero, so this suits elements that hold terminated text.
        return e ? std::string(reinterpret_cast<const char *>(cfgdata_bytes(e))) : std::string("(missing)");
    }
    bool dirty(int ogrp, int ugrp, int index)
    {
        cfg_data *e = cfgp_find(pool_, ogrp, ugrp, index);
        // A missing element counts as not dirty.
        return e && (e->flags & CFGDATA_DIRTY);
    }
    // Every element's key, bytes and flags, to compare a pool before and after.
    std::vector<std::string> snapshot()
    {
        std::vector<std::string> out;
        cfgp_iter it = cfgp_iterate(pool_);
        while (cfg_data *e = cfgp_iter_next(&it)) {
            // The flags are part of the line, so an element that was only marked dirty also makes
            // two snapshots differ.
            std::string line = std::to_string(e->ogrp) + " " + std::to_string(e->ugrp) + " " +
                               std::to_string(e->index) + " f" + std::to_string(e->flags) + ":";
            for (int i = 0; i < e->dl; ++i)
                line += " " + std::to_string(cfgdata_bytes(e)[i]);
            out.push_back(line);
        }
        // Sorted so that a comparison does not depend on the order in which the pool hands out its
        // elements.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The cell as text ("(none)" without a value) and as number.
    std::string cell(mvc_model *model, int row, int column, int role = MVC_ROLE_VALUE)
    {
        mvc_index index{};
        mvc_model_index(model, &index, row, column);
        s_variant *v = mvc_model_data(model, &index, role);
        if (!v)
            return "(none)";
        // The text and the variant are separate allocations. Both are released here once the text
        // has been copied into s.
        char *t = s_variant_to_string(v, nullptr, 0);
        std::string s = t;
        jx_free(t);
        s_variant_free(v);
        return s;
    }
    std::string header(mvc_model *model, int orientation, int section)
    {
        s_variant *v = mvc_model_header_data(model, orientation, section, MVC_ROLE_HEADER);
        if (!v)
            return "(none)";
        // A header without text gives an empty string; "(none)" is kept for a section that has no
        // header value.
        std::string s = s_variant_cstring(v) ? s_variant_cstring(v) : "";
        s_variant_free(v);
        return s;
    }
    int set_text(mvc_model *model, int row, int column, const char *value)
    {
        mvc_index index{};
        mvc_model_index(model, &index, row, column);
        return mvc_model_set_data(model, &index, MVC_ROLE_VALUE,
                                  s_variant_new(cstring_descriptor(), jx_strdup(value)));
    }
    int set_number(mvc_model *model, int row, int column, int value)
    {
        mvc_index index{};
        mvc_model_index(model, &index, row, column);
        return mvc_model_set_data(
            model, &index, MVC_ROLE_VALUE,
            s_variant_new(cuint16_descriptor(),
                          reinterpret_cast<void *>(static_cast<std::uintptr_t>(value))));
    }
    // The messages since the last call (the log keeps one of equal messages).
    int errors()
    {
        // Read before the purge, which would set it back to zero.
        const int n = log_->count;
        error_log_purge(log_);
        return n;
    }

    std::vector<mvc_model *> models_;
};

// Records the signals connected to its slot "record" with their text argument.
struct signal_recorder {
    // Has to stay the first member: tests connect &recorder.base, and record() casts that address
    // back to the whole recorder.
    s_object base;
    std::vector<std::string> texts;
    int count = 0;

    static void record(void *receiver, void *, void *argument)
    {
        auto *r = static_cast<signal_recorder *>(receiver);
        ++r->count;
        // A signal without an argument is kept as an empty text, so texts and count stay in step.
        r->texts.emplace_back(argument ? static_cast<const char *>(argument) : "");
    }
    signal_recorder()
    {
        // One table serves all recorders and is filled by the first one made. It is static, like
        // its entries, because objects keep pointing to it.
        static meta_table meta{};
        if (meta.count == 0) {
            static const meta_entry own[] = {{"record", record, 0}};
            meta_table_build(&meta, &s_object_meta, own, 1);
        }
        s_object_init(&base, nullptr);
        // Set after s_object_init, so that the object ends up with the table that knows the slot
        // "record".
        base.meta = &meta;
    }
    // A recorder local to a test is destroyed before TearDown frees the models, so it goes while
    // its sender still exists.
    ~signal_recorder() { s_object_destroy(&base.base); }
};
