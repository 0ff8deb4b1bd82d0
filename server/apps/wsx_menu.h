// Web application "menu" (alias /menu): the start page after a login, one
// button per application the installation offers and the user may use, and
// a column of version information.
#pragma once

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_menu_init();
