// The window program itself, started with paths as a file manager's "Open with" does, driven by xdotool and killed.
#include "tests/app/gui_test.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kivo::apptest;
using namespace std::chrono_literals;
using kivo::test::Bytes;
using kivo::test::TempDir;
namespace fs = std::filesystem;

// Runs a command and returns its standard output, without the last line break.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool HaveXdotool()
{
    return std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

// KivoDecode started in the test's display with the given arguments.
class Program {
public:
    Program(const std::vector<std::string>& args, const fs::path& scratch) : child_(Argv(args), {}, scratch) {}

    int pid() const { return child_.pid(); }

    // The id of a visible window of the program whose caption is exactly
    // `caption`, once there is one; empty if none comes within 20 seconds.
    std::string Window(const std::string& caption) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string ids =
                Output("xdotool search --onlyvisible --pid " + std::to_string(pid()) + " --name . 2>/dev/null");
            std::size_t at = 0;
            while (at < ids.size()) {
                const std::size_t end = std::min(ids.find('\n', at), ids.size());
                const std::string id = ids.substr(at, end - at);
                if (!id.empty() && Output("xdotool getwindowname " + id + " 2>/dev/null") == caption)
                    return id;
                at = end + 1;
            }
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }
    std::string MainWindow() const { return Window("KivoDecode(请拖放文件...)"); }

    // Gives the window the keyboard and presses a key in it.
    void Key(const std::string& window, const std::string& key) const
    {
        const std::string command = "xdotool windowfocus --sync " + window + " key " + key + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Waits for the program to end: its status as a shell reports it, and
    // what it wrote on standard error (the traces).
    kivo::test::ChildResult Finish() { return child_.Finish(20s); }

private:
    static std::vector<std::string> Argv(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{KIVO_APP_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    kivo::test::ChildProcess child_;
};

std::string ReadText(const fs::path& path)
{
    const Bytes bytes = kivo::test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class ProgramTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        if (!IsSkipped() && !HaveXdotool())
            GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
    }

    TempDir dir;
    TempDir scratch;
};

// "KivoDecode a.kivo folder": both are taken as one drop (traced as a drop
// is, the first shown), and the start button decodes both.
TEST_F(ProgramTest, PathsOnTheCommandLineAreDecodedByTheStartButton)
{
    kivo::test::WriteLog(dir / "a.kivo", "from a file");
    fs::create_directory(dir / "folder");
    kivo::test::WriteLog(dir / "folder" / "b.kivo", "from a folder");
    Program program({(dir / "a.kivo").string(), (dir / "folder").string()}, scratch.path());
    const std::string window = program.MainWindow();
    ASSERT_FALSE(window.empty()) << "the window did not show";
    program.Key(window, "space");  // the start button has the focus
    for (int i = 0; i < 200 && !fs::exists(dir / "folder" / "b_.log"); ++i)
        std::this_thread::sleep_for(50ms);
    // The notice carries the program's name as its caption.
    const std::string notice = program.Window("KivoDecode");
    ASSERT_FALSE(notice.empty()) << "no notice";
    program.Key(notice, "Return");
    std::this_thread::sleep_for(300ms);
    program.Key(window, "Escape");
    const kivo::test::ChildResult ended = program.Finish();
    EXPECT_EQ(ended.status, 0);

    EXPECT_EQ(ReadText(dir / "a_.log"), "from a file");
    EXPECT_EQ(ReadText(dir / "folder" / "b_.log"), "from a folder");
    const std::string drops = (dir / "a.kivo").string() + (dir / "folder").string();
    const std::string& traces = ended.err;
    EXPECT_EQ(traces.rfind(drops, 0), 0u) << traces;
    EXPECT_NE(traces.find("\r\nnew FILE:" + (dir / "folder" / "b_.log").string() + "\r\n"), std::string::npos)
        << traces;
}

// Killed at a random moment while a large output is being written, outright
// or by a termination or hang-up: an earlier output is byte for byte as it
// was, a new one does not exist, and nothing else is left in the folder.
TEST_F(ProgramTest, KilledDuringARunLeavesOutputsWhole)
{
    Bytes big;
    kivo::writer::AppendRecord(big, kivo::test::ByteRunStream(4096, 'z'));
    kivo::test::WriteFile(dir / "big.kivo", big);
    const fs::path output = dir / "big_.log";
    const Bytes earlier(8u << 20, 'O');

    struct Case {
        int signal;
        bool output_existed;
    };
    std::mt19937 rng(std::random_device{}());
    for (const Case c : {Case{SIGKILL, true}, Case{SIGKILL, false}, Case{SIGTERM, true}, Case{SIGHUP, false}}) {
        const std::uint64_t kill_at = std::uniform_int_distribution<std::uint64_t>(1u << 20, 400u << 20)(rng);
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << (c.output_existed ? ", output there before" : "")
                                        << ", at " << kill_at << " bytes written");
        fs::remove(output);
        if (c.output_existed)
            kivo::test::WriteFile(output, earlier);
        Program program({(dir / "big.kivo").string()}, scratch.path());
        const std::string window = program.MainWindow();
        ASSERT_FALSE(window.empty()) << "the window did not show";
        program.Key(window, "space");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline &&
               kivo::test::OutputInProgress(program.pid(), dir.path()) < kill_at)
            std::this_thread::sleep_for(200us);
        ::kill(program.pid(), c.signal);
        EXPECT_EQ(program.Finish().status, 128 + c.signal);
        if (c.output_existed)
            EXPECT_TRUE(kivo::test::ReadFile(output) == earlier);
        else
            EXPECT_FALSE(fs::exists(output));
        EXPECT_EQ(kivo::test::HiddenEntries(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                  c.output_existed ? 2 : 1);
    }
}

}  // namespace
