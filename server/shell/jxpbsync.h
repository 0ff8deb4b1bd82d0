// Phone-book synchronisation agent "jxpbsync": copies the phone book of the
// attached PBX, as pool "local" holds it, into the contact database.  Every
// 30 seconds it checks whether the pool changed since the last
// synchronisation (the meta row "sync_ts"); then it works through the
// entries in blocks of 100, one transaction each, pausing 20 centiseconds
// between blocks so that other agents keep running.  An entry stays linked
// to its number row (pb_index), follows a changed name or number, links to
// a row that already holds its number, or becomes a new contact owned by
// "admin".  Rows linked to indexes past "#pb" are unlinked.
#pragma once

struct cfg_pool;
struct sqlite3;

// Declares the agent and its thread: 0, or -1 when the kernel refuses.
int jxpbsync_init();

// One block of entries [first, first + count) in one transaction; the
// agent's unit of work, callable on its own for tests.  1 when written.
int jxpbsync_block(cfg_pool *pool, sqlite3 *db, int first, int count);
