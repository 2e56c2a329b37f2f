// imageharbor-cli rotate: turns a JPEG picture in place without recompressing it.
#include "cli/commands.h"
#include "cli/i18n.h"
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int cmd_rotate(int argc, char** argv) {
    if (argc != 3) {
        return cli_usage_error("rotate", _("rotate needs an angle and a JPEG picture"));
    }
    const char* angle_text = argv[1];
    int angle = 0;
    // The angle is matched as exact text, so "090" or "+90" is refused and atoi only ever sees one
    // of the three accepted strings.
    if (std::strcmp(angle_text, "90") == 0 || std::strcmp(angle_text, "180") == 0 ||
        std::strcmp(angle_text, "270") == 0) {
        angle = std::atoi(angle_text);
    } else {
        return cli_usage_error("rotate", std::string(_("the angle must be 90, 180 or 270, not")) +
                                             " '" + angle_text + "'");
    }
    // Clearing the error record first makes the message read on failure come from this call; a
    // zero result from rotate_jpeg_file counts as failure.
    last_error_reset();
    if (rotate_jpeg_file(argv[2], angle) == 0) {
        const std::string message = std::string(_("cannot rotate")) + " " + argv[2] + ": " +
                                    last_error().message + "; " + _("the picture is unchanged");
        return cli_fail(message.c_str());
    }
    return 0;
}
