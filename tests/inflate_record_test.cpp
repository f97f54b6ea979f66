// Record inflation: pass sizes and result codes on hand-built streams, checked against the plain algorithm.
#include "decode/inflate_record.h"
#include "tests/support/oracle.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

namespace kivo::test {
namespace {

// Feeds a payload in pieces of a fixed size, to show that how the input
// arrives never changes what comes out.
class PieceFeed final : public PayloadFeed {
public:
    // The feed keeps a reference to the payload, not a copy, so the payload must outlive the feed.
    // The piece size must be at least 1, since zero would return empty spans without ever moving
    // on.
    PieceFeed(const Bytes& payload, std::size_t piece) : payload_(payload), piece_(piece) {}
    std::span<const std::uint8_t> Next() override
    {
        // The last piece may be shorter, and once the payload is used up take is 0, so each
        // further call returns an empty span. A 12-byte payload in pieces of 5 comes out as 5, 5,
        // 2 and then 0 bytes.
        const std::size_t take = std::min(piece_, payload_.size() - at_);
        const std::span<const std::uint8_t> piece(payload_.data() + at_, take);
        at_ += take;
        return piece;
    }

private:
    const Bytes& payload_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// The first block is valid and not marked final, so the decoder must go on to the reserved block
// and fails only after stored_bytes good bytes.
Bytes StoredThenReservedBlock(std::size_t stored_bytes)
{
    BitWriter w;
    w.StoredBlock(false, LogText(stored_bytes));
    w.Bits(1, 1);  // BFINAL
    w.Bits(3, 2);  // BTYPE 11: reserved, an error wherever it appears
    return w.Take();
}

// Works on its own copy of the stream. The length kept must not exceed the stream's, because
// resize would then pad with zero bytes instead of cutting.
Bytes CutShort(Bytes stream, std::size_t keep)
{
    stream.resize(keep);
    return stream;
}

Bytes WithTail(Bytes stream, const Bytes& tail)
{
    stream.insert(stream.end(), tail.begin(), tail.end());
    return stream;
}

// A whole, valid stream that holds nothing but an end-of-block code, so it ends without any
// output.
Bytes EmptyFinalFixedBlock()
{
    BitWriter w;
    FixedHeader(w, true);
    Codes::Fixed().EndOfBlock(w);
    return w.Take();
}

// Copies 3 bytes from 1 byte back while nothing has been written yet, which makes the distance
// invalid.
Bytes MatchBeforeAnyOutput()
{
    BitWriter w;
    FixedHeader(w, true);
    Codes::Fixed().Match(w, 3, 1);  // reaching before the first byte
    Codes::Fixed().EndOfBlock(w);
    return w.Take();
}

// Stored data is not compressed, so cut positions can be counted exactly: 5 header bytes, then the
// data. Cutting at 5 + 2601 leaves 2601 bytes of output.
Bytes StoredFinal(std::size_t size)
{
    BitWriter w;
    w.StoredBlock(true, LogText(size));
    return w.Take();
}

struct Case {
    const char* name;
    Bytes payload;
    // The size of each write the sink should see, in order.
    std::vector<std::size_t> writes;
    int code;
};

std::vector<Case> Cases()
{
    const Bytes gzip = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x03, 0x00};
    // Output goes out in passes of 1024 bytes, and the code depends on how the last pass ends.
    // 2500 bytes end in a short pass of 452 and give Z_OK, while 1024, 2048 or 0 bytes leave
    // nothing for a last pass and give Z_ERRNO. Invalid data loses the pass it falls in: after
    // 3000 stored bytes two passes are written and the remaining 952 bytes are dropped.
    return {
        {"empty payload", {}, {}, Z_ERRNO},
        {"three bytes", writer::DeflateRaw("abc"), {3}, Z_OK},
        {"2500 bytes", writer::DeflateRaw(LogText(2500)), {1024, 1024, 452}, Z_OK},
        {"exactly 1024 bytes", writer::DeflateRaw(LogText(1024)), {1024}, Z_ERRNO},
        {"exactly 2048 bytes", writer::DeflateRaw(LogText(2048)), {1024, 1024}, Z_ERRNO},
        {"stored, exactly 1024 bytes", StoredFinal(1024), {1024}, Z_ERRNO},
        {"empty final block", EmptyFinalFixedBlock(), {}, Z_ERRNO},
        {"bad block after 3000 stored bytes", StoredThenReservedBlock(3000), {1024, 1024}, Z_DATA_ERROR},
        // zlib reads the next block header with the output space already
        // full, so the whole first pass is lost with the error.
        {"bad block right after 1024 stored bytes", StoredThenReservedBlock(1024), {}, Z_DATA_ERROR},
        {"bad block right after 2048 stored bytes", StoredThenReservedBlock(2048), {1024}, Z_DATA_ERROR},
        {"bad block after 1023 stored bytes", StoredThenReservedBlock(1023), {}, Z_DATA_ERROR},
        {"stream cut after 2601 bytes", CutShort(StoredFinal(3000), 5 + 2601), {1024, 1024, 553}, Z_DATA_ERROR},
        {"stream cut after 2048 bytes", CutShort(StoredFinal(3000), 5 + 2048), {1024, 1024}, Z_ERRNO},
        {"stream cut inside its header", CutShort(StoredFinal(3000), 3), {}, Z_ERRNO},
        {"extra bytes after the stream", WithTail(writer::DeflateRaw("abc"), Text("garbage!")), {3}, Z_OK},
        {"match before any output", MatchBeforeAnyOutput(), {}, Z_DATA_ERROR},
        {"gzip wrapper", gzip, {}, Z_DATA_ERROR},
    };
}

TEST(InflateRecord, PassSizesAndCodes)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes oracle_bytes;
        const OracleRecord oracle = OracleInflate(c.payload.data(), c.payload.size(), oracle_bytes);
        // The table is checked against the plain algorithm first, so a wrong expectation shows up
        // apart from a fault in InflatePayload.
        EXPECT_EQ(oracle.writes, c.writes) << "the plain algorithm disagrees with the expected table";
        EXPECT_EQ(oracle.code, c.code);

        // The first size exceeds every payload, so all input arrives at once, while 1 splits
        // everything that can be split. For a single stored block, 5 delivers the header alone and
        // 1029 delivers the header with exactly one full pass of data.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{2}, std::size_t{7},
                                        std::size_t{5}, std::size_t{1029}}) {
            SCOPED_TRACE(piece);
            PieceFeed feed(c.payload, piece);
            RecordingSink sink;
            const InflateOutcome outcome = InflatePayload(feed, sink);
            EXPECT_EQ(sink.writes, c.writes);
            EXPECT_EQ(ZlibCode(outcome), c.code);
            EXPECT_EQ(sink.bytes, oracle_bytes);
            EXPECT_EQ(outcome.bytes, sink.bytes.size());
        }
    }
}

TEST(InflateRecord, OutcomeTellsDamageFromBoundaries)
{
    struct Expect {
        Bytes payload;
        bool stream_ended;
        bool data_error;
    };
    // Z_ERRNO covers whole, empty and cut streams alike, so the ending has to tell them apart.
    // Rows with both flags false expect neither StreamEnd nor DataError.
    const Expect table[] = {
        {writer::DeflateRaw(LogText(1024)), true, false},        // Z_ERRNO, yet the stream is whole
        {EmptyFinalFixedBlock(), true, false},                   // Z_ERRNO, yet the stream is whole
        {{}, false, false},                                      // nothing to inflate
        {CutShort(StoredFinal(3000), 100), false, false},        // cut short
        {StoredThenReservedBlock(3000), false, true},            // invalid data
    };
    for (const Expect& e : table) {
        PieceFeed feed(e.payload, 64);
        RecordingSink sink;
        const InflateOutcome outcome = InflatePayload(feed, sink);
        EXPECT_EQ(outcome.ending == InflateEnding::StreamEnd, e.stream_ended);
        EXPECT_EQ(outcome.ending == InflateEnding::DataError, e.data_error);
    }
}

TEST(InflateRecord, RefusedWriteStopsTheRecord)
{
    const Bytes payload = writer::DeflateRaw(LogText(5000));
    PieceFeed feed(payload, payload.size());
    RecordingSink sink;
    sink.fail = true;
    const InflateOutcome outcome = InflatePayload(feed, sink);
    EXPECT_EQ(ZlibCode(outcome), Z_ERRNO);
    EXPECT_EQ(outcome.ending, InflateEnding::WriteFailed);
    EXPECT_EQ(outcome.write_error, EIO);
    // The refused pass must not be counted as written.
    EXPECT_EQ(outcome.bytes, 0u);
}

TEST(InflateRecord, WritesToACStream)
{
    const Bytes text = LogText(2500);
    const Bytes payload = writer::DeflateRaw(text);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(InflateRecord(payload.data(), static_cast<std::uint32_t>(payload.size()), out), Z_OK);
    std::rewind(out);
    // Ten spare bytes let fread return more than the expected size if too much was written. They
    // are cut off again before the contents are compared.
    Bytes back(text.size() + 10);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), out), text.size());
    back.resize(text.size());
    EXPECT_EQ(back, text);
    std::fclose(out);

    EXPECT_EQ(InflateRecord(payload.data(), static_cast<std::uint32_t>(payload.size()), nullptr), Z_ERRNO);
}

}  // namespace
}  // namespace kivo::test
