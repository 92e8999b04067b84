// What the format readers' tests share: every curve a format's source hands over, and a look-up
// of the metadata the file gave under a key.
#pragma once

#include "formats/CurveFile.h"
#include "formats/Format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace formatstest {

struct SourceRead {
    std::unique_ptr<quorvex::CurveSource> Source; // null when the file was refused at opening
    std::string OpenReason;
    std::vector<quorvex::SourceCurve> Curves;
    std::vector<std::string> Refusals;
    std::string Hold; // the hold experiment the source says the file holds
};

// Opens the file with the entry and takes every curve; a refused curve leaves its reason.
inline SourceRead ReadEveryCurve(const quorvex::FormatEntry& entry, const std::string& path) {
    SourceRead r;
    r.Source = entry.Open(path, r.OpenReason);
    if (!r.Source) return r;
    r.Hold = r.Source->HoldExperiment();
    for (int guard = 0; guard < 100000; ++guard) {
        quorvex::SourceCurve curve;
        std::string reason;
        const quorvex::SourceStep step = r.Source->Next(curve, reason);
        if (step == quorvex::SourceStep::End) break;
        if (step == quorvex::SourceStep::Curve)
            r.Curves.push_back(std::move(curve));
        else
            r.Refusals.push_back(reason);
    }
    return r;
}

// The same with the format the table detects for the file.
inline SourceRead ReadDetected(const std::string& path) {
    SourceRead r;
    const quorvex::FormatEntry* format = quorvex::DetectFormat(path, r.OpenReason);
    if (!format) return r;
    return ReadEveryCurve(*format, path);
}

// Why the file is refused when it is opened for the analysis (empty when it is opened), with or
// without the hold experiments accepted.
inline std::string OpenRefusal(const std::string& path, bool acceptHold = false) {
    quorvex::CurveFile file;
    file.AcceptHoldExperiments(acceptHold);
    std::string reason;
    if (file.Open(path, reason) == quorvex::OpenStatus::Opened) return {};
    return reason.empty() ? std::string("refused") : reason;
}

inline const quorvex::MetaValue* Find(const quorvex::CurveMetadata& m, const std::string& key) {
    for (const auto& [k, v] : m.Other)
        if (k == key) return &v;
    return nullptr;
}

// The value under the key, of the type asked for; a failure when there is none such.
template <typename T> T Get(const quorvex::CurveMetadata& m, const std::string& key) {
    const quorvex::MetaValue* v = Find(m, key);
    if (!v || !std::holds_alternative<T>(*v)) {
        ADD_FAILURE() << "no " << key;
        return T{};
    }
    return std::get<T>(*v);
}

} // namespace formatstest
