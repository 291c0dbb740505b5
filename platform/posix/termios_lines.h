// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the comm layer's device-control record maps to termios on POSIX. Pure
// functions over the records, no device access: the comm layer uses them, and
// tests check the mapping on cases no pseudo-terminal can show (a real port
// that drops a setting).
#include "commtypes.h"

#include <termios.h>

namespace Platform::PosixLine {

// The termios speed of a standard rate (50 ... 4000000); false for any other
// rate, 0 included (B0 would hang the line up).
bool SpeedForBaud(std::uint32_t baud, speed_t& speed);
// The rate of a termios speed; 0 when it is none of the standard rates.
std::uint32_t BaudForSpeed(speed_t speed);

// Raw mode: no echo, no line editing, no signals, no CR/LF translation, no
// software or hardware flow control, no parity check or stripping of input,
// receiver on, modem lines ignored.
void MakeRaw(termios& t);

// Puts the four line settings of dcb into t, leaving the rest of t alone.
// False, with t unchanged, when one of them has no termios form: a rate that
// is not standard, data bits outside 5..8, a parity code outside 0..4 (mark
// and space need CMSPAR), one and a half or an unknown stop-bit code.
bool PutLineSettings(const TDcb& dcb, termios& t);
// Reads the four line settings back from t. A parity enabled with CMSPAR is
// mark (odd) or space (even).
void GetLineSettings(const termios& t, TDcb& dcb);

// A pseudo-terminal forces 8 data bits and no parity, and refuses a request
// whose only change is one of these. Copies them from current into wanted, so
// that wanted asks a pseudo-terminal only for what it can store.
void KeepWhatPtyCannotStore(const termios& current, termios& wanted);

// Whether the device's readBack holds every line setting of wanted that a
// device of its kind stores: all four on a real port; on a pseudo-terminal
// the speed and the stop bits.
bool LineSettingsTaken(const termios& wanted, const termios& readBack, bool isPty);

// Whether applying wanted to a device now in current would change anything.
bool SameTermios(const termios& a, const termios& b);

} // namespace Platform::PosixLine
