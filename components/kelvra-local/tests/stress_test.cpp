// Bounded multi-thread stress: blocks cross threads (remote frees), producer threads exit while
// their blocks are still alive (abandonment) and new ones adopt their segments, idle sweeps run,
// and a decay pass loops concurrently. Every block carries a signature checked before its free,
// so a block handed out twice or overwritten is caught. Meant to be run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvra_decay/decay.hpp"
#include "test_support.hpp"

namespace {

struct Signature {
    std::uint64_t owner;
    std::uint64_t sequence;
};

struct Handoff {
    void* block;
    std::size_t size;
    Signature signature;
};

class Channel {
public:
    void push(const Handoff& h) {
        {
            std::lock_guard guard(lock_);
            items_.push_back(h);
        }
        ready_.notify_one();
    }
    bool pop(Handoff& h) {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return false;
        h = items_.front();
        items_.pop_front();
        return true;
    }
    void close() {
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Handoff> items_;
    bool closed_ = false;
};

std::size_t pick_size(std::uint64_t& rng) {
    rng = rng * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t r = rng >> 33;
    if (r % 100 == 0) return 20000 + r % 70000;  // now and then a large block
    return 32 + r % 8161;                        // room for the signature and a distinct last byte
}

void sign(const Handoff& h) {
    std::memcpy(h.block, &h.signature, sizeof h.signature);
    static_cast<unsigned char*>(h.block)[h.size - 1] =
        static_cast<unsigned char>(h.signature.sequence);
}

bool signed_correctly(const Handoff& h) {
    Signature seen;
    std::memcpy(&seen, h.block, sizeof seen);
    return seen.owner == h.signature.owner && seen.sequence == h.signature.sequence &&
           static_cast<unsigned char*>(h.block)[h.size - 1] ==
               static_cast<unsigned char>(h.signature.sequence);
}

TEST(Stress, CrossThreadFreesExitsAdoptionAndDecayTogether) {
    constexpr int producers = 3;
    constexpr int consumers = 3;
    constexpr int waves = 3;
    constexpr int blocks_per_producer = 3000;

    Channel channel;
    std::atomic<bool> finished{false};
    std::atomic<int> bad{0};
    std::atomic<std::uint64_t> freed{0};

    std::thread decay([&] {
        while (!finished.load()) {
            kelvra_decay::decay_step();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> consumer_threads;
    for (int c = 0; c < consumers; ++c) {
        consumer_threads.emplace_back([&] {
            Handoff h;
            std::vector<void*> own;
            while (channel.pop(h)) {
                if (!signed_correctly(h)) bad.fetch_add(1);
                kelvra_local::deallocate(h.block, h.size, 64);
                freed.fetch_add(1);
                // Consumers allocate too, so that their heaps see remote frees of their own.
                if (own.size() < 64) {
                    own.push_back(kelvra_local::allocate(h.size % 512 + 1, 16));  // never signed
                } else {
                    for (void* p : own) kelvra_local::deallocate(p);
                    own.clear();
                    kelvra_local::idle_sweep();
                }
            }
            for (void* p : own) kelvra_local::deallocate(p);
        });
    }
    std::uint64_t id = 0;
    for (int wave = 0; wave < waves; ++wave) {
        std::vector<std::thread> producer_threads;
        for (int p = 0; p < producers; ++p) {
            producer_threads.emplace_back([&, owner = ++id] {
                std::uint64_t rng = owner * 0x9E3779B97F4A7C15ull;
                std::vector<Handoff> kept;  // freed by this thread itself, half before it exits
                for (std::uint64_t seq = 0; seq < blocks_per_producer; ++seq) {
                    const std::size_t size = pick_size(rng);
                    Handoff h{kelvra_local::allocate(size, 64), size, {owner, seq}};
                    if (h.block == nullptr) {
                        bad.fetch_add(1);
                        continue;
                    }
                    sign(h);
                    if (seq % 4 == 0) {
                        kept.push_back(h);
                    } else {
                        channel.push(h);
                    }
                    if (seq % 500 == 0) kelvra_local::idle_sweep();
                }
                // Half of the kept blocks outlive this thread: they are freed remotely later.
                for (std::size_t k = 0; k < kept.size(); ++k) {
                    if (k % 2 == 0) {
                        if (!signed_correctly(kept[k])) bad.fetch_add(1);
                        kelvra_local::deallocate(kept[k].block);
                    } else {
                        channel.push(kept[k]);
                    }
                }
            });
        }
        for (auto& t : producer_threads) t.join();
    }
    channel.close();
    for (auto& t : consumer_threads) t.join();
    finished.store(true);
    decay.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(freed.load(), waves * producers * (blocks_per_producer - blocks_per_producer / 8));
}

TEST(Stress, RemoteFreesRaceTheOwnersReclaim) {
    // One owner keeps allocating from the same few classes while two threads free its blocks.
    constexpr int rounds = 20000;
    Channel channel;
    std::atomic<int> bad{0};
    std::vector<std::thread> freers;
    for (int f = 0; f < 2; ++f) {
        freers.emplace_back([&] {
            Handoff h;
            while (channel.pop(h)) {
                if (!signed_correctly(h)) bad.fetch_add(1);
                kelvra_local::deallocate(h.block);
            }
        });
    }
    kelvra_test::on_fresh_thread([&] {
        for (std::uint64_t seq = 0; seq < rounds; ++seq) {
            const std::size_t size = 32 + (seq % 4) * 48;
            Handoff h{kelvra_local::allocate(size, 16), size, {7, seq}};
            sign(h);
            channel.push(h);
        }
    });
    channel.close();
    for (auto& t : freers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
