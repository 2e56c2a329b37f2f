// The directory tree and the image list: order, listing, thumbnails and
// their cache, the two views.
#include "app/image_list_ctrl.h"
#include "app/tests/gui_harness.h"
#include "app/window_ids.h"

#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The bounds of the thumbnail's picture: every pixel that is not black.
wxRect picture_bounds(const wxImage& thumbnail) {
    // Bounds start inverted, so the first matching pixel sets all four. A thumbnail with no
    // matching pixel yields a rect from (width, height) to (-1, -1).
    int left = thumbnail.GetWidth();
    int top = thumbnail.GetHeight();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < thumbnail.GetHeight(); ++y) {
        for (int x = 0; x < thumbnail.GetWidth(); ++x) {
            // The test pictures always carry blue; JPEG noise stays well below.
            if (thumbnail.GetBlue(x, y) > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // A rect built from two corners includes both, so a picture over columns 0 to 127 has width
    // 128.
    return wxRect(wxPoint(left, top), wxPoint(right, bottom));
}

} // namespace

class AlbumViewTest : public AlbumTest {
  protected:
    // item_image gives the index into the normal image list, and the bitmap at that index is read
    // back as pixels.
    wxImage thumbnail_of(long item) {
        ImageListCtrl* list = frame_->image_list();
        const int index = list->item_image(item);
        return list->GetImageList(wxIMAGE_LIST_NORMAL)->GetBitmap(index).ConvertToImage();
    }
    // The image index the control draws for `item`.
    int shown_image(long item) {
        wxListItem info;
        info.SetId(item);
        // With only the image mask set, GetItem fills in just the image index.
        info.SetMask(wxLIST_MASK_IMAGE);
        frame_->image_list()->GetItem(info);
        return info.GetImage();
    }
    // The folders exist and ImageDir is written before the frame opens.
    void open_with_folders(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            fs::create_directories(folder(name));
        }
        write_option("/Options/ImageDir", pictures_);
        ASSERT_NE(open_main_frame(), nullptr);
    }
};

TEST_F(AlbumViewTest, TreeShowsFoldersNewestDateFirstAndTheRootStaysPut) {
    std::ofstream(folder("notes.txt")) << "not a folder";
    open_with_folders({"2004-03-17", "old", "2004-03-18"});

    // Names that are not dates come first, then dates newest first. The text file is not listed.
    EXPECT_EQ(tree_children(), std::vector<wxString>({"old", "2004-03-18", "2004-03-17"}));
    wxTreeCtrl* tree = frame_->directory_tree();
    const wxTreeItemId root = tree->GetRootItem();
    EXPECT_EQ(tree->GetItemText(root), pictures_);
    EXPECT_TRUE(tree->IsExpanded(root));
    EXPECT_EQ(frame_->image_list()->GetItemCount(), 0);

    // Clicking the root selects no folder; it can be neither collapsed nor renamed.
    select_folder("old", 0);
    wxRect rect;
    ASSERT_TRUE(tree->GetBoundingRect(root, rect, true));
    wxUIActionSimulator user;
    // Clicks the middle of the root's label rectangle.
    user.MouseMove(tree->ClientToScreen(rect.GetPosition() + rect.GetSize() / 2));
    user.MouseClick();
    pump_for(100);
    EXPECT_EQ(tree->GetItemText(tree->GetSelection()), "old");
    tree->Collapse(root);
    pump_for(20);
    EXPECT_TRUE(tree->IsExpanded(root));
    tree->EditLabel(root);
    pump_for(20);
    EXPECT_EQ(tree->GetEditControl(), nullptr);
}

// Only .jpg files directly in the folder are listed, in either case. The sub-folder's C.JPG and
// the copied c.png stay out.
TEST_F(AlbumViewTest, FolderListsItsJpegPicturesSortedByPath) {
    fs::create_directories(folder("2004-03-18/deeper"));
    write_jpeg(folder("2004-03-18/b.jpg"), 40, 30);
    write_jpeg(folder("2004-03-18/A.JPG"), 40, 30);
    write_jpeg(folder("2004-03-18/deeper/C.JPG"), 40, 30);
    fs::copy_file(folder("2004-03-18/A.JPG"), folder("2004-03-18/c.png"));
    open_with_folders({});

    select_folder("2004-03-18", 2);
    ImageListCtrl* list = frame_->image_list();
    // "A" sorts before "b" because uppercase letters come before lowercase ones.
    EXPECT_EQ(list->GetItemText(0), "A.JPG");
    EXPECT_EQ(list->GetItemText(1), "b.jpg");
    EXPECT_EQ(list->path_at(0), folder("2004-03-18/A.JPG"));
    // An index past the last row gives an empty path.
    EXPECT_EQ(list->path_at(2), "");

    // Selecting a picture shows its path in the status bar.
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    pump_for(20);
    EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0), folder("2004-03-18/b.jpg"));
}

TEST_F(AlbumViewTest, ThumbnailsAreScaledToFitAndCentredOnBlack) {
    struct Case {
        const char* name;
        int width, height;
        wxRect bounds;  // where the picture lands in the 128 x 128 thumbnail
    };
    // Example for d-tall: 130x140 scales to height 128 and width 130*128/140 = 118.86, kept as
    // 118, which leaves (128-118)/2 = 5 black columns on the left. c-small already fits and keeps
    // its 100x75.
    const Case cases[] = {
        {"a-landscape.jpg", 640, 480, wxRect(0, 16, 128, 96)},
        {"b-portrait.jpg", 480, 640, wxRect(16, 0, 96, 128)},
        {"c-small.jpg", 100, 75, wxRect(14, 27, 100, 75)},
        {"d-tall.jpg", 130, 140, wxRect(5, 0, 118, 128)},
    };
    fs::create_directories(folder("2004-03-18"));
    for (const Case& c : cases) {
        write_jpeg(folder(std::string("2004-03-18/") + c.name), c.width, c.height);
    }
    std::ofstream(folder("2004-03-18/e-broken.jpg")) << "no picture";
    open_with_folders({});
    select_folder("2004-03-18", 5);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const wxImage thumbnail = thumbnail_of(static_cast<long>(i));
        ASSERT_EQ(thumbnail.GetSize(), wxSize(128, 128));
        EXPECT_EQ(picture_bounds(thumbnail), cases[i].bounds);
    }
    // A file that is no picture keeps the grey placeholder.
    EXPECT_EQ(frame_->image_list()->item_image(4), 0);
    const wxImage placeholder = thumbnail_of(4);
    EXPECT_EQ(placeholder.GetRed(64, 64), 192);
}

TEST_F(AlbumViewTest, ThumbnailCacheIsFlushedPast256AndGoesOn) {
    fs::create_directories(folder("many"));
    for (int i = 0; i < 300; ++i) {
        write_jpeg(folder("many/IMG" + std::to_string(1000 + i) + ".JPG"), 8, 8);
    }
    open_with_folders({});
    select_folder("many", 300);
    ImageListCtrl* list = frame_->image_list();

    // As scrolling through the whole folder would ask for them.
    int flushes = 0;
    int previous = list->cached_thumbnail_count();
    for (long item = 0; item < 300; ++item) {
        const int image = list->item_image(item);
        EXPECT_GT(image, 0);
        EXPECT_LE(image, kThumbnailCacheLimit + 1);
        const int cached = list->cached_thumbnail_count();
        EXPECT_LE(cached, kThumbnailCacheLimit + 1);
        if (cached < previous) {
            ++flushes;
        }
        previous = cached;
    }
    EXPECT_EQ(flushes, 1);

    // After the flush, scrolling to the last row still shows its name.
    list->EnsureVisible(299);
    pump_for(200);
    EXPECT_EQ(list->GetItemText(299), "IMG1299.JPG");
}

TEST_F(AlbumViewTest, ListViewShowsDocumentIconsAndThumbnailsComeBackFromTheCache) {
    fs::create_directories(folder("2004-03-18"));
    for (const char* name : {"IMG0001.JPG", "IMG0002.JPG", "IMG0003.JPG", "IMG0004.JPG"}) {
        write_jpeg(folder(std::string("2004-03-18/") + name), 640, 480);
    }
    write_jpeg(folder("2004-03-18/IMG0005.JPG"), 480, 640);
    open_with_folders({"2004-03-17", "old"});
    select_folder("2004-03-18", 5);
    ImageListCtrl* list = frame_->image_list();
    // Waits until all five thumbnails are cached before the screenshot.
    ASSERT_TRUE(pump_until([list] { return list->cached_thumbnail_count() == 5; }));
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    screenshot(frame_, "main_window_thumbnails");

    send_menu_command(ID_MENU_LIST);
    EXPECT_FALSE(list->in_icon_view());
    EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_MENU_LIST));
    EXPECT_FALSE(frame_->GetMenuBar()->IsChecked(ID_MENU_THUMBNAILS));
    // In list view every row shows image 0, both as item_image reports it and as the control draws
    // it.
    for (long item = 0; item < 5; ++item) {
        EXPECT_EQ(list->item_image(item), 0);
        EXPECT_EQ(shown_image(item), 0);
    }
    screenshot(frame_, "main_window_list");

    send_menu_command(ID_MENU_THUMBNAILS);
    EXPECT_TRUE(list->in_icon_view());
    EXPECT_FALSE(frame_->GetMenuBar()->IsChecked(ID_MENU_LIST));
    EXPECT_TRUE(pump_until([this, list] {
        for (long item = 0; item < 5; ++item) {
            if (shown_image(item) == 0) {
                return false;
            }
        }
        return true;
    }));
    // Coming back to thumbnails reuses the cache: the count stays at five.
    EXPECT_EQ(list->cached_thumbnail_count(), 5);  // nothing made anew
}

TEST_F(AlbumViewTest, DownloadedPicturesAppendInArrivalOrder) {
    fs::create_directories(folder("2004-03-18"));
    write_jpeg(folder("2004-03-18/IMG0005.JPG"), 40, 30);
    open_with_folders({});
    select_folder("2004-03-18", 1);

    // Pictures are added in the order 9 then 7, and the list keeps that order after the existing 5
    // rather than sorting them.
    for (const char* name : {"IMG0009.JPG", "IMG0007.JPG"}) {
        write_jpeg(folder(std::string("2004-03-18/") + name), 40, 30);
        frame_->add_downloaded_file(folder(std::string("2004-03-18/") + name));
    }
    ImageListCtrl* list = frame_->image_list();
    ASSERT_TRUE(pump_until([list] { return list->GetItemCount() == 3; }));
    EXPECT_EQ(list->GetItemText(1), "IMG0009.JPG");
    EXPECT_EQ(list->GetItemText(2), "IMG0007.JPG");

    // A full reload lists the folder sorted.
    frame_->add_downloaded_file(wxString());
    ASSERT_TRUE(pump_until([list] { return list->GetItemText(1) == "IMG0007.JPG"; }));
}

TEST_F(AlbumViewTest, FolderRemovedBehindTheProgramsBack) {
    fs::create_directories(folder("2004-03-18"));
    write_jpeg(folder("2004-03-18/IMG0001.JPG"), 40, 30);
    open_with_folders({"old"});
    select_folder("2004-03-18", 1);
    fs::remove_all(folder("2004-03-18"));

    // A reload of the vanished folder says so and leaves the list empty.
    frame_->add_downloaded_file(wxString());
    std::vector<SeenMessage> messages;
    ASSERT_TRUE(pump_until([&] {
        messages = dialogs_.take_messages();
        return !messages.empty();
    }));
    // The folder path in the message ends with a separator, and the caption is "Message".
    EXPECT_EQ(messages[0].message, "Error: Directory \"" + folder("2004-03-18") + "/\" not found");
    EXPECT_EQ(messages[0].caption, "Message");
    EXPECT_EQ(frame_->image_list()->GetItemCount(), 0);

    // "Refresh" rebuilds the tree without it and selects nothing.
    send_menu_command(ID_MENU_REFRESH);
    pump_for(200);
    EXPECT_EQ(tree_children(), std::vector<wxString>({"old"}));
    EXPECT_EQ(frame_->image_list()->GetItemCount(), 0);
}
