// The names of the side files a save makes beside its file (the new file, the old one's backup)
// and the parts of names they are made from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace regfile {

// Sixteen hexadecimal digits no one can guess, for the names of a save's side files.
std::string UniquePart();
// The name of the new file of a save of `target` in its folder, from the target's own name and a
// part of its own (UniquePart): ".~NAME.<unique>.new" (hidden), or for a name too long for that a
// shorter one with a digest of it.
std::string TemporaryName(const std::string& target, const std::string& unique);
// The name of the old file's backup beside `target` while a replace keeps one (Windows):
// ".~NAME.<unique>.old".
std::string BackupName(const std::string& target, const std::string& unique);
// Whether `name` (a name in the folder of `target`, without the folder) is one TemporaryName or
// BackupName gives for `target` with the suffix `suffix` (".new" or ".old").
bool IsSideName(const std::string& target, const std::string& name, const std::string& suffix);

namespace names {

// Where the name of `path` begins, after its folder.
std::size_t NameStart(const std::string& path);
// The folder part of `path` with its separator ("" for a bare name), and the folder to list.
std::string FolderPart(const std::string& path);
std::string FolderToList(const std::string& path);
// `folder` with a separator at its end.
std::string WithSeparator(std::string folder);
// A digest of a text, and a number as 16 hexadecimal digits; whether a text is such digits.
uint64_t Digest(std::string_view text);
std::string Hex(uint64_t value);
bool IsHex(std::string_view text);
// The first `bytes` bytes of UTF-8 text, not cutting a character.
std::string_view Cut(std::string_view text, std::size_t bytes);

}  // namespace names

}  // namespace regfile
