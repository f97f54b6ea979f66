// Turning run reports into the command line's messages.
#include "cli/messages.h"

#include <cstdio>
#include <cstring>

namespace kivo::cli {
namespace {

std::string SystemReason(int error)
{
    return error != 0 ? std::strerror(error) : "unknown error";
}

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

std::string Format(const char* format, auto... values)
{
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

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

std::string OutputName(const FileReport& file)
{
    return file.output.empty() ? std::string("standard output") : Printable(file.output);
}

}  // namespace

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

std::vector<std::string> RunProblems(const RunReport& report, bool with_damage)
{
    std::vector<std::string> lines;
    std::size_t next_file = 0;
    for (std::size_t d = 0; d < report.dropped.size(); ++d) {
        const DroppedReport& dropped = report.dropped[d];
        const std::string name = Printable(dropped.path);
        switch (dropped.kind) {
        case PathKind::Missing:
            lines.push_back(name + ": " + dropped.error.message());
            break;
        case PathKind::OtherFile:
            lines.push_back(name + ": not a .kivo file");
            break;
        case PathKind::SpecialFile:
            lines.push_back(name + ": not a regular file, passed over");
            break;
        default:
            break;
        }
        for (const ScanError& error : dropped.scan_errors)
            lines.push_back(Printable(error.folder) + ": cannot read folder: " + error.error.message());
        for (const Path& special : dropped.special_files)
            lines.push_back(Printable(special) + ": not a regular file, passed over");
        for (const ScanError& unreadable : dropped.unreadable_files)
            lines.push_back(Printable(unreadable.folder) + ": cannot read: " + unreadable.error.message());
        for (; next_file < report.files.size() && report.files[next_file].dropped == d; ++next_file) {
            const std::string problem = FileProblem(report.files[next_file], with_damage);
            if (!problem.empty())
                lines.push_back(Printable(report.files[next_file].input) + ": " + problem);
        }
    }
    return lines;
}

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
        if (r.damage.size() < r.damaged_records)
            line += ", ...";
        lines.push_back(line);
    }
    return lines;
}

namespace {

struct ListRow {
    std::uint64_t records = 0, damaged = 0, stored = 0, decoded = 0;
};

ListRow RowOf(const DecodeResult& r)
{
    return {r.records, r.damaged_records, r.input_size == kUnknownSize ? 0 : r.input_size, r.bytes_written};
}

double Ratio(const ListRow& row)
{
    return row.stored == 0 ? 0.0 : static_cast<double>(row.decoded) / static_cast<double>(row.stored);
}

std::string TableLine(const ListRow& row, const std::string& name)
{
    return Format("%10llu %8llu %14llu %14llu %7.2f  ", static_cast<unsigned long long>(row.records),
                  static_cast<unsigned long long>(row.damaged), static_cast<unsigned long long>(row.stored),
                  static_cast<unsigned long long>(row.decoded), Ratio(row)) +
           name;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20)
            out += Format("\\u%04x", c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out + "\"";
}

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
        const char* status = file.failed() ? "failed" : (row.damaged != 0 ? "damaged" : "ok");
        lines.push_back("{\"path\":" + JsonString(file.input.string()) + "," + JsonFields(row) +
                        ",\"status\":\"" + status + "\"}");
    }
    if (report.files.size() > 1)
        lines.push_back(Format("{\"total\":true,\"files\":%zu,", report.files.size()) + JsonFields(total) + "}");
    return lines;
}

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
    return Format("%llu file%s, %llu records, %s decoded, %llu damaged, %llu failed",
                  static_cast<unsigned long long>(t.files), t.files == 1 ? "" : "s",
                  static_cast<unsigned long long>(t.records), HumanBytes(static_cast<double>(t.bytes_written)).c_str(),
                  static_cast<unsigned long long>(t.damaged_files), static_cast<unsigned long long>(t.failed_files));
}

}  // namespace kivo::cli
