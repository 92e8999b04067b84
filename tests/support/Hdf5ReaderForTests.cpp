// Linked into the test programs that read HDF5 files within their own process: such a program
// has no reader beside it, so the one the build made is named to quorvex before any test runs.
#include "formats/Hdf5.h"

namespace {

const bool ReaderNamed = [] {
    quorvex::SetHdf5ReaderProgramForTests(QUORVEX_REAL_HDF5_READER);
    return true;
}();

} // namespace
