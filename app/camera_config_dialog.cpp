#include "app/camera_config_dialog.h"

#include "app/main_frame.h"

wxBEGIN_EVENT_TABLE(CameraConfigDialog, wxDialog)
    EVT_CLOSE(CameraConfigDialog::on_close)
wxEND_EVENT_TABLE()

CameraConfigDialog::CameraConfigDialog(MainFrame* parent, wxWindowID id, const wxString& title,
                                       const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style, "dialog"), main_(parent),
      camera_(parent->camera_facade()) {}

void CameraConfigDialog::show_dialog(bool visible) {
    Show(visible);
    if (visible) {
        refresh_status(false);
    }
}

void CameraConfigDialog::refresh_status(bool /*reread*/) {}

// The dialog lives as long as the main frame: closing it only hides it.
void CameraConfigDialog::on_close(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        Destroy();
        return;
    }
    event.Veto();
    show_dialog(false);
    main_->set_configuration_checked(false);
}
