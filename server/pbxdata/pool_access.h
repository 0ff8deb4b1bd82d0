// Typed access to single values of a pool and the PBX character set.
//
// Setters store the value with a trailing 0 byte and return 1 when they
// changed the element (which is then dirty); 0 when the value was already
// stored, the element was changed from outside, or only_if_missing was
// asked and the element exists.  Getters return 1 and the value, or 0 and
// the caller's default.
#pragma once

#include <cstdint>

#include "server/pbxdata/cfgpool.h"

// PBX character set: Latin-1 except seven letters kept at their code page
// 437 positions.
unsigned char pbx_char_to_latin1(unsigned char c);
unsigned char latin1_char_to_pbx(unsigned char c);
int pbx_to_latin1(char *destination, const char *source, int n);
int latin1_to_pbx(char *destination, const char *source, int n);
// length -1: the text's own length.  Without a buffer one of length + 1
// bytes is allocated (the caller frees it).  The buffer is zeroed over its
// size and at most size - 1 characters are converted.
char *pbx_to_latin1_dup(const char *text, int length, char *buffer, int size, int *source_length);
char *latin1_to_pbx_dup(const char *text, int length, char *buffer, int size, int *source_length);
// n characters into a shared 256-byte buffer valid until the next call;
// empty for n above 254.
const char *pbx_to_latin1_static(const char *text, int n);

int pool_get_byte(cfg_pool *pool, int ogrp, int ugrp, int index, int *value, int def);
int pool_get_word(cfg_pool *pool, int ogrp, int ugrp, int index, int *value, int def);
int pool_get_dword(cfg_pool *pool, int ogrp, int ugrp, int index, std::uint32_t *value, std::uint32_t def);
// A new Latin-1 text in *text (an old one there is freed); the caller frees it.
int pool_get_string(cfg_pool *pool, int ogrp, int ugrp, int index, char **text);
int pool_get_block(cfg_pool *pool, int ogrp, int ugrp, int index, void *buffer, int size);

int pool_set_byte(cfg_pool *pool, int ogrp, int ugrp, int index, int value, int only_if_missing);
int pool_set_word(cfg_pool *pool, int ogrp, int ugrp, int index, int value, int only_if_missing);
int pool_set_dword(cfg_pool *pool, int ogrp, int ugrp, int index, std::uint32_t value, int only_if_missing);
// Latin-1 text of at most 254 characters (longer texts are cut).
int pool_set_string(cfg_pool *pool, int ogrp, int ugrp, int index, const char *text, int only_if_missing);
int pool_set_block(cfg_pool *pool, int ogrp, int ugrp, int index, const void *bytes, int length,
                   int only_if_missing);

// The element with at least length bytes (length below 256): a missing or
// shorter one is replaced by length bytes and a trailing 0, beginning with
// the old bytes.  existed (optional) is 1 when it was long enough.
cfg_data *pool_ensure_record(cfg_pool *pool, int ogrp, int ugrp, int index, int length, int *existed);

// Fixed-size records, created with their default bytes or padded from an
// older, shorter layout; never marked dirty by this.
cfg_data *pool_timer_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_event_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_lcr_profile_row(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_lan_access_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_registry_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_extension_options_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_diversion_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_vxp_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_relay_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_mps_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_eib_object_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_eib_short_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_eib_actor_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_batch_dial_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_phonebook_link_record(cfg_pool *pool, int ogrp, int ugrp, int index);
cfg_data *pool_phonebook_short_record(cfg_pool *pool, int ogrp, int ugrp, int index);
