// Message catalog access for the command-line tool.
#ifndef CLI_I18N_H
#define CLI_I18N_H

#include <libintl.h>

#include <string>

#define _(text) gettext(text)
// Marks a text for the catalog where it is defined; it is translated where shown.
#ifndef N_
#define N_(text) text
#endif

// Binds the "imageharbor" catalog and the user's locale.
void init_message_catalog();

// A text of the catalog in the user's language, for the shared libraries.
std::string translate_text(const char* english);

#endif
