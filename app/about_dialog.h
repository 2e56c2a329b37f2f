// AboutDialog: the program's credits and the versions of the camera layer
// and the maker's libraries.
#ifndef APP_ABOUT_DIALOG_H
#define APP_ABOUT_DIALOG_H

#include <wx/dialog.h>

class HollinCamera;
class MainFrame;

class AboutDialog : public wxDialog {
  public:
    AboutDialog(MainFrame* parent, wxWindowID id, const wxString& title,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxCAPTION | wxSYSTEM_MENU);

    // The text the box shows, composed from the camera layer's version texts.
    static wxString compose_text(HollinCamera* camera);

  private:
    void on_ok(wxCommandEvent& event);
    void on_close(wxCloseEvent& event);
    void on_char_hook(wxKeyEvent& event);

    MainFrame* main_;
    HollinCamera* camera_;

    wxDECLARE_EVENT_TABLE();
};

#endif
