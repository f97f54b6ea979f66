// Large working buffers reused within a thread, so decoding many small files does not fault in fresh memory each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo {

// Borrows a buffer of at least `size` bytes from this thread's spares and
// gives it back when destroyed. Its contents are whatever was left in it.
class ScratchBuffer {
public:
    explicit ScratchBuffer(std::size_t size);
    ~ScratchBuffer();
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kivo
