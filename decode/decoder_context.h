// What one decoding thread keeps from record to record: its inflaters and spare buffers, owned by the caller.
#pragma once

#include "decode/chunk.h"
#include "decode/raw_inflater.h"
#include "decode/strict_inflate.h"

#include <memory>

namespace kivo {

// Passed to every decoding call, as zlib passes its z_stream: a record is
// decoded with the context's inflaters (renewed for it, so nothing carries
// over from the record before) and the file's buffers come from its spares.
// A context serves one thread at a time; each worker thread has its own.
class DecoderContext {
public:
    DecoderContext() : strict_(std::make_unique<StrictInflater>()) {}
    DecoderContext(const DecoderContext&) = delete;
    DecoderContext& operator=(const DecoderContext&) = delete;

    RawInflater& inflater() { return inflater_; }
    StrictInflater& strict() { return *strict_; }
    ChunkSpares& spares() { return spares_; }

private:
    // A reader's buffer and an output buffer are the most a thread holds at once.
    static constexpr std::size_t kSparesKept = 4;

    RawInflater inflater_;
    std::unique_ptr<StrictInflater> strict_;  // tables and history, about 50 KiB
    ChunkSpares spares_{kSparesKept};
};

// Borrows a chunk from a context's spares for as long as it lives. Its
// contents are whatever was left in it.
class ScratchBuffer {
public:
    ScratchBuffer(ChunkSpares& spares, std::size_t size) : spares_(spares), chunk_(spares.Take(size)) {}
    ~ScratchBuffer() { spares_.Give(std::move(chunk_)); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    std::uint8_t* data() { return chunk_.bytes.get(); }
    std::size_t size() const { return chunk_.capacity; }
    // The chunk itself, for handing it on and putting another in its place.
    Chunk& chunk() { return chunk_; }

private:
    ChunkSpares& spares_;
    Chunk chunk_;
};

}  // namespace kivo
