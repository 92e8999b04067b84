#include "batch/StopSignals.h"

#include "output/FileWrite.h"

#include <atomic>
#include <csignal>

namespace quorvex::batch {
namespace {

constexpr int Stopping[] = {SIGINT, SIGTERM};
constexpr int Kinds = sizeof Stopping / sizeof Stopping[0];

std::atomic<int> Requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The actions the signals had before, and whether the handler replaced them.
struct sigaction Earlier[Kinds];
bool Replaced[Kinds] = {};

int KindOf(int signal) {
    for (int i = 0; i < Kinds; ++i)
        if (Stopping[i] == signal) return i;
    return -1;
}

// Async-signal-safe: an atomic exchange, sigaction and raise only.
extern "C" void NoteStop(int signal) {
    int none = 0;
    if (Requested.compare_exchange_strong(none, signal)) return;
    // Asked again: the earlier action takes the signal once this handler returns.
    const int kind = KindOf(signal);
    if (kind >= 0) (void)::sigaction(signal, &Earlier[kind], nullptr);
    (void)::raise(signal);
}

} // namespace

StopSignals::StopSignals() {
    ClearStopRequest();
    // The removal of temporary files is the action a second signal falls back to.
    InstallTemporaryCleanup();
    for (int i = 0; i < Kinds; ++i) {
        Replaced[i] = false;
        if (::sigaction(Stopping[i], nullptr, &Earlier[i]) != 0 ||
            ((Earlier[i].sa_flags & SA_SIGINFO) == 0 && Earlier[i].sa_handler == SIG_IGN))
            continue;
        struct sigaction action {};
        action.sa_handler = NoteStop;
        sigemptyset(&action.sa_mask);
        // A read or write under way goes on: the run looks at the request between curves.
        action.sa_flags = SA_RESTART;
        Replaced[i] = ::sigaction(Stopping[i], &action, nullptr) == 0;
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < Kinds; ++i)
        if (Replaced[i]) (void)::sigaction(Stopping[i], &Earlier[i], nullptr);
}

int StopRequested() {
    return Requested.load();
}

void RequestStop(int signal) {
    int none = 0;
    Requested.compare_exchange_strong(none, signal);
}

void ClearStopRequest() {
    Requested.store(0);
}

} // namespace quorvex::batch
