// Large working buffers reused within a thread, so decoding many small files does not fault in fresh memory each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kivo {

// A buffer of `capacity` bytes, `size` of them in use. Left uninitialised:
// filling it is the user's business, so taking one costs no zeroing.
struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

// Moves the first spare of at least `capacity` bytes into `chunk`, emptied;
// false when none is large enough.
bool TakeSpare(std::vector<Chunk>& spares, std::size_t capacity, Chunk& chunk);

// A chunk of at least `capacity` bytes from this thread's spares, or a new one.
Chunk AcquireChunk(std::size_t capacity);
// Keeps the chunk as a spare of this thread, or frees it.
void ReleaseChunk(Chunk&& chunk);

// Borrows a chunk for as long as it lives. Its contents are whatever was
// left in it.
class ScratchBuffer {
public:
    explicit ScratchBuffer(std::size_t size) : chunk_(AcquireChunk(size)) {}
    ~ScratchBuffer() { ReleaseChunk(std::move(chunk_)); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    std::uint8_t* data() { return chunk_.bytes.get(); }
    std::size_t size() const { return chunk_.capacity; }
    // The chunk itself, for handing it on and putting another in its place.
    Chunk& chunk() { return chunk_; }

private:
    Chunk chunk_;
};

}  // namespace kivo
