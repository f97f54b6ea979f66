// Fuzzes the record loop: any bytes as a log file must decode exactly as the plain algorithm does.
#include "decode/decode_log_file.h"
#include "parallel/record_pipeline.h"
#include "tests/support/oracle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using kivo::test::Bytes;

// Keeps what it is given; refuses any write that would take it past `limit`.
class CollectingSink final : public kivo::ByteSink {
public:
    explicit CollectingSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    int Write(const std::uint8_t* data, std::size_t size) override
    {
        if (size > limit_ - bytes.size())
            return ENOSPC;
        bytes.insert(bytes.end(), data, data + size);
        return 0;
    }
    Bytes bytes;

private:
    std::size_t limit_;
};

kivo::WorkerPool& Pool()
{
    static kivo::WorkerPool pool(2);
    return pool;
}

// The fuzzing thread's own decoder context, kept from input to input as a
// worker's is from record to record.
kivo::DecoderContext& Context()
{
    static kivo::DecoderContext context;
    return context;
}

kivo::DecodeResult Decode(std::FILE* in, std::optional<std::uint64_t> size, kivo::ByteSink& sink, bool pooled)
{
    if (pooled)
        return kivo::DecodeLogStreamParallel(in, size, sink, Pool(), Context());
    return kivo::DecodeLogStream(in, size, sink, Context());
}

// The decoder reads its input in pieces of this size; a record that straddles
// two pieces is fed to zlib in two parts, which must change nothing.
constexpr std::size_t kReaderPiece = 256 * 1024;

// Header byte 0 is never interpreted, so it can double as a switch: 0xFF puts
// a filler record in front, sized so that the fuzzed records begin up to 4 KiB
// before a piece boundary (bytes 1 and 2 say how far).
Bytes MakeFile(const std::uint8_t* data, std::size_t size)
{
    Bytes file;
    if (size >= 3 && data[0] == 0xFF) {
        const std::size_t before_boundary = (data[1] | data[2] << 8) % 4096;
        const std::size_t filler_size = kReaderPiece - before_boundary;  // header + payload + trailer
        const std::size_t payload = filler_size - 74;
        file.assign(filler_size, 0);
        file[5] = static_cast<std::uint8_t>(payload);
        file[6] = static_cast<std::uint8_t>(payload >> 8);
        file[7] = static_cast<std::uint8_t>(payload >> 16);
        // An empty final block with fixed codes; the zeros after it are ignored.
        file[73] = 0x03;
        file[74] = 0x00;
    }
    file.insert(file.end(), data, data + size);
    return file;
}

void Fail(const char* what, const Bytes& got, const Bytes& expected)
{
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    std::fprintf(stderr, "decoder differs from the plain algorithm (%s): %zu bytes against %zu, first difference at %zu\n",
                 what, got.size(), expected.size(), at);
    std::abort();
}

void Check(bool ok, const char* what, const char* mode = "")
{
    if (!ok) {
        std::fprintf(stderr, "broken promise (%s): %s\n", mode, what);
        std::abort();
    }
}

struct Mode {
    const char* name;
    bool size_known;
    bool pooled;
};

std::FILE* Open(const Bytes& file)
{
    // fmemopen refuses an empty buffer on some C libraries; /dev/null stands in.
    std::FILE* in = file.empty() ? std::fopen("/dev/null", "rb")
                                 : fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
    if (in == nullptr)
        std::abort();
    return in;
}

void DecodeAndCompare(const Bytes& file, const Bytes& expected, const Mode& mode)
{
    std::FILE* in = Open(file);
    CollectingSink sink;
    const kivo::DecodeResult result =
        Decode(in, mode.size_known ? std::optional<std::uint64_t>(file.size()) : std::nullopt, sink, mode.pooled);
    std::fclose(in);

    if (sink.bytes != expected)
        Fail(mode.name, sink.bytes, expected);
    Check(result.status == kivo::DecodeStatus::Ok, "a stream that can be read decodes with status Ok", mode.name);
    Check(result.bytes_written == sink.bytes.size(), "bytes_written counts what reached the sink", mode.name);
    Check(result.damaged_records <= result.records, "no more damaged records than records", mode.name);
    Check(result.damage.size() == std::min<std::uint64_t>(result.damaged_records, kivo::kMaxListedDamage),
          "every damaged record is listed up to the limit", mode.name);
    // Each record needs its 74 bytes beside the payload, and a record cut short
    // needs at least one byte.
    Check(result.records <= file.size() / 74 + 1, "no record is counted that the file cannot hold", mode.name);
    for (std::size_t i = 1; i < result.damage.size(); ++i)
        Check(result.damage[i - 1].offset < result.damage[i].offset, "damage is listed in file order", mode.name);
    for (const kivo::RecordDamage& d : result.damage)
        Check(d.offset < file.size() && d.index < result.records, "damage lies inside the file", mode.name);
}

// A sink that fills up halfway: the decoding stops with WriteFailed, and
// what was taken is the start of the decoded bytes.
void DecodeIntoFullSink(const Bytes& file, const Bytes& expected, bool pooled)
{
    const std::size_t limit = expected.size() / 2;
    std::FILE* in = Open(file);
    CollectingSink sink(limit);
    const kivo::DecodeResult result = Decode(in, file.size(), sink, pooled);
    std::fclose(in);
    if (expected.size() > limit) {
        Check(result.status == kivo::DecodeStatus::WriteFailed, "a refused write ends the file with WriteFailed");
        Check(result.error == ENOSPC, "the sink's reason is the result's error");
        Check(std::equal(sink.bytes.begin(), sink.bytes.end(), expected.begin()),
              "what was written before the failure is the start of the decoded bytes");
    } else {
        Check(result.status == kivo::DecodeStatus::Ok && sink.bytes.empty(), "nothing to write, nothing refused");
    }
    Check(result.bytes_written == sink.bytes.size(), "bytes_written counts what reached the sink");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes file = MakeFile(data, size);
    const Bytes expected = kivo::test::OracleDecode(file);
    static const Mode modes[] = {
        {"size known", true, false},
        {"size unknown", false, false},
        {"on a pool", true, true},
    };
    for (const Mode& mode : modes)
        DecodeAndCompare(file, expected, mode);
    DecodeIntoFullSink(file, expected, size > 0 && (data[0] & 1) != 0);
    return 0;
}
