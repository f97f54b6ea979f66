// Table-driven deflate decoding with a 64-bit bit buffer; declines every stream zlib might treat differently.
#include "decode/strict_inflate.h"

#include "decode/checks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define KIVO_X86_64 1
#define KIVO_ALWAYS_INLINE __attribute__((always_inline))
#define KIVO_TARGET_BMI2 __attribute__((target("bmi2")))
#define KIVO_HAS_BMI2() __builtin_cpu_supports("bmi2")
#else
#define KIVO_X86_64 0
#define KIVO_ALWAYS_INLINE
#define KIVO_TARGET_BMI2
#define KIVO_HAS_BMI2() false
#endif

namespace kivo {
namespace {

using Entry = StrictInflater::Entry;

// A table entry's fields:
//   bits 0-7    the bits it consumes: the codeword, and for a length or a
//               distance its extra bits, which follow the codeword
// For a literal (bit 31 set), up to two of them:
//   bits 8-15   the literal byte
//   bits 16-23  for a pair, the second literal byte
//   bits 24-27  for a pair, the first literal's codeword length
//   bit 30      a pair: two literals whose codewords together fit the root
// For anything else:
//   bits 8-11   the codeword's own length, where the extra bits start; for a
//               link to a subtable, the subtable's index bits
//   bit 13      the end of the block
//   bit 14      a symbol of the fixed code that does not exist (286, 287;
//               distances 30, 31)
//   bit 15      exceptional: a link, the end of the block or no symbol
//   bits 16-30  the length's or distance's base, the code length code's
//               symbol, or the subtable's offset
// The fields sit where one instruction each reads them: a shift by the entry
// itself uses its low 6 bits, the sign is the literal flag, and the literal
// bytes are the entry's second and third bytes, stored as one 16-bit word.
constexpr unsigned kConsumedBits = 8;
constexpr Entry kConsumedMask = (Entry{1} << kConsumedBits) - 1;
constexpr unsigned kCodeLengthShift = 8;
constexpr Entry kCodeLengthMask = 0xf;
constexpr Entry kEndOfBlock = Entry{1} << 13;
constexpr Entry kInvalid = Entry{1} << 14;
constexpr Entry kExceptional = Entry{1} << 15;
constexpr unsigned kValueShift = 16;
constexpr unsigned kLiteralShift = 8;
constexpr unsigned kSecondLiteralShift = 16;
constexpr unsigned kFirstLengthShift = 24;
constexpr unsigned kPairShift = 30;
constexpr Entry kPair = Entry{1} << kPairShift;
constexpr Entry kLiteral = Entry{1} << 31;

constexpr unsigned kMaxCodeBits = StrictInflater::kMaxCodeBits;
constexpr unsigned kLitLenSymbols = StrictInflater::kLitLenSymbols;
constexpr unsigned kDistSymbols = StrictInflater::kDistSymbols;
constexpr unsigned kLitLenSymbolsDeclared = 286;  // the most a dynamic block may declare
constexpr unsigned kDistSymbolsDeclared = StrictInflater::kDistSymbolsDeclared;
constexpr unsigned kEndOfBlockSymbol = 256;
constexpr unsigned kFirstLengthSymbol = 257;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kCodeLengthRootBits = 7;  // the code length code's codes are at most 7 bits: no subtables
constexpr unsigned kMaxLengthExtraBits = 5;
constexpr unsigned kMaxDistExtraBits = 13;
constexpr unsigned kMaxMatch = 258;

// The fields must hold what is put in them.
static_assert(kMaxCodeBits <= kCodeLengthMask, "a codeword's length fits its field");
static_assert(kMaxCodeBits + kMaxDistExtraBits < 64, "the bits an entry consumes are a shift count below 64");
static_assert(StrictInflater::kLitLenTableSize < (Entry{1} << (31 - kValueShift)), "subtable offsets fit the value field");
static_assert(StrictInflater::kDistTableSize < (Entry{1} << (31 - kValueShift)), "subtable offsets fit the value field");
static_assert(StrictInflater::kLitLenRootBits <= kMaxCodeBits && StrictInflater::kDistRootBits <= kMaxCodeBits);

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static_assert(kLengthBase[28] == kMaxMatch && kDistBase[29] + (1u << kDistExtra[29]) - 1 == StrictInflater::kWindowSize);
// The order in which a dynamic block lists the code length code's lengths.
constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kRepeatPrevious = 16;  // code length symbols: repeat the previous length 3-6 times,
constexpr unsigned kRepeatZero = 17;      // zero 3-10 times,
constexpr unsigned kRepeatZeroLong = 18;  // zero 11-138 times
// A repeat's count: at least `least`, plus the value of its extra bits.
struct Repeat {
    std::uint32_t least;
    unsigned extra_bits;
};
constexpr Repeat kRepeats[] = {{3, 2}, {3, 3}, {11, 7}};
static_assert(std::size(kRepeats) == kCodeLengthSymbols - kRepeatPrevious);
static_assert(kRepeatZero == kRepeatPrevious + 1 && kRepeatZeroLong == kRepeatZero + 1 &&
                  kRepeatZeroLong + 1 == kCodeLengthSymbols,
              "the repeats are the last symbols, in the order of kRepeats");

// What a symbol means, before its codeword's length is known: the entry
// without the length fields, and how many extra bits follow the codeword.
struct SymbolMeaning {
    Entry entry = 0;
    std::uint8_t extra = 0;
};

// What each symbol means, for the three kinds of code.
struct SymbolMeanings {
    SymbolMeaning litlen[kLitLenSymbols];
    SymbolMeaning dist[kDistSymbols];
    SymbolMeaning code_length[kCodeLengthSymbols];

    constexpr SymbolMeanings() : litlen(), dist(), code_length()
    {
        for (unsigned s = 0; s < kLitLenSymbols; ++s) {
            if (s < kEndOfBlockSymbol)
                litlen[s] = {kLiteral | (s << kLiteralShift), 0};
            else if (s == kEndOfBlockSymbol)
                litlen[s] = {kExceptional | kEndOfBlock, 0};
            else if (s >= kLitLenSymbolsDeclared)
                litlen[s] = {kExceptional | kInvalid, 0};
            else
                litlen[s] = {Entry{kLengthBase[s - kFirstLengthSymbol]} << kValueShift,
                             kLengthExtra[s - kFirstLengthSymbol]};
        }
        for (unsigned s = 0; s < kDistSymbols; ++s)
            dist[s] = s >= kDistSymbolsDeclared ? SymbolMeaning{kExceptional | kInvalid, 0}
                                                : SymbolMeaning{Entry{kDistBase[s]} << kValueShift, kDistExtra[s]};
        for (unsigned s = 0; s < kCodeLengthSymbols; ++s)
            code_length[s] = {s << kValueShift, 0};
    }
};
constexpr SymbolMeanings kMeanings;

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

constexpr std::uint32_t ReverseBits(std::uint32_t code, unsigned length)
{
    const std::uint32_t reversed16 = (std::uint32_t{kByteReversal.of[code & 0xff]} << 8) | kByteReversal.of[code >> 8];
    return reversed16 >> (16 - length);
}

constexpr Entry Consumed(Entry entry) { return entry & kConsumedMask; }
constexpr Entry Value(Entry entry) { return entry >> kValueShift; }
constexpr std::uint8_t LiteralByte(Entry entry) { return static_cast<std::uint8_t>(entry >> kLiteralShift); }
constexpr bool IsLiteral(Entry entry) { return (entry & kLiteral) != 0; }
constexpr bool IsLink(Entry entry) { return (entry & (kLiteral | kExceptional | kEndOfBlock | kInvalid)) == kExceptional; }
// A literal entry's first literal alone: what a pair's first codeword means.
constexpr Entry FirstLiteral(Entry entry)
{
    if (!(entry & kPair))
        return entry;
    return kLiteral | (entry & (Entry{0xff} << kLiteralShift)) | ((entry >> kFirstLengthShift) & kCodeLengthMask);
}

// Writes a literal entry's one or two bytes; returns how many. Writes two
// bytes either way, so the room must have one more than a single literal needs.
inline Entry PutLiterals(std::uint8_t* out, Entry entry)
{
    if constexpr (std::endian::native == std::endian::little) {
        const auto both = static_cast<std::uint16_t>(entry >> kLiteralShift);
        std::memcpy(out, &both, 2);
    } else {
        out[0] = static_cast<std::uint8_t>(entry >> kLiteralShift);
        out[1] = static_cast<std::uint8_t>(entry >> kSecondLiteralShift);
    }
    return 1 + ((entry >> kPairShift) & 1);
}

// An entry for a codeword of `length` bits (in its table) meaning `meaning`.
constexpr Entry WithLength(const SymbolMeaning& meaning, unsigned length)
{
    if (IsLiteral(meaning.entry))
        return meaning.entry | length;
    return meaning.entry | (length << kCodeLengthShift) | (length + meaning.extra);
}

// Builds the lookup for a canonical Huffman code given by `lengths`. Only a
// complete code is taken: an over-subscribed one is invalid, and the
// incomplete ones zlib accepts (a single code, no distance codes) are rare
// enough to leave to it. Every entry of a complete code's table is filled.
constexpr bool BuildTable(const std::uint8_t* lengths, unsigned symbols, unsigned& root_bits, Entry* table,
                          std::size_t capacity, const SymbolMeaning* meanings, bool pair_literals = false)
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
    unsigned count[kMaxCodeBits + 1] = {};  // count[0]: symbols without a code
    unsigned max_length = 0;
    for (unsigned len = 0; len <= kMaxCodeBits; ++len) {
        count[len] = tally[0][len] + tally[1][len] + tally[2][len] + tally[3][len];
        if (len != 0 && count[len] != 0)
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

    // Symbols in canonical order: by length, then by symbol, those without a
    // code first, so that sorting needs no test per symbol.
    unsigned offset[kMaxCodeBits + 1] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len)
        offset[len] = offset[len - 1] + count[len - 1];
    std::uint16_t sorted[kLitLenSymbols];  // written before read, up to `symbols`
    for (unsigned symbol = 0; symbol < symbols; ++symbol)
        sorted[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    unsigned i = count[0];  // the next symbol to place, in `sorted`
    std::uint32_t code = 0;  // its canonical codeword: consecutive within a length, doubled to the next

    // The root: the codes of each length fill the table's first 2^length
    // entries, which are then doubled for the next length. Every entry is
    // stored once, and copied in bulk to the places its code's bits repeat,
    // instead of being stored at each of them. Entries not reached yet may
    // hold what the table held before; a complete code overwrites them all.
    for (unsigned filled = 1, len = 1; len <= root_bits; ++len, filled *= 2, code <<= 1) {
        std::copy_n(table, filled, table + filled);
        for (unsigned k = 0; k < count[len]; ++k, ++i, ++code)
            table[ReverseBits(code, len)] = WithLength(meanings[sorted[i]], len);
    }

    // Longer codes: a link in the root, and a subtable for the rest of the bits.
    const std::uint32_t root_mask = (1u << root_bits) - 1;
    std::size_t next_subtable = std::size_t{1} << root_bits;
    std::uint32_t subtable_prefix = ~0u;
    std::size_t subtable_at = 0;
    unsigned subtable_bits = 0;
    for (unsigned len = root_bits + 1; len <= max_length; ++len, code <<= 1) {
        for (unsigned k = 0; k < count[len]; ++k, ++i, ++code) {
            const std::uint32_t reversed = ReverseBits(code, len);
            const std::uint32_t prefix = reversed & root_mask;
            if (prefix != subtable_prefix) {
                // The codes sharing these root bits come next, shortest first,
                // and fill exactly their part of the code space. At depth
                // `subtable_bits` below the root that part has 2^subtable_bits
                // places; the codes still to come, counted in places of that
                // depth, cover it once the depth is the subtable's.
                subtable_bits = len - root_bits;
                std::uint32_t covered = count[len] - k;
                while (covered < (1u << subtable_bits)) {
                    ++subtable_bits;
                    covered = 2 * covered + count[root_bits + subtable_bits];
                }
                subtable_prefix = prefix;
                subtable_at = next_subtable;
                next_subtable += std::size_t{1} << subtable_bits;
                if (next_subtable > capacity)
                    return false;
                table[prefix] = kExceptional | (static_cast<Entry>(subtable_at) << kValueShift) |
                                (subtable_bits << kCodeLengthShift) | root_bits;
            }
            const unsigned sub_len = len - root_bits;
            const Entry entry = WithLength(meanings[sorted[i]], sub_len);
            for (std::uint32_t at = reversed >> root_bits; at < (1u << subtable_bits); at += 1u << sub_len)
                table[subtable_at + at] = entry;
        }
    }

    // Pairs: where a root entry's literal leaves room in the root's bits for
    // a whole second literal codeword, the entry holds both. The bits after
    // the first codeword index the second's entry, at a lower place: going
    // down, that entry is still a single one. Done last, when every root
    // entry, links included, is in place, and without branches, whose
    // outcomes follow the code's shape and would be mispredicted.
    if (pair_literals) {
        for (std::uint32_t at = 1u << root_bits; at-- > 0;) {
            const Entry first = table[at];
            const Entry second = table[at >> (first & 63)];
            const Entry both = Consumed(first) + Consumed(second);
            const Entry pair = kPair | (Consumed(first) << kFirstLengthShift) |
                               ((second & (Entry{0xff} << kLiteralShift)) << (kSecondLiteralShift - kLiteralShift)) |
                               (first & ~kConsumedMask) | both;
            table[at] = IsLiteral(first & second) && both <= root_bits ? pair : first;
        }
    }
    return true;
}

// The fixed code's tables, built at compile time. Its codes are at most 9
// bits long, so the roots are no wider than that and no subtable is needed.
constexpr unsigned kFixedLitLenBits = 9;
constexpr unsigned kFixedDistBits = 5;
struct FixedTables {
    Entry litlen[std::size_t{1} << kFixedLitLenBits] = {};
    Entry dist[std::size_t{1} << kFixedDistBits] = {};
    unsigned litlen_bits = StrictInflater::kLitLenRootBits;
    unsigned dist_bits = StrictInflater::kDistRootBits;
    bool built = false;

    constexpr FixedTables()
    {
        std::uint8_t lengths[kLitLenSymbols] = {};
        for (unsigned s = 0; s < kLitLenSymbols; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        built = BuildTable(lengths, kLitLenSymbols, litlen_bits, litlen, std::size(litlen), kMeanings.litlen, true);
        for (unsigned s = 0; s < kDistSymbols; ++s)
            lengths[s] = 5;
        built = BuildTable(lengths, kDistSymbols, dist_bits, dist, std::size(dist), kMeanings.dist) && built;
    }
};
constexpr FixedTables kFixed;
static_assert(kFixed.built && kFixed.litlen_bits == kFixedLitLenBits && kFixed.dist_bits == kFixedDistBits,
              "the fixed code's tables are whole");
static_assert(kFixedLitLenBits <= StrictInflater::kLitLenRootBits && kFixedDistBits <= StrictInflater::kDistRootBits,
              "the fixed code's roots are no wider than those the decoding loops allow for");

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

// The bit budget. A refill leaves at least kRefillBits bits counted in the
// buffer; when it loads a whole word, every one of the buffer's 64 bits
// holds input, those above the count being the next bits to come. Between
// two refills the fast loop consumes no more than was counted, and looks up
// no bits beyond the 64 it holds.
constexpr unsigned kBufferBits = 64;
constexpr unsigned kRefillBits = 56;
static_assert(kRefillBits == ((kBufferBits - 1) & ~7u), "a refill counts whole bytes up to the buffer's last one");
constexpr unsigned kMaxLitLenBits = kMaxCodeBits + kMaxLengthExtraBits;  // a length with its extra bits
constexpr unsigned kMaxDistBits = kMaxCodeBits + kMaxDistExtraBits;
constexpr unsigned kLitLenRootBits = StrictInflater::kLitLenRootBits;
// Literals the fast loop takes from root entries before it refills. A root
// entry's literal consumes at most the root's width.
constexpr unsigned kFastLiterals = 3;
static_assert(kFastLiterals * kLitLenRootBits <= kRefillBits, "the literals of a round are counted bits");
static_assert((kFastLiterals + 1) * kLitLenRootBits <= kBufferBits, "the lookup after them sees input bits");
// A match: its length (perhaps through a subtable) and its distance, then
// the lookup of the next symbol.
static_assert(kMaxLitLenBits + kMaxDistBits <= kRefillBits, "a match is made of counted bits");
static_assert(kMaxLitLenBits + kMaxDistBits + kLitLenRootBits <= kBufferBits, "the lookup after it sees input bits");

// Fills `bitbuf` to at least kRefillBits + 1 bits, taken from the low end
// first. Bits above `bit_count` may hold the input's next bits already;
// OR-ing the same bits in again is harmless. Past the input's end it adds
// zero bytes and counts them in `padded`: consuming into them means the
// stream needs bytes that are not there.
inline void RefillBits(const std::uint8_t*& in, const std::uint8_t* in_end, std::uint64_t& bitbuf, unsigned& bit_count,
                       unsigned& padded)
{
    if (in_end - in >= 8) {
        bitbuf |= LoadLittleEndian64(in) << bit_count;
        in += (kBufferBits - 1 - bit_count) / 8;
        bit_count |= kRefillBits;
        return;
    }
    for (; bit_count <= kRefillBits; bit_count += 8) {
        if (in < in_end)
            bitbuf |= std::uint64_t{*in++} << bit_count;
        else
            ++padded;
    }
}

constexpr std::uint64_t LowBits(std::uint64_t bits, unsigned count) { return bits & ((std::uint64_t{1} << count) - 1); }

// The extra bits of a length or distance entry: `before` holds the buffer
// as it was before the entry was consumed, codeword first. The shift count
// reads bits 8-13 of the entry: the codeword's length, and for an entry that
// is not exceptional the bits above it are clear.
template <bool kBmi2 = false>
inline std::uint32_t ExtraBits(std::uint64_t before, Entry entry)
{
    std::uint64_t low = 0;
#if KIVO_X86_64
    if constexpr (kBmi2) {
        // BZHI takes the count from the index's low byte: the consumed bits.
        asm("bzhiq %2, %1, %0" : "=r"(low) : "r"(before), "r"(std::uint64_t{entry}));
    } else {
        low = LowBits(before, Consumed(entry));
    }
#else
    low = LowBits(before, Consumed(entry));
#endif
    return static_cast<std::uint32_t>(low >> ((entry >> kCodeLengthShift) & 63));
}

void Copy8(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 8); }
void Copy16(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 16); }

// Matches of a distance below 8 repeat a pattern of that period. Once its
// first 8 bytes are out, words can be copied from this far back: the
// smallest multiple of the period that is at least 8.
constexpr std::uint8_t kPatternStep[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// What a literal entry copies in the fast loop, as a match of length 0
// whose bytes its literals then overwrite: memory that is never written, so
// reading it never waits for a store.
alignas(16) constexpr std::uint8_t kNoMatch[32] = {};

// Bytes the fast copy may write past a match's end.
constexpr std::size_t kMatchOvershoot = 32;

// Copies a match whose source lies in the output at hand, in whole words.
// May write up to kMatchOvershoot - 1 bytes past the match's end.
inline void CopyMatchFast(std::uint8_t* out, std::uint32_t length, std::uint32_t distance)
{
    const std::uint8_t* from = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= 16) {
        // Most matches are short: two copies without a test first.
        Copy16(out, from);
        Copy16(out + 16, from + 16);
        for (out += 32, from += 32; out < end; out += 16, from += 16)
            Copy16(out, from);
    } else if (distance >= 8) {
        Copy8(out, from);
        Copy8(out + 8, from + 8);
        for (out += 16, from += 16; out < end; out += 8, from += 8)
            Copy8(out, from);
    } else if (distance == 1) {
        std::uint8_t word[8];
        std::memset(word, *from, 8);
        for (; out < end; out += 8)
            std::memcpy(out, word, 8);
    } else {
        for (int i = 0; i < 8; ++i)
            out[i] = from[i];
        const std::size_t step = kPatternStep[distance];
        for (out += 8; out < end; out += 8)
            Copy8(out, out - step);
    }
}

// The fast loop runs while a round can neither run out of input nor of
// output room: a round refills once, reading a word, and writes at most a
// whole match and what its copy writes beyond.
constexpr std::ptrdiff_t kFastRefills = 2;  // after literals, and after a match
constexpr std::ptrdiff_t kFastInputMargin = kFastRefills * 8;
constexpr std::ptrdiff_t kFastOutputMargin = kMaxMatch + kMatchOvershoot;
static_assert(2 * kFastLiterals + 1 <= kMaxMatch, "a round of literal pairs writes less than a match");
static_assert(StrictInflater::kMinRoom >= kMaxMatch, "a Run's room holds any symbol, so it always makes progress");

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
    bmi2_ = KIVO_HAS_BMI2();
}

void StrictInflater::Refill() { RefillBits(in_, in_end_, bitbuf_, bit_count_, padded_bytes_); }

bool StrictInflater::ReadBits(unsigned count, std::uint32_t& value)
{
    if (bit_count_ < count)
        Refill();
    value = static_cast<std::uint32_t>(LowBits(bitbuf_, count));
    bitbuf_ >>= count;
    bit_count_ -= count;
    return !PastEnd();
}

bool StrictInflater::ReadBlockHeader()
{
    constexpr unsigned kHeaderBits = 3;  // final flag, then the block type
    enum : std::uint32_t { kStoredBlock = 0, kFixedBlock = 1, kDynamicBlock = 2 };
    std::uint32_t header = 0;
    if (!ReadBits(kHeaderBits, header))
        return false;
    final_block_ = (header & 1) != 0;
    switch (header >> 1) {
    case kStoredBlock:
        return StartStored();
    case kFixedBlock:
        litlen_ = kFixed.litlen;
        dist_ = kFixed.dist;
        litlen_bits_ = kFixed.litlen_bits;
        dist_bits_ = kFixed.dist_bits;
        every_round_alike_ = false;  // its length codes cover a fifth of the code space
        where_ = Where::Huffman;
        return true;
    case kDynamicBlock:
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
    constexpr std::ptrdiff_t kLengthFields = 4;  // LEN and its complement NLEN, 16 bits each
    if (in_end_ - in_ < kLengthFields)
        return false;
    const std::uint32_t length = in_[0] | (in_[1] << 8);
    const std::uint32_t complement = in_[2] | (in_[3] << 8);
    if (length != (~complement & 0xffff))
        return false;
    in_ += kLengthFields;
    stored_left_ = length;
    where_ = Where::StoredCopy;
    return true;
}

bool StrictInflater::ReadDynamicTables()
{
    // The counts of codes declared: literal/length codes less 257, distance
    // codes less 1, code length codes less 4, in 5, 5 and 4 bits.
    constexpr unsigned kLitLenCountBits = 5;
    constexpr unsigned kDistCountBits = 5;
    constexpr unsigned kCodeLengthCountBits = 4;
    constexpr unsigned kCountBits = kLitLenCountBits + kDistCountBits + kCodeLengthCountBits;
    constexpr unsigned kCodeLengthBits = 3;
    std::uint32_t counts = 0;
    if (!ReadBits(kCountBits, counts))
        return false;
    const unsigned litlen_count = static_cast<unsigned>(LowBits(counts, kLitLenCountBits)) + kFirstLengthSymbol;
    const unsigned dist_count = static_cast<unsigned>(LowBits(counts >> kLitLenCountBits, kDistCountBits)) + 1;
    const unsigned code_length_count = (counts >> (kLitLenCountBits + kDistCountBits)) + 4;
    static_assert(kFirstLengthSymbol + (1u << kLitLenCountBits) - 1 >= kLitLenSymbolsDeclared &&
                      (1u << kDistCountBits) >= kDistSymbolsDeclared &&
                      4 + (1u << kCodeLengthCountBits) - 1 == kCodeLengthSymbols,
                  "the count fields reach every count, and more, which is declined");
    if (litlen_count > kLitLenSymbolsDeclared || dist_count > kDistSymbolsDeclared)
        return false;

    std::uint8_t code_length_lengths[kCodeLengthSymbols] = {};
    for (unsigned i = 0; i < code_length_count; ++i) {
        std::uint32_t len = 0;
        if (!ReadBits(kCodeLengthBits, len))
            return false;
        code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    static_assert((1u << kCodeLengthBits) - 1 <= kCodeLengthRootBits, "code length codes fit the root: no subtables");
    Entry code_length_table[1u << kCodeLengthRootBits] = {};
    unsigned code_length_bits = kCodeLengthRootBits;
    if (!BuildTable(code_length_lengths, kCodeLengthSymbols, code_length_bits, code_length_table,
                    std::size(code_length_table), kMeanings.code_length))
        return false;

    // Literal/length and distance lengths are one sequence: a repeat may
    // run from one into the other, but not past the end.
    std::uint8_t lengths[kLitLenSymbolsDeclared + kDistSymbolsDeclared];
    const unsigned total = litlen_count + dist_count;
    // A code length symbol and its extra bits.
    constexpr unsigned kMaxCodeLengthSymbolBits = kCodeLengthRootBits + kRepeats[kRepeatZeroLong - kRepeatPrevious].extra_bits;
    static_assert(kMaxCodeLengthSymbolBits <= kRefillBits);
    for (unsigned have = 0; have < total;) {
        if (bit_count_ < kMaxCodeLengthSymbolBits)
            Refill();
        const Entry entry = code_length_table[LowBits(bitbuf_, code_length_bits)];
        bitbuf_ >>= Consumed(entry);
        bit_count_ -= Consumed(entry);
        const unsigned symbol = Value(entry);
        if (symbol < kRepeatPrevious) {
            lengths[have++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        // Symbols 16, 17, 18: a repeat of the previous length, or of zero.
        std::uint8_t repeated = 0;
        if (symbol == kRepeatPrevious) {
            if (have == 0)
                return false;
            repeated = lengths[have - 1];
        }
        const Repeat& repeat = kRepeats[symbol - kRepeatPrevious];
        const std::uint32_t times = repeat.least + static_cast<std::uint32_t>(LowBits(bitbuf_, repeat.extra_bits));
        bitbuf_ >>= repeat.extra_bits;
        bit_count_ -= repeat.extra_bits;
        if (PastEnd() || times > total - have)
            return false;
        std::fill_n(lengths + have, times, repeated);
        have += times;
    }
    if (PastEnd() || lengths[kEndOfBlockSymbol] == 0)
        return false;  // a block needs a code for its end
    // How the fast loop goes: a Huffman code gives a symbol of frequency f
    // about -log2(f) bits, so the code space the length codes take is about
    // the share of matches among the symbols. Where they are many, literals
    // and matches alternate past predicting, and every round is decoded
    // alike; where literals rule, runs of them are taken in a row.
    std::uint32_t match_space = 0;  // in units of the longest codeword's share
    for (unsigned symbol = kFirstLengthSymbol; symbol < litlen_count; ++symbol)
        if (lengths[symbol] != 0)
            match_space += std::uint32_t{1} << (kMaxCodeBits - lengths[symbol]);
    constexpr std::uint32_t kAlikeMatchSpace = (std::uint32_t{1} << kMaxCodeBits) * 3 / 10;
    every_round_alike_ = match_space >= kAlikeMatchSpace;
    litlen_bits_ = kLitLenRootBits;
    dist_bits_ = StrictInflater::kDistRootBits;
    // Literal pairs cost a pass over the root (a few microseconds) and save
    // time on every pair decoded; on log text they pay off after about 5 KB
    // of input. A block is seldom much shorter than what is left of its
    // stream, so that decides.
    constexpr std::ptrdiff_t kPairMinInput = 8 << 10;
    const bool pairs = in_end_ - in_ >= kPairMinInput;
    if (!BuildTable(lengths, litlen_count, litlen_bits_, litlen_table_, std::size(litlen_table_), kMeanings.litlen,
                    pairs) ||
        !BuildTable(lengths + litlen_count, dist_count, dist_bits_, dist_table_, std::size(dist_table_),
                    kMeanings.dist))
        return false;
    litlen_ = litlen_table_;
    dist_ = dist_table_;
    where_ = Where::Huffman;
    return true;
}

// Copies a match that reaches back before this Run's output: first from the
// kept history, then from the output itself. Writes exactly `length` bytes.
bool StrictInflater::CopyFromHistory(std::uint8_t* out, const std::uint8_t* out_begin, std::uint32_t length,
                                     std::uint32_t distance) const
{
    const auto here = static_cast<std::size_t>(out - out_begin);
    if (distance > total_out_ + here)
        return false;  // before the stream's first byte
    const std::size_t back = distance - here;  // how far the match starts before out_begin, at most kWindowSize
    const std::size_t from_window = std::min<std::size_t>(length, back);
    std::memcpy(out, window_ + kWindowSize - back, from_window);
    for (std::size_t i = from_window; i < length; ++i)
        out[i] = out[i - distance];
    return true;
}

bool StrictInflater::FastMargins(const std::uint8_t* out, const std::uint8_t* out_end) const
{
    return in_end_ - in_ >= kFastInputMargin && out_end - out >= kFastOutputMargin && padded_bytes_ == 0;
}

// Decodes symbols while a round can neither run out of input nor of output
// room, checking neither per symbol: each round refills the bit buffer once
// and writes up to three literals or one match. The next root entry is
// looked up before the refill, so its load overlaps the refill's work. The
// bit reader's state lives in locals, where the compiler can keep it in
// registers.
template <bool kBmi2, bool kEveryRoundAlike>
KIVO_ALWAYS_INLINE inline StrictInflater::Step StrictInflater::DecodeFastBody(std::uint8_t*& out_ref,
                                                                              std::uint8_t* out_begin,
                                                                              std::uint8_t* out_end)
{
    std::uint8_t* out = out_ref;
    if (!FastMargins(out, out_end))
        return Step::Going;
    const std::uint8_t* in = in_;
    const std::uint8_t* const in_last = in_end_ - kFastInputMargin;  // the last place a round may start
    std::uint8_t* const out_last = out_end - kFastOutputMargin;
    std::uint64_t bitbuf = bitbuf_;
    // The count of bits in the buffer is the low byte of `bits`: whole
    // entries are subtracted from it, leaving their upper fields as garbage
    // above that byte, but no borrow reaches into the upper part, since no
    // entry consumes more bits than are counted.
    Entry bits = bit_count_;
    const Entry* const litlen = litlen_;
    const Entry* const dist = dist_;
    const unsigned litlen_bits = litlen_bits_;
    const unsigned dist_bits = dist_bits_;
    // The same refill as RefillBits, without its check: the count is below
    // 64, so its bits 3-5 are the whole bytes already in the buffer.
    constexpr Entry kShiftMask = kBufferBits - 1;
    constexpr std::size_t kWordBytes = kBufferBits / 8;
    const auto refill = [&] {
        bitbuf |= LoadLittleEndian64(in) << (bits & kShiftMask);
        in += kWordBytes - 1 - ((bits >> 3) & (kWordBytes - 1));
        bits |= kRefillBits;
    };
    const auto consume = [&](Entry entry) {
        bitbuf >>= entry & kShiftMask;
        bits -= entry;
    };
    Step step = Step::Going;

    refill();
    Entry entry = litlen[LowBits(bitbuf, litlen_bits)];
    if constexpr (kEveryRoundAlike) {
        while (out <= out_last && in <= in_last) {
            // One symbol a round, a literal entry or a match, decoded the same
            // way without a branch on which it is: a literal is a match of
            // length 0 from a block of zeros, followed by its bytes. Which of
            // the two comes next follows the text, and a branch on it is
            // mispredicted in about two rounds of five on log text; this way
            // costs more instructions and a tenth less time.
            std::uint64_t before = bitbuf;
            consume(entry);
            if ((entry & (kLiteral | kExceptional)) == kExceptional) [[unlikely]] {
                if (entry & (kEndOfBlock | kInvalid)) {
                    step = (entry & kEndOfBlock) ? Step::EndOfBlock : Step::Declined;
                    break;
                }
                // A link: the root bits are consumed, the subtable's index follows.
                entry = litlen[Value(entry) + LowBits(bitbuf, (entry >> kCodeLengthShift) & kCodeLengthMask)];
                before = bitbuf;
                consume(entry);
                if ((entry & (kLiteral | kExceptional)) == kExceptional) {
                    step = (entry & kEndOfBlock) ? Step::EndOfBlock : Step::Declined;
                    break;
                }
            }
            const Entry symbol = entry;
            // All ones for a length, zero for a literal entry (whose sign is set).
            const Entry match = ~static_cast<Entry>(static_cast<std::int32_t>(symbol) >> 31);
            const std::uint32_t length = (Value(symbol) + ExtraBits<kBmi2>(before, symbol)) & match;
            Entry dentry = dist[LowBits(bitbuf, dist_bits)];
            if (dentry & kExceptional & match) [[unlikely]] {
                if (dentry & kInvalid) {
                    step = Step::Declined;  // distance 30 or 31 of the fixed code
                    break;
                }
                consume(dentry);
                dentry = dist[Value(dentry) + LowBits(bitbuf, (dentry >> kCodeLengthShift) & kCodeLengthMask)];
                if (dentry & kExceptional) {
                    step = Step::Declined;
                    break;
                }
            }
            before = bitbuf;
            consume(dentry & match);
            const std::uint32_t distance = (Value(dentry) + ExtraBits<kBmi2>(before, dentry)) & match;
            entry = litlen[LowBits(bitbuf, litlen_bits)];
            refill();
            if (distance > static_cast<std::size_t>(out - out_begin)) [[unlikely]] {
                if (!CopyFromHistory(out, out_begin, length, distance)) {
                    step = Step::Declined;  // before the stream's first byte
                    break;
                }
                out += length;
                continue;
            }
            if (distance - 1 < 15) [[unlikely]] {
                CopyMatchFast(out, length, distance);  // a short distance: the copy overlaps its source
                out += length;
                continue;
            }
            // Chosen by masks, not by a branch the compiler would make of a choice.
            const std::uintptr_t wide_match = std::uintptr_t{0} - (match & 1);
            const auto* from = reinterpret_cast<const std::uint8_t*>(
                (reinterpret_cast<std::uintptr_t>(out - distance) & wide_match) |
                (reinterpret_cast<std::uintptr_t>(kNoMatch) & ~wide_match));
            Copy16(out, from);
            Copy16(out + 16, from + 16);
            if (length > 32) [[unlikely]] {
                for (std::size_t at = 32; at < length; at += 16)
                    Copy16(out + at, out + at - distance);
            }
            // A literal entry's bytes; after a match, bytes past its end that
            // later output overwrites.
            out += length;
            out += PutLiterals(out, symbol) & ~match;
        }
    } else {
        while (out <= out_last && in <= in_last) {
            std::uint64_t before = bitbuf;
            consume(entry);
            if (IsLiteral(entry)) {
                out += PutLiterals(out, entry);
                entry = litlen[LowBits(bitbuf, litlen_bits)];
                static_assert(kFastLiterals == 3, "the round below takes three literal entries");
                if (IsLiteral(entry)) {
                    consume(entry);
                    out += PutLiterals(out, entry);
                    entry = litlen[LowBits(bitbuf, litlen_bits)];
                    if (IsLiteral(entry)) {
                        consume(entry);
                        out += PutLiterals(out, entry);
                        entry = litlen[LowBits(bitbuf, litlen_bits)];
                        refill();
                        continue;
                    }
                }
                // Not a literal: decoded in this round, after a refill, without
                // going round the loop and testing for a literal again.
                refill();
                before = bitbuf;
                consume(entry);
            }
            if (entry & kExceptional) [[unlikely]] {
                if (entry & (kEndOfBlock | kInvalid)) {
                    step = (entry & kEndOfBlock) ? Step::EndOfBlock : Step::Declined;
                    break;
                }
                // A link: the root bits are consumed, the subtable's index follows.
                entry = litlen[Value(entry) + LowBits(bitbuf, (entry >> kCodeLengthShift) & kCodeLengthMask)];
                before = bitbuf;
                consume(entry);
                if (IsLiteral(entry)) {
                    *out++ = LiteralByte(entry);  // never a pair: pairs are root entries
                    entry = litlen[LowBits(bitbuf, litlen_bits)];
                    refill();
                    continue;
                }
                if (entry & kExceptional) {
                    step = (entry & kEndOfBlock) ? Step::EndOfBlock : Step::Declined;
                    break;
                }
            }
            const std::uint32_t length = Value(entry) + ExtraBits<kBmi2>(before, entry);
            entry = dist[LowBits(bitbuf, dist_bits)];
            before = bitbuf;
            consume(entry);
            if (entry & kExceptional) [[unlikely]] {
                if (entry & kInvalid) {
                    step = Step::Declined;  // distance 30 or 31 of the fixed code
                    break;
                }
                entry = dist[Value(entry) + LowBits(bitbuf, (entry >> kCodeLengthShift) & kCodeLengthMask)];
                before = bitbuf;
                consume(entry);
                if (entry & kExceptional) {
                    step = Step::Declined;
                    break;
                }
            }
            const std::uint32_t distance = Value(entry) + ExtraBits<kBmi2>(before, entry);
            entry = litlen[LowBits(bitbuf, litlen_bits)];
            refill();
            if (distance <= static_cast<std::size_t>(out - out_begin)) {
                CopyMatchFast(out, length, distance);
            } else if (!CopyFromHistory(out, out_begin, length, distance)) [[unlikely]] {
                step = Step::Declined;  // before the stream's first byte
                break;
            }
            out += length;
        }
    }
    in_ = in;
    bitbuf_ = bitbuf;
    bit_count_ = bits & kConsumedMask;
    out_ref = out;
    return step;
}

// Variable shifts take one instruction with BMI2 (SHRX, BZHI) instead of
// three micro-operations and a fixed register: the fast loop is a tenth
// faster with them.
KIVO_TARGET_BMI2 StrictInflater::Step StrictInflater::DecodeFastBmi2(std::uint8_t*& out, std::uint8_t* out_begin,
                                                                     std::uint8_t* out_end)
{
    return every_round_alike_ ? DecodeFastBody<true, true>(out, out_begin, out_end)
                              : DecodeFastBody<true, false>(out, out_begin, out_end);
}

StrictInflater::Step StrictInflater::DecodeFast(std::uint8_t*& out, std::uint8_t* out_begin, std::uint8_t* out_end)
{
    if (bmi2_)
        return DecodeFastBmi2(out, out_begin, out_end);
    return every_round_alike_ ? DecodeFastBody<false, true>(out, out_begin, out_end)
                              : DecodeFastBody<false, false>(out, out_begin, out_end);
}

// Decodes symbols one at a time where the fast loop may not: near the end of
// the input, where every symbol is checked for having used only bits that
// exist, and near the end of the room, where a symbol that does not fit is
// taken back whole and every copy is exact. Goes back to the fast loop as
// soon as its margins are there again.
StrictInflater::Step StrictInflater::DecodeCarefully(std::uint8_t*& out_ref, std::uint8_t* out_begin,
                                                     std::uint8_t* out_end)
{
    std::uint8_t* out = out_ref;
    const auto drop = [&](unsigned count) {
        bitbuf_ >>= count;
        bit_count_ -= count;
    };
    static_assert(kMaxLitLenBits + kMaxDistBits <= kRefillBits, "one refill covers a whole symbol");
    Step step = Step::Going;
    do {
        const std::uint8_t* const in_before = in_;
        const std::uint64_t bitbuf_before = bitbuf_;
        const unsigned count_before = bit_count_;
        const unsigned padded_before = padded_bytes_;
        const auto take_back = [&] {
            in_ = in_before;
            bitbuf_ = bitbuf_before;
            bit_count_ = count_before;
            padded_bytes_ = padded_before;
        };
        Refill();
        // One literal at a time: of a pair, only the first.
        Entry entry = FirstLiteral(litlen_[LowBits(bitbuf_, litlen_bits_)]);
        if (IsLink(entry)) {
            drop(Consumed(entry));
            entry = litlen_[Value(entry) + LowBits(bitbuf_, (entry >> kCodeLengthShift) & kCodeLengthMask)];
        }
        std::uint64_t before = bitbuf_;
        drop(Consumed(entry));
        if (PastEnd()) {
            step = Step::Declined;  // the symbol needs bits the input does not have
            break;
        }
        if (IsLiteral(entry)) {
            if (out == out_end) {
                take_back();
                step = Step::OutputFull;
                break;
            }
            *out++ = LiteralByte(entry);
            continue;
        }
        if (entry & kExceptional) {
            step = (entry & kEndOfBlock) ? Step::EndOfBlock : Step::Declined;
            break;
        }
        const std::uint32_t length = Value(entry) + ExtraBits(before, entry);
        entry = dist_[LowBits(bitbuf_, dist_bits_)];
        if (IsLink(entry)) {
            drop(Consumed(entry));
            entry = dist_[Value(entry) + LowBits(bitbuf_, (entry >> kCodeLengthShift) & kCodeLengthMask)];
        }
        before = bitbuf_;
        drop(Consumed(entry));
        if (PastEnd() || (entry & kExceptional)) {
            step = Step::Declined;
            break;
        }
        const std::uint32_t distance = Value(entry) + ExtraBits(before, entry);
        if (length > static_cast<std::size_t>(out_end - out)) {
            take_back();
            step = Step::OutputFull;
            break;
        }
        if (distance <= static_cast<std::size_t>(out - out_begin)) {
            for (std::uint32_t i = 0; i < length; ++i)
                out[i] = out[i - static_cast<std::ptrdiff_t>(distance)];
        } else if (!CopyFromHistory(out, out_begin, length, distance)) {
            step = Step::Declined;  // before the stream's first byte
            break;
        }
        out += length;
    } while (!FastMargins(out, out_end));
    out_ref = out;
    return step;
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
            Step step = DecodeFast(out, out_begin, out_end);
            if (step == Step::Going)
                step = DecodeCarefully(out, out_begin, out_end);
            if (step == Step::EndOfBlock) {
                where_ = final_block_ ? Where::Done : Where::BlockHeader;
            } else if (step != Step::Going) {
                status = step == Step::OutputFull ? Status::OutputFull : Status::Declined;
                going = false;
            }
            break;
        }
        }
    }
    // The fast loops may write a few bytes of slack past a symbol, never
    // past the room; the bit buffer never holds more than it can.
    KIVO_CHECK(out >= out_begin && out <= out_end);
    KIVO_CHECK(bit_count_ <= 64 && in_ <= in_end_);
    produced = static_cast<std::size_t>(out - out_begin);
    if (status == Status::OutputFull)
        KeepHistory(out_begin, produced);
    return status;
}

}  // namespace kivo
