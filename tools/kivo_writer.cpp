// The .kivo writer on zlib's raw deflate.
#include "tools/kivo_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace kivo::writer {

// Cuts text into slices and stores each as a compressed record in a growing byte vector. PackText
// takes the slices in order, DeflateRaw compresses each with a fresh zlib stream, and AppendRecord
// adds the header, payload and trailing byte. No slice refers back to an earlier one, so each
// payload can be inflated alone.
Bytes DeflateRaw(std::span<const std::uint8_t> text, const DeflateSettings& settings)
{
    z_stream zs{};
    // Negative window bits select raw deflate, here with a 32 KiB window.
    if (deflateInit2(&zs, settings.level, Z_DEFLATED, -15, 8, settings.strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound is for a finished stream; a sync flush adds an empty stored block.
    Bytes out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64);
    zs.next_in = const_cast<Bytef*>(text.data());
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&zs, settings.final ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(zs.total_out);
    // The stream is released before the check below, so the throw does not leak it.
    deflateEnd(&zs);
    if (ret != (settings.final ? Z_STREAM_END : Z_OK) || zs.avail_in != 0)
        throw std::runtime_error("deflate did not finish");
    return out;
}

Bytes DeflateRaw(std::span<const std::uint8_t> text, int level)
{
    return DeflateRaw(text, DeflateSettings{level});
}

Bytes DeflateRaw(std::string_view text, int level)
{
    return DeflateRaw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), level);
}

void AppendRecord(Bytes& file, std::span<const std::uint8_t> payload, std::uint32_t declared_length,
                  std::uint8_t filler)
{
    std::uint8_t header[73];
    std::fill(std::begin(header), std::end(header), filler);
    // Least significant byte first: 4096 (0x1000) is stored as 00 10 00 00.
    for (int i = 0; i < 4; ++i)
        header[5 + i] = static_cast<std::uint8_t>(declared_length >> (8 * i));
    file.insert(file.end(), std::begin(header), std::end(header));
    file.insert(file.end(), payload.begin(), payload.end());
    file.push_back(filler);
}

void AppendRecord(Bytes& file, std::span<const std::uint8_t> payload, std::uint8_t filler)
{
    AppendRecord(file, payload, static_cast<std::uint32_t>(payload.size()), filler);
}

Bytes PackText(std::span<const std::uint8_t> text, std::size_t record_size, int level)
{
    Bytes file;
    // 10000 bytes at 4096 give slices of 4096, 4096 and 1808; empty text gives no records. A
    // record_size of 0 would never advance, so callers must rule it out.
    for (std::size_t at = 0; at < text.size(); at += record_size) {
        const std::size_t take = std::min(record_size, text.size() - at);
        AppendRecord(file, DeflateRaw(text.subspan(at, take), level));
    }
    return file;
}

}  // namespace kivo::writer
