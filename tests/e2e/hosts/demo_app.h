// Test-only web application "demo" at /demo: a whole page cycle over the
// page toolkit for the browser and curl tests.
#pragma once

// Declares the agent and starts its thread, which registers /demo with the
// HTTP agent and changes the demo value every period_csecs.  Uploads are
// written to upload_path.  0 or -1.
int demo_app_init(const char *upload_path, unsigned period_csecs);
// Opens (or creates, mode 0600) the SQLite file of the person pages before
// demo_app_init.  0 or -1.
int demo_app_open_database(const char *path);
