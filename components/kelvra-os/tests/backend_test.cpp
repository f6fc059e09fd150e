/*
 * Checks the backend against the real kernel: which mappings carry huge-page advice, that
 * discarded memory reads as zero, and that the recorders follow a map and unmap pair. The advice
 * test reads the flags back from /proc/self/smaps and first probes whether the kernel supports
 * them. The hint option and the recorders are process-wide, so the tests restore the option and
 * compare counters with values taken at the start.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kelvra_core/options.hpp"
#include "kelvra_os/backend.hpp"

namespace {

using kelvra_os::MemoryBackendWrapper;
using kelvra_os::UnixBackend;

// The VmFlags line of the mapping that contains `p`, from /proc/self/smaps ("hg": huge-page
// advice).
std::string vm_flags_of(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    while (std::getline(smaps, line)) {
        unsigned long start = 0, end = 0;
        // Only a mapping's header line reads as "start-end"; field lines fail at the dash.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
            // Field lines follow their header, so this answer holds until the next header is read.
            inside = address >= start && address < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line;
    }
    // With no matching mapping the result has no flags, and advised_huge reports false.
    return "";
}

bool advised_huge(const void* p) { return vm_flags_of(p).find(" hg") != std::string::npos; }

// Kernels built without transparent huge pages refuse the advice, and the flag never shows.
bool kernel_takes_huge_page_advice() {
    void* probe =
        mmap(nullptr, 4 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Both parts are needed: the kernel has to accept the advice and also show it in smaps, since
    // the test can only observe the latter.
    const bool ok = madvise(probe, 4 << 20, MADV_HUGEPAGE) == 0 && advised_huge(probe);
    munmap(probe, 4 << 20);
    return ok;
}

TEST(UnixBackend, HugePageAdviceOnlyOnLargeMappingsAndOnlyWithTheHint) {
    if (!kernel_takes_huge_page_advice()) GTEST_SKIP() << "this kernel has no huge-page advice";
    void* large = UnixBackend::allocate(4 << 20);
    // 1 MiB lies below the 2 MiB threshold and 4 MiB above it, so only the size differs between
    // these two mappings.
    void* small = UnixBackend::allocate(1 << 20);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(advised_huge(large)) << vm_flags_of(large);
    EXPECT_FALSE(advised_huge(small)) << vm_flags_of(small);

    kelvra_core::ENABLE_HUGEPAGE_HINT.store(false);
    void* unhinted = UnixBackend::allocate(4 << 20);
    // Switched back on before the check, so a failed expectation cannot leave the option off for
    // later tests.
    kelvra_core::ENABLE_HUGEPAGE_HINT.store(true);
    EXPECT_FALSE(advised_huge(unhinted)) << vm_flags_of(unhinted);

    for (void* p : {large, unhinted}) EXPECT_TRUE(UnixBackend::deallocate(p, 4 << 20));
    EXPECT_TRUE(UnixBackend::deallocate(small, 1 << 20));
}

TEST(UnixBackend, DecommitZeroesAndRefusesNullOrEmptyRanges) {
    auto* p = static_cast<unsigned char*>(UnixBackend::allocate(1 << 16));
    // A nonzero write first, because a fresh mapping already reads as zero and would prove
    // nothing.
    p[100] = 7;
    EXPECT_TRUE(UnixBackend::decommit(p, 1 << 16));
    EXPECT_EQ(p[100], 0);  // anonymous memory reads back as zero after MADV_DONTNEED
    EXPECT_TRUE(UnixBackend::page_reset(p, 1 << 16));
    EXPECT_FALSE(UnixBackend::decommit(nullptr, 1 << 16));
    EXPECT_FALSE(UnixBackend::decommit(p, 0));
    EXPECT_FALSE(UnixBackend::deallocate(nullptr, 1 << 16));
    EXPECT_TRUE(UnixBackend::deallocate(p, 1 << 16));
}

TEST(MemoryBackendWrapper, RecordsMappingsAndThePeak) {
    auto& r = kelvra_os::MAPPING_RECORDERS;
    const auto maps = r.map_calls.load();
    const auto unmaps = r.unmap_calls.load();
    const auto mapped = r.mapped_bytes.load();
    void* p = MemoryBackendWrapper::allocate(3 << 20);
    EXPECT_EQ(r.map_calls.load(), maps + 1);
    EXPECT_EQ(r.mapped_bytes.load(), mapped + (3 << 20));
    // At least, not equal: earlier mappings in this process may have set a higher peak.
    EXPECT_GE(r.peak_mapped_bytes.load(), mapped + (3 << 20));
    EXPECT_TRUE(MemoryBackendWrapper::deallocate(p, 3 << 20));
    EXPECT_EQ(r.unmap_calls.load(), unmaps + 1);
    EXPECT_EQ(r.mapped_bytes.load(), mapped);
}

}  // namespace
