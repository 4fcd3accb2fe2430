// The association's fixed facts, set at build time: its short name (the settings menu's first
// entry reads "关于" + it) and the host of its web site (the about screen links to it).
#pragma once

inline constexpr const char* TRAssociationShortName = "泰沃商会";
inline constexpr const char* TRAssociationWebHost = "www.tarvo.example.org";
