#include "WindowFixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvex::ui::testing {

namespace {

std::unique_ptr<Dialogs> MakeScript(ScriptedDialogs*& keep) {
    auto script = std::make_unique<ScriptedDialogs>();
    keep = script.get();
    return script;
}

// The curve's three columns at point i (integers).
void CurvePoint(int i, int& d, int& r, int& a) {
    d = 10 * i;
    if (i < 40)
        r = 200 - 10 * i;
    else if (i < 45)
        r = -190 + 38 * (i - 39);
    else
        r = 0;
    a = i < 30 ? 200 - 10 * i : std::min(0, -100 + 5 * (i - 30));
}

} // namespace

std::string GoodTextCurve(int n) {
    std::string text = "header 1\nheader 2\nheader 3\nheader 4\nheader 5\n";
    for (int i = 0; i < n; ++i) {
        int d, r, a;
        CurvePoint(i, d, r, a);
        text += std::to_string(d) + "," + std::to_string(r) + "," + std::to_string(a) + "\n";
    }
    return text;
}

std::string Real48Bytes(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    std::string out(6, '\0');
    if (value == 0) return out;
    const unsigned exponent = (bits >> 23) & 0xFF;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    out[0] = static_cast<char>(exponent + 2);
    out[3] = static_cast<char>(mantissa & 0xFF);
    out[4] = static_cast<char>((mantissa >> 8) & 0xFF);
    out[5] = static_cast<char>(((mantissa >> 16) & 0x7F) | ((bits >> 31) << 7));
    return out;
}

std::string GoodBinaryCurve(int n) {
    std::string bytes(657, '\0');
    bytes[0] = static_cast<char>(0xBA);
    bytes[2] = static_cast<char>(n & 0xFF);
    bytes[3] = static_cast<char>((n >> 8) & 0xFF);
    std::string blocks[3];
    for (int i = 0; i < n; ++i) {
        int d, r, a;
        CurvePoint(i, d, r, a);
        blocks[0] += Real48Bytes(static_cast<float>(d));
        blocks[1] += Real48Bytes(static_cast<float>(r));
        blocks[2] += Real48Bytes(static_cast<float>(a));
    }
    return bytes + blocks[0] + blocks[1] + blocks[2];
}

WindowTest::WindowTest() : windows_(MakeScript(script_)) {}

std::string WindowTest::WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    testsupport::WriteWholeFile(path, bytes);
    return path;
}

void WindowTest::OpenThroughMenu(const std::string& path) {
    Script().AnswerFile(path);
    Main().FileOpen->trigger();
}

void WindowTest::ClickRetreatPoint(int i) {
    const QPoint p = Plot().MapToPixel(Main().Curve().Displacement[i], Main().Curve().Retreat[i]);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(p), Plot().mapToGlobal(QPointF(p)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&Plot(), &event);
    }
}

std::string WindowTest::LoadGoodCurve(const std::string& name) {
    const std::string path = WriteFile(name, GoodTextCurve());
    OpenThroughMenu(path);
    EXPECT_TRUE(Main().Curve().Loaded) << "the good curve did not load";
    Script().Clear();
    return path;
}

std::vector<QString> WindowTest::FileMessages() const {
    std::vector<QString> out;
    for (const ShownDialog& s : script_->Shown)
        if (s.What == ShownDialog::Message && s.Title == "Quorvex Message") out.push_back(s.Text);
    return out;
}

} // namespace quorvex::ui::testing
