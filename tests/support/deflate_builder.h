// Deflate streams written bit by bit: Huffman codes of any shape, block headers, symbols and matches, for tests and fuzzers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {

using Bytes = std::vector<std::uint8_t>;

// Writes a deflate bit stream by hand. Fields go least significant bit first;
// Huffman codes go most significant bit first, as RFC 1951 lays them out.
class BitWriter {
public:
    void Bits(std::uint32_t value, int count);
    void Huffman(std::uint32_t code, int length);
    void AlignToByte();
    void Byte(std::uint8_t value);
    // A stored block: header bits, alignment, LEN, NLEN, then `data`.
    void StoredBlock(bool final, const Bytes& data);
    Bytes Take();

private:
    Bytes bytes_;
    std::uint32_t pending_ = 0;
    int pending_bits_ = 0;
};

// Canonical Huffman codes for code lengths, as deflate assigns them.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths)
{
    unsigned count[16] = {};
    for (const std::uint8_t len : lengths)
        ++count[len];
    count[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A symbol of a length or distance code with its extra bits.
struct Coded {
    unsigned symbol;
    int extra_bits;
    unsigned extra;
};

inline Coded LengthCode(unsigned length)
{
    if (length == 258)
        return {285, 0, 0};
    unsigned base = 3;
    for (unsigned symbol = 257; symbol < 285; ++symbol) {
        const int extra_bits = symbol < 265 ? 0 : static_cast<int>(symbol - 261) / 4;
        if (length < base + (1u << extra_bits))
            return {symbol, extra_bits, length - base};
        base += 1u << extra_bits;
    }
    throw std::invalid_argument("no length code for " + std::to_string(length));
}

inline Coded DistanceCode(unsigned distance)
{
    unsigned base = 1;
    for (unsigned code = 0; code < 30; ++code) {
        const int extra_bits = code < 4 ? 0 : static_cast<int>(code) / 2 - 1;
        if (distance < base + (1u << extra_bits))
            return {code, extra_bits, distance - base};
        base += 1u << extra_bits;
    }
    throw std::invalid_argument("no distance code for " + std::to_string(distance));
}

// A block's literal/length and distance codes, and the writing of its symbols.
class Codes {
public:
    Codes(std::vector<std::uint8_t> litlen, std::vector<std::uint8_t> dist)
        : litlen_(std::move(litlen)), dist_(std::move(dist)), litlen_codes_(CanonicalCodes(litlen_)),
          dist_codes_(CanonicalCodes(dist_))
    {
    }

    static const Codes& Fixed()
    {
        static const Codes fixed = [] {
            std::vector<std::uint8_t> litlen(288, 8);
            std::fill(litlen.begin() + 144, litlen.begin() + 256, 9);
            std::fill(litlen.begin() + 256, litlen.begin() + 280, 7);
            return Codes(litlen, std::vector<std::uint8_t>(32, 5));
        }();
        return fixed;
    }

    void Symbol(BitWriter& w, unsigned symbol) const
    {
        if (symbol >= litlen_.size() || litlen_[symbol] == 0)
            throw std::invalid_argument("literal/length symbol " + std::to_string(symbol) + " has no code");
        w.Huffman(litlen_codes_[symbol], litlen_[symbol]);
    }
    void DistanceSymbol(BitWriter& w, unsigned symbol) const
    {
        if (symbol >= dist_.size() || dist_[symbol] == 0)
            throw std::invalid_argument("distance symbol " + std::to_string(symbol) + " has no code");
        w.Huffman(dist_codes_[symbol], dist_[symbol]);
    }
    void EndOfBlock(BitWriter& w) const { Symbol(w, 256); }
    void Literals(BitWriter& w, const Bytes& bytes) const
    {
        for (const std::uint8_t b : bytes)
            Symbol(w, b);
    }
    void Match(BitWriter& w, unsigned length, unsigned distance) const
    {
        const Coded l = LengthCode(length);
        Symbol(w, l.symbol);
        w.Bits(l.extra, l.extra_bits);
        Distance(w, distance);
    }
    // A distance's code and extra bits alone, as a match's second half.
    void Distance(BitWriter& w, unsigned distance) const
    {
        const Coded d = DistanceCode(distance);
        DistanceSymbol(w, d.symbol);
        w.Bits(d.extra, d.extra_bits);
    }

    const std::vector<std::uint8_t>& litlen() const { return litlen_; }
    const std::vector<std::uint8_t>& dist() const { return dist_; }

private:
    std::vector<std::uint8_t> litlen_, dist_;
    std::vector<std::uint32_t> litlen_codes_, dist_codes_;
};

// Code lengths for `count` symbols: those listed, zero for the rest.
inline std::vector<std::uint8_t> Lengths(std::size_t count, std::initializer_list<std::pair<unsigned, std::uint8_t>> given)
{
    std::vector<std::uint8_t> lengths(count, 0);
    for (const auto& [symbol, length] : given)
        lengths[symbol] = length;
    return lengths;
}

// A dynamic header's code length symbol: 0-15 a length, 16-18 a repeat with its extra bits.
struct CodeLengthSymbol {
    unsigned symbol;
    unsigned extra = 0;
};
using CodeLengthSymbols = std::vector<CodeLengthSymbol>;

// The code length code of the hand-built headers: complete, with every symbol.
using CodeLengthLengths = std::array<std::uint8_t, 19>;
constexpr CodeLengthLengths kCodeLengthLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

// The lengths of both codes, one sequence, with repeats wherever they fit, as
// an encoder might send them: a run may go on from the literal/length
// lengths into the distance lengths.
inline CodeLengthSymbols RunLengths(const Codes& codes)
{
    std::vector<std::uint8_t> all = codes.litlen();
    all.insert(all.end(), codes.dist().begin(), codes.dist().end());
    CodeLengthSymbols symbols;
    for (std::size_t i = 0; i < all.size();) {
        const std::uint8_t len = all[i];
        std::size_t run = 1;
        while (i + run < all.size() && all[i + run] == len)
            ++run;
        i += run;
        if (len != 0) {
            symbols.push_back({len});
            --run;
        }
        while (run >= 3) {
            const std::size_t take = std::min<std::size_t>(run, len != 0 ? 6 : run >= 11 ? 138 : 10);
            symbols.push_back(len != 0 ? CodeLengthSymbol{16, static_cast<unsigned>(take - 3)}
                              : take >= 11 ? CodeLengthSymbol{18, static_cast<unsigned>(take - 11)}
                                           : CodeLengthSymbol{17, static_cast<unsigned>(take - 3)});
            run -= take;
        }
        for (; run > 0; --run)
            symbols.push_back({len});
    }
    return symbols;
}

// Every length on its own, no repeats.
inline CodeLengthSymbols PlainLengths(const Codes& codes)
{
    CodeLengthSymbols symbols;
    for (const std::uint8_t len : codes.litlen())
        symbols.push_back({len});
    for (const std::uint8_t len : codes.dist())
        symbols.push_back({len});
    return symbols;
}

// A dynamic block's header: declared counts from `codes`, the code length
// code, then `sequence` in it.
inline void DynamicHeader(BitWriter& w, bool final, const Codes& codes, const CodeLengthSymbols& sequence,
                   const CodeLengthLengths& code_length_lengths = kCodeLengthLengths)
{
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Bits(final ? 1 : 0, 1);
    w.Bits(2, 2);
    w.Bits(static_cast<std::uint32_t>(codes.litlen().size() - 257), 5);
    w.Bits(static_cast<std::uint32_t>(codes.dist().size() - 1), 5);
    w.Bits(19 - 4, 4);
    for (const unsigned symbol : order)
        w.Bits(code_length_lengths[symbol], 3);
    const std::vector<std::uint8_t> lengths(code_length_lengths.begin(), code_length_lengths.end());
    const std::vector<std::uint32_t> cl_codes = CanonicalCodes(lengths);
    for (const CodeLengthSymbol& s : sequence) {
        w.Huffman(cl_codes[s.symbol], lengths[s.symbol]);
        if (s.symbol >= 16)
            w.Bits(s.extra, s.symbol == 16 ? 2 : s.symbol == 17 ? 3 : 7);
    }
}

inline void DynamicHeader(BitWriter& w, bool final, const Codes& codes)
{
    DynamicHeader(w, final, codes, RunLengths(codes));
}

inline void FixedHeader(BitWriter& w, bool final)
{
    w.Bits(final ? 1 : 0, 1);
    w.Bits(1, 2);
}

}  // namespace kivo::test
