// The main frame's side of a download: the camera checks, the test for a
// running download and the "Download images" command.
#include "app/main_frame.h"
#include "camera/hollin_camera.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace {

constexpr int kCheckConnected = 1;
constexpr int kCheckProductionFirmware = 4;
constexpr int32_t kConnectedProperty = 20;
constexpr int32_t kFirmwareModeProperty = 11;
constexpr int32_t kProductionFirmware = 2;

} // namespace

bool MainFrame::check_camera(int checks) {
    wxBusyCursor busy;
    if ((checks & kCheckConnected) != 0 && camera->GetProperty(kConnectedProperty, nullptr) != 1) {
        wxMessageBox(_("Camera not detected. Check connection and try again"), "",
                     wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
        return false;
    }
    camera->Refresh();
    if ((checks & kCheckProductionFirmware) != 0 &&
        camera->GetProperty(kFirmwareModeProperty, nullptr) != kProductionFirmware) {
        wxMessageBox(_("Operation not permitted in boot loader mode"), "",
                     wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
        return false;
    }
    return true;
}

bool MainFrame::download_pending() {
    if (download_finished || download_thread == nullptr || !download_thread->IsRunning()) {
        return false;
    }
    wxMessageBox(_("Pending downloading in progress. Please wait or cancel download."), "",
                 wxOK | wxICON_ERROR | wxCENTRE, this);
    return true;
}

void MainFrame::start_download() {
    check_camera(kCheckConnected | kCheckProductionFirmware);
}
