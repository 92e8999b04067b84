#include "numeric/OffsetArrays.h"
#include "AllocationHooks.h"

#include <gtest/gtest.h>
#include <string>

#include "RunProgram.h"

using namespace quorvex::numeric;
namespace hooks = quorvex::numeric::testhooks;

namespace {

TEST(OffsetVector, SixFloatsFromOneAndABlockOfSeven) {
    const long before = hooks::LiveBlocks();
    Vector v = vector(1, 6);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 7 * sizeof(float));
    for (int i = 1; i <= 6; ++i) v[i] = static_cast<float>(i * 10);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(v[i], i * 10.0f);
        EXPECT_EQ(v.Address(i), v.Address(1) + (i - 1));
    }
    release_vector(v, 1, 6);
    EXPECT_EQ(hooks::LiveBlocks(), before);
}

TEST(OffsetVector, EveryKindIndexesFromItsLowerBoundAndReleasesItsBlock) {
    const long before = hooks::LiveBlocks();
    CVector c = cvector(-2, 3);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 7u); // high - low + 2 bytes
    IVector iv = ivector(5, 9);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 6 * sizeof(std::int32_t));
    LVector lv = lvector(0, 3);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 5 * 4u); // 32-bit elements
    DVector dv = dvector(1, 2);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 3 * sizeof(double));
    for (int i = -2; i <= 3; ++i) c[i] = static_cast<unsigned char>(i + 100);
    for (int i = 5; i <= 9; ++i) iv[i] = -i;
    for (int i = 0; i <= 3; ++i) lv[i] = 0xFFFFFFF0u + static_cast<unsigned>(i);
    dv[1] = 0.5;
    dv[2] = 1e300;
    EXPECT_EQ(c[-2], 98);
    EXPECT_EQ(c[3], 103);
    EXPECT_EQ(iv[9], -9);
    EXPECT_EQ(lv[3], 0xFFFFFFF3u);
    EXPECT_EQ(dv[2], 1e300);
    EXPECT_EQ(hooks::LiveBlocks(), before + 4);
    release_cvector(c, -2, 3);
    release_ivector(iv, 5, 9);
    release_lvector(lv, 0, 3);
    release_dvector(dv, 1, 2);
    EXPECT_EQ(hooks::LiveBlocks(), before);
}

TEST(OffsetMatrix, SevenBySixLiesInOneBlockInRowOrder) {
    const long before = hooks::LiveBlocks();
    Matrix m = matrix(1, 7, 1, 6);
    EXPECT_EQ(hooks::RecentBlockBytes(1), 8 * sizeof(Vector)); // row table first
    EXPECT_EQ(hooks::RecentBlockBytes(0), 43 * sizeof(float)); // then the elements
    for (int r = 1; r <= 7; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_EQ(&m[r][c], &m[1][1] + (r - 1) * 6 + (c - 1));
    m[1][6] = 1;
    m[2][1] = 2;
    EXPECT_EQ(*(&m[1][6] + 1), 2.0f); // (2, 1) is the element after (1, 6)
    release_matrix(m, 1, 7, 1, 6);
    EXPECT_EQ(hooks::LiveBlocks(), before);
}

TEST(OffsetMatrix, OneRowMatrixHasATwoEntryRowTable) {
    Matrix m = matrix(3, 3, 0, 4);
    EXPECT_EQ(hooks::RecentBlockBytes(1), 2 * sizeof(Vector));
    EXPECT_EQ(hooks::RecentBlockBytes(0), 6 * sizeof(float));
    for (int c = 0; c <= 4; ++c) m[3][c] = static_cast<float>(c);
    EXPECT_EQ(m[3][4], 4.0f);
    release_matrix(m, 3, 3, 0, 4);
}

TEST(OffsetMatrix, DoubleAndIntMatricesFollowTheSameLayout) {
    const long before = hooks::LiveBlocks();
    DoubleMatrix d = double_matrix(0, 2, 1, 3);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 10 * sizeof(double));
    IntMatrix i = int_matrix(1, 2, -1, 1);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 7 * sizeof(std::int32_t));
    EXPECT_EQ(&d[1][1], &d[0][3] + 1);
    EXPECT_EQ(&i[2][-1], &i[1][1] + 1);
    d[2][3] = 7.5;
    i[2][1] = -4;
    EXPECT_EQ(d[2][3], 7.5);
    EXPECT_EQ(i[2][1], -4);
    release_double_matrix(d, 0, 2, 1, 3);
    release_int_matrix(i, 1, 2, -1, 1);
    EXPECT_EQ(hooks::LiveBlocks(), before);
}

TEST(OffsetMatrix, SubmatrixIsAViewAndItsReleaseLeavesTheMatrix) {
    const long before = hooks::LiveBlocks();
    Matrix m = matrix(1, 4, 1, 5);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) m[r][c] = static_cast<float>(10 * r + c);
    // Rows 2..4, columns 3..5 of m seen as rows 1..3, columns 1..3.
    Matrix s = submatrix(m, 2, 4, 3, 5, 1, 1);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 4 * sizeof(Vector));
    EXPECT_EQ(hooks::LiveBlocks(), before + 3);
    EXPECT_EQ(&s[1][1], &m[2][3]);
    EXPECT_EQ(&s[3][3], &m[4][5]);
    EXPECT_EQ(s[2][2], 34.0f);
    s[3][1] = -1;
    release_submatrix(s, 1, 3, 1, 3);
    EXPECT_EQ(hooks::LiveBlocks(), before + 2);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c)
            EXPECT_EQ(m[r][c], r == 4 && c == 3 ? -1.0f : static_cast<float>(10 * r + c));
    release_matrix(m, 1, 4, 1, 5);
    EXPECT_EQ(hooks::LiveBlocks(), before);
}

TEST(OffsetMatrix, ConvertMatrixAddressesTheCallersBlockRowAfterRow) {
    const long before = hooks::LiveBlocks();
    float block[12];
    for (int k = 0; k < 12; ++k) block[k] = static_cast<float>(k);
    Matrix m = convert_matrix(block, 1, 3, 0, 3);
    EXPECT_EQ(hooks::RecentBlockBytes(0), 4 * sizeof(Vector));
    EXPECT_EQ(&m[1][0], &block[0]);
    EXPECT_EQ(&m[3][3], &block[11]);
    EXPECT_EQ(m[2][1], 5.0f);
    release_convert_matrix(m, 1, 3, 0, 3);
    EXPECT_EQ(hooks::LiveBlocks(), before);
    EXPECT_EQ(block[11], 11.0f);
}

TEST(OffsetTensor, ThreeBlocksAndElementsInRowColumnDepthOrder) {
    const long before = hooks::LiveBlocks();
    F3Tensor t = f3tensor(1, 2, 0, 2, 1, 4);
    EXPECT_EQ(hooks::RecentBlockBytes(2), 3 * sizeof(OffsetArray<Vector>));
    EXPECT_EQ(hooks::RecentBlockBytes(1), 7 * sizeof(Vector));
    EXPECT_EQ(hooks::RecentBlockBytes(0), 25 * sizeof(float));
    for (int r = 1; r <= 2; ++r)
        for (int c = 0; c <= 2; ++c)
            for (int d = 1; d <= 4; ++d) {
                EXPECT_EQ(&t[r][c][d], &t[1][0][1] + ((r - 1) * 3 + c) * 4 + (d - 1));
                t[r][c][d] = static_cast<float>(100 * r + 10 * c + d);
            }
    EXPECT_EQ(t[2][2][4], 224.0f);
    EXPECT_EQ(&t[2][0], &t[1][0] + 3); // row handle r + 1 lies cols column handles on
    release_f3tensor(t, 1, 2, 0, 2, 1, 4);
    EXPECT_EQ(hooks::LiveBlocks(), before);
}

// Each failing allocation ends the process with the three-line banner and exit status 1.
TEST(FatalError, AllocationFailureWritesTheBannerAndExitsWithOne) {
    struct Case {
        const char* kind;
        int successes; // allocations let through before the failing one
        const char* text;
    };
    const Case cases[] = {
        {"vector", 0, "allocation failure in vector()"},
        {"ivector", 0, "allocation failure in ivector()"},
        {"cvector", 0, "allocation failure in cvector()"},
        {"lvector", 0, "allocation failure in lvector()"},
        {"dvector", 0, "allocation failure in dvector()"},
        {"matrix", 0, "allocation failure 1 in matrix()"},
        {"matrix", 1, "allocation failure 2 in matrix()"},
        {"double_matrix", 0, "allocation failure 1 in matrix()"},
        {"double_matrix", 1, "allocation failure 2 in matrix()"},
        {"int_matrix", 0, "allocation failure 1 in matrix()"},
        {"int_matrix", 1, "allocation failure 2 in matrix()"},
        {"submatrix", 0, "allocation failure in submatrix()"},
        {"convert_matrix", 0, "allocation failure in convert_matrix()"},
        {"f3tensor", 0, "allocation failure 1 in f3tensor()"},
        {"f3tensor", 1, "allocation failure 2 in f3tensor()"},
        {"f3tensor", 2, "allocation failure 3 in f3tensor()"},
        // A size the heap cannot hold fails without the hook.
        {"huge_vector", -1, "allocation failure in vector()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " after " + std::to_string(c.successes));
        const auto run =
            testsupport::RunProgram(FATAL_PROBE, {c.kind, std::to_string(c.successes)}, "");
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(run.Stderr, std::string("Tabulon run-time error...\n") + c.text +
                                  "\n...now exiting to system...\n");
        EXPECT_EQ(run.Stdout, "");
    }
}

} // namespace
