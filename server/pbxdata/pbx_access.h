// Which elements the PBX owns (never sent to it) and which user may read or
// change which element of a pool.
#pragma once

struct cfg_pool;
struct user_object;

// Marks the PBX-owned elements read-only, creating the missing ones.
void mark_readonly_elements(cfg_pool *pool);

// The pool's access callback: mode 1 asks for reading, 0 for changing;
// 1 when allowed.
int pool_access_check(cfg_pool *pool, user_object *user, int mode, int ogrp, int ugrp, int index);
