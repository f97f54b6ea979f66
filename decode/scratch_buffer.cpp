// The per-thread spares behind ScratchBuffer.
#include "decode/scratch_buffer.h"

namespace kivo {
namespace {

// A few spares are enough: a thread holds at most a reader's and an output
// buffer at once.
constexpr std::size_t kMaxSpares = 4;

std::vector<std::vector<std::uint8_t>>& Spares()
{
    thread_local std::vector<std::vector<std::uint8_t>> spares;
    return spares;
}

}  // namespace

ScratchBuffer::ScratchBuffer(std::size_t size)
{
    auto& spares = Spares();
    for (auto it = spares.begin(); it != spares.end(); ++it) {
        if (it->size() >= size) {
            bytes_ = std::move(*it);
            spares.erase(it);
            return;
        }
    }
    bytes_.resize(size);
}

ScratchBuffer::~ScratchBuffer()
{
    auto& spares = Spares();
    if (spares.size() < kMaxSpares)
        spares.push_back(std::move(bytes_));
}

}  // namespace kivo
