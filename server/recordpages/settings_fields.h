// The numbered settings fields: every value widget of the settings pages is
// bound to one field number (its user data), which names a jxsock.ini key,
// its default and its value kind.  The setter stores the posted value with
// ini_set and applies at once what must not wait for a restart (old PBX
// models, number plan cache, LDAP server, AJAX); the settings application
// writes the file after each request.  A number without a row is no field:
// the getter leaves the output alone and the setter stores nothing.
#pragma once

// Getter of the widget binding; field is the user data as a number.  Text
// and code fields hand out a new text (jx_malloc), number and language
// fields an int.  size must be 4.
void settings_load_field(void *field, void *out, int size);
// Setter: the posted text for text and code fields, a pointer to the int
// for number and language fields.  size must be 4.
void settings_save_field(void *field, const void *value, int size);
// "cfg_<field>" in a shared 32-byte buffer valid until the next call.
const char *settings_field_id(void *field);

// The field number as widget user data.
inline void *settings_field(int number)
{
    return reinterpret_cast<void *>(static_cast<long>(number));
}

// What the code field shows while a code is stored; posted back it keeps
// the code.  Made of characters no code has.
extern const char *const settings_code_mask;

// The setter stores only while gate answers 1 (none: always).  The settings
// application's gate asks whether the request being served, a page or an
// AJAX request, is an administrator's.
void settings_fields_set_gate(int (*gate)());

// Turns the LDAP directory on (1) or off (0) when a stored "contact:ldap"
// changes, before the new value is stored.  The program's start-up installs
// it; it runs on the settings application's thread.  None installed: only
// the value is stored.
typedef void (*settings_ldap_switch_fn)(int on);
void settings_fields_set_ldap_switch(settings_ldap_switch_fn ldap_switch);
