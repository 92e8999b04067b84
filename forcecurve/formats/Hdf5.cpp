// The HDF5 curve files, read through the reader program: one program per open file, started with
// posix_spawn (not a fork of this process, which may run threads and a window), talking over a
// socket pair on its standard input and output so that a write to a reader that has stopped is
// an error, not a SIGPIPE. Every answer is read within a wall-clock limit; a reader that does not
// answer in time is killed and reaped.
#include "formats/Hdf5.h"

#include "curve/ForceCurve.h"
#include "formats/Hdf5Reply.h"
#include "formats/QuotedText.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace quorvex {

namespace {

constexpr std::string_view Key = "hdf5";
static_assert(Hdf5MaxPoints == hdf5wire::MaxColumnPoints, "one bound for a column's points");
constexpr const char* ProgramName = "quorvex-hdf5-reader";

std::mutex LimitsLock;
Hdf5ReaderLimits Limits;
// The program a test names as the reader (empty: the one beside the running program); made on
// first use, so that a test may name it while the statics of its program are made.
struct NamedProgram {
    std::mutex Lock;
    std::string Program;
};
NamedProgram& ProgramForTests() {
    static NamedProgram named;
    return named;
}

bool Executable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string SignalName(int signal) {
    const char* name = sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (name ? std::string(" ") + name : std::string());
}

std::string Seconds(std::chrono::milliseconds t) {
    const long long ms = t.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1) + " s";
}

} // namespace

// The reader's answer from the channel, each read waiting at most until the request's deadline.
class ChannelInput : public ReplyInput {
  public:
    explicit ChannelInput(Hdf5CurveSource& source) : Source(source) {}
    bool Read(std::string& out, std::size_t n, std::size_t& got, std::string& why) override {
        got = 0;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                Source.Deadline - std::chrono::steady_clock::now());
            pollfd p{Source.Channel, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                why = std::string("its answer cannot be read (") + std::strerror(errno) + ")";
                return false;
            }
            if (ready == 0) {
                Source.TimedOut = true;
                why = "no answer in time";
                return false;
            }
            const std::size_t before = out.size();
            out.resize(before + n);
            const ssize_t r = ::read(Source.Channel, out.data() + before, n);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
                out.resize(before);
                continue;
            }
            if (r < 0) {
                out.resize(before);
                why = std::string("its answer cannot be read (") + std::strerror(errno) + ")";
                return false;
            }
            out.resize(before + static_cast<std::size_t>(r));
            got = static_cast<std::size_t>(r);
            if (got == 0) Ended = true;
            return true;
        }
    }
    bool Ended = false; // the reader closed its side: it has stopped

  private:
    Hdf5CurveSource& Source;
};

Hdf5ReaderLimits CurrentHdf5ReaderLimits() {
    std::lock_guard<std::mutex> hold(LimitsLock);
    return Limits;
}

void SetHdf5ReaderLimits(const Hdf5ReaderLimits& limits) {
    std::lock_guard<std::mutex> hold(LimitsLock);
    Limits = limits;
}

void SetHdf5ReaderProgramForTests(const std::string& program) {
    NamedProgram& named = ProgramForTests();
    std::lock_guard<std::mutex> hold(named.Lock);
    named.Program = program;
}

std::string Hdf5ReaderProgram(std::string& why) {
    why.clear();
    std::string program;
    {
        NamedProgram& named = ProgramForTests();
        std::lock_guard<std::mutex> hold(named.Lock);
        program = named.Program;
    }
    if (program.empty()) {
        // The folder of the running program as the kernel knows it, links resolved: a link to
        // quorvex elsewhere, or a copy of it, runs only the reader beside the file it runs from.
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            why = std::string("the folder of quorvex is not known (/proc/self/exe: ") +
                  std::strerror(errno) + "), so the HDF5 reader program beside it cannot be run";
            return {};
        }
        const std::string exe(self, static_cast<std::size_t>(n));
        // Once the program's own file is removed or replaced, its folder may hold anything.
        struct stat running, named;
        if (::stat("/proc/self/exe", &running) != 0 || ::stat(exe.c_str(), &named) != 0 ||
            running.st_dev != named.st_dev || running.st_ino != named.st_ino) {
            why = "the file quorvex was started from is gone or replaced, so the HDF5 reader "
                  "program beside it is not run";
            return {};
        }
        program = exe.substr(0, exe.rfind('/') + 1) + ProgramName;
    }
    struct stat file;
    if (::stat(program.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || !Executable(program)) {
        why = std::string("the HDF5 reader program (") + ProgramName + ") is missing beside " +
              "quorvex (no program " + program + "): HDF5 files cannot be read";
        return {};
    }
    return program;
}

Hdf5CurveSource::~Hdf5CurveSource() {
    std::lock_guard<std::mutex> hold(Busy);
    Stop(true);
}

bool Hdf5CurveSource::Start(std::string& why) {
    const std::string program = Hdf5ReaderProgram(why);
    if (program.empty()) return false;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        why = std::string("the HDF5 reader cannot be started (") + std::strerror(errno) + ")";
        return false;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, ends[1], 0);
    posix_spawn_file_actions_adddup2(&files, ends[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string cpu = std::to_string(Limits.CpuSeconds);
    const std::string memory = std::to_string(Limits.AddressSpace);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(cpu.c_str()),
                    const_cast<char*>(memory.c_str()), const_cast<char*>(Path.c_str()), nullptr};
    char* environment[] = {nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &files, &attributes, argv, environment);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        why = std::string("the HDF5 reader cannot be started (") + std::strerror(error) + ")";
        return false;
    }
    Child = pid;
    Channel = ends[0];
    TimedOut = false;
    return true;
}

std::string Hdf5CurveSource::Stop(bool kill) {
    if (Channel >= 0) ::close(Channel);
    Channel = -1;
    if (Child <= 0) return {};
    const pid_t pid = Child;
    Child = -1;
    int status = 0;
    pid_t done = 0;
    if (!kill) {
        // A reader that closed its side is ending: give it a moment before it is killed.
        for (int i = 0; i < 200 && done == 0; ++i) {
            done = ::waitpid(pid, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool killed = false;
    if (done == 0) {
        ::kill(pid, SIGKILL);
        killed = true;
    }
    while (done <= 0) {
        done = ::waitpid(pid, &status, 0);
        if (done < 0 && errno != EINTR) return {};
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (killed && signal == SIGKILL) return {};
        if (signal == SIGXCPU)
            return "stopped after " + std::to_string(Limits.CpuSeconds) + " s of processor time (" +
                   SignalName(signal) + ")";
        return "stopped (" + SignalName(signal) + ")";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "ended with exit status " + std::to_string(WEXITSTATUS(status));
    return {};
}

bool Hdf5CurveSource::Send(const std::string& request, std::string& why) {
    Deadline = std::chrono::steady_clock::now() + Limits.Answer;
    std::size_t done = 0;
    while (done < request.size()) {
        const ssize_t n =
            ::send(Channel, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = "its input is closed";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Hdf5CurveSource::Failed(const std::string& why, const char* what) {
    if (TimedOut) {
        Stop(true);
        return "the HDF5 reader did not answer within " + Seconds(Limits.Answer) + " on this " +
               what;
    }
    const std::string ended = Stop(false);
    if (!ended.empty()) return "the HDF5 reader " + ended + " on this " + what;
    return "the HDF5 reader failed on this " + std::string(what) + ": " + why;
}

std::unique_ptr<Hdf5CurveSource> Hdf5CurveSource::Open(const std::string& path,
                                                       std::string& reason) {
    std::unique_ptr<Hdf5CurveSource> source(new Hdf5CurveSource());
    std::lock_guard<std::mutex> hold(source->Busy);
    source->Path = path;
    source->Limits = CurrentHdf5ReaderLimits();
    std::string why;
    if (!source->Start(why)) {
        reason = path + ": " + why;
        return nullptr;
    }
    Hdf5GroupsReply reply;
    ChannelInput in(*source);
    if (!source->Send(std::string(1, hdf5wire::List), why) || !ReadGroupsReply(in, reply, why)) {
        // A malformed answer from a reader still running: it is killed.
        if (!in.Ended && !source->TimedOut && why != "its input is closed") source->Stop(true);
        reason = path + ": " + source->Failed(why, "file");
        return nullptr;
    }
    if (reply.Failure) {
        reason = path + ": " + *reply.Failure;
        return nullptr;
    }
    source->Groups = std::move(reply.Groups);
    std::sort(source->Groups.begin(), source->Groups.end(),
              [](const std::string& a, const std::string& b) {
                  return a.size() != b.size() ? a.size() < b.size() : a < b;
              });
    if (source->Groups.empty()) {
        reason = path + ": an HDF5 file of another layout (no curve groups \"0\", \"1\", ...): "
                        "not a curve file";
        return nullptr;
    }
    return source;
}

SourceStep Hdf5CurveSource::Next(SourceCurve& out, std::string& reason) {
    std::size_t index;
    {
        std::lock_guard<std::mutex> hold(Busy);
        index = NextIndex++;
    }
    return ReadCurve(index, out, reason);
}

SourceStep Hdf5CurveSource::ReadCurve(std::size_t index, SourceCurve& out, std::string& reason) {
    std::lock_guard<std::mutex> hold(Busy);
    if (index >= Groups.size()) return SourceStep::End;
    out = SourceCurve{};
    const std::string& group = Groups[index];
    const std::string name =
        CurveName(Path, index, true) + " (group \"" + QuotedText(group) + "\")";
    std::string why;
    // A reader that ended after its last answer is reaped; the next request starts a new one.
    int status = 0;
    if (Child > 0 && ::waitpid(Child, &status, WNOHANG) == Child) {
        Child = -1;
        Stop(false);
    }
    if (Child <= 0 && !Start(why)) {
        reason = name + ": " + why;
        return SourceStep::Refused;
    }
    std::string request(1, hdf5wire::Curve);
    hdf5wire::PutU32(request, static_cast<std::uint32_t>(group.size()));
    request += group;
    Hdf5CurveReply reply;
    ChannelInput in(*this);
    if (!Send(request, why) || !ReadCurveReply(in, reply, why)) {
        if (!in.Ended && !TimedOut && why != "its input is closed") Stop(true);
        reason = name + ": " + Failed(why, "curve");
        return SourceStep::Refused;
    }
    if (!BuildHdf5Curve(std::move(reply), group, out, why)) {
        out = SourceCurve{};
        reason = name + ": " + why;
        return SourceStep::Refused;
    }
    out.File = Path;
    out.Index = index;
    out.FormatKey = std::string(Key);
    return SourceStep::Curve;
}

namespace {

constexpr std::array<std::string_view, 2> Patterns = {"*.h5", "*.hdf5"};

// The HDF5 signature at the start of the file or of a user block (512, 1024, 2048 bytes in).
int Detect(std::string_view head, const std::string& path) {
    int score = 0;
    constexpr std::string_view signature("\x89HDF\r\n\x1a\n", 8);
    for (std::size_t at : {0, 512, 1024, 2048})
        if (head.size() >= at + 8 && head.substr(at, 8) == signature) {
            score += 2;
            break;
        }
    if (NameMatches(path, Patterns)) score += 1;
    return score;
}

std::unique_ptr<CurveSource> Open(const std::string& path, std::string& reason) {
    return Hdf5CurveSource::Open(path, reason);
}

} // namespace

FormatEntry Hdf5CurvesFormat() {
    return {Key,
            "HDF5 curves of the Python AFM tools",
            {Patterns.begin(), Patterns.end()},
            Detect,
            Open};
}

} // namespace quorvex
