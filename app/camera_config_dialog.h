// CameraConfigDialog: the camera's storage, settings and status, shown and
// hidden with "Configuration" in the Camera menu.
#ifndef APP_CAMERA_CONFIG_DIALOG_H
#define APP_CAMERA_CONFIG_DIALOG_H

#include <wx/dialog.h>

class HollinCamera;
class MainFrame;

class CameraConfigDialog : public wxDialog {
  public:
    CameraConfigDialog(MainFrame* parent, wxWindowID id, const wxString& title,
                       const wxPoint& position = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = wxCAPTION | wxSYSTEM_MENU);

    void show_dialog(bool visible);
    // Rebuilds every control from the camera; `reread` refreshes it first.
    void refresh_status(bool reread);

  private:
    void on_close(wxCloseEvent& event);

    MainFrame* main_;
    HollinCamera* camera_;

    wxDECLARE_EVENT_TABLE();
};

#endif
