// Makes one allocation of the index-offset family fail: `numeric_fatal_probe KIND N` lets N
// allocations succeed and then calls the operation KIND, which must end the process through the
// fatal path. Exits with status 0 only when the operation returned (a fault).
#include <cstdlib>
#include <cstring>

#include "AllocationHooks.h"
#include "console.h"
#include "numeric/OffsetArrays.h"

using namespace quorvex::numeric;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char* kind = argv[1];
    SetFatalWait(console::WaitForKey); // as the programs set it
    float block[12] = {};
    Matrix base = matrix(1, 3, 1, 4);
    testhooks::FailAllocationAfter(std::atoi(argv[2]));
    if (!std::strcmp(kind, "vector"))
        vector(1, 6);
    else if (!std::strcmp(kind, "ivector"))
        ivector(1, 6);
    else if (!std::strcmp(kind, "cvector"))
        cvector(1, 6);
    else if (!std::strcmp(kind, "lvector"))
        lvector(1, 6);
    else if (!std::strcmp(kind, "dvector"))
        dvector(1, 6);
    else if (!std::strcmp(kind, "matrix"))
        matrix(1, 7, 1, 6);
    else if (!std::strcmp(kind, "double_matrix"))
        double_matrix(1, 7, 1, 6);
    else if (!std::strcmp(kind, "int_matrix"))
        int_matrix(1, 7, 1, 6);
    else if (!std::strcmp(kind, "submatrix"))
        submatrix(base, 2, 3, 2, 4, 1, 1);
    else if (!std::strcmp(kind, "convert_matrix"))
        convert_matrix(block, 1, 3, 1, 4);
    else if (!std::strcmp(kind, "f3tensor"))
        f3tensor(1, 2, 1, 3, 1, 4);
    else if (!std::strcmp(kind, "huge_vector")) {
        testhooks::FailAllocationAfter(-1);
        vector(0, 0x7fffffffffffffffL - 2);
    } else
        return 3;
    return 0;
}
