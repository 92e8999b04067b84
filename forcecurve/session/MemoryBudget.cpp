#include "session/MemoryBudget.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace quorvex {
namespace {

constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

// A number of bytes as a cgroup file gives it; Unlimited for "max", the huge value version 1
// gives for no limit, and a file that is missing or holds no number.
std::uint64_t ReadBytes(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word)) return Unlimited;
    std::uint64_t value = 0;
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    if (error != std::errc() || stop != end) return Unlimited;
    return value >= (std::uint64_t{1} << 62) ? Unlimited : value;
}

std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

bool Contains(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A path of the mount table, whose blanks, tabs, newlines and backslashes are octal escapes.
std::string Unescape(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// A mount of a control group hierarchy: the group at its root and where it is mounted.
struct GroupMount {
    std::string Root, Point;
};

// The mount of the version 2 hierarchy (v2) or of version 1's memory controller.
std::optional<GroupMount> FindMount(const std::string& mountInfo, bool v2) {
    for (const std::string& line : SplitOn(mountInfo, '\n')) {
        const std::vector<std::string> fields = SplitOn(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (dash == fields.end() || fields.begin() + 5 > dash || fields.end() - dash < 4) continue;
        const std::string& type = dash[1];
        if (v2 ? type != "cgroup2" : type != "cgroup" || !Contains(SplitOn(dash[3], ','), "memory"))
            continue;
        return GroupMount{Unescape(fields[3]), Unescape(fields[4])};
    }
    return std::nullopt;
}

// The group of the process in the version 2 hierarchy or version 1's memory controller, as
// /proc/self/cgroup names it.
std::optional<std::string> FindGroup(const std::string& processGroups, bool v2) {
    for (std::string line : SplitOn(processGroups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool match =
            v2 ? id == "0" && controllers.empty() : Contains(SplitOn(controllers, ','), "memory");
        if (match) return line.substr(second + 1);
    }
    return std::nullopt;
}

// The folder of the group under its mount: the group's path below the mount's own root (a
// container sees the host's hierarchy from its own group down), the mount point itself when the
// group lies outside what is mounted.
std::string GroupFolder(const GroupMount& mount, const std::string& group) {
    std::string below;
    if (mount.Root == "/") {
        below = group;
    } else if (group == mount.Root || group.rfind(mount.Root + "/", 0) == 0) {
        below = group.substr(mount.Root.size());
    }
    while (!below.empty() && below.back() == '/') below.pop_back();
    std::string point = mount.Point;
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    if (below.empty() || below.front() != '/') return point;
    return point == "/" ? below : point + below;
}

// The least room under the limits of a hierarchy's group and its ancestors up to the mount.
std::uint64_t HierarchyRoom(const CgroupView& view, bool v2, const std::string& mountPoint,
                            const std::string& folder) {
    const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    std::uint64_t least = Unlimited;
    std::string level = folder;
    for (;;) {
        const std::uint64_t limit = ReadBytes(view.Root + level + limitFile);
        if (limit != Unlimited) {
            std::uint64_t usage = ReadBytes(view.Root + level + usageFile);
            if (usage == Unlimited) usage = 0;
            least = std::min(least, limit > usage ? limit - usage : 0);
        }
        if (level.size() <= mountPoint.size()) break;
        const std::size_t slash = level.rfind('/');
        level = slash == 0 ? std::string("/") : level.substr(0, slash);
    }
    return least;
}

std::uint64_t HierarchyRoom(const CgroupView& view, bool v2) {
    const std::optional<std::string> group = FindGroup(view.ProcessGroups, v2);
    if (!group) return Unlimited;
    std::vector<GroupMount> mounts;
    if (std::optional<GroupMount> mount = FindMount(view.MountInfo, v2)) {
        mounts.push_back(*mount);
    } else if (v2) {
        // The unified hierarchy alone, or beside version 1's (hybrid).
        mounts = {{"/", "/sys/fs/cgroup"}, {"/", "/sys/fs/cgroup/unified"}};
    } else {
        mounts = {{"/", "/sys/fs/cgroup/memory"}};
    }
    std::uint64_t least = Unlimited;
    for (const GroupMount& mount : mounts) {
        std::string point = mount.Point;
        while (point.size() > 1 && point.back() == '/') point.pop_back();
        least = std::min(least, HierarchyRoom(view, v2, point, GroupFolder(mount, *group)));
    }
    return least;
}

// The address space left under RLIMIT_AS: the limit less what the process maps already (its
// libraries, heap and the workers' stacks).
std::uint64_t AddressSpaceRoom() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return Unlimited;
    std::uint64_t mapped = 0;
    std::ifstream statm("/proc/self/statm");
    if (std::uint64_t pages = 0; statm >> pages)
        mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t cap = limit.rlim_cur;
    return cap > mapped ? cap - mapped : 0;
}

std::uint64_t MachineMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return Unlimited;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

} // namespace

CgroupView CgroupView::OfThisProcess() {
    return {ReadText("/proc/self/cgroup"), ReadText("/proc/self/mountinfo"), ""};
}

std::uint64_t CgroupRoom(const CgroupView& view) {
    return std::min(HierarchyRoom(view, true), HierarchyRoom(view, false));
}

std::uint64_t MemoryBudget::RoomUnderLimits() {
    return CgroupRoom(CgroupView::OfThisProcess());
}

std::uint64_t MemoryBudget::FromSystem() {
    const std::uint64_t room = std::min({AddressSpaceRoom(), RoomUnderLimits(), MachineMemory()});
    if (room == Unlimited) return Unlimited / 2;
    return room / 2;
}

std::uint64_t MemoryBudget::CostOf(std::optional<std::uint64_t> points) {
    const std::uint64_t n = points.value_or(UnknownPoints);
    return n > Unlimited / BytesPerPoint ? Unlimited : n * BytesPerPoint;
}

bool MemoryBudget::TryAcquire(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (!Fits(bytes)) return false;
    used_ += std::min(bytes, Unlimited - used_);
    return true;
}

void MemoryBudget::Acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return Fits(bytes); });
    used_ += std::min(bytes, Unlimited - used_);
}

void MemoryBudget::Charge(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    used_ += std::min(bytes, Unlimited - used_);
}

void MemoryBudget::Release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= std::min(bytes, used_);
    }
    released_.notify_all();
}

std::uint64_t MemoryBudget::InFlight() const {
    std::lock_guard lock(mutex_);
    return used_;
}

} // namespace quorvex
