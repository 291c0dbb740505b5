// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers as the user reads and types them. The decimal separator is the
// user's (the C library's locale, set from the environment when the
// application starts: LC_ALL=pl_PL.UTF-8 gives ","). The conversions do not
// depend on the global locale otherwise: they never go through printf/strtod.
//
// All of them may be called from any thread as long as nobody changes the
// C library's locale at the same time.
#include <QChar>
#include <QString>

namespace Vcl {

// The user's decimal separator: the first character of
// localeconv()->decimal_point, "." when the locale gives none.
QChar DecimalSeparator();

// The general number text of a value: rounded to 15 significant digits, no
// trailing zeros, no separator for a whole number. Decimal exponents -4 to
// 14 are written in fixed notation ("0.0001", "123456789012345"), others as
// mantissa, "E" and exponent with a minus only when negative and no leading
// zeros ("1E15", "1.5E-5", "-3.40282346638529E38"). Any NaN gives "NAN",
// infinities "INF" and "-INF"; a negative zero gives "0".
QString FloatToStr(double value);

// A whole number as plain decimal text ("-12", "255").
QString IntToStr(int value);

// Leading blanks (spaces, tabs), an optional "+" or "-", then one or more
// decimal digits, and nothing behind them: no trailing blanks, no hex.
// Throws EConvertError on any other text and on values outside int.
int StrToInt(const QString& text);

// Leading and trailing blanks, an optional sign, digits with at most one
// decimal separator (the user's only: with "," as separator "1.5" is refused)
// and at least one digit, then an optional exponent: "E" or "e", an optional
// sign and digits. No thousands separators, no "NAN" or "INF".
// Throws EConvertError on any other text and on values beyond double's
// range, underflow included (1E-400).
double StrToFloat(const QString& text);

} // namespace Vcl
