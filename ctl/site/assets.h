// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's files, compiled into the program (embed.cmake makes the table
// from ctl/site/page and uPlot at build time): the server serves these and
// nothing else, so no path can reach outside them.
#include <cstddef>
#include <string_view>

namespace Site {

struct TAsset {
    const char* Name; // as the page asks for it, "index.html", "uPlot.min.js"
    const char* Type; // the Content-Type, with the charset of a text
    const unsigned char* Data;
    std::size_t Size;
};

extern const TAsset Assets[];
extern const std::size_t AssetCount;

// The file of that exact name, or nullptr.
inline const TAsset* FindAsset(std::string_view name) {
    for (std::size_t i = 0; i < AssetCount; ++i)
        if (name == Assets[i].Name)
            return &Assets[i];
    return nullptr;
}

} // namespace Site
