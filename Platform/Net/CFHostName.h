// Host names compare as DNS compares them: ASCII letters fold, nothing else does. Full Unicode
// case mapping would make two different internationalised names one key ("ΑΣ-b.test" would
// lower-case to "ας-b.test", another name than the "ασ-b.test" the resolver asks for).
#pragma once

#include <string>
#include <string_view>

inline std::string foldedHostName(std::string_view host)
{
    std::string folded(host);
    for (auto& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}
