#include "formats/Nanoscope.h"

#include "curve/MetadataKeys.h"
#include "formats/ClockTime.h"
#include "formats/StoredValues.h"
#include "numeric/Units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorvex {

namespace {

constexpr std::string_view Key = "nanoscope";
constexpr std::string_view ForceStart = "\\*Force file list";
constexpr std::string_view FileStart = "\\*File list";
constexpr std::string_view HeaderEnd = "\\*File list end";
constexpr std::array<std::string_view, 1> Patterns = {"*.spm"};

std::string_view Trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool ContainsText(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (SameText(text.substr(i, part.size()), part)) return true;
    return false;
}

// The leading number of text (after blanks); the rest is left in text.
std::optional<double> TakeNumber(std::string_view& text) {
    text = Trim(text);
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr == s.data() || !std::isfinite(v)) return std::nullopt;
    text = s.substr(static_cast<std::size_t>(ptr - s.data()));
    return v;
}

// A count written as a whole number (or as a whole number with a fraction of zeros, "16.0").
std::optional<std::size_t> TakeCount(std::string_view& text, std::size_t most) {
    std::optional<double> v = TakeNumber(text);
    if (!v || *v < 1 || *v > static_cast<double>(most) || std::floor(*v) != *v) return std::nullopt;
    return static_cast<std::size_t>(*v);
}

// One "\Key: value" line. A parameter line ("\@2:Key: ...") has Parameter set; its group number
// is dropped from the key.
struct Line {
    std::string_view Key, Value, Text;
    bool Parameter = false;
};

struct Section {
    std::string_view Name;
    std::vector<Line> Lines;

    const Line* Find(std::string_view key, bool parameter) const {
        for (const Line& l : Lines)
            if (l.Parameter == parameter && SameText(l.Key, key)) return &l;
        return nullptr;
    }
    // The first of the keys this section has, plain or as a parameter.
    const Line* FindAny(std::initializer_list<std::string_view> keys) const {
        for (std::string_view k : keys)
            for (const Line& l : Lines)
                if (SameText(l.Key, k)) return &l;
        return nullptr;
    }
};

Line SplitLine(std::string_view text) {
    Line line;
    line.Text = text;
    std::string_view s = text.substr(1);
    if (!s.empty() && s.front() == '@') {
        line.Parameter = true;
        s.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
        if (digits > 0 && digits < s.size() && s[digits] == ':') s.remove_prefix(digits + 1);
    }
    const std::size_t colon = s.find(':');
    line.Key = Trim(s.substr(0, colon));
    line.Value = colon == std::string_view::npos ? std::string_view{} : Trim(s.substr(colon + 1));
    return line;
}

// The header's sections up to "\*File list end"; false when the text ends before it.
bool SplitHeader(std::string_view header, std::vector<Section>& sections, std::size_t& end) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        const std::size_t eol = std::min(header.find('\n', pos), header.size());
        std::string_view text = header.substr(pos, eol - pos);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const std::size_t start = pos;
        pos = eol + 1;
        if (text.starts_with(HeaderEnd)) {
            end = start + text.size();
            return true;
        }
        if (text.size() < 2 || text.front() != '\\') continue;
        if (text[1] == '*') {
            sections.push_back({Trim(text.substr(2)), {}});
            continue;
        }
        if (sections.empty()) continue;
        sections.back().Lines.push_back(SplitLine(text));
    }
    return false;
}

// A value parameter: "V [soft scale] (hard scale unit) hard value unit"; the parts in brackets
// may be missing.
struct ValueParameter {
    std::string_view SoftScale;
    std::string_view HardScaleText; // inside the parentheses, as written
    double HardValue = 0;
    std::string_view Unit;
};

bool ParseValueParameter(std::string_view value, ValueParameter& p) {
    value = Trim(value);
    if (value.empty() || value.front() != 'V') return false;
    value = Trim(value.substr(1));
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) return false;
        p.SoftScale = Trim(value.substr(1, close - 1));
        value = Trim(value.substr(close + 1));
    }
    if (!value.empty() && value.front() == '(') {
        const std::size_t close = value.find(')');
        if (close == std::string_view::npos) return false;
        p.HardScaleText = Trim(value.substr(1, close - 1));
        value = Trim(value.substr(close + 1));
    }
    std::optional<double> v = TakeNumber(value);
    if (!v) return false;
    p.HardValue = *v;
    p.Unit = Trim(value);
    return true;
}

// The hard scale in volts per stored integer ("0.000375 V/LSB").
std::optional<double> VoltsPerLsb(std::string_view hardScale) {
    std::optional<double> v = TakeNumber(hardScale);
    if (!v || !SameText(Trim(hardScale), "V/LSB") || *v <= 0) return std::nullopt;
    return v;
}

// Metres per unit of a length unit as the header writes it ("nm", "~m" for micrometres).
std::optional<double> MetresPer(std::string_view unit) {
    if (unit == "nm") return units::MetresPerNanometre;
    if (unit == "~m" || unit == "um" || unit == "\xB5m" || unit == "\xC2\xB5m")
        return units::MetresPerMicrometre;
    if (unit == "pm") return 1e-12;
    if (unit == "mm") return 1e-3;
    if (unit == "m") return 1.0;
    return std::nullopt;
}

// The sensitivity a soft scale names ("Sens. DeflSens"), in metres per volt: the hard value of
// that parameter in nm/V (the deflection sensitivity is written without its unit).
enum class Soft { Found, Missing, Unreadable };
Soft SoftScaleMetres(const std::vector<Section>& sections, std::string_view name, double& metres,
                     std::string& reason) {
    if (name.empty()) return Soft::Missing;
    for (const Section& s : sections) {
        const Line* line = s.Find(name, true);
        if (!line) continue;
        ValueParameter p;
        std::optional<double> per;
        if (ParseValueParameter(line->Value, p)) {
            const std::string_view unit = p.Unit.empty() ? std::string_view("nm/V") : p.Unit;
            if (unit.ends_with("/V")) per = MetresPer(unit.substr(0, unit.size() - 2));
        }
        if (!per || p.HardValue <= 0) {
            reason = "the scale line \"" + std::string(line->Text.substr(0, 120)) +
                     "\" cannot be read as a sensitivity in nm/V";
            return Soft::Unreadable;
        }
        metres = p.HardValue * *per;
        return Soft::Found;
    }
    return Soft::Missing;
}

const Section* FindSection(const std::vector<Section>& sections, std::string_view name) {
    for (const Section& s : sections)
        if (SameText(s.Name, name)) return &s;
    return nullptr;
}

std::string Quote(const Line& line) {
    return "\"" + std::string(line.Text.substr(0, 120)) + "\"";
}

// A length ("2000 nm", "2 2 ~m"): the first and, where given, the second number in metres.
bool ParseLengths(std::string_view value, double& x, double& y) {
    std::optional<double> a = TakeNumber(value);
    if (!a) return false;
    std::string_view rest = value;
    std::optional<double> b = TakeNumber(rest);
    if (b) value = rest;
    std::optional<double> per = MetresPer(Trim(value));
    if (!per) return false;
    x = *a * *per;
    y = (b ? *b : *a) * *per;
    return std::isfinite(x) && std::isfinite(y);
}

// "10:05:18 AM Fri Sep 04 2020" into "2020-09-04" and "10:05:18".
void ParseDate(std::string_view value, NanoscopeLayout& layout) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t b = value.find_first_not_of(' ', pos);
        if (b == std::string_view::npos) break;
        const std::size_t e = std::min(value.find(' ', b), value.size());
        words.push_back(value.substr(b, e - b));
        pos = e;
    }
    if (words.size() < 4) return;
    const std::string clock =
        std::string(words[0]) + (words.size() >= 6 ? " " + std::string(words[1]) : "");
    if (std::optional<std::string> t = NormalizeClockTime(clock)) layout.Time = *t;
    static constexpr std::array<std::string_view, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string_view month = words[words.size() - 3], day = words[words.size() - 2],
                           year = words[words.size() - 1];
    const auto m = std::find(months.begin(), months.end(), month);
    const bool digits = !day.empty() && day.size() <= 2 && year.size() == 4 &&
                        std::all_of(day.begin(), day.end(), ::isdigit) &&
                        std::all_of(year.begin(), year.end(), ::isdigit);
    if (m == months.end() || !digits) return;
    const int monthNumber = static_cast<int>(m - months.begin()) + 1;
    layout.Date = std::string(year) + "-" + (monthNumber < 10 ? "0" : "") +
                  std::to_string(monthNumber) + "-" + (day.size() == 1 ? "0" : "") +
                  std::string(day);
}

// The deflection channel among the force image lists: the first whose image data is a
// deflection (or whose Z scale goes through the deflection sensitivity).
const Section* DeflectionChannel(const std::vector<Section>& sections, std::size_t& lists) {
    lists = 0;
    const Section* found = nullptr;
    for (const Section& s : sections) {
        if (!SameText(s.Name, "Ciao force image list")) continue;
        ++lists;
        if (found) continue;
        const Line* data = s.Find("Image Data", true);
        const Line* scale = s.Find("Z scale", true);
        if ((data && ContainsText(data->Value, "Deflection")) ||
            (scale && ContainsText(scale->Value, "DeflSens")))
            found = &s;
    }
    return found;
}

// The data block of the channel: offset, length and the number of values per curve; the
// checks a damaged header fails.
bool ReadDataBlock(const Section& channel, std::size_t headerEnd, std::uint64_t fileSize,
                   NanoscopeLayout& layout, std::string& reason) {
    const auto integer = [&](std::string_view key, std::uint64_t& out) {
        const Line* line = channel.Find(key, false);
        if (!line) {
            reason = "damaged header: the force data's \\" + std::string(key) + " is missing";
            return false;
        }
        std::string_view v = line->Value;
        std::optional<double> n = TakeNumber(v);
        if (!n || *n < 0 || *n > 9e15 || std::floor(*n) != *n || !Trim(v).empty()) {
            reason = "damaged header: " + Quote(*line) + " is not a byte count";
            return false;
        }
        out = static_cast<std::uint64_t>(*n);
        return true;
    };
    if (!integer("Data offset", layout.DataOffset) || !integer("Data length", layout.DataLength))
        return false;
    if (layout.DataOffset < headerEnd) {
        reason = "damaged header: the data offset " + std::to_string(layout.DataOffset) +
                 " lies inside the header (which ends at byte " + std::to_string(headerEnd) + ")";
        return false;
    }
    if (layout.DataOffset > fileSize || layout.DataLength > fileSize - layout.DataOffset) {
        reason = "damaged header: the force data (offset " + std::to_string(layout.DataOffset) +
                 ", length " + std::to_string(layout.DataLength) +
                 ") reach past the end of the file (" + std::to_string(fileSize) + " bytes)";
        return false;
    }
    return true;
}

// The points of approach and retract: "Samps/line: RETRACT APPROACH" (one number: both).
bool ReadPoints(const Section& channel, const Section* forceList, NanoscopeLayout& layout,
                std::string& reason) {
    const Line* line = channel.Find("Samps/line", false);
    if (!line && forceList) line = forceList->Find("Samps/line", false);
    if (!line) {
        reason = "damaged header: no \\Samps/line gives the points of a ramp";
        return false;
    }
    std::string_view v = line->Value;
    std::optional<std::size_t> first = TakeCount(v, NanoscopeMaxRampPoints);
    std::optional<std::size_t> second =
        Trim(v).empty() ? first : TakeCount(v, NanoscopeMaxRampPoints);
    if (!first || !second || !Trim(v).empty()) {
        reason = "damaged header: " + Quote(*line) + " is not one or two point counts (1 to " +
                 std::to_string(NanoscopeMaxRampPoints) + ")";
        return false;
    }
    layout.RetractPoints = *first;
    layout.ApproachPoints = *second;
    return true;
}

// The volume's grid: "force/line" curves per line, and as many lines as the image list's
// lines per sample say (square without an image list).
bool ReadGrid(const std::vector<Section>& sections, const Section* forceList,
              NanoscopeLayout& layout, std::string& reason) {
    const Section* image = FindSection(sections, "Ciao image list");
    const Line* perLine = forceList ? forceList->Find("force/line", false) : nullptr;
    if (!perLine && image) perLine = image->Find("Samps/line", false);
    if (!perLine) {
        reason = "damaged header: the force volume gives no \\force/line (curves per line)";
        return false;
    }
    std::string_view v = perLine->Value;
    std::optional<std::size_t> columns = TakeCount(v, NanoscopeMaxCurves);
    if (!columns) {
        reason = "damaged header: " + Quote(*perLine) + " is not a count of curves";
        return false;
    }
    layout.Columns = *columns;
    layout.Rows = *columns;
    if (image) {
        const Line* samples = image->Find("Samps/line", false);
        const Line* lines = image->Find("Number of lines", false);
        std::string_view s = samples ? samples->Value : "", l = lines ? lines->Value : "";
        std::optional<std::size_t> ns = TakeCount(s, NanoscopeMaxCurves);
        std::optional<std::size_t> nl = TakeCount(l, NanoscopeMaxCurves);
        if (ns && nl && (*nl * *columns) % *ns == 0) layout.Rows = *nl * *columns / *ns;
        if (const Line* size = image->Find("Scan Size", false))
            ParseLengths(size->Value, layout.ScanSizeX, layout.ScanSizeY);
    }
    if (layout.Rows == 0 || layout.Columns > NanoscopeMaxCurves / layout.Rows) {
        reason = "damaged header: a grid of " + std::to_string(layout.Columns) + " x " +
                 std::to_string(layout.Rows) + " curves is more than the reader takes";
        return false;
    }
    return true;
}

// The width of the stored integers: the data length divided by the values it holds.
bool ReadValueWidth(NanoscopeLayout& layout, std::string& reason) {
    const std::uint64_t values =
        static_cast<std::uint64_t>(layout.Curves()) * layout.PointsPerCurve();
    for (unsigned width : {4u, 2u})
        if (layout.DataLength == values * width) {
            layout.ValueBytes = width;
            return true;
        }
    reason = "damaged header: the data length " + std::to_string(layout.DataLength) +
             " does not divide into " + std::to_string(layout.Curves()) + " curve(s) of " +
             std::to_string(layout.PointsPerCurve()) + " values of 2 or 4 bytes";
    return false;
}

// The deflection's scale (volts per stored integer) and sensitivity; the spring constant.
bool ReadCalibration(const std::vector<Section>& sections, const Section& channel,
                     NanoscopeLayout& layout, std::string& reason) {
    const Line* scale = channel.Find("Z scale", true);
    if (!scale) {
        reason = "damaged header: the deflection channel has no \\@Z scale";
        return false;
    }
    ValueParameter p;
    std::optional<double> volts;
    if (ParseValueParameter(scale->Value, p)) volts = VoltsPerLsb(p.HardScaleText);
    if (!volts) {
        reason = "the scale line " + Quote(*scale) +
                 " cannot be read (\"V [sensitivity] (number V/LSB) number V\")";
        return false;
    }
    layout.VoltsPerValue = *volts;
    double metres = 0;
    switch (SoftScaleMetres(sections, p.SoftScale, metres, reason)) {
    case Soft::Found:
        layout.Sensitivity = metres;
        break;
    case Soft::Unreadable:
        return false;
    case Soft::Missing:
        break;
    }
    if (const Line* k = channel.FindAny({"Spring Constant"})) {
        std::string_view v = k->Value;
        layout.SpringConstant = TakeNumber(v);
    }
    return true;
}

// The Z ramp's length (its hard value through the Z sensitivity), and the time of each ramp
// from the force list's velocities (volts per second of the same ramp), else its scan rate.
bool ReadRamp(const std::vector<Section>& sections, const Section& channel,
              const Section* forceList, NanoscopeLayout& layout, std::string& reason) {
    const Line* ramp = channel.Find("Ramp Size", true);
    if (!ramp && forceList) ramp = forceList->Find("Ramp Size", true);
    if (!ramp && forceList) ramp = forceList->Find("Ramp Size Zsweep", true);
    if (!ramp) {
        reason = "damaged header: no \\@Ramp Size gives the length of the Z ramp";
        return false;
    }
    ValueParameter p;
    double zMetresPerVolt = 0;
    if (!ParseValueParameter(ramp->Value, p) || p.HardValue <= 0 ||
        SoftScaleMetres(sections, p.SoftScale, zMetresPerVolt, reason) != Soft::Found) {
        reason = "the scale line " + Quote(*ramp) +
                 " cannot be read as a ramp in volts through the Z sensitivity";
        return false;
    }
    layout.RampMetres = p.HardValue * zMetresPerVolt;
    if (!std::isfinite(layout.RampMetres) || layout.RampMetres <= 0) {
        reason = "the scale line " + Quote(*ramp) + " gives no finite ramp";
        return false;
    }
    if (!forceList) return true;
    const auto positive = [&](std::string_view key) -> std::optional<double> {
        const Line* line = forceList->Find(key, false);
        if (!line) return std::nullopt;
        std::string_view v = line->Value;
        std::optional<double> n = TakeNumber(v);
        return n && *n > 0 ? n : std::nullopt;
    };
    const std::optional<double> forward = positive("Forward vel."),
                                reverse = positive("Reverse vel."), rate = positive("Scan rate");
    const auto take = [&](std::optional<double> velocity, std::optional<double>& seconds,
                          std::optional<double>& speed) {
        if (velocity) {
            seconds = p.HardValue / *velocity;
            speed = *velocity * zMetresPerVolt;
        } else if (rate) {
            seconds = 0.5 / *rate;
            speed = layout.RampMetres / *seconds;
        }
        if (seconds && !(std::isfinite(*seconds) && *seconds > 0)) seconds.reset();
        if (speed && !std::isfinite(*speed)) speed.reset();
    };
    take(forward, layout.ApproachSeconds, layout.ApproachSpeed);
    take(reverse, layout.RetractSeconds, layout.RetractSpeed);
    return true;
}

void ReadDescription(const std::vector<Section>& sections, NanoscopeLayout& layout) {
    if (!sections.empty()) {
        if (const Line* v = sections.front().Find("Version", false))
            layout.Version = std::string(v->Value);
        if (const Line* d = sections.front().Find("Date", false)) ParseDate(d->Value, layout);
    }
    if (const Section* equipment = FindSection(sections, "Equipment list"))
        if (const Line* m = equipment->FindAny({"Microscope", "Description"}))
            layout.Instrument = std::string(m->Value);
    if (const Section* scan = FindSection(sections, "Ciao scan list")) {
        double x = 0, y = 0;
        if (const Line* o = scan->Find("X Offset", false); o && ParseLengths(o->Value, x, y))
            layout.OffsetX = x;
        if (const Line* o = scan->Find("Y Offset", false); o && ParseLengths(o->Value, x, y))
            layout.OffsetY = x;
        if (layout.Volume && layout.ScanSizeX <= 0)
            if (const Line* s = scan->Find("Scan Size", false))
                ParseLengths(s->Value, layout.ScanSizeX, layout.ScanSizeY);
    }
}

} // namespace

bool ParseNanoscopeHeader(std::string_view header, std::uint64_t fileSize, NanoscopeLayout& layout,
                          std::string& reason) {
    layout = NanoscopeLayout{};
    if (!header.starts_with(ForceStart) && !header.starts_with(FileStart)) {
        reason = "not a Nanoscope file (it does not begin with \\*Force file list)";
        return false;
    }
    std::vector<Section> sections;
    std::size_t end = 0;
    if (!SplitHeader(header, sections, end)) {
        reason = "damaged header: no \\*File list end within its first " +
                 std::to_string(std::min<std::size_t>(header.size(), NanoscopeMaxHeaderBytes)) +
                 " bytes";
        return false;
    }
    std::size_t lists = 0;
    const Section* channel = DeflectionChannel(sections, lists);
    if (lists == 0) {
        reason = "an image-only Nanoscope file (no \\*Ciao force image list): quorvex reads "
                 "force curves and force volumes";
        return false;
    }
    if (!channel) {
        reason = "none of the " + std::to_string(lists) +
                 " force image lists holds the deflection (\\@Image Data: S [Deflection...])";
        return false;
    }
    const Section* forceList = FindSection(sections, "Ciao force list");
    if (const Section* scan = FindSection(sections, "Ciao scan list"))
        if (const Line* mode = scan->Find("Operating mode", false))
            layout.Volume = SameText(mode->Value, "Force Volume");
    if (!ReadDataBlock(*channel, end, fileSize, layout, reason) ||
        !ReadPoints(*channel, forceList, layout, reason) ||
        (layout.Volume && !ReadGrid(sections, forceList, layout, reason)) ||
        !ReadValueWidth(layout, reason) || !ReadCalibration(sections, *channel, layout, reason) ||
        !ReadRamp(sections, *channel, forceList, layout, reason))
        return false;
    ReadDescription(sections, layout);
    return true;
}

unsigned NanoscopeFractionBits(const NanoscopeLayout& layout, std::string_view curveBytes) {
    if (layout.ValueBytes != 4 || curveBytes.size() < 4) return 0;
    for (std::size_t i = 0; i + 4 <= curveBytes.size(); i += 4) {
        const auto low = static_cast<unsigned char>(curveBytes[i]);
        if (low != 0x00 && low != 0xFF) return 0;
    }
    return 8;
}

void ReadNanoscopeCurve(const NanoscopeLayout& layout, std::size_t index, std::string_view bytes,
                        SourceCurve& out) {
    const std::size_t na = layout.ApproachPoints, nr = layout.RetractPoints, n = na + nr;
    const unsigned width = layout.ValueBytes;
    const auto value = [&](std::size_t i) -> double {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + i * width;
        if (width == 2) return static_cast<std::int16_t>(b[0] | (b[1] << 8));
        const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (std::uint32_t{b[1]} << 8) |
                                (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
        return static_cast<std::int32_t>(u);
    };
    out.Unit = DeflectionUnit::Volt;
    out.SignalUnit = "V";
    out.Deflection.resize(n);
    out.HeightPiezo.resize(n);
    out.Segment.assign(n, 0);
    std::fill(out.Segment.begin() + static_cast<std::ptrdiff_t>(na), out.Segment.end(), 1);
    const double stepApproach = layout.RampMetres / static_cast<double>(na);
    const double stepRetract = layout.RampMetres / static_cast<double>(nr);
    const double volts = layout.VoltsPerValue / static_cast<double>(1u << layout.FractionBits);
    for (std::size_t i = 0; i < n; ++i) {
        out.Deflection[i] = value(i) * volts;
        // Both ramps are stored from the turning point: the height rises along each.
        out.HeightPiezo[i] = i < na ? static_cast<double>(i) * stepApproach
                                    : static_cast<double>(i - na) * stepRetract;
    }
    const bool timed = layout.ApproachSeconds && layout.RetractSeconds;
    if (timed) {
        const double ta = *layout.ApproachSeconds, tr = *layout.RetractSeconds;
        out.Time.resize(n);
        // The approach backwards: its first stored point is its last in time.
        for (std::size_t i = 0; i < na; ++i)
            out.Time[i] = static_cast<double>(na - 1 - i) * (ta / static_cast<double>(na));
        for (std::size_t i = 0; i < nr; ++i)
            out.Time[na + i] = ta + static_cast<double>(i) * (tr / static_cast<double>(nr));
    }

    CurveMetadata& meta = out.Meta;
    meta.SpringConstant = layout.SpringConstant;
    meta.Sensitivity = layout.Sensitivity;
    if (layout.Volume) {
        const std::size_t ix = index % layout.Columns, iy = index / layout.Columns;
        meta.GridIndexX = static_cast<std::int64_t>(ix);
        meta.GridIndexY = static_cast<std::int64_t>(iy);
        meta.GridShapeX = static_cast<std::int64_t>(layout.Columns);
        meta.GridShapeY = static_cast<std::int64_t>(layout.Rows);
        if (layout.ScanSizeX > 0 && layout.ScanSizeY > 0) {
            meta.GridSizeX = layout.ScanSizeX;
            meta.GridSizeY = layout.ScanSizeY;
            const auto at = [](std::size_t i, std::size_t count, double size, double centre) {
                return centre + (static_cast<double>(i) + 0.5 - static_cast<double>(count) / 2) *
                                    (size / static_cast<double>(count));
            };
            meta.PositionX = at(ix, layout.Columns, layout.ScanSizeX, layout.OffsetX);
            meta.PositionY = at(iy, layout.Rows, layout.ScanSizeY, layout.OffsetY);
        }
    }
    auto& other = meta.Other;
    metakey::Put(other, metakey::PointCount, static_cast<std::int64_t>(n));
    metakey::Put(other, metakey::Enum, static_cast<std::int64_t>(index));
    if (timed) {
        metakey::Put(other, metakey::RateApproach,
                     static_cast<double>(na) / *layout.ApproachSeconds);
        metakey::Put(other, metakey::RateRetract, static_cast<double>(nr) / *layout.RetractSeconds);
    }
    if (layout.ApproachSpeed) metakey::Put(other, metakey::SpeedApproach, *layout.ApproachSpeed);
    if (layout.RetractSpeed) metakey::Put(other, metakey::SpeedRetract, *layout.RetractSpeed);
    if (timed)
        metakey::Put(other, metakey::Duration, *layout.ApproachSeconds + *layout.RetractSeconds);
    metakey::Put(other, metakey::ZRange, layout.RampMetres);
    metakey::Put(other, metakey::Instrument, layout.Instrument);
    metakey::Put(other, metakey::Software, std::string("Nanoscope"));
    if (!layout.Version.empty()) metakey::Put(other, metakey::SoftwareVersion, layout.Version);
    if (!layout.Date.empty()) metakey::Put(other, metakey::Date, layout.Date);
    if (!layout.Time.empty()) metakey::Put(other, metakey::Time, layout.Time);
    metakey::Put(other, metakey::ImagingMode, std::string("force-distance"));
    metakey::Put(other, metakey::FeedbackMode, std::string("contact"));
}

namespace {

// Where the source reads the file's bytes: a descriptor (pread, shared by the clones) or
// bytes in memory.
class ByteStore {
  public:
    virtual ~ByteStore() = default;
    // Exactly n bytes at offset into into; false with reason when fewer can be read.
    virtual bool Read(std::uint64_t offset, std::size_t n, std::string& into,
                      std::string& reason) const = 0;
    virtual std::uint64_t Size() const = 0;
};

class FileStore final : public ByteStore {
  public:
    FileStore(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileStore() override { ::close(fd_); }
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    bool Read(std::uint64_t offset, std::size_t n, std::string& into,
              std::string& reason) const override {
        into.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r =
                ::pread(fd_, into.data() + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                reason = std::strerror(errno);
                return false;
            }
            if (r == 0) {
                reason = "the file ends before them (it was cut short since it was opened)";
                into.resize(got);
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    std::uint64_t Size() const override { return size_; }

  private:
    int fd_;
    std::uint64_t size_;
};

class MemoryStore final : public ByteStore {
  public:
    explicit MemoryStore(std::string_view bytes) : bytes_(bytes) {}
    bool Read(std::uint64_t offset, std::size_t n, std::string& into,
              std::string& reason) const override {
        if (offset > bytes_.size() || n > bytes_.size() - offset) {
            reason = "they lie past the end of the bytes";
            return false;
        }
        into.assign(bytes_.substr(static_cast<std::size_t>(offset), n));
        return true;
    }
    std::uint64_t Size() const override { return bytes_.size(); }

  private:
    std::string_view bytes_;
};

// The header: read in pieces until "\*File list end" is in it, at most the header bound.
bool ReadHeader(const ByteStore& store, std::string& header, std::string& reason) {
    constexpr std::size_t piece = 64 * 1024;
    header.clear();
    std::string chunk;
    while (header.size() < NanoscopeMaxHeaderBytes && header.size() < store.Size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
            {piece, store.Size() - header.size(), NanoscopeMaxHeaderBytes - header.size()}));
        if (!store.Read(header.size(), n, chunk, reason)) return false;
        const std::size_t from =
            header.size() >= HeaderEnd.size() ? header.size() - HeaderEnd.size() : 0;
        header += chunk;
        if (header.find(HeaderEnd, from) != std::string::npos) break;
    }
    return true;
}

class NanoscopeSource final : public CurveSource {
  public:
    NanoscopeSource(std::shared_ptr<const ByteStore> store, NanoscopeLayout layout,
                    std::string label)
        : store_(std::move(store)), layout_(std::move(layout)), label_(std::move(label)) {}

    long long CurveCount() const override { return static_cast<long long>(layout_.Curves()); }
    std::optional<std::uint64_t> NextPointCount() override {
        if (position_ >= layout_.Curves()) return std::nullopt;
        return layout_.PointsPerCurve();
    }
    std::size_t PointCountHint(std::size_t index) const override {
        return index < layout_.Curves() ? layout_.PointsPerCurve() : 0;
    }
    bool Seek(std::size_t index) override {
        position_ = std::min(index, layout_.Curves());
        return true;
    }
    std::unique_ptr<CurveSource> Clone(std::string&) const override {
        return std::make_unique<NanoscopeSource>(store_, layout_, label_);
    }

    SourceStep Next(SourceCurve& out, std::string& reason) override {
        if (position_ >= layout_.Curves()) return SourceStep::End;
        const std::size_t index = position_++;
        const std::string name =
            layout_.Curves() > 1 ? label_ + ": curve " + std::to_string(index) : label_;
        const std::uint64_t offset = layout_.DataOffset + index * layout_.CurveBytes();
        std::string why;
        if (!store_->Read(offset, static_cast<std::size_t>(layout_.CurveBytes()), buffer_, why)) {
            reason = name + ": its data cannot be read (" + why + ")";
            return SourceStep::Refused;
        }
        out = SourceCurve{};
        out.File = label_;
        out.Index = index;
        out.FormatKey = std::string(Key);
        ReadNanoscopeCurve(layout_, index, buffer_, out);
        if (!StoredValuesFinite(out, why)) {
            reason = name + ": " + why;
            out = SourceCurve{};
            return SourceStep::Refused;
        }
        return SourceStep::Curve;
    }

  private:
    std::shared_ptr<const ByteStore> store_;
    NanoscopeLayout layout_;
    std::string label_;
    std::size_t position_ = 0;
    std::string buffer_;
};

std::unique_ptr<CurveSource> OpenStore(std::shared_ptr<const ByteStore> store,
                                       const std::string& label, std::string& reason) {
    std::string header, why;
    NanoscopeLayout layout;
    if (!ReadHeader(*store, header, why) ||
        !ParseNanoscopeHeader(header, store->Size(), layout, why)) {
        reason = label + ": " + why;
        return nullptr;
    }
    // The scale of the values, judged on the first curve.
    std::string first;
    if (!store->Read(layout.DataOffset, static_cast<std::size_t>(layout.CurveBytes()), first,
                     why)) {
        reason = label + ": the data of curve 0 cannot be read (" + why + ")";
        return nullptr;
    }
    layout.FractionBits = NanoscopeFractionBits(layout, first);
    return std::make_unique<NanoscopeSource>(std::move(store), std::move(layout), label);
}

int Detect(std::string_view head, const std::string& path) {
    if (!head.starts_with(ForceStart) && !head.starts_with(FileStart)) return 0;
    return 2 + (NameMatches(path, Patterns) ? 1 : 0);
}

std::unique_ptr<CurveSource> Open(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        reason = path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto store = std::make_shared<FileStore>(fd, static_cast<std::uint64_t>(info.st_size));
    return OpenStore(std::move(store), path, reason);
}

} // namespace

std::unique_ptr<CurveSource> OpenNanoscopeBytes(std::string_view bytes, const std::string& label,
                                                std::string& reason) {
    return OpenStore(std::make_shared<MemoryStore>(bytes), label, reason);
}

FormatEntry NanoscopeFormat() {
    return {Key,
            "Bruker Nanoscope force curve or force volume",
            {Patterns.begin(), Patterns.end()},
            Detect,
            Open};
}

} // namespace quorvex
