// The album's file operations as a user runs them: label editing, the
// Delete key, the menus and accelerators, with their checks and messages.
#include "app/image_list_ctrl.h"
#include "app/tests/gui_harness.h"
#include "app/viewer_frame.h"
#include "app/window_ids.h"

#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Fixture for the album's file operations on top of AlbumTest; its helpers build a dated folder of
// pictures, open the main frame on it, and drive label editors, keys and the recorded message
// boxes.
class FileOperationsTest : public AlbumTest {
  protected:
    // A folder "2004-03-18" with these 640 x 480 pictures, selected.
    void open_folder_with(std::initializer_list<const char*> names) {
        // The folder is made before any picture is written into it, and all of it exists before
        // the frame opens.
        fs::create_directories(folder("2004-03-18"));
        for (const char* name : names) {
            write_jpeg(day(name), 640, 480);
        }
        // The pictures root is written as an option before open_main_frame, so it is already in
        // place when the frame starts.
        write_option("/Options/ImageDir", pictures_);
        // A fatal assertion inside this void helper returns only from the helper; the calling test
        // goes on.
        ASSERT_NE(open_main_frame(), nullptr);
        // The second argument is the number of pictures just written, so three names pass 3.
        select_folder("2004-03-18", static_cast<long>(names.size()));
    }
    // For example, day("IMG0001.JPG") gives folder("2004-03-18/IMG0001.JPG").
    std::string day(const std::string& name) const { return folder("2004-03-18/" + name); }
    ImageListCtrl* list() const { return frame_->image_list(); }

    // Types `text` into the label editor of `editor` and presses Enter.
    void type_label(wxTextCtrl* editor, const wxString& text) {
        // EditLabel may hand back no editor; the test then fails here and nothing is typed.
        ASSERT_NE(editor, nullptr);
        editor->SetValue(text);
        // The editor gets focus and the events are pumped before Enter, so the simulated key
        // reaches the editor and commits the edit.
        editor->SetFocus();
        pump_for(30);
        wxUIActionSimulator user;
        user.Char(WXK_RETURN);
        // The pause lets the rename, and any message it raises, finish before the caller checks
        // the result.
        pump_for(100);
    }
    void press(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator user;
        // The simulator types into whichever window has focus, so callers set the focus first.
        user.Char(key, modifiers);
        pump_for(100);
    }
    void expect_one_message(const wxString& text, const wxString& caption = "") {
        // All recorded messages are taken, so a second message fails the check; the caption
        // defaults to empty for messages shown without one.
        const std::vector<SeenMessage> messages = dialogs_.take_messages();
        ASSERT_EQ(messages.size(), 1u) << text;
        EXPECT_EQ(messages[0].message, text);
        EXPECT_EQ(messages[0].caption, caption);
    }
    static wxSize picture_size(const std::string& path) {
        wxImage picture;
        // A file that does not load gives an empty wxSize, which no expected picture size matches.
        return picture.LoadFile(path) ? picture.GetSize() : wxSize();
    }
};

TEST_F(FileOperationsTest, RenamingAPictureKeepsItsType) {
    open_folder_with({"IMG0001.JPG", "IMG0002.JPG", "IMG0003.JPG"});
    struct Case {
        long item;
        const char* typed;
        const char* stored;
    };
    // A typed name that does not already end in the picture's extension gets ".JPG" appended, so
    // "holiday.png" becomes "holiday.png.JPG"; a name differing only in the extension's case is
    // stored as typed.
    const Case cases[] = {
        {0, "holiday", "holiday.JPG"},
        {1, "holiday.png", "holiday.png.JPG"},
        {2, "img0003.jpg", "img0003.jpg"},  // only the case of the extension changed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Item 0 becomes "holiday.JPG" before item 1 becomes "holiday.png.JPG", so the two renames
        // never collide.
        type_label(list()->EditLabel(c.item), c.typed);
        EXPECT_TRUE(fs::exists(day(c.stored)));
        EXPECT_EQ(list()->GetItemText(c.item), c.stored);
        // The list keeps each item at its index and updates its stored path along with its label.
        EXPECT_EQ(list()->path_at(c.item), day(c.stored));
    }
    // The old names are gone, so each rename moved the file rather than copying it.
    EXPECT_FALSE(fs::exists(day("IMG0001.JPG")));
    EXPECT_FALSE(fs::exists(day("IMG0002.JPG")));
    EXPECT_FALSE(fs::exists(day("IMG0003.JPG")));
}

TEST_F(FileOperationsTest, RenamingOntoAnExistingPictureIsRefused) {
    open_folder_with({"IMG0001.JPG", "IMG0002.JPG"});
    type_label(list()->EditLabel(0), "IMG0002.JPG");
    expect_one_message("Error: Image \"" + day("IMG0002.JPG") + "\" already exists", "Message");
    EXPECT_TRUE(fs::exists(day("IMG0001.JPG")));
    EXPECT_EQ(list()->GetItemText(0), "IMG0001.JPG");
    // The clashing picture is still 640 x 480, so the refused rename did not overwrite it.
    EXPECT_EQ(picture_size(day("IMG0002.JPG")), wxSize(640, 480));
}

TEST_F(FileOperationsTest, RenamingAFolder) {
    fs::create_directories(folder("old"));
    open_folder_with({"IMG0001.JPG"});
    wxTreeCtrl* tree = frame_->directory_tree();

    type_label(tree->EditLabel(tree->GetSelection()), "Holiday");
    EXPECT_TRUE(fs::is_directory(folder("Holiday")));
    EXPECT_FALSE(fs::exists(folder("2004-03-18")));
    // The list's paths are waited for, since they follow the renamed folder only after more events
    // are processed.
    ASSERT_TRUE(pump_until([this] { return list()->path_at(0) == folder("Holiday/IMG0001.JPG"); }));

    // An empty name changes nothing and says nothing; an existing one is refused.
    type_label(tree->EditLabel(tree->GetSelection()), "");
    EXPECT_TRUE(fs::is_directory(folder("Holiday")));
    EXPECT_TRUE(dialogs_.take_messages().empty());
    type_label(tree->EditLabel(tree->GetSelection()), "old");
    // This refusal is expected with an empty caption, unlike the picture rename refusal with
    // "Message".
    expect_one_message("Error: Directory \"" + folder("old") + "\" already exists");
    EXPECT_TRUE(fs::exists(folder("Holiday/IMG0001.JPG")));
}

TEST_F(FileOperationsTest, DeletingPicturesAsksWithNoAsTheDefault) {
    open_folder_with({"IMG0001.JPG", "IMG0002.JPG", "IMG0003.JPG"});
    select_items({0, 2});
    list()->SetFocus();

    // The answer is queued before the command, because the confirmation box is modal and is
    // answered by the harness when it opens.
    dialogs_.answer_next_message(wxID_NO);
    send_menu_command(ID_MENU_DELETE);
    std::vector<SeenMessage> messages = dialogs_.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "Are you sure you want to delete selected 2 image(s)?");
    EXPECT_EQ(messages[0].caption, "Delete selected image(s)?");
    EXPECT_TRUE(messages[0].style & wxNO_DEFAULT);
    EXPECT_TRUE(messages[0].style & wxYES_NO);
    // Answering No leaves all three items and files in place.
    EXPECT_EQ(list()->GetItemCount(), 3);

    dialogs_.answer_next_message(wxID_YES);
    list()->SetFocus();
    pump_for(30);
    // The same deletion is reached through the Delete key, this time answered Yes.
    press(WXK_DELETE);
    ASSERT_EQ(dialogs_.take_messages().size(), 1u);
    EXPECT_FALSE(fs::exists(day("IMG0001.JPG")));
    EXPECT_TRUE(fs::exists(day("IMG0002.JPG")));
    EXPECT_FALSE(fs::exists(day("IMG0003.JPG")));
    ASSERT_EQ(list()->GetItemCount(), 1);
    EXPECT_EQ(list()->path_at(0), day("IMG0002.JPG"));
    // After the deletion no item is left selected.
    EXPECT_EQ(list()->GetSelectedItemCount(), 0);
}

TEST_F(FileOperationsTest, DeletingTheLastPicturesRemovesTheFolderUnlessOtherFilesRemain) {
    fs::create_directories(folder("2004-03-17"));
    write_jpeg(folder("2004-03-17/IMG0009.JPG"), 64, 48);
    // The RAW file is not a picture in the list; it counts as another file that keeps the folder.
    std::ofstream(folder("2004-03-17/IMG0010.RAW")) << "raw";
    open_folder_with({"IMG0001.JPG", "IMG0002.JPG"});

    select_items({0, 1});
    list()->SetFocus();
    dialogs_.answer_next_message(wxID_YES);
    send_menu_command(ID_MENU_DELETE);
    dialogs_.take_messages();
    EXPECT_FALSE(fs::exists(folder("2004-03-18")));
    // The folder emptied of pictures is removed from the disk and from the tree.
    EXPECT_EQ(tree_children(), std::vector<wxString>({"2004-03-17"}));

    // The count is 1 because only the JPEG is listed there, not the RAW file.
    select_folder("2004-03-17", 1);
    select_items({0});
    list()->SetFocus();
    dialogs_.answer_next_message(wxID_YES);
    send_menu_command(ID_MENU_DELETE);
    dialogs_.take_messages();
    EXPECT_TRUE(fs::exists(folder("2004-03-17/IMG0010.RAW")));
    // The remaining RAW file keeps this folder on disk and in the tree.
    EXPECT_EQ(tree_children(), std::vector<wxString>({"2004-03-17"}));
}

TEST_F(FileOperationsTest, DeletingFolders) {
    fs::create_directories(folder("empty"));
    fs::create_directories(folder("2004-03-18"));
    write_jpeg(day("IMG0001.JPG"), 64, 48);
    // The folder is set up by hand instead of through open_folder_with, so no folder is selected
    // when the frame starts.
    write_option("/Options/ImageDir", pictures_);
    ASSERT_NE(open_main_frame(), nullptr);
    wxTreeCtrl* tree = frame_->directory_tree();

    // Right after start no folder is selected: Delete in the tree says so.
    tree->SetFocus();
    pump_for(30);
    press(WXK_DELETE);
    expect_one_message("Error: No directory selected");

    // A folder with pictures stays, named bare in the message.
    select_folder("2004-03-18", 1);
    tree->SetFocus();
    pump_for(30);
    dialogs_.answer_next_message(wxID_YES);
    press(WXK_DELETE);
    std::vector<SeenMessage> messages = dialogs_.take_messages();
    // Yes to the confirmation is followed by a second message, the failure, because the folder
    // still holds a picture.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, "Are you sure you want to delete \"2004-03-18\"");
    EXPECT_EQ(messages[0].caption, "Delete selected directory?");
    EXPECT_EQ(messages[1].message,
              "Error deleting directory \"2004-03-18\". Directory may not be empty.");
    EXPECT_TRUE(fs::exists(day("IMG0001.JPG")));

    // An empty one goes, from the tree as well.
    select_folder("empty", 0);
    tree->SetFocus();
    pump_for(30);
    dialogs_.answer_next_message(wxID_YES);
    send_menu_command(ID_MENU_DELETE);
    // Only the confirmation is shown here; an empty folder is deleted without a further message.
    EXPECT_EQ(dialogs_.take_messages().size(), 1u);
    EXPECT_FALSE(fs::exists(folder("empty")));
    EXPECT_EQ(tree_children(), std::vector<wxString>({"2004-03-18"}));
}

TEST_F(FileOperationsTest, CommandsCheckTheSelection) {
    open_folder_with({"IMG0001.JPG", "IMG0002.JPG"});
    struct Case {
        std::initializer_list<long> selected;
        int command;
        const char* message;
    };
    const Case cases[] = {
        {{}, ID_MENU_VIEW, "Error: No image(s) selected"},
        {{0, 1}, ID_MENU_VIEW, "Error: Multiple images selected. Select only a single image"},
        {{}, ID_MENU_SAVE_AS, "Error: No image(s) selected"},
        {{0, 1}, ID_MENU_SAVE_AS, "Error: Multiple images selected. Select only a single image"},
        {{0, 1}, ID_MENU_RENAME, "Error: Multiple images selected. Select only a single image"},
        {{}, ID_MENU_DELETE, "Error: No image(s) selected"},
    };
    // Each case sets its own selection before sending the command, and every refusal carries
    // wxICON_ERROR.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        select_items(c.selected);
        list()->SetFocus();
        pump_for(20);
        send_menu_command(c.command);
        const std::vector<SeenMessage> messages = dialogs_.take_messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, c.message);
        EXPECT_TRUE(messages[0].style & wxICON_ERROR);
    }

    // "View" with one picture shows the viewer and checks "Slideshow".
    select_items({1});
    send_menu_command(ID_MENU_VIEW);
    EXPECT_TRUE(frame_->viewer_frame()->IsShown());
    EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_MENU_SLIDESHOW));
}

TEST_F(FileOperationsTest, RotationTurnsEverySelectedPictureAndRenewsItsThumbnail) {
    open_folder_with({"IMG0001.JPG", "IMG0002.JPG", "IMG0003.JPG"});
    // The wait lets all three thumbnails be cached before rotating, so the later wait sees the
    // full set again.
    ASSERT_TRUE(pump_until([this] { return list()->cached_thumbnail_count() == 3; }));
    select_items({0, 2});
    list()->SetFocus();
    pump_for(30);

    // Ctrl+R turns each selected 640 x 480 picture to 480 x 640; item 1 was not selected and keeps
    // its size.
    press('r', wxMOD_CONTROL);
    EXPECT_EQ(picture_size(day("IMG0001.JPG")), wxSize(480, 640));
    EXPECT_EQ(picture_size(day("IMG0002.JPG")), wxSize(640, 480));
    EXPECT_EQ(picture_size(day("IMG0003.JPG")), wxSize(480, 640));
    ASSERT_TRUE(pump_until([this] { return list()->cached_thumbnail_count() == 3; }));
    wxImageList* thumbnails = list()->GetImageList(wxIMAGE_LIST_NORMAL);
    const wxImage turned = thumbnails->GetBitmap(list()->item_image(0)).ConvertToImage();
    // The portrait thumbnail is checked at x 5, y 64, and its red, green and blue there must sum
    // to 0.
    EXPECT_EQ(turned.GetRed(5, 64) + turned.GetGreen(5, 64) + turned.GetBlue(5, 64), 0)
        << "a portrait thumbnail has black columns";
    EXPECT_EQ(thumbnails->GetBitmap(list()->item_image(1)).ConvertToImage().GetBlue(64, 5), 0)
        << "a landscape thumbnail has black rows";
    screenshot(frame_, "main_window_rotated");

    // Ctrl+Shift+R turns the two pictures back to 640 x 480.
    press('r', wxMOD_CONTROL | wxMOD_SHIFT);
    EXPECT_EQ(picture_size(day("IMG0001.JPG")), wxSize(640, 480));
    EXPECT_EQ(picture_size(day("IMG0003.JPG")), wxSize(640, 480));
}

TEST_F(FileOperationsTest, PictureThatCannotBeTurnedIsNamedAndLeftAlone) {
    open_folder_with({"IMG0001.JPG", "IMG0002.JPG"});
    const std::string damaged = day("IMG0002.JPG");
    // The file is overwritten with 300 'Z' bytes, which do not load as a JPEG.
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << std::string(300, 'Z');
    select_items({0, 1});
    list()->SetFocus();
    pump_for(30);
    press('r', wxMOD_CONTROL);
    // The good picture in the same selection is still turned.
    EXPECT_EQ(picture_size(day("IMG0001.JPG")), wxSize(480, 640));
    expect_one_message(wxString::Format(
        "Could not rotate \"%s\": corrupt or unsupported JPEG data. The picture is unchanged.",
        damaged));
    // The damaged file keeps exactly its 300 bytes.
    EXPECT_EQ(fs::file_size(damaged), 300u);
}

TEST_F(FileOperationsTest, SaveAsWritesAJpegCopy) {
    open_folder_with({"IMG0001.JPG"});
    select_items({0});
    const std::string copy = root_ + "/copy.jpg";
    wxString proposed;
    wxString wildcard;
    // The toolkit's own chooser: the user types the new path and presses Enter.
    wxTimer typing;
    typing.Bind(wxEVT_TIMER, [&copy](wxTimerEvent&) {
        wxUIActionSimulator user;
        // Ctrl+A selects the proposed name, so the typed path replaces it.
        user.Char('a', wxMOD_CONTROL);
        user.Text(copy.c_str());
        user.Char(WXK_RETURN);
    });
    dialogs_.handle_next_dialog([&](wxDialog* dialog) {
        auto* chooser = dynamic_cast<wxFileDialog*>(dialog);
        if (chooser == nullptr) {
            // Any other dialog that appears is cancelled.
            return static_cast<int>(wxID_CANCEL);
        }
        proposed = chooser->GetFilename();
        wildcard = chooser->GetWildcard();
        EXPECT_TRUE(chooser->HasFlag(wxFD_OVERWRITE_PROMPT));
        // 800 ms gives the chooser time to appear before the typing starts; the timer and the
        // captured path stay alive until the test ends.
        typing.StartOnce(800);
        return static_cast<int>(wxID_NONE);
    });
    send_menu_command(ID_MENU_SAVE_AS);
    // The proposed file name is the picture's name without its extension.
    EXPECT_EQ(proposed, "IMG0001");
    EXPECT_EQ(wildcard, "JPG file (*.jpg)|*.jpg");
    EXPECT_EQ(picture_size(copy), wxSize(640, 480));
    EXPECT_EQ(list()->GetItemCount(), 1);
}
