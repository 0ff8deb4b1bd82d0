// The list models of the building-bus pages: the objects of one scene
// (second data version of the bus configuration) and the sixteen actors.
//
// Scene objects are records (78, 0, k) shared by all scenes through their
// numbers: a scene's table (75, 2, s) holds up to 16 record numbers, used
// slots first, 0xFFFF for an empty slot; a record of kind 0 is free.
// Actors are the records (79, 0, r), r = 0-15.
#pragma once

#include "server/pbxpages/components/pbx_list_model.h"

struct cfg_pool;

constexpr int EIB_SCENE_SLOTS = 16;
constexpr int EIB_SCENE_RECORDS = 256;
constexpr int EIB_ACTORS = 16;

struct eib_scene_model {
    pbx_list_model base;
    std::uint16_t scene;
};

struct eib_actor_model {
    pbx_list_model base;
};

extern mvc_model_class eib_scene_model_class_record;
extern meta_table eib_scene_model_meta;
extern mvc_model_class eib_actor_model_class_record;
extern meta_table eib_actor_model_meta;

// Columns: kind, group address, value.  Slot "add_entry" (argument: the
// kind as an int) fills the first empty slot with a free record.
mvc_model *eib_scene_model_new(s_object *parent, cfg_pool *pool, int scene);
// Columns: active, name, group address, trigger, function, parameter.
mvc_model *eib_actor_model_new(s_object *parent, cfg_pool *pool);

// The scene object record shown in a row of a scene model (-1 for none).
int eib_scene_model_record(mvc_model *model, int row);
// Adds an object of the kind; 1 when one was added.  Kind 0 adds nothing;
// a full scene or no free record is refused with a message.
int eib_scene_model_add(mvc_model *model, int kind);
