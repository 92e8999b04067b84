// Placeholder until the windows are built: says so and ends.
#include "Application.h"

#include <cstdio>

namespace quorvex::ui {

int RunWindows(int, char**) {
    std::fprintf(stderr, "quorvex: the windows are not built yet; use --batch\n");
    return 1;
}

} // namespace quorvex::ui
