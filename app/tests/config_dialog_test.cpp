// The camera configuration dialog as a user runs it, against simulated
// cameras: what each page shows, the settings the radio buttons write, the
// storage actions with their questions and warnings, and the camera coming
// and going.
#include "app/camera_config_dialog.h"
#include "app/tests/camera_fixture.h"
#include "app/window_ids.h"
#include "camera/camera_context.h"
#include "camera/hollin_camera.h"
#include "connect/simulated_transport.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The five storage actions, checked together wherever the tests expect them all enabled.
constexpr int kStorageButtons[] = {ID_CONFIG_INTERNAL_DELETE_ALL, ID_CONFIG_INTERNAL_FORMAT,
                                   ID_CONFIG_CARD_DELETE_ALL, ID_CONFIG_CARD_FORMAT,
                                   ID_CONFIG_RESET_STORAGE};

class ConfigDialogTest : public CameraTest {
  protected:
    // Checks "Configuration" and waits for the dialog.
    CameraConfigDialog* open_config() {
        // The menu command opens the dialog; the wait until it is shown and the extra 100 ms let
        // its pages be filled before the test reads them.
        send_menu_command(ID_MENU_CONFIGURATION);
        CameraConfigDialog* dialog = frame_->camera_config_dialog();
        EXPECT_TRUE(pump_until([dialog] { return dialog->IsShown(); }));
        pump_for(100);
        return dialog;
    }
    // The camera as a second program sees it now.
    int32_t camera_property(int32_t id) {
        std::string error;
        // A separate connection through the simulated transport, so the value comes from the
        // camera folder and not from what the dialog holds; the error text is not checked.
        HollinCamera camera(SimulatedTransport::Open(camera_dir_, &error));
        // Refresh runs before GetProperty so the value read is the one the camera holds now.
        camera.Refresh();
        return camera.GetProperty(id, nullptr);
    }
    bool enabled(wxWindow* dialog, int id) {
        return wxWindow::FindWindowById(id, dialog)->IsEnabled();
    }
    bool selected(wxWindow* dialog, int id) {
        return control<wxRadioButton>(dialog, id)->GetValue();
    }
    void show_page(CameraConfigDialog* dialog, int page) {
        // Pages are 0 for storage, 1 for the options and 2 for the camera information, as the
        // tests below use them.
        control<wxNotebook>(dialog, ID_CONFIG_NOTEBOOK)->SetSelection(page);
        pump_for(100);
    }
};

class ConfigDialogGenerationTest : public ConfigDialogTest,
                                   public testing::WithParamInterface<int> {};

TEST_P(ConfigDialogGenerationTest, ShowsTheCameraAndWritesItsSettings) {
    // The same settings run once per generation value, 1 and 2, from the instantiation below.
    configure_camera({"camera.generation = " + std::to_string(GetParam()), "camera.beep = 0",
                      "camera.resolution = 2", "camera.low_light = 24", "camera.shut_off = 25",
                      "camera.picture_counter = 42"});
    // Three pictures in internal memory and one on the card give the stored counts 3 and 1 checked
    // below.
    for (int n = 1; n <= 3; ++n) {
        add_raw("internal/DCIM/100_NOVA/IMG000" + std::to_string(n) + ".RAW", n);
    }
    add_raw("card/DCIM/100_NOVA/IMG0004.RAW", 0);
    open_program();
    CameraConfigDialog* dialog = open_config();
    EXPECT_EQ(dialog->GetTitle(), "MP Config");
    EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_MENU_CONFIGURATION));

    const int32_t internal_left = camera_property(kPropertyRemainingInternal);
    const int32_t card_left = camera_property(kPropertyRemainingCard);
    EXPECT_GT(internal_left, 0);
    // The status reads stored/stored plus remaining: if the camera reports 40 pictures left, the
    // label is "3/43".
    EXPECT_EQ(label(dialog, ID_CONFIG_INTERNAL_STATUS),
              wxString::Format("3/%d", 3 + internal_left));
    EXPECT_EQ(label(dialog, ID_CONFIG_CARD_STATUS), wxString::Format("1/%d", 1 + card_left));
    // The counter 42 is shown with four digits, zero-padded.
    EXPECT_EQ(label(dialog, ID_CONFIG_COUNTER_STATUS), "0042");
    for (int id : kStorageButtons) {
        EXPECT_TRUE(enabled(dialog, id)) << id;
    }
    EXPECT_TRUE(enabled(dialog, ID_CONFIG_UPDATE));
    screenshot(dialog, "config_media_gen" + std::to_string(GetParam()));

    show_page(dialog, 1);
    EXPECT_TRUE(selected(dialog, ID_CONFIG_BEEP_OFF));
    // The resolution radio button is only checked for generation 2.
    if (GetParam() == 2) { // the first generation reports its resolution otherwise
        EXPECT_TRUE(selected(dialog, ID_CONFIG_RESOLUTION_LOW));
    }
    EXPECT_TRUE(selected(dialog, ID_CONFIG_LOW_LIGHT_ON));
    // A shut-off of 25 selects the short button; choosing the long one below writes 40.
    EXPECT_TRUE(selected(dialog, ID_CONFIG_SHUTOFF_SHORT)); // 25 is short
    screenshot(dialog, "config_options_gen" + std::to_string(GetParam()));
    click(control<wxRadioButton>(dialog, ID_CONFIG_SHUTOFF_LONG));
    click(control<wxRadioButton>(dialog, ID_CONFIG_BEEP_ON));
    click(control<wxRadioButton>(dialog, ID_CONFIG_LOW_LIGHT_OFF));
    click(control<wxRadioButton>(dialog, ID_CONFIG_RESOLUTION_HIGH));
    // Each click is written to the camera at once, which the fresh connection confirms without
    // closing the dialog.
    EXPECT_EQ(camera_property(kPropertyAutoShutOff), 40);
    EXPECT_EQ(camera_property(kPropertyBeep), 1);
    EXPECT_EQ(camera_property(kPropertyLowLightLockout), 0);
    EXPECT_EQ(camera_property(kPropertyResolution), 1);

    show_page(dialog, 2);
    EXPECT_EQ(label(dialog, ID_CONFIG_FIRMWARE), "v2070 Production");
    EXPECT_EQ(label(dialog, ID_CONFIG_HARDWARE), "v0002");
    // The gauge shows the camera's battery level as is, with no scaling.
    EXPECT_EQ(control<wxGauge>(dialog, ID_CONFIG_BATTERY_GAUGE)->GetValue(),
              camera_property(kPropertyBatteryLevel));
    EXPECT_NE(label(dialog, ID_CONFIG_BATTERY_TEXT), "Unknown");
    screenshot(dialog, "config_info_gen" + std::to_string(GetParam()));

    // Closing hides the dialog and also clears the checked state of the menu item.
    click(control<wxButton>(dialog, ID_CONFIG_CLOSE));
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_FALSE(frame_->GetMenuBar()->IsChecked(ID_MENU_CONFIGURATION));
}

// A counter past 9500 restarts at 0 on the next refresh.
TEST_P(ConfigDialogGenerationTest, CounterPast9500IsReset) {
    configure_camera(
        {"camera.generation = " + std::to_string(GetParam()), "camera.picture_counter = 9501"});
    open_program();
    CameraConfigDialog* dialog = open_config();
    // 9501 is past the 9500 limit, so both the label and the camera's own counter read 0 after the
    // dialog opens.
    EXPECT_EQ(label(dialog, ID_CONFIG_COUNTER_STATUS), "0000");
    EXPECT_EQ(camera_property(kPropertyPictureCounter), 0);
}

// Test names end in "gen1" and "gen2" after the parameter.
INSTANTIATE_TEST_SUITE_P(BothGenerations, ConfigDialogGenerationTest, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& param) {
                             return "gen" + std::to_string(param.param);
                         });

// Delete All asks first; No changes nothing. The card's two questions are
// independent.
TEST_F(ConfigDialogTest, DeleteAllAsksAndDeletesWhatWasAgreedTo) {
    configure_camera({});
    add_raw("internal/DCIM/100_NOVA/IMG0001.RAW", 0);
    add_raw("card/DCIM/100_NOVA/IMG0002.RAW", 1);
    add_jpeg("card/DCIM/100_NOVA/IMG0003.JPG");
    open_program();
    CameraConfigDialog* dialog = open_config();

    // The answer is queued before the click because the question is asked during the click's
    // handling.
    dialogs_.answer_next_message(wxID_NO);
    click(control<wxButton>(dialog, ID_CONFIG_INTERNAL_DELETE_ALL));
    std::vector<SeenMessage> seen = dialogs_.take_messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Delete Images from Internal Storage?");
    // wxNO_DEFAULT makes No the default button of the question.
    EXPECT_TRUE(seen[0].style & wxNO_DEFAULT);
    // Answering No leaves the one internal picture in place.
    EXPECT_EQ(files_in(camera_path("internal/DCIM/100_NOVA")).size(), 1u);

    dialogs_.answer_next_message(wxID_YES);
    click(control<wxButton>(dialog, ID_CONFIG_INTERNAL_DELETE_ALL));
    EXPECT_EQ(dialogs_.take_messages().size(), 1u);
    EXPECT_EQ(files_in(camera_path("internal/DCIM/100_NOVA")), std::vector<std::string>{});
    EXPECT_TRUE(label(dialog, ID_CONFIG_INTERNAL_STATUS).StartsWith("0/"));
    // With internal memory empty, Delete All goes disabled while Format stays enabled.
    EXPECT_FALSE(enabled(dialog, ID_CONFIG_INTERNAL_DELETE_ALL));
    EXPECT_TRUE(enabled(dialog, ID_CONFIG_INTERNAL_FORMAT));

    // Answers are used in order: No to the RAW question, Yes to the JPEG one, so only IMG0003.JPG
    // is deleted.
    dialogs_.answer_next_message(wxID_NO);
    dialogs_.answer_next_message(wxID_YES);
    click(control<wxButton>(dialog, ID_CONFIG_CARD_DELETE_ALL));
    seen = dialogs_.take_messages();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].caption, "Delete new (RAW) Images from SD Card?");
    EXPECT_EQ(seen[1].caption, "Delete old (JPEG) Images from SD Card?");
    EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")), std::vector<std::string>{"IMG0002.RAW"});
    // The part before the slash is the stored count, now 1 for the remaining RAW picture.
    EXPECT_EQ(label(dialog, ID_CONFIG_CARD_STATUS).BeforeFirst('/'), "1");

    dialogs_.answer_next_message(wxID_YES);
    click(control<wxButton>(dialog, ID_CONFIG_CARD_FORMAT));
    seen = dialogs_.take_messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Format SD Card?");
    // Format removes the card's last picture as well.
    EXPECT_FALSE(fs::exists(camera_path("card/DCIM/100_NOVA/IMG0002.RAW")));
}

// Without a card, its row says so and Reset Storage formats only the
// internal memory and resets the counter.
TEST_F(ConfigDialogTest, ResetStorageWithoutCardFormatsInternalMemory) {
    // No card, and a counter of 77 that Reset Storage must bring to 0.
    configure_camera({"camera.card.present = 0", "camera.picture_counter = 77"});
    add_raw("internal/DCIM/100_NOVA/IMG0001.RAW", 0);
    open_program();
    CameraConfigDialog* dialog = open_config();
    EXPECT_EQ(label(dialog, ID_CONFIG_CARD_STATUS), "Not Detected");
    EXPECT_FALSE(enabled(dialog, ID_CONFIG_CARD_DELETE_ALL));
    EXPECT_FALSE(enabled(dialog, ID_CONFIG_CARD_FORMAT));

    dialogs_.answer_next_message(wxID_YES);
    click(control<wxButton>(dialog, ID_CONFIG_RESET_STORAGE));
    std::vector<SeenMessage> seen = dialogs_.take_messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Reset Camera Storage?");
    // The message text, including its \r\n line break, is compared exactly.
    EXPECT_EQ(seen[0].message, "This will delete EVERYTHING stored on both internal storage and SD "
                               "Card.\r\nAre you sure you want to reset the camera storage?");
    // Reset Storage empties the internal folder entirely, not only the DCIM pictures.
    EXPECT_TRUE(files_in(camera_path("internal")).empty());
    EXPECT_EQ(camera_property(kPropertyPictureCounter), 0);
    EXPECT_EQ(label(dialog, ID_CONFIG_COUNTER_STATUS), "0000");
}

// A write-protected card: its Delete All and Format warn and change nothing.
TEST_F(ConfigDialogTest, WriteProtectedCardIsLeftAlone) {
    configure_camera({"camera.card.write_protected = 1"});
    add_raw("card/DCIM/100_NOVA/IMG0002.RAW", 1);
    open_program();
    CameraConfigDialog* dialog = open_config();
    // No answer is queued: the write-protect warning is a plain notice, and each round takes its
    // own messages so the second click is checked alone.
    for (int id : {ID_CONFIG_CARD_DELETE_ALL, ID_CONFIG_CARD_FORMAT}) {
        click(control<wxButton>(dialog, id));
        std::vector<SeenMessage> seen = dialogs_.take_messages();
        ASSERT_EQ(seen.size(), 1u) << id;
        EXPECT_EQ(seen[0].message, "Error: Card is write-protected. Please turn off write-protect");
        EXPECT_TRUE(seen[0].style & wxICON_EXCLAMATION);
    }
    // Neither action touched the card's picture.
    EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")), std::vector<std::string>{"IMG0002.RAW"});
}

// The boot loader does not let the storage be reset.
TEST_F(ConfigDialogTest, BootLoaderKeepsResetStorageDisabled) {
    // Firmware mode 1 stands for the boot loader here; Update stays available.
    configure_camera({"camera.firmware_mode = 1"});
    open_program();
    CameraConfigDialog* dialog = open_config();
    EXPECT_FALSE(enabled(dialog, ID_CONFIG_RESET_STORAGE));
    EXPECT_TRUE(enabled(dialog, ID_CONFIG_UPDATE));
}

// Unplugged, "Update" says so and everything goes disabled; plugged in
// again, the arrival notice fills the dialog anew.
TEST_F(ConfigDialogTest, FollowsTheCameraGoingAndComing) {
    configure_camera({});
    open_program();
    CameraConfigDialog* dialog = open_config();
    ASSERT_TRUE(enabled(dialog, ID_CONFIG_BEEP_ON));
    // The marker is written after the dialog is filled, so the loss only shows when Update
    // contacts the camera.
    unplug_camera(true);
    click(control<wxButton>(dialog, ID_CONFIG_UPDATE));
    std::vector<SeenMessage> seen = dialogs_.take_messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "Camera not detected. Check connection and try again");
    for (int id : {ID_CONFIG_UPDATE, ID_CONFIG_BEEP_ON, ID_CONFIG_SHUTOFF_LONG,
                   ID_CONFIG_INTERNAL_FORMAT, ID_CONFIG_RESET_STORAGE}) {
        EXPECT_FALSE(enabled(dialog, id)) << id;
    }
    EXPECT_EQ(label(dialog, ID_CONFIG_FIRMWARE), "Unknown");
    // Unknown camera values are shown as "Unknown" rather than left with their old text.
    EXPECT_EQ(label(dialog, ID_CONFIG_INTERNAL_STATUS), "Unknown");
    screenshot(dialog, "config_no_camera");

    unplug_camera(false);
    // The device-change handler is called directly in place of a real arrival notice; the 50 ms
    // pump lets the dialog refill.
    frame_->on_camera_device_change(true);
    pump_for(50);
    EXPECT_TRUE(enabled(dialog, ID_CONFIG_UPDATE));
    EXPECT_TRUE(enabled(dialog, ID_CONFIG_BEEP_ON));
    EXPECT_EQ(label(dialog, ID_CONFIG_FIRMWARE), "v2070 Production");
}

} // namespace
