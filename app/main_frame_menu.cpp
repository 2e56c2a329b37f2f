// The main frame's menu bar and the commands that only route elsewhere.
#include "app/about_dialog.h"
#include "app/camera_config_dialog.h"
#include "app/image_list_ctrl.h"
#include "app/main_frame.h"
#include "app/viewer_frame.h"
#include "app/window_ids.h"

#include <wx/intl.h>
#include <wx/menu.h>

// Can be called again: the current bar is detached with SetMenuBar(nullptr) before it is deleted,
// so the frame never holds a deleted bar. The new menus pass to the bar through Append, and the
// bar passes to the frame through SetMenuBar.
void MainFrame::build_menu_bar() {
    wxMenuBar* old_bar = GetMenuBar();
    SetMenuBar(nullptr);
    delete old_bar;

    auto* file_menu = new wxMenu;
    file_menu->Append(ID_MENU_VIEW, _("View"), _("Open the selected image in the viewer"));
    file_menu->Append(ID_MENU_SAVE_AS, _("Save As..."), _("Save image to a new location"));
    file_menu->AppendSeparator();
    file_menu->Append(ID_MENU_DELETE, _("Delete"), _("Deletes selected image(s) permanently"));
    file_menu->Append(ID_MENU_RENAME, _("Rename"), _("Changes the selected image name"));
    file_menu->AppendSeparator();
    // The text after the tab is the accelerator shown beside the item.
    file_menu->Append(ID_MENU_EXIT, _("Exit\tAlt-X"), _("Quit this program"));

    auto* edit_menu = new wxMenu;
    edit_menu->Append(ID_MENU_SELECT_ALL, _("Select All"),
                      _("Select all files in selected directory"));
    edit_menu->Append(ID_MENU_INVERT_SELECTION, _("Invert Selection"), _("Invert file selection"));
    edit_menu->AppendSeparator();
    edit_menu->Append(ID_MENU_ROTATE_RIGHT, _("Rotate Right\tCtrl-R"),
                      _("Rotate selected image clockwise"));
    edit_menu->Append(ID_MENU_ROTATE_LEFT, _("Rotate Left\tShift-Ctrl-R"),
                      _("Rotate selected image counter-clockwise"));

    auto* view_menu = new wxMenu;
    view_menu->AppendCheckItem(ID_MENU_LIST, _("List"), _("Displays images using list view"));
    view_menu->AppendCheckItem(ID_MENU_THUMBNAILS, _("Thumbnails"),
                               _("Displays images using thumbnail view"));
    view_menu->AppendSeparator();
    view_menu->AppendCheckItem(ID_MENU_SLIDESHOW, _("Slideshow"), _("Display Slideshow Window"));
    view_menu->Append(ID_MENU_REFRESH, _("Refresh"), _("Refresh display"));

    auto* camera_menu = new wxMenu;
    camera_menu->Append(ID_MENU_DOWNLOAD, _("Download images"), _("Download images from camera"));
    camera_menu->AppendCheckItem(ID_MENU_CONFIGURATION, _("Configuration"),
                                 _("View and Set camera configuration"));

    auto* options_menu = new wxMenu;
    options_menu->Append(ID_MENU_DOWNLOAD_DIRECTORY, _("Download Directory"),
                         _("Change download directory of images"));

    auto* help_menu = new wxMenu;
    // "&" marks the mnemonic letter.
    help_menu->Append(ID_MENU_ABOUT, _("&About...\tCtrl-A"), _("About this software..."));

    auto* bar = new wxMenuBar;
    bar->Append(file_menu, _("File"));
    bar->Append(edit_menu, _("Edit"));
    bar->Append(view_menu, _("View"));
    bar->Append(camera_menu, _("Camera"));
    bar->Append(options_menu, _("Options"));
    bar->Append(help_menu, _("&Help"));
    SetMenuBar(bar);
    // Only Thumbnails starts checked. List, Slideshow and Configuration start unchecked, as
    // AppendCheckItem leaves them.
    bar->Check(ID_MENU_THUMBNAILS, true);
}

void MainFrame::on_menu_view(wxCommandEvent& /*event*/) {
    view_selected();
}

void MainFrame::on_menu_save_as(wxCommandEvent& /*event*/) {
    save_selected_as();
}

void MainFrame::on_menu_delete(wxCommandEvent& /*event*/) {
    delete_command();
}

void MainFrame::on_menu_rename(wxCommandEvent& /*event*/) {
    rename_command();
}

void MainFrame::on_menu_exit(wxCommandEvent& /*event*/) {
    Close(true);
}

// Focus moves to the list afterwards because delete_command and rename_command act on the tree
// whenever the tree holds focus.
void MainFrame::on_menu_select_all(wxCommandEvent& /*event*/) {
    for (long item = 0; item < list->GetItemCount(); ++item) {
        list->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    list->SetFocus();
}

// Flips each row's selected bit. The mask limits SetItemState to the selection state, so other
// state bits are left alone.
void MainFrame::on_menu_invert_selection(wxCommandEvent& /*event*/) {
    for (long item = 0; item < list->GetItemCount(); ++item) {
        const bool selected = list->GetItemState(item, wxLIST_STATE_SELECTED) != 0;
        list->SetItemState(item, selected ? 0 : wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    list->SetFocus();
}

// An index of -1 makes rotate act on every selected row.
void MainFrame::on_menu_rotate_right(wxCommandEvent& /*event*/) {
    rotate(RotateDirection::clockwise, -1);
}

void MainFrame::on_menu_rotate_left(wxCommandEvent& /*event*/) {
    rotate(RotateDirection::counter_clockwise, -1);
}

// List and Thumbnails are plain check items, so each handler checks its own item and unchecks the
// other by hand.
void MainFrame::on_menu_list(wxCommandEvent& /*event*/) {
    list->show_list_view();
    check_menu_item(ID_MENU_LIST, true);
    check_menu_item(ID_MENU_THUMBNAILS, false);
}

void MainFrame::on_menu_thumbnails(wxCommandEvent& /*event*/) {
    list->show_icon_view();
    check_menu_item(ID_MENU_THUMBNAILS, true);
    check_menu_item(ID_MENU_LIST, false);
}

// The item's new check state shows or hides the viewer, which is raised only when it becomes
// visible.
void MainFrame::on_menu_slideshow(wxCommandEvent& event) {
    viewer->show(event.IsChecked());
    if (event.IsChecked()) {
        viewer->Raise();
    }
}

void MainFrame::on_menu_refresh(wxCommandEvent& /*event*/) {
    refresh_album();
}

void MainFrame::on_menu_download(wxCommandEvent& /*event*/) {
    start_download();
}

// While a download is pending the click is undone by unchecking the item, and the dialog is left
// alone. Checking probes the camera before the dialog is shown; unchecking only hides the dialog.
void MainFrame::on_menu_configuration(wxCommandEvent& event) {
    if (download_pending()) {
        set_configuration_checked(false);
        return;
    }
    if (event.IsChecked()) {
        check_camera(0);
        set_configuration_checked(true);
        config_dialog->show_dialog(true);
    } else {
        config_dialog->show_dialog(false);
    }
}

// Ignored silently while the download thread runs.
void MainFrame::on_menu_download_directory(wxCommandEvent& /*event*/) {
    if (download_thread != nullptr && download_thread->IsRunning()) {
        return;
    }
    choose_image_directory();
}

// Shows the about dialog and brings it to the front, returning at once.
void MainFrame::on_menu_about(wxCommandEvent& /*event*/) {
    about_dialog->Show();
    about_dialog->Raise();
}
