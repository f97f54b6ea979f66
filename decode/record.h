// The on-disk layout of one log record: a 73-byte header, the payload, one trailing byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kivo {

inline constexpr std::size_t kHeaderSize = 73;
inline constexpr std::size_t kLengthOffset = 5;  // four bytes, little-endian
inline constexpr std::size_t kTrailerSize = 1;
// Bytes a record occupies beside its payload.
inline constexpr std::uint64_t kRecordOverhead = kHeaderSize + kTrailerSize;

// Only the payload length means anything; the other 69 header bytes and the
// trailer are carried by the format but never looked at.
struct LogRecordHeader {
    std::array<std::uint8_t, kHeaderSize> bytes{};

    // Assembled byte by byte so the host's byte order and the field's odd
    // alignment do not matter.
    std::uint32_t PayloadLength() const
    {
        return static_cast<std::uint32_t>(bytes[kLengthOffset]) |
               static_cast<std::uint32_t>(bytes[kLengthOffset + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[kLengthOffset + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[kLengthOffset + 3]) << 24;
    }

    void SetPayloadLength(std::uint32_t length)
    {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[kLengthOffset + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
};

}  // namespace kivo
