// The metadata table: every key a reader writes on the samples is in it, with a value of its
// type that keeps its rule, also after the mapping into the analysis record (a setpoint in volts
// made newtons); and the rules themselves.
#include "SourceReading.h"
#include "curve/ForceCurve.h"
#include "curve/MetadataKeys.h"
#include "curve/PhysicalUnits.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <string>
#include <vector>

using quorvex::MetaValue;
namespace metakey = quorvex::metakey;

namespace {

const std::string Samples = QUORVEX_SAMPLES_DIR;
const std::string Pending = QUORVEX_PENDING_SAMPLES_DIR;

std::vector<std::string> SampleFiles() {
    std::vector<std::string> files;
    for (const std::string& dir : {Samples, Pending}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("fmt-"))
                files.push_back(entry.path().string());
    }
    return files;
}

// A failure for every key of meta that is not in the table or whose value breaks its rule.
void ExpectKeysOfTheTable(const quorvex::CurveMetadata& meta, const std::string& where) {
    for (const auto& [key, value] : meta.Other) {
        const metakey::Entry* entry = metakey::Find(key);
        if (entry == nullptr) {
            ADD_FAILURE() << where << ": \"" << key << "\" is not a key of the table";
            continue;
        }
        EXPECT_TRUE(entry->Valid(value)) << where << ": the value of \"" << key << "\"";
    }
}

} // namespace

TEST(MetadataKeys, EveryKeyAReaderWritesOnTheSamplesIsInTheTable) {
    const std::vector<std::string> files = SampleFiles();
    if (files.empty()) GTEST_SKIP() << "no sample folder at " << Samples;
    std::set<std::string> seen;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const formatstest::SourceRead read = formatstest::ReadDetected(path);
        for (std::size_t i = 0; i < read.Curves.size(); ++i) {
            const std::string where = path + "#" + std::to_string(i);
            ExpectKeysOfTheTable(read.Curves[i].Meta, where);
            for (const auto& [key, value] : read.Curves[i].Meta.Other) seen.insert(key);
            // Mapped with a calibration given, as the analysis sees it.
            quorvex::SourceCurve copy = read.Curves[i];
            quorvex::ForceCurve curve;
            std::string reason;
            quorvex::Calibration given{0.05, 2e-8};
            if (quorvex::MapToAnalysis(std::move(copy), given, curve, reason, true))
                ExpectKeysOfTheTable(curve.Origin.Meta, where + " mapped");
        }
    }
    // The keys the readers used to write as bare names are among those met.
    for (const char* key : {"setpoint", "duration", "instrument", "curve id"})
        EXPECT_EQ(seen.count(key), 1u) << key;
}

TEST(MetadataKeys, EachRuleRefusesAValueOfAnotherTypeOrRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* Key;
        MetaValue Value;
        bool Valid;
    };
    const Case cases[] = {
        {"setpoint", 2.5e-9, true},
        {"setpoint", -1e-9, true},
        {"setpoint", nan, false},
        {"setpoint", std::string("2 nN"), false},
        {"duration", 0.0, true},
        {"duration", -0.5, false},
        {"duration", inf, false},
        {"rate retract", 2048.0, true},
        {"rate retract", -1.0, false},
        {"speed approach", -1e-6, true},
        {"point count", std::int64_t{0}, true},
        {"point count", std::int64_t{-1}, false},
        {"point count", 12.0, false},
        {"enum", std::int64_t{3}, true},
        {"imaging mode", std::string("force-distance"), true},
        {"imaging mode", std::string("creep-compliance"), true},
        {"imaging mode", std::string("contact"), false},
        {"software", std::string(""), false},
        {"instrument", std::string(""), true},
        {"curve id", std::string("session:12"), true},
        {"curve id", std::int64_t{12}, false},
        {"spring constant", 0.0, false},
        {"grid shape x", std::int64_t{0}, false},
    };
    for (const Case& c : cases) {
        const metakey::Entry* entry = metakey::Find(c.Key);
        ASSERT_NE(entry, nullptr) << c.Key;
        EXPECT_EQ(entry->Valid(c.Value), c.Valid) << c.Key << " #" << (&c - cases);
    }
    EXPECT_EQ(metakey::Find("force"), nullptr);
}

TEST(MetadataKeys, UnitsOfTheNumbers) {
    const std::pair<const char*, const char*> units[] = {
        {"spring constant", "N/m"}, {"sensitivity", "m/V"},  {"setpoint", "N"},
        {"duration", "s"},          {"rate approach", "Hz"}, {"speed retract", "m/s"},
        {"position x", "m"},        {"point count", ""},     {"instrument", ""},
    };
    for (const auto& [key, unit] : units) {
        const metakey::Entry* entry = metakey::Find(key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->Unit, unit) << key;
    }
}
