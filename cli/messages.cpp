// Turning run reports into the command line's messages.
#include "cli/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kivo::cli {
namespace {

// strerror(0) would give a text that reads like success, so a failure without an error number gets
// its own wording.
std::string SystemReason(int error)
{
    return error != 0 ? std::strerror(error) : "unknown error";
}

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// kind is added. The last return serves values outside the enumeration.
std::string DamageName(DamageKind kind)
{
    switch (kind) {
    case DamageKind::DataError:
        return "data error";
    case DamageKind::StreamCutShort:
        return "stream cut short";
    case DamageKind::RecordCutShort:
        return "record cut short by the end of the file";
    }
    return "damaged";
}

#if defined(__MINGW32__)
// On MinGW, printf formats can follow Microsoft's or GNU's rules; this macro names the set in use,
// so the check matches the function that is called.
#define KIVO_PRINTF_FORMAT(string_index, first) __attribute__((format(__MINGW_PRINTF_FORMAT, string_index, first)))
#elif defined(__GNUC__)
#define KIVO_PRINTF_FORMAT(string_index, first) __attribute__((format(printf, string_index, first)))
#else
#define KIVO_PRINTF_FORMAT(string_index, first)
#endif

// printf into a string of whatever length the text needs; the compiler
// checks the arguments against the format.
KIVO_PRINTF_FORMAT(1, 2) std::string Format(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    // The measuring call uses up its argument list, so the second call needs a copy made
    // beforehand.
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // length leaves out the closing zero. The second call is given size() + 1, and its zero lands
    // on the string's own terminator. A formatting error gives a negative length and so an empty
    // string.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// Gives, for instance, "2 of 10 records damaged (first: record 3 at byte 512, data error)". The
// count and the list are separate fields, so with an empty list only the count is given.
std::string DamageProblem(const DecodeResult& result)
{
    std::string text = Format("%llu of %llu records damaged", static_cast<unsigned long long>(result.damaged_records),
                              static_cast<unsigned long long>(result.records));
    if (!result.damage.empty()) {
        const RecordDamage& first = result.damage.front();
        text += Format(" (first: record %llu at byte %llu, ", static_cast<unsigned long long>(first.index),
                       static_cast<unsigned long long>(first.offset));
        text += DamageName(first.kind) + ")";
    }
    return text;
}

// An empty output path is taken to mean that the text went to standard output.
std::string OutputName(const FileReport& file)
{
    return file.output.empty() ? std::string("standard output") : Printable(file.output);
}

}  // namespace

// Escapes control bytes so that a file name cannot break a message line or send commands to the
// terminal: a newline shows as \n, byte 0x1b as \x1b. Bytes from 0x80 up pass unchanged, which
// keeps UTF-8 names readable. JsonString, not this form, is the one for programs to read.
std::string Printable(const Path& path)
{
    std::string out;
    for (const unsigned char c : path.string()) {
        if (c == '\\' || c >= 0x20) {
            if (c == 0x7f)
                out += "\\x7f";
            else
                out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += Format("\\x%02x", c);
        }
    }
    return out;
}

// Returns an empty string when there is nothing to report, and callers rely on that. A collision
// is checked first, whatever the status says. Most failures return at once; a failed write or lack
// of memory goes on to the end, because records may have been found damaged by then: "out of
// memory; 2 of 10 records damaged (...)".
std::string FileProblem(const FileReport& file, bool with_damage)
{
    const DecodeResult& r = file.result;
    std::string text;
    if (file.output_collision)
        return "another log file of this run would write the same output " + OutputName(file) + "; neither is written";
    switch (r.status) {
    case DecodeStatus::Ok:
        break;
    case DecodeStatus::InputNotOpened:
        return "cannot open: " + SystemReason(r.error);
    case DecodeStatus::InputNotRegular:
        return "not a regular file, passed over";
    case DecodeStatus::OutputNotCreated:
        return "cannot create output " + OutputName(file) + ": " + SystemReason(r.error);
    case DecodeStatus::OutputIsSymlink:
        return "output " + OutputName(file) + " is a symbolic link, not written";
    case DecodeStatus::OutputIsInput:
        return "output " + OutputName(file) + " is the log file itself, not written";
    case DecodeStatus::OutputNotRegular:
        return "output " + OutputName(file) + " is not a regular file, not written";
    case DecodeStatus::WriteFailed:
        text = "write failed on " + OutputName(file) + ": " + SystemReason(r.error);
        break;
    case DecodeStatus::OutOfMemory:
        text = "out of memory";
        break;
    case DecodeStatus::Cancelled:
        return "cancelled, not decoded";
    }
    if (r.damaged_records != 0 && with_damage)
        text += (text.empty() ? "" : "; ") + DamageProblem(r);
    return text;
}

std::string ProblemLine(const Problem& problem, bool with_damage)
{
    const std::string name = Printable(problem.path);
    switch (problem.kind) {
    case ProblemKind::PathMissing:
        return name + ": " + problem.error.message();
    case ProblemKind::NotALogFile:
        return name + ": not a .kivo file";
    case ProblemKind::NotRegular:
        return name + ": not a regular file, passed over";
    case ProblemKind::FolderUnreadable:
        return name + ": cannot read folder: " + problem.error.message();
    case ProblemKind::LogFileUnreachable:
        return name + ": cannot read: " + problem.error.message();
    case ProblemKind::FileFailed:
    case ProblemKind::FileDamaged:
    // These three kinds need problem.file to be set, while the kinds above with a system reason
    // use problem.error. An empty reason gives an empty line, which RunProblems drops; that
    // happens with with_damage false for a file whose only trouble is damage.
    case ProblemKind::FileNotDecoded: {
        const std::string reason = FileProblem(*problem.file, with_damage);
        return reason.empty() ? std::string() : name + ": " + reason;
    }
    case ProblemKind::FolderNotSearched:
        return name + ": cancelled, not searched";
    }
    return name;
}

std::vector<std::string> RunProblems(const RunReport& report, bool with_damage)
{
    std::vector<std::string> lines;
    for (const Problem& problem : ListProblems(report))
        if (std::string line = ProblemLine(problem, with_damage); !line.empty())
            lines.push_back(std::move(line));
    return lines;
}

// One line per damaged file, such as "a.kivo: 3 of 9 records damaged: record 2 at byte 700 (data
// error), record 5 at byte 1900 (data error), ...".
std::vector<std::string> DamageLines(const RunReport& report)
{
    std::vector<std::string> lines;
    for (const FileReport& file : report.files) {
        const DecodeResult& r = file.result;
        if (r.damaged_records == 0)
            continue;
        std::string line = Printable(file.input) + ": " +
                           Format("%llu of %llu records damaged:", static_cast<unsigned long long>(r.damaged_records),
                                  static_cast<unsigned long long>(r.records));
        for (std::size_t i = 0; i < r.damage.size(); ++i) {
            const RecordDamage& d = r.damage[i];
            line += Format("%s record %llu at byte %llu (", i == 0 ? "" : ",", static_cast<unsigned long long>(d.index),
                           static_cast<unsigned long long>(d.offset));
            line += DamageName(d.kind) + ")";
        }
        // The list can hold fewer entries than the count; the dots show that some damaged records
        // are not named.
        if (r.damage.size() < r.damaged_records)
            line += ", ...";
        lines.push_back(line);
    }
    return lines;
}

namespace {

// The figures behind both listings, for a single file or for the total, so the table and the JSON
// cannot disagree.
struct ListRow {
    std::uint64_t records = 0, damaged = 0, stored = 0, decoded = 0;
};

ListRow RowOf(const DecodeResult& r)
{
    // The values follow the order of ListRow's fields. All four have the same type, so the
    // compiler would not notice a swap. An unknown input size counts as 0.
    return {r.records, r.damaged_records, r.input_size.value_or(0), r.bytes_written};
}

// Decoded bytes per stored byte: 5000 from 1000 gives 5.00. Nothing stored gives 0, as a division
// would yield infinity or NaN, which JSON cannot express. For the total it is the ratio of the
// sums, not an average of ratios.
double Ratio(const ListRow& row)
{
    return row.stored == 0 ? 0.0 : static_cast<double>(row.decoded) / static_cast<double>(row.stored);
}

std::string TableLine(const ListRow& row, const std::string& name)
{
    // The column widths repeat those of the heading in ListTable and must change with them.
    return Format("%10llu %8llu %14llu %14llu %7.2f  ", static_cast<unsigned long long>(row.records),
                  static_cast<unsigned long long>(row.damaged), static_cast<unsigned long long>(row.stored),
                  static_cast<unsigned long long>(row.decoded), Ratio(row)) +
           name;
}

// Length of the well-formed UTF-8 sequence at text[at], or 0 when none
// starts there (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // Most leads allow any continuation byte second; four narrow it. E0 and F0 raise the lower
    // bound to refuse overlong forms, ED lowers the upper one to shut out surrogates, and F4 does
    // so to stop at U+10FFFF. So E0 80 AF, a slash in three bytes, is refused.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is compared first, so that no byte past the end of the text is read when a
    // sequence is cut off.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

// A JSON string. A byte that is not part of well-formed UTF-8 is written as
// the escape of the lone surrogate U+DC00 + byte ("\udcff" for 0xFF), as
// Python's "surrogateescape" reads file names: reversible, and the line
// stays valid JSON whatever bytes a file name holds.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            out += Format("\\u%04x", 0xDC00u + c);
            ++at;
            continue;
        }
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c == 0x7F)
            out += Format("\\u%04x", static_cast<unsigned>(c));
        else
            out.append(text, at, length);
        at += length;
    }
    return out + "\"";
}

// Leaves out the braces, so that the same fields fit into a file's object and into the total's.
std::string JsonFields(const ListRow& row)
{
    return Format("\"records\":%llu,\"damaged\":%llu,\"stored\":%llu,\"decoded\":%llu,\"ratio\":%.4f",
                  static_cast<unsigned long long>(row.records), static_cast<unsigned long long>(row.damaged),
                  static_cast<unsigned long long>(row.stored), static_cast<unsigned long long>(row.decoded),
                  Ratio(row));
}

void Add(ListRow& total, const ListRow& row)
{
    total.records += row.records;
    total.damaged += row.damaged;
    total.stored += row.stored;
    total.decoded += row.decoded;
}

}  // namespace

std::vector<std::string> ListTable(const RunReport& report)
{
    std::vector<std::string> lines;
    lines.push_back(Format("%10s %8s %14s %14s %7s  %s", "records", "damaged", "stored", "decoded", "ratio", "path"));
    ListRow total;
    for (const FileReport& file : report.files) {
        const ListRow row = RowOf(file.result);
        // Failed files count towards the total too, with whatever figures their result holds.
        Add(total, row);
        lines.push_back(TableLine(row, Printable(file.input) + (file.failed() ? "  (failed)" : "")));
    }
    if (report.files.size() > 1)
        lines.push_back(TableLine(total, Format("total of %zu files", report.files.size())));
    return lines;
}

std::vector<std::string> ListJson(const RunReport& report)
{
    std::vector<std::string> lines;
    ListRow total;
    for (const FileReport& file : report.files) {
        const ListRow row = RowOf(file.result);
        Add(total, row);
        // Failure outranks damage: a file that has both is listed as "failed".
        const char* status = file.failed() ? "failed" : (row.damaged != 0 ? "damaged" : "ok");
        // Takes the raw path rather than its Printable form, so that a reader can get back the
        // exact name.
        lines.push_back("{\"path\":" + JsonString(file.input.string()) + "," + JsonFields(row) +
                        ",\"status\":\"" + status + "\"}");
    }
    // The total is a line of its own, marked by "total":true and without a path, so readers can
    // tell it from a file. A single file gets none.
    if (report.files.size() > 1)
        lines.push_back(Format("{\"total\":true,\"files\":%zu,", report.files.size()) + JsonFields(total) + "}");
    return lines;
}

// Divides by 1024 until the value is below that or the units run out: 1023 gives "1023 B", 1536
// gives "1.5 KiB", and 5000 TiB stays "5000.0 TiB". Whole bytes are shown without a decimal.
std::string HumanBytes(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? Format("%.0f %s", bytes, units[unit]) : Format("%.1f %s", bytes, units[unit]);
}

std::string Summary(const RunTotals& t)
{
    // Reads like "1 file (0 with damaged records, 0 failed), 3 records (1 damaged), 1.5 KiB
    // decoded". The temporary string behind c_str() lives until the full expression ends, by which
    // time Format has copied it.
    return Format("%llu file%s (%llu with damaged records, %llu failed), %llu record%s (%llu damaged), %s decoded",
                  static_cast<unsigned long long>(t.files), t.files == 1 ? "" : "s",
                  static_cast<unsigned long long>(t.damaged_files), static_cast<unsigned long long>(t.failed_files),
                  static_cast<unsigned long long>(t.records), t.records == 1 ? "" : "s",
                  static_cast<unsigned long long>(t.damaged_records),
                  HumanBytes(static_cast<double>(t.bytes_written)).c_str());
}

}  // namespace kivo::cli
