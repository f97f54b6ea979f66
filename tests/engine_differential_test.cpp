// The large-step engine against the plain 1024-byte pass algorithm, with errors placed at and around pass boundaries.
#include "decode/decode_log_file.h"
#include "decode/large_step_inflate.h"
#include "tests/support/oracle.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>

namespace kivo::test {
namespace {

enum class Ending {
    Clean,            // end of block, final
    CutShort,         // the stream simply stops
    ReservedBlock,    // end of block, then a block of the reserved type 3
    TooFarBack,       // a match reaching before the first byte
    NearestValid,     // a match reaching exactly the first byte, then the end
    BadLengthSymbol,  // literal/length symbol 286, which fixed codes must not use
    BadDistanceCode,  // distance code 30, which fixed codes must not use
};

// A fixed-code block of `literals` random bytes followed by `ending`.
Bytes Stream(std::size_t literals, Ending ending, std::mt19937& rng)
{
    const Codes& fixed = Codes::Fixed();
    BitWriter w;
    FixedHeader(w, ending != Ending::ReservedBlock);
    for (std::size_t i = 0; i < literals; ++i)
        fixed.Symbol(w, rng() % 256);
    switch (ending) {
    case Ending::Clean:
        fixed.EndOfBlock(w);
        break;
    case Ending::CutShort:
        break;
    case Ending::ReservedBlock:
        fixed.EndOfBlock(w);
        w.Bits(1, 1);
        w.Bits(3, 2);
        break;
    case Ending::TooFarBack:
    case Ending::NearestValid:
        fixed.Symbol(w, 257);  // length 3
        fixed.Distance(w, static_cast<unsigned>(literals) + (ending == Ending::TooFarBack ? 1 : 0));
        fixed.EndOfBlock(w);
        break;
    case Ending::BadLengthSymbol:
        fixed.Symbol(w, 286);
        break;
    case Ending::BadDistanceCode:
        fixed.Symbol(w, 257);
        fixed.DistanceSymbol(w, 30);
        break;
    }
    return w.Take();
}

// One payload through the engine alone, and through a whole file.
void ExpectSameAsPlain(const Bytes& payload, const std::string& label)
{
    Bytes oracle_bytes;
    const OracleRecord oracle = OracleInflate(payload.data(), payload.size(), oracle_bytes);

    class Whole final : public PayloadFeed {
    public:
        explicit Whole(const Bytes& b) : rest_(b) {}
        std::span<const std::uint8_t> Next() override
        {
            auto piece = rest_;
            rest_ = {};
            return piece;
        }
        std::span<const std::uint8_t> rest_;
    } feed(payload);
    RecordingSink sink;
    DecoderContext context;
    OutputBuffer out(sink, context.spares());
    const InflateOutcome outcome = InflatePayloadFast(feed, out, context);
    ASSERT_TRUE(out.Flush());
    EXPECT_EQ(sink.bytes, oracle_bytes) << label;
    EXPECT_EQ(ZlibCode(outcome), oracle.code) << label;

    Bytes file;
    writer::AppendRecord(file, payload);
    writer::AppendRecord(file, writer::DeflateRaw("next"));
    std::FILE* in = std::tmpfile();
    std::fwrite(file.data(), 1, file.size(), in);
    std::rewind(in);
    RecordingSink file_sink;
    DecodeLogStream(in, file.size(), file_sink, context);
    std::fclose(in);
    EXPECT_EQ(file_sink.bytes, OracleDecode(file)) << label;
}

TEST(EngineDifferential, ErrorsAtAndAroundPassBoundaries)
{
    std::mt19937 rng(1024);
    const std::size_t positions[] = {0,    1,    2,    3,    255,  256,  257,  1021, 1022, 1023, 1024, 1025,
                                     1026, 2046, 2047, 2048, 2049, 3071, 3072, 3073, 4096, 10239, 10240, 10241};
    const Ending endings[] = {Ending::Clean,         Ending::CutShort,        Ending::ReservedBlock,
                              Ending::TooFarBack,    Ending::NearestValid,    Ending::BadLengthSymbol,
                              Ending::BadDistanceCode};
    for (const std::size_t at : positions)
        for (const Ending ending : endings) {
            if (ending == Ending::NearestValid && at == 0)
                continue;
            ExpectSameAsPlain(Stream(at, ending, rng),
                              "after " + std::to_string(at) + " bytes, ending " + std::to_string(int(ending)));
        }
}

TEST(EngineDifferential, StoredBlocksEndingOnBoundaries)
{
    for (const std::size_t size : {1023u, 1024u, 1025u, 2048u, 65535u}) {
        BitWriter w;
        w.StoredBlock(false, LogText(size));
        w.Bits(1, 1);
        w.Bits(3, 2);
        ExpectSameAsPlain(w.Take(), "stored " + std::to_string(size) + " then a bad block");
        BitWriter cut;
        cut.StoredBlock(true, LogText(size));
        Bytes stream = cut.Take();
        stream.pop_back();
        ExpectSameAsPlain(stream, "stored " + std::to_string(size) + " cut by one byte");
    }
}

// Random streams of every block type, mutated: bit flips, truncations and
// overwritten bytes. KIVO_DIFF_ROUNDS raises the count for a long run.
TEST(EngineDifferential, MutatedStreams)
{
    const char* env = std::getenv("KIVO_DIFF_ROUNDS");
    const long rounds = env != nullptr ? std::atol(env) : 3000;
    std::mt19937 rng(777);
    for (long round = 0; round < rounds; ++round) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 9000)(rng);
        const Bytes text = (rng() % 3 == 0) ? LogText(size, rng()) : [&] {
            Bytes b(size);
            for (auto& c : b)
                c = static_cast<std::uint8_t>(rng() % (1 + rng() % 255));
            return b;
        }();
        const int strategy = rng() % 3 == 0 ? Z_FIXED : (rng() % 4 == 0 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
        const int level = static_cast<int>(rng() % 10);
        Bytes payload = writer::DeflateRaw(text, {level, strategy});
        if (!payload.empty()) {
            for (int flips = static_cast<int>(rng() % 4); flips > 0; --flips)
                payload[rng() % payload.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            if (rng() % 4 == 0)
                payload.resize(rng() % payload.size());
        }
        ExpectSameAsPlain(payload, "round " + std::to_string(round));
        if (HasFailure())
            return;
    }
}

}  // namespace
}  // namespace kivo::test
