// The fixed-size, type-erased job that travels between threads, and its priority.
//
// A job is 128 bytes: 112 bytes of inline payload and two functions, one that runs it and
// one that releases it unrun. Queues move the raw `JobRecord` bits (it is trivially
// copyable, so a thief may copy a slot it then loses the race for); `ScheduledJob` is the
// owning form: destroying one that never ran calls its release function, so no job is lost
// and none is released twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/cache_line.hpp"

namespace quellis_scheduler {

// Chooses one of a worker's four deques; 3 is served first.
using Priority = std::uint8_t;
inline constexpr std::size_t kPriorities = 4;

inline constexpr std::size_t kJobPayloadBytes = 112;

struct alignas(base::kCacheLine) JobRecord {
    // Runs the job from its payload; true = completed, false = failed. Never throws.
    using ExecuteFn = bool (*)(std::byte* payload) noexcept;
    // Releases the payload without running it. Never throws.
    using DropFn = void (*)(std::byte* payload) noexcept;

    alignas(16) std::byte payload[kJobPayloadBytes];
    ExecuteFn execute;
    DropFn drop;
};
static_assert(sizeof(JobRecord) == 128);
static_assert(std::is_trivially_copyable_v<JobRecord>);

class ScheduledJob {
public:
    // Builds a job whose payload is `payload` (trivially copyable, at most 112 bytes).
    template <class Payload>
    static ScheduledJob make(const Payload& payload, JobRecord::ExecuteFn execute,
                             JobRecord::DropFn drop) noexcept {
        static_assert(std::is_trivially_copyable_v<Payload> &&
                      sizeof(Payload) <= kJobPayloadBytes && alignof(Payload) <= 16);
        JobRecord record{};
        std::memcpy(record.payload, &payload, sizeof(Payload));
        record.execute = execute;
        record.drop = drop;
        return ScheduledJob(record);
    }

    // Takes over a record that left a queue.
    static ScheduledJob adopt(const JobRecord& record) noexcept { return ScheduledJob(record); }

    ScheduledJob(ScheduledJob&& other) noexcept : record_(other.record_) {
        other.record_.execute = nullptr;
    }
    ScheduledJob& operator=(ScheduledJob&& other) noexcept {
        if (this != &other) {
            release();
            record_ = other.record_;
            other.record_.execute = nullptr;
        }
        return *this;
    }
    ScheduledJob(const ScheduledJob&) = delete;
    ScheduledJob& operator=(const ScheduledJob&) = delete;
    ~ScheduledJob() { release(); }

    // Gives up ownership of the record to a queue.
    JobRecord into_record() && noexcept {
        JobRecord record = record_;
        record_.execute = nullptr;
        return record;
    }

    // Runs the job once; afterwards this object owns nothing (the payload is never released
    // a second time, whatever `execute` did).
    bool execute() noexcept {
        const auto run = record_.execute;
        record_.execute = nullptr;
        return run != nullptr && run(record_.payload);
    }

    bool empty() const noexcept { return record_.execute == nullptr; }

private:
    explicit ScheduledJob(const JobRecord& record) noexcept : record_(record) {}
    void release() noexcept {
        if (record_.execute != nullptr) {
            record_.execute = nullptr;
            record_.drop(record_.payload);
        }
    }
    JobRecord record_;
};

}  // namespace quellis_scheduler
