// Reading a log file's records: large buffered reads, payloads handed out piece by piece.
#pragma once

#include "decode/checks.h"
#include "decode/decoder_context.h"
#include "decode/inflate_record.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

namespace kivo {

// Input read in large pieces; payload bytes are handed to zlib straight from
// this buffer. Reads never go past `limit` bytes from where reading began.
class RecordReader {
public:
    static constexpr std::size_t kBufferSize = 256 * 1024;

    // `progress`, when given, is added every byte read.
    RecordReader(std::FILE* stream, std::uint64_t limit, ChunkSpares& spares,
                 std::atomic<std::uint64_t>* progress = nullptr)
        : stream_(stream), left_in_file_(limit), buffer_(spares, kBufferSize), progress_(progress)
    {
    }

    // Bytes read from the stream so far.
    std::uint64_t bytes_read() const { return bytes_read_; }

    // Bytes at hand, refilled when none are; empty at the end of the input.
    std::span<const std::uint8_t> Peek()
    {
        if (begin_ == end_)
            Fill();
        return {buffer_.data() + begin_, end_ - begin_};
    }

    void Consume(std::size_t count)
    {
        KIVO_CHECK(count <= end_ - begin_);
        begin_ += count;
    }

    // Like Peek, but first gathers the next `count` bytes into one piece when
    // they fit the buffer: the bytes at hand are moved to its front and the
    // rest is read behind them. Fewer come back only at the input's end or
    // when `count` is larger than the buffer.
    std::span<const std::uint8_t> PeekAtLeast(std::size_t count)
    {
        if (end_ - begin_ < count && count <= buffer_.size())
            Fill();
        return {buffer_.data() + begin_, end_ - begin_};
    }

    // Copies up to `count` bytes; returns how many there were.
    std::size_t Read(std::uint8_t* into, std::size_t count)
    {
        std::size_t got = 0;
        while (got < count) {
            const std::span<const std::uint8_t> at_hand = Peek();
            if (at_hand.empty())
                break;
            const std::size_t take = std::min(at_hand.size(), count - got);
            std::copy_n(at_hand.data(), take, into + got);
            Consume(take);
            got += take;
        }
        return got;
    }

    // Passes over up to `count` bytes; returns how many there were.
    std::uint64_t Skip(std::uint64_t count)
    {
        std::uint64_t skipped = 0;
        while (skipped < count) {
            const std::span<const std::uint8_t> at_hand = Peek();
            if (at_hand.empty())
                break;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(at_hand.size(), count - skipped));
            Consume(take);
            skipped += take;
        }
        return skipped;
    }

private:
    // Moves the bytes at hand to the buffer's front and reads behind them.
    void Fill()
    {
        std::copy(buffer_.data() + begin_, buffer_.data() + end_, buffer_.data());
        end_ -= begin_;
        begin_ = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, left_in_file_));
        if (want == 0)
            return;
        const std::size_t got = std::fread(buffer_.data() + end_, 1, want, stream_);
        end_ += got;
        left_in_file_ -= got;
        bytes_read_ += got;
        if (progress_ != nullptr)
            progress_->fetch_add(got, std::memory_order_relaxed);
    }

    std::FILE* stream_;
    std::uint64_t left_in_file_;
    ScratchBuffer buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t bytes_read_ = 0;
    std::atomic<std::uint64_t>* progress_;
};

// The payload of one record as the reader holds it; stops at the declared
// length or at the end of the input, whichever comes first.
class RecordPayload final : public PayloadFeed {
public:
    RecordPayload(RecordReader& reader, std::uint32_t length) : reader_(reader), left_(length) {}

    std::span<const std::uint8_t> Next() override
    {
        if (left_ == 0)
            return {};
        const std::span<const std::uint8_t> at_hand = reader_.Peek();
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(at_hand.size(), left_));
        reader_.Consume(take);
        left_ -= take;
        return at_hand.first(take);
    }

    // The payload straight from the reader's buffer, gathered there in one
    // piece when it fits.
    std::optional<std::span<const std::uint8_t>> Whole() override
    {
        const std::span<const std::uint8_t> at_hand =
            left_ == 0 ? std::span<const std::uint8_t>() : reader_.PeekAtLeast(static_cast<std::size_t>(left_));
        if (at_hand.size() < left_)
            return std::nullopt;
        return at_hand.first(static_cast<std::size_t>(left_));
    }

    // Passes over what the inflater did not ask for (bytes after the stream's
    // end); false when the input ended before the declared length.
    bool SkipRest()
    {
        left_ -= reader_.Skip(left_);
        return left_ == 0;
    }

private:
    RecordReader& reader_;
    std::uint64_t left_;
};

}  // namespace kivo
