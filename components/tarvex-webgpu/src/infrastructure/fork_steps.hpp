// The steps that fork.cpp runs around fork, in the one order it fixes, owned by other files.
#pragma once

namespace tarvex_webgpu::fork_steps {

// driver.cpp: no thread is inside the driver while the process is copied.
void hold_driver_exclusively();
void release_driver_in_parent();
void reset_driver_in_child();

// events.cpp: the events registry's lock, held across fork.
void lock_events_registry();
void unlock_events_registry();

}  // namespace tarvex_webgpu::fork_steps
