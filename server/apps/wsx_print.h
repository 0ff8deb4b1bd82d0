// The print application: the selected pages of another application of the
// session as one HTML page ("/print") or as a PDF file ("/pdfprint").
#pragma once

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_print_init();
