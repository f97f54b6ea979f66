// A reusable buffer of bytes, left uninitialised, handed between the decoder's parts without copying.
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

    static Chunk New(std::size_t capacity)
    {
        // new[] without () leaves the bytes uninitialised.
        return Chunk{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]), capacity, 0};
    }
};

// Chunks kept for reuse, so that decoding many small files does not fault in
// fresh memory each time. Not shared between threads.
class ChunkSpares {
public:
    explicit ChunkSpares(std::size_t max_kept) : max_kept_(max_kept) {}

    // The first spare of at least `capacity` bytes, emptied, or a new chunk.
    Chunk Take(std::size_t capacity)
    {
        for (auto it = spares_.begin(); it != spares_.end(); ++it) {
            if (it->capacity >= capacity) {
                Chunk chunk = std::move(*it);
                spares_.erase(it);
                chunk.size = 0;
                return chunk;
            }
        }
        return Chunk::New(capacity);
    }

    // Keeps the chunk for later, or frees it when enough are kept.
    void Give(Chunk&& chunk)
    {
        if (chunk.bytes && spares_.size() < max_kept_)
            spares_.push_back(std::move(chunk));
    }

private:
    std::size_t max_kept_;
    std::vector<Chunk> spares_;
};

}  // namespace kivo
