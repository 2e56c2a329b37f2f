// The 32 x 32 pictures of the configuration dialog's rows, drawn here.
#ifndef APP_CONFIG_PICTURES_H
#define APP_CONFIG_PICTURES_H

#include <wx/bitmap.h>

enum ConfigPicture {
    PICTURE_INTERNAL_MEMORY,
    PICTURE_CARD,
    PICTURE_COUNTER,
    PICTURE_BEEP,
    PICTURE_RESOLUTION,
    PICTURE_LOW_LIGHT,
    PICTURE_SHUTOFF,
    PICTURE_BATTERY,
    PICTURE_VERSION,
};

wxBitmap config_picture(ConfigPicture which);

#endif
