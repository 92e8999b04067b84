// quorvex: the batch mode runs without any window; everything else starts the windows.
#include "Batch.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
    if (quorvex::IsBatchInvocation(argc, argv)) return quorvex::BatchMain(argc, argv);
    return quorvex::ui::RunWindows(argc, argv);
}
