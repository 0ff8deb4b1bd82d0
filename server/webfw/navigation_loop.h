// The page cycle's server-wide AJAX switch and the identification of the
// browser from its User-Agent text, with the predicates the widgets ask to
// choose their HTML and scripts.
#pragma once

// Server-wide AJAX switch (setting "ui:ajax"); on by default.
void ajax_set_enabled(int on);
int ajax_enabled();

// Browser id of a User-Agent text (none = 3).
int browser_id(const char *user_agent);

int browser_supports_list_height(int id);
int browser_supports_max_height(int id);
int browser_is_msie4(int id);
int browser_is_msie(int id);
int browser_is_old_opera(int id);
int browser_has_css_hover(int id);
// 1 for ids 1 and 10, 2 for 3, 4 and 40, else 0 (no accesskey attribute).
int browser_access_key_mode(int id);
int browser_inline_key_buttons(int id);
int browser_skips_download_cache_headers(int id);
// AJAX switched on and the browser can use it.
int ajax_usable(int id);
int browser_body_visible(int id);
int browser_gecko_or_generic(int id);
