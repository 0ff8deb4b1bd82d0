// Page functions of the server's web applications.
//
// Every page holds one form "mainform".  A widget's id is the name of its
// field in that form; the server reads the field back when the form is
// posted, or gets it by AJAX ("ajax_o" the field, "ajax_a" the value,
// "ajax_c" the clicked control; "ajax_p" when the whole form is posted by
// AJAX).  Before every post the page fields page_width, page_height,
// scroll_x and scroll_y are filled in.  An "ajax" argument of 1 posts by
// AJAX, 0 submits the form.
//
// Values are placed with DOM properties only, never written as HTML.

function jx_form() {
  return document.forms["mainform"] || null;
}

function jx_field(name) {
  var form = jx_form();
  if (!form || !name)
    return null;
  var f = form.elements[name];
  // Several elements of one name: the first one carries the value.
  if (f && f.length !== undefined && !f.tagName)
    f = f[0];
  return f || null;
}

function jx_set(name, value) {
  var f = jx_field(name);
  if (f)
    f.value = value;
  return f;
}

function jx_get(name) {
  var f = jx_field(name);
  if (!f)
    return "";
  if (f.type == "checkbox" || f.type == "radio")
    return f.checked ? f.value : "";
  return f.value;
}

function jx_scroll_x() {
  if (window.pageXOffset !== undefined)
    return window.pageXOffset;
  return document.documentElement.scrollLeft || document.body.scrollLeft || 0;
}

function jx_scroll_y() {
  if (window.pageYOffset !== undefined)
    return window.pageYOffset;
  return document.documentElement.scrollTop || document.body.scrollTop || 0;
}

// Fills the page fields that every post carries.  With keep_scroll the
// scroll fields keep what a caller put there.
function jx_fill_page_fields(keep_scroll) {
  var w = window.innerWidth || document.documentElement.clientWidth || document.body.clientWidth || 0;
  var h = window.innerHeight || document.documentElement.clientHeight || document.body.clientHeight || 0;
  jx_set("page_width", String(w));
  jx_set("page_height", String(h));
  if (!keep_scroll) {
    jx_set("scroll_x", String(jx_scroll_x()));
    jx_set("scroll_y", String(jx_scroll_y()));
  }
}

function jx_submit(keep_scroll) {
  var form = jx_form();
  if (!form)
    return false;
  jx_fill_page_fields(keep_scroll);
  form.submit();
  return true;
}

// The whole form as a query text, in the order of its fields.
function jx_form_query() {
  var form = jx_form();
  var parts = [];
  if (!form)
    return "";
  for (var i = 0; i < form.elements.length; ++i) {
    var e = form.elements[i];
    if (!e.name || e.disabled)
      continue;
    if ((e.type == "checkbox" || e.type == "radio") && !e.checked)
      continue;
    if (e.type == "button" || e.type == "submit" || e.type == "reset" || e.type == "file")
      continue;
    if (e.tagName == "SELECT" && e.multiple) {
      for (var j = 0; j < e.options.length; ++j)
        if (e.options[j].selected)
          parts.push(vext_escape(e.name) + "=" + vext_escape(e.options[j].value));
      continue;
    }
    parts.push(vext_escape(e.name) + "=" + vext_escape(e.value));
  }
  return parts.join("&");
}

// Posts the whole form by AJAX with field=value as the action.
function jx_ajax_form(field, value) {
  jx_set(field, value);
  jx_fill_page_fields(false);
  var data = jx_form_query() + "&ajax_p=1&ajax_o=" + vext_escape(field) + "&ajax_a=" + vext_escape(value) +
    "&ajax_c=" + vext_escape(field);
  // The click is sent once; the next post must not repeat it.  Only a
  // hidden action field is emptied: a field the user sees keeps its value.
  var f = jx_field(field);
  if (f && f.type == "hidden")
    f.value = "";
  if (typeof vext_ajax_call == "function")
    return vext_ajax_call(data);
  return false;
}

function jx_ajax_usable(ajax) {
  return ajax == 1 && typeof vext_ajax_rpc == "function";
}

function do_sim_ok() {
  jx_fill_page_fields(false);
  return true;
}

function auto_submit(ms) {
  setTimeout(function() { jx_submit(false); }, ms);
}

// The window's width into the page field, for pages shown before any post.
function set_page_width() {
  var w = window.innerWidth || document.documentElement.clientWidth || 0;
  jx_set("page_width", String(w));
}

function restore_pos(x, y) {
  window.scrollTo(x, y);
}

function set_focus(id) {
  var e = document.getElementById(id) || jx_field(id);
  if (e && e.focus) {
    try { e.focus(); } catch (err) {}
  }
}

function jump_to_anchor(name) {
  window.location.hash = name;
}

function btn_set_image(name, source) {
  var img = document.images[name];
  if (!img) {
    var list = document.getElementsByName(name);
    img = list.length ? list[0] : null;
  }
  if (img)
    img.src = source;
}

function open_glossary_window(url) {
  var w = window.open(url, "glossary", "width=500,height=400,resizable=yes,scrollbars=yes");
  if (w && w.focus)
    w.focus();
}

// A help page in a window of its own.  A help button's target reaches the
// browser as the forward page the server answers its click with: that page
// gives way to the application again.  A browser that refuses the new
// window shows the help in this one instead.
function open_help_window(url) {
  var w = window.open(url, "help", "width=600,height=500,resizable=yes,scrollbars=yes");
  if (!w) {
    window.location.replace(url);
    return;
  }
  if (w.focus)
    w.focus();
  if (jx_form() && !jx_field("cur_page"))
    window.location.replace(window.location.href);
}

function open_print_window(url) {
  var w = window.open(url, "print", "width=700,height=600,resizable=yes,scrollbars=yes,menubar=yes");
  if (w && w.focus)
    w.focus();
}

function do_submit(field, value) {
  jx_set(field, value);
  return jx_submit(false);
}

function do_submit_cf(field, value, text) {
  if (!confirm(text))
    return false;
  return do_submit(field, value);
}

function do_submit_ajax_form(field, value, ajax) {
  if (jx_ajax_usable(ajax))
    return jx_ajax_form(field, value);
  return do_submit(field, value);
}

function do_submit_cf_ajax_form(field, value, text, ajax) {
  if (!confirm(text))
    return false;
  return do_submit_ajax_form(field, value, ajax);
}

function do_submit_ajax(field, value, ajax) {
  if (jx_ajax_usable(ajax))
    return vext_ajax_rpc(field, value, field);
  return do_submit(field, value);
}

function do_submit_current(field) {
  jx_set("clicked", field);
  return jx_submit(false);
}

function do_submit_ajax_form_current(field, ajax, flag) {
  if (jx_ajax_usable(ajax))
    return jx_ajax_form(field, jx_get(field));
  return do_submit_current(field);
}

function do_submit_current_ajax_onchange(field) {
  if (typeof vext_ajax_rpc == "function")
    return vext_ajax_rpc(field, jx_get(field), field);
  return do_submit_current(field);
}

function do_submit_current_ajax(field, ajax) {
  if (jx_ajax_usable(ajax))
    return vext_ajax_rpc(field, jx_get(field), field);
  return do_submit_current(field);
}

function do_submit_xy(field, value, x, y) {
  jx_set(field, value);
  jx_set("scroll_x", String(x));
  jx_set("scroll_y", String(y));
  return jx_submit(true);
}

function do_submit_parent_jump(page) {
  var opener = window.opener;
  if (opener && !opener.closed && opener.document && opener.document.forms["mainform"]) {
    var form = opener.document.forms["mainform"];
    if (form.elements["jump_page"])
      form.elements["jump_page"].value = page;
    form.submit();
    return true;
  }
  jx_set("jump_page", page);
  return jx_submit(false);
}

// Multi-select list to hidden field: "|" value "|" for every selected option.
function ms_lb_to_hf(list, field) {
  var l = (typeof list == "string") ? (document.getElementById(list) || jx_field(list)) : list;
  var text = "";
  if (l && l.options) {
    for (var i = 0; i < l.options.length; ++i)
      if (l.options[i].selected)
        text += "|" + l.options[i].value + "|";
  }
  jx_set(field, text);
  return text;
}

function cb_select_all(names, state) {
  var list = String(names).split("|");
  for (var i = 0; i < list.length; ++i) {
    if (!list[i])
      continue;
    var box = document.getElementById(list[i]) || jx_field(list[i]);
    if (box && box.type == "checkbox")
      box.checked = state == 1;
  }
}

function cb_h_toggle(field, submit, ajax) {
  var box = document.getElementById("cb_" + field) || jx_field("cb_" + field);
  var value = box && box.checked ? "1" : "0";
  jx_set(field, value);
  if (jx_ajax_usable(ajax))
    return vext_ajax_rpc(field, value, field);
  if (submit == 1)
    return jx_submit(false);
  return true;
}

function cb_h_toggle_cf(box, field, submit, text, ajax) {
  if (!confirm(text)) {
    if (box)
      box.checked = !box.checked;
    return false;
  }
  return cb_h_toggle(field, submit, ajax);
}

// Empties a field in the browser; the next post stores the empty value
// (the phone book's delete buttons clear an entry's name and number).
function form_clear(field) {
  jx_set(field, "");
}

// Calendar field value: action "|" date "|" time (date d.m.y, time h:m).
function cal_parts(field) {
  var parts = String(jx_get(field)).split("|");
  return [parts[0] || "", parts.length > 1 ? parts[1] : "", parts.length > 2 ? parts[2] : ""];
}

function cal_post(field, action, ajax) {
  var p = cal_parts(field);
  var value = action + "|" + p[1] + "|" + p[2];
  jx_set(field, value);
  if (jx_ajax_usable(ajax))
    return vext_ajax_rpc(field, value, field);
  return jx_submit(false);
}

function cal_open(field, c, ajax) {
  return cal_post(field, String(c), ajax);
}

function cal_day(field, n, ajax) {
  return cal_post(field, "D" + n, ajax);
}

function cal_month(field, n, ajax) {
  return cal_post(field, "M" + n, ajax);
}

function cal_year(field, n, ajax) {
  return cal_post(field, "Y" + n, ajax);
}

function cal_inp_date(field, text) {
  var p = cal_parts(field);
  jx_set(field, "|" + text + "|" + p[2]);
}

function cal_inp_time(field, text) {
  var p = cal_parts(field);
  jx_set(field, "|" + p[1] + "|" + text);
}

// Unicode code points of the ISO-8859-15 bytes that differ from ISO-8859-1.
var jx_latin9 = { 0x20AC: 0xA4, 0x160: 0xA6, 0x161: 0xA8, 0x17D: 0xB4, 0x17E: 0xB8, 0x152: 0xBC, 0x153: 0xBD,
                  0x178: 0xBE };
var jx_latin1_only = { 0xA4: 1, 0xA6: 1, 0xA8: 1, 0xB4: 1, 0xB8: 1, 0xBC: 1, 0xBD: 1, 0xBE: 1 };

// URL-escapes a text as ISO-8859-15 bytes (%XX; "+" as %2B); a character
// that ISO-8859-15 lacks is sent as "?".
function vext_escape(text) {
  var s = String(text === undefined || text === null ? "" : text);
  var out = "";
  for (var i = 0; i < s.length; ++i) {
    var c = s.charCodeAt(i);
    var b;
    if (jx_latin9[c] !== undefined)
      b = jx_latin9[c];
    else if (c < 256 && !jx_latin1_only[c])
      b = c;
    else
      b = 0x3F;
    if ((b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) || b == 0x2D || b == 0x5F ||
        b == 0x2E)
      out += String.fromCharCode(b);
    else
      out += "%" + (b < 16 ? "0" : "") + b.toString(16).toUpperCase();
    // A surrogate pair is one character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length)
      ++i;
  }
  return out;
}

function vext_ajax_init_xmlhttp() {
  try {
    return new XMLHttpRequest();
  } catch (e) {
    return false;
  }
}
