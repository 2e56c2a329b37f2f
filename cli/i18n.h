// Message catalog access for the command-line tool.
#ifndef CLI_I18N_H
#define CLI_I18N_H

#include <libintl.h>

#define _(text) gettext(text)

// Binds the "imageharbor" catalog and the user's locale.
void init_message_catalog();

#endif
