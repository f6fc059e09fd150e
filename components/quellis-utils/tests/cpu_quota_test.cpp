// The cgroup CPU limit read from a cgroup tree the test lays out under a temporary directory:
// quotas on the process's own group and on its ancestors, in v1 (`cpu` mounted alone, as
// `cpu,cpuacct` or as `cpuacct,cpu`) and in v2, on a hybrid host with both, through mounts whose
// root is not "/", and files that are missing, unreadable or malformed. Nothing reads the host's
// own cgroups.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quellis_utils/cpus.hpp"

namespace {

namespace fs = std::filesystem;

// Mountinfo lines as the kernel writes them, optional fields ("shared:N") included.
const std::string kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
const std::string kV1CpuMount =
    "33 25 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime shared:12 - cgroup "
    "cgroup rw,cpu,cpuacct\n";
// A hybrid host: one v1 hierarchy per controller beside an unused v2 mount, as on Docker hosts
// that boot with the legacy layout.
const std::string kHybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
    "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const std::string kHybridGroups = "3:cpuset:/\n2:cpuacct:/\n1:cpu:/job\n0::/\n";

// A file's path under the temporary root and its text; a path ending in '/' is made a directory,
// which opens but cannot be read as a file.
using Files = std::vector<std::pair<std::string, std::string>>;

// The v1 quota and period files of `group` (a directory under the temporary root).
Files v1_quota(const std::string& group, const std::string& quota, const std::string& period) {
    return {{group + "/cpu.cfs_quota_us", quota}, {group + "/cpu.cfs_period_us", period}};
}

Files operator+(Files a, const Files& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LimitCase {
    std::string name;
    std::string cgroup;     // the text of /proc/self/cgroup
    std::string mountinfo;  // the text of /proc/self/mountinfo
    Files files;
    std::optional<std::size_t> expected;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

const LimitCase kCases[] = {
    {"V2OwnGroup", "0::/box\n", kV2Mount, {{"sys/fs/cgroup/box/cpu.max", "300000 100000\n"}}, 3},
    {"V2QuotaOnParent",
     "0::/a/b\n",
     kV2Mount,
     {{"sys/fs/cgroup/a/cpu.max", "250000 100000\n"},
      {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}},
     2},
    {"V2Unlimited", "0::/a\n", kV2Mount, {{"sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, {}},
    {"V2QuotaBelowOneCpu", "0::/a\n", kV2Mount, {{"sys/fs/cgroup/a/cpu.max", "50000 100000\n"}}, 1},
    {"V1OwnGroupAsCpuCpuacct", "4:cpu,cpuacct:/box\n0::/\n", kV1CpuMount,
     v1_quota("sys/fs/cgroup/cpu,cpuacct/box", "150000\n", "100000\n"), 1},
    {"V1OwnGroupAsCpuacctCpu", "4:cpuacct,cpu:/box\n0::/\n",
     "33 25 0:30 / /sys/fs/cgroup/cpuacct,cpu rw,relatime - cgroup cgroup rw,cpuacct,cpu\n",
     v1_quota("sys/fs/cgroup/cpuacct,cpu/box", "400000\n", "100000\n"), 4},
    {"V1QuotaOnParent", "4:cpu,cpuacct:/a/b\n0::/\n", kV1CpuMount,
     v1_quota("sys/fs/cgroup/cpu,cpuacct/a", "200000\n", "100000\n") +
         v1_quota("sys/fs/cgroup/cpu,cpuacct/a/b", "-1\n", "100000\n"),
     2},
    {"V1Unlimited",
     "4:cpu,cpuacct:/\n0::/\n",
     kV1CpuMount,
     v1_quota("sys/fs/cgroup/cpu,cpuacct", "-1\n", "100000\n"),
     {}},
    // The quotas on the cpuacct and cpuset hierarchies are decoys: only `cpu` limits.
    {"HybridHostLimitedInV1", kHybridGroups, kHybridMounts,
     v1_quota("sys/fs/cgroup/cpu/job", "300000\n", "100000\n") +
         v1_quota("sys/fs/cgroup/cpuacct", "100000\n", "100000\n") +
         v1_quota("sys/fs/cgroup/cpuset", "100000\n", "100000\n"),
     3},
    {"HybridHostTakesTheSmallerOfV1AndV2", kHybridGroups, kHybridMounts,
     v1_quota("sys/fs/cgroup/cpu/job", "300000\n", "100000\n") +
         Files{{"sys/fs/cgroup/unified/cpu.max", "200000 100000\n"}},
     2},
    // A container sees its own group, /docker/abc, at the mount point; the decoy sits where a
    // path joined without stripping the mount's root would look.
    {"V2MountRootIsTheContainersGroup",
     "0::/docker/abc/app\n",
     "40 30 0:26 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n",
     {{"sys/fs/cgroup/cpu.max", "200000 100000\n"},
      {"sys/fs/cgroup/app/cpu.max", "max 100000\n"},
      {"sys/fs/cgroup/docker/abc/app/cpu.max", "100000 100000\n"}},
     2},
    {"V1MountRootAndMountPointWithEscapedBlanks", "5:cpu,cpuacct:/kube pods/pod1/ctr\n",
     "41 30 0:30 /kube\\040pods/pod1 /sys/fs/cgroup/cpu\\040quota rw - cgroup cgroup "
     "rw,cpu,cpuacct\n",
     v1_quota("sys/fs/cgroup/cpu quota/ctr", "250000\n", "100000\n"), 2},
    // "/docker/ab" is a prefix of the group's text but not one of its ancestors.
    {"GroupOutsideTheMountRoot",
     "0::/docker/abc\n",
     "40 30 0:26 /docker/ab /sys/fs/cgroup rw - cgroup2 cgroup rw\n",
     {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}, {"sys/fs/cgroup/c/cpu.max", "100000 100000\n"}},
     {}},
    {"MissingFiles",
     "4:cpu,cpuacct:/box\n0::/gone\n",
     kV1CpuMount + kV2Mount,
     {{"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "100000\n"}},
     {}},
    {"NoCgroupsAtAll", "", "", {}, {}},
    // /a's 7 is the one limit: every other file here, read leniently, would give fewer CPUs.
    {"MalformedAndUnreadableFilesSetNoLimit", "4:cpu,cpuacct:/x/y\n0::/a/b/c/d/e/f/g/h\n",
     "garbage\n1 2 3 - cgroup2\n" + kV1CpuMount + kV2Mount,
     Files{{"sys/fs/cgroup/a/cpu.max", "700000 100000\n"},
           {"sys/fs/cgroup/a/b/cpu.max", "100000\n"},
           {"sys/fs/cgroup/a/b/c/cpu.max", "1e5 100000\n"},
           {"sys/fs/cgroup/a/b/c/d/cpu.max", "100000 0\n"},
           {"sys/fs/cgroup/a/b/c/d/e/cpu.max", "-5 100000\n"},
           {"sys/fs/cgroup/a/b/c/d/e/f/cpu.max", "100000 100000 7\n"},
           {"sys/fs/cgroup/a/b/c/d/e/f/g/cpu.max", ""},
           {"sys/fs/cgroup/a/b/c/d/e/f/g/h/cpu.max/", ""}} +
         v1_quota("sys/fs/cgroup/cpu,cpuacct/x/y", "1.5e5\n", "100000\n") +
         v1_quota("sys/fs/cgroup/cpu,cpuacct/x", "100000\n", "abc\n") +
         v1_quota("sys/fs/cgroup/cpu,cpuacct", "+100000\n", "100000\n"),
     7},
};

class CgroupCpuLimit : public testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quellis-cgroup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const auto& [path, text] : GetParam().files) {
            if (path.ends_with('/')) {
                fs::create_directories(root_ / path);
                continue;
            }
            fs::create_directories((root_ / path).parent_path());
            std::ofstream(root_ / path) << text;
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_P(CgroupCpuLimit, IsTheSmallestQuotaOverTheGroupAndItsAncestors) {
    const LimitCase& c = GetParam();
    EXPECT_EQ(quellis_utils::cgroup_cpu_limit(c.cgroup, c.mountinfo, root_.string()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CgroupCpuLimit, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                             return info.param.name;
                         });

TEST(AvailableParallelism, IsAtLeastOneAndAtMostTheAffinityCount) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const auto count = quellis_utils::available_parallelism();
    ASSERT_TRUE(count.has_value());
    EXPECT_GE(*count, 1u);
    EXPECT_LE(*count, static_cast<std::size_t>(CPU_COUNT(&set)));
}

}  // namespace
