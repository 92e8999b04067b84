// File text in messages: short text as it is, long text by its start and length, bytes that
// print as nothing shown as '?'; and the readers that quote a field of any size through it.
#include "formats/QuotedText.h"
#include "formats/TabFormat.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvex;

TEST(QuotedText, ShortTextAsItIsLongTextByItsStartAndLength) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string a48(48, 'a');
    const struct {
        const char* Name;
        std::string Text, Shown;
    } cases[] = {
        {"empty", "", ""},
        {"plain", "0,1008,2015", "0,1008,2015"},
        {"UTF-8 kept", "\xC2\xB5m and \xCE\xBC", "\xC2\xB5m and \xCE\xBC"},
        {"control characters",
         "a\tb\rc\x7F"
         "d",
         "a?b?c?d"},
        {"a byte of no character", "a\xFFz\xC3", "a?z?"},
        {"an overlong form and a surrogate", "\xC0\xAF\xED\xA0\x80", "?????"},
        {"a C1 control", "\xC2\x85", "??"},
        {"48 bytes", a48, a48},
        {"49 bytes", a48 + "b", a48 + ellipsis + " (49 bytes)"},
        {"a character across the limit", std::string(47, 'a') + "\xC2\xB5",
         std::string(47, 'a') + ellipsis + " (49 bytes)"},
        {"5 MB", std::string(5'000'000, '7'), std::string(48, '7') + ellipsis + " (5000000 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(QuotedText(c.Text), c.Shown);
    }
}

// The .tab reader quotes a field that is no number by its start and length.
TEST(QuotedText, TheTabReaderQuotesAHugeFieldInALine) {
    const std::string text =
        "# force\theight (piezo)\tsegment\n1e-9\t" + std::string(5'000'000, 'x') + "\t1\n";
    SourceCurve curve;
    std::string reason;
    ASSERT_FALSE(ReadTabText(text, curve, reason));
    EXPECT_EQ(reason, "line 2, height (piezo): \"" + std::string(48, 'x') +
                          "\xE2\x80\xA6 (5000000 bytes)\" is not a number");
}
