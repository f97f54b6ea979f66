// Writing .kivo files: raw-deflate payloads behind 73-byte headers, for tests, examples and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kivo::writer {

using Bytes = std::vector<std::uint8_t>;

// How DeflateRaw compresses; the defaults are zlib's.
struct DeflateSettings {
    int level = 6;
    int strategy = 0;    // zlib's Z_DEFAULT_STRATEGY, or Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED
    bool final = true;   // false: no final block; ends with a sync flush, on a byte boundary
};

// A raw deflate stream (no zlib or gzip wrapper) of `text`.
Bytes DeflateRaw(std::span<const std::uint8_t> text, const DeflateSettings& settings);
Bytes DeflateRaw(std::span<const std::uint8_t> text, int level = 6);
Bytes DeflateRaw(std::string_view text, int level = 6);

// Appends one record to `file`: a header whose bytes 5 to 8 hold the
// payload's length and whose other bytes are `filler`, the payload and a
// trailing byte.
void AppendRecord(Bytes& file, std::span<const std::uint8_t> payload, std::uint8_t filler = 0);

// The same with a declared length that need not match the payload, to build
// damaged files.
void AppendRecord(Bytes& file, std::span<const std::uint8_t> payload, std::uint32_t declared_length,
                  std::uint8_t filler);

// `text` cut into records of at most `record_size` text bytes each.
Bytes PackText(std::span<const std::uint8_t> text, std::size_t record_size, int level = 6);

}  // namespace kivo::writer
