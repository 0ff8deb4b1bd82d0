// PBX models and their firmware versions: constant tables searched from the
// top (the first matching row wins) and the lookups over them.  Which rows
// count depends on the running edition: legacy mode, developer mode and the
// remote-PBX edition (all read from the settings).
#pragma once

// Group 255 stands for any group (OEM variant 255 offers every model).
constexpr int PBX_ANY_GROUP = 255;
// End row of the selection list and of the firmware table.
constexpr int PBX_TABLE_END = 0xFFFF;

struct pbx_model_row {
    const char *model_id; // as the PBX reports it; null in the end row
    int model_type;
    int family;
    int group;  // OEM variant that sells the model
    int legacy; // 1: valid only in legacy mode
    int remote; // 1: valid only in the remote-PBX edition
};

struct pbx_family_image_row {
    int family; // 0 in the end row
    const char *image;
};

struct pbx_model_list_row {
    int model_type; // PBX_TABLE_END in the end row
    const char *display_name;
    int group;
    int developer_only;
};

struct pbx_firmware_row {
    int model_type; // PBX_TABLE_END in the end row
    const char *version;
    int major;
    int minor;
    int group;
    int developer_only;
};

struct phone_model_row {
    const char *display_name; // null in the end row
    int category;             // 0 system phone, 1 Orbel G, 2 DECT handset, 3 key expansion
    int layout;               // label-sheet layout
    int group;
    const char *required_feature; // hidden unless this flag is set; none: always shown
};

extern const pbx_model_row pbx_model_table[];
extern const pbx_family_image_row pbx_family_images[];
extern const pbx_model_list_row pbx_model_rows[];
extern const pbx_firmware_row pbx_firmware_rows[];
extern const phone_model_row phone_model_table[];

int pbx_model_row_valid(int row);
int pbx_model_by_name(const char *model_id);
const char *pbx_model_name(int model_type);
int pbx_model_family(int model_type);
int pbx_model_group(int model_type);
const char *pbx_family_image(int family);

const pbx_model_list_row *pbx_model_list();
int pbx_model_first_in_group(int group);
const char *pbx_model_display_name(int group, int model_type);

const pbx_firmware_row *pbx_firmware_table();
int pbx_firmware_latest_major(int group, int model_type, int include_developer);
int pbx_firmware_latest_minor(int group, int model_type, int include_developer);
int pbx_firmware_oldest_major(int group, int model_type);
// minor 255 matches any minor.
const char *pbx_firmware_name(int group, int model_type, int major, int minor);

int pbx_models_compatible(int config_model, int pbx_model);
