// StrictInflater against zlib: it may claim a stream's end only where zlib reaches it with the same bytes.
#include "decode/strict_inflate.h"
#include "tests/support/test_support.h"
#include "tests/support/zlib_reference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Status = StrictInflater::Status;

// ---------------------------------------------------------------------------
// The two decoders, and the property that ties them together.

using Ending = ZlibEnding;  // how zlib's inflate stopped

const char* Name(Status status)
{
    switch (status) {
    case Status::StreamEnd:
        return "StreamEnd";
    case Status::OutputFull:
        return "OutputFull";
    case Status::Declined:
        return "Declined";
    }
    return "?";
}

struct StrictResult {
    Bytes out;
    Status status = Status::OutputFull;
};

// Room sizes taken in turn, one per Run: the smallest allowed, odd sizes that
// put the Run boundaries everywhere, and room for whole streams at once.
const std::vector<std::size_t> kRoomSchedules[] = {
    {StrictInflater::kMinRoom},
    {1031, StrictInflater::kMinRoom, 4099, 1777, 32771, 1299, 65537},
    {std::size_t{1} << 20},
};
constexpr std::size_t kLargestRoom = std::size_t{1} << 20;
constexpr std::size_t kGuard = 64;  // bytes past the room that must stay untouched

// Decodes `stream` through ONE buffer, taking `rooms` in turn. After every
// Run the bytes are copied out and the buffer is scribbled over, so any
// reliance on earlier output still lying there shows up as wrong bytes.
// Stops once more than `limit` bytes are out: that can no longer be a prefix.
StrictResult RunStrict(StrictInflater& inflater, const Bytes& stream, const std::vector<std::size_t>& rooms,
                           std::size_t limit, const std::string& label)
{
    static Bytes buffer(kLargestRoom + kGuard, 0xee);
    StrictResult result;
    inflater.Start(stream);
    for (std::size_t call = 0; result.status == Status::OutputFull; ++call) {
        const std::size_t room = rooms[call % rooms.size()];
        const auto junk = static_cast<std::uint8_t>(0x5a + 37 * call);
        std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(room), kGuard, junk);
        std::size_t produced = room + 1;
        result.status = inflater.Run(buffer.data(), room, produced);
        if (produced > room) {
            ADD_FAILURE() << label << ": Run claims " << produced << " bytes in a room of " << room;
            break;
        }
        if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(room),
                        buffer.begin() + static_cast<std::ptrdiff_t>(room + kGuard),
                        [&](std::uint8_t b) { return b != junk; })) {
            ADD_FAILURE() << label << ": Run wrote past its room of " << room << " (call " << call << ")";
            break;
        }
        result.out.insert(result.out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
        for (std::size_t i = 0; i < produced; ++i)
            buffer[i] = static_cast<std::uint8_t>(junk + i * 131);
        if (result.status == Status::OutputFull && produced == 0) {
            ADD_FAILURE() << label << ": OutputFull without progress in a room of " << room;
            break;
        }
        if (result.out.size() > limit)
            break;
    }
    return result;
}

std::string Hex(const Bytes& bytes, std::size_t at_most = 96)
{
    std::ostringstream text;
    text << bytes.size() << " bytes:";
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < std::min(bytes.size(), at_most); ++i)
        text << ' ' << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
    if (bytes.size() > at_most)
        text << " ...";
    return text.str();
}

std::size_t FirstDifference(const Bytes& a, const Bytes& b)
{
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return at;
}

enum class Strict {
    MustEnd,  // a well-formed stream: declining it would be a fault
    MayLeave  // anything else: it may decline, within the rules
};

// The property every stream here is held to. StreamEnd only where zlib
// reaches its end, with exactly zlib's bytes; otherwise Declined, with a
// prefix of what zlib gives out. Returns how zlib ended, for the cases to
// check that their stream is what they mean it to be.
Ending ExpectAgreesWithZlib(const Bytes& stream, Strict strict, const std::string& label,
                            std::span<const std::vector<std::size_t>> schedules = kRoomSchedules)
{
    const ZlibReference zlib = InflateWithZlib(stream);
    auto inflater = std::make_unique<StrictInflater>();  // one for all schedules: Start must reset it
    for (std::size_t s = 0; s < schedules.size(); ++s) {
        const StrictResult got = RunStrict(*inflater, stream, schedules[s], zlib.out.size(), label);
        const auto describe = [&] {
            std::ostringstream text;
            text << label << " (room schedule " << s << ")\n  stream " << Hex(stream) << "\n  strict: "
                 << Name(got.status) << " after " << got.out.size() << " bytes\n  zlib: " << Name(zlib.ending)
                 << " after " << zlib.out.size() << " bytes\n  first difference at byte "
                 << FirstDifference(got.out, zlib.out);
            return text.str();
        };
        if (got.status == Status::StreamEnd) {
            EXPECT_EQ(zlib.ending, Ending::End) << "claimed an end zlib does not reach: " << describe();
            EXPECT_TRUE(got.out == zlib.out) << "bytes differ from zlib's: " << describe();
        } else {
            EXPECT_EQ(got.status, Status::Declined) << describe();
            EXPECT_TRUE(got.out.size() <= zlib.out.size() && FirstDifference(got.out, zlib.out) == got.out.size())
                << "output is not a prefix of zlib's: " << describe();
            EXPECT_NE(strict, Strict::MustEnd) << "declined a well-formed stream: " << describe();
        }
        if (::testing::Test::HasFailure())
            break;
    }
    return zlib.ending;
}

// ---------------------------------------------------------------------------
// Streams made by zlib's deflate.

Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// Bytes of very uneven frequencies, so that zlib's Huffman codes grow longer
// than the decoder's first-level tables reach.
Bytes SkewedBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::geometric_distribution<int> pick(0.5);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(std::min(pick(rng), 255));
    return bytes;
}

Bytes Repeated(const Bytes& piece, int times)
{
    Bytes bytes;
    for (int i = 0; i < times; ++i)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

// A stretch of input deflated with its own settings, then flushed.
struct Segment {
    Bytes text;
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    int flush = Z_NO_FLUSH;  // Z_NO_FLUSH: only the block boundary a change of settings needs
};

// One raw deflate stream of all the segments, ended with Z_FINISH.
Bytes Deflate(const std::vector<Segment>& segments)
{
    z_stream zs{};
    const Segment& first = segments.empty() ? Segment{} : segments.front();
    if (deflateInit2(&zs, first.level, Z_DEFLATED, -15, 8, first.strategy) != Z_OK) {
        ADD_FAILURE() << "deflateInit2 failed";
        return {};
    }
    Bytes out;
    std::uint8_t piece[1 << 16];
    int ret = Z_OK;
    const auto pump = [&](int flush) {
        do {
            zs.next_out = piece;
            zs.avail_out = sizeof piece;
            ret = deflate(&zs, flush);
            out.insert(out.end(), piece, piece + (sizeof piece - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        if (i > 0) {
            pump(Z_BLOCK);  // nothing left pending, so deflateParams needs no output room
            zs.next_out = piece;
            zs.avail_out = sizeof piece;
            EXPECT_EQ(deflateParams(&zs, segment.level, segment.strategy), Z_OK);
            out.insert(out.end(), piece, piece + (sizeof piece - zs.avail_out));
        }
        zs.next_in = const_cast<Bytef*>(segment.text.data());
        zs.avail_in = static_cast<uInt>(segment.text.size());
        pump(segment.flush);
    }
    pump(Z_FINISH);
    EXPECT_EQ(ret, Z_STREAM_END);
    deflateEnd(&zs);
    return out;
}

Bytes Deflate(const Bytes& text, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    return Deflate({{text, level, strategy}});
}

// `text` in pieces of `every` bytes, each followed by `flush`.
std::vector<Segment> Flushed(const Bytes& text, std::size_t every, int level, int strategy, int flush)
{
    std::vector<Segment> segments;
    for (std::size_t at = 0; at < text.size(); at += every) {
        const auto from = text.begin() + static_cast<std::ptrdiff_t>(at);
        segments.push_back({Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(every, text.size() - at))), level,
                            strategy, flush});
    }
    return segments;
}

// Stored, fixed-code, dynamic and empty blocks in one stream.
Bytes MixedBlocks(std::size_t scale)
{
    return Deflate({
        {LogText(scale / 2, 3), 0, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH},
        {LogText(scale, 4), 6, Z_FIXED, Z_PARTIAL_FLUSH},
        {LogText(2 * scale, 5), 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH},
        {RandomBytes(scale / 4, 6), 9, Z_HUFFMAN_ONLY, Z_SYNC_FLUSH},
        {LogText(scale, 7), 1, Z_RLE, Z_NO_FLUSH},
    });
}

TEST(StrictInflate, EndsWithZlibsBytesOnZlibsOwnStreams)
{
    struct Config {
        std::string name;
        int level;
        int strategy;
        int flush;
        std::size_t flush_every;
    };
    std::vector<Config> configs;
    for (int level = 0; level <= 9; ++level)
        configs.push_back({"level " + std::to_string(level), level, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
    const Config others[] = {
        {"huffman only", 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 0},
        {"run lengths", 6, Z_RLE, Z_NO_FLUSH, 0},
        {"fixed codes", 6, Z_FIXED, Z_NO_FLUSH, 0},
        {"fixed codes, level 1", 1, Z_FIXED, Z_NO_FLUSH, 0},
        {"filtered", 9, Z_FILTERED, Z_NO_FLUSH, 0},
        {"sync flushes", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 10000},
        {"full flushes", 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 7777},
        {"partial flushes", 6, Z_DEFAULT_STRATEGY, Z_PARTIAL_FLUSH, 3001},
        {"stored, sync flushes", 0, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 5000},
        {"fixed codes, full flushes", 6, Z_FIXED, Z_FULL_FLUSH, 4096},
    };
    configs.insert(configs.end(), std::begin(others), std::end(others));

    const struct {
        const char* name;
        Bytes text;
    } texts[] = {
        {"empty", {}},
        {"one byte", Text("x")},
        {"log 1 KiB", LogText(1024)},
        {"log 100 KB", LogText(100000, 2)},
        {"random 50 KB", RandomBytes(50000, 3)},
        {"skewed 100 KB", SkewedBytes(100000, 4)},
        {"one byte value, 70 KB", Bytes(70000, 'z')},
    };

    for (const Config& config : configs)
        for (const auto& text : texts) {
            const Bytes stream = config.flush_every == 0
                                     ? Deflate(text.text, config.level, config.strategy)
                                     : Deflate(Flushed(text.text, config.flush_every, config.level, config.strategy,
                                                       config.flush));
            ExpectAgreesWithZlib(stream, Strict::MustEnd, config.name + ", " + text.name);
            if (HasFailure())
                return;
        }
    ExpectAgreesWithZlib(MixedBlocks(10000), Strict::MustEnd, "mixed blocks");
}

TEST(StrictInflate, EndsWithZlibsBytesOnLargeStreams)
{
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"log 4 MB, level 6", Deflate(LogText(4000000, 11), 6)},
        {"random 2 MB, level 1", Deflate(RandomBytes(2000000, 12), 1)},
        {"skewed 1 MB, huffman only", Deflate(SkewedBytes(1000000, 13), 9, Z_HUFFMAN_ONLY)},
        {"mixed blocks, 1 MB", MixedBlocks(200000)},
    };
    for (const auto& c : cases)
        ExpectAgreesWithZlib(c.stream, Strict::MustEnd, c.name);
}

// ---------------------------------------------------------------------------
// Hand-built streams.

// Small complete codes: literals 'a' and 'b', end of block, length 3; distances 1 and 2.
std::vector<std::uint8_t> SmallLitLen(std::size_t count = 258)
{
    return Lengths(count, {{'a', 1}, {'b', 2}, {256, 3}, {257, 3}});
}
const std::vector<std::uint8_t> kTwoDistances = {1, 1};

// Codes of every length up to 15 bits: literals 0-13 take 1 to 14 bits, end
// of block and length 3 take 15; distance codes 0-13 take 1 to 14 bits, 14
// and 15 take 15. Complete, and deep enough to need second-level tables.
Codes DeepCodes()
{
    std::vector<std::uint8_t> litlen(258, 0), dist(16, 0);
    for (unsigned s = 0; s < 14; ++s)
        litlen[s] = dist[s] = static_cast<std::uint8_t>(s + 1);
    litlen[256] = litlen[257] = dist[14] = dist[15] = 15;
    return Codes(litlen, dist);
}

// A dynamic block using every symbol of DeepCodes.
Bytes DeepCodesStream()
{
    const Codes codes = DeepCodes();
    BitWriter w;
    DynamicHeader(w, true, codes);
    for (unsigned i = 0; i < 300; ++i)
        codes.Symbol(w, i % 14);
    // Distance codes 0, 1, 7, 13 (14 bits), 14 and 15 (15 bits).
    for (const unsigned distance : {1u, 2u, 13u, 100u, 129u, 192u, 193u, 256u})
        codes.Match(w, 3, distance);
    codes.EndOfBlock(w);
    return w.Take();
}

// A dynamic block with a code whose only codeword is one bit long.
Bytes OneCodeword(bool in_litlen, unsigned bit_used)
{
    BitWriter w;
    const Codes codes = in_litlen ? Codes(Lengths(257, {{256, 1}}), kTwoDistances)
                                  : Codes(SmallLitLen(), Lengths(1, {{0, 1}}));
    DynamicHeader(w, true, codes);
    if (in_litlen) {
        w.Bits(bit_used, 1);  // '0' ends the block; '1' means nothing
    } else {
        codes.Symbol(w, 'a');
        codes.Symbol(w, 257);  // length 3
        w.Bits(bit_used, 1);   // '0' is distance 1; '1' means nothing
        codes.EndOfBlock(w);
    }
    return w.Take();
}

// A dynamic block with the small codes whose header sends `sequence`.
Bytes SmallDynamic(const Codes& codes, const CodeLengthSymbols& sequence)
{
    BitWriter w;
    DynamicHeader(w, true, codes, sequence);
    codes.Literals(w, Text("abba"));
    codes.EndOfBlock(w);
    return w.Take();
}

Bytes SmallDynamic(const Codes& codes)
{
    return SmallDynamic(codes, RunLengths(codes));
}

// `sequence` with its last symbol's extra bits raised by one: a repeat one too long.
CodeLengthSymbols OneTooMany(CodeLengthSymbols sequence)
{
    sequence.back().extra += 1;
    return sequence;
}

// A final fixed-code block: "abc", then what `middle` writes, then the end of block.
Bytes FixedBlock(const std::function<void(BitWriter&, const Codes&)>& middle)
{
    BitWriter w;
    FixedHeader(w, true);
    Codes::Fixed().Literals(w, Text("abc"));
    middle(w, Codes::Fixed());
    Codes::Fixed().EndOfBlock(w);
    return w.Take();
}

struct HandBuiltCase {
    const char* name;
    std::function<Bytes()> build;
    Ending zlib;  // what zlib makes of it: checks the stream is the intended one
    Strict strict;
};

const HandBuiltCase kHandBuiltCases[] = {
    // Symbols the fixed code has but deflate does not define.
    {"fixed literal/length symbol 286",
     [] { return FixedBlock([](BitWriter& w, const Codes& c) { c.Symbol(w, 286); }); }, Ending::Error,
     Strict::MayLeave},
    {"fixed literal/length symbol 287",
     [] { return FixedBlock([](BitWriter& w, const Codes& c) { c.Symbol(w, 287); }); }, Ending::Error,
     Strict::MayLeave},
    {"fixed distance symbol 30",
     [] {
         return FixedBlock([](BitWriter& w, const Codes& c) {
             c.Symbol(w, 257);  // length 3
             c.DistanceSymbol(w, 30);
         });
     },
     Ending::Error, Strict::MayLeave},
    {"fixed distance symbol 31",
     [] {
         return FixedBlock([](BitWriter& w, const Codes& c) {
             c.Symbol(w, 257);  // length 3
             c.DistanceSymbol(w, 31);
         });
     },
     Ending::Error, Strict::MayLeave},

    // Dynamic headers declaring codes that do not exist.
    {"287 literal/length codes declared",
     [] { return SmallDynamic(Codes(SmallLitLen(287), kTwoDistances)); },
     Ending::Error, Strict::MayLeave},
    {"288 literal/length codes declared",
     [] { return SmallDynamic(Codes(SmallLitLen(288), kTwoDistances)); },
     Ending::Error, Strict::MayLeave},
    {"31 distance codes declared",
     [] { return SmallDynamic(Codes(SmallLitLen(), Lengths(31, {{0, 1}, {1, 1}}))); },
     Ending::Error, Strict::MayLeave},
    {"32 distance codes declared",
     [] { return SmallDynamic(Codes(SmallLitLen(), Lengths(32, {{0, 1}, {1, 1}}))); },
     Ending::Error, Strict::MayLeave},

    // Codes that are not complete, one way or the other.
    {"over-subscribed literal/length code",
     [] { return SmallDynamic(Codes(Lengths(258, {{'a', 1}, {'b', 1}, {256, 1}}), kTwoDistances)); },
     Ending::Error, Strict::MayLeave},
    {"over-subscribed distance code",
     [] { return SmallDynamic(Codes(SmallLitLen(), {1, 1, 1})); },
     Ending::Error, Strict::MayLeave},
    {"over-subscribed code length code",
     [] {
         const Codes codes(SmallLitLen(), kTwoDistances);
         BitWriter w;
         CodeLengthLengths all_four;
         all_four.fill(4);
         DynamicHeader(w, true, codes, RunLengths(codes), all_four);
         codes.EndOfBlock(w);
         return w.Take();
     },
     Ending::Error, Strict::MayLeave},
    {"incomplete literal/length code",
     [] { return SmallDynamic(Codes(Lengths(257, {{'a', 2}, {'b', 2}, {256, 2}}), kTwoDistances)); },
     Ending::Error, Strict::MayLeave},
    {"incomplete distance code",
     [] { return SmallDynamic(Codes(SmallLitLen(), {2, 2})); },
     Ending::Error, Strict::MayLeave},
    {"incomplete code length code",
     [] {
         const Codes codes(SmallLitLen(), kTwoDistances);
         BitWriter w;
         CodeLengthLengths lengths{};
         std::fill(lengths.begin(), lengths.begin() + 16, 5);  // half the code space
         DynamicHeader(w, true, codes, PlainLengths(codes), lengths);
         codes.EndOfBlock(w);
         return w.Take();
     },
     Ending::Error, Strict::MayLeave},
    // zlib takes a code of one codeword as long as only its defined bit comes.
    {"one-codeword literal/length code, its codeword used", [] { return OneCodeword(true, 0); }, Ending::End,
     Strict::MayLeave},
    {"one-codeword literal/length code, the other bit used", [] { return OneCodeword(true, 1); }, Ending::Error,
     Strict::MayLeave},
    {"one-codeword distance code, its codeword used", [] { return OneCodeword(false, 0); }, Ending::End,
     Strict::MayLeave},
    {"one-codeword distance code, the other bit used", [] { return OneCodeword(false, 1); }, Ending::Error,
     Strict::MayLeave},
    {"no distance codes, literals only",
     [] { return SmallDynamic(Codes(SmallLitLen(), {0})); },
     Ending::End, Strict::MayLeave},
    {"no distance codes, a match",
     [] {
         const Codes codes(SmallLitLen(), {0});
         BitWriter w;
         DynamicHeader(w, true, codes);
         codes.Literals(w, Text("ab"));
         codes.Symbol(w, 257);  // length 3
         w.Bits(0, 1);          // a distance code, of which there is none
         codes.EndOfBlock(w);
         return w.Take();
     },
     Ending::Error, Strict::MayLeave},
    {"no code for the end of block",
     [] {
         const Codes codes(Lengths(257, {{'a', 1}, {'b', 1}}), kTwoDistances);
         BitWriter w;
         DynamicHeader(w, true, codes);
         codes.Literals(w, Text("abba"));
         return w.Take();
     },
     Ending::Error, Strict::MayLeave},

    // Repeats in the code lengths.
    {"repeat of the previous length with none before it",
     [] {
         const Codes codes(SmallLitLen(), kTwoDistances);
         CodeLengthSymbols sequence = RunLengths(codes);
         sequence.insert(sequence.begin(), CodeLengthSymbol{16, 0});
         return SmallDynamic(codes, sequence);
     },
     Ending::Error, Strict::MayLeave},
    {"repeat of a length ending exactly at the declared count",
     [] {
         const Codes codes(SmallLitLen(), {2, 2, 2, 2});
         return SmallDynamic(codes, RunLengths(codes));  // ... 2, 16 (three more)
     },
     Ending::End, Strict::MustEnd},
    {"repeat of a length running one past the declared count",
     [] {
         const Codes codes(SmallLitLen(), {2, 2, 2, 2});
         return SmallDynamic(codes, OneTooMany(RunLengths(codes)));
     },
     Ending::Error, Strict::MayLeave},
    {"repeat of zeros ending exactly at the declared count",
     [] {
         const Codes codes(SmallLitLen(), Lengths(30, {{0, 1}, {1, 1}}));
         return SmallDynamic(codes, RunLengths(codes));  // ... 1, 1, 18 (28 zeros)
     },
     Ending::End, Strict::MustEnd},
    {"repeat of zeros running one past the declared count",
     [] {
         const Codes codes(SmallLitLen(), Lengths(30, {{0, 1}, {1, 1}}));
         return SmallDynamic(codes, OneTooMany(RunLengths(codes)));
     },
     Ending::Error, Strict::MayLeave},
    {"repeats running from the literal/length lengths into the distance lengths",
     [] {
         // 256 and 257 take 2 bits, as do all four distance codes: one run of six.
         std::vector<std::uint8_t> litlen(258, 9);
         litlen[256] = litlen[257] = 2;
         const Codes codes(litlen, {2, 2, 2, 2});
         BitWriter w;
         DynamicHeader(w, false, codes);
         codes.Literals(w, Text("abcd"));
         codes.Match(w, 3, 4);
         codes.Match(w, 3, 1);
         codes.EndOfBlock(w);
         // Zeros from 258-285 running on into distance codes 0-27.
         std::vector<std::uint8_t> litlen2(286, 0);
         std::fill(litlen2.begin(), litlen2.begin() + 256, 9);
         litlen2[256] = litlen2[257] = 2;
         const Codes codes2(litlen2, Lengths(30, {{28, 1}, {29, 1}}));
         DynamicHeader(w, true, codes2);
         codes2.Literals(w, Text("xyz"));
         codes2.EndOfBlock(w);
         return w.Take();
     },
     Ending::End, Strict::MustEnd},
    {"codes of every length up to 15 bits", DeepCodesStream, Ending::End, Strict::MustEnd},

    // Block framing.
    {"block type 3",
     [] {
         BitWriter w;
         w.Bits(1, 1);
         w.Bits(3, 2);
         w.Bits(0, 16);
         return w.Take();
     },
     Ending::Error, Strict::MayLeave},
    {"block type 3 after a stored block",
     [] {
         BitWriter w;
         w.StoredBlock(false, LogText(3000));
         w.Bits(1, 1);
         w.Bits(3, 2);
         w.Bits(0, 16);
         return w.Take();
     },
     Ending::Error, Strict::MayLeave},
    {"stored block whose NLEN is not LEN's complement",
     [] {
         BitWriter w;
         w.StoredBlock(false, Text("hello"));
         w.Bits(1, 1);
         w.Bits(0, 2);
         w.AlignToByte();
         w.Bits(5, 16);
         w.Bits(static_cast<std::uint16_t>(~5u) ^ 0x100, 16);
         for (const std::uint8_t b : Text("world"))
             w.Byte(b);
         return w.Take();
     },
     Ending::Error, Strict::MayLeave},
    {"empty stored final block",
     [] {
         BitWriter w;
         w.StoredBlock(true, {});
         return w.Take();
     },
     Ending::End, Strict::MustEnd},
    {"empty fixed final block",
     [] {
         BitWriter w;
         FixedHeader(w, true);
         Codes::Fixed().EndOfBlock(w);
         return w.Take();
     },
     Ending::End, Strict::MustEnd},
    {"trailing bytes after the final block",
     [] {
         Bytes stream = Deflate(LogText(5000), 6);
         const Bytes tail = RandomBytes(40, 9);
         stream.insert(stream.end(), tail.begin(), tail.end());
         return stream;
     },
     Ending::End, Strict::MustEnd},
    {"length 258 sent as symbol 284 with all extra bits set",
     [] {
         return FixedBlock([](BitWriter& w, const Codes& c) {
             c.Symbol(w, 284);
             w.Bits(31, 5);
             c.DistanceSymbol(w, 1);  // distance 2
         });
     },
     Ending::End, Strict::MayLeave},
    {"fixed block cut just before its end of block, whose code is all zero bits",
     [] {
         // 3 header bits and five 9-bit literals fill six bytes exactly; the
         // missing end of block reads the same as zeros past the input's end.
         BitWriter w;
         FixedHeader(w, true);
         Codes::Fixed().Literals(w, Bytes(5, 200));
         return w.Take();
     },
     Ending::CutShort, Strict::MayLeave},
    {"empty input", [] { return Bytes{}; }, Ending::CutShort, Strict::MayLeave},
};

TEST(StrictInflate, HandBuiltStreams)
{
    for (const HandBuiltCase& c : kHandBuiltCases) {
        const Bytes stream = c.build();
        EXPECT_EQ(ExpectAgreesWithZlib(stream, c.strict, c.name), c.zlib)
            << c.name << ": zlib does not see the stream as meant, " << Hex(stream);
    }
}

// A match 258 bytes long after `before` random literals: distance `before`
// reaches exactly the first byte; one more reaches before it.
TEST(StrictInflate, MatchesAtTheStreamsFirstByte)
{
    const std::size_t befores[] = {1, 2, 7, 8, 9, 257, 1023, 1024, 1025, 2000, 4096, 32767, 32768};
    for (const std::size_t before : befores)
        for (const bool too_far : {false, true}) {
            const auto distance = static_cast<unsigned>(before + (too_far ? 1 : 0));
            if (distance > 32768)
                continue;
            BitWriter w;
            FixedHeader(w, true);
            Codes::Fixed().Literals(w, RandomBytes(before, static_cast<std::uint32_t>(before)));
            Codes::Fixed().Match(w, 258, distance);
            Codes::Fixed().EndOfBlock(w);
            const std::string label = std::to_string(before) + " bytes, then distance " + std::to_string(distance);
            EXPECT_EQ(ExpectAgreesWithZlib(w.Take(), too_far ? Strict::MayLeave : Strict::MustEnd, label),
                      too_far ? Ending::Error : Ending::End)
                << label;
        }
}

// Matches that reach back over many Run calls, into the decoder's own history.
TEST(StrictInflate, MatchesReachingFarBack)
{
    const Bytes block = RandomBytes(32768, 21);
    const struct {
        const char* name;
        std::function<Bytes()> build;
    } cases[] = {
        {"random 30000 bytes five times, level 1", [] { return Deflate(Repeated(RandomBytes(30000, 22), 5), 1); }},
        {"random 30000 bytes five times, level 9", [] { return Deflate(Repeated(RandomBytes(30000, 22), 5), 9); }},
        {"log 40 KiB four times", [] { return Deflate(Repeated(LogText(40960, 23), 4), 6); }},
        {"32768 literals, then matches 32768 back",
         [&] {
             BitWriter w;
             FixedHeader(w, true);
             Codes::Fixed().Literals(w, block);
             for (int i = 0; i < 200; ++i)
                 Codes::Fixed().Match(w, 258 - i % 7, 32768);
             Codes::Fixed().EndOfBlock(w);
             return w.Take();
         }},
        {"a stored block, then matches 32768 back into it",
         [&] {
             BitWriter w;
             w.StoredBlock(false, block);
             FixedHeader(w, true);
             for (unsigned i = 0; i < 300; ++i)
                 Codes::Fixed().Match(w, 3 + i % 256, 32768 - i * 97);
             Codes::Fixed().EndOfBlock(w);
             return w.Take();
         }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpectAgreesWithZlib(c.build(), Strict::MustEnd, c.name), Ending::End) << c.name;
}

// Every prefix of a stream with stored, fixed, dynamic and empty blocks.
TEST(StrictInflate, StreamsCutShortAtEveryLength)
{
    const Bytes stream = MixedBlocks(3000);
    for (std::size_t size = 0; size <= stream.size(); ++size) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
        const bool whole = size == stream.size();
        const std::string label = "cut to " + std::to_string(size) + " of " + std::to_string(stream.size());
        EXPECT_EQ(ExpectAgreesWithZlib(cut, whole ? Strict::MustEnd : Strict::MayLeave, label),
                  whole ? Ending::End : Ending::CutShort)
            << label;
        if (HasFailure())
            return;
    }
}

// Valid streams of every kind with random damage: flipped bits, overwritten
// bytes (often in the block headers, where the codes are), random bytes in
// place of the rest, cuts. KIVO_DIFF_ROUNDS raises the count for a long run.
TEST(StrictInflate, MutatedStreams)
{
    const char* env = std::getenv("KIVO_DIFF_ROUNDS");
    const long rounds = env != nullptr ? std::atol(env) : 5000;
    const Bytes bases[] = {
        Deflate(LogText(6000, 31), 6),
        Deflate(LogText(3000, 32), 6, Z_FIXED),
        Deflate(RandomBytes(2000, 33), 0),
        Deflate(RandomBytes(3000, 34), 6),
        Deflate(SkewedBytes(8000, 35), 9, Z_HUFFMAN_ONLY),
        Deflate(SkewedBytes(8000, 36), 6),
        Deflate(LogText(4000, 37), 1, Z_RLE),
        MixedBlocks(1500),
        DeepCodesStream(),
    };
    std::mt19937 rng(4242);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (long round = 0; round < rounds; ++round) {
        const std::size_t base = below(std::size(bases));
        Bytes stream = bases[base];
        // Half the damage lands in the first bytes, where the first block's header is.
        const auto position = [&] {
            return below(2) == 0 ? below(std::min<std::size_t>(stream.size(), 48)) : below(stream.size());
        };
        switch (below(4)) {
        case 0:
            for (std::size_t flips = 1 + below(4); flips > 0; --flips)
                stream[position()] ^= static_cast<std::uint8_t>(1u << below(8));
            break;
        case 1:
            for (std::size_t bytes = 1 + below(3); bytes > 0; --bytes)
                stream[position()] = static_cast<std::uint8_t>(rng());
            break;
        case 2: {
            // Random bytes from here on: random symbols, often under a valid header.
            const std::size_t keep = position();
            for (std::size_t i = keep; i < stream.size(); ++i)
                stream[i] = static_cast<std::uint8_t>(rng());
            break;
        }
        default:
            stream[position()] ^= static_cast<std::uint8_t>(1u << below(8));
            stream.resize(below(stream.size() + 1));
            break;
        }
        ExpectAgreesWithZlib(stream, Strict::MayLeave,
                             "round " + std::to_string(round) + ", base " + std::to_string(base));
        if (HasFailure())
            return;
    }
}

// ---------------------------------------------------------------------------
// The edges of the fast loop: it runs only while a round can neither run out
// of input nor of room, copies matches in whole words and takes two literals
// from one entry; for a block with many matches it decodes literals as
// matches from nowhere. Everywhere else the careful loop decodes symbol by
// symbol. Each case runs through both of the fast loop's ways.

// A dynamic code whose length codes take half the code space, as in text
// where matches are common: the fast loop then decodes every round alike,
// literal or match. The fixed code's length codes take a fifth, and blocks
// of it take runs of literals in a row.
const Codes& MatchHeavyCodes()
{
    static const Codes codes = [] {
        // In units of 2^-9 of the code space: 256 literals of 9 bits take 256;
        // symbols 256-285 of 6 bits (8 each) and two of them of 5 bits (16)
        // the other 256.
        std::vector<std::uint8_t> litlen(286, 9);
        std::fill(litlen.begin() + 256, litlen.end(), 6);
        litlen[257] = litlen[258] = 5;
        // Distance codes 0-11 of 1 to 12 bits, and 12-17 (distances up to
        // 512), 21 (up to 3072) and 24 (up to 6144) of 15 bits: deeper than
        // the distance root, so links and subtables are used.
        std::vector<std::uint8_t> dist(25, 0);
        for (unsigned code = 0; code <= 11; ++code)
            dist[code] = static_cast<std::uint8_t>(code + 1);
        for (const unsigned code : {12u, 13u, 14u, 15u, 16u, 17u, 21u, 24u})
            dist[code] = 15;
        return Codes(litlen, dist);
    }();
    return codes;
}

// Literals and matches through one code: `matches` as (length, distance)
// after `before` random literals, then `after` literals, so the matches are
// decoded by the fast loop when `after` is large and by the careful loop
// near the input's end when it is small.
enum class Code { Fixed, MatchHeavy };
const Code kCodes[] = {Code::Fixed, Code::MatchHeavy};
const char* Name(Code code) { return code == Code::Fixed ? "fixed code" : "match-heavy dynamic code"; }

Bytes Matches(Code code, std::size_t before, const std::vector<std::pair<unsigned, unsigned>>& matches,
              std::size_t after)
{
    const Codes& codes = code == Code::Fixed ? Codes::Fixed() : MatchHeavyCodes();
    BitWriter w;
    if (code == Code::Fixed)
        FixedHeader(w, true);
    else
        DynamicHeader(w, true, codes);
    codes.Literals(w, RandomBytes(before, 51));
    for (const auto& [length, distance] : matches)
        codes.Match(w, length, distance);
    codes.Literals(w, LogText(after, 52));
    codes.EndOfBlock(w);
    return w.Take();
}

// Matches whose source overlaps their own output (distance below the
// length), over the distances where the copy changes its way (1, 2-7 by a
// pattern, 8-15 by words, 16 and more by pairs of words) and lengths around
// the word sizes, in the fast loop and near the input's end.
TEST(StrictInflateEdges, ShortDistancesOverlappingTheirOutput)
{
    const unsigned lengths[] = {3, 4, 5, 7, 8, 9, 13, 15, 16, 17, 24, 31, 32, 33, 47, 48, 49, 100, 257, 258};
    for (const Code code : kCodes)
        for (unsigned distance = 1; distance <= 34; ++distance)
            for (const std::size_t after : {std::size_t{0}, std::size_t{2000}}) {
                std::vector<std::pair<unsigned, unsigned>> matches;
                for (const unsigned length : lengths)
                    matches.emplace_back(length, distance);
                const std::string label = std::string(Name(code)) + ", distance " + std::to_string(distance) + ", " +
                                          std::to_string(after) + " literals after";
                EXPECT_EQ(ExpectAgreesWithZlib(Matches(code, 40, matches, after), Strict::MustEnd, label), Ending::End)
                    << label;
            }
}

// Every room size across the fast loop's margin (a whole match and what its
// copy writes past it) and a little beyond, on a stream of matches of every
// kind: somewhere a match or a literal pair ends exactly at the room's end,
// and somewhere it is one byte too long for it.
TEST(StrictInflateEdges, EveryRoomSizeAcrossTheFastLoopsMargin)
{
    std::vector<std::pair<unsigned, unsigned>> matches;
    for (unsigned i = 0; i < 120; ++i)
        matches.emplace_back(3 + (i * 37) % 256, 1 + (i * 53) % 300);
    const Bytes streams[] = {Matches(Code::Fixed, 400, matches, 3000), Matches(Code::MatchHeavy, 400, matches, 3000),
                             Deflate(LogText(60000, 53), 6)};
    for (std::size_t s = 0; s < std::size(streams); ++s)
        for (std::size_t room = StrictInflater::kMinRoom; room <= StrictInflater::kMinRoom + 300; ++room) {
            const std::vector<std::size_t> schedule[] = {{room}};
            const std::string label = "stream " + std::to_string(s) + ", room " + std::to_string(room);
            ExpectAgreesWithZlib(streams[s], Strict::MustEnd, label, schedule);
            if (HasFailure())
                return;
        }
}

// A match that ends exactly at the room's end, one byte before it and one
// byte past it, for short and long distances: the careful loop either
// copies it whole, exactly, or leaves it for the next Run.
TEST(StrictInflateEdges, MatchEndingAtTheRoomsEnd)
{
    constexpr std::size_t kBefore = 2000;
    for (const Code code : kCodes)
        for (const unsigned distance : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 300u, 2000u})
            for (const unsigned length : {3u, 8u, 16u, 100u, 258u})
                for (const int offset : {-1, 0, 1}) {
                    const std::size_t room = kBefore + length + static_cast<std::size_t>(offset + 1) - 1;
                    const std::vector<std::size_t> schedule[] = {{room, StrictInflater::kMinRoom}};
                    const std::string label = std::string(Name(code)) + ", distance " + std::to_string(distance) +
                                              ", length " + std::to_string(length) + ", room " + std::to_string(room);
                    EXPECT_EQ(ExpectAgreesWithZlib(Matches(code, kBefore, {{length, distance}, {length, distance}}, 500),
                                                   Strict::MustEnd, label, schedule),
                              Ending::End)
                        << label;
                }
}

// Matches reaching back past the start of the Run's room into the kept
// history: wholly, and partly with the rest from the new output, with
// distances below and above the length. The first Run ends right before
// the matches, or a few bytes into them.
TEST(StrictInflateEdges, MatchesStraddlingTheKeptHistory)
{
    constexpr std::size_t kBefore = 5000;
    std::vector<std::pair<unsigned, unsigned>> matches;
    for (const unsigned distance : {1u, 2u, 5u, 8u, 9u, 100u, 257u, 258u, 259u, 4999u, 5000u})
        matches.emplace_back(258, distance);
    for (const Code code : kCodes) {
        const Bytes stream = Matches(code, kBefore, matches, 100);
        for (const std::size_t first_room : {kBefore, kBefore + 1, kBefore + 7, kBefore + 200})
            for (const std::size_t next_room : {StrictInflater::kMinRoom, std::size_t{1031}, std::size_t{70000}}) {
                const std::vector<std::size_t> schedule[] = {{first_room, next_room}};
                const std::string label = std::string(Name(code)) + ", first room " + std::to_string(first_room) +
                                          ", then " + std::to_string(next_room);
                EXPECT_EQ(ExpectAgreesWithZlib(stream, Strict::MustEnd, label, schedule), Ending::End) << label;
            }
    }
}

// The last bits of the input: streams whose final symbol ends anywhere in
// the last byte, whole and cut by a byte, so the end of block is read from
// the input's very last bits or from bits that are not there. The dynamic
// stream is long enough for its literal/length entries to hold pairs, whose
// second literal may then fall past the input's end.
TEST(StrictInflateEdges, TheLastBitsOfTheInput)
{
    for (std::size_t literals = 0; literals < 24; ++literals) {
        BitWriter w;
        FixedHeader(w, true);
        Codes::Fixed().Literals(w, LogText(literals, 54));
        Codes::Fixed().Match(w, 3, 1 + static_cast<unsigned>(literals == 0 ? 0 : literals - 1));
        Codes::Fixed().EndOfBlock(w);
        const Bytes stream = literals == 0 ? Bytes{} : w.Take();
        if (stream.empty())
            continue;
        const std::string label = std::to_string(literals) + " literals and a match";
        EXPECT_EQ(ExpectAgreesWithZlib(stream, Strict::MustEnd, label), Ending::End) << label;
        const Bytes cut(stream.begin(), stream.end() - 1);
        EXPECT_EQ(ExpectAgreesWithZlib(cut, Strict::MayLeave, label + ", cut"), Ending::CutShort) << label;
    }
    const Bytes paired = Deflate(LogText(80000, 55), 6);
    ASSERT_GT(paired.size(), std::size_t{8} << 10) << "long enough for literal pairs";
    for (std::size_t size = paired.size() - 80; size <= paired.size(); ++size) {
        const Bytes cut(paired.begin(), paired.begin() + static_cast<std::ptrdiff_t>(size));
        const bool whole = size == paired.size();
        const std::string label = "paired stream cut to " + std::to_string(size);
        EXPECT_EQ(ExpectAgreesWithZlib(cut, whole ? Strict::MustEnd : Strict::MayLeave, label),
                  whole ? Ending::End : Ending::CutShort)
            << label;
    }
}

// Literal pairs where the code makes them odd: the shortest codes (one and
// two bits, so a root entry holds a pair of very different lengths), codes
// whose pairs just fit the root or just miss it, and codes too long for the
// root, whose literals come from subtables and are never paired. Each code
// is used by a stream long enough for its pairs to be built.
TEST(StrictInflateEdges, LiteralPairsOfEveryShape)
{
    std::mt19937 rng(56);
    for (const unsigned shortest : {1u, 2u, 4u, 5u, 6u}) {
        // A complete code: 2^shortest - 1 literals of `shortest` bits, then
        // one literal of each length up to 14 bits, each leaving half of the
        // space still free, and the end of block and length 3 in the last
        // two 15-bit codes.
        std::vector<std::uint8_t> litlen(258, 0);
        unsigned symbol = 0;
        for (; symbol + 1 < (1u << shortest); ++symbol)
            litlen[symbol] = static_cast<std::uint8_t>(shortest);
        for (unsigned len = shortest + 1; len <= 14; ++len, ++symbol)
            litlen[symbol] = static_cast<std::uint8_t>(len);
        litlen[256] = litlen[257] = 15;
        const unsigned left = 2;  // symbols below `symbol` are the literals in use
        const Codes codes(litlen, {1, 1});
        // Literals drawn mostly from the short codes, so pairs are common.
        std::geometric_distribution<unsigned> pick(0.45);
        Bytes text;
        for (int i = 0; i < 90000; ++i)
            text.push_back(static_cast<std::uint8_t>(std::min(pick(rng), symbol + left - 3)));
        BitWriter w;
        DynamicHeader(w, true, codes);
        codes.Literals(w, text);
        codes.Match(w, 3, 2);
        codes.EndOfBlock(w);
        const Bytes stream = w.Take();
        const std::string label = "shortest literal code " + std::to_string(shortest) + " bits";
        ASSERT_GT(stream.size(), std::size_t{8} << 10) << label;
        EXPECT_EQ(ExpectAgreesWithZlib(stream, Strict::MustEnd, label), Ending::End) << label;
    }
}

}  // namespace
}  // namespace kivo::test
