// Fuzzes a whole decode run over a small generated tree: each log file found once, nothing written but outputs.
#include "run/decode_run.h"
#include "tests/support/oracle.h"
#include "tests/support/tree_snapshot.h"
#include "tools/kivo_writer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kivo::Path;
using kivo::test::Bytes;

// abort runs no atexit handlers, so the tree that broke the promise stays on disk under Base().
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "broken promise: %s\n", what.c_str());
    std::abort();
}

// Made once per process and shared by all inputs; each input rebuilds its own tree in the folder
// "t" below it.
const fs::path& Base()
{
    static const fs::path base = [] {
        char pattern[] = "/tmp/kivo-run-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        static const std::string for_exit = pattern;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(for_exit, ec);
        });
        return fs::path(pattern);
    }();
    return base;
}

// A file that cannot be opened reads as empty.
Bytes Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spill(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Names are glued from pieces that matter to the rules: the suffix in its
// forms, the output suffix, dots, dashes, blanks, line breaks, bytes that are
// not UTF-8.
std::string MakeName(FuzzedDataProvider& fdp)
{
    static const char* const pieces[] = {".kivo", "_.log", ".", "a", "b", " ", "-", "\n", "\xff", ".KIVO",
                                         "kivo", "x.kivo", "_", ".kiv", "o", "\xc3\x28"};
    std::string name;
    // One to four pieces, so a name is never empty, and no piece holds a slash, so it stays
    // directly inside its parent. ".kiv" and "o" together give a log suffix that no single piece
    // shows.
    for (int n = fdp.ConsumeIntegralInRange(1, 4); n > 0; --n)
        name += pieces[fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(pieces) - 1)];
    return name;
}

Bytes MakeLog(FuzzedDataProvider& fdp)
{
    // One branch gives up to 400 arbitrary bytes, mostly damaged as a log; the other packs text
    // into a log with the project's writer, so that decoding also gets past the first header.
    if (fdp.ConsumeBool())
        return fdp.ConsumeBytes<std::uint8_t>(fdp.ConsumeIntegralInRange(0, 400));
    const std::string text = fdp.ConsumeRandomLengthString(3000);
    const std::size_t record = fdp.ConsumeIntegralInRange<std::size_t>(1, 2000);
    return kivo::writer::PackText(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), record);
}

// Written out here instead of calling the library's suffix test, so that a mistake there cannot
// also change the expectation. Case counts: "a.KIVO" is no log file.
bool Suffixed(const std::string& s)
{
    return s.size() >= 5 && s.compare(s.size() - 5, 5, ".kivo") == 0;
}

// Identifies a folder whatever path or link led to it. The inode number alone would not do, as it
// is unique only within one device.
struct Id {
    dev_t dev;
    ino_t ino;
    bool operator==(const Id&) const = default;
};

// The log files a dropped folder holds, found independently of the walker:
// links are followed, dot-folders skipped, a link back to a folder being
// walked is not entered again.
void ReferenceWalk(const Path& folder, bool recursive, std::vector<Id> ancestors, std::vector<Path>& out)
{
    std::error_code ec;
    std::vector<std::string> names;
    // The names are gathered before any recursion, so the directory is closed again by then and a
    // deep tree does not hold one open per level. A folder that cannot be opened gives no names.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().native());
    for (const std::string& name : names) {
        // The path keeps the spelling by which it was reached, links unresolved, because it is
        // later compared with the paths in the report.
        const Path full = Path(folder.native() + "/" + name);
        struct stat st {};
        const bool ok = ::stat(full.c_str(), &st) == 0;
        // Broken links and links to themselves fail the stat and are dropped here. Fifos and
        // devices are dropped too, even when their name ends in ".kivo".
        if (!ok || !S_ISDIR(st.st_mode)) {
            if (ok && S_ISREG(st.st_mode) && Suffixed(full.native()))
                out.push_back(full);
            continue;
        }
        // Only folders and links to folders get this far, so a log file named just ".kivo" has
        // already been listed.
        if (name[0] == '.' || !recursive)
            continue;
        const Id id{st.st_dev, st.st_ino};
        // Only the folders on the way down count, not every folder seen. Two sibling links to
        // `outside` are therefore both walked, and o.kivo is expected once under each; a link back
        // up to `tree` is not entered.
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end())
            continue;
        std::vector<Id> below = ancestors;
        below.push_back(id);
        ReferenceWalk(full, recursive, below, out);
    }
}

// The dropped path itself is not held to the dot-folder rule, and its own identity starts the
// ancestor list, so a link inside leading back to it is not followed. A missing path gives an
// empty list.
std::vector<Path> ReferenceDiscovery(const Path& dropped, bool recursive)
{
    std::vector<Path> found;
    struct stat st {};
    if (::stat(dropped.c_str(), &st) != 0)
        return found;
    if (S_ISDIR(st.st_mode))
        ReferenceWalk(dropped, recursive, {Id{st.st_dev, st.st_ino}}, found);
    else if (S_ISREG(st.st_mode) && Suffixed(dropped.native()))
        found.push_back(dropped);
    return found;
}

// Where a path really lands: its folder resolved, its own name kept.
std::string RealLocation(const Path& path)
{
    std::error_code ec;
    // Only the parent is resolved, since the last name may itself be a link and the entry of that
    // name is what counts. If `tree/l` links to `outside`, then `tree/l/o_.log` lands at
    // `outside/o_.log`.
    const Path folder = fs::canonical(path.parent_path(), ec);
    return ec ? std::string() : (folder / path.filename()).native();
}

// Only a log file decoded to its end puts its output in place; any other
// leaves nothing behind, not even a temporary file.
bool CommittedItsOutput(kivo::DecodeStatus s)
{
    return s == kivo::DecodeStatus::Ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const fs::path top = Base() / "t";
    fs::remove_all(top);
    fs::create_directories(top / "tree");
    fs::create_directories(top / "outside");
    // A bystander that no decode may touch; the snapshots taken before and after the run would
    // show a change to it.
    Spill(top / "outside" / "victim.txt", {'k', 'e', 'e', 'p'});
    Spill(top / "outside" / "o.kivo", kivo::writer::PackText(std::span<const std::uint8_t>(), 10));

    // `folders` holds real directories that can be parents or link targets; `entries` holds what
    // can be dropped. `outside` is only in the first, so a run reaches it through links or through
    // entries made inside it.
    std::vector<fs::path> folders{top / "tree", top / "outside"};
    std::vector<fs::path> entries{top / "tree"};
    for (int n = fdp.ConsumeIntegralInRange(0, 14); n > 0 && fdp.remaining_bytes() > 0; --n) {
        const int op = fdp.ConsumeIntegralInRange(0, 7);
        const fs::path parent = folders[fdp.ConsumeIntegralInRange<std::size_t>(0, folders.size() - 1)];
        const std::string name = MakeName(fdp);
        if (name == "." || name == "..")
            continue;
        const fs::path path = parent / name;
        struct stat st {};
        // lstat sees a dangling link as an existing entry. With stat the name would look free, and
        // Spill would write through the link.
        if (::lstat(path.c_str(), &st) == 0)
            continue;
        switch (op) {
        case 0:
            if (::mkdir(path.c_str(), 0755) == 0)
                folders.push_back(path);
            break;
        case 1:
        case 2:
            Spill(path, MakeLog(fdp));
            break;
        case 3: {  // a link to a folder, ancestors included, absolute or relative
            const fs::path target = folders[fdp.ConsumeIntegralInRange<std::size_t>(0, folders.size() - 1)];
            // A relative link is resolved from the folder that holds it, hence `parent` as the
            // base: a link in `tree/a` to `tree` becomes "..".
            const fs::path link = fdp.ConsumeBool() ? target : fs::relative(target, parent);
            ::symlink(link.c_str(), path.c_str());
            break;
        }
        case 4: {  // a link to any entry made so far, or to nothing
            const fs::path target = entries[fdp.ConsumeIntegralInRange<std::size_t>(0, entries.size() - 1)];
            ::symlink(fdp.ConsumeBool() ? target.c_str() : "missing.kivo", path.c_str());
            break;
        }
        // Under a log name this has to be passed over: opening a fifo for reading normally waits
        // until a writer appears.
        case 5:
            ::mkfifo(path.c_str(), 0600);
            break;
        // The link's own name as its target makes a loop that stat refuses; the other choice leads
        // to a device.
        case 6:
            ::symlink(fdp.ConsumeBool() ? name.c_str() : "/dev/null", path.c_str());
            break;
        default:
            Spill(path, fdp.ConsumeBytes<std::uint8_t>(fdp.ConsumeIntegralInRange(0, 40)));
            break;
        }
        // Added even if the call above failed. Dropping such a path is then the same as dropping a
        // missing one, and the reference agrees because it asks the file system.
        entries.push_back(path);
    }

    std::vector<Path> dropped;
    for (int n = fdp.ConsumeIntegralInRange(1, 3); n > 0; --n) {
        if (fdp.ConsumeIntegralInRange(0, 7) == 0)
            dropped.push_back(top / "tree" / "no-such.kivo");
        else
            dropped.push_back(entries[fdp.ConsumeIntegralInRange<std::size_t>(0, entries.size() - 1)]);
    }
    const bool recursive = fdp.ConsumeBool();
    const unsigned jobs = fdp.ConsumeIntegralInRange(1u, 3u);

    std::vector<std::vector<Path>> expected;
    std::map<std::string, Bytes> inputs;  // by real location, read before the run
    for (const Path& d : dropped) {
        // Computed before the run and sorted, because the order in which files are reported is not
        // checked.
        expected.push_back(ReferenceDiscovery(d, recursive));
        std::sort(expected.back().begin(), expected.back().end());
        for (const Path& p : expected.back())
            inputs[fs::canonical(p).native()] = Slurp(p);
    }
    // Taken after the last change to the tree and right before the run, so that every difference
    // found later comes from the run.
    const kivo::test::TreeSnapshot before = kivo::test::TakeSnapshot(top);

    kivo::RunOptions options;
    options.recursive = recursive;
    options.jobs = jobs;
    const kivo::RunReport report = kivo::DecodeRun(dropped, options);

    // Every log file listed once for each dropped path that holds it, no other.
    if (report.dropped.size() != dropped.size())
        Fail("one report per dropped path");
    std::vector<std::vector<Path>> listed(dropped.size());
    for (const kivo::FileReport& f : report.files) {
        // Checked before `listed` is indexed with it.
        if (f.dropped >= dropped.size())
            Fail("a file report names a dropped path that does not exist");
        listed[f.dropped].push_back(f.input);
        if (f.output != kivo::MakeOutputPath(f.input))
            Fail("the output path follows the naming rule: " + f.input.string());
    }
    for (std::size_t d = 0; d < dropped.size(); ++d) {
        std::sort(listed[d].begin(), listed[d].end());
        // Lists are compared, not sets: a file reported twice for one dropped path fails, while a
        // path dropped twice has its files expected under both indexes.
        if (listed[d] != expected[d])
            Fail("the log files found for " + dropped[d].string() + " are not the ones it holds (" +
                 std::to_string(listed[d].size()) + " listed, " + std::to_string(expected[d].size()) + " expected)");
    }

    // Nothing changed but the outputs that were opened, and each holds the
    // decoded bytes of the last log file written into it.
    std::map<std::string, const kivo::FileReport*> writers;
    // Different logs can share an output: "a.kivo.kivo" and "a_.log.kivo" both become
    // "a_.log_.log". The later report replaces the earlier one, so the content check relies on the
    // order of `report.files`.
    for (const kivo::FileReport& f : report.files)
        if (CommittedItsOutput(f.result.status))
            writers[RealLocation(f.output)] = &f;
    const kivo::test::TreeSnapshot after = kivo::test::TakeSnapshot(top);
    for (const auto& [rel, entry] : before)
        if (!after.count(rel))
            Fail("an entry vanished: " + rel);
    for (const auto& [rel, entry] : after) {
        const auto old = before.find(rel);
        if (old != before.end() && old->second == entry)
            continue;
        // A temporary file left behind is caught here too, as a new entry at a place no committed
        // output claims.
        if (entry.type != 'f' || !writers.count(RealLocation(top / rel.substr(1))))
            Fail("written outside the outputs: " + rel);
    }
    for (const auto& [where, f] : writers) {
        const std::string input_at = fs::canonical(f->input).native();
        // The oracle decodes the bytes saved before the run. The lookup finds them because the
        // reported inputs have already been matched against the expected ones.
        const Bytes decoded = kivo::test::OracleDecode(inputs.at(input_at));
        if (Slurp(f->output) != decoded || f->result.bytes_written != decoded.size())
            Fail("the output of " + f->input.string() + " is not its decoded bytes");
    }
    fs::remove_all(top);
    return 0;
}
