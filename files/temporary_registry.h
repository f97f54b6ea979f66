// The temporary files that outputs in progress have made under a name, kept where a signal handler can read them.
#pragma once

#include "files/output_transaction.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kivo {

// Fed by the output transactions of a run (as its TemporaryWatcher), read by
// a front-end's interrupt handler through RemoveAll. Any thread may feed it;
// the handler may interrupt any thread, a feeding one included.
//
// The handler never reads memory that is freed while the registry lives:
// every slot's buffer stays allocated (a longer name gets a new buffer; the
// old one is kept until the registry is destroyed), and a slot changes under
// a version number that the handler checks around its copy, so it never
// removes a name that was half written.
class TemporaryRegistry final : public TemporaryWatcher {
public:
    // `slots`: how many named temporary files may be in progress at once;
    // a decode run holds at most 65 outputs unfinished, and any beyond the
    // slots are not tracked.
    explicit TemporaryRegistry(std::size_t slots = 256);
    ~TemporaryRegistry();
    TemporaryRegistry(const TemporaryRegistry&) = delete;
    TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;

    void OnTemporaryNamed(const std::filesystem::path& temporary) override;
    void OnTemporaryMade(const std::filesystem::path& temporary, bool made) override;
    void OnTemporaryGone(const std::filesystem::path& temporary) override;

    // For a signal handler (async-signal-safe): marks the registry closing,
    // so that no thread starts making another temporary file (it waits for
    // the process to end instead); waits, for at most kSettleTime, until the
    // files being made at this moment exist or have failed (a system call in
    // progress finishes even while the process dies); then removes every
    // temporary file there is. Only the first call does anything.
    void RemoveAll() noexcept;
    static constexpr int kSettleMilliseconds = 1000;

    // How many names are held now (for tests).
    std::size_t held() const;

private:
    using Unit = std::filesystem::path::value_type;
    struct Slot {
        std::atomic<unsigned> version{0};  // odd while the slot is being changed
        std::atomic<bool> used{false};
        std::atomic<std::atomic<Unit>*> text{nullptr};  // NUL-terminated
        std::size_t capacity = 0;                       // changed only under `mutex_`
    };

    void Store(Slot& slot, const std::filesystem::path::string_type& name);
    [[noreturn]] static void WaitForTheEnd() noexcept;
    void ForgetName(const std::filesystem::path::string_type& name);

    std::unique_ptr<Slot[]> slots_;
    std::size_t slot_count_;
    mutable std::mutex mutex_;  // serialises the feeding threads; the handler takes no lock
    std::vector<std::unique_ptr<std::atomic<Unit>[]>> buffers_;  // every buffer ever given to a slot
    std::atomic<bool> closing_{false};
    std::atomic<int> being_made_{0};  // files between their naming and the end of their making
};

}  // namespace kivo
