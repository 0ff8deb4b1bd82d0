// The row editors of the contact pages: the functions the contact
// application's row-set handlers call to load rows (select), to build the
// widgets of one row into a widget group, and to write rows (insert,
// update, delete); the add, cut, paste, PBX-entry and dial actions; and the
// two side effects of every change: "contact_modified" to every desktop
// client, and changes of the PBX phone book in pool "local", which a write
// job then sends to the PBX.
//
// Every write checks the row rule against the stored rows, not only the
// widgets: a user changes a contact, its numbers and addresses only when he
// is its owner, an administrator or the contact's permissions allow writing
// (3); only owners and administrators delete a contact or change its
// permissions; notes are their owner's.  A refused write changes nothing
// and leaves a warning in the page's error box.  All SQL takes outside
// values as bound parameters or through "%q".
#pragma once

#include <string>

struct dbvh_row;
struct db_value_handler;
struct localizer;
struct navigator_object;
struct navigator_page;
struct user_object;
struct visual_object;
struct visual_registry;
struct visuals_box;

// The application's language table (texts of the pages); set once at start.
void contact_set_texts(localizer *texts);
const char *contact_text(const char *key);
// The table itself, for widgets that localize their own texts.
localizer *contact_texts();

// Gives the handlers of a navigator ("vhm") their select, row and write
// functions.
void contact_editors_install(navigator_object *navigator);

// Puts the contact id into the current values of vh_contact, vh_comm,
// vh_addr and vh_note and reloads the four.
void contact_editor_load(navigator_object *navigator, int id);
// "*|contact_modified id=..." to every registered desktop client.
void contact_notify_modified(int id);
// Starts the job that writes the dirty elements of pool "local" to the PBX
// and saves the pool to "local.ljxf" in the files directory.  0 when the
// job thread cannot be created.
int local_config_write_job();

// The user of the navigator's session (none when it no longer exists).
user_object *contact_user(navigator_object *navigator);
// 0 no access, 1 read, 2 write, 3 write and delete (owner or administrator).
int contact_access(user_object *user, int id);

// Button actions (navigator, user data).
void contact_action_add_contact(navigator_object *navigator, void *);
void contact_action_add_comm(navigator_object *navigator, void *);
void contact_action_add_address(navigator_object *navigator, void *);
void contact_action_add_note(navigator_object *navigator, void *);
void contact_action_cut(navigator_object *navigator, void *row);
void contact_action_paste(navigator_object *navigator, void *);
void contact_action_pb_entry(navigator_object *navigator, void *comm_id);

// The view of a number of any type: a dial button, a mail or web link, the
// plain text, or an empty text.  contact id -1: no dial button.
visual_object *contact_number_widget(visual_registry *registry, navigator_object *navigator, int type_id,
                                     const char *number, int contact_id, int comm_id);
// The dial record of a dial button, and the dial itself.
struct contact_dial_record {
    int id;
    int comm_id; // -1: the contact's dial sequence
    char address[16];
};
void contact_dial(navigator_object *navigator, void *record);

// The proposed PBX phone-book name of a number row (cut to 16 characters).
void contact_pb_name_proposal(int type_id, int kind_id, const char *name, const char *firstname,
                              std::string *out);
// The number setter's type rule: 2 with "@", 3 with "www." or "http://",
// 1 for a mobile number; otherwise the chosen type.
int contact_number_type(const char *number, const char *normalised, int chosen);
