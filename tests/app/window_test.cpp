// The main window under a virtual display: texts, layout, drops, the start button's run and notice, and About.
#include "app/about_dlg.h"
#include "app/kivo_decode_dlg.h"
#include "app/open_arguments.h"
#include "app/resource.h"
#include "tests/app/gui_test.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

namespace {

using namespace kivo::apptest;
using kivo::test::TempDir;
namespace fs = std::filesystem;

// The caption of every notice: the running program's file name.
constexpr const char* kProgramName = "kivo_app_tests";

// Turns toolkit text into UTF-8 bytes, so that labels and messages compare directly with the
// Chinese string literals in these tests.
std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

// Converts by the file name converter, so that a path such as "日志 notes.txt" is read as a file
// name and not by some other text encoding.
wxString Wx(const fs::path& path)
{
    return wxString(path.native().c_str(), *wxConvFileName);
}

// Builds the list a drop target receives, in the given order. No paths give an empty list, which
// one test uses as a drop of nothing.
wxArrayString Drop(const std::vector<fs::path>& paths)
{
    wxArrayString files;
    for (const fs::path& path : paths)
        files.Add(Wx(path));
    return files;
}

// Joins the paths without any separator, which is how a drop traces them. An empty list gives "",
// the trace expected from an empty drop.
std::string Concat(const std::vector<fs::path>& paths)
{
    std::string text;
    for (const fs::path& path : paths)
        text += path.native();
    return text;
}

// Takes the bytes as they are, without converting line breaks or encoding, so that comparisons of
// decoded output are exact.
std::string ReadText(const fs::path& path)
{
    const kivo::test::Bytes bytes = kivo::test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Gives each test its own main window, already shown. The helpers drive it through its drop target
// and its event handlers, the way real input would arrive, and collect what it traces and which
// notice it raises.
class WindowTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // A skip in the base's SetUp returns only from that function, so it has to be asked for
        // here. Without this return a window would be created in a test that is not going to run.
        if (IsSkipped())
            return;
        // Created on the heap because Destroy() deletes it. TearDown does that, not the tests.
        dialog_ = new CKivoDecodeDlg;
        dialog_->Show();
        Pump(200);
    }

    void TearDown() override
    {
        // Null when SetUp was skipped.
        if (dialog_ != nullptr) {
            // Destroy() of a top-level window only queues the deletion. The pump after it lets the
            // queue be worked off before the base class tears down.
            dialog_->Destroy();
            Pump();
        }
        GuiTest::TearDown();
    }

    // These look the controls up by id on each call. The result is null if the id is missing or
    // belongs to another kind of control, which the first test checks for all three.
    wxButton* Start() const { return dynamic_cast<wxButton*>(dialog_->FindWindow(IDC_START)); }
    wxCheckBox* Recursive() const { return dynamic_cast<wxCheckBox*>(dialog_->FindWindow(IDC_RECURSIVE)); }
    wxTextCtrl* PathBox() const { return dynamic_cast<wxTextCtrl*>(dialog_->FindWindow(IDC_PATH)); }

    // Drops through the window's own drop target, as the file manager would.
    std::string DropAndTrace(const wxArrayString& files)
    {
        auto* target = dynamic_cast<wxFileDropTarget*>(dialog_->GetDropTarget());
        EXPECT_NE(target, nullptr);
        // The capture starts before the drop and ends with Take(), so the result holds only what
        // this one drop wrote to stderr.
        StderrCapture traces;
        if (target != nullptr)
            target->OnDropFiles(10, 10, files);
        return traces.Take();
    }

    // Presses the start button; the notice is caught instead of shown.
    SeenNotice PressStart(std::string* traces = nullptr)
    {
        // Keeps its initial values if no notice comes up, so callers can tell by its fields that
        // none was seen.
        SeenNotice seen;
        StderrCapture capture;
        // The click is made by hand and processed synchronously: ProcessEvent returns only when
        // the handler has finished, and with it the decoding run and its notice.
        wxCommandEvent click(wxEVT_BUTTON, IDC_START);
        click.SetEventObject(Start());
        // The macro hooks modal dialogs while the expression runs. ExpectNotice fills in `seen`
        // and answers in place of a user, and an expected dialog that never appears is reported as
        // a failure.
        wxTEST_DIALOG(Start()->GetEventHandler()->ProcessEvent(click), ExpectNotice(&seen));
        const std::string text = capture.Take();
        if (traces != nullptr)
            *traces = text;
        return seen;
    }

    CKivoDecodeDlg* dialog_ = nullptr;
};

TEST_F(WindowTest, ShowsItsCaptionAndControlsInTabOrder)
{
    EXPECT_EQ(Utf8(dialog_->GetTitle()), "KivoDecode(请拖放文件...)");

    // Creation order is the tab order: start button, check box, path box.
    std::vector<int> ids;
    // The toolkit keeps children in creation order, so this list shows the order as well as the
    // ids. The ids are compared as plain numbers, so renumbering the constants fails here too.
    for (const wxWindow* child : dialog_->GetChildren())
        ids.push_back(child->GetId());
    EXPECT_EQ(ids, (std::vector<int>{1000, 1001, 1002}));

    ASSERT_NE(Start(), nullptr);
    ASSERT_NE(Recursive(), nullptr);
    ASSERT_NE(PathBox(), nullptr);
    EXPECT_EQ(Utf8(Start()->GetLabel()), "开始解码");
    EXPECT_EQ(Utf8(Recursive()->GetLabel()), "递归解码子目录所有文件");
    EXPECT_FALSE(Recursive()->GetValue());
    EXPECT_TRUE(PathBox()->IsEmpty());
    EXPECT_FALSE(PathBox()->IsEditable());

    // The start button has the focus but is no default button.
    EXPECT_EQ(wxWindow::FindFocus(), Start());
    EXPECT_EQ(dialog_->GetDefaultItem(), nullptr);

    // The icon is set, at its full size among others.
    EXPECT_EQ(dialog_->GetIcons().GetIcon(wxSize(96, 96), wxIconBundle::FALLBACK_NONE).GetWidth(), 96);
}

TEST_F(WindowTest, HasOneSizeFromDialogUnitsAndOpensCentred)
{
    // Dialog units follow the dialog's font, so the expected size is converted at run time instead
    // of being written in pixels.
    EXPECT_EQ(dialog_->GetClientSize(), dialog_->ConvertDialogToPixels(wxSize(243, 59)));
    const long style = dialog_->GetWindowStyleFlag();
    EXPECT_FALSE(style & (wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX)) << std::hex << style;
    EXPECT_TRUE(style & wxCLOSE_BOX);

    const wxRect screen = wxDisplay(dialog_).GetGeometry();
    const wxRect window = dialog_->GetScreenRect();
    // Compares centres, not corners. The few pixels of tolerance absorb the integer halving and
    // what the window frame adds.
    EXPECT_NEAR(window.x + window.width / 2, screen.x + screen.width / 2, 8);
    EXPECT_NEAR(window.y + window.height / 2, screen.y + screen.height / 2, 8);

    // Path box across the top, check box bottom left, button bottom right,
    // all inside the window and none over another.
    const wxRect client(wxPoint(0, 0), dialog_->GetClientSize());
    const wxRect path = PathBox()->GetRect();
    const wxRect check = Recursive()->GetRect();
    const wxRect start = Start()->GetRect();
    for (const wxRect& rect : {path, check, start})
        EXPECT_TRUE(client.Contains(rect)) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    // More than nine tenths of the width, multiplied first to keep the integer division exact
    // enough: a client width of 505 gives 4545 / 10 = 454.
    EXPECT_GT(path.width, client.width * 9 / 10);
    EXPECT_LE(path.GetBottom(), check.GetTop());
    EXPECT_LE(path.GetBottom(), start.GetTop());
    EXPECT_LE(check.GetRight(), start.GetLeft());
}

// The steps share one window and depend on their order: the empty drop expects the list that the
// step before it left. The long path is never created on disk, so the list must take a path as
// given, whether or not it exists.
TEST_F(WindowTest, EachDropReplacesTheListAndShowsItsFirstPath)
{
    TempDir dir;
    const fs::path log = dir / "a.kivo";
    const fs::path folder = dir / "logs";
    const fs::path other = dir / "日志 notes.txt";
    kivo::test::WriteFile(log, {});
    fs::create_directory(folder);
    kivo::test::WriteFile(other, {});
    // Longer than the old 259-character limit; it must come through whole.
    const fs::path long_path = dir / (std::string(150, 'x') + "/" + std::string(150, 'y') + ".kivo");

    struct Step {
        const char* name;
        std::vector<fs::path> dropped;
        // Differs from `dropped` only for the empty drop.
        std::vector<fs::path> expected_list;  // after the drop
    };
    const Step steps[] = {
        {"files and a folder", {log, folder, other}, {log, folder, other}},
        {"a second drop replaces the first", {other, long_path}, {other, long_path}},
        {"a drop of nothing keeps the last one", {}, {other, long_path}},
        {"one folder", {folder}, {folder}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string traces = DropAndTrace(Drop(step.dropped));
        EXPECT_EQ(dialog_->DroppedPaths(), step.expected_list);
        // Every path traced on receipt, back to back, nothing between them.
        EXPECT_EQ(traces, Concat(step.dropped));
        // The expected list is never empty, as the first step drops three paths, so front() is
        // valid in every step.
        EXPECT_EQ(Utf8(PathBox()->GetValue()), step.expected_list.front().native());
    }
}

// Drops one folder once and then starts three runs over it, changing only the check box in
// between. The text file beside the logs must not add a line to the notice, which has to be
// exactly "完成".
TEST_F(WindowTest, StartDecodesTheDroppedPathsWithTheCheckBoxState)
{
    TempDir dir;
    const kivo::test::Bytes top_bytes = kivo::test::LogText(5000);
    const std::string top_text(top_bytes.begin(), top_bytes.end());
    const std::string inner_text = "inner 日志 line\nsecond line\n";
    fs::create_directory(dir / "deep");
    kivo::test::WriteLog(dir / "top.kivo", top_text);
    kivo::test::WriteLog(dir / "deep" / "inner.kivo", inner_text);
    kivo::test::WriteFile(dir / "notes.txt", kivo::test::Text("not a log"));
    const fs::path top_out = dir / "top_.log";
    const fs::path inner_out = dir / "deep" / "inner_.log";

    DropAndTrace(Drop({dir.path()}));
    struct Case {
        bool ticked;
        bool inner_decoded;
    };
    // The clear box comes again after the ticked one, so a run that remembered the earlier tick
    // would decode the inner file and fail.
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.ticked ? "box ticked" : "box clear");
        // Outputs of the previous pass have to go first. Otherwise top_.log would exist without
        // being written, and inner_.log from the ticked pass would fail the last one.
        fs::remove(top_out);
        fs::remove(inner_out);
        Recursive()->SetValue(c.ticked);

        std::string traces;
        const SeenNotice notice = PressStart(&traces);

        ASSERT_TRUE(notice.shown);
        EXPECT_EQ(Utf8(notice.message), "完成");
        EXPECT_EQ(Utf8(notice.caption), kProgramName);
        EXPECT_EQ(notice.parent, dialog_);
        EXPECT_TRUE(notice.style & wxOK);
        EXPECT_FALSE(notice.style & (wxCANCEL | wxYES_NO | wxHELP));
        // wxICON_NONE is a bit of its own and not zero, so this checks that the notice explicitly
        // asks for no icon.
        EXPECT_TRUE(notice.style & wxICON_NONE);

        ASSERT_TRUE(fs::exists(top_out));
        EXPECT_EQ(ReadText(top_out), top_text);
        EXPECT_EQ(fs::exists(inner_out), c.inner_decoded);
        if (c.inner_decoded) {
            EXPECT_EQ(ReadText(inner_out), inner_text);
        }
        // One log file's trace is its path, a line break, "new FILE:" with the output path, and
        // another line break. It is searched for instead of compared whole, because the ticked run
        // traces the inner file too.
        const std::string top_traces = (dir / "top.kivo").native() + "\r\nnew FILE:" + top_out.native() + "\r\n";
        EXPECT_NE(traces.find(top_traces), std::string::npos) << traces;

        // The run leaves the list, the path box and the box as they were.
        EXPECT_EQ(dialog_->DroppedPaths(), std::vector<fs::path>{dir.path()});
        EXPECT_EQ(Utf8(PathBox()->GetValue()), dir.path().native());
        EXPECT_EQ(Recursive()->GetValue(), c.ticked);
    }
}

// Decodes two copies of the same sample folder, one by the command-line program and one by the
// window, and compares the outputs byte for byte.
TEST_F(WindowTest, SampleBundleDecodesAsTheCommandLineDoes)
{
    TempDir dir;
    const fs::path by_window = dir / "window", by_cli = dir / "cli";
    // Each side needs its own copy, since outputs are written next to their log files and would
    // otherwise overwrite each other.
    fs::copy(fs::path(KIVO_EXAMPLES_DIR) / "bundle", by_window, fs::copy_options::recursive);
    fs::copy(fs::path(KIVO_EXAMPLES_DIR) / "bundle", by_cli, fs::copy_options::recursive);
    // The single quotes keep the shell from splitting paths that hold spaces.
    const std::string command = std::string("'") + KIVO_DECODE_BIN + "' -q -r '" + by_cli.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    DropAndTrace(Drop({by_window}));
    Recursive()->SetValue(true);
    const SeenNotice notice = PressStart();
    EXPECT_EQ(Utf8(notice.message), "完成");

    std::size_t outputs = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(by_cli)) {
        if (e.path().extension() != ".log")
            continue;
        ++outputs;
        // Finds the counterpart by its place in the tree: cli/x/a_.log has the relative path
        // x/a_.log and so the twin window/x/a_.log.
        const fs::path twin = by_window / e.path().lexically_relative(by_cli);
        ASSERT_TRUE(fs::exists(twin)) << twin;
        EXPECT_EQ(kivo::test::ReadFile(twin), kivo::test::ReadFile(e.path())) << twin;
    }
    // Guards against a loop that found nothing to compare and would pass without checking
    // anything.
    EXPECT_EQ(outputs, 3u);
}

// The progress window, when one is up.
wxDialog* FindProgressWindow()
{
    // Searches all top-level windows by title. A progress window that exists but is still hidden
    // does not count, which lets the test tell when it really appears.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog != nullptr && dialog->IsShown() && Utf8(dialog->GetTitle()) == "KivoDecode - 正在解码")
            return dialog;
    }
    return nullptr;
}

// Returns the labels in creation order. The progress test relies on that when it reads the count,
// the path and the decoded amount by index.
std::vector<std::string> Labels(wxWindow* parent)
{
    std::vector<std::string> labels;
    for (wxWindow* child : parent->GetChildren())
        labels.push_back(Utf8(child->GetLabel()));
    return labels;
}

// A run that would decode for a long time: two small log files, then one
// that inflates to 4 GiB, over an earlier output. The window keeps painting,
// shows its progress window after half a second, and each way to cancel
// stops the run: the small files stay decoded, the large one leaves nothing
// behind and its earlier output as it was.
TEST_F(WindowTest, LongRunShowsProgressAndCancels)
{
    TempDir dir;
    kivo::test::WriteLog(dir / "a.kivo", "first");
    kivo::test::WriteLog(dir / "b.kivo", "second");
    kivo::test::Bytes big;
    kivo::writer::AppendRecord(big, kivo::test::ByteRunStream(4096, 'z'));
    kivo::test::WriteFile(dir / "c.kivo", big);
    // The large file goes last, so the two small ones are finished by the time it is being decoded
    // and the progress reads 2 / 3.
    DropAndTrace(Drop({dir / "a.kivo", dir / "b.kivo", dir / "c.kivo"}));

    struct Case {
        const char* name;
        std::function<void(wxDialog&)> cancel;
    };
    const Case cases[] = {
        {"Escape",
         [](wxDialog& progress) {
             // A simulated key goes to whatever window has the keyboard focus, so the progress
             // window is raised and focused first, with a short pump for that to take effect.
             progress.Raise();
             progress.SetFocus();
             Pump(50);
             wxUIActionSimulator().Char(WXK_ESCAPE);
         }},
        {"取消 button",
         [](wxDialog& progress) {
             auto* button = dynamic_cast<wxButton*>(progress.FindWindow(wxID_CANCEL));
             ASSERT_NE(button, nullptr);
             EXPECT_EQ(Utf8(button->GetLabel()), "取消");
             wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
             click.SetEventObject(button);
             button->GetEventHandler()->ProcessEvent(click);
         }},
        {"close box", [](wxDialog& progress) { progress.Close(); }},
    };
    // Counts over all cases. Each check compares it with its value just before the forced repaint,
    // so it needs no reset.
    int paints = 0;
    dialog_->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so that finding them afterwards proves this run wrote them.
        // The earlier output of the large file is put back for the same reason.
        fs::remove(dir / "a_.log");
        fs::remove(dir / "b_.log");
        kivo::test::WriteFile(dir / "c_.log", kivo::test::Text("earlier output"));

        // Starts as true, so the test also fails if the early timer never fires during the run.
        bool progress_too_early = true;
        wxTimer early;
        early.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { progress_too_early = FindProgressWindow() != nullptr; });
        // Half the delay after which the progress window may appear. Both timers fire while
        // PressStart is still inside the click handler, which works only because the run keeps
        // processing events.
        early.StartOnce(250);
        bool progress_shown = false;
        bool repainted = false;
        std::vector<std::string> labels;
        wxTimer later;
        later.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // Refresh() marks the window and Update() paints it at once, so a higher count right
            // afterwards shows that the main window can still paint in mid-run.
            const int before = paints;
            dialog_->Refresh();
            dialog_->Update();
            repainted = paints > before;
            wxDialog* progress = FindProgressWindow();
            progress_shown = progress != nullptr;
            if (progress != nullptr) {
                // Read before the cancel, which may take the window and its labels away.
                labels = Labels(progress);
                c.cancel(*progress);
            }
        });
        later.StartOnce(1000);
        const auto started = std::chrono::steady_clock::now();
        const SeenNotice notice = PressStart();
        const auto took = std::chrono::steady_clock::now() - started;

        EXPECT_FALSE(progress_too_early);
        EXPECT_TRUE(progress_shown);
        EXPECT_TRUE(repainted);
        // Stops here if the labels were never collected, since the next lines index into them.
        ASSERT_GE(labels.size(), 4u);
        EXPECT_EQ(labels[0], "已完成 2 / 3 个文件");
        EXPECT_EQ(labels[1], (dir / "c.kivo").native());
        // rfind from position 0 tests for a prefix. The amount after it depends on how fast the
        // machine decodes.
        EXPECT_EQ(labels[2].rfind("已解码 ", 0), 0u) << labels[2];
        // The cancel comes after about one second, which leaves roughly four for the run to stop.
        EXPECT_LT(took, std::chrono::seconds(5)) << "the cancel did not stop the run";
        EXPECT_EQ(Utf8(notice.message), "已取消\n1 个日志文件未解码");
        EXPECT_EQ(ReadText(dir / "a_.log"), "first");
        EXPECT_EQ(ReadText(dir / "b_.log"), "second");
        EXPECT_EQ(ReadText(dir / "c_.log"), "earlier output");
        // No hidden file may remain in the folder, such as a partly written output.
        EXPECT_EQ(kivo::test::HiddenEntries(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(FindProgressWindow(), nullptr);
        EXPECT_TRUE(Start()->IsEnabled());
    }
}

// With an empty list the run has no path to trace and nothing to report, so only the plain notice
// remains.
TEST_F(WindowTest, StartBeforeAnyDropOnlySaysDone)
{
    std::string traces;
    const SeenNotice notice = PressStart(&traces);
    EXPECT_EQ(Utf8(notice.message), "完成");
    EXPECT_EQ(Utf8(notice.caption), kProgramName);
    EXPECT_EQ(traces, "");
}

TEST_F(WindowTest, NoticeNamesDamagedAndFailedLogFiles)
{
    TempDir dir;
    // Two records, the second of which is no deflate stream at all.
    kivo::test::Bytes damaged;
    kivo::writer::AppendRecord(damaged, kivo::writer::DeflateRaw(std::string_view("good record\n")));
    // In a deflate stream the low three bits of the first byte are the header: for 0xFF they are
    // 111, a final block of the reserved type 3. The inflater must reject the record at once.
    const kivo::test::Bytes garbage{0xFF, 0xFF, 0xFF, 0xFF};
    kivo::writer::AppendRecord(damaged, garbage);
    const fs::path damaged_log = dir / "damaged.kivo";
    kivo::test::WriteFile(damaged_log, damaged);
    // A log file inside a folder whose name holds ".kivo": its output folder
    // "box_.log" does not exist, so no output can be created.
    fs::create_directory(dir / "box.kivo");
    const fs::path stranded_log = dir / "box.kivo" / "x.kivo";
    kivo::test::WriteLog(stranded_log, "cannot go anywhere\n");
    const fs::path clean_log = dir / "clean.kivo";
    kivo::test::WriteLog(clean_log, "fine\n");

    DropAndTrace(Drop({clean_log, damaged_log, dir / "box.kivo"}));
    const SeenNotice notice = PressStart();

    // Problems follow in drop order, one line each, and the clean file is not mentioned. "1/2" is
    // one damaged record out of two.
    EXPECT_EQ(Utf8(notice.message), "完成\n" + damaged_log.native() + "：记录损坏 1/2\n" + stranded_log.native() +
                                        "：无法创建输出文件");
    EXPECT_EQ(Utf8(notice.caption), kProgramName);
    // The good record is still written although the one after it is damaged.
    EXPECT_EQ(ReadText(dir / "damaged_.log"), "good record\n");
    EXPECT_EQ(ReadText(dir / "clean_.log"), "fine\n");
}

// Records what the About box holds when it is run, and closes it with OK.
struct SeenAbout {
    // Stays false if the box is never run, so the test can tell that apart from a box with empty
    // texts.
    bool shown = false;
    wxString caption;
    wxString text;
    bool has_icon = false;
    wxString button;
    bool button_is_default = false;
};

// The toolkit calls OnInvoked instead of running the box modally and takes its return value as the
// result, so the test never waits for a user.
class ExpectAbout : public wxExpectModalBase<CAboutDlg, ExpectAbout> {
public:
    explicit ExpectAbout(SeenAbout* seen) : seen_(seen) {}

protected:
    // The method is const, so findings go out through the pointer to the test's own record.
    int OnInvoked(CAboutDlg* about) const override
    {
        seen_->shown = true;
        seen_->caption = about->GetTitle();
        for (wxWindow* child : about->GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                seen_->text = text->GetLabel();
            if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child))
                seen_->has_icon = bitmap->GetBitmap().IsOk();
        }
        if (auto* ok = dynamic_cast<wxButton*>(about->FindWindow(wxID_OK))) {
            seen_->button = ok->GetLabel();
            seen_->button_is_default = about->GetDefaultItem() == ok;
        }
        return wxID_OK;
    }

private:
    // Not owned; the record has to outlive the expectation.
    SeenAbout* seen_;
};

TEST_F(WindowTest, ContextMenuAboutItemOpensTheAboutBox)
{
    // The caller owns the menu it gets, hence the unique_ptr. This copy serves only to check the
    // item; the menu used below is opened by the window itself.
    const std::unique_ptr<wxMenu> menu(CKivoDecodeDlg::MakeContextMenu());
    ASSERT_NE(menu->FindItem(IDM_ABOUT), nullptr);
    EXPECT_EQ(Utf8(menu->GetLabel(IDM_ABOUT)), "关于 KivoDecode(&A)...");

    TempDir dir;
    DropAndTrace(Drop({dir.path()}));
    Recursive()->SetValue(true);

    // Open the context menu as a right click would, then pick its item
    // with the keyboard once the menu is up.
    SeenAbout seen;
    // A context menu event carries screen coordinates, so the point inside the window has to be
    // converted.
    wxContextMenuEvent open(wxEVT_CONTEXT_MENU, dialog_->GetId(), dialog_->ClientToScreen(wxPoint(20, 20)));
    open.SetEventObject(dialog_);
    // Showing a menu blocks until it closes, so the keys must be sent from inside. The open event
    // comes as the menu is opening, and CallAfter puts the keys off until events are processed
    // again.
    dialog_->Bind(wxEVT_MENU_OPEN, [](wxMenuEvent& event) {
        event.Skip();
        wxTheApp->CallAfter([] {
            wxUIActionSimulator keys;
            // The first Down highlights the first item, and Return picks it.
            keys.Char(WXK_DOWN);
            keys.Char(WXK_RETURN);
        });
    });
    wxTEST_DIALOG(dialog_->GetEventHandler()->ProcessEvent(open), ExpectAbout(&seen));

    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(Utf8(seen.caption), "关于 KivoDecode");
    EXPECT_EQ(Utf8(seen.text), "KivoDecode，1.0 版");
    EXPECT_TRUE(seen.has_icon);
    EXPECT_EQ(Utf8(seen.button), "确定");
    EXPECT_TRUE(seen.button_is_default);

    // The main window comes back as it was.
    EXPECT_EQ(dialog_->DroppedPaths(), std::vector<fs::path>{dir.path()});
    EXPECT_EQ(Utf8(PathBox()->GetValue()), dir.path().native());
    EXPECT_TRUE(Recursive()->GetValue());
}

// Runs `dialog` modally as the program does and does `close` to it once it
// is up. A dialog still open two seconds later is ended with wxID_NONE, so
// a close that does nothing fails the test instead of hanging it.
int RunModalAndClose(wxDialog& dialog, const std::function<void(wxDialog&)>& close)
{
    // Both timers are started before ShowModal(), which blocks, and fire in its event loop. They
    // are locals, so returning stops the second one if the dialog has closed in time.
    wxTimer later;
    later.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { close(dialog); });
    later.StartOnce(300);
    wxTimer give_up;
    give_up.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // EndModal() may be called only on a dialog that is running modally.
        if (dialog.IsModal())
            dialog.EndModal(wxID_NONE);
    });
    give_up.StartOnce(2300);
    return dialog.ShowModal();
}

using ClosingTest = GuiTest;

// Uses the plain base fixture, as each case creates, runs and destroys its own main window.
TEST_F(ClosingTest, EscapeEnterAndTheCloseBoxEndTheDialogs)
{
    // Makes an action that ignores the dialog it is given: the key goes to whatever has the focus
    // once the dialog is up.
    const auto key = [](int code) { return [code](wxDialog&) { wxUIActionSimulator().Char(code); }; };
    const auto close_box = [](wxDialog& dialog) { dialog.Close(); };
    struct Case {
        const char* name;
        bool about;
        std::function<void(wxDialog&)> close;
        int result;
    };
    const Case cases[] = {
        {"main window, Escape", false, key(WXK_ESCAPE), wxID_CANCEL},
        {"main window, close box", false, close_box, wxID_CANCEL},
        // Enter presses the start button only when that has the focus.
        {"main window, Enter on the check box", false,
         [](wxDialog& dialog) {
             // Moves the focus off the start button first, so that Enter closes the window instead
             // of starting a run.
             dialog.FindWindow(IDC_RECURSIVE)->SetFocus();
             Pump(50);
             wxUIActionSimulator().Char(WXK_RETURN);
         },
         wxID_OK},
        {"About box, Enter", true, key(WXK_RETURN), wxID_OK},
        {"About box, Escape", true, key(WXK_ESCAPE), wxID_OK},
        {"About box, close box", true, close_box, wxID_OK},  // the toolkit maps it to the only button
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* main = new CKivoDecodeDlg;
        if (c.about) {
            main->Show();
            Pump(100);
            // Can live on the stack because it is only run modally, and it is gone before its
            // parent is destroyed below.
            CAboutDlg about(main);
            EXPECT_EQ(RunModalAndClose(about, c.close), c.result);
            EXPECT_TRUE(main->IsShown());
        } else {
            EXPECT_EQ(RunModalAndClose(*main, c.close), c.result);
            // Ending a modal run only hides the window, so it still has to be destroyed
            // afterwards.
            EXPECT_FALSE(main->IsShown());
        }
        main->Destroy();
        Pump();
    }
}

// Arguments with a leading dash are dropped until the first "--". After it everything is a path,
// so "-y.kivo" and even a second "--" are kept. Relative paths are put under the current folder,
// absolute ones stay as they are, and an empty argument yields nothing.
TEST(OpenArguments, EveryArgumentIsAPathButOptionsBeforeTheirEnd)
{
    const fs::path here = fs::current_path();
    struct Case {
        std::vector<fs::path> arguments;
        std::vector<fs::path> paths;
    };
    const Case cases[] = {
        {{}, {}},
        {{"/logs/a.kivo", "dir"}, {"/logs/a.kivo", here / "dir"}},
        {{"-x", "a.kivo", "--", "-y.kivo", "--"}, {here / "a.kivo", here / "-y.kivo", here / "--"}},
        {{"--version", ""}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathsFromArguments(c.arguments), c.paths);
}

}  // namespace
