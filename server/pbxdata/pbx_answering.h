// Answering machines of system phones (element group 80) and the common
// pool of voice boxes they own (group 81).  Machine t has a port byte
// (80,0,t) (255: place free), an added mark (80,1,t) and six voice-box
// positions (80,2,t) (255: none); voice box v has the flags (81,1,v)
// (0x8000: in use) and a name (81,6,v).
#pragma once

struct cfg_pool;
struct safestring;

constexpr int TAM_POSITIONS = 6;
constexpr int TAM_NONE = 255;

// Places whose port byte is not 255 (a missing element counts).
int tam_count(cfg_pool *pool);
// The first machine of the port, or -1.
int tam_find_by_port(cfg_pool *pool, int port);
// Takes the first free place for the port and gives it a voice box at
// position 0.  0 when no place is free (nothing written) and when no voice
// box was free (the place is taken all the same; a box can be added later).
int tam_add_for_port(cfg_pool *pool, int port);
// Releases the voice boxes of the port's machine and frees its place; 0
// when the port has none.
int tam_remove_for_port(cfg_pool *pool, int port);
// The first voice box not in use, or -1.
int tam_voicebox_free(cfg_pool *pool);
// Puts a free voice box at the position of machine t; 0 when none is free
// or the position lies outside 0..5 (pool error).
int tam_voicebox_assign(cfg_pool *pool, int t, int position);
// Takes the voice box off the position of machine t; 0 when there is none
// there, or for a position outside 0..5 (pool error).
int tam_voicebox_release(cfg_pool *pool, int t, int position);
// Appends the name of voice box v, or the names of the positions that hold
// it; 1.
int tam_display_name(cfg_pool *pool, int v, safestring *text);
// Appends the name of the voice box at the position of the port's machine
// (the phone's subscriber and the position from 1 when the box has no
// name); 0 when the port has no machine or the position no box.
int tam_position_name(cfg_pool *pool, int port, int position, safestring *text);
