#pragma once
// Copying the library's files whole: into the plug-in's mirror (the mirror pass, on a few threads,
// and single files) and from one library folder into another. A reader of a copy sees the old
// file or the new one, never half, also after a crash.

#include "VellumtideBridge/Sources/Library/BridgeSampleCache.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace BridgeLibraryMirror {

using Path = std::filesystem::path;

// The path in double quotes, as the texts shown to the user name files.
std::string quoted(const Path& path);
// Creates the folder with its parents. Throws BridgeLibraryError.
void createFolder(const Path& folder);
bool itemExists(const Path& path);
// A regular file that is there but cannot be opened for reading (its permissions): what it holds
// is unknown, so a copy of a list in that state is never written over.
bool cannotBeRead(const Path& file);
// The size attribute of a file; nothing for a missing item, a folder or an unreadable item.
std::optional<std::uintmax_t> sizeOf(const Path& path);
// The copy has the source's size and modification time, as every copy made here does until the
// source changes (what the mirror pass compares).
bool isCopyUnchanged(const Path& source, const Path& copy);
// Gives target the modification time of source; failures are ignored (the next pass copies again).
void copyModificationTime(const Path& source, const Path& target);

// Copies source over destination so that a reader sees the old file or the new one, never half.
// The copy takes the source's modification time, so the mirror pass can tell it is unchanged.
// Throws BridgeLibraryError.
void copyReplacing(const Path& source, const Path& destination);
// Copies an existing file into the mirror; failures are ignored (the mirror is a convenience copy).
void copyIntoMirror(const Path& source, const Path& mirrorTarget);

// Whether two files hold different bytes: a missing or unreadable one differs from any other.
bool contentsDiffer(const Path& one, const Path& other);
// BridgeSampleCache::mirrorFiles(): the library's files and what it lists into its mirror. It
// never removes a file from the mirror.
void mirrorFiles(const BridgeSampleCache& library, const std::vector<SampleItem>& samples,
                 const BridgeMetadataMap& metadata);

} // namespace BridgeLibraryMirror
