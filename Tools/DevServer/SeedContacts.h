// The directory's own seed: members that give the contacts tab every kind of name, group, badge
// and profile gap it has to show, and generated members for long-list runs.
#pragma once

#include <string>

class DevStore;

// Members "c001".. with surnames over every pinyin initial but I, U and V, Latin, digit-led,
// mixed and empty names, a fifth group, more specially followed members of the demo member, and
// the member kNewcomerPhone whose record lacks birthday, hobbies and industry.
void seedContacts(DevStore& store);

// `count` more members "g0001".., names over all initials, in the demo member's directory.
void seedGeneratedMembers(DevStore& store, int count);

// The member whose profile the first sign-in has to complete.
inline constexpr const char* kNewcomerName = "林新";
inline constexpr const char* kNewcomerPhone = "13800000099";
inline constexpr const char* kNewcomerID = "c099";
