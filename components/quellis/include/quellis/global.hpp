// The runtime handle and the blocking wait.
//
// `global::block_on` polls a future on the calling thread. A future is any object with
// `std::optional<T> poll(const quellis::Waker&)`: it returns the value when ready, or empty
// after arranging for `waker.wake()` to be called once progress is possible. Between polls
// the thread parks; a wake that comes before the park is kept as a token, so none is lost,
// and a spurious wake-up only costs an extra poll. There is no time-out.
//
// Some completions only happen while someone drives them (a WebGPU callback fires only
// while the device is polled). For those, `block_on(future, drive)` calls `drive()` after
// each pending poll instead of parking: `drive` is the wait, and should block or yield
// until progress is likely (e.g. a blocking device poll), since nothing else sleeps.
//
// Both forms create the process-wide executor first, so its workers exist before anything
// is polled. The future always runs on the calling thread.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "quellis_executor/executor.hpp"
#include "quellis_utils/thread.hpp"

namespace quellis {

// A copyable shared handle to a waiting thread; waking it unparks that thread.
class Waker {
public:
    // A waker for the calling thread.
    static Waker for_current_thread() {
        return Waker(std::make_shared<const ThreadWaker>(quellis_utils::current_thread()));
    }

    void wake() const noexcept { inner_->thread.unpark(); }

private:
    struct ThreadWaker {
        explicit ThreadWaker(quellis_utils::Thread waiting) : thread(std::move(waiting)) {}
        quellis_utils::Thread thread;
    };
    explicit Waker(std::shared_ptr<const ThreadWaker> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<const ThreadWaker> inner_;
};

// The runtime handle: shares the process-wide executor.
struct Quellis {
    std::shared_ptr<quellis_executor::HybridExecutor> executor;
};

namespace global {

// The process-wide runtime handle, created (with the executor) on first use.
Quellis& global();

template <class Future>
using PollOutput =
    typename decltype(std::declval<Future&>().poll(std::declval<const Waker&>()))::value_type;

template <class Future, class Drive>
PollOutput<Future> block_on(Future&& future, Drive&& drive) {
    global();
    const Waker waker = Waker::for_current_thread();
    for (;;) {
        if (auto ready = future.poll(waker)) return std::move(*ready);
        drive();
    }
}

template <class Future>
PollOutput<Future> block_on(Future&& future) {
    return block_on(std::forward<Future>(future), [] { quellis_utils::park_current_thread(); });
}

}  // namespace global
}  // namespace quellis
