// The per-thread spares behind ScratchBuffer.
#include "decode/scratch_buffer.h"

#include <vector>

namespace kivo {
namespace {

// A few spares are enough: a thread holds at most a reader's and an output
// buffer at once.
constexpr std::size_t kMaxSpares = 4;

std::vector<Chunk>& Spares()
{
    thread_local std::vector<Chunk> spares;
    return spares;
}

}  // namespace

bool TakeSpare(std::vector<Chunk>& spares, std::size_t capacity, Chunk& chunk)
{
    for (auto it = spares.begin(); it != spares.end(); ++it) {
        if (it->capacity >= capacity) {
            chunk = std::move(*it);
            spares.erase(it);
            chunk.size = 0;
            return true;
        }
    }
    return false;
}

Chunk AcquireChunk(std::size_t capacity)
{
    Chunk chunk;
    if (TakeSpare(Spares(), capacity, chunk))
        return chunk;
    // new[] without () leaves the bytes uninitialised.
    return Chunk{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]), capacity, 0};
}

void ReleaseChunk(Chunk&& chunk)
{
    auto& spares = Spares();
    if (chunk.bytes && spares.size() < kMaxSpares)
        spares.push_back(std::move(chunk));
}

}  // namespace kivo
