// The zip directory reader: the members' table in the directory's order, Zip64 archives (counts
// past 65,535, offsets past 4 GiB), names found by binary search, members' bytes found through
// their local headers, and damaged directories refused with the reason.
#include "formats/ZipDirectory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quorvex::ZipDirectory;

void Put(std::string& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Set(std::string& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An archive written by the zip library from (name, bytes) pairs, stored or deflated.
std::string LibraryZip(const std::vector<std::pair<std::string, std::string>>& members,
                       bool deflate) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quorvex-zipdir-" + std::to_string(::getpid()) + ".zip"))
                                 .string();
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(z, nullptr);
    if (!z) return {};
    for (const auto& [name, bytes] : members) {
        zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(i, 0) << name;
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                                 deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::filesystem::remove(path);
    return ss.str();
}

std::size_t Last(const std::string& b, const char* sig) {
    return b.rfind(std::string(sig, 4));
}

TEST(ZipDirectory, ListsMembersInOrderAndFindsThemByName) {
    const std::vector<std::pair<std::string, std::string>> members = {
        {"header.properties", "a=1\n"},
        {"index/1/x.dat", std::string(3000, 'x')},
        {"index/0/x.dat", "zero"},
        {"empty", ""}};
    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const std::string bytes = LibraryZip(members, deflate);
        ZipDirectory dir;
        std::string reason;
        ASSERT_TRUE(dir.Read(bytes, reason)) << reason;
        ASSERT_EQ(dir.Size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            SCOPED_TRACE(members[i].first);
            EXPECT_EQ(dir.Name(i), members[i].first);
            EXPECT_EQ(dir[i].Size, members[i].second.size());
            EXPECT_EQ(dir.Find(members[i].first), i);
            std::string_view data;
            std::string why;
            ASSERT_TRUE(dir.Stored(i, data, why)) << why;
            EXPECT_EQ(data.size(), dir[i].CompressedSize);
            if (dir[i].Method == quorvex::ZipStored) {
                EXPECT_EQ(data, members[i].second);
            }
        }
        EXPECT_EQ(dir.Find("index/2/x.dat"), ZipDirectory::NoMember);
        EXPECT_EQ(dir.Find("index/1"), ZipDirectory::NoMember);
        EXPECT_EQ(dir.Find(""), ZipDirectory::NoMember);
    }
}

// Each case spoils one field of a small archive's directory; the directory is refused, saying why.
TEST(ZipDirectory, DamagedDirectoriesAreRefusedWithTheReason) {
    const std::string good = LibraryZip({{"a", "alpha"}, {"bb", "beta"}}, false);
    const std::size_t end = Last(good, "PK\x05\x06");
    const std::size_t second = Last(good, "PK\x01\x02");
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Reason;
    };
    auto spoil = [&](std::size_t at, std::uint64_t v, int n) {
        std::string b = good;
        Set(b, at, v, n);
        return b;
    };
    std::string countBeyond = spoil(end + 8, 900, 2);
    Set(countBeyond, end + 10, 900, 2);
    std::string zip64Count = good;
    Set(zip64Count, end + 8, 0xFFFF, 2);
    Set(zip64Count, end + 10, 0xFFFF, 2);
    const Case cases[] = {
        {"empty", "", "no end of central directory record"},
        {"text", "header.properties=1\n", "no end of central directory record"},
        {"end record cut", good.substr(0, good.size() - 7), "no end of central directory record"},
        {"comment longer than the file", spoil(end + 20, 100, 2),
         "no end of central directory record"},
        {"count beyond the directory", countBeyond, "more than the central directory"},
        {"directory past its end record", spoil(end + 16, good.size(), 4), "outside the archive"},
        {"directory size too big", spoil(end + 12, good.size(), 4), "outside the archive"},
        {"entry signature", spoil(second, 0x12345678, 4), "entry 1 is damaged"},
        {"name past the directory", spoil(second + 28, 4000, 2), "entry 1 runs past"},
        {"member past the directory", spoil(second + 42, end, 4), "entry 1 points past"},
        {"another disk", spoil(end + 4, 1, 2), "spans several disks"},
        {"Zip64 count without its locator", zip64Count, "Zip64 end of central directory locator"},
        {"truncated to half", good.substr(0, good.size() / 2), "no end of central directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ZipDirectory dir;
        std::string reason;
        EXPECT_FALSE(dir.Read(c.Bytes, reason));
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
        EXPECT_EQ(dir.Size(), 0u);
    }
}

TEST(ZipDirectory, DamagedLocalHeadersRefuseTheirMemberOnly) {
    const std::string good = LibraryZip({{"a", "alpha"}, {"bb", "beta"}}, false);
    const std::size_t local = good.find("PK\x03\x04", 1);
    ASSERT_NE(local, std::string::npos);
    struct Case {
        const char* Name;
        std::size_t At;
        std::uint64_t Value;
        int Width;
        const char* Reason;
    };
    const Case cases[] = {
        {"signature", local, 0, 4, "local header is damaged"},
        {"extra field past the end", local + 28, 0xFFFF, 2, "the archive ends inside it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string bytes = good;
        Set(bytes, c.At, c.Value, c.Width);
        ZipDirectory dir;
        std::string reason;
        ASSERT_TRUE(dir.Read(bytes, reason)) << reason;
        std::string_view data;
        std::string why;
        EXPECT_TRUE(dir.Stored(0, data, why)) << why;
        EXPECT_EQ(data, "alpha");
        EXPECT_FALSE(dir.Stored(1, data, why));
        EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
    }
}

// More members than the end record can count: the writer adds the Zip64 end record.
TEST(ZipDirectory, ReadsMoreThan65535Members) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 70000; ++i) members.emplace_back("m" + std::to_string(i), "");
    members.back().second = "last";
    const std::string bytes = LibraryZip(members, false);
    ASSERT_NE(bytes.find("PK\x06\x06"), std::string::npos) << "the writer wrote no Zip64 record";
    ZipDirectory dir;
    std::string reason;
    ASSERT_TRUE(dir.Read(bytes, reason)) << reason;
    ASSERT_EQ(dir.Size(), 70000u);
    EXPECT_EQ(dir.Name(65536), "m65536");
    const std::size_t last = dir.Find("m69999");
    ASSERT_EQ(last, 69999u);
    std::string_view data;
    std::string why;
    ASSERT_TRUE(dir.Stored(last, data, why)) << why;
    EXPECT_EQ(data, "last");
}

// The bytes of a hand-made Zip64 archive: every size and offset of the far member saturated in
// its directory entry and given in the Zip64 extra field; the directory found through the Zip64
// end record.
struct Zip64Layout {
    std::string Near; // at offset 0: the near member's local header and data
    std::string Far;  // at FarAt: the far member's local header and data
    std::string Tail; // at TailAt: the directory and the end records
    std::uint64_t FarAt = 0, TailAt = 0;
};

Zip64Layout MakeZip64(std::uint64_t farAt) {
    Zip64Layout z;
    z.FarAt = farAt;
    auto local = [](std::string& b, const std::string& name, const std::string& data) {
        Put(b, 0x04034b50, 4);
        Put(b, 20, 2);
        Put(b, 0, 2);
        Put(b, 0, 2);
        Put(b, 0, 4);
        Put(b, 0, 4); // the checksum and sizes: the directory's count
        Put(b, 0, 4);
        Put(b, 0, 4);
        Put(b, name.size(), 2);
        Put(b, 0, 2);
        b += name + data;
    };
    local(z.Near, "near", "N");
    local(z.Far, "far", "FAR!");
    z.TailAt = farAt + z.Far.size();
    auto central = [](std::string& b, const std::string& name, std::uint64_t size,
                      std::uint64_t offset, bool zip64) {
        Put(b, 0x02014b50, 4);
        Put(b, 45, 2);
        Put(b, 45, 2);
        Put(b, 0, 2);
        Put(b, 0, 2); // stored
        Put(b, 0, 4);
        Put(b, 0, 4); // checksum
        Put(b, zip64 ? 0xFFFFFFFF : size, 4);
        Put(b, zip64 ? 0xFFFFFFFF : size, 4);
        Put(b, name.size(), 2);
        Put(b, zip64 ? 8 + 28 : 0, 2);
        Put(b, 0, 2);
        Put(b, 0, 2);
        Put(b, 0, 2);
        Put(b, 0, 4);
        Put(b, zip64 ? 0xFFFFFFFF : offset, 4);
        b += name;
        if (zip64) {
            // Another extra field first: the reader looks for the Zip64 one among them.
            Put(b, 0x5455, 2);
            Put(b, 4, 2);
            Put(b, 0, 4);
            Put(b, 0x0001, 2);
            Put(b, 24, 2);
            Put(b, size, 8);
            Put(b, size, 8);
            Put(b, offset, 8);
        }
    };
    std::string& t = z.Tail;
    central(t, "near", 1, 0, false);
    central(t, "far", 4, farAt, true);
    const std::uint64_t directorySize = t.size();
    const std::uint64_t record = z.TailAt + t.size();
    Put(t, 0x06064b50, 4);
    Put(t, 44, 8);
    Put(t, 45, 2);
    Put(t, 45, 2);
    Put(t, 0, 4);
    Put(t, 0, 4);
    Put(t, 2, 8);
    Put(t, 2, 8);
    Put(t, directorySize, 8);
    Put(t, z.TailAt, 8);
    Put(t, 0x07064b50, 4);
    Put(t, 0, 4);
    Put(t, record, 8);
    Put(t, 1, 4);
    Put(t, 0x06054b50, 4);
    Put(t, 0, 2);
    Put(t, 0, 2);
    Put(t, 0xFFFF, 2);
    Put(t, 0xFFFF, 2);
    Put(t, 0xFFFFFFFF, 4);
    Put(t, 0xFFFFFFFF, 4);
    Put(t, 0, 2);
    return z;
}

void ExpectZip64Read(std::string_view bytes, std::uint64_t farAt) {
    ZipDirectory dir;
    std::string reason;
    ASSERT_TRUE(dir.Read(bytes, reason)) << reason;
    ASSERT_EQ(dir.Size(), 2u);
    EXPECT_EQ(dir.Name(1), "far");
    EXPECT_EQ(dir[1].LocalHeader, farAt);
    EXPECT_EQ(dir[1].Size, 4u);
    EXPECT_EQ(dir[1].CompressedSize, 4u);
    std::string_view data;
    std::string why;
    ASSERT_TRUE(dir.Stored(1, data, why)) << why;
    EXPECT_EQ(data, "FAR!");
    ASSERT_TRUE(dir.Stored(0, data, why)) << why;
    EXPECT_EQ(data, "N");
}

TEST(ZipDirectory, ReadsZip64SizesAndOffsets) {
    const Zip64Layout z = MakeZip64(64);
    std::string bytes = z.Near;
    bytes.resize(z.FarAt, '\0');
    bytes += z.Far + z.Tail;
    ExpectZip64Read(bytes, z.FarAt);

    // The Zip64 extra field missing or short: the entry is refused.
    const std::size_t extra = bytes.find("far", z.TailAt) + 3;
    std::string noField = bytes;
    Set(noField, extra + 8, 0x0002, 2); // the Zip64 field's id changed
    std::string shortField = bytes;
    Set(shortField, extra + 10, 16, 2); // its length two values long
    for (const std::string* b : {&noField, &shortField}) {
        ZipDirectory dir;
        std::string reason;
        EXPECT_FALSE(dir.Read(*b, reason));
        EXPECT_NE(reason.find("entry 1 lacks its Zip64 sizes"), std::string::npos) << reason;
    }
}

// A member past 4 GiB, in an archive laid into reserved memory: only the pages written are ever
// backed, so the test holds a few kilobytes.
TEST(ZipDirectory, ReadsMembersPastFourGibibytes) {
    const std::uint64_t farAt = (std::uint64_t{1} << 32) + 4096 * 3 + 17;
    const Zip64Layout z = MakeZip64(farAt);
    const std::size_t size = static_cast<std::size_t>(z.TailAt + z.Tail.size());
    void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << size << " bytes of address space";
    char* b = static_cast<char*>(area);
    std::memcpy(b, z.Near.data(), z.Near.size());
    std::memcpy(b + z.FarAt, z.Far.data(), z.Far.size());
    std::memcpy(b + z.TailAt, z.Tail.data(), z.Tail.size());
    ExpectZip64Read(std::string_view(b, size), farAt);
    ::munmap(area, size);
}

} // namespace
