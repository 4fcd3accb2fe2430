// The service's base host and the paths of its calls, kept together. Every URL is the host
// followed directly by a path that begins "/app/"; the host has no trailing slash.
#pragma once

#include <string>

// The build-time host ("http://127.0.0.1:8080" unless configured), or TARVO_BASE_HOST from the
// environment when set, read once.
const std::string& TRBaseHost();

inline constexpr const char* kTRAccountLoginPath = "/app/account/applogin";
inline constexpr const char* kTRAccountRegisterPath = "/app/account/register";
inline constexpr const char* kTRSystemSMSPath = "/app/sys/sms";
inline constexpr const char* kTRAssociationPath = "/app/association";
inline constexpr const char* kTRUserPath = "/app/user";
inline constexpr const char* kTRUserSelfPath = "/app/user/self";
inline constexpr const char* kTRUserDirectoryPath = "/app/user/directory";
inline constexpr const char* kTRUserDirectoryDeletePath = "/app/user/directory/delete";
inline constexpr const char* kTRMessagePath = "/app/message";
inline constexpr const char* kTROrganizationPath = "/app/association/organization";
inline constexpr const char* kTROrganizationOrderPath = "/app/association/organizationOrder";
inline constexpr const char* kTRFeedbackPath = "/app/sys/feedback";
inline constexpr const char* kTRHelpPath = "/app/feature/help";
inline constexpr const char* kTRHelpCommentPath = "/app/feature/help/detail/comment";
inline constexpr const char* kTRVotePath = "/app/feature/vote";
inline constexpr const char* kTRMatchPath = "/app/feature/match";
inline constexpr const char* kTRTopMatchPath = "/app/feature/topmatch";
inline constexpr const char* kTRNewsPath = "/app/news";
inline constexpr const char* kTRNewsPaginatePath = "/app/news/paginate";
inline constexpr const char* kTRNewsLoadPath = "/app/news/load";
inline constexpr const char* kTRNewsAddPath = "/app/news/add";
inline constexpr const char* kTRNewsAppreciatePath = "/app/news/appreciate";
inline constexpr const char* kTRNewsCoverPath = "/app/news/cover";
inline constexpr const char* kTRActivityPath = "/app/activity";
inline constexpr const char* kTRCommentPath = "/app/comment";
inline constexpr const char* kTRUploadPath = "/app/upload";
inline constexpr const char* kTRAboutSystemPath = "/app/sys/aboutSystem";
inline constexpr const char* kTRAboutTarvoPath = "/app/sys/aboutTarvo";
inline constexpr const char* kTRGroupPath = "/app/association/group";
inline constexpr const char* kTRMessageCountPath = "/app/message/count";
inline constexpr const char* kTRShareNewsPath = "/app/share/news";
inline constexpr const char* kTRShareActivityPath = "/app/share/activity";

// Posted with the unread counts ("comment", "total") in its userInfo.
inline constexpr const char* kTRMessageCountNotification = "MessageCountNotification";
