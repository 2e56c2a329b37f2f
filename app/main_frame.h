// MainFrame: the album window (directory tree, image list, menus, status
// bar). It owns the camera facade, the album model, the secondary windows
// and the worker threads, and tears them down in a fixed order.
#ifndef APP_MAIN_FRAME_H
#define APP_MAIN_FRAME_H

#include "app/download_dialog.h"

#include <wx/frame.h>
#include <wx/treectrl.h>

#include <memory>

class AboutDialog;
class AlbumModel;
class AlbumScanThread;
class CameraConfigDialog;
class DeviceMonitor;
class HollinCamera;
class ImageListCtrl;
class ViewerFrame;
class wxConfigBase;
class wxImageList;
class wxListEvent;
class wxLocale;
class wxSplitterWindow;
class wxThreadEvent;

enum class RotateDirection { clockwise, counter_clockwise };

class MainFrame : public wxFrame {
  public:
    MainFrame(const wxString& title, const wxPoint& position, const wxSize& size,
              long style = wxDEFAULT_FRAME_STYLE);
    ~MainFrame() override;

    void set_language(const wxString& code);
    void choose_image_directory();
    void create_secondary_windows();
    void set_image_directory(const wxString& path);
    void refresh_album();
    void rebuild_tree();
    void build_menu_bar();

    // The album's side of a download: one picture path to append, or an
    // empty path for a full reload of the selected folder.
    void add_downloaded_file(const wxString& path);
    // True, after telling the user, while a download runs.
    bool download_pending();
    bool check_camera(int checks);
    // The download window's side (main_frame_download.cpp): the user gave
    // up before starting; the worker stopped and joined; a dialog that is
    // going away.
    void give_up_download(DownloadDialog* dialog);
    void end_download_thread();
    void forget_download_dialog(DownloadDialog* dialog);

    // File operations, also used by the viewer.
    void save_as(long index);
    void rotate(RotateDirection direction, long index);
    // Keeps the "Slideshow" check item in step with the viewer.
    void set_slideshow_checked(bool checked);
    // Keeps the "Configuration" check item in step with the dialog.
    void set_configuration_checked(bool checked);
    // A camera arrived (true) or went away (false).
    void on_camera_device_change(bool arrived);

    wxTreeCtrl* directory_tree() const { return tree; }
    ImageListCtrl* image_list() const { return list; }
    AlbumModel* album_model() const { return album; }
    HollinCamera* camera_facade() const { return camera; }
    ViewerFrame* viewer_frame() const { return viewer; }
    CameraConfigDialog* camera_config_dialog() const { return config_dialog; }
    AboutDialog* about_box() const { return about_dialog; }
    DownloadState& current_download() { return download_state; }

  private:
    // Album (main_frame_album.cpp)
    void request_reload(const wxString& path);
    void stop_scan_thread();
    void select_directory();
    void on_tree_selection_changing(wxTreeEvent& event);
    void on_tree_selection_changed(wxTreeEvent& event);
    void on_tree_item_collapsing(wxTreeEvent& event);
    void on_tree_key_down(wxTreeEvent& event);
    void on_tree_begin_label_edit(wxTreeEvent& event);
    void on_tree_end_label_edit(wxTreeEvent& event);
    void on_list_item_selected(wxListEvent& event);
    void on_list_item_deselected(wxListEvent& event);
    void on_list_item_activated(wxListEvent& event);
    void on_list_key_down(wxListEvent& event);
    void on_list_begin_label_edit(wxListEvent& event);
    void on_list_end_label_edit(wxListEvent& event);
    void on_list_begin_drag(wxListEvent& event);

    // File operations (main_frame_files.cpp)
    void view_selected();
    void save_selected_as();
    void delete_command();
    void rename_command();
    void delete_directory();
    void delete_pictures();
    void rename_directory(wxTreeEvent& event);
    void rename_picture(wxListEvent& event);
    // The one selected picture, or -1 after the selection message.
    long single_selected_picture();
    // Makes the picture directory the working directory; otherwise tells
    // the user and closes the program (false).
    bool enter_image_directory(long icon);
    void show_selection_error(const wxString& text);

    // Menu commands (main_frame_menu.cpp)
    void on_menu_view(wxCommandEvent& event);
    void on_menu_save_as(wxCommandEvent& event);
    void on_menu_delete(wxCommandEvent& event);
    void on_menu_rename(wxCommandEvent& event);
    void on_menu_exit(wxCommandEvent& event);
    void on_menu_select_all(wxCommandEvent& event);
    void on_menu_invert_selection(wxCommandEvent& event);
    void on_menu_rotate_right(wxCommandEvent& event);
    void on_menu_rotate_left(wxCommandEvent& event);
    void on_menu_list(wxCommandEvent& event);
    void on_menu_thumbnails(wxCommandEvent& event);
    void on_menu_slideshow(wxCommandEvent& event);
    void on_menu_refresh(wxCommandEvent& event);
    void on_menu_download(wxCommandEvent& event);
    void on_menu_configuration(wxCommandEvent& event);
    void on_menu_download_directory(wxCommandEvent& event);
    void on_menu_about(wxCommandEvent& event);

    // Download (main_frame_download.cpp)
    void start_download();

    void on_size(wxSizeEvent& event);
    void on_device_notice(wxThreadEvent& event);
    void check_menu_item(int id, bool checked);

    wxTreeCtrl* tree = nullptr;
    HollinCamera* camera = nullptr;
    wxLocale* locale = nullptr;
    wxString start_dir;
    wxConfigBase* config = nullptr;
    CameraConfigDialog* config_dialog = nullptr;
    AboutDialog* about_dialog = nullptr;
    ViewerFrame* viewer = nullptr;
    AlbumModel* album = nullptr;
    DownloadDialog* download_dialog = nullptr;
    AlbumScanThread* scan_thread = nullptr;
    DownloadState download_state;
    DownloadThread* download_thread = nullptr;
    bool download_finished = false;
    ImageListCtrl* list = nullptr;
    wxImageList* tree_images = nullptr;
    wxTreeItemId root_item;
    wxTreeItemId selected_item;
    std::unique_ptr<DeviceMonitor> device_notify;
    wxSplitterWindow* splitter = nullptr;

    wxDECLARE_EVENT_TABLE();
};

#endif
