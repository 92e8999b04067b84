// The members of a JPK archive: which files of the zip belong to which curve and segment, read
// once from the archive's directory, and what every reader of one archive shares.
#pragma once

#include "formats/JpkProperties.h"
#include "formats/MappedFile.h"
#include "formats/ZipDirectory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::jpk {

// A member of the archive: its place in the directory's table.
using Entry = std::size_t;
constexpr Entry NoEntry = ZipDirectory::NoMember;
constexpr std::size_t MaxSegments = 64;

// A small map kept as one sorted vector of (key, value): what a curve's few segments and
// channels need, at a fraction of a tree's memory for the hundreds of thousands a big map holds.
template <class Key, class Value> class FlatMap {
  public:
    using Item = std::pair<Key, Value>;
    using const_iterator = typename std::vector<Item>::const_iterator;

    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    template <class K> const_iterator find(const K& key) const {
        auto it = Lower(key);
        return it != items_.end() && !(key < it->first) ? it : items_.end();
    }
    template <class K> std::size_t count(const K& key) const { return find(key) != end() ? 1 : 0; }
    template <class K> const Value& at(const K& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    // The value of key, made when missing.
    Value& operator[](const Key& key) {
        auto it = Lower(key);
        if (it == items_.end() || key < it->first) it = items_.insert(it, Item{key, Value{}});
        return items_[static_cast<std::size_t>(it - items_.begin())].second;
    }
    // Adds key unless it is there (the first value kept).
    void emplace(Key key, Value value) {
        auto it = Lower(key);
        if (it == items_.end() || key < it->first)
            items_.insert(it, Item{std::move(key), std::move(value)});
    }

  private:
    template <class K> const_iterator Lower(const K& key) const {
        // Items come mostly in order: the last is looked at first.
        if (!items_.empty() && items_.back().first < key) return items_.end();
        return std::lower_bound(items_.begin(), items_.end(), key,
                                [](const Item& item, const K& k) { return item.first < k; });
    }
    template <class K> typename std::vector<Item>::iterator Lower(const K& key) {
        const auto at = static_cast<const FlatMap&>(*this).Lower(key) - items_.cbegin();
        return items_.begin() + at;
    }
    std::vector<Item> items_;
};

// The members of one segment: its header and its channels (file stem -> entry), sorted by name.
struct SegmentMembers {
    Entry Header = NoEntry;
    FlatMap<std::string, Entry> Channels;
    bool Seen = false;
};

struct CurveMembers {
    std::int64_t Enum = 0;
    std::size_t PointHint = 0; // from the directory: the deflection's bytes over four
    Entry Header = NoEntry;    // index/N/header.properties (the general header when single)
    FlatMap<std::size_t, SegmentMembers> Segments;
};

// What every reader of one archive shares once the first has indexed it: the file's bytes, the
// archive's directory, the members of each curve and the general and shared headers, parsed
// once. Nobody changes it after the first reader's Prepare.
//
// The readers share the one directory, a flat table over the mapped bytes, and read members
// straight from the bytes: no handle, no lock; each inflates and checks on its own thread.
struct JpkArchive {
    std::shared_ptr<const MappedFile> Map; // null when the bytes are the caller's
    std::string_view Bytes;                // the archive's bytes
    ZipDirectory Directory;
    std::string Label;
    std::string Key;
    std::uint64_t ArchiveBytes = 0;
    bool Single = true;
    JpkProperties General, Shared;
    bool HasShared = false;
    std::vector<CurveMembers> Curves;
};

// The archive's directory sorted into the general and shared headers and the curves' members:
// a single curve's under segments/, a map's under index/N/.
struct DirectoryIndex {
    Entry General = NoEntry, Shared = NoEntry;
    CurveMembers Single;
    std::map<std::int64_t, CurveMembers> Indexed;
    bool HasSegments = false, HasIndex = false;
};

// Sorts the archive's directory into the general and shared headers and the curves' members.
void IndexDirectory(const ZipDirectory& directory, DirectoryIndex& index);

// Each curve's point count as its deflection channels' sizes suggest (four bytes a value, as most
// files encode it), for the callers that budget memory.
void AddPointHints(const ZipDirectory& directory, std::vector<CurveMembers>& curves);

} // namespace quorvex::jpk
