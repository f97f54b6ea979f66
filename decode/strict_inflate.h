// A fast decoder for well-formed raw deflate streams; whatever it is not sure of, it leaves to zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo {

// The most subtable entries a complete Huffman code of `symbols` codes, none
// longer than `max_bits`, can need with a root of `root_bits`. The codes
// sharing a subtable's prefix form a complete code of their own, so a
// subtable of 2^s entries holds at least s + 1 of them: at most 2^s / (s + 1)
// entries per code, the most for the widest subtable, s = max_bits - root_bits.
constexpr std::size_t SubtableBound(std::size_t symbols, unsigned root_bits, unsigned max_bits)
{
    const unsigned widest = max_bits - root_bits;
    return (symbols * (std::size_t{1} << widest) + widest) / (widest + 1);
}

// Decodes a raw deflate stream held whole in memory, in output steps of any
// size, several times as fast as zlib. It takes only the well-formed part of
// deflate: complete Huffman codes, symbols and distances that exist, length
// fields that match, and only bits that are present. On such a stream zlib
// decodes exactly the same bytes, so this decoder's output can stand in for
// zlib's. On anything else (damage, a stream cut short, the incomplete codes
// zlib tolerates) it declines at the first symbol it does not take; the bytes
// it produced up to there are then the first bytes zlib produces too, so
// zlib can take over from the stream's start and drop that many bytes.
class StrictInflater {
public:
    enum class Status {
        StreamEnd,   // the final block ended; every byte is out
        OutputFull,  // call Run again with fresh room to go on
        Declined,    // leave the rest of the stream to zlib
    };

    // Less room than this and Run may return OutputFull without progress.
    static constexpr std::size_t kMinRoom = 1024;

    // Starts on a new stream. `input` must outlive the decoding.
    void Start(std::span<const std::uint8_t> input);

    // Decodes into out[0, room); `produced` tells how many bytes it wrote.
    // After OutputFull, the bytes given out earlier may be gone: the decoder
    // keeps the history it needs itself.
    Status Run(std::uint8_t* out, std::size_t room, std::size_t& produced);

    // A lookup table entry: what the next bits of input mean. The layout of
    // its fields is in strict_inflate.cpp.
    using Entry = std::uint32_t;

    static constexpr unsigned kMaxCodeBits = 15;
    static constexpr unsigned kLitLenSymbols = 288;   // as many as the fixed code has
    static constexpr unsigned kDistSymbols = 32;      // as many as the fixed code has
    static constexpr unsigned kDistSymbolsDeclared = 30;  // the most a dynamic block may declare

    // Root widths of the first-level tables; longer codes go on in subtables.
    static constexpr unsigned kLitLenRootBits = 11;
    static constexpr unsigned kDistRootBits = 8;

    static constexpr std::size_t kLitLenTableSize =
        (std::size_t{1} << kLitLenRootBits) + SubtableBound(kLitLenSymbols, kLitLenRootBits, kMaxCodeBits);
    static constexpr std::size_t kDistTableSize =
        (std::size_t{1} << kDistRootBits) + SubtableBound(kDistSymbolsDeclared, kDistRootBits, kMaxCodeBits);
    static constexpr std::size_t kWindowSize = 32768;

private:
    enum class Where : std::uint8_t { BlockHeader, StoredCopy, Huffman, Done };

    // How a stretch of Huffman decoding stopped.
    enum class Step : std::uint8_t {
        Going,       // the other loop is to go on: the fast loop's margins ran out, or are back
        EndOfBlock,  // the block's end-of-block symbol was read
        OutputFull,  // the next symbol does not fit in the room left
        Declined,    // a symbol this decoder does not take
    };

    // Bit reading: bits are taken from the low end of `bitbuf_`.
    void Refill();
    bool ReadBits(unsigned count, std::uint32_t& value);
    bool PastEnd() const { return bit_count_ < 8 * padded_bytes_; }

    bool ReadBlockHeader();
    bool StartStored();
    bool ReadDynamicTables();
    bool FastMargins(const std::uint8_t* out, const std::uint8_t* out_end) const;
    Step DecodeFast(std::uint8_t*& out, std::uint8_t* out_begin, std::uint8_t* out_end);
    // The fast loop's body, compiled twice: for any processor, and with the
    // shift instructions of BMI2 for one that has them.
    template <bool kBmi2, bool kEveryRoundAlike>
    Step DecodeFastBody(std::uint8_t*& out, std::uint8_t* out_begin, std::uint8_t* out_end);
    Step DecodeFastBmi2(std::uint8_t*& out, std::uint8_t* out_begin, std::uint8_t* out_end);
    Step DecodeCarefully(std::uint8_t*& out, std::uint8_t* out_begin, std::uint8_t* out_end);
    bool CopyFromHistory(std::uint8_t* out, const std::uint8_t* out_begin, std::uint32_t length,
                         std::uint32_t distance) const;
    void KeepHistory(const std::uint8_t* out_begin, std::size_t produced);

    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* in_end_ = nullptr;
    std::uint64_t bitbuf_ = 0;
    unsigned bit_count_ = 0;
    // Zero bytes put in the bit buffer past the input's end. Consuming into
    // them means the stream needs bytes that are not there.
    unsigned padded_bytes_ = 0;

    bool bmi2_ = false;  // the processor has BMI2
    bool every_round_alike_ = false;  // the fast loop's way for the block at hand: see ReadDynamicTables
    Where where_ = Where::BlockHeader;
    bool final_block_ = false;
    std::uint32_t stored_left_ = 0;
    std::uint64_t total_out_ = 0;  // bytes given out before the current Run
    const Entry* litlen_ = nullptr;
    const Entry* dist_ = nullptr;
    unsigned litlen_bits_ = kLitLenRootBits;  // root widths of the tables in use
    unsigned dist_bits_ = kDistRootBits;

    // Zeroed once, so that building a table never reads an entry that was
    // never written.
    Entry litlen_table_[kLitLenTableSize] = {};
    Entry dist_table_[kDistTableSize] = {};
    std::uint8_t window_[kWindowSize];
};

}  // namespace kivo
