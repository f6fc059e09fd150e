// LU and Cholesky against their previous implementation (tests/previous_lu_cholesky.cpp): on
// every awkward family and order, both give the same bits, permutation and sign, or the same
// error text.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/cholesky.hpp"
#include "omnar_ops/lu.hpp"
#include "previous_lu_cholesky.hpp"
#include "test_support/awkward.hpp"

namespace {

using namespace omnar_ops_test;

using FamilyOrder = std::tuple<Awkward, std::size_t>;

// Each parameter pair gives one square n × n input, and both tests pass the same view of it to the
// current and the previous factorization. The seed, n + 11, depends on the order alone, so a
// failing case can be rebuilt from its name. Error texts are compared before anything else,
// because factors exist only when a factorization succeeds.
class LuCholeskyAgainstPrevious : public ::testing::TestWithParam<FamilyOrder> {
protected:
    HostMatrix input() const {
        const auto [family, n] = GetParam();
        return make_matrix(n, n, awkward_matrix(family, n, n, static_cast<std::uint32_t>(n) + 11));
    }
};

TEST_P(LuCholeskyAgainstPrevious, LuGivesTheSameBits) {
    const auto a = input();
    const auto now = omnar_ops::lu::lu_decompose(a.view());
    const auto before = omnar_ops_previous::lu_decompose(a.view());
    ASSERT_EQ(error_text(now), error_text(before));
    // On a refused input the matching texts are the whole comparison; dereferencing the result
    // below needs a success.
    if (!now) return;
    // Bits are stricter than float equality, which takes −0 and +0 as equal.
    EXPECT_EQ(bits_of(now->lu.storage()), bits_of(before->lu.storage()));
    EXPECT_EQ(now->perm, before->perm);
    EXPECT_EQ(now->sign, before->sign);
}

TEST_P(LuCholeskyAgainstPrevious, CholeskyGivesTheSameBits) {
    const auto a = input();
    const auto now = omnar_ops::cholesky::cholesky_decompose(a.view());
    const auto before = omnar_ops_previous::cholesky_decompose(a.view());
    ASSERT_EQ(error_text(now), error_text(before));
    if (!now) return;
    EXPECT_EQ(bits_of(now->first.storage()), bits_of(before->first.storage()));
    EXPECT_EQ(now->second, before->second);
}

INSTANTIATE_TEST_SUITE_P(
    Families, LuCholeskyAgainstPrevious,
    ::testing::Combine(::testing::ValuesIn(all_awkward()),
                       ::testing::Values(0, 1, 2, 3, 8, 16, 17, 33, 64, 67)),
    [](const ::testing::TestParamInfo<FamilyOrder>& info) {
        // The family name and the order are joined without a separator, as test names may hold
        // only letters, digits and underscores.
        return awkward_name(std::get<0>(info.param)) + std::to_string(std::get<1>(info.param));
    });

}  // namespace
