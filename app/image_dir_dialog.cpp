/*
 * Lets the user type or browse for the picture folder. On OK it cleans the path, creates the
 * folder if it is missing, stores it under the config key and closes. The constructor fills the
 * text from the stored value, or from the proposed folder when none is stored. Browsing only fills
 * the text, and every check waits for OK. Cancel closes without writing anything.
 */
#include "app/image_dir_dialog.h"

#include "app/window_ids.h"

#include <wx/log.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

wxBEGIN_EVENT_TABLE(ImageDirDialog, wxDialog)
    EVT_BUTTON(ID_IMAGE_DIR_BROWSE, ImageDirDialog::on_browse)
    EVT_BUTTON(wxID_OK, ImageDirDialog::on_ok)
    EVT_BUTTON(ID_IMAGE_DIR_CANCEL, ImageDirDialog::on_cancel)
wxEND_EVENT_TABLE()

namespace {

// Read when the dialog is built, and written only once the folder is known to exist.
constexpr char kImageDirKey[] = "/Options/ImageDir";
constexpr char kPictureFolderName[] = "MP";

} // namespace

wxString ImageDirDialog::proposed_directory() {
    return wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Pictures) +
           wxFileName::GetPathSeparator() + kPictureFolderName;
}

wxString ImageDirDialog::clean_directory(const wxString& path) {
    wxString cleaned = path;
    // Every trailing separator goes, so "/data/pics//" becomes "/data/pics". A bare "/" becomes
    // empty, which on_ok rejects.
    while (!cleaned.empty() && wxFileName::IsPathSeparator(cleaned.Last())) {
        cleaned.RemoveLast();
    }
    // A relative folder would change its meaning whenever the working
    // directory does.
    if (!cleaned.empty() && !wxFileName(cleaned).IsAbsolute()) {
        wxFileName absolute(cleaned);
        // A relative path is resolved against the current working directory at the moment OK is
        // pressed.
        absolute.MakeAbsolute();
        cleaned = absolute.GetFullPath();
    }
    return cleaned;
}

ImageDirDialog::ImageDirDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                               const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style, "dialog") {
    wxString directory = proposed_directory();
    // Read leaves `directory` unchanged when the key is absent, so the proposed folder is the
    // fallback.
    wxConfigBase::Get()->Read(kImageDirKey, &directory);

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* path_row = new wxBoxSizer(wxHORIZONTAL);
    path_row->Add(new wxStaticText(this, ID_IMAGE_DIR_LABEL, _("Save Images To:")), 0,
                  wxALIGN_CENTER | wxALL, 5);
    path_text_ = new wxTextCtrl(this, ID_IMAGE_DIR_TEXT, directory, wxDefaultPosition,
                                wxSize(200, -1));
    path_row->Add(path_text_, 0, wxALIGN_CENTER | wxALL, 5);
    // As narrow as its label allows: GTK's padding leaves no room for "..."
    // in a 30-pixel button.
    path_row->Add(new wxButton(this, ID_IMAGE_DIR_BROWSE, "...", wxDefaultPosition,
                               wxDefaultSize, wxBU_EXACTFIT),
                  0, wxALIGN_CENTER | wxALL, 5);
    column->Add(path_row, 0, wxALIGN_CENTER | wxALL, 5);

    auto* button_row = new wxBoxSizer(wxHORIZONTAL);
    button_row->Add(new wxButton(this, wxID_OK, _("OK")), 0, wxALIGN_CENTER | wxALL, 5);
    button_row->Add(new wxButton(this, ID_IMAGE_DIR_CANCEL, _("Cancel")), 0,
                    wxALIGN_CENTER | wxALL, 5);
    column->Add(button_row, 0, wxALIGN_CENTER | wxALL, 5);
    SetSizerAndFit(column);
}

void ImageDirDialog::on_browse(wxCommandEvent& /*event*/) {
    wxDirDialog chooser(this, _("Select a directory"), wxString());
    if (chooser.ShowModal() != wxID_OK) {
        return;
    }
    wxString chosen = chooser.GetPath();
    if (!chosen.empty() && wxFileName::IsPathSeparator(chosen.Last())) {
        // For example, "/" becomes "/MP".
        chosen += kPictureFolderName;  // a drive or file-system root
    }
    path_text_->SetValue(chosen);
}

void ImageDirDialog::on_ok(wxCommandEvent& /*event*/) {
    const wxString directory = clean_directory(path_text_->GetValue());
    // The cleaned path is put back into the field, so the user sees exactly what is checked and
    // stored, even when the error box follows.
    path_text_->SetValue(directory);
    bool usable = !directory.empty() && wxDirExists(directory);
    if (!usable && !directory.empty()) {
        wxLogNull no_toolkit_message;  // the message below says it
        // wxMkdir creates one level only, so a missing parent folder makes this fail and leads to
        // the error box.
        usable = wxMkdir(directory, 0777);
    }
    if (!usable) {
        wxMessageBox(wxString::Format(_("Error creating directory \"%s\""), directory), "",
                     wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
        // The dialog stays open, so the user can correct the path.
        return;
    }
    wxConfigBase::Get()->Write(kImageDirKey, directory);
    // Flush writes the choice out now rather than leaving it to a later save.
    wxConfigBase::Get()->Flush();
    EndModal(wxID_OK);
}

void ImageDirDialog::on_cancel(wxCommandEvent& /*event*/) {
    EndModal(wxID_CANCEL);
}
