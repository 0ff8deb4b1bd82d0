// The person list as a frame tree: "Page #p" on top of every A4 page, a
// bordered table of headings and a query table of
// "SELECT name, amount FROM person" with the amounts right-aligned.  Shared
// by pdf_sample and the demo application's PDF reply.
#pragma once

struct pdf_document;
struct sqlite3;

// Renders the list into the document (mm units); 1, or 0 when a frame
// failed (a refused query is in the current error log then).
int person_pdf_render(pdf_document *doc, sqlite3 *db);
