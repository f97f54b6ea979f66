// The bit writer of the hand-built deflate streams.
#include "tests/support/deflate_builder.h"

namespace kivo::test {

// Packs bit fields into bytes, lowest bit first. The other writing methods all end up in Bits,
// which holds a partial byte in pending_ until eight bits are there; Take pads that last byte and
// hands over the result.
void BitWriter::Bits(std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        pending_ |= ((value >> i) & 1u) << pending_bits_;
        if (++pending_bits_ == 8) {
            bytes_.push_back(static_cast<std::uint8_t>(pending_));
            pending_ = 0;
            pending_bits_ = 0;
        }
    }
}

void BitWriter::Huffman(std::uint32_t code, int length)
{
    // Code 110 of length 3 goes out as 1, 1, 0.
    for (int i = length - 1; i >= 0; --i)
        Bits((code >> i) & 1u, 1);
}

void BitWriter::AlignToByte()
{
    if (pending_bits_ != 0)
        Bits(0, 8 - pending_bits_);
}

void BitWriter::Byte(std::uint8_t value)
{
    Bits(value, 8);
}

void BitWriter::StoredBlock(bool final, const Bytes& data)
{
    Bits(final ? 1 : 0, 1);  // BFINAL
    Bits(0, 2);              // BTYPE 00: stored
    AlignToByte();
    const auto len = static_cast<std::uint16_t>(data.size());
    Bits(len, 16);                              // LEN
    // The complement is computed as an int, so the cast drops its upper bits: 5 gives 0xFFFA.
    Bits(static_cast<std::uint16_t>(~len), 16); // NLEN, its complement
    for (const std::uint8_t b : data)
        Byte(b);
}

Bytes BitWriter::Take()
{
    AlignToByte();
    return std::move(bytes_);
}

}  // namespace kivo::test
