// The packet layer's report of a failed transfer names pointers that differ from run to run.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// "ctx:0x5632c9c1deb0 dev:(nil)" becomes "ctx:PTR dev:PTR": whatever follows each label up to
// the next space.
inline std::string mask_pointers(std::string text) {
    for (const std::string_view label : {"ctx:", "dev:", "hdl:"}) {
        for (std::size_t at = text.find(label); at != std::string::npos;
             at = text.find(label, at + 1)) {
            const std::size_t from = at + label.size();
            const std::size_t end = std::min(text.find_first_of(" \n", from), text.size());
            text.replace(from, end - from, "PTR");
        }
    }
    return text;
}
