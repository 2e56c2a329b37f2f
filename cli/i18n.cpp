#include "cli/i18n.h"

#include <clocale>

void init_message_catalog() {
    std::setlocale(LC_ALL, "");
    bindtextdomain("imageharbor", IMAGEHARBOR_LOCALEDIR);
    textdomain("imageharbor");
}

std::string translate_text(const char* english) {
    return gettext(english);
}
