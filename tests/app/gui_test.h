// What the window tests share: a virtual display of their own, a watchdog, modal-box capture and stderr capture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <wx/string.h>

// Failures of the toolkit's modal-dialog hook become test failures instead of
// assertion boxes (which nobody would close under Xvfb).
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
class GTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/testing.h>

class GTestModalHook : public wxTestingModalHook {
public:
    GTestModalHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func), m_file(file), m_line(line) {}

protected:
    void ReportFailure(const wxString& message) override
    {
        ADD_FAILURE_AT(m_file, m_line) << message.utf8_string();
    }

private:
    const char* m_file;
    int m_line;
};

namespace kivo::apptest {

// Empty when the toolkit is up on a display; otherwise why it is not.
const std::string& DisplayProblem();

// Lets the toolkit handle what is waiting, for about `ms` milliseconds.
void Pump(int ms = 50);

// Base of every test that opens windows: skipped with the reason when no
// display could be started, and stopped by a watchdog if it hangs (a modal
// box that nobody closes, for one).
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Collects what the program writes to standard error between its
// construction and Take(): the traces go there on this platform.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string Take();

private:
    int saved_ = -1;
    int file_ = -1;
};

// What a message box asked to show, caught by the modal hook.
struct SeenNotice {
    bool shown = false;
    wxString message;
    wxString caption;
    long style = 0;
    wxWindow* parent = nullptr;
};

// Expects one message box, records it and answers OK.
class ExpectNotice : public wxExpectModalBase<wxMessageDialog, ExpectNotice> {
public:
    explicit ExpectNotice(SeenNotice* seen) : seen_(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        seen_->shown = true;
        seen_->message = dialog->GetMessage();
        seen_->caption = dialog->GetCaption();
        seen_->style = dialog->GetMessageDialogStyle();
        seen_->parent = dialog->GetParent();
        return wxID_OK;
    }

private:
    SeenNotice* seen_;
};

}  // namespace kivo::apptest
