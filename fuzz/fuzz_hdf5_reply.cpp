// quorvex's reading of the HDF5 reader program's answers over arbitrary bytes (the first byte
// picks a list of groups or a curve): no read outside the input, a refusal always says why in
// UTF-8 text, and a curve formed from an answer has consistent columns of finite values.
#include "formats/Hdf5Reply.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

bool Utf8(const std::string& s) {
    // Escaping text that is already valid UTF-8 without backslashes or control characters
    // leaves it as it is.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    std::string plain;
    for (char c : s)
        if (c != '\\') plain += c;
    return quorvex::EscapedText(plain) == plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    quorvex::MemoryReplyInput in(bytes);
    std::string why;
    if (data[0] & 1) {
        quorvex::Hdf5GroupsReply reply;
        if (!quorvex::ReadGroupsReply(in, reply, why)) {
            if (why.empty() || !Utf8(why)) std::abort();
            return 0;
        }
        if (reply.Failure && (!Utf8(*reply.Failure) || !reply.Groups.empty())) std::abort();
        for (const std::string& g : reply.Groups)
            if (g.empty() || g.size() > quorvex::hdf5wire::MaxGroupName) std::abort();
        return 0;
    }
    quorvex::Hdf5CurveReply reply;
    if (!quorvex::ReadCurveReply(in, reply, why)) {
        if (why.empty() || !Utf8(why)) std::abort();
        return 0;
    }
    quorvex::SourceCurve curve;
    std::string reason;
    if (!quorvex::BuildHdf5Curve(std::move(reply), "12", curve, reason)) {
        if (reason.empty() || !Utf8(reason)) std::abort();
        return 0;
    }
    const std::size_t n = curve.Deflection.size();
    if (n == 0 || curve.Segment.size() != n) std::abort();
    if (curve.HeightMeasured.empty() && curve.HeightPiezo.empty()) std::abort();
    for (const auto* column :
         {&curve.Deflection, &curve.HeightMeasured, &curve.HeightPiezo, &curve.Time}) {
        if (!column->empty() && column->size() != n) std::abort();
        for (double v : *column)
            if (!std::isfinite(v)) std::abort();
    }
    for (const auto& [key, value] : curve.Meta.Other) {
        if (!Utf8(key)) std::abort();
        if (auto text = std::get_if<std::string>(&value); text && !Utf8(*text)) std::abort();
    }
    return 0;
}
