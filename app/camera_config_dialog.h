// CameraConfigDialog: the camera's storage, settings and status, shown and
// hidden with "Configuration" in the Camera menu. It keeps no camera state:
// every refresh rebuilds its texts and enablings from the camera facade.
#ifndef APP_CAMERA_CONFIG_DIALOG_H
#define APP_CAMERA_CONFIG_DIALOG_H

#include <wx/dialog.h>

#include <cstdint>

class HollinCamera;
class MainFrame;
class wxBoxSizer;
class wxGauge;
class wxRadioButton;

class CameraConfigDialog : public wxDialog {
  public:
    CameraConfigDialog(MainFrame* parent, wxWindowID id, const wxString& title,
                       const wxPoint& position = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = wxCAPTION | wxSYSTEM_MENU);

    void show_dialog(bool visible);
    // Rebuilds every control from the camera; `reread` refreshes it first.
    void refresh_status(bool reread);

  private:
    void build_media_page(wxWindow* page);
    void build_options_page(wxWindow* page);
    void build_info_page(wxWindow* page);
    // A heading line: label, and when `status_id` is given "[", the status
    // text and "]"; then a separator line.
    wxBoxSizer* heading(wxWindow* page, const wxString& text, int status_id = 0);
    // A pair of radio buttons starting a group of their own.
    wxBoxSizer* radio_pair(wxWindow* page, int picture, int first_id, const wxString& first,
                           int second_id, const wxString& second);
    wxRadioButton* radio(int id);

    // The property's value when the camera answers it.
    bool read_property(int32_t id, int32_t* value);
    wxString property_text(int32_t id);
    // "n/total" of a medium's pictures, or "n img(s)" when the space left is unknown.
    void show_medium(int status_id, int32_t present_property, int32_t remaining_property,
                     unsigned pictures, int delete_id, int format_id);
    void set_text(int id, const wxString& text);
    void lay_out_pages();
    void warn(const wxString& text);
    bool ask(const wxString& text, const wxString& caption);
    bool card_write_protected();
    // Deletes every picture of `kind` on the card; each failure shows `failure`.
    void delete_card_pictures(int32_t kind, const wxString& failure);

    void on_update(wxCommandEvent& event);
    void on_close_button(wxCommandEvent& event);
    void on_radio(wxCommandEvent& event);
    void on_internal_delete_all(wxCommandEvent& event);
    void on_internal_format(wxCommandEvent& event);
    void on_card_delete_all(wxCommandEvent& event);
    void on_card_format(wxCommandEvent& event);
    void on_reset_storage(wxCommandEvent& event);
    void on_close(wxCloseEvent& event);

    MainFrame* main_;
    HollinCamera* camera_;
    wxGauge* battery_gauge_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};

#endif
