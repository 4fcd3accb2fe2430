// CommentUserInfoLocal: the author card inside a comment notice; not stored.
#pragma once

#include "Platform/Foundation/Object.h"

#include <memory>
#include <optional>
#include <string>

class Comment;

class CommentUserInfoLocal final : public Object {
public:
    static std::shared_ptr<CommentUserInfoLocal> make() { return std::shared_ptr<CommentUserInfoLocal>(new CommentUserInfoLocal()); }

    std::optional<std::string> name, userFace, userID;
    std::shared_ptr<Comment> comment;

private:
    CommentUserInfoLocal() = default;
};
