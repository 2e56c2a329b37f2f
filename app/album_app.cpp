/*
 * Sets up the program's identity, option store and image handlers, then opens the main window
 * sized to the first display. prepare_album_application runs first in OnInit because the option
 * store's file is named after the vendor and application names it sets. OnExit removes and deletes
 * the global option store that start-up installed.
 */
#include "app/album_app.h"

#include "app/main_frame.h"

#include <wx/config.h>
#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>

wxSize main_frame_size(const wxSize& display) {
    // Small displays get the display less 100 pixels each way, e.g. 1000 x 700 gives 900 x 600;
    // 1024 x 768 and larger get a fixed 800 x 600.
    if (display.x < 1024 || display.y < 768) {
        return display - wxSize(100, 100);
    }
    return wxSize(800, 600);
}

void prepare_album_application(wxApp& app) {
    app.SetVendorName("OEM");
    app.SetAppName("MP Digital Camera");
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    // Set returns the store it replaces, which is deleted here; the new one stays in the global
    // slot until OnExit deletes it.
    delete wxConfigBase::Set(new wxFileConfig(app.GetAppName(), app.GetVendorName(), wxString(),
                                              wxString(),
                                              wxCONFIG_USE_LOCAL_FILE));
    for (wxImageHandler* handler :
         std::initializer_list<wxImageHandler*>{new wxPNGHandler, new wxJPEGHandler,
                                                new wxTIFFHandler, new wxGIFHandler,
                                                new wxPCXHandler, new wxPNMHandler}) {
        // A format that already has a handler keeps it and the new one is deleted, so a second
        // call adds no duplicates and leaks nothing.
        if (wxImage::FindHandler(handler->GetType()) == nullptr) {
            wxImage::AddHandler(handler);
        } else {
            delete handler;
        }
    }
}

bool AlbumApp::OnInit() {
    prepare_album_application(*this);
    const wxRect display = wxDisplay(0u).GetGeometry();
    auto* frame = new MainFrame(wxString::Format("%s %s", "MP", _("Image Harbor")), wxPoint(50, 50),
                                main_frame_size(display.GetSize()));
    // The frame schedules its own destruction when it gives up; returning false from OnInit ends
    // the program without showing it.
    if (IsScheduledForDestruction(frame)) {
        return false;  // no picture directory was chosen
    }
    frame->Show(true);
    SetTopWindow(frame);
    return true;
}

int AlbumApp::OnExit() {
    delete wxConfigBase::Set(nullptr);
    return 0;
}
