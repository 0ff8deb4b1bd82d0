// The two pages of the call-charge settings: currency, charge factors, the
// connection log with its serial output and the CTI interface; and the
// cost or time limit of every extension.
#pragma once

struct cfg_pool;
struct navigator_page;
struct visual_registry;

void profi_connection_list_page(navigator_page *page, visual_registry *registry);
void profi_costs_limit_page(navigator_page *page, visual_registry *registry);
// A changed limit mode renames the page.
void profi_costs_limit_posted(navigator_page *page);
// Every extension's limit back to "no limit" (-1): limits typed in one
// unit must not survive a change to the other.
void costs_limit_reset_all(cfg_pool *pool);
