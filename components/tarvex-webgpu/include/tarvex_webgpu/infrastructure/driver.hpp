// Admission to the GPU driver: every call into wgpu-native (and through it into the Vulkan
// driver) runs under a shared hold, which fork takes exclusively.
//
// A forked child has only the forking thread, and inherits the driver's locks as they were at
// the fork: one held by another thread inside a driver call stays held in the child for good,
// and the child's first device acquisition waits on it forever. So fork's prepare step
// (fork.cpp) waits until no thread is inside the driver and keeps new calls out until the fork
// is done; the parent then lets them in again and the child starts with the hold free. Fork is
// the writer and is served first: once it waits, new calls wait behind it, so it waits only for
// the calls already in flight.
//
// The rules that keep this free of deadlock:
// - A hold covers one driver call (`driver::call`), never code around it: a thread never takes
//   the hold twice (with fork waiting, the second entry would wait behind the first forever).
// - Nothing under the hold waits for the interpreter lock or runs Python code: the forking
//   thread holds the interpreter lock while it waits for the calls in flight.
// - Callbacks that wgpu-native delivers inside a call (map, request answers, error scopes,
//   device loss, uncaptured errors) never call the driver themselves.
// - A wait on the GPU holds the hold only for each poll, never for the sleep between polls.
#pragma once

#include <utility>

namespace tarvex_webgpu::driver {

// Enters and leaves the driver: `enter` waits while a fork holds the hold or waits for it.
void enter() noexcept;
void leave() noexcept;

class SharedHold {
public:
    SharedHold() noexcept { enter(); }
    ~SharedHold() { leave(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;
};

// `function(arguments...)`, a webgpu.h or wgpu.h function, called under the shared hold. The
// arguments are evaluated before the hold is taken.
template <class Function, class... Arguments>
decltype(auto) call(Function function, Arguments&&... arguments) {
    const SharedHold hold;
    return function(std::forward<Arguments>(arguments)...);
}

}  // namespace tarvex_webgpu::driver
