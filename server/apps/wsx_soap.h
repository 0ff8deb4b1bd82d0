// Web application "soap" (alias /soap): the SOAP service of the desktop
// client.  Each POST body is one SOAP 1.1 request, answered with the
// method's serialised response as "text/xml; charset=utf-8"; a request
// without body, or while no SOAP server object exists, gets 404.
#pragma once

// 0 when the agent exists afterwards, -1 when it cannot be had.
int wsx_soap_init();
