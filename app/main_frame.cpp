/*
 * Builds and tears down the album window. The constructor loads the language from the config, lays
 * out the directory tree and image list in a splitter, settles the picture folder, gives the
 * camera a correction file inside that folder, and then creates the secondary windows and the
 * device monitor. The destructor reverses this: device notices stop first, both workers are
 * joined, and only then are the windows, the camera and the album freed. Device notices arrive as
 * thread events and are passed on to on_camera_device_change.
 */
#include "app/main_frame.h"

#include "app/about_dialog.h"
#include "app/album_model.h"
#include "app/album_scan_thread.h"
#include "app/camera_config_dialog.h"
#include "app/device_monitor.h"
#include "app/icons.h"
#include "app/image_dir_dialog.h"
#include "app/image_list_ctrl.h"
#include "app/viewer_frame.h"
#include "app/window_ids.h"
#include "camera/hollin_camera.h"
#include "connect/camera_selection.h"
#include "connect/pipeline_converter.h"

#include <wx/log.h>
#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/translation.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>

#include <cstdio>

// Left and right drags both start the same file drag; EVT_SIZE re-arranges the list after the
// default sizing.
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_MENU(ID_MENU_VIEW, MainFrame::on_menu_view)
    EVT_MENU(ID_MENU_SAVE_AS, MainFrame::on_menu_save_as)
    EVT_MENU(ID_MENU_DELETE, MainFrame::on_menu_delete)
    EVT_MENU(ID_MENU_RENAME, MainFrame::on_menu_rename)
    EVT_MENU(ID_MENU_EXIT, MainFrame::on_menu_exit)
    EVT_MENU(ID_MENU_SELECT_ALL, MainFrame::on_menu_select_all)
    EVT_MENU(ID_MENU_INVERT_SELECTION, MainFrame::on_menu_invert_selection)
    EVT_MENU(ID_MENU_ROTATE_RIGHT, MainFrame::on_menu_rotate_right)
    EVT_MENU(ID_MENU_ROTATE_LEFT, MainFrame::on_menu_rotate_left)
    EVT_MENU(ID_MENU_LIST, MainFrame::on_menu_list)
    EVT_MENU(ID_MENU_THUMBNAILS, MainFrame::on_menu_thumbnails)
    EVT_MENU(ID_MENU_SLIDESHOW, MainFrame::on_menu_slideshow)
    EVT_MENU(ID_MENU_REFRESH, MainFrame::on_menu_refresh)
    EVT_MENU(ID_MENU_DOWNLOAD, MainFrame::on_menu_download)
    EVT_MENU(ID_MENU_CONFIGURATION, MainFrame::on_menu_configuration)
    EVT_MENU(ID_MENU_DOWNLOAD_DIRECTORY, MainFrame::on_menu_download_directory)
    EVT_MENU(ID_MENU_ABOUT, MainFrame::on_menu_about)
    EVT_TREE_SEL_CHANGING(ID_DIRECTORY_TREE, MainFrame::on_tree_selection_changing)
    EVT_TREE_SEL_CHANGED(ID_DIRECTORY_TREE, MainFrame::on_tree_selection_changed)
    EVT_TREE_ITEM_COLLAPSING(ID_DIRECTORY_TREE, MainFrame::on_tree_item_collapsing)
    EVT_TREE_KEY_DOWN(ID_DIRECTORY_TREE, MainFrame::on_tree_key_down)
    EVT_TREE_BEGIN_LABEL_EDIT(ID_DIRECTORY_TREE, MainFrame::on_tree_begin_label_edit)
    EVT_TREE_END_LABEL_EDIT(ID_DIRECTORY_TREE, MainFrame::on_tree_end_label_edit)
    EVT_LIST_ITEM_SELECTED(ID_IMAGE_LIST, MainFrame::on_list_item_selected)
    EVT_LIST_ITEM_DESELECTED(ID_IMAGE_LIST, MainFrame::on_list_item_deselected)
    EVT_LIST_ITEM_ACTIVATED(ID_IMAGE_LIST, MainFrame::on_list_item_activated)
    EVT_LIST_KEY_DOWN(ID_IMAGE_LIST, MainFrame::on_list_key_down)
    EVT_LIST_BEGIN_LABEL_EDIT(ID_IMAGE_LIST, MainFrame::on_list_begin_label_edit)
    EVT_LIST_END_LABEL_EDIT(ID_IMAGE_LIST, MainFrame::on_list_end_label_edit)
    EVT_LIST_BEGIN_DRAG(ID_IMAGE_LIST, MainFrame::on_list_begin_drag)
    EVT_LIST_BEGIN_RDRAG(ID_IMAGE_LIST, MainFrame::on_list_begin_drag)
    EVT_SIZE(MainFrame::on_size)
wxEND_EVENT_TABLE()

namespace {

// The language code; "en" is written on the first start when it is missing.
constexpr char kLanguageKey[] = "/Options/Language";
// A folder prefix for the catalogs. set_language writes it only once a catalog is found under a
// prefix it picked itself.
constexpr char kLanguageDirKey[] = "/Options/LanguageDir";
// The album folder. choose_image_directory reads it back after its dialog closes.
constexpr char kImageDirKey[] = "/Options/ImageDir";
// The catalog's base name, looked for as this name plus ".mo".
constexpr char kCatalogName[] = "imageharbor";
// Placed in the album folder and handed to the camera as its parameter file.
constexpr char kParameterFileName[] = "correction.dat";

// Nothing may be dropped on the directory tree.
class DirDropTarget : public wxFileDropTarget {
  public:
    // Returning false refuses every drop, whatever its position or files.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString&) override { return false; }
};

// Accepts both catalog layouts. For prefix "/x/lang" and code "de", it tests
// "/x/lang/de/imageharbor.mo", then "/x/lang/de/LC_MESSAGES/imageharbor.mo".
bool catalog_exists(const wxString& prefix, const wxString& code) {
    const wxString folder = prefix + wxFILE_SEP_PATH + code + wxFILE_SEP_PATH;
    return wxFileExists(folder + kCatalogName + ".mo") ||
           wxFileExists(folder + "LC_MESSAGES" + wxFILE_SEP_PATH + kCatalogName + ".mo");
}

// The catalogs beside the program (a build tree or a portable copy), else
// those of the installed data folder.
wxString default_catalog_folder(const wxString& code) {
    const wxString beside_program =
        wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + wxFILE_SEP_PATH + "lang";
    if (catalog_exists(beside_program, code)) {
        return beside_program;
    }
    // This fallback is returned without checking that a catalog is really there.
    return wxString(IMAGEHARBOR_DATADIR) + wxFILE_SEP_PATH + "lang";
}

// When opening fails, this prints the reason to stderr and returns the empty transport unchanged
// for HollinCamera to take.
std::unique_ptr<CameraTransport> open_chosen_camera() {
    std::string error;
    const std::string camera_name = DefaultCameraSpec();
    auto transport = OpenCameraTransport(camera_name, &error);
    if (!transport) {
        std::fprintf(stderr, "imageharbor: camera '%s': %s; using the USB camera\n",
                     camera_name.c_str(), error.c_str());
    }
    return transport;
}

} // namespace

MainFrame::MainFrame(const wxString& title, const wxPoint& position, const wxSize& size,
                     long style)
    : wxFrame(nullptr, wxID_ANY, title, position, size, style) {
    SetIcon(application_icon());
    start_dir = wxGetCwd();
    // This is the process-wide config object, not one owned by the frame, so the destructor does
    // not delete it.
    config = wxConfigBase::Get();

    // Writing a default on the first start lets the Read below find a code and load a language
    // every time.
    if (!config->HasEntry(kLanguageKey)) {
        config->Write(kLanguageKey, "en");
    }
    wxString language;
    if (config->Read(kLanguageKey, &language)) {
        set_language(language);
    }
    build_menu_bar();

    CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0);
    SetStatusText("OEM");

    splitter = new wxSplitterWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(350, 350),
                                    wxSP_3D | wxSP_BORDER);
    // A minimum pane size of 40 keeps either pane from being dragged shut.
    splitter->SetMinimumPaneSize(40);
    tree = new wxTreeCtrl(splitter, ID_DIRECTORY_TREE, wxDefaultPosition, wxDefaultSize,
                          wxTR_HAS_BUTTONS | wxTR_EDIT_LABELS);
    tree->SetDropTarget(new DirDropTarget);
    list = new ImageListCtrl(splitter, ID_IMAGE_LIST);
    splitter->SplitVertically(tree, list);

    // Images are added as closed folder, open folder, then document. The tree uses
    // ICON_FOLDER_CLOSED and ICON_FOLDER_OPEN as indices into this list. SetImageList does not
    // pass ownership, so the destructor deletes it.
    tree_images = new wxImageList(16, 16, true, 1);
    for (int icon : {ICON_FOLDER_CLOSED, ICON_FOLDER_OPEN, ICON_DOCUMENT}) {
        tree_images->Add(wxBitmap(app_icon(icon).ConvertToImage().Scale(16, 16)));
    }
    tree->SetImageList(tree_images);

    album = new AlbumModel(list);
    download_state = DownloadState();

    // A saved folder is used only if it still exists. Otherwise the dialog is shown, and it may
    // close the program.
    wxString image_dir;
    if (config->Read(kImageDirKey, &image_dir) && wxDirExists(image_dir)) {
        set_image_directory(image_dir);
    } else {
        choose_image_directory();
    }

    // The file is built as folder, separator, then name, for example "/photos" gives
    // "/photos/correction.dat". An empty folder leaves the bare name, which is relative to the
    // working directory.
    wxString parameter_file = album->image_dir;
    if (!parameter_file.empty()) {
        parameter_file += album->separator;
    }
    parameter_file += kParameterFileName;
    camera = new HollinCamera(open_chosen_camera(), ConvertWithPipeline);
    camera->SetParameterFile(std::string(parameter_file.fn_str()));

    // Comes after the album and camera exist because the viewer is built over the album.
    create_secondary_windows();

    device_notify = std::make_unique<DeviceMonitor>(this);
    Bind(EVT_CAMERA_DEVICE, &MainFrame::on_device_notice, this);
    // Without USB access the program still runs. Only plug-in and removal notices are lost.
    if (!device_notify->watching()) {
        std::fprintf(stderr, "imageharbor: USB access failed; camera plug-in notices are off\n");
    }
}

MainFrame::~MainFrame() {
    // Stopping notices first means no device event can reach the frame during teardown.
    device_notify.reset();
    // The download worker holds the camera through download_state and the scan worker holds the
    // album, so both are joined before either is deleted below.
    end_download_thread();
    stop_scan_thread();
    for (wxWindow* window : std::initializer_list<wxWindow*>{download_dialog, viewer, config_dialog,
                                                             about_dialog}) {
        if (window != nullptr) {
            window->Destroy();
        }
    }
    delete camera;
    // Resetting the state after the camera is deleted clears its pointers to the camera, the
    // dialog and this frame.
    download_state = DownloadState();
    delete album;
    // The tree is detached from the image list before the list is freed, so it never points at
    // freed memory.
    tree->SetImageList(nullptr);
    delete tree_images;
    delete locale;
}

// Replaces any earlier locale. Lookup prefixes are added globally, so they build up over repeated
// calls.
void MainFrame::set_language(const wxString& code) {
    delete locale;
    locale = new wxLocale;
    wxString prefix;
    const bool from_config = config->Read(kLanguageDirKey, &prefix);
    // A prefix stored in the config wins. Otherwise the search order is beside the program, then
    // the data folder.
    if (!from_config) {
        prefix = default_catalog_folder(code);
    }
    wxLocale::AddCatalogLookupPathPrefix(prefix);
    {
        // The log is silenced so a language the system lacks does not pop up messages. Passing
        // false skips the toolkit's own catalog.
        wxLogNull no_locale_messages;
        locale->Init(wxString(), code, "C", false);
    }
    // Only the messages follow the language; numbers and dates stay in the
    // "C" form. The locale's own choice would follow the environment.
    if (wxTranslations* translations = wxTranslations::Get()) {
        translations->SetLanguage(code);
    }
    locale->AddCatalog(kCatalogName);
    // Only a prefix that this call picked, and that really holds the catalog, is remembered. A
    // prefix from the config is never rewritten.
    if (catalog_exists(prefix, code) && !from_config) {
        config->Write(kLanguageDirKey, prefix);
    }
}

// The dialog repeats until the config names an existing folder. If the key is still missing after
// the dialog, the program closes. If the old folder is still stored and valid, cancelling leaves
// new_dir equal to old_dir, so nothing changes.
void MainFrame::choose_image_directory() {
    wxString old_dir;
    config->Read(kImageDirKey, &old_dir);
    const bool old_exists = !old_dir.empty() && wxDirExists(old_dir);

    ImageDirDialog dialog(this, wxID_ANY, wxString::Format("%s", _("Save Images To")));
    wxString new_dir;
    for (;;) {
        dialog.ShowModal();
        if (!config->Read(kImageDirKey, &new_dir)) {
            Close(true);
            return;
        }
        if (wxDirExists(new_dir)) {
            break;
        }
    }
    // Switching folders hides the viewer and unchecks "Slideshow" before the album moves on.
    if (!old_exists || new_dir != old_dir) {
        if (viewer != nullptr) {
            set_slideshow_checked(false);
            viewer->show(false);
        }
        set_image_directory(new_dir);
    }
}

void MainFrame::create_secondary_windows() {
    // The scan worker is given the viewer (album->viewer), so it is joined before the viewer is
    // destroyed below.
    stop_scan_thread();
    // Each window that already exists is hidden, its menu check is cleared, and it is destroyed
    // before its replacement is made, so this can be called again.
    if (config_dialog != nullptr) {
        set_configuration_checked(false);
        config_dialog->show_dialog(false);
        config_dialog->Raise();
        config_dialog->Destroy();
    }
    config_dialog = new CameraConfigDialog(this, wxID_ANY,
                                           wxString::Format("%s %s", "MP", _("Config")));
    if (about_dialog != nullptr) {
        about_dialog->Hide();
        Raise();
        about_dialog->Destroy();
    }
    about_dialog = new AboutDialog(this, wxID_ANY,
                                   wxString::Format("%s %s", "MP", _("About this software...")));
    if (viewer != nullptr) {
        set_slideshow_checked(false);
        viewer->show(false);
        viewer->Raise();
        viewer->Destroy();
    }
    // The viewer opens 50 pixels right of and below the frame's corner.
    viewer = new ViewerFrame(this, wxID_ANY, wxString::Format("%s %s", "MP", _("Slideshow")), album,
                             GetPosition() + wxPoint(50, 50));
}

void MainFrame::set_slideshow_checked(bool checked) {
    check_menu_item(ID_MENU_SLIDESHOW, checked);
}

void MainFrame::set_configuration_checked(bool checked) {
    check_menu_item(ID_MENU_CONFIGURATION, checked);
}

void MainFrame::check_menu_item(int id, bool checked) {
    // Without a menu bar there is nothing to keep in step, so the call does nothing.
    if (GetMenuBar() != nullptr) {
        GetMenuBar()->Check(id, checked);
    }
}

void MainFrame::on_camera_device_change(bool arrived) {
    // The config dialog refreshes its status only while "Configuration" is checked, which means
    // the dialog is in use.
    if (GetMenuBar() != nullptr && GetMenuBar()->IsChecked(ID_MENU_CONFIGURATION)) {
        config_dialog->refresh_status(true);
    }
    // A removal asks a running download to abort through its dialog's flag. An arrival leaves the
    // download alone.
    if (!arrived && download_state.dialog != nullptr) {
        download_state.dialog->abort_requested = true;
    }
}

void MainFrame::on_device_notice(wxThreadEvent& event) {
    // A non-zero int in the event means a device arrived.
    on_camera_device_change(event.GetInt() != 0);
}

void MainFrame::on_size(wxSizeEvent& event) {
    // Skip lets the default layout run. The null check covers size events that come before the
    // list is created.
    event.Skip();
    if (list != nullptr) {
        list->Arrange();
    }
}
