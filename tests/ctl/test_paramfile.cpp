// SPDX-License-Identifier: GPL-3.0-or-later
// The params file: what --save writes is what --load reads back, to the bit.
#include "ctl/paramfile.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

TEST(ParamFile, EverySavedNumberReadsBackToTheSameSingle) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    const float edges[] = {0.0f,
                           -0.0f,
                           0.1f,
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           16777217.0f};
    std::vector<float> values(std::begin(edges), std::end(edges));
    while (values.size() < 20000) {
        const float f = std::bit_cast<float>(bits(random));
        if (std::isfinite(f) && std::fpclassify(f) != FP_SUBNORMAL)
            values.push_back(f);
    }
    for (std::size_t n = 0; n + 4 <= values.size(); n += 4) {
        Ctl::TParams params;
        for (std::size_t k = 0; k < 4; ++k)
            params.Values[k] = values[n + k];
        params.Address = 1 + n % 255;
        const Ctl::TParams back = Ctl::ParseParams(Ctl::FormatParams(params, "a\nb"));
        for (std::size_t k = 0; k < 4; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(back.Values[k]),
                      std::bit_cast<std::uint32_t>(params.Values[k]))
                << Ctl::FloatText(params.Values[k]);
        ASSERT_EQ(back.Address, params.Address);
    }
    // A subnormal is saved as it is, and refused by the reader: it holds
    // fewer digits than a single has (--save warns of it).
    Ctl::TParams params;
    params.Values = {1.0f, 1e-45f, 1.0f, 1.0f};
    EXPECT_THROW(Ctl::ParseParams(Ctl::FormatParams(params, "")), Ctl::EParamFile);
}

TEST(ParamFile, FormatIsNameEqualsValueWithComments) {
    Ctl::TParams params;
    params.Values = {2.5f, 120.0f, 0.1f, 1.0f};
    EXPECT_EQ(Ctl::FormatParams(params, "first\nsecond"),
              "# first\n# second\nKp = 2.5\nTi = 120\nTd = 0.1\nTp = 1\n");
    params.Address = 7;
    EXPECT_EQ(Ctl::FormatParams(params, ""), "Kp = 2.5\nTi = 120\nTd = 0.1\nTp = 1\naddress = 7\n");
}

TEST(ParamFile, LinesMayCarryBlanksCommentsAndCarriageReturns) {
    const Ctl::TParams p =
        Ctl::ParseParams("# saved\r\n\tKP=+1.5e1 # tens\r\n\r\nti = -0\ntd = .5\nTp = 3.\n");
    EXPECT_EQ(p.Values[0], 15.0f);
    EXPECT_TRUE(std::signbit(p.Values[1]));
    EXPECT_EQ(p.Values[2], 0.5f);
    EXPECT_EQ(p.Values[3], 3.0f);
    EXPECT_FALSE(p.Address);
}

// What a single holds as written is taken, to its rounding: the ends of the
// normal range, zero, and a file that starts with a byte-order mark.
TEST(ParamFile, TakesWhatASingleHoldsAndAByteOrderMark) {
    const struct {
        const char* Text;
        float Kp;
    } cases[] = {
        {"\xEF\xBB\xBFKp = 2.5\nTi = 1\nTd = 1\nTp = 1\n", 2.5f},
        {"Kp = 1.17549435e-38\nTi = 1\nTd = 1\nTp = 1\n", std::numeric_limits<float>::min()},
        {"Kp = -3.4028235e38\nTi = 1\nTd = 1\nTp = 1\n", -std::numeric_limits<float>::max()},
        {"Kp = 0.0e-999\nTi = 1\nTd = 1\nTp = 1\n", 0.0f},
        {"kp = 0.1\nTi = 1\nTd = 1\nTp = 1\n", 0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Ctl::ParseParams(c.Text).Values[0], c.Kp);
    }
}

TEST(ParamFile, QuotedTextShowsWhatCouldActOnATerminalEscaped) {
    EXPECT_EQ(Ctl::QuotedText("K\x1b[2J\x7f\r"), "'K\\x1b[2J\\x7f\\x0d'");
    EXPECT_EQ(Ctl::QuotedText("zażółć \\ \xe2\x82\xac"), "'zażółć \\\\ \xe2\x82\xac'");
    EXPECT_EQ(Ctl::QuotedText("\xc2\x9b\xe2\x82"), "'\\xc2\\x9b\\xe2\\x82'");
}

} // namespace
