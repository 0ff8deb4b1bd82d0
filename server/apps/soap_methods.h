// The SOAP methods that the desktop client calls, in the three groups of
// the service: contacts (soap_contact.cpp), caller list, reminders, notes
// and dialling (soap_callerlist.cpp), and extensions, sessions, settings
// and the update check (soap_system.cpp).  soap_server.cpp registers them.
#pragma once

#include "server/apps/soap_server.h"
#include "server/records/contact_db.h"

#define SOAP_METHOD(name)                                                                                    \
    XMLRPC_VALUE name(XMLRPC_VALUE params, [[maybe_unused]] XMLRPC_REQUEST request,                          \
                      [[maybe_unused]] nl_state *state)

SOAP_METHOD(method_contact_lookup);
SOAP_METHOD(method_contact_lookup_by_number);
SOAP_METHOD(method_contact_lookup_complex);
SOAP_METHOD(method_contact_set_image);
SOAP_METHOD(method_contact_import);
SOAP_METHOD(method_contact_delete);
SOAP_METHOD(method_contact_get_field_info);
SOAP_METHOD(method_contact_export);
SOAP_METHOD(method_contact_assign_number);

SOAP_METHOD(method_contact_put_scratch);
SOAP_METHOD(method_contact_get_scratch);
SOAP_METHOD(method_contact_get_callerlist);
SOAP_METHOD(method_contact_delete_from_callerlist);
SOAP_METHOD(method_contact_update_callerlist);
SOAP_METHOD(method_contact_put_reminder);
SOAP_METHOD(method_contact_get_reminder_list);
SOAP_METHOD(method_contact_delete_from_reminder_list);
SOAP_METHOD(method_contact_dial);

SOAP_METHOD(method_get_ext_infos);
SOAP_METHOD(method_pbx_set_ext_images);
SOAP_METHOD(method_devezer_get_user_list);
SOAP_METHOD(method_devezer_create_session);
SOAP_METHOD(method_devezer_validate_session);
SOAP_METHOD(method_devezer_save_settings);
SOAP_METHOD(method_devezer_load_settings);
SOAP_METHOD(method_devezer_update_check);

// The ContactObject of the contact row the rows stand on: its
// communications and addresses, and with_image its image file's bytes.
XMLRPC_VALUE soap_contact_object(const contact_rows &row, bool with_image);
// The contact of that id as a ContactObject (no owner rule), or none.
XMLRPC_VALUE soap_contact_object_by_id(int id, bool with_image);
// The "phone" right for the extension (administrators hold every one).
bool soap_may_use_extension(user_object *user, const char *extension);
// Normalises a number with pool "local".
std::string soap_normalize(const char *number);
