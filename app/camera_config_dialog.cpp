/*
 * Shows the camera's settings and storage on three notebook pages and writes changes back to the
 * camera at once. The constructor only builds the controls with placeholder texts. refresh_status
 * fills them: it first resets every text to Unknown and disables every storage button and radio
 * button, then re-enables only what the connected camera answers for. Radio clicks write a
 * property through the kRadioSettings table. The storage buttons ask for confirmation, act on the
 * camera and end with a re-reading refresh. Controls are looked up again by window id with
 * FindWindow, so the shared ids tie the page builders to the refresh code.
 */
#include "app/camera_config_dialog.h"

#include "app/config_pictures.h"
#include "app/main_frame.h"
#include "app/window_ids.h"
#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/hollin_camera.h"
#include "camera/storage/file_list.h"
#include "download/download_texts.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>

// Every radio button in the dialog goes to on_radio, which looks its id up in kRadioSettings.
wxBEGIN_EVENT_TABLE(CameraConfigDialog, wxDialog) EVT_BUTTON(ID_CONFIG_UPDATE,
                                                             CameraConfigDialog::on_update)
    EVT_BUTTON(ID_CONFIG_CLOSE, CameraConfigDialog::on_close_button)
        EVT_BUTTON(ID_CONFIG_INTERNAL_DELETE_ALL, CameraConfigDialog::on_internal_delete_all)
            EVT_BUTTON(ID_CONFIG_INTERNAL_FORMAT, CameraConfigDialog::on_internal_format)
                EVT_BUTTON(ID_CONFIG_CARD_DELETE_ALL, CameraConfigDialog::on_card_delete_all)
                    EVT_BUTTON(ID_CONFIG_CARD_FORMAT, CameraConfigDialog::on_card_format)
                        EVT_BUTTON(ID_CONFIG_RESET_STORAGE, CameraConfigDialog::on_reset_storage)
                            EVT_RADIOBUTTON(wxID_ANY, CameraConfigDialog::on_radio)
                                EVT_CLOSE(CameraConfigDialog::on_close) wxEND_EVENT_TABLE()

                                    namespace {

    // The firmware mode value under which Reset Storage is offered.
    constexpr int32_t kProductionFirmware = 2;
    // Auto shut-off values up to this one count as "Short".
    constexpr int32_t kShortShutOffLimit = 30;
    // The camera numbers its files up to 9999; past this the numbering restarts.
    constexpr int32_t kCounterResetAbove = 9500;

    // What each radio button writes: property and value.
    struct RadioSetting {
        int id;
        int32_t property;
        int32_t value;
    };
    // The values written pair with the readings in refresh_status. Low light writes 24, but any
    // non-zero value reads back as On. Shut-off writes 0 or 40, which lie on either side of
    // kShortShutOffLimit.
    constexpr RadioSetting kRadioSettings[] = {
        {ID_CONFIG_BEEP_ON, kPropertyBeep, 1},
        {ID_CONFIG_BEEP_OFF, kPropertyBeep, 0},
        {ID_CONFIG_RESOLUTION_HIGH, kPropertyResolution, 1},
        {ID_CONFIG_RESOLUTION_LOW, kPropertyResolution, 2},
        {ID_CONFIG_LOW_LIGHT_ON, kPropertyLowLightLockout, 24},
        {ID_CONFIG_LOW_LIGHT_OFF, kPropertyLowLightLockout, 0},
        {ID_CONFIG_SHUTOFF_SHORT, kPropertyAutoShutOff, 0},
        {ID_CONFIG_SHUTOFF_LONG, kPropertyAutoShutOff, 40},
    };

    // Disabled at every refresh, then re-enabled per medium, or by firmware mode for Reset
    // Storage.
    constexpr int kStorageButtons[] = {ID_CONFIG_INTERNAL_DELETE_ALL, ID_CONFIG_INTERNAL_FORMAT,
                                       ID_CONFIG_CARD_DELETE_ALL, ID_CONFIG_CARD_FORMAT,
                                       ID_CONFIG_RESET_STORAGE};
    // Reset to Unknown at every refresh, so a failed read never leaves an older value showing.
    constexpr int kStatusTexts[] = {ID_CONFIG_BATTERY_TEXT,    ID_CONFIG_BATTERY_STATUS,
                                    ID_CONFIG_INTERNAL_STATUS, ID_CONFIG_CARD_STATUS,
                                    ID_CONFIG_COUNTER_STATUS,  ID_CONFIG_HARDWARE,
                                    ID_CONFIG_FIRMWARE,        ID_CONFIG_TYPE};

    // Starts a horizontal row with the setting's icon; callers append their controls to it.
    wxBoxSizer* picture_row(wxWindow * page, int picture) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(
            new wxStaticBitmap(page, wxID_ANY, config_picture(static_cast<ConfigPicture>(picture))),
            0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
        return row;
    }

} // namespace

CameraConfigDialog::CameraConfigDialog(MainFrame* parent, wxWindowID id, const wxString& title,
                                       const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style, "dialog"), main_(parent),
      camera_(parent->camera_facade()) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* notebook = new wxNotebook(this, ID_CONFIG_NOTEBOOK);
    auto* media = new wxPanel(notebook);
    auto* options = new wxPanel(notebook);
    auto* info = new wxPanel(notebook);
    // battery_gauge_ is created by build_info_page, so the pages must be built before
    // refresh_status can run; nothing is read from the camera here.
    build_media_page(media);
    build_options_page(options);
    build_info_page(info);
    notebook->AddPage(media, _("Media"));
    notebook->AddPage(options, _("Options"));
    notebook->AddPage(info, _("Info"));
    top->Add(notebook, 1, wxEXPAND | wxALL, 5);
    top->Add(new wxButton(this, ID_CONFIG_UPDATE, _("Update")), 0, wxEXPAND | wxALL, 5);
    top->Add(new wxButton(this, ID_CONFIG_CLOSE, _("Close")), 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(top);
}

// A status_id of 0 gives a plain title; otherwise a status text with that id sits in brackets,
// where set_text later finds it. The line stretches to fill the rest of the row.
wxBoxSizer* CameraConfigDialog::heading(wxWindow* page, const wxString& text, int status_id) {
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(new wxStaticText(page, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    if (status_id != 0) {
        line->Add(new wxStaticText(page, wxID_ANY, "["), 0, wxALIGN_CENTER_VERTICAL);
        line->Add(new wxStaticText(page, status_id, _("Unknown")), 0, wxALIGN_CENTER_VERTICAL);
        line->Add(new wxStaticText(page, wxID_ANY, "]"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    }
    line->Add(new wxStaticLine(page), 1, wxALIGN_CENTER_VERTICAL);
    return line;
}

void CameraConfigDialog::build_media_page(wxWindow* page) {
    struct MediaRow {
        wxString title;
        int status_id;
        int picture;
        int first_id;
        wxString first;
        int second_id; // 0: one button only
        wxString second;
    };
    const MediaRow rows[] = {
        {_("Internal Storage"), ID_CONFIG_INTERNAL_STATUS, PICTURE_INTERNAL_MEMORY,
         ID_CONFIG_INTERNAL_DELETE_ALL, _("Delete All"), ID_CONFIG_INTERNAL_FORMAT, _("Format")},
        {_("SD Card"), ID_CONFIG_CARD_STATUS, PICTURE_CARD, ID_CONFIG_CARD_DELETE_ALL,
         _("Delete All"), ID_CONFIG_CARD_FORMAT, _("Format")},
        {_("File Name Counter"), ID_CONFIG_COUNTER_STATUS, PICTURE_COUNTER, ID_CONFIG_RESET_STORAGE,
         _("Reset Storage"), 0, wxString()},
    };
    auto* column = new wxBoxSizer(wxVERTICAL);
    for (const MediaRow& row : rows) {
        column->Add(heading(page, row.title, row.status_id), 0, wxEXPAND | wxALL, 5);
        wxBoxSizer* controls = picture_row(page, row.picture);
        // Stretch spacers on both sides centre the buttons between the icon and the right edge.
        controls->AddStretchSpacer();
        controls->Add(new wxButton(page, row.first_id, row.first), 0,
                      wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
        // A second_id of 0 marks a row with one button, as for the counter's Reset Storage.
        if (row.second_id != 0) {
            controls->Add(new wxButton(page, row.second_id, row.second), 0,
                          wxALIGN_CENTER_VERTICAL);
        }
        controls->AddStretchSpacer();
        column->Add(controls, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    }
    page->SetSizer(column);
}

wxBoxSizer* CameraConfigDialog::radio_pair(wxWindow* page, int picture, int first_id,
                                           const wxString& first, int second_id,
                                           const wxString& second) {
    wxBoxSizer* controls = picture_row(page, picture);
    // wxRB_GROUP on the first button starts a new group, so each button excludes only its partner
    // and not the buttons of other rows.
    controls->Add(
        new wxRadioButton(page, first_id, first, wxDefaultPosition, wxDefaultSize, wxRB_GROUP), 0,
        wxALIGN_CENTER_VERTICAL | wxRIGHT, 15);
    controls->Add(new wxRadioButton(page, second_id, second), 0, wxALIGN_CENTER_VERTICAL);
    return controls;
}

void CameraConfigDialog::build_options_page(wxWindow* page) {
    struct OptionRow {
        wxString title;
        int picture;
        int first_id;
        wxString first;
        int second_id;
        wxString second;
    };
    const OptionRow rows[] = {
        {_("Beep"), PICTURE_BEEP, ID_CONFIG_BEEP_ON, _("On"), ID_CONFIG_BEEP_OFF, _("Off")},
        {_("Resolution"), PICTURE_RESOLUTION, ID_CONFIG_RESOLUTION_HIGH, _("High"),
         ID_CONFIG_RESOLUTION_LOW, _("Low")},
        {_("Low Light Lockout"), PICTURE_LOW_LIGHT, ID_CONFIG_LOW_LIGHT_ON, _("On"),
         ID_CONFIG_LOW_LIGHT_OFF, _("Off")},
        {_("Auto Shutoff"), PICTURE_SHUTOFF, ID_CONFIG_SHUTOFF_SHORT, _("Short"),
         ID_CONFIG_SHUTOFF_LONG, _("Long")},
    };
    auto* column = new wxBoxSizer(wxVERTICAL);
    for (const OptionRow& row : rows) {
        column->Add(heading(page, row.title), 0, wxEXPAND | wxALL, 5);
        column->Add(
            radio_pair(page, row.picture, row.first_id, row.first, row.second_id, row.second), 0,
            wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    }
    page->SetSizer(column);
}

void CameraConfigDialog::build_info_page(wxWindow* page) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(heading(page, _("Battery Status"), ID_CONFIG_BATTERY_STATUS), 0, wxEXPAND | wxALL,
                5);
    wxBoxSizer* battery = picture_row(page, PICTURE_BATTERY);
    // Range 0..100, matching the clamp applied to the battery level in refresh_status.
    battery_gauge_ = new wxGauge(page, ID_CONFIG_BATTERY_GAUGE, 100);
    battery->Add(battery_gauge_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    battery->Add(new wxStaticText(page, ID_CONFIG_BATTERY_TEXT, _("Unknown")), 0,
                 wxALIGN_CENTER_VERTICAL);
    column->Add(battery, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    column->Add(heading(page, _("Version")), 0, wxEXPAND | wxALL, 5);
    wxBoxSizer* version = picture_row(page, PICTURE_VERSION);
    // Two columns of label and value, with 5 pixels between rows and 10 between columns.
    auto* grid = new wxFlexGridSizer(2, 5, 10);
    const std::pair<wxString, int> values[] = {{_("Hardware:"), ID_CONFIG_HARDWARE},
                                               {_("Firmware:"), ID_CONFIG_FIRMWARE},
                                               {_("Type:"), ID_CONFIG_TYPE}};
    for (const auto& [text, id] : values) {
        grid->Add(new wxStaticText(page, wxID_ANY, text));
        grid->Add(new wxStaticText(page, id, _("Unknown")));
    }
    version->Add(grid, 1, wxALIGN_CENTER_VERTICAL);
    column->Add(version, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    page->SetSizer(column);
}

void CameraConfigDialog::show_dialog(bool visible) {
    if (!visible) {
        Hide();
        return;
    }
    Show();
    wxYield(); // drawn before the camera is asked
    // false: shows the values the camera already holds without asking it to re-read first.
    refresh_status(false);
}

wxRadioButton* CameraConfigDialog::radio(int id) {
    // Only valid for ids of radio buttons; FindWindow also searches the children of the notebook
    // pages.
    return static_cast<wxRadioButton*>(FindWindow(id));
}

bool CameraConfigDialog::read_property(int32_t id, int32_t* value) {
    int32_t status = kStatusOk;
    *value = camera_->GetProperty(id, &status);
    return status == kStatusOk;
}

wxString CameraConfigDialog::property_text(int32_t id) {
    return wxString(camera_->GetPropertyText(id, nullptr));
}

void CameraConfigDialog::show_medium(int status_id, int32_t present_property,
                                     int32_t remaining_property, unsigned pictures, int delete_id,
                                     int format_id) {
    // An absent medium shows Not Detected and keeps the buttons that refresh_status disabled.
    if (camera_->GetProperty(present_property, nullptr) == 0) {
        set_text(status_id, _("Not Detected"));
        return;
    }
    int32_t left = 0;
    if (read_property(remaining_property, &left)) {
        // With 12 pictures and 88 places left this shows 12/100; if the free count cannot be read,
        // it shows 12 img(s).
        set_text(status_id,
                 wxString::Format("%u/%u", pictures, pictures + static_cast<unsigned>(left)));
    } else {
        set_text(status_id, wxString::Format("%u img(s)", pictures));
    }
    // Delete All needs something to delete, while Format stays available on an empty medium.
    FindWindow(delete_id)->Enable(pictures != 0);
    FindWindow(format_id)->Enable();
}

void CameraConfigDialog::refresh_status(bool reread) {
    // Update is disabled while reading and re-enabled only at the end of a full read.
    FindWindow(ID_CONFIG_UPDATE)->Disable();
    battery_gauge_->SetValue(0);
    for (int id : kStatusTexts) {
        set_text(id, _("Unknown"));
    }
    for (int id : kStorageButtons) {
        FindWindow(id)->Disable();
    }
    for (const RadioSetting& setting : kRadioSettings) {
        radio(setting.id)->Disable();
    }
    if (camera_->GetProperty(kPropertyConnected, nullptr) != 1) {
        return; // everything stays disabled until the camera arrives
    }
    wxBusyCursor busy;
    // reread asks the camera to refresh its state first; the button handlers pass true after they
    // have changed the camera.
    if (reread) {
        camera_->Refresh();
    }
    int32_t value = 0;
    // Reset Storage is offered only in production firmware mode.
    if (read_property(kPropertyFirmwareMode, &value) && value == kProductionFirmware) {
        FindWindow(ID_CONFIG_RESET_STORAGE)->Enable();
    }
    // Each pair is filled only when the camera answers its property; a value
    // outside the pair's meanings selects neither.
    struct Pair {
        int32_t property;
        int first_id;
        int second_id;
    };
    const Pair pairs[] = {
        {kPropertyBeep, ID_CONFIG_BEEP_ON, ID_CONFIG_BEEP_OFF},
        {kPropertyResolution, ID_CONFIG_RESOLUTION_HIGH, ID_CONFIG_RESOLUTION_LOW},
        {kPropertyLowLightLockout, ID_CONFIG_LOW_LIGHT_ON, ID_CONFIG_LOW_LIGHT_OFF},
        {kPropertyAutoShutOff, ID_CONFIG_SHUTOFF_SHORT, ID_CONFIG_SHUTOFF_LONG},
    };
    for (const Pair& pair : pairs) {
        if (!read_property(pair.property, &value)) {
            continue;
        }
        // Both buttons are enabled once the property is read, even when the value selects neither
        // of them.
        radio(pair.first_id)->Enable();
        radio(pair.second_id)->Enable();
        int selected = 0;
        switch (pair.property) {
        case kPropertyBeep:
            // Beep: 1 is On and 0 is Off, and anything else selects neither; resolution works the
            // same way with 1 for High and 2 for Low.
            selected = value == 1 ? pair.first_id : value == 0 ? pair.second_id : 0;
            break;
        case kPropertyResolution:
            selected = value == 1 ? pair.first_id : value == 2 ? pair.second_id : 0;
            break;
        case kPropertyLowLightLockout:
            // Any non-zero value, such as the 24 that on_radio writes, shows On.
            selected = value != 0 ? pair.first_id : pair.second_id;
            break;
        default:
            // Only auto shut-off reaches here: 30 or less is Short (covering the written 0), and
            // above 30 is Long (covering the written 40).
            selected = value <= kShortShutOffLimit ? pair.first_id : pair.second_id;
            break;
        }
        if (selected != 0) {
            radio(selected)->SetValue(true);
        } else {
            // GTK always shows one button of a group on; neither is meant here.
            radio(pair.first_id)->SetValue(false);
            radio(pair.second_id)->SetValue(false);
        }
    }
    if (read_property(kPropertyBatteryLevel, &value)) {
        // A reading of 120 shows as 100, and -5 shows as 0.
        battery_gauge_->SetValue(std::clamp(value, 0, 100));
        set_text(ID_CONFIG_BATTERY_STATUS, property_text(kPropertyNotCharging));
        set_text(ID_CONFIG_BATTERY_TEXT, property_text(kPropertyBatteryLevel));
    }
    // Internal storage counts RAW files only, while the card adds its RAW and JPEG counts.
    const auto internal_pictures =
        static_cast<uint16_t>(camera_->CountFiles(kMediumInternal, kFileKindRaw));
    show_medium(ID_CONFIG_INTERNAL_STATUS, kPropertyInternalPresent, kPropertyRemainingInternal,
                internal_pictures, ID_CONFIG_INTERNAL_DELETE_ALL, ID_CONFIG_INTERNAL_FORMAT);
    const unsigned card_pictures =
        static_cast<uint16_t>(camera_->CountFiles(kMediumCard, kFileKindRaw)) +
        static_cast<uint16_t>(camera_->CountFiles(kMediumCard, kFileKindJpeg));
    show_medium(ID_CONFIG_CARD_STATUS, kPropertyCardPresent, kPropertyRemainingCard, card_pictures,
                ID_CONFIG_CARD_DELETE_ALL, ID_CONFIG_CARD_FORMAT);
    if (read_property(kPropertyPictureCounter, &value)) {
        // Above 9500, e.g. 9501, the counter is set to 0 and the camera re-read before the text
        // below is fetched, so the new value is shown.
        if (value > kCounterResetAbove) {
            camera_->SetProperty(kPropertyPictureCounter, 0);
            camera_->Refresh();
        }
        set_text(ID_CONFIG_COUNTER_STATUS, property_text(kPropertyPictureCounter));
    }
    set_text(ID_CONFIG_HARDWARE, property_text(kPropertyHardwareRevision));
    // The firmware mode and hardware id texts go through the translation catalogue, so they appear
    // in the user's language.
    set_text(ID_CONFIG_FIRMWARE, property_text(kPropertyFirmwareVersion) + " " +
                                     wxGetTranslation(property_text(kPropertyFirmwareMode)));
    set_text(ID_CONFIG_TYPE, wxGetTranslation(property_text(kPropertyHardwareId)));
    FindWindow(ID_CONFIG_UPDATE)->Enable();
    // Texts have changed width, so each page is laid out again.
    lay_out_pages();
}

// A text's room follows what it says now, not what it said when made.
void CameraConfigDialog::set_text(int id, const wxString& text) {
    wxWindow* window = FindWindow(id);
    window->SetLabel(text);
    // The width becomes the new text's extent so a longer value is not clipped; -1 leaves the
    // height to the sizer.
    window->SetMinSize(wxSize(window->GetTextExtent(text).x, -1));
}

void CameraConfigDialog::lay_out_pages() {
    auto* notebook = static_cast<wxNotebook*>(FindWindow(ID_CONFIG_NOTEBOOK));
    // Every page is laid out, not just the visible one, since all of them got new texts.
    for (size_t page = 0; page < notebook->GetPageCount(); ++page) {
        notebook->GetPage(page)->Layout();
    }
}

void CameraConfigDialog::warn(const wxString& text) {
    // A modal box with no caption, centred on the dialog.
    wxMessageBox(text, "", wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
}

bool CameraConfigDialog::ask(const wxString& text, const wxString& caption) {
    // wxNO_DEFAULT makes No the default button, so pressing Enter does not confirm a destructive
    // action.
    return wxMessageBox(text, caption, wxYES_NO | wxNO_DEFAULT | wxCENTRE, this) == wxYES;
}

bool CameraConfigDialog::card_write_protected() {
    // Warns and returns true when the card is write-protected, so the card handlers stop before
    // asking anything.
    if (camera_->GetProperty(kPropertyCardWriteProtected, nullptr) == 0) {
        return false;
    }
    warn(_(download_text::kCardWriteProtected));
    return true;
}

void CameraConfigDialog::delete_card_pictures(int32_t kind, const wxString& failure) {
    // Walks the camera's file indexes and deletes each card file of the given kind; every failed
    // delete shows its own warning.
    for (int32_t index = 0; index <= camera_->GetFileCount(); ++index) {
        if (camera_->GetFileMedium(index) == kMediumCard && camera_->GetFileKind(index) == kind &&
            camera_->DeleteFile(index) != kStatusOk) {
            warn(failure);
        }
    }
}

void CameraConfigDialog::on_update(wxCommandEvent& /*event*/) {
    if (camera_->GetProperty(kPropertyConnected, nullptr) != 1) {
        // The warning does not stop the refresh, which then resets every control to Unknown and
        // leaves them disabled.
        warn(_(download_text::kCameraNotDetected));
    }
    refresh_status(true);
}

// GTK's raise would show the hidden dialog again, so it is only hidden.
void CameraConfigDialog::on_close_button(wxCommandEvent& /*event*/) {
    // Clears the main frame's configuration check before hiding.
    main_->set_configuration_checked(false);
    show_dialog(false);
}

void CameraConfigDialog::on_radio(wxCommandEvent& event) {
    // Each click writes its value at once; ids not in the table are ignored.
    for (const RadioSetting& setting : kRadioSettings) {
        if (setting.id == event.GetId()) {
            camera_->SetProperty(setting.property, setting.value);
            return;
        }
    }
}

void CameraConfigDialog::on_internal_delete_all(wxCommandEvent& /*event*/) {
    // An empty internal storage is not asked about.
    if (camera_->CountFiles(kMediumInternal, kFileKindRaw) == 0) {
        return;
    }
    if (!ask(_("Are you sure you want to delete all images from the internal storage?"),
             _("Delete Images from Internal Storage?"))) {
        return;
    }
    // Whether or not the deletion worked, the refresh below shows the camera's actual state.
    if (camera_->DeleteAllImages(kMediumInternal) != kStatusOk) {
        warn(_("Error deleting images from internal storage"));
    }
    refresh_status(true);
}

void CameraConfigDialog::on_internal_format(wxCommandEvent& /*event*/) {
    if (!ask(_("Are you sure you want to delete EVERYTHING from the internal storage?"),
             _("Format Internal Storage?"))) {
        return;
    }
    if (camera_->FormatMedium(kMediumInternal) != kStatusOk) {
        warn(_("Error formatting internal storage"));
    }
    refresh_status(true);
}

void CameraConfigDialog::on_card_delete_all(wxCommandEvent& /*event*/) {
    if (card_write_protected()) {
        return;
    }
    // The two questions are independent: No to the first still asks the second.
    if (camera_->CountFiles(kMediumCard, kFileKindRaw) > 0 &&
        ask(_("Are you sure you want to delete all new (RAW) images from the SD card?"),
            _("Delete new (RAW) Images from SD Card?"))) {
        delete_card_pictures(kFileKindRaw, _("Error deleting new (RAW) images from SD card"));
    }
    if (camera_->CountFiles(kMediumCard, kFileKindJpeg) > 0 &&
        ask(_("Are you sure you want to delete all old (JPEG) images from the SD card?"),
            _("Delete old (JPEG) Images from SD Card?"))) {
        delete_card_pictures(kFileKindJpeg, _("Error deleting old (JPEG) images from SD card"));
    }
    refresh_status(true);
}

void CameraConfigDialog::on_card_format(wxCommandEvent& /*event*/) {
    if (card_write_protected()) {
        return;
    }
    if (!ask(_("Are you sure you want to delete EVERYTHING from the SD card?"),
             _("Format SD Card?"))) {
        return;
    }
    if (camera_->FormatMedium(kMediumCard) != kStatusOk) {
        warn(_("Error formatting SD card"));
    }
    refresh_status(true);
}

void CameraConfigDialog::on_reset_storage(wxCommandEvent& /*event*/) {
    if (!ask(wxString(
                 _("This will delete EVERYTHING stored on both internal storage and SD Card.")) +
                 "\r\n" + _("Are you sure you want to reset the camera storage?"),
             _("Reset Camera Storage?"))) {
        return;
    }
    // Each medium is formatted only when its Format button is enabled, and refresh_status enables
    // it only for a detected medium.
    if (FindWindow(ID_CONFIG_INTERNAL_FORMAT)->IsEnabled() &&
        camera_->FormatMedium(kMediumInternal) != kStatusOk) {
        warn(_("Error formatting internal storage"));
    }
    if (FindWindow(ID_CONFIG_CARD_FORMAT)->IsEnabled() &&
        camera_->FormatMedium(kMediumCard) != kStatusOk) {
        warn(_("Error formatting SD card"));
    }
    // The counter is reset even when a format has failed.
    if (camera_->SetProperty(kPropertyPictureCounter, 0) != kStatusOk) {
        warn(_("Error resetting file counter"));
    }
    refresh_status(true);
}

// The dialog lives as long as the main frame: closing it only hides it.
void CameraConfigDialog::on_close(wxCloseEvent& event) {
    // A close that cannot be vetoed must destroy the dialog; any other close is refused and turned
    // into hiding.
    if (!event.CanVeto()) {
        Destroy();
        return;
    }
    event.Veto();
    main_->set_configuration_checked(false);
    show_dialog(false);
}
