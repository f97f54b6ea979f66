// The plain decoding algorithm: whole payloads, one inflate call per 1024-byte pass.
#include "tests/support/oracle.h"

#include <zlib.h>

#include <algorithm>

namespace kivo::test {

// Inflates raw deflate payloads through zlib, passing each piece of output to a callback and
// noting its size. The vector overload appends the pieces to a buffer, and OracleDecode uses it to
// walk a file of records, joining what each one yields.
OracleRecord OracleInflate(const std::uint8_t* payload, std::size_t length, OracleWrite write, void* context)
{
    OracleRecord record;
    z_stream zs{};
    // Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KiB
    // window.
    int ret = inflateInit2(&zs, -15);
    if (ret != Z_OK) {
        record.code = ret;
        return record;
    }
    zs.next_in = const_cast<Bytef*>(payload);
    zs.avail_in = static_cast<uInt>(length);
    unsigned char piece[1024];
    for (;;) {
        zs.next_out = piece;
        zs.avail_out = sizeof piece;
        ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_NEED_DICT) {
            record.code = ret == Z_NEED_DICT ? Z_DATA_ERROR : ret;
            break;
        }
        const std::size_t produced = sizeof piece - zs.avail_out;
        if (produced == 0 || !write(context, piece, produced)) {
            record.code = Z_ERRNO;
            break;
        }
        record.writes.push_back(produced);
        // A full buffer may mean more output is waiting, so another pass follows. An output of
        // 2500 bytes is written as 1024, 1024 and 452.
        if (zs.avail_out == 0)
            continue;
        // Space left over means the stream ended or the input ran out; only the first counts as
        // success.
        record.code = ret == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
        break;
    }
    inflateEnd(&zs);
    return record;
}

OracleRecord OracleInflate(const std::uint8_t* payload, std::size_t length, Bytes& out)
{
    return OracleInflate(
        payload, length,
        [](void* context, const std::uint8_t* data, std::size_t size) {
            Bytes& into = *static_cast<Bytes*>(context);
            into.insert(into.end(), data, data + size);
            return true;
        },
        &out);
}

Bytes OracleDecode(const Bytes& file)
{
    Bytes out;
    const std::uint64_t size = file.size();
    std::uint64_t position = 0;
    while (position < size) {
        if (size - position < 73)
            break;  // a header cut short: none of its bytes are trusted
        const std::uint8_t* header = file.data() + position;
        const std::uint32_t length = header[5] | header[6] << 8 | header[7] << 16 | static_cast<std::uint32_t>(header[8]) << 24;
        const std::uint64_t payload_at = position + 73;
        // A payload cut short by the end of the file is still decoded as far as it goes.
        const std::uint64_t present = std::min<std::uint64_t>(length, size - payload_at);
        OracleInflate(file.data() + payload_at, static_cast<std::size_t>(present), out);
        // Steps over one byte after the payload: a record at 0 with length 100 puts the next at
        // 174. The 64-bit sum cannot wrap on a huge length, and a position past the end stops the
        // loop.
        position = payload_at + length + 1;
    }
    return out;
}

}  // namespace kivo::test
