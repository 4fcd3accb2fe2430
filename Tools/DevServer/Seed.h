// The seeded association: members, groups, activities, news, help posts, votes, comments
// and messages. Picture addresses start with kBasePlaceholder, which the server replaces with
// its own address in every reply, so a store file stays valid whatever port serves it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class DevStore;

inline constexpr const char* kBasePlaceholder = "@BASE@";

// Fills an empty store. `nowMilliseconds` anchors the ongoing and past activities.
void seedAssociation(DevStore& store, int64_t nowMilliseconds);
// The news items, bodies, marks, thread and covers the news screens show (SeedNews.cpp).
void seedNews(DevStore& store, int64_t nowMilliseconds);
// Sponsors, service guides, members outside the directory, invitees and a meeting thread (SeedMatching.cpp).
void seedMatching(DevStore& store, int64_t nowMilliseconds);
// The help posts, discussions, votes and threads of the function tab (SeedFunction.cpp).
void seedFunction(DevStore& store, int64_t nowMilliseconds);
// The activities family's seed (SeedActivities.cpp), called once from seedAssociation.
void seedActivities(DevStore& store, int64_t nowMilliseconds);

// Generated activities for paging tests and benchmarks (SeedActivities.cpp): `count` activities
// with ids `prefix`1..`prefix`count and the given tag, ongoing (400 + n days ahead) or past (400 + n
// days ago), so they sort after the seeded ones. Each is joined by n % 4 generated members; when
// `member` is given, that member follows every one and joins every third.
struct GeneratedActivities {
    int count { 0 };
    bool past { false };
    std::string tag { "OFFICIAL" };
    std::string prefix { "gen-" };
    std::string member;
};
void addGeneratedActivities(DevStore& store, int64_t nowMilliseconds, const GeneratedActivities& spec);

// The messages, history, organisation and introduction of the settings pages and message centre;
// called by seedAssociation once the members and topics exist.
void seedSettingsPages(DevStore& store, int64_t nowMilliseconds);

// Records a picture (a width x height PNG drawn from `seed` when first asked for) served under
// "/app/files/<name>"; returns its address with kBasePlaceholder.
std::string addPicture(DevStore& store, const std::string& name, unsigned width, unsigned height, uint32_t seed);

// The bytes of a seeded picture, drawn on demand; nullopt for a name that was never seeded.
std::optional<std::string> seedPicture(const DevStore& store, const std::string& name);
