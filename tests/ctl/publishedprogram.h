// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program as the watch hands it on in the middle of a soak, for the tests
// of the publishers and the page that show it.
#include "ctl/site/publisher.h"

namespace CtlTest {

inline Ctl::TPublishedProgram SoakingProgram() {
    Ctl::TPublishedProgram p;
    p.Port = "COM1";
    p.Address = 2;
    p.Name = "Utwardzanie 120";
    p.File = "cure.toml";
    p.Segment = 2;
    p.Segments = 3;
    p.Kind = "hold";
    p.Phase = "soaking";
    p.ElapsedS = 6123.44;
    p.RemainingS = 7076.56;
    p.ExpectedEnd = "2027-01-03T15:40:00+01:00";
    p.SetpointTenths = 1200;
    return p;
}

} // namespace CtlTest
