// Output transactions: nothing of a new output shows before its commit, nothing is left after an abandon.
#include "files/output_transaction.h"
#include "files/temporary_registry.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kivo::test {
namespace {

// Every call a transaction makes to its watcher, in order.
class RecordingWatcher final : public TemporaryWatcher {
public:
    void OnTemporaryNamed(const fs::path& temporary) override { calls.push_back("named " + Leaf(temporary)); }
    void OnTemporaryMade(const fs::path& temporary, bool made) override
    {
        calls.push_back((made ? "made " : "not made ") + Leaf(temporary));
    }
    void OnTemporaryGone(const fs::path& temporary) override { calls.push_back("gone " + Leaf(temporary)); }
    std::vector<std::string> calls;

private:
    // The random part of a name differs from run to run.
    static std::string Leaf(const fs::path& temporary)
    {
        // Keeps the name up to and including its last dash, so the result ends in "part-*"
        // whatever the random part was. A name without a dash becomes just "*", because npos + 1
        // wraps to 0.
        const std::string name = temporary.filename().string();
        return name.substr(0, name.rfind('-') + 1) + "*";
    }
};

struct Mode {
    const char* name;
    // Asks for a temporary file without a name; NamesItsTemporary tells whether the platform
    // grants it.
    bool unnamed;
    bool earlier_output;
};

// Windows has no unnamed files: both modes name the temporary file there.
bool NamesItsTemporary([[maybe_unused]] const Mode& mode)
{
#ifdef _WIN32
    return true;
#else
    return !mode.unnamed;
#endif
}

// The watcher test picks modes by index, so a new or moved row must keep those indexes right.
const Mode kModes[] = {
    {"unnamed temporary, new output", true, false},
    {"unnamed temporary, earlier output", true, true},
    {"named temporary, new output", false, false},
    {"named temporary, earlier output", false, true},
};

class OutputTransactionTest : public ::testing::Test {
protected:
    // Writes the earlier output if the mode wants one, opens a transaction and puts "new bytes"
    // into its stream. It does not remove a file already at the path, so callers that loop over
    // modes remove it themselves.
    OutputTransaction Begin(const Mode& mode, TemporaryWatcher* watcher = nullptr)
    {
        if (mode.earlier_output)
            WriteFile(output, Text("earlier"));
        OutputOptions options;
        options.unnamed_temporary = mode.unnamed;
        options.watcher = watcher;
        OutputTransaction t = OutputTransaction::Begin(output, {}, options);
        // This has to be EXPECT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. The null check below then keeps fputs away from a missing
        // stream.
        EXPECT_NE(t.stream(), nullptr) << t.error();
        if (t.stream() != nullptr)
            std::fputs("new bytes", t.stream());
        return t;
    }

    // What stands at the output path now: its bytes, or "absent".
    std::string Output() const
    {
        if (!fs::exists(output))
            return "absent";
        const Bytes bytes = ReadFile(output);
        return std::string(bytes.begin(), bytes.end());
    }

    // The folder must be declared before the output path, whose initializer uses it.
    TempDir dir;
    fs::path output = dir / "app_.log";
};

TEST_F(OutputTransactionTest, OutputChangesOnlyAtCommit)
{
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        // The round before left its committed output here, which would spoil a mode that expects
        // none.
        fs::remove(output);
        OutputTransaction t = Begin(mode);
        // Pushes the new bytes out of the stream's buffer, so the next check shows that even
        // written data stays away from the output path before the commit.
        std::fflush(t.stream());
        EXPECT_EQ(Output(), mode.earlier_output ? "earlier" : "absent");
        EXPECT_EQ(HiddenEntries(dir.path()).size(), NamesItsTemporary(mode) ? 1u : 0u);
        EXPECT_EQ(t.Commit(), 0);
        EXPECT_EQ(Output(), "new bytes");
        EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(t.stream(), nullptr);
    }
}

TEST_F(OutputTransactionTest, AbandonLeavesNoTrace)
{
    for (const Mode& mode : kModes) {
        for (const bool by_destructor : {false, true}) {
            SCOPED_TRACE(testing::Message() << mode.name << (by_destructor ? ", destroyed" : ", abandoned"));
            fs::remove(output);
            {
                // The inner scope ends the transaction before the checks. In the abandoned case
                // the destructor still runs after Abandon, so the two together must be harmless.
                OutputTransaction t = Begin(mode);
                if (!by_destructor)
                    t.Abandon();
            }
            EXPECT_EQ(Output(), mode.earlier_output ? "earlier" : "absent");
            EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
        }
    }
}

TEST_F(OutputTransactionTest, WatcherHearsOfEveryNamedTemporary)
{
    struct Case {
        Mode mode;
        std::vector<std::string> calls;
    };
    // Each transaction in this test commits, so "gone" is also expected after success, when the
    // temporary name has given way to the output.
    const std::vector<std::string> named_lifetime = {"named .app_.log.part-*", "made .app_.log.part-*",
                                                     "gone .app_.log.part-*"};
    const Case cases[] = {
        {kModes[2], named_lifetime},
        {kModes[3], named_lifetime},
#ifndef _WIN32
        // A new output takes its name in one step; an earlier one is
        // replaced through a temporary name, which the watcher hears of.
        {kModes[0], {}},
        {kModes[1], named_lifetime},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.name);
        fs::remove(output);
        // Declared before the transaction, which holds a pointer to it, so that it is destroyed
        // after it.
        RecordingWatcher watcher;
        OutputTransaction t = Begin(c.mode, &watcher);
        EXPECT_EQ(t.Commit(), 0);
        EXPECT_EQ(watcher.calls, c.calls);
    }
}

TEST_F(OutputTransactionTest, LongOutputNameStillGetsATemporaryName)
{
    // The output name has 245 characters. With the leading dot and ".part-" seen in the watcher
    // test, a temporary name would reach 252 before its random part, close to the 255 that common
    // file systems allow, so the name cannot simply be extended.
    output = dir / (std::string(240, 'n') + "_.log");
    // The output is not removed between rounds, so from the second round on each mode replaces an
    // existing file, including the modes labelled as new output.
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        OutputTransaction t = Begin(mode);
        EXPECT_EQ(t.Commit(), 0);
        EXPECT_EQ(Output(), "new bytes");
    }
}

TEST_F(OutputTransactionTest, RefusedOutputsAreLeftAsTheyWere)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // what stands at the output path
        OpenFailure failure;
        // The pipe is refused for what it is, and 0 is expected as its error.
        int error;
    };
    const std::vector<Case> cases = {
        {"missing folder", [](const fs::path&) {}, OpenFailure::CannotOpen, ENOENT},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }, OpenFailure::CannotOpen, EISDIR},
#ifndef _WIN32
        {"link to a file", [&](const fs::path& at) { fs::create_symlink(dir / "victim", at); },
         OpenFailure::IsSymlink, ELOOP},
        {"dangling link", [&](const fs::path& at) { fs::create_symlink(dir / "nowhere", at); },
         OpenFailure::IsSymlink, ELOOP},
        {"a pipe", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, OpenFailure::NotRegular, 0},
#endif
    };
    // The target of the first link case. A transaction that followed the link would overwrite it.
    WriteFile(dir / "victim", Text("precious"));
    for (const Case& c : cases) {
        for (const bool unnamed : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (unnamed ? ", unnamed" : ", named"));
            // The folder case is recognised by its name in the table, so the two strings must stay
            // the same. Its path lies in a folder that is never made, while the other cases use
            // the usual output path.
            const fs::path at = std::string(c.name) == "missing folder" ? dir / "missing" / "app_.log" : output;
            // Clears the folder, link or pipe left by the round before. A link is removed itself
            // and not followed, so the victim file survives.
            fs::remove_all(output);
            c.make(at);
            OutputOptions options;
            options.unnamed_temporary = unnamed;
            OutputTransaction t = OutputTransaction::Begin(at, {}, options);
            EXPECT_EQ(t.stream(), nullptr);
            EXPECT_EQ(t.failure(), c.failure);
            EXPECT_EQ(t.error(), c.error);
            EXPECT_EQ(ReadFile(dir / "victim"), Text("precious"));
            // Opening a dangling link for writing would create its target, so the target must
            // still be absent.
            EXPECT_FALSE(fs::exists(dir / "nowhere"));
            EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
        }
    }
}

#ifndef _WIN32
TEST_F(OutputTransactionTest, PermissionsOfNewAndReplacedOutputs)
{
    // The umask can be read only by setting it, so it is changed and put back at once.
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        fs::remove(output);
        if (mode.earlier_output) {
            WriteFile(output, Text("earlier"));
            ::chmod(output.c_str(), 0640);
        }
        OutputOptions options;
        options.unnamed_temporary = mode.unnamed;
        OutputTransaction t = OutputTransaction::Begin(output, {}, options);
        ASSERT_EQ(t.Commit(), 0);
        struct stat st {};
        ASSERT_EQ(::stat(output.c_str(), &st), 0);
        // A replaced output keeps the earlier file's 0640 and does not take the temporary file's
        // mode. A new one gets 0666 less the umask, so a umask of 022 gives 0644. The mask 07777
        // drops the file type bits from st_mode.
        EXPECT_EQ(st.st_mode & 07777, mode.earlier_output ? 0640u : (0666u & ~umask_now));
    }
}

TEST_F(OutputTransactionTest, ReadOnlyEarlierOutputIsRefusedNotReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    WriteFile(output, Text("earlier"));
    ::chmod(output.c_str(), 0444);
    OutputTransaction t = OutputTransaction::Begin(output, {});
    EXPECT_EQ(t.stream(), nullptr);
    EXPECT_EQ(t.failure(), OpenFailure::CannotOpen);
    // Renaming over a file needs write permission on its folder, not on the file, so a plain
    // replacement would succeed here. The refusal therefore has to come from the earlier file's
    // own permissions.
    EXPECT_EQ(t.error(), EACCES);
    EXPECT_EQ(Output(), "earlier");
}

TEST_F(OutputTransactionTest, OutputThatIsTheInputIsRefused)
{
    WriteFile(output, Text("the input itself"));
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    // Device and inode numbers identify the file itself, so the output is recognised as the input
    // whatever path either was opened by.
    const FileIdentity input{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
    OutputTransaction t = OutputTransaction::Begin(output, input);
    EXPECT_EQ(t.failure(), OpenFailure::IsInput);
    EXPECT_EQ(Output(), "the input itself");
}
#endif

// The registry removes every named temporary file in progress at once, and
// forgets each one that was committed or abandoned, from many threads.
TEST(TemporaryRegistryTest, RemovesWhatIsInProgressAndForgetsTheRest)
{
    TempDir dir;
    TemporaryRegistry registry(8);
    OutputOptions options;
    // With unnamed files a new output can be made without telling the watcher, which would leave
    // the registry nothing to track.
    options.unnamed_temporary = false;
    options.watcher = &registry;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop changes it while threads run. The rest is
        // shared by reference, which holds because the threads are joined before any of it goes
        // away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Built by appending: GCC 12 warns wrongly about "-" + std::string.
                std::string name = std::to_string(t);
                name += '-';
                // Name lengths repeat every 50 rounds, so each thread comes back to its own
                // outputs four times, and some commits replace an earlier file. The thread number
                // in front keeps threads off each other's outputs.
                name.append(static_cast<std::size_t>(i % 50), 'x');
                name += "_.log";
                const fs::path output = dir / name;
                OutputTransaction transaction = OutputTransaction::Begin(output, {}, options);
                // Every third round abandons, so both ways of ending a transaction run against the
                // registry at the same time. For the shortest name, rounds 0 and 150 abandon while
                // 50 and 100 commit.
                if (i % 3 == 0)
                    transaction.Abandon();
                else
                    transaction.Commit();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(registry.held(), 0u);
    EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});

    std::vector<OutputTransaction> in_progress;
    for (int i = 0; i < 3; ++i)
        in_progress.push_back(OutputTransaction::Begin(dir / ("open" + std::to_string(i) + "_.log"), {}, options));
    // Each transaction passes from a temporary object into the vector, so a count of three also
    // shows that the destroyed temporaries did not take their files with them.
    EXPECT_EQ(registry.held(), 3u);
    EXPECT_EQ(HiddenEntries(dir.path()).size(), 3u);
    registry.RemoveAll();
    // Windows keeps the name of a file removed while it is open until the
    // file is closed (the process's end, after an interrupt); elsewhere it
    // goes at once.
#ifndef _WIN32
    EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
#endif
    // The names were already removed by the registry, so Abandon must cope with a missing file. On
    // Windows, closing the streams here is what lets the names go.
    for (OutputTransaction& t : in_progress)
        t.Abandon();
    EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo::test
