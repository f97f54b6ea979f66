// Fuzzes the record loop: any bytes as a log file must decode exactly as the plain algorithm does.
#include "decode/decode_log_file.h"
#include "tests/oracle.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using kivo::test::Bytes;

class CollectingSink final : public kivo::ByteSink {
public:
    bool Write(const std::uint8_t* data, std::size_t size) override
    {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    Bytes bytes;
};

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

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

void DecodeAndCompare(const Bytes& file, const Bytes& expected, bool size_known)
{
    // fmemopen refuses an empty buffer on some C libraries; /dev/null stands in.
    std::FILE* in = file.empty() ? std::fopen("/dev/null", "rb")
                                 : fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
    if (in == nullptr)
        std::abort();
    CollectingSink sink;
    const kivo::DecodeResult result = kivo::DecodeLogStream(in, size_known ? file.size() : kivo::kUnknownSize, sink);
    std::fclose(in);

    if (sink.bytes != expected)
        Fail(size_known ? "size known" : "size unknown", sink.bytes, expected);
    Check(result.status == kivo::DecodeStatus::Ok, "a stream that can be read decodes with status Ok");
    Check(result.bytes_written == sink.bytes.size(), "bytes_written counts what reached the sink");
    Check(result.damaged_records <= result.records, "no more damaged records than records");
    Check(result.damage.size() == std::min<std::uint64_t>(result.damaged_records, kivo::kMaxListedDamage),
          "every damaged record is listed up to the limit");
    // Each record needs its 74 bytes beside the payload, and a record cut short
    // needs at least one byte.
    Check(result.records <= file.size() / 74 + 1, "no record is counted that the file cannot hold");
    for (std::size_t i = 1; i < result.damage.size(); ++i)
        Check(result.damage[i - 1].offset < result.damage[i].offset, "damage is listed in file order");
    for (const kivo::RecordDamage& d : result.damage)
        Check(d.offset < file.size() && d.index < result.records, "damage lies inside the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes file = MakeFile(data, size);
    const Bytes expected = kivo::test::OracleDecode(file);
    DecodeAndCompare(file, expected, true);
    DecodeAndCompare(file, expected, false);
    return 0;
}
