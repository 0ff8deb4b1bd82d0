// Key templates: layouts of programmable keys that users keep apart from
// any PBX configuration, in one pool of their own stored in the server's
// variable directory.  Template keys use the key groups above 100: 20
// templates of 20 keys in group 140 and 20 templates of 30 keys in 148
// (subgroup = key, index = template).
#pragma once

struct cfg_pool;

constexpr int TEMPLATE_PHONE_GROUP = 140;
constexpr int TEMPLATE_KEYBOX_GROUP = 148;
constexpr int TEMPLATE_COUNT = 20;

// Creates the template pool and remembers the file name; once per process.
void button_templates_init(const char *file_name);
void button_templates_free();
// The template pool for key groups above 100 (when it exists), else pool.
cfg_pool *button_template_pool(cfg_pool *pool, int ogrp);
cfg_pool *button_templates_pool_get();
// Loads the file and adds every missing template key as an empty key.
void pbxbtntp_load();
// Writes the file when a template changed.  1 when written or nothing had
// to be written; 0 when writing failed, the changes then stay pending.
int pbxbtntp_save();
// The first data byte of the key element in the pool holding its group; 0
// when missing or empty.
int key_byte_at(cfg_pool *pool, int ogrp, int ugrp, int index);
