/*
 * Hashes the calling thread's id once into a thread-local shard number; the mask covers every
 * shard because kPoolShards is a power of two.
 */
#include "quellis_sync/sharded_resource_pool.hpp"
#include "quellis_sync/siphash.hpp"
#include "quellis_utils/thread.hpp"

namespace quellis_sync {

std::size_t current_shard_index() {
    thread_local const std::size_t shard = [] {
        SipHasher13 hasher(0, 0);
        hasher.write_int(quellis_utils::current_thread_id());
        return static_cast<std::size_t>(hasher.finish() & (kPoolShards - 1));
    }();
    return shard;
}

}  // namespace quellis_sync
