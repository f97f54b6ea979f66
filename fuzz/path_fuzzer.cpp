// Fuzzes the naming rule and the log-file test with odd strings and odd file system entries.
#include "scan/path_rules.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kivo::Path;
using kivo::PathKind;
using kivo::PathString;

// Aborting makes the fuzzer keep the input that broke a rule. The length is printed too, since the
// subject may hold line breaks or NULs.
void Check(bool ok, const char* what, const PathString& subject)
{
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\nsubject (%zu bytes): ", what, subject.size());
        // As unsigned char, 0xff prints as \xff; a negative char would print as ffffffff. A letter
        // prints as itself, a line break as \x0a.
        for (const unsigned char c : subject)
            std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        std::fprintf(stderr, "\n");
        std::abort();
    }
}

// Both strings are five bytes long; the equal-length check and the side-by-side walk in
// CheckNamingRule depend on that.
const PathString kLog = ".kivo";
const PathString kOut = "_.log";

bool EndsWith(const PathString& s, const PathString& tail)
{
    // The length is compared first: for a shorter `s` the subtraction would wrap around and
    // compare would throw out_of_range.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void CheckNamingRule(const PathString& in)
{
    const PathString out = kivo::MakeOutputPath(Path(in)).native();
    Check(out.size() == in.size(), "the output path is as long as the input", in);
    Check(out.find(kLog) == PathString::npos, "no \".kivo\" is left in an output path", in);
    if (EndsWith(in, kLog))
        Check(EndsWith(out, kOut), "a log file's output ends in \"_.log\"", in);
    // "_.log" cannot form a new ".kivo" with its neighbours, so a second pass has to find nothing
    // to replace.
    Check(kivo::MakeOutputPath(Path(out)).native() == out, "naming an output again changes nothing", in);
    Check(kivo::HasLogSuffix(in) == EndsWith(in, kLog), "the suffix test looks at the last five bytes", in);

    // Walking both strings side by side: every byte either stays, or lies in a
    // window where ".kivo" became "_.log" and that window is the leftmost
    // occurrence not overlapping an earlier replacement.
    std::size_t i = 0;
    // For "a.kivo.kivo" the walk keeps byte 0, then jumps from 1 to 6 and from 6 to 11, expecting
    // "a_.log_.log".
    while (i < in.size()) {
        if (in.compare(i, kLog.size(), kLog) == 0) {
            Check(out.compare(i, kOut.size(), kOut) == 0, "each occurrence is replaced, left to right", in);
            i += kLog.size();
        } else {
            Check(out[i] == in[i], "bytes outside an occurrence are kept", in);
            ++i;
        }
    }
}

// A small folder of awkward entries that the fuzzed strings can name.
const std::string& Sandbox()
{
    static const std::string root = [] {
        // mkdtemp writes the final name over the six X, so it needs a writable array.
        char pattern[] = "/tmp/kivo-path-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        const std::string r = pattern;
        // atexit takes a plain function pointer, so its lambda cannot capture and reaches the path
        // through a static. Constructed before the atexit call, the string is destroyed only after
        // the handler has run.
        static const std::string for_exit = r;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(for_exit, ec);
        });
        auto touch = [](const std::string& p) {
            if (std::FILE* f = std::fopen(p.c_str(), "wb"))
                std::fclose(f);
        };
        touch(r + "/a.kivo");
        touch(r + "/a.KIVO");
        touch(r + "/\xff\xfe.kivo");
        touch(r + "/ -x.kivo");
        ::mkdir((r + "/d.kivo").c_str(), 0755);
        touch(r + "/d.kivo/in.kivo");
        ::mkfifo((r + "/p.kivo").c_str(), 0600);
        ::symlink("loop.kivo", (r + "/loop.kivo").c_str());
        ::symlink("nowhere.kivo", (r + "/dangling.kivo").c_str());
        ::symlink("a.kivo", (r + "/link.kivo").c_str());
        ::symlink("d.kivo", (r + "/dlink.kivo").c_str());
        ::symlink("/dev/null", (r + "/null.kivo").c_str());
        return r;
    }();
    return root;
}

void CheckClassification(const PathString& name)
{
    // A path with an embedded NUL cannot reach the system calls intact; it is
    // left to the naming rule above.
    if (name.find('\0') != PathString::npos)
        return;
    // The bare name reaches entries such as "/"; the prefixed one reaches the sandbox, where
    // "a.kivo" exists.
    for (const PathString& subject : {name, Sandbox() + "/" + name}) {
        const Path path(subject);
        std::error_code why;
        const PathKind kind = kivo::ClassifyPath(path, &why);
        struct stat st {};
        // stat follows links, so the target decides the expected kind while the suffix is taken
        // from the link's own name: null.kivo is a special file, dlink.kivo a folder, and
        // dangling.kivo and loop.kivo are missing.
        const bool exists = ::stat(subject.c_str(), &st) == 0;
        switch (kind) {
        case PathKind::Missing:
            Check(!exists && why, "a path is missing only when it cannot be queried, with a reason", subject);
            break;
        case PathKind::Folder:
            Check(exists && S_ISDIR(st.st_mode), "a folder is a folder", subject);
            break;
        case PathKind::LogFile:
            Check(exists && S_ISREG(st.st_mode) && EndsWith(subject, kLog), "a log file is a regular .kivo file",
                  subject);
            break;
        case PathKind::SpecialFile:
            Check(exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && EndsWith(subject, kLog),
                  "a special file is a .kivo that is neither regular nor a folder", subject);
            break;
        case PathKind::OtherFile:
            Check(exists && !S_ISDIR(st.st_mode) && !EndsWith(subject, kLog), "another file is no .kivo", subject);
            break;
        }
        Check(kivo::IsLogFile(path) == (kind == PathKind::LogFile), "IsLogFile agrees with the classification",
              subject);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The whole input is one path, built with its size so that embedded NULs survive for the
    // naming rule.
    const PathString in(reinterpret_cast<const char*>(data), size);
    CheckNamingRule(in);
    CheckClassification(in);
    return 0;
}
