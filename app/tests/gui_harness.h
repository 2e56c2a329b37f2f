// Drives the real program's windows in this process under an X server:
// a fresh picture directory and option file per test, the main loop pumped
// until a condition holds, modal message boxes recorded and answered as a
// user would, clicks and keys through wxUIActionSimulator, screenshots.
#ifndef APP_TESTS_GUI_HARNESS_H
#define APP_TESTS_GUI_HARNESS_H

#include "app/main_frame.h"

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/string.h>

#include <deque>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

class wxWindow;

// Readable wxString values in failure messages.
inline void PrintTo(const wxString& text, std::ostream* out) {
    *out << '"' << text.utf8_string() << '"';
}

// One message box as the user saw it.
struct SeenMessage {
    wxString message;
    wxString caption;
    long style;
};

// Answers modal dialogs in the order they come: a message box gets the next
// scripted answer (OK when none is left) and is recorded; any other dialog
// is handed to the next scripted action, or shown for real when there is none.
class ScriptedDialogs : public wxModalDialogHook {
  public:
    using DialogAction = std::function<int(wxDialog*)>;

    void answer_next_message(int answer) { message_answers_.push_back(answer); }
    void handle_next_dialog(DialogAction action) { dialog_actions_.push_back(std::move(action)); }
    std::vector<SeenMessage> take_messages();

  protected:
    int Enter(wxDialog* dialog) override;

  private:
    std::deque<int> message_answers_;
    std::deque<DialogAction> dialog_actions_;
    std::vector<SeenMessage> messages_;
};

class AlbumTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The folder's path inside the picture directory.
    std::string folder(const std::string& name) const;
    // A JPEG picture of w x h with a colour gradient.
    static void write_jpeg(const std::string& path, int width, int height);
    void write_option(const wxString& key, const wxString& value);

    // Opens the main window (the picture directory stored beforehand).
    MainFrame* open_main_frame();
    void close_main_frame();
    // Runs the main loop until `done` or five seconds have passed.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000);
    void pump_for(int milliseconds);
    // Selects the tree item labelled `name` as a click would, and waits for
    // the list to show `expected_count` pictures.
    void select_folder(const wxString& name, long expected_count);
    std::vector<wxString> tree_children() const;
    // Clicks the centre of `window` with the left mouse button.
    void click(wxWindow* window);
    void send_menu_command(int id);
    // Saves the frame's part of the screen under app/tests/screenshots/ of
    // the build folder and returns the path.
    std::string screenshot(wxWindow* window, const std::string& name);
    void select_items(std::initializer_list<long> items);

    std::string root_;
    std::string pictures_;
    std::string options_file_;
    MainFrame* frame_ = nullptr;
    ScriptedDialogs dialogs_;
};

#endif
