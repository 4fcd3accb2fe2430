// UIPasteboard: the general pasteboard and named pasteboards, shared by every process of one
// simulated device.
//
// The store is a folder (UIPasteboard::storeFolder()): $TARVO_PASTEBOARDS when set, which every
// process of one simulated device shares (tests and the run command point it at a fresh folder);
// otherwise a folder private to this process, removed when it ends. A board is a directory of
// its own: one file per pasteboard type holding that type's bytes, and a small record of its
// persistence, owner process and change count. Writes go to a temporary file renamed over the
// old one, so a reader in another process sees the old bytes or the new, never part of them;
// writers of one board take turns under a file lock. A failed write is reported and leaves the
// old content as it was.
//
// A named board is made non-persistent, owned by the process that made it; it ends with that
// process (at exit, or, if the process died, when another process next looks it up) unless it
// was made persistent. The general board always exists and is persistent.
//
// Main thread use, as on the platform; the files make the boards safe between processes.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The type under which text is kept.
inline const std::string UIPasteboardTypeText = "public.utf8-plain-text";
// The general board's name.
inline const std::string UIPasteboardNameGeneral = "general";

class UIPasteboard final : public Object {
public:
    static std::shared_ptr<UIPasteboard> generalPasteboard();
    // The board of that name. When it does not exist: made (non-persistent, owned by this process)
    // when `create`, else nullptr. nullptr too when it cannot be made (the store cannot be written).
    static std::shared_ptr<UIPasteboard> pasteboardWithName(const std::string& name, bool create);
    // Removes the board and its content, for every process. The general board cannot be removed.
    static void removePasteboardWithName(const std::string& name);
    // The folder of the store for this process, as described above.
    static std::string storeFolder();

    const std::string& name() const { return _name; }
    bool isPersistent() const;
    // Reported when the board's record cannot be written (or the board no longer exists).
    Result<void> setPersistent(bool persistent);
    // Counts the writes of the board's content, by any process.
    long changeCount() const;

    // The types the board holds now.
    std::vector<std::string> pasteboardTypes() const;
    // nullopt when the board holds nothing of that type.
    std::optional<Data> dataForPasteboardType(const std::string& type) const;
    // Replaces the board's whole content with the data as that one type. On failure (the store
    // cannot be written, the board was removed) the old content stays and the error says why.
    Result<void> setData(const Data& data, const std::string& type);

    // Text, for the text inputs' copy and paste: the text type's bytes ("" when none).
    std::string string() const;
    void setString(const std::string& text) { (void)setData(Data::fromString(text), UIPasteboardTypeText); }

    // Tests: asked before each content file is written; an error it gives fails that write as
    // the file system would (nothing is written). An empty function restores plain writing.
    using WriteFault = std::function<std::optional<Error>(const std::string& path, const Data& data)>;
    static void setWriteFaultForTesting(WriteFault fault);

private:
    explicit UIPasteboard(std::string name) : _name(std::move(name)) { }

    std::string directory() const;

    std::string _name;
};
