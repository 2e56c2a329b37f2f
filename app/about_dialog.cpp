/*
 * Shows a read-only text of credits, library versions and the camera layer's version texts, with
 * an OK button below it. compose_text builds the whole text from a camera pointer. It is static,
 * so it runs without a dialog; the constructor takes the camera from the main frame and passes it
 * in. OK, the window's close box and Escape all only hide the dialog, so one instance can be shown
 * again and again. Only a close that cannot be vetoed destroys it.
 */
#include "app/about_dialog.h"

#include "app/main_frame.h"
#include "app/window_ids.h"
#include "camera/hollin_camera.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

// Routes the OK button, window closing and every key press to the handlers below; the char hook
// sees keys before the text control does.
wxBEGIN_EVENT_TABLE(AboutDialog, wxDialog)
    EVT_BUTTON(ID_ABOUT_OK, AboutDialog::on_ok)
    EVT_CLOSE(AboutDialog::on_close)
    EVT_CHAR_HOOK(AboutDialog::on_char_hook)
wxEND_EVENT_TABLE()

namespace {

constexpr int32_t kLayerVersionProperty = 0x7FFFFFFF;
constexpr int32_t kLayerBuildStampProperty = 0x7FFFFFFE;

// A null camera gives an empty text without calling anything, so the credits can be composed with
// no camera; the status the camera writes is not looked at.
wxString property_text(HollinCamera* camera, int32_t id) {
    int32_t status = 0;
    return camera != nullptr ? wxString(camera->GetPropertyText(id, &status)) : wxString();
}

} // namespace

wxString AboutDialog::compose_text(HollinCamera* camera) {
    wxString text = wxString::Format(_("MP Image Harbor %s, the album and download program of the "
                                       "MP digital camera."),
                                     IMAGEHARBOR_VERSION);
    text += "\n Portions based on libgd.  \t(see libgd-README.txt)";
    text += "\n Portions based on libjpeg.\t"
            "Copyright (C) 1991-2020 Thomas G. Lane, Guido Vollbeding. "
            "(see libjpeg-README.txt)";
    text += "\n Portions based on libpng. \t"
            "Copyright (C) 1995-2022 the PNG Reference Library Authors. "
            "(see libpng-README.txt)";
    text += "\n Portions based on zlib.   \t"
            "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. "
            "(see zlib-README.txt)";
    text += "\n";
    // With no camera both property texts are empty, so this line ends after its label with just
    // the two separating spaces.
    text += wxString::Format("\nHollin API: %s %s", property_text(camera, kLayerVersionProperty),
                             property_text(camera, kLayerBuildStampProperty));
    text += "\n";
    text += "libzarnconfig 1.0.0";
    text += "  \t";
    text += "libzarndraw 1.0.0";
    text += "\t\t";
    text += "libzarnerror 1.0.0";
    text += "\n";
    text += "libzarnimg 1.0.1";
    text += "  \t";
    text += "libzarnprocess 1.5.0";
    text += "\t\t";
    text += "libzarnraw 1.1.0";
    text += "\n\n";
    text += _("Made by the MP Image Harbor development team.");
    return text;
}

AboutDialog::AboutDialog(MainFrame* parent, wxWindowID id, const wxString& title,
                         const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style, "dialog"), main_(parent),
      camera_(parent->camera_facade()) {
    auto* grid = new wxFlexGridSizer(1);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);
    // Multi-line and read-only, so the credits scroll but cannot be edited; 600 x 150 is the
    // starting size, which SetSizerAndFit below turns into the dialog's size.
    auto* text = new wxTextCtrl(this, ID_ABOUT_TEXT, compose_text(camera_), wxDefaultPosition,
                                wxSize(600, 150), wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
    grid->Add(text, 0, wxALIGN_CENTER | wxALL, 5);
    grid->Add(new wxButton(this, ID_ABOUT_OK, _("OK")), 0, wxALIGN_CENTER | wxBOTTOM | wxALL, 10);
    SetSizerAndFit(grid);
}

void AboutDialog::on_ok(wxCommandEvent& /*event*/) {
    // Hidden rather than destroyed, so the same dialog can be shown again; the main window is then
    // brought to the front.
    Hide();
    main_->Raise();
}

void AboutDialog::on_close(wxCloseEvent& event) {
    // A forced close cannot be refused and must really destroy the dialog; any other close is
    // vetoed and handled like OK.
    if (!event.CanVeto()) {
        Destroy();
        return;
    }
    event.Veto();
    Hide();
    main_->Raise();
}

// Escape cancels the box the way a dialog's Cancel button would: it goes
// away and the main window stays where it is.
void AboutDialog::on_char_hook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
        Hide();
    } else {
        // Every other key goes on to normal handling, so typing, navigation and the OK button keep
        // working.
        event.Skip();
    }
}
