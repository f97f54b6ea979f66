// Where decoded bytes go: a sink that stores them, or says with an errno why it could not.
#pragma once

#include "decode/chunk.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kivo {

class ByteSink {
public:
    // Stores the bytes; returns 0, or the errno of why they could not be
    // stored (the decoding then stops the record, and the file).
    virtual int Write(const std::uint8_t* data, std::size_t size) = 0;

    // A sink that keeps bytes for later may take a caller's whole buffer
    // instead of a copy of it. Such a sink says so here, gives out empty
    // chunks to fill, and takes full ones; the others only Write.
    virtual bool TakesChunks() const { return false; }
    virtual Chunk FreshChunk(std::size_t capacity) { return Chunk::New(capacity); }
    virtual int TakeChunk(Chunk&& full) { return Write(full.bytes.get(), full.size); }

protected:
    ~ByteSink() = default;
};

// Writes to a C stream.
class StreamSink final : public ByteSink {
public:
    explicit StreamSink(std::FILE* out) : out_(out) {}
    int Write(const std::uint8_t* data, std::size_t size) override
    {
        errno = 0;
        if (std::fwrite(data, 1, size, out_) == size)
            return 0;
        return errno != 0 ? errno : EIO;
    }

private:
    std::FILE* out_;
};

// Keeps nothing, for checking files without writing them; any thread may use it.
class NullSink final : public ByteSink {
public:
    int Write(const std::uint8_t*, std::size_t) override { return 0; }
};

}  // namespace kivo
