/*
 * Fills 64-byte-aligned blocks of 1 byte to 1 MiB on a separate thread, whose heap therefore
 * starts and ends within the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "kelvra_local/alloc.hpp"

namespace {

TEST(Smoke, AllocateWriteFreeAcrossSizes) {
    std::thread([] {
        std::vector<void*> blocks;
        for (std::size_t size : {1u, 64u, 100u, 4096u, 8192u, 8193u, 32768u, 1u << 20}) {
            for (int k = 0; k < 100; ++k) {
                void* p = kelvra_local::allocate(size, 64);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
                std::memset(p, 0xAB, size);
                blocks.push_back(p);
            }
        }
        // Freed only here, without a size, so all 800 blocks (8 sizes, 100 each) are live together
        // first.
        for (void* p : blocks) kelvra_local::deallocate(p);
    }).join();
}

}  // namespace
