// Arrays addressed from a lower index of the caller's choice, as a rule 1 (parameter 1 to 6 of
// the contact model, vertex 1 to 7 of the simplex).
//
// A vector over low..high is one block of high - low + 2 elements: a spare element, then the
// elements of low..high in order. A matrix is a row table (a spare entry, then one row handle per
// row) over one contiguous element block (a spare element, then all rows one after another); the
// handle of each row lies exactly cols elements after that of the row before. An f3tensor adds a
// table of column handles between the two. Nothing is zeroed on allocation.
//
// A handle holds the address of the element at its lower bound and the lower bound itself, so
// indexing never forms an address outside the block. It carries no size: the caller passes the
// same bounds again when it releases the array. Every allocation that fails ends the program
// through fatal_error; no allocation returns an empty handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvex::numeric {

template <typename T> class OffsetArray {
  public:
    OffsetArray() = default;
    OffsetArray(T* first, long low) : first_(first), low_(low) {}

    T& operator[](long i) const { return first_[i - low_]; }

    // The address of element i (i within the bounds, or one past the upper bound).
    T* Address(long i) const { return first_ + (i - low_); }
    long Low() const { return low_; }

  private:
    T* first_ = nullptr;
    long low_ = 0;
};

using Vector = OffsetArray<float>;
using IVector = OffsetArray<std::int32_t>;
using CVector = OffsetArray<unsigned char>;
using LVector = OffsetArray<std::uint32_t>; // 32-bit unsigned, as the stored width
using DVector = OffsetArray<double>;
using Matrix = OffsetArray<Vector>;
using DoubleMatrix = OffsetArray<DVector>;
using IntMatrix = OffsetArray<IVector>;
using F3Tensor = OffsetArray<OffsetArray<Vector>>;

// Writes the three-line banner with the failure text to standard error, runs the wait set by
// SetFatalWait (the programs wait for a key press on the console, returning at once without one)
// and ends the process with exit status 1.
[[noreturn]] void fatal_error(const char* text);

Vector vector(long low, long high);
IVector ivector(long low, long high);
CVector cvector(long low, long high);
LVector lvector(long low, long high);
DVector dvector(long low, long high);
Matrix matrix(long rlow, long rhigh, long clow, long chigh);
DoubleMatrix double_matrix(long rlow, long rhigh, long clow, long chigh);
IntMatrix int_matrix(long rlow, long rhigh, long clow, long chigh);
// A view of rows oldRlow..oldRhigh, columns from oldClow on, of an existing matrix, addressed
// from newRlow and newClow. Only a new row table is allocated; the view lives as long as the
// matrix under it. oldRlow and oldClow must lie within the existing matrix's bounds.
Matrix submatrix(const Matrix& a, long oldRlow, long oldRhigh, long oldClow, long oldChigh,
                 long newRlow, long newClow);
// A matrix view of a caller's block of rows x cols floats stored row after row; row rlow starts
// at first (column clow). Only a row table is allocated.
Matrix convert_matrix(float* first, long rlow, long rhigh, long clow, long chigh);
F3Tensor f3tensor(long rlow, long rhigh, long clow, long chigh, long dlow, long dhigh);

void release_vector(Vector v, long low, long high);
void release_ivector(IVector v, long low, long high);
void release_cvector(CVector v, long low, long high);
void release_lvector(LVector v, long low, long high);
void release_dvector(DVector v, long low, long high);
void release_matrix(Matrix m, long rlow, long rhigh, long clow, long chigh);
void release_double_matrix(DoubleMatrix m, long rlow, long rhigh, long clow, long chigh);
void release_int_matrix(IntMatrix m, long rlow, long rhigh, long clow, long chigh);
// Frees the row table only, never the elements under it.
void release_submatrix(Matrix b, long rlow, long rhigh, long clow, long chigh);
void release_convert_matrix(Matrix b, long rlow, long rhigh, long clow, long chigh);
void release_f3tensor(F3Tensor t, long rlow, long rhigh, long clow, long chigh, long dlow,
                      long dhigh);

// Told of every block the family allocates and releases; the tests install one to count blocks
// and to make an allocation fail. None by default.
class AllocationObserver {
  public:
    virtual ~AllocationObserver() = default;
    virtual bool MayAllocate() = 0; // false: this allocation fails (the fatal path)
    virtual void Allocated(std::size_t bytes) = 0;
    virtual void Released() = 0;
};
void SetAllocationObserver(AllocationObserver* watcher);

// What fatal_error does between its banner and the end of the process: the programs set the
// console's wait for a key press; nothing by default.
void SetFatalWait(void (*wait)());

} // namespace quorvex::numeric
