// The PDF bill of the call-billing page: for every user in the filtered
// records of the shown table, a block with the user's name, the sums and a
// table of the calls in the chosen print columns.  Columns whose option is
// missing in the edition (the costs) are never printed.
#pragma once

#include <string>

#include "server/records/bill_sql.h"

struct navigator_page;
struct pdf_frame;
struct pdf_frame_area;

// The print-PDF callback of page "top" (document: a pdf_document).
void bill_print(navigator_page *page, void *document);

// The state the query frames' printers share while one document is built.
struct bill_print_state {
    std::string owner;   // the carrier and project names are the owner's
    std::string columns; // "#" + key + "#" for every selected column, in table order
};
void bill_print_header(pdf_frame *frame, pdf_frame_area *cursor, int columns, char **values, void *state);
void bill_print_row(pdf_frame *frame, pdf_frame_area *cursor, int columns, char **values, void *state);

// The condition with its values written in as SQL literals (texts quoted
// by the engine), for statements that take no bound values.
std::string bill_inline_values(const std::string &condition, const bill_values &values);
