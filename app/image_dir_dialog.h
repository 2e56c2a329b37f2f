// ImageDirDialog: asks where the album's pictures live (and downloads go),
// creates that folder and stores it as "/Options/ImageDir".
#ifndef APP_IMAGE_DIR_DIALOG_H
#define APP_IMAGE_DIR_DIALOG_H

#include <wx/dialog.h>

class wxTextCtrl;

class ImageDirDialog : public wxDialog {
  public:
    ImageDirDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                   const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxCAPTION | wxSYSTEM_MENU);

    // "MP" in the user's Pictures folder.
    static wxString proposed_directory();
    // `path` without its trailing separators, made absolute.
    static wxString clean_directory(const wxString& path);

  private:
    void on_browse(wxCommandEvent& event);
    void on_ok(wxCommandEvent& event);
    void on_cancel(wxCommandEvent& event);

    wxTextCtrl* path_text_;

    wxDECLARE_EVENT_TABLE();
};

#endif
