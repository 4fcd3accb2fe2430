// The block enumeration engine behind the enumeration and block-replacement operations:
// one match (or piece) per block call, on a private RXBlockEnumerationHelper.
#pragma once

#include "Libraries/Regex/RXRegexCore.h"

enum class RXBlockOp { EnumerateMatches, EnumeratePieces, Replace };

struct RXBlockResult {
    bool ok { false };
    long count { -1 };                 // block calls; -1 when the engine failed
    std::optional<std::string> string; // the replacement families' result
    NSRange range { 0, 0 };            // the range actually enumerated
};

RXBlockResult rx_performEnumerationUsingBlock(const RXCaller& caller, RXBlockOp blockOp, std::string_view regex,
    RXRegexOptions options, std::string_view string, NSRange range, RXErrorOut error,
    RXRegexEnumerationOptions enumerationOptions, const RXEnumerationBlock* enumerationBlock,
    const RXReplacementBlock* replacementBlock);
