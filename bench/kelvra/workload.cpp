// One allocator's figures for one group of rows of the kelvra benchmark, as "row<TAB>ns" lines.
//   kelvra-bench-workload kelvra GROUP   this allocator (kelvra_local::allocate / deallocate)
//   kelvra-bench-workload system GROUP   the process's malloc: posix_memalign / malloc / free
// Each group runs in a process of its own, so that no group inherits another's cached memory.
// Rows: alloc/free pairs at several sizes (align 64) on one thread and on every core, a
// producer/consumer cross-thread free, and a larson-style churn of random sizes with threads
// handing their blocks to successors. Figures are wall nanoseconds per operation per thread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvra_local/alloc.hpp"

namespace {

bool use_kelvra = true;

inline void* allocate(std::size_t size, std::size_t align) {
    if (use_kelvra) return kelvra_local::allocate(size, align);
    if (align <= 16) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

inline void release(void* p, std::size_t size, std::size_t align) {
    if (use_kelvra) {
        kelvra_local::deallocate(p, size, align);
    } else {
        std::free(p);
    }
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body(thread_index)` on `threads` threads released together; returns the wall time.
template <typename F>
double run_on_threads(unsigned threads, F body) {
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            body(t);
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (auto& t : pool) t.join();
    return seconds_since(start);
}

void pairs(std::size_t size, std::size_t batch, std::size_t rounds) {
    void* blocks[64];
    for (std::size_t r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < batch; ++k) {
            blocks[k] = allocate(size, 64);
            *static_cast<volatile char*>(blocks[k]) = static_cast<char>(k);
        }
        for (std::size_t k = 0; k < batch; ++k) release(blocks[k], size, 64);
    }
}

struct PairRow {
    const char* name;
    std::size_t size, batch, rounds;
};

void report(const char* row, const char* threads, double ns) {
    std::printf("%s %s\t%.2f\n", row, threads, ns);
}

constexpr PairRow pair_rows[] = {
    {"pairs 64 B", 64, 64, 30000},      {"pairs 256 B", 256, 64, 30000},
    {"pairs 4 KiB", 4096, 64, 10000},   {"pairs 8 KiB", 8192, 64, 10000},
    {"pairs 32 KiB", 32768, 16, 10000}, {"pairs 1 MiB", 1 << 20, 4, 5000},
    {"pairs 8 MiB", 8 << 20, 4, 2000},
};
constexpr std::size_t pair_groups = sizeof pair_rows / sizeof pair_rows[0];

void pair_group(const PairRow& row, unsigned cores) {
    pairs(row.size, row.batch, row.rounds / 10);  // warm up: pools, caches, thresholds
    const double ops = static_cast<double>(row.batch * row.rounds);
    report(
        row.name, "1 thread",
        run_on_threads(1, [&](unsigned) { pairs(row.size, row.batch, row.rounds); }) * 1e9 / ops);
    report(row.name, "all cores",
           run_on_threads(cores, [&](unsigned) { pairs(row.size, row.batch, row.rounds); }) * 1e9 /
               ops);
}

// One producer allocates 256-byte blocks and hands them through a ring; its consumer frees them.
class Ring {
public:
    bool push(void* p) {
        const auto tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == slots) return false;
        items_[tail % slots] = p;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    void* pop() {
        const auto head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        void* p = items_[head % slots];
        head_.store(head + 1, std::memory_order_release);
        return p;
    }

private:
    static constexpr std::size_t slots = 1024;
    void* items_[slots];
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

void producer_consumer(unsigned cores) {
    const unsigned couples = std::max(1u, cores / 2);
    constexpr std::size_t blocks = 1'000'000;
    std::vector<Ring> rings(couples);
    const double seconds = run_on_threads(2 * couples, [&](unsigned t) {
        Ring& ring = rings[t / 2];
        if (t % 2 == 0) {
            for (std::size_t k = 0; k < blocks; ++k) {
                void* p = allocate(256, 64);
                *static_cast<volatile char*>(p) = 1;
                while (!ring.push(p)) std::this_thread::yield();
            }
        } else {
            for (std::size_t k = 0; k < blocks;) {
                if (void* p = ring.pop()) {
                    release(p, 256, 64);
                    ++k;
                } else {
                    std::this_thread::yield();
                }
            }
        }
    });
    report("producer/consumer 256 B", cores / 2 > 1 ? "all cores" : "2 threads",
           seconds * 1e9 / blocks);
}

// Larson-style churn: each thread replaces random slots with blocks of random size; every round
// ends its thread, and the next round's thread frees what the previous one allocated.
void larson(unsigned cores) {
    constexpr std::size_t slot_count = 1000;
    constexpr std::size_t ops_per_round = 200'000;
    constexpr int rounds = 5;
    struct Slot {
        void* p = nullptr;
        std::size_t size = 0;
    };
    std::vector<std::vector<Slot>> slots(cores, std::vector<Slot>(slot_count));
    double seconds = 0;
    for (int round = 0; round < rounds; ++round) {
        seconds += run_on_threads(cores, [&](unsigned t) {
            std::uint64_t rng = (t + 1) * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(round);
            auto& mine = slots[t];
            for (std::size_t k = 0; k < ops_per_round; ++k) {
                rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
                Slot& slot = mine[rng % slot_count];
                if (slot.p != nullptr) release(slot.p, slot.size, 16);
                slot.size = 16 + (rng >> 40) % 4081;
                slot.p = allocate(slot.size, 16);
                *static_cast<volatile char*>(slot.p) = 1;
            }
        });
    }
    for (auto& mine : slots) {
        for (auto& slot : mine) {
            if (slot.p != nullptr) release(slot.p, slot.size, 16);
        }
    }
    report("larson 16-4096 B", "all cores", seconds * 1e9 / (ops_per_round * rounds));
}

}  // namespace

// Groups: one per pair size, then producer/consumer, then larson.
constexpr std::size_t group_count = pair_groups + 2;

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    const std::size_t group = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : group_count;
    if ((mode != "kelvra" && mode != "system") || group >= group_count) {
        std::fprintf(stderr, "usage: %s kelvra|system GROUP (0..%zu)\n", argv[0], group_count - 1);
        return 2;
    }
    use_kelvra = mode == "kelvra";
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (group < pair_groups) {
        pair_group(pair_rows[group], cores);
    } else if (group == pair_groups) {
        producer_consumer(cores);
    } else {
        larson(cores);
    }
    return 0;
}
