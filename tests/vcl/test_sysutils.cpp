// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers as text: the general float-to-text conversion, text to integer and
// text to number, each with "." and with "," as the user's separator.
#include "tests/vcl/guitest.h"
#include "vcl/sysutils.h"
#include "vcl/vcl_exception.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The two separators the tests run under, with the locale that gives each.
struct TSeparator {
    // The name handed to TNumericLocale. Point has to be the separator this locale yields, which
    // DecimalSeparatorComesFromTheLocale checks, because the other tests build their texts from
    // Point.
    const char* Locale;
    QChar Point;
};
const TSeparator Separators[] = {{"C", u'.'}, {"pl_PL.UTF-8", u','}};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TSeparator. Without it a failing test would print the parameter as raw bytes.
void PrintTo(const TSeparator& separator, std::ostream* out) {
    *out << separator.Locale;
}

// "#" in a case's text stands for the separator in force.
QString WithSeparator(const char* text, QChar point) {
    // Each "#" is replaced, not just the first: under the comma "1#5#3" becomes "1,5,3". A case
    // can therefore not contain a literal "#".
    return QString::fromUtf8(text).replace(u'#', point);
}

class SeparatorTest : public ::testing::TestWithParam<TSeparator> {
protected:
    // Built anew for each test, before its body runs. GetParam() can be used in this initializer
    // because GoogleTest sets the parameter before it constructs the fixture.
    GuiTest::TNumericLocale Locale{GetParam().Locale};
};

// A test name may hold only letters, digits and underscores, so a locale name such as
// "pl_PL.UTF-8" cannot serve as the suffix.
std::string SeparatorName(const ::testing::TestParamInfo<TSeparator>& info) {
    return info.param.Point == u'.' ? "point" : "comma";
}

TEST_P(SeparatorTest, DecimalSeparatorComesFromTheLocale) {
    ASSERT_TRUE(Locale.Ok());
    EXPECT_EQ(Vcl::DecimalSeparator(), GetParam().Point);
}

struct TFloatCase {
    double Value;
    const char* Text;
};

// Takes the bits of a single, not its numeric value, and widens the result to double on return.
// 0x3FC00000 has the exponent 0 and the fraction 0.5, which gives 1.5.
double Single(std::uint32_t pattern) {
    return std::bit_cast<float>(pattern);
}

// The notation follows the exponent after rounding to 15 digits. 999999999999999.9 has the
// exponent 14, but rounds to 1.00000000000000E15 and so is expected as "1E15", while
// 999999999999999.0 needs no rounding and stays in fixed notation.
const TFloatCase FloatCases[] = {
    {0.0, "0"},
    {-0.0, "0"},
    {1.0, "1"},
    {-1.5, "-1#5"},
    {25.3, "25#3"},
    {6553.5, "6553#5"},
    {100.0, "100"},
    {1.0 / 3.0, "0#333333333333333"},
    {2.0 / 3.0, "0#666666666666667"},
    // A single's value widened to double shows all of its 15 digits.
    {static_cast<double>(0.1f), "0#100000001490116"},
    {1.5, "1#5"},
    // Fixed notation down to the exponent -4 ...
    {0.0001, "0#0001"},
    {0.00012345, "0#00012345"},
    {-0.00015, "-0#00015"},
    // ... and scientific below it, mantissa without trailing zeros.
    {0.00001, "1E-5"},
    {1.5e-5, "1#5E-5"},
    {-2.5e-7, "-2#5E-7"},
    // Rounding to 15 digits can lift a value into fixed notation.
    {0.000099999999999999999, "0#0001"},
    // Fixed notation up to the exponent 14, whole numbers without separator.
    {1e14, "100000000000000"},
    {123456789012345.0, "123456789012345"},
    {999999999999999.0, "999999999999999"},
    {12345678901234.5, "12345678901234#5"},
    // Exponent 15 and above: scientific, no "+", no leading zeros.
    {1e15, "1E15"},
    {999999999999999.9, "1E15"},
    {1234567890123456.0, "1#23456789012346E15"},
    {1e100, "1E100"},
    {static_cast<double>(FLT_MAX), "3#40282346638529E38"},
    {-static_cast<double>(FLT_MAX), "-3#40282346638529E38"},
    {DBL_MAX, "1#79769313486232E308"},
    {static_cast<double>(FLT_MIN), "1#17549435082229E-38"},
    {std::numeric_limits<double>::denorm_min(), "4#94065645841247E-324"},
    {std::numeric_limits<double>::infinity(), "INF"},
    {-std::numeric_limits<double>::infinity(), "-INF"},
    {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    {-std::numeric_limits<double>::quiet_NaN(), "NAN"},
    // Four cells of 0xFF, a quiet NaN with the sign set; 7FA00000 a
    // signalling one.
    {Single(0xFFFFFFFF), "NAN"},
    {Single(0x7FA00000), "NAN"},
    {Single(0x3FC00000), "1#5"},
};

TEST_P(SeparatorTest, FloatToStrWritesTheGeneralNumberText) {
    ASSERT_TRUE(Locale.Ok());
    // EXPECT instead of ASSERT lets the loop go on after a mismatch, so one run reports each wrong
    // row.
    for (const TFloatCase& c : FloatCases)
        EXPECT_EQ(Vcl::FloatToStr(c.Value), WithSeparator(c.Text, GetParam().Point))
            << "value " << c.Value;
}

struct TIntCase {
    const char* Text;
    int Value; // unused when Fails
    bool Fails;
};

// White space is accepted before the number but not after it. The 22 characters that make 1 show
// that length alone must not count as overflow. The smallest int is written as a subtraction
// because 2147483648 by itself does not fit an int.
const TIntCase IntCases[] = {
    {"2", 2, false},
    {"254", 254, false},
    {"0", 0, false},
    {"-5", -5, false},
    {"+7", 7, false},
    {"007", 7, false},
    {" 12", 12, false},
    {"\t3", 3, false},
    {"2147483647", 2147483647, false},
    {"-2147483648", -2147483647 - 1, false},
    {"0000000000000000000001", 1, false},
    {"", 0, true},
    {" ", 0, true},
    {"abc", 0, true},
    {"12 ", 0, true},
    {"1 2", 0, true},
    {"1.5", 0, true},
    {"1,5", 0, true},
    {"+", 0, true},
    {"-", 0, true},
    {"--1", 0, true},
    {"1e3", 0, true},
    {"0x10", 0, true},
    {"$10", 0, true},
    {"2147483648", 0, true},
    {"-2147483649", 0, true},
    {"99999999999999999999", 0, true},
    {"\xef\xbc\x91\xef\xbc\x92", 0, true}, // full-width digits
};

TEST(StrToInt, AcceptsDecimalIntegersOnly) {
    for (const TIntCase& c : IntCases) {
        // Decoding matters for the last case: its six bytes become two characters that Unicode
        // classes as decimal digits, and StrToInt must still refuse them.
        const QString text = QString::fromUtf8(c.Text);
        if (c.Fails) {
            EXPECT_THROW(Vcl::StrToInt(text), Vcl::EConvertError) << '"' << c.Text << '"';
        } else {
            // An exception that left the loop would end the test at the first refused text. Caught
            // here, it becomes a failure that names the text, and the remaining cases still run.
            try {
                EXPECT_EQ(Vcl::StrToInt(text), c.Value) << '"' << c.Text << '"';
            } catch (const Vcl::EConvertError& e) {
                ADD_FAILURE() << '"' << c.Text << "\" refused: " << e.what();
            }
        }
    }
}

TEST(StrToInt, ErrorNamesTheText) {
    try {
        Vcl::StrToInt(QStringLiteral("abc"));
        // Reached only if StrToInt returns. FAIL() records the failure and leaves the test; it
        // throws nothing that the handler below would catch.
        FAIL() << "accepted";
    } catch (const Vcl::EConvertError& e) {
        // Only the quoted input is required, so the rest of the message can be reworded without
        // touching this test.
        EXPECT_NE(std::string(e.what()).find("'abc'"), std::string::npos) << e.what();
    }
}

struct TNumberCase {
    const char* Text; // "#": the separator in force
    double Value;     // unused when Fails
    bool Fails;
};

// Unlike IntCases, spaces on both sides are accepted, and the separator may come first or last as
// long as there is a digit. The range is that of a double: 1E300 passes, while 1E400 and 1E-400
// must throw instead of turning into infinity or zero. "NAN" and "INF" are refused, so what
// FloatToStr writes for such values does not read back.
const TNumberCase NumberCases[] = {
    {"1#5", 1.5, false},
    {" 1#5 ", 1.5, false},
    {"-0#25", -0.25, false},
    {"+3", 3.0, false},
    {"#5", 0.5, false},
    {"5#", 5.0, false},
    {"1E3", 1000.0, false},
    {"1e-2", 0.01, false},
    {"2#5E+2", 250.0, false},
    {"0#1", 0.1, false},
    {"3#4028235E38", 3.4028235e38, false},
    {"1E300", 1e300, false},
    {"", 0, true},
    {" ", 0, true},
    {"abc", 0, true},
    {"#", 0, true},
    {"1#5#3", 0, true},
    {"1e", 0, true},
    {"1e+", 0, true},
    {"e5", 0, true},
    {"1 5", 0, true},
    {"--1", 0, true},
    {"1#5x", 0, true},
    {"NAN", 0, true},
    {"INF", 0, true},
    {"0x10", 0, true},
    {"1E400", 0, true},
    {"1E-400", 0, true},
};

TEST_P(SeparatorTest, StrToFloatReadsTheUsersNumbers) {
    ASSERT_TRUE(Locale.Ok());
    for (const TNumberCase& c : NumberCases) {
        const QString text = WithSeparator(c.Text, GetParam().Point);
        if (c.Fails) {
            EXPECT_THROW(Vcl::StrToFloat(text), Vcl::EConvertError) << text.toStdString();
        } else {
            try {
                // An exact comparison: "0#1" has to give the very double that the compiler makes
                // of 0.1, not a neighbour of it.
                EXPECT_EQ(Vcl::StrToFloat(text), c.Value) << text.toStdString();
            } catch (const Vcl::EConvertError& e) {
                ADD_FAILURE() << text.toStdString() << " refused: " << e.what();
            }
        }
    }
}

TEST_P(SeparatorTest, StrToFloatRefusesTheOtherSeparator) {
    ASSERT_TRUE(Locale.Ok());
    const QChar other = GetParam().Point == u'.' ? u',' : u'.';
    EXPECT_THROW(Vcl::StrToFloat(WithSeparator("1#5", other)), Vcl::EConvertError);
    // The decimal separator is the right one here, so the refusal can only come from the space
    // between the thousands.
    EXPECT_THROW(Vcl::StrToFloat(WithSeparator("1 000#5", GetParam().Point)), Vcl::EConvertError);
}

TEST_P(SeparatorTest, FloatToStrReadsBackThroughStrToFloat) {
    ASSERT_TRUE(Locale.Ok());
    // These values have at most 15 significant digits, so the text loses nothing. 1.0 / 3.0 would
    // not do: it comes back as 0.333333333333333, about 6 units in the last place away, and
    // EXPECT_DOUBLE_EQ allows 4.
    for (const double value : {1.5, -0.25, 0.1, 1e-5, 123456.789, 1e20, -3.40282346638529e38})
        EXPECT_DOUBLE_EQ(Vcl::StrToFloat(Vcl::FloatToStr(value)), value);
}

// Runs each TEST_P above once per separator. The StrToInt tests are plain TESTs and run once,
// under no chosen locale.
INSTANTIATE_TEST_SUITE_P(Separators, SeparatorTest, ::testing::ValuesIn(Separators), SeparatorName);

} // namespace
