// The registry of named temporary files, readable from a signal handler without locks or allocation.
#include "files/temporary_registry.h"

#include <algorithm>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace kivo {
namespace {

// Long enough for any path either system can open (Windows: 32767 units).
constexpr std::size_t kLongestPath = 32768;
constexpr std::size_t kSmallestBuffer = 256;
// A slot that keeps changing under the handler is tried this often.
constexpr int kReadAttempts = 100;

template <typename Unit>
void RemoveFile(const Unit* path) noexcept
{
#ifdef _WIN32
    ::DeleteFileW(path);
#else
    ::unlink(path);
#endif
}

// Sleeps about a millisecond; async-signal-safe.
void Nap() noexcept
{
#ifdef _WIN32
    ::Sleep(1);
#else
    const timespec millisecond{0, 1000000};
    ::nanosleep(&millisecond, nullptr);
#endif
}

}  // namespace

TemporaryRegistry::TemporaryRegistry(std::size_t slots) : slots_(new Slot[slots]), slot_count_(slots) {}

TemporaryRegistry::~TemporaryRegistry() = default;

void TemporaryRegistry::Store(Slot& slot, const std::filesystem::path::string_type& name)
{
    slot.version.fetch_add(1);
    if (name.size() + 1 > slot.capacity) {
        const std::size_t capacity = std::max(name.size() + 1, kSmallestBuffer);
        buffers_.emplace_back(new std::atomic<Unit>[capacity]);
        slot.text.store(buffers_.back().get());
        slot.capacity = capacity;
    }
    std::atomic<Unit>* text = slot.text.load();
    for (std::size_t i = 0; i < name.size(); ++i)
        text[i].store(name[i], std::memory_order_relaxed);
    text[name.size()].store(0, std::memory_order_relaxed);
    slot.used.store(true);
    slot.version.fetch_add(1);
}

void TemporaryRegistry::OnTemporaryNamed(const std::filesystem::path& temporary)
{
    // Counted before the closing flag is read: either the handler sees the
    // count and waits for this file, or this thread sees the flag and makes
    // no file at all.
    being_made_.fetch_add(1);
    if (closing_.load()) {
        being_made_.fetch_sub(1);
        WaitForTheEnd();
    }
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slot_count_; ++i) {
        if (!slots_[i].used.load()) {
            Store(slots_[i], temporary.native());
            return;
        }
    }
    // More temporary files at once than slots: this one is not tracked.
}

void TemporaryRegistry::OnTemporaryMade(const std::filesystem::path& temporary, bool made)
{
    if (!made)
        ForgetName(temporary.native());
    // The handler, if it runs, now finds the file under its name.
    being_made_.fetch_sub(1);
}

void TemporaryRegistry::OnTemporaryGone(const std::filesystem::path& temporary)
{
    ForgetName(temporary.native());
}

void TemporaryRegistry::ForgetName(const std::filesystem::path::string_type& name)
{
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slot_count_; ++i) {
        Slot& slot = slots_[i];
        if (!slot.used.load())
            continue;
        const std::atomic<Unit>* text = slot.text.load();
        std::size_t n = 0;
        while (n < name.size() && text[n].load(std::memory_order_relaxed) == name[n])
            ++n;
        if (n == name.size() && text[n].load(std::memory_order_relaxed) == 0) {
            slot.version.fetch_add(1);
            slot.used.store(false);
            slot.version.fetch_add(1);
            return;
        }
    }
}

void TemporaryRegistry::RemoveAll() noexcept
{
    if (closing_.exchange(true))
        return;
    for (int waited = 0; being_made_.load() > 0 && waited < kSettleMilliseconds; ++waited)
        Nap();
    static Unit copy[kLongestPath];
    for (std::size_t i = 0; i < slot_count_; ++i) {
        Slot& slot = slots_[i];
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            const unsigned before = slot.version.load();
            // A slot being changed names no file: a name is stored before its
            // file is made and cleared after the file is gone.
            if ((before & 1) != 0 || !slot.used.load())
                break;
            const std::atomic<Unit>* text = slot.text.load();
            std::size_t n = 0;
            while (n + 1 < kLongestPath && (copy[n] = text[n].load(std::memory_order_relaxed)) != 0)
                ++n;
            copy[n] = 0;
            if (slot.version.load() != before)
                continue;  // changed while it was copied: read it again
            RemoveFile(copy);
            break;
        }
    }
}

void TemporaryRegistry::WaitForTheEnd() noexcept
{
    // The handler on another thread is ending the process.
    for (;;) {
#ifdef _WIN32
        ::Sleep(INFINITE);
#else
        ::pause();
#endif
    }
}

std::size_t TemporaryRegistry::held() const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (std::size_t i = 0; i < slot_count_; ++i)
        count += slots_[i].used.load() ? 1 : 0;
    return count;
}

}  // namespace kivo
