#include "numeric/OffsetArrays.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace quorvex::numeric {

namespace {

std::atomic<AllocationObserver*> observer{nullptr};
std::atomic<void (*)()> fatalWait{nullptr};

// Elements in a block for `count` entries after the spare one; 0 when the count cannot be
// represented (bounds the family does not accept, or a size that overflows).
template <typename T> std::size_t BlockLength(long long count) {
    if (count < 0) return 0;
    const auto limit = std::numeric_limits<std::size_t>::max() / sizeof(T) - 1;
    if (static_cast<unsigned long long>(count) > limit) return 0;
    return static_cast<std::size_t>(count) + 1;
}

// One block of `count` + 1 elements (the spare one first), or the fatal path with `failure`.
template <typename T> T* AllocateBlock(long long count, const char* failure) {
    const std::size_t length = BlockLength<T>(count);
    AllocationObserver* watcher = observer.load(std::memory_order_acquire);
    if (length == 0 || (watcher != nullptr && !watcher->MayAllocate())) fatal_error(failure);
    T* block = new (std::nothrow) T[length];
    if (block == nullptr) fatal_error(failure);
    if (watcher != nullptr) watcher->Allocated(length * sizeof(T));
    return block;
}

template <typename T> void FreeBlock(T* block) {
    delete[] block;
    if (AllocationObserver* watcher = observer.load(std::memory_order_acquire)) watcher->Released();
}

// rows x cols without overflow; -1 when it does not fit.
long long Product(long long a, long long b) {
    long long result = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &result)) return -1;
    return result;
}

long long Count(long low, long high) {
    return static_cast<long long>(high) - low + 1;
}

template <typename T> OffsetArray<T> AllocateVector(long low, long high, const char* failure) {
    T* block = AllocateBlock<T>(Count(low, high), failure);
    return OffsetArray<T>(block + 1, low);
}

template <typename T> void ReleaseVector(OffsetArray<T> v, long low) {
    FreeBlock(v.Address(low) - 1);
}

template <typename T>
OffsetArray<OffsetArray<T>> AllocateMatrix(long rlow, long rhigh, long clow, long chigh) {
    const long long rows = Count(rlow, rhigh);
    const long long cols = Count(clow, chigh);
    auto* table = AllocateBlock<OffsetArray<T>>(rows, "allocation failure 1 in matrix()");
    T* elements = AllocateBlock<T>(Product(rows, cols), "allocation failure 2 in matrix()");
    for (long long r = 0; r < rows; ++r)
        table[r + 1] = OffsetArray<T>(elements + 1 + r * cols, clow);
    return OffsetArray<OffsetArray<T>>(table + 1, rlow);
}

template <typename T> void ReleaseMatrix(OffsetArray<OffsetArray<T>> m, long rlow, long clow) {
    FreeBlock(m[rlow].Address(clow) - 1);
    FreeBlock(m.Address(rlow) - 1);
}

} // namespace

void fatal_error(const char* text) {
    std::fputs("Tabulon run-time error...\n", stderr);
    std::fprintf(stderr, "%s\n", text);
    std::fputs("...now exiting to system...\n", stderr);
    std::fflush(stderr);
    if (void (*wait)() = fatalWait.load()) wait();
    std::exit(1);
}

Vector vector(long low, long high) {
    return AllocateVector<float>(low, high, "allocation failure in vector()");
}
IVector ivector(long low, long high) {
    return AllocateVector<std::int32_t>(low, high, "allocation failure in ivector()");
}
CVector cvector(long low, long high) {
    return AllocateVector<unsigned char>(low, high, "allocation failure in cvector()");
}
LVector lvector(long low, long high) {
    return AllocateVector<std::uint32_t>(low, high, "allocation failure in lvector()");
}
DVector dvector(long low, long high) {
    return AllocateVector<double>(low, high, "allocation failure in dvector()");
}

Matrix matrix(long rlow, long rhigh, long clow, long chigh) {
    return AllocateMatrix<float>(rlow, rhigh, clow, chigh);
}
DoubleMatrix double_matrix(long rlow, long rhigh, long clow, long chigh) {
    return AllocateMatrix<double>(rlow, rhigh, clow, chigh);
}
IntMatrix int_matrix(long rlow, long rhigh, long clow, long chigh) {
    return AllocateMatrix<std::int32_t>(rlow, rhigh, clow, chigh);
}

Matrix submatrix(const Matrix& a, long oldRlow, long oldRhigh, long oldClow, long /*oldChigh*/,
                 long newRlow, long newClow) {
    const long long rows = Count(oldRlow, oldRhigh);
    Vector* table = AllocateBlock<Vector>(rows, "allocation failure in submatrix()");
    for (long long k = 0; k < rows; ++k)
        table[k + 1] = Vector(a[oldRlow + static_cast<long>(k)].Address(oldClow), newClow);
    return Matrix(table + 1, newRlow);
}

Matrix convert_matrix(float* first, long rlow, long rhigh, long clow, long chigh) {
    const long long rows = Count(rlow, rhigh);
    const long long cols = Count(clow, chigh);
    Vector* table = AllocateBlock<Vector>(rows, "allocation failure in convert_matrix()");
    for (long long r = 0; r < rows; ++r) table[r + 1] = Vector(first + r * cols, clow);
    return Matrix(table + 1, rlow);
}

F3Tensor f3tensor(long rlow, long rhigh, long clow, long chigh, long dlow, long dhigh) {
    const long long rows = Count(rlow, rhigh);
    const long long cols = Count(clow, chigh);
    const long long depth = Count(dlow, dhigh);
    const long long columns = Product(rows, cols);
    auto* rowTable = AllocateBlock<OffsetArray<Vector>>(rows, "allocation failure 1 in f3tensor()");
    Vector* columnTable = AllocateBlock<Vector>(columns, "allocation failure 2 in f3tensor()");
    float* elements =
        AllocateBlock<float>(Product(columns, depth), "allocation failure 3 in f3tensor()");
    for (long long r = 0; r < rows; ++r) {
        rowTable[r + 1] = OffsetArray<Vector>(columnTable + 1 + r * cols, clow);
        for (long long c = 0; c < cols; ++c)
            columnTable[1 + r * cols + c] = Vector(elements + 1 + (r * cols + c) * depth, dlow);
    }
    return F3Tensor(rowTable + 1, rlow);
}

void release_vector(Vector v, long low, long) {
    ReleaseVector(v, low);
}
void release_ivector(IVector v, long low, long) {
    ReleaseVector(v, low);
}
void release_cvector(CVector v, long low, long) {
    ReleaseVector(v, low);
}
void release_lvector(LVector v, long low, long) {
    ReleaseVector(v, low);
}
void release_dvector(DVector v, long low, long) {
    ReleaseVector(v, low);
}

void release_matrix(Matrix m, long rlow, long, long clow, long) {
    ReleaseMatrix(m, rlow, clow);
}
void release_double_matrix(DoubleMatrix m, long rlow, long, long clow, long) {
    ReleaseMatrix(m, rlow, clow);
}
void release_int_matrix(IntMatrix m, long rlow, long, long clow, long) {
    ReleaseMatrix(m, rlow, clow);
}

void release_submatrix(Matrix b, long rlow, long, long, long) {
    FreeBlock(b.Address(rlow) - 1);
}
void release_convert_matrix(Matrix b, long rlow, long, long, long) {
    FreeBlock(b.Address(rlow) - 1);
}

void release_f3tensor(F3Tensor t, long rlow, long, long clow, long, long dlow, long) {
    FreeBlock(t[rlow][clow].Address(dlow) - 1);
    FreeBlock(t[rlow].Address(clow) - 1);
    FreeBlock(t.Address(rlow) - 1);
}

void SetAllocationObserver(AllocationObserver* watcher) {
    observer.store(watcher, std::memory_order_release);
}

void SetFatalWait(void (*wait)()) {
    fatalWait.store(wait);
}

} // namespace quorvex::numeric
