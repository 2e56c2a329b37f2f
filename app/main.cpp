/*
 * Starts the program with AlbumApp as its wxWidgets application object.
 */
#include "app/album_app.h"

wxIMPLEMENT_APP(AlbumApp);
