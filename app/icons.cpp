/*
 * Maps each icon index to a built-in XPM picture and makes a new bitmap from it on every call. The
 * application icon is kept out of the table and has its own function.
 */
#include "app/icons.h"

#include "app/icons/application.xpm"
#include "app/icons/document.xpm"
#include "app/icons/faster.xpm"
#include "app/icons/first.xpm"
#include "app/icons/fit.xpm"
#include "app/icons/folder_closed.xpm"
#include "app/icons/folder_open.xpm"
#include "app/icons/last.xpm"
#include "app/icons/next.xpm"
#include "app/icons/previous.xpm"
#include "app/icons/rotate_clockwise.xpm"
#include "app/icons/rotate_counter_clockwise.xpm"
#include "app/icons/save.xpm"
#include "app/icons/slideshow_start.xpm"
#include "app/icons/slideshow_stop.xpm"
#include "app/icons/slower.xpm"

#include <iterator>

namespace {

// The order must follow AppIconIndex, because entry N is the icon for value N; inserting an entry
// here shifts every later index.
const char* const* const kIcons[] = {
    icon_folder_closed, icon_folder_open, icon_document, icon_save, icon_fit,
    icon_rotate_clockwise, icon_rotate_counter_clockwise, icon_slideshow_start,
    icon_slideshow_stop, icon_next, icon_previous, icon_last, icon_first,
    icon_slower, icon_faster,
};

} // namespace

wxBitmap app_icon(int index) {
    // With 15 entries, both -1 and 15 give wxNullBitmap.
    if (index < 0 || index >= static_cast<int>(std::size(kIcons))) {
        return wxNullBitmap;
    }
    return wxBitmap(kIcons[index]);
}

wxIcon application_icon() {
    return wxIcon(icon_application);
}
