// The fork policy of the WebGPU runtime (fork.cpp): inherited objects stay inert, and a child of
// a process that loaded the driver exits without running the driver's exit handler.
#pragma once

namespace tarvex_webgpu::fork_policy {

// Called after each successful device acquisition.
void note_driver_loaded();

}  // namespace tarvex_webgpu::fork_policy
