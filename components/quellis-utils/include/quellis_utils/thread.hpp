// Named threads with a park/unpark token, the primitive under the workers' idle protocol and
// under `block_on`.
//
// `unpark` leaves a token when the thread is not parked, so an unpark that races ahead of the
// matching `park` makes that park return at once: a waker can never be lost between a
// thread's last check and its sleep. `park` may also return spuriously; callers re-check.
//
// Linux keeps at most 15 bytes of a thread name, so the OS sees the longest prefix of the
// name that fits, while the full name stays readable in-process through `Thread::name`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quellis_utils {

class Parker {
public:
    // Consumes the token, sleeping until one arrives (or spuriously).
    void park() noexcept;
    // Leaves the token and wakes the thread if it sleeps in `park`.
    void unpark() noexcept;

private:
    static constexpr std::int32_t kEmpty = 0;
    static constexpr std::int32_t kNotified = 1;
    static constexpr std::int32_t kParked = -1;
    std::atomic<std::int32_t> state_{kEmpty};
};

// A copyable handle to one thread: its process-unique id, its full name and its parker.
class Thread {
public:
    std::uint64_t id() const noexcept { return inner_->id; }
    const std::string& name() const noexcept { return inner_->name; }
    void unpark() const noexcept { inner_->parker.unpark(); }
    friend bool operator==(const Thread& a, const Thread& b) noexcept {
        return a.inner_ == b.inner_;
    }

private:
    struct Inner {
        Inner(std::uint64_t thread_id, std::string thread_name)
            : id(thread_id), name(std::move(thread_name)) {}
        std::uint64_t id;
        std::string name;
        Parker parker;
    };
    explicit Thread(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;

    friend Thread current_thread();
    friend void park_current_thread() noexcept;
    friend std::optional<std::thread> spawn_named(std::string name, std::function<void()> body);
};

// The calling thread's handle (made on first use for threads not started by `spawn_named`).
Thread current_thread();

// Parks the calling thread until its token is set (see `Parker::park`).
void park_current_thread() noexcept;

// The calling thread's process-unique id, counting from 1 in order of first use.
std::uint64_t current_thread_id();

// The OS-visible name for `name`: its longest prefix of at most 15 bytes.
std::string os_thread_name(const std::string& name);

// Starts a thread named `name` running `body`; empty when the OS refuses the thread. Its
// handle (`current_thread()` inside `body`) carries the full name.
std::optional<std::thread> spawn_named(std::string name, std::function<void()> body);

}  // namespace quellis_utils
