// The program's built-in icons, addressed by their index.
#ifndef APP_ICONS_H
#define APP_ICONS_H

#include <wx/bitmap.h>
#include <wx/icon.h>

enum AppIconIndex {
    ICON_FOLDER_CLOSED = 0,  // 16 x 16
    ICON_FOLDER_OPEN = 1,    // 16 x 16
    ICON_DOCUMENT = 2,       // 16 x 16
    ICON_SAVE = 3,           // 14 x 14
    ICON_FIT = 4,            // 15 x 15
    ICON_ROTATE_CLOCKWISE = 5,          // 16 x 15
    ICON_ROTATE_COUNTER_CLOCKWISE = 6,  // 16 x 15
    ICON_SLIDESHOW_START = 7,  // the rest 16 x 16
    ICON_SLIDESHOW_STOP = 8,
    ICON_NEXT = 9,
    ICON_PREVIOUS = 10,
    ICON_LAST = 11,
    ICON_FIRST = 12,
    ICON_SLOWER = 13,
    ICON_FASTER = 14,
};

// The icon at `index`; the null bitmap for any other index.
wxBitmap app_icon(int index);

// The window icon of the program's frames (a camera).
wxIcon application_icon();

#endif
