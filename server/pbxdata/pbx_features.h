// The rules that turn a pool's model, firmware and the server's edition
// into its feature flags (pbx_features) and counts and limits
// (pbx_values).  pbx_set_features runs them in this order, with the other
// steps of a recompute between them:
//   pbx_features_subscriber_range, (model and slots),
//   pbx_features_defaults, pbx_features_firmware_rules,
//   pbx_features_model_rules, pbx_features_final_rules,
//   pbx_features_check_limits, ..., pbx_features_edition_rules.
// Every step after the first needs the pool's description; the model rules
// and the final rules read its model_type and subscriber_count.
#pragma once

struct cfg_pool;

// first_subscriber and subscriber_count by the firmware major.
void pbx_features_subscriber_range(cfg_pool *pool);
// Defaults of both dictionaries.
void pbx_features_defaults(cfg_pool *pool);
// Firmware rules in order, then the rule for major 50 and the OEM-variant rule.
void pbx_features_firmware_rules(cfg_pool *pool);
// Rules of the pool's model type; none for a model without rules.
void pbx_features_model_rules(cfg_pool *pool);
// Rules that combine earlier results (timer 0e, is0_def_nr, number offset,
// phone-book layout).
void pbx_features_final_rules(cfg_pool *pool);
// The table sizes of the description; a larger value is an internal error
// and ends the process.
void pbx_features_check_limits(cfg_pool *pool);
// Remote-PBX edition and developer mode.
void pbx_features_edition_rules(cfg_pool *pool);
