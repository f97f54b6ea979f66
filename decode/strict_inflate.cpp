// Table-driven deflate decoding with a 64-bit bit buffer; declines every stream zlib might treat differently.
#include "decode/strict_inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kivo {
namespace {

using Entry = StrictInflater::Entry;

// Entry kinds. Lengths and distances store their count of extra bits as the
// kind, 0 to 13, so the common case needs no second field.
constexpr std::uint8_t kLiteral = 64;
constexpr std::uint8_t kEndOfBlock = 65;
constexpr std::uint8_t kInvalid = 66;  // symbols 286, 287 and distances 30, 31 of the fixed code
constexpr std::uint8_t kLink = 128;    // a subtable; the low bits are its index bits

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenSymbols = 288;
constexpr unsigned kDistSymbols = 32;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kCodeLengthRootBits = 7;

// Largest output of one symbol (a match of 258 bytes) plus what the word
// copies may write past its end.
constexpr std::size_t kSymbolRoom = 258 + 16;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code length code's lengths.
constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

// What each symbol means, for the three kinds of code.
struct SymbolEntries {
    Entry litlen[kLitLenSymbols];
    Entry dist[kDistSymbols];
    Entry code_length[kCodeLengthSymbols];

    constexpr SymbolEntries() : litlen(), dist(), code_length()
    {
        for (unsigned s = 0; s < kLitLenSymbols; ++s) {
            if (s < 256)
                litlen[s] = {static_cast<std::uint16_t>(s), 0, kLiteral};
            else if (s == 256)
                litlen[s] = {0, 0, kEndOfBlock};
            else if (s >= 286)
                litlen[s] = {0, 0, kInvalid};
            else
                litlen[s] = {kLengthBase[s - 257], 0, kLengthExtra[s - 257]};
        }
        for (unsigned s = 0; s < kDistSymbols; ++s)
            dist[s] = s >= 30 ? Entry{0, 0, kInvalid} : Entry{kDistBase[s], 0, kDistExtra[s]};
        for (unsigned s = 0; s < kCodeLengthSymbols; ++s)
            code_length[s] = {static_cast<std::uint16_t>(s), 0, 0};
    }
};
constexpr SymbolEntries kSymbolEntries;

// Bit reversal of a byte: deflate sends Huffman codes starting from their
// most significant bit, and the bit buffer hands out the first bit lowest.
struct ByteReversal {
    std::uint8_t of[256];
    constexpr ByteReversal() : of()
    {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned i = 0; i < 8; ++i)
                of[b] |= static_cast<std::uint8_t>(((b >> i) & 1) << (7 - i));
    }
};
constexpr ByteReversal kByteReversal;

std::uint32_t ReverseBits(std::uint32_t code, unsigned length)
{
    const std::uint32_t reversed16 = (std::uint32_t{kByteReversal.of[code & 0xff]} << 8) | kByteReversal.of[code >> 8];
    return reversed16 >> (16 - length);
}

// Builds the lookup for a canonical Huffman code given by `lengths`. Only a
// complete code is taken: an over-subscribed one is invalid, and the
// incomplete ones zlib accepts (a single code, no distance codes) are rare
// enough to leave to it. Every entry of a complete code's table is filled.
bool BuildTable(const std::uint8_t* lengths, unsigned symbols, unsigned& root_bits, Entry* table, std::size_t capacity,
                const Entry* symbol_entries)
{
    // Four interleaved tallies: one alone would make each increment wait
    // for the one before whenever neighbouring lengths are equal.
    unsigned tally[4][kMaxCodeBits + 1] = {};
    unsigned s = 0;
    for (; s + 4 <= symbols; s += 4) {
        ++tally[0][lengths[s]];
        ++tally[1][lengths[s + 1]];
        ++tally[2][lengths[s + 2]];
        ++tally[3][lengths[s + 3]];
    }
    for (; s < symbols; ++s)
        ++tally[0][lengths[s]];
    unsigned count[kMaxCodeBits + 1] = {};
    unsigned max_length = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        count[len] = tally[0][len] + tally[1][len] + tally[2][len] + tally[3][len];
        if (count[len] != 0)
            max_length = len;
    }
    std::int32_t left = 1;  // codes of the current length still unused
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left = 2 * left - static_cast<std::int32_t>(count[len]);
        if (left < 0)
            return false;
    }
    if (left != 0)
        return false;
    // A root no wider than the longest code: a smaller table to fill.
    root_bits = std::min(root_bits, max_length);

    // Symbols in canonical order (by length, then by symbol), with their codes.
    unsigned offset[kMaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len)
        offset[len + 1] = offset[len] + count[len];
    std::uint16_t sorted[kLitLenSymbols];
    for (unsigned symbol = 0; symbol < symbols; ++symbol)
        if (lengths[symbol] != 0)
            sorted[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    const unsigned used = offset[kMaxCodeBits];  // offset[len] now points past its length's symbols
    std::uint32_t codes[kLitLenSymbols];
    std::uint32_t code = 0;
    unsigned code_length = 0;
    for (unsigned i = 0; i < used; ++i) {
        const unsigned len = lengths[sorted[i]];
        code <<= len - code_length;
        code_length = len;
        codes[i] = code++;
    }

    const std::uint32_t root_mask = (1u << root_bits) - 1;
    std::size_t next_subtable = std::size_t{1} << root_bits;
    std::uint32_t subtable_prefix = ~0u;
    std::size_t subtable_at = 0;
    unsigned subtable_bits = 0;
    for (unsigned i = 0; i < used; ++i) {
        const unsigned len = lengths[sorted[i]];
        const std::uint32_t reversed = ReverseBits(codes[i], len);
        Entry entry = symbol_entries[sorted[i]];
        // A length or distance entry consumes its extra bits along with its
        // code, so the next lookup waits for one shift, not two.
        const unsigned extra = entry.kind <= 13 ? entry.kind : 0;
        if (len <= root_bits) {
            entry.bits = static_cast<std::uint8_t>(len + extra);
            for (std::uint32_t at = reversed; at <= root_mask; at += 1u << len)
                table[at] = entry;
            continue;
        }
        const std::uint32_t prefix = reversed & root_mask;
        if (prefix != subtable_prefix) {
            // Codes that share their first root bits sit together in canonical
            // order, longest last: the last one sizes the subtable.
            unsigned last = i;
            while (last + 1 < used && (codes[last + 1] >> (lengths[sorted[last + 1]] - root_bits)) ==
                                          (codes[i] >> (len - root_bits)))
                ++last;
            subtable_bits = lengths[sorted[last]] - root_bits;
            subtable_prefix = prefix;
            subtable_at = next_subtable;
            next_subtable += std::size_t{1} << subtable_bits;
            if (next_subtable > capacity)
                return false;
            table[prefix] = {static_cast<std::uint16_t>(subtable_at), static_cast<std::uint8_t>(root_bits),
                             static_cast<std::uint8_t>(kLink | subtable_bits)};
        }
        const unsigned sub_len = len - root_bits;
        entry.bits = static_cast<std::uint8_t>(sub_len + extra);
        for (std::uint32_t at = reversed >> root_bits; at < (1u << subtable_bits); at += 1u << sub_len)
            table[subtable_at + at] = entry;
    }
    return true;
}

struct FixedTables {
    Entry litlen[StrictInflater::kLitLenTableSize];
    Entry dist[StrictInflater::kDistTableSize];
    unsigned litlen_bits = StrictInflater::kLitLenRootBits;
    unsigned dist_bits = StrictInflater::kDistRootBits;

    FixedTables()
    {
        std::uint8_t lengths[kLitLenSymbols];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        BuildTable(lengths, kLitLenSymbols, litlen_bits, litlen, std::size(litlen), kSymbolEntries.litlen);
        std::fill(lengths, lengths + kDistSymbols, 5);
        BuildTable(lengths, kDistSymbols, dist_bits, dist, std::size(dist), kSymbolEntries.dist);
    }
};

const FixedTables& Fixed()
{
    static const FixedTables tables;
    return tables;
}

std::uint64_t LoadLittleEndian64(const std::uint8_t* at)
{
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i, value >>= 8)
            swapped = (swapped << 8) | (value & 0xff);
        value = swapped;
    }
    return value;
}

// Fills `bitbuf` to at least 56 bits, taken from the low end first. Bits
// above `bit_count` may hold the input's next bits already; OR-ing the same
// bits in again is harmless. Past the input's end it adds zero bytes and
// counts them in `padded`: consuming into them means the stream needs bytes
// that are not there. A caller that knows 8 bytes remain says so in
// `kEightBytesLeft`, and the check is left out.
template <bool kEightBytesLeft = false>
inline void RefillBits(const std::uint8_t*& in, const std::uint8_t* in_end, std::uint64_t& bitbuf, unsigned& bit_count,
                       unsigned& padded)
{
    if (kEightBytesLeft || in_end - in >= 8) {
        bitbuf |= LoadLittleEndian64(in) << bit_count;
        in += (63 - bit_count) >> 3;
        bit_count |= 56;
        return;
    }
    for (; bit_count <= 56; bit_count += 8) {
        if (in < in_end)
            bitbuf |= std::uint64_t{*in++} << bit_count;
        else
            ++padded;
    }
}

void Copy8(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 8); }

// Copies a match whose source lies in the output at hand. May write up to
// 15 bytes past the match's end.
inline void CopyMatch(std::uint8_t* out, std::uint32_t length, std::uint32_t distance)
{
    const std::uint8_t* from = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= 8) {
        do {
            Copy8(out, from);
            Copy8(out + 8, from + 8);
            out += 16;
            from += 16;
        } while (out < end);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else {
        do
            *out++ = *from++;
        while (out < end);
    }
}

}  // namespace

void StrictInflater::Start(std::span<const std::uint8_t> input)
{
    in_ = input.data();
    in_end_ = input.data() + input.size();
    bitbuf_ = 0;
    bit_count_ = 0;
    padded_bytes_ = 0;
    where_ = Where::BlockHeader;
    final_block_ = false;
    stored_left_ = 0;
    total_out_ = 0;
}

void StrictInflater::Refill() { RefillBits(in_, in_end_, bitbuf_, bit_count_, padded_bytes_); }

bool StrictInflater::ReadBits(unsigned count, std::uint32_t& value)
{
    if (bit_count_ < count)
        Refill();
    value = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t{1} << count) - 1));
    bitbuf_ >>= count;
    bit_count_ -= count;
    return !PastEnd();
}

bool StrictInflater::ReadBlockHeader()
{
    std::uint32_t header = 0;
    if (!ReadBits(3, header))
        return false;
    final_block_ = (header & 1) != 0;
    switch (header >> 1) {
    case 0:
        return StartStored();
    case 1:
        litlen_ = Fixed().litlen;
        dist_ = Fixed().dist;
        litlen_bits_ = Fixed().litlen_bits;
        dist_bits_ = Fixed().dist_bits;
        where_ = Where::Huffman;
        return true;
    case 2:
        return ReadDynamicTables();
    default:
        return false;  // block type 3 does not exist
    }
}

bool StrictInflater::StartStored()
{
    // The length fields start at the next byte. Whole bytes still in the bit
    // buffer are given back to the input, less the padding past its end.
    bitbuf_ >>= bit_count_ & 7;
    bit_count_ &= ~7u;
    const unsigned buffered = bit_count_ / 8;
    if (buffered < padded_bytes_)
        return false;
    in_ -= buffered - padded_bytes_;
    bitbuf_ = 0;
    bit_count_ = 0;
    padded_bytes_ = 0;
    if (in_end_ - in_ < 4)
        return false;
    const std::uint32_t length = in_[0] | (in_[1] << 8);
    const std::uint32_t complement = in_[2] | (in_[3] << 8);
    if (length != (~complement & 0xffff))
        return false;
    in_ += 4;
    stored_left_ = length;
    where_ = Where::StoredCopy;
    return true;
}

bool StrictInflater::ReadDynamicTables()
{
    std::uint32_t counts = 0;
    if (!ReadBits(14, counts))
        return false;
    const unsigned litlen_count = (counts & 31) + 257;
    const unsigned dist_count = ((counts >> 5) & 31) + 1;
    const unsigned code_length_count = (counts >> 10) + 4;
    if (litlen_count > 286 || dist_count > 30)
        return false;

    std::uint8_t code_length_lengths[kCodeLengthSymbols] = {};
    for (unsigned i = 0; i < code_length_count; ++i) {
        std::uint32_t len = 0;
        if (!ReadBits(3, len))
            return false;
        code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    Entry code_length_table[1u << kCodeLengthRootBits];
    unsigned code_length_bits = kCodeLengthRootBits;
    if (!BuildTable(code_length_lengths, kCodeLengthSymbols, code_length_bits, code_length_table,
                    std::size(code_length_table), kSymbolEntries.code_length))
        return false;

    // Literal/length and distance lengths are one sequence: a repeat may
    // run from one into the other, but not past the end.
    std::uint8_t lengths[286 + 30];
    const unsigned total = litlen_count + dist_count;
    for (unsigned have = 0; have < total;) {
        if (bit_count_ < 16)
            Refill();
        const Entry entry = code_length_table[bitbuf_ & ((1u << code_length_bits) - 1)];
        bitbuf_ >>= entry.bits;
        bit_count_ -= entry.bits;
        if (entry.value < 16) {
            lengths[have++] = static_cast<std::uint8_t>(entry.value);
            continue;
        }
        std::uint8_t repeated = 0;
        std::uint32_t times = 0;
        if (entry.value == 16) {
            if (have == 0)
                return false;
            repeated = lengths[have - 1];
            if (!ReadBits(2, times))
                return false;
            times += 3;
        } else if (entry.value == 17) {
            if (!ReadBits(3, times))
                return false;
            times += 3;
        } else {
            if (!ReadBits(7, times))
                return false;
            times += 11;
        }
        if (times > total - have)
            return false;
        std::fill_n(lengths + have, times, repeated);
        have += times;
    }
    if (PastEnd() || lengths[256] == 0)
        return false;  // a block needs a code for its end
    litlen_bits_ = kLitLenRootBits;
    dist_bits_ = kDistRootBits;
    if (!BuildTable(lengths, litlen_count, litlen_bits_, litlen_table_, std::size(litlen_table_), kSymbolEntries.litlen) ||
        !BuildTable(lengths + litlen_count, dist_count, dist_bits_, dist_table_, std::size(dist_table_),
                    kSymbolEntries.dist))
        return false;
    litlen_ = litlen_table_;
    dist_ = dist_table_;
    where_ = Where::Huffman;
    return true;
}

// Copies a match that reaches back before this Run's output, into the history.
bool StrictInflater::CopyFromHistory(std::uint8_t*& out, std::uint8_t* out_begin, std::uint32_t length,
                                     std::uint32_t distance)
{
    const std::uint64_t position = total_out_ + static_cast<std::uint64_t>(out - out_begin);
    if (distance > position)
        return false;  // before the stream's first byte
    for (std::uint32_t i = 0; i < length; ++i, ++out) {
        const std::ptrdiff_t from = (out - out_begin) - static_cast<std::ptrdiff_t>(distance);
        *out = from >= 0 ? out_begin[from] : window_[kWindowSize + from];
    }
    return true;
}

// Decodes symbols of a Huffman block until its end, until the output room
// runs low, or until something is declined. The bit reader's state lives in
// locals here, where the compiler can keep it in registers. Near the input's
// end, every symbol is checked for having used only bits that exist, and one
// that did not is taken back.
template <bool kNearInputEnd>
StrictInflater::Status StrictInflater::DecodeHuffman(std::uint8_t*& out_ref, std::uint8_t* out_begin,
                                                     std::uint8_t* out_end)
{
    std::uint8_t* out = out_ref;
    const std::uint8_t* in = in_;
    const std::uint8_t* const in_end = in_end_;
    std::uint64_t bitbuf = bitbuf_;
    unsigned bit_count = bit_count_;
    unsigned padded = padded_bytes_;
    const Entry* const litlen = litlen_;
    const Entry* const dist = dist_;
    const std::uint64_t litlen_mask = (std::uint64_t{1} << litlen_bits_) - 1;
    const std::uint64_t dist_mask = (std::uint64_t{1} << dist_bits_) - 1;
    const auto drop = [&](unsigned count) {
        bitbuf >>= count;
        bit_count -= count;
    };
    Status status = Status::OutputFull;

    for (;;) {
        if (out_end - out < static_cast<std::ptrdiff_t>(kSymbolRoom))
            break;
        if (!kNearInputEnd && in_end - in < 8)
            break;
        std::uint8_t* const symbol_start = out;
        // 56 bits or more cover a literal/length code with its extra bits
        // and a distance code with its own (15 + 5 + 15 + 13 = 48).
        RefillBits<!kNearInputEnd>(in, in_end, bitbuf, bit_count, padded);

        Entry entry = litlen[bitbuf & litlen_mask];
        if (entry.kind & kLink) {
            drop(entry.bits);
            entry = litlen[entry.value + (bitbuf & ((1u << (entry.kind & ~kLink)) - 1))];
        }
        if (entry.kind == kLiteral) {
            drop(entry.bits);
            *out++ = static_cast<std::uint8_t>(entry.value);
            // At least 41 bits are left: enough for one more literal's code.
            const Entry next = litlen[bitbuf & litlen_mask];
            if (next.kind == kLiteral) {
                drop(next.bits);
                *out++ = static_cast<std::uint8_t>(next.value);
            }
        } else if (entry.kind <= 13) {
            // The extra bits sit after the code, in the bits consumed with it.
            std::uint64_t taken = bitbuf;
            drop(entry.bits);
            const std::uint32_t length =
                entry.value + static_cast<std::uint32_t>((taken >> (entry.bits - entry.kind)) & ((1u << entry.kind) - 1));
            Entry d = dist[bitbuf & dist_mask];
            if (d.kind & kLink) {
                drop(d.bits);
                d = dist[d.value + (bitbuf & ((1u << (d.kind & ~kLink)) - 1))];
            }
            taken = bitbuf;
            drop(d.bits);
            if (d.kind > 13) {
                status = Status::Declined;  // distance 30 or 31 of the fixed code
                out = symbol_start;
                break;
            }
            const std::uint32_t distance =
                d.value + static_cast<std::uint32_t>((taken >> (d.bits - d.kind)) & ((1u << d.kind) - 1));
            if (distance <= static_cast<std::size_t>(out - out_begin)) {
                CopyMatch(out, length, distance);
                out += length;
            } else if (!CopyFromHistory(out, out_begin, length, distance)) {
                status = Status::Declined;  // before the stream's first byte
                out = symbol_start;
                break;
            }
        } else {
            // The block's end, or symbol 286 or 287 of the fixed code.
            drop(entry.bits);
            if (entry.kind == kEndOfBlock && bit_count >= 8 * padded) {
                status = Status::StreamEnd;  // here: the end of this block
                where_ = final_block_ ? Where::Done : Where::BlockHeader;
            } else {
                status = Status::Declined;
                out = symbol_start;
            }
            break;
        }
        if (kNearInputEnd && bit_count < 8 * padded) {
            status = Status::Declined;
            out = symbol_start;
            break;
        }
    }
    in_ = in;
    bitbuf_ = bitbuf;
    bit_count_ = bit_count;
    padded_bytes_ = padded;
    out_ref = out;
    return status;
}

void StrictInflater::KeepHistory(const std::uint8_t* out_begin, std::size_t produced)
{
    if (produced >= kWindowSize) {
        std::memcpy(window_, out_begin + produced - kWindowSize, kWindowSize);
    } else if (produced != 0) {
        std::memmove(window_, window_ + produced, kWindowSize - produced);
        std::memcpy(window_ + kWindowSize - produced, out_begin, produced);
    }
    total_out_ += produced;
}

StrictInflater::Status StrictInflater::Run(std::uint8_t* out_begin, std::size_t room, std::size_t& produced)
{
    std::uint8_t* out = out_begin;
    std::uint8_t* const out_end = out_begin + room;
    Status status = Status::OutputFull;
    for (bool going = true; going;) {
        switch (where_) {
        case Where::Done:
            status = Status::StreamEnd;
            going = false;
            break;
        case Where::BlockHeader:
            if (!ReadBlockHeader()) {
                status = Status::Declined;
                going = false;
            }
            break;
        case Where::StoredCopy: {
            const std::size_t take = std::min<std::size_t>(stored_left_, static_cast<std::size_t>(out_end - out));
            if (static_cast<std::size_t>(in_end_ - in_) < take) {
                status = Status::Declined;  // the stream is cut short inside the block
                going = false;
                break;
            }
            std::memcpy(out, in_, take);
            out += take;
            in_ += take;
            stored_left_ -= static_cast<std::uint32_t>(take);
            if (stored_left_ != 0) {
                status = Status::OutputFull;
                going = false;
            } else {
                where_ = final_block_ ? Where::Done : Where::BlockHeader;
            }
            break;
        }
        case Where::Huffman: {
            Status block = DecodeHuffman<false>(out, out_begin, out_end);
            if (block == Status::OutputFull && in_end_ - in_ < 8)
                block = DecodeHuffman<true>(out, out_begin, out_end);
            if (block != Status::StreamEnd) {
                status = block;
                going = false;
            }
            break;
        }
        }
    }
    produced = static_cast<std::size_t>(out - out_begin);
    if (status == Status::OutputFull)
        KeepHistory(out_begin, produced);
    return status;
}

}  // namespace kivo
