// The numbered settings fields: every value widget of the settings pages is
// bound to one field number (its user data, from settings_field), which
// names a jxsock.ini key, its default and its value kind.  The setter stores
// the posted value with ini_set and applies at once what must not wait for
// a restart (old PBX models, number plan cache, LDAP server, AJAX); the
// settings application writes the file after each request, and the pages
// after each AJAX post that stored one (settings_fields_save).  A number
// without a row is no field: the getter leaves the output alone and the
// setter stores nothing.
#pragma once

struct navigator_object;

// Getter of the widget binding; field is the user data (settings_field).
// Text and code fields hand out a new text (jx_malloc), number and language
// fields an int.  size must be 4.
void settings_load_field(void *field, void *out, int size);
// Setter: the posted text for text and code fields, a pointer to the int
// for number and language fields.  size must be 4.
void settings_save_field(void *field, const void *value, int size);
// "cfg_<field>" in a shared 32-byte buffer valid until the next call.
const char *settings_field_id(void *field);
// Writes jxsock.ini when a field stored a value since the last write: the
// pages' posted callbacks call it, which run with AJAX posts too, so a
// value posted by a field as it was left reaches the file with its own
// request.  1, or 0 when the file could not be written (the value stays
// in memory and the next call writes it again).
int settings_fields_save();

// The widget user data of a field on a page of the navigator, kept with
// the navigator.  Only an administrator's request, page or AJAX, changes
// the server's settings, whatever widgets it names: the setter stores only
// while the navigator's session is an administrator's.  A field without a
// navigator is the server's own and always stores.
void *settings_field(navigator_object *navigator, int number);

// What the code field shows while a code is stored; posted back it keeps
// the code.  Made of characters no code has.
extern const char *const settings_code_mask;
