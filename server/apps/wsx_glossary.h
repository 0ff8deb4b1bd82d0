// Web application "glossary" (alias /glossary): the help glossary of the
// PBX configuration, one topic at a time with links to the topics it
// mentions, a five-deep back history and a contents page by initial letter.
#pragma once

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_glossary_init();
