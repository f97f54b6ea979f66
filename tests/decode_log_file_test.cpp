// Whole log files: record framing, damaged and cut-short records, file handling, and agreement with the plain algorithm.
#include "decode/decode_log_file.h"
#include "parallel/record_pipeline.h"
#include "run/file_decoding.h"
#include "tests/support/oracle.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kivo::test {
namespace {

using writer::AppendRecord;
using writer::DeflateRaw;

// Decodes in-memory file bytes through a temporary C stream.
struct Decoded {
    Bytes bytes;
    DecodeResult result;
};

Decoded DecodeBytes(const Bytes& file, WorkerPool* pool = nullptr)
{
    std::FILE* in = std::tmpfile();
    EXPECT_NE(in, nullptr);
    if (!file.empty())  // an empty vector's data() may be null, which fwrite must not get
        std::fwrite(file.data(), 1, file.size(), in);
    std::rewind(in);
    RecordingSink sink;
    Decoded decoded;
    DecoderContext context;
    decoded.result = pool != nullptr ? DecodeLogStreamParallel(in, file.size(), sink, *pool, context)
                                     : DecodeLogStream(in, file.size(), sink, context);
    decoded.bytes = std::move(sink.bytes);
    std::fclose(in);
    return decoded;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Record(const Bytes& payload, std::uint8_t filler = 0)
{
    Bytes file;
    AppendRecord(file, payload, filler);
    return file;
}

Bytes RecordDeclaring(std::uint32_t declared, const Bytes& payload)
{
    Bytes file;
    AppendRecord(file, payload, declared, 0);
    return file;
}

Bytes Truncated(Bytes file, std::size_t drop)
{
    file.resize(file.size() - drop);
    return file;
}

Bytes Garbled(Bytes payload)
{
    // Turning the first block into the reserved type makes zlib refuse it.
    payload[0] |= 0x06;
    return payload;
}

struct FileCase {
    const char* name;
    Bytes file;
    std::optional<Bytes> expected;  // none: whatever zlib gets out of a cut stream
    std::uint64_t records;
    std::vector<DamageKind> damage;
};

std::vector<FileCase> FileCases()
{
    const Bytes a = LogText(3000, 1), b = LogText(700, 2), c = LogText(5000, 3);
    const Bytes pa = DeflateRaw(a), pb = DeflateRaw(b), pc = DeflateRaw(c);
    const Bytes three = Concat({Record(pa), Record(pb), Record(pc)});
    const Bytes stored_tail = Concat({pb, Text("trailing junk inside the payload")});
    return {
        {"empty file", {}, {}, 0, {}},
        {"three records in order", three, Concat({a, b, c}), 3, {}},
        {"zero-length record between two", Concat({Record(pa), Record({}), Record(pc)}), Concat({a, c}), 3, {}},
        {"header and trailer bytes are not interpreted",
         Concat({Record(pa, 0xFF), Record(pb, 0x5A), Record(pc, 0x01)}), Concat({a, b, c}), 3, {}},
        {"bytes after the stream's end are ignored", Concat({Record(stored_tail), Record(pa)}), Concat({b, a}), 2, {}},
        {"damaged middle record", Concat({Record(pa), Record(Garbled(pb)), Record(pc)}), Concat({a, c}), 3,
         {DamageKind::DataError}},
        {"payload cut short inside its stream", Concat({Record(pa), Record(Bytes(pc.begin(), pc.begin() + 40))}),
         std::nullopt, 2, {DamageKind::StreamCutShort}},
        {"file ends inside a header", Concat({Record(pa), Bytes(40, 0)}), a, 2, {DamageKind::RecordCutShort}},
        {"file ends before the trailer", Truncated(Concat({Record(pa), Record(pb)}), 1), Concat({a, b}), 2,
         {DamageKind::RecordCutShort}},
        {"declared length runs past the end", Concat({Record(pa), RecordDeclaring(0xFFFFFFB6u, pb)}),
         Concat({a, b}), 2, {DamageKind::RecordCutShort}},
        {"declared length of 4 GiB with nothing behind it", Concat({Record(pa), RecordDeclaring(0xFFFFFFFFu, {})}),
         a, 2, {DamageKind::RecordCutShort}},
    };
}

TEST(DecodeLogStream, FileCases)
{
    WorkerPool one(1), two(2);
    for (const FileCase& c : FileCases()) {
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &one, &two}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(pool == nullptr ? 0 : pool->size());
            const Decoded decoded = DecodeBytes(c.file, pool);
            if (c.expected) {
                EXPECT_EQ(decoded.bytes, *c.expected);
            }
            EXPECT_EQ(decoded.bytes, OracleDecode(c.file));
            EXPECT_EQ(decoded.result.status, DecodeStatus::Ok);
            EXPECT_EQ(decoded.result.records, c.records);
            EXPECT_EQ(decoded.result.damaged_records, c.damage.size());
            for (std::size_t i = 0; i < c.damage.size() && i < decoded.result.damage.size(); ++i)
                EXPECT_EQ(decoded.result.damage[i].kind, c.damage[i]);
            EXPECT_EQ(decoded.result.bytes_written, decoded.bytes.size());
        }
    }
}

TEST(DecodeLogStream, DamageNamesRecordAndOffset)
{
    const Bytes pa = DeflateRaw(LogText(100));
    const Bytes file = Concat({Record(pa), Record(pa), Record(Garbled(pa)), Record(pa)});
    const Decoded decoded = DecodeBytes(file);
    ASSERT_EQ(decoded.result.damage.size(), 1u);
    EXPECT_EQ(decoded.result.damage[0].index, 2u);
    EXPECT_EQ(decoded.result.damage[0].offset, 2 * (pa.size() + 74));
}

TEST(DecodeLogStream, LengthFieldIsLittleEndianAtOffsetFive)
{
    // 0x10 0x02 0x00 0x00 declares 528 bytes: the next record starts 602 bytes on.
    Bytes payload = DeflateRaw("first");
    payload.resize(528, 0xEE);
    Bytes file = Record(payload);
    ASSERT_EQ(file[5], 0x10);
    ASSERT_EQ(file[6], 0x02);
    const std::size_t next = file.size();
    EXPECT_EQ(next, 602u);
    file = Concat({file, Record(DeflateRaw("second"))});
    EXPECT_EQ(DecodeBytes(file).bytes, Text("firstsecond"));
}

// Generated files with every kind of damage must decode exactly as the plain
// algorithm does.
Bytes RandomPayload(std::mt19937& rng)
{
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 6000)(rng);
    const Bytes text = LogText(size, rng());
    const int level = static_cast<int>(rng() % 10);
    return DeflateRaw(text, level);
}

void Mutate(Bytes& file, std::mt19937& rng)
{
    if (file.empty())
        return;
    switch (rng() % 4) {
    case 0:  // flip a few bits
        for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i)
            file[rng() % file.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
    case 1:  // cut the file anywhere
        file.resize(rng() % file.size());
        break;
    case 2:  // overwrite a byte
        file[rng() % file.size()] = static_cast<std::uint8_t>(rng());
        break;
    default:  // leave it whole
        break;
    }
}

TEST(DecodeLogStream, AgreesWithPlainAlgorithmOnGeneratedFiles)
{
    std::mt19937 rng(20261217);
    WorkerPool pool(2);
    for (int round = 0; round < 400; ++round) {
        Bytes file;
        for (int r = static_cast<int>(rng() % 12); r > 0; --r)
            AppendRecord(file, RandomPayload(rng), static_cast<std::uint8_t>(rng()));
        Mutate(file, rng);
        const Bytes expected = OracleDecode(file);
        const Decoded alone = DecodeBytes(file);
        ASSERT_EQ(alone.bytes, expected) << "round " << round;
        const Decoded spread = DecodeBytes(file, &pool);
        ASSERT_EQ(spread.bytes, expected) << "round " << round;
        EXPECT_EQ(spread.result.records, alone.result.records);
        EXPECT_EQ(spread.result.damaged_records, alone.result.damaged_records);
    }
}

// Payloads that straddle the reader's buffer are gathered into one piece
// for the fast decoder. Damaged and cut ones among them, and one larger than
// the buffer, must still decode as the plain algorithm does.
TEST(DecodeLogStream, PayloadsAcrossReadBoundariesAgreeWithPlainAlgorithm)
{
    std::mt19937 rng(7);
    Bytes file;
    const std::size_t text_sizes[] = {90000, 120000, 200000, 70000, 300000, 150000, 100000, 1200000};
    for (std::size_t i = 0; i < std::size(text_sizes); ++i) {
        // Stored blocks (level 0) keep the payloads as large as their text.
        Bytes payload = DeflateRaw(LogText(text_sizes[i], static_cast<std::uint32_t>(i)), i % 2 == 0 ? 1 : 0);
        if (i == 2 || i == 5)
            payload[payload.size() / 2] ^= 0x10;  // damage in the middle
        AppendRecord(file, payload, static_cast<std::uint8_t>(rng()));
    }
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{40000}, std::size_t{700000}}) {
        const Bytes cut_file(file.begin(), file.end() - static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(DecodeBytes(cut_file).bytes, OracleDecode(cut_file)) << "cut " << cut;
    }
}

TEST(DecodeLogStream, SpreadOverThreadsMixesLargeAndSmallRecordsInOrder)
{
    // Payloads over a mebibyte are decoded in place between pooled ones, and
    // a record that inflates to many times its size streams through.
    Bytes file, expected;
    for (int i = 0; i < 6; ++i) {
        const Bytes text = LogText(i % 3 == 0 ? 6u << 20 : 5000, static_cast<std::uint32_t>(i));
        AppendRecord(file, DeflateRaw(text, i % 3 == 0 ? 0 : 6));
        expected.insert(expected.end(), text.begin(), text.end());
    }
    const Bytes zeros(40u << 20, 0);
    AppendRecord(file, DeflateRaw(zeros, 9));
    expected.insert(expected.end(), zeros.begin(), zeros.end());
    WorkerPool pool(2);
    const Decoded decoded = DecodeBytes(file, &pool);
    EXPECT_TRUE(decoded.result.clean());
    EXPECT_TRUE(decoded.bytes == expected);
}

class DecodeLogFileTest : public ::testing::Test {
protected:
    // A log file decoded from its path into its output, as a run does it.
    static DecodeResult DecodeFile(const fs::path& in, const fs::path& out, WorkerPool* pool = nullptr)
    {
        DecoderContext context;
        return DecodeFileToOutput(in, out, {}, DecodeEngine{context, pool, {}});
    }

    TempDir dir;
    fs::path input = dir / "app.kivo";
    fs::path output = dir / "app_.log";
};

// An earlier output is replaced whole, whatever its length, with or without
// a pool, and also when the input is damaged; the replaced file itself is
// never written into, so a second name of it keeps the old bytes.
TEST_F(DecodeLogFileTest, WritesOutputOverOldContentOfAnyLength)
{
    const Bytes text = LogText(10000);
    const Bytes whole = writer::PackText(text, 3000);
    const Bytes cut(whole.begin(), whole.end() - 700);
    WorkerPool pool(2);
    for (const Bytes* file : {&whole, &cut}) {
        WriteFile(input, *file);
        fs::remove(output);
        const DecodeResult fresh = DecodeFile(input, output);
        const Bytes expected = ReadFile(output);
        ASSERT_EQ(expected.size() == text.size(), file == &whole);
        for (const std::size_t old_size : {std::size_t{3}, text.size(), std::size_t{50000}}) {
            for (WorkerPool* with : {static_cast<WorkerPool*>(nullptr), &pool}) {
                SCOPED_TRACE(testing::Message() << "old size " << old_size << (with ? ", pooled" : "")
                                                << (file == &cut ? ", input cut short" : ""));
                WriteFile(output, Bytes(old_size, 'x'));
                fs::remove(dir / "second-name");
                fs::create_hard_link(output, dir / "second-name");
                const DecodeResult result = DecodeFile(input, output, with);
                EXPECT_EQ(result.status, DecodeStatus::Ok);
                EXPECT_EQ(result.records, fresh.records);
                EXPECT_EQ(result.damaged_records, file == &cut ? 1u : 0u);
                EXPECT_EQ(ReadFile(output), expected);
                EXPECT_EQ(ReadFile(dir / "second-name"), Bytes(old_size, 'x'));
            }
        }
    }
}

TEST_F(DecodeLogFileTest, EmptyInputGivesEmptyOutput)
{
    WriteFile(input, {});
    WriteFile(output, Text("old"));
    EXPECT_TRUE(DecodeFile(input, output).clean());
    EXPECT_TRUE(ReadFile(output).empty());
}

TEST_F(DecodeLogFileTest, MissingInputLeavesOutputAlone)
{
    WriteFile(output, Text("keep me"));
    const DecodeResult result = DecodeFile(input, output);
    EXPECT_EQ(result.status, DecodeStatus::InputNotOpened);
    EXPECT_NE(result.error, 0);
    EXPECT_EQ(ReadFile(output), Text("keep me"));

    fs::remove(output);
    DecodeFile(input, output);
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(DecodeLogFileTest, OutputInMissingFolderIsReported)
{
    WriteFile(input, writer::PackText(Text("hello"), 100));
    const DecodeResult result = DecodeFile(input, dir / "no-such-folder" / "app_.log");
    EXPECT_EQ(result.status, DecodeStatus::OutputNotCreated);
    EXPECT_EQ(result.error, ENOENT);
}

#ifndef _WIN32
TEST_F(DecodeLogFileTest, OutputSymlinkIsNotFollowed)
{
    WriteFile(input, writer::PackText(Text("hello"), 100));
    const fs::path victim = dir / "victim.txt";
    WriteFile(victim, Text("precious"));
    fs::create_symlink(victim, output);
    const DecodeResult result = DecodeFile(input, output);
    EXPECT_EQ(result.status, DecodeStatus::OutputIsSymlink);
    EXPECT_TRUE(fs::is_symlink(output));
    EXPECT_EQ(ReadFile(victim), Text("precious"));

    fs::remove(output);
    fs::create_symlink(dir / "dangling-target", output);
    EXPECT_EQ(DecodeFile(input, output).status, DecodeStatus::OutputIsSymlink);
    EXPECT_FALSE(fs::exists(dir / "dangling-target"));
}

TEST_F(DecodeLogFileTest, OutputThatIsTheInputUnderAnotherNameIsLeftWhole)
{
    // A log file linked to its own output name, or a second name of it:
    // truncating the output would wipe the input before a byte is read.
    const Bytes log = writer::PackText(Text("hello"), 100);
    WriteFile(output, log);
    fs::create_symlink(output.filename(), input);
    EXPECT_EQ(DecodeFile(input, output).status, DecodeStatus::OutputIsInput);
    EXPECT_EQ(ReadFile(output), log);

    fs::remove(input);
    fs::create_hard_link(output, input);
    EXPECT_EQ(DecodeFile(input, output).status, DecodeStatus::OutputIsInput);
    EXPECT_EQ(ReadFile(output), log);
}

TEST_F(DecodeLogFileTest, PathsHoldingANulNameNoFile)
{
    WriteFile(dir / "victim", Text("precious"));
    WriteFile(input, writer::PackText(Text("hello"), 100));
    const fs::path nul_output = fs::path((dir / "victim").native() + std::string(1, '\0') + "_.log");
    EXPECT_EQ(DecodeFile(input, nul_output).status, DecodeStatus::OutputNotCreated);
    EXPECT_EQ(ReadFile(dir / "victim"), Text("precious"));
    const fs::path nul_input = fs::path(input.native() + std::string(1, '\0') + ".kivo");
    EXPECT_EQ(DecodeFile(nul_input, output).status, DecodeStatus::InputNotOpened);
}

TEST_F(DecodeLogFileTest, PipesAreNeverOpened)
{
    // Opening either side of a pipe for real would block until a peer came.
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    EXPECT_EQ(DecodeFile(input, output).status, DecodeStatus::InputNotRegular);
    EXPECT_FALSE(fs::exists(output));

    fs::remove(input);
    WriteFile(input, writer::PackText(Text("hello"), 100));
    ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
    EXPECT_EQ(DecodeFile(input, output).status, DecodeStatus::OutputNotRegular);
}
#endif

}  // namespace
}  // namespace kivo::test
