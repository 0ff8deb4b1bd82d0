// The page navigator of one web application in one web session: the
// session it belongs to and the application's variables for that session.
#pragma once

struct session_object;
struct variables;

struct navigator_object {
    session_object *session; // the web session that owns the navigator; not owned
    variables *vars;         // key="value" variables, living as long as the navigator
};

navigator_object *navigator_new();
// Frees the navigator and its variables; none is ignored.
void navigator_free(navigator_object *navigator);
