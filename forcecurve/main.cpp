// quorvex: the batch mode, the help and the version need no window; everything else starts the
// windows.
#include "Batch.h"
#include "console.h"
#include "numeric/OffsetArrays.h"
#include "ui/Application.h"

#include <csignal>

int main(int argc, char** argv) {
    // Under a file size limit a write that passes it fails with "File too large", which is
    // reported, instead of ending the program half-way through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    // A fatal error of the numeric layer waits for a key on the console before it ends the run.
    quorvex::numeric::SetFatalWait(console::WaitForKey);
    if (quorvex::IsBatchInvocation(argc, argv)) return quorvex::BatchMain(argc, argv);
    return quorvex::ui::RunWindows(argc, argv);
}
