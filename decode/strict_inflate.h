// A fast decoder for well-formed raw deflate streams; whatever it is not sure of, it leaves to zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo {

// Decodes a raw deflate stream held whole in memory, in output steps of any
// size, about twice as fast as zlib. It takes only the well-formed part of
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

    // A lookup table entry: what `bits` bits of input mean.
    struct Entry {
        std::uint16_t value;  // literal byte, base of a length or distance, or a subtable's offset
        std::uint8_t bits;    // bits the entry consumes (for a subtable link: the root bits)
        std::uint8_t kind;    // one of the kinds in strict_inflate.cpp
    };

    static constexpr unsigned kLitLenRootBits = 10;
    static constexpr unsigned kDistRootBits = 8;
    // A complete code of up to 288 symbols with a 10-bit root needs at most
    // 1536 subtable entries (a subtable of 2^s entries holds at least s + 1
    // codes, and s is at most 5); 30 distance codes with an 8-bit root at most 512.
    static constexpr std::size_t kLitLenTableSize = (std::size_t{1} << kLitLenRootBits) + 1536;
    static constexpr std::size_t kDistTableSize = (std::size_t{1} << kDistRootBits) + 512;
    static constexpr std::size_t kWindowSize = 32768;

private:
    enum class Where : std::uint8_t { BlockHeader, StoredCopy, Huffman, Done };

    // Bit reading: bits are taken from the low end of `bitbuf_`.
    void Refill();
    bool ReadBits(unsigned count, std::uint32_t& value);
    bool PastEnd() const { return bit_count_ < 8 * padded_bytes_; }

    bool ReadBlockHeader();
    bool StartStored();
    bool ReadDynamicTables();
    template <bool kNearInputEnd>
    Status DecodeHuffman(std::uint8_t*& out, std::uint8_t* out_begin, std::uint8_t* out_end);
    bool CopyFromHistory(std::uint8_t*& out, std::uint8_t* out_begin, std::uint32_t length, std::uint32_t distance);
    void KeepHistory(const std::uint8_t* out_begin, std::size_t produced);

    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* in_end_ = nullptr;
    std::uint64_t bitbuf_ = 0;
    unsigned bit_count_ = 0;
    // Zero bytes put in the bit buffer past the input's end. Consuming into
    // them means the stream needs bytes that are not there.
    unsigned padded_bytes_ = 0;

    Where where_ = Where::BlockHeader;
    bool final_block_ = false;
    std::uint32_t stored_left_ = 0;
    std::uint64_t total_out_ = 0;  // bytes given out before the current Run
    const Entry* litlen_ = nullptr;
    const Entry* dist_ = nullptr;
    unsigned litlen_bits_ = kLitLenRootBits;  // root widths of the tables in use
    unsigned dist_bits_ = kDistRootBits;

    Entry litlen_table_[kLitLenTableSize];
    Entry dist_table_[kDistTableSize];
    std::uint8_t window_[kWindowSize];
};

}  // namespace kivo
