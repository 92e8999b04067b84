// Calls the key wait as a console program does at its end, and reports around it: "ready" before,
// "returned" after, and on a terminal whether its settings came back unchanged.
#include "console.h"

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main() {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    termios before{};
    bool terminal = tty >= 0 && tcgetattr(tty, &before) == 0;
    std::printf("ready\n");
    std::fflush(stdout);
    console::WaitForKey();
    if (terminal) {
        termios after{};
        bool same = tcgetattr(tty, &after) == 0 && after.c_lflag == before.c_lflag &&
                    after.c_iflag == before.c_iflag && after.c_oflag == before.c_oflag &&
                    after.c_cc[VMIN] == before.c_cc[VMIN] &&
                    after.c_cc[VTIME] == before.c_cc[VTIME];
        std::printf(same ? "restored\n" : "changed\n");
    }
    std::printf("returned\n");
    return 0;
}
