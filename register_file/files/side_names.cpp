/*
 * Builds and recognises the names of a save's side files. SideName splits the target at NameStart,
 * shortens a long name with Cut and Digest, and adds the unique part and suffix. IsSideName
 * rebuilds that shape with an empty unique part and compares, so both depend on the same layout.
 */
#include "files/side_names.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace regfile {

namespace names {

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::size_t NameStart(const std::string& path) {
  const auto cut = path.find_last_of(kSeparators);
#ifdef _WIN32
  // A drive without a separator still counts as folder: "C:a.txt" gives 2.
  if (cut == std::string::npos && path.size() >= 2 && path[1] == ':') return 2;
#endif
  return cut == std::string::npos ? 0 : cut + 1;
}

std::string FolderPart(const std::string& path) {
  return path.substr(0, NameStart(path));
}

std::string FolderToList(const std::string& path) {
  const std::string folder = FolderPart(path);
  return folder.empty() ? "." : folder;
}

std::string WithSeparator(std::string folder) {
  // An empty folder stays empty, since a lone "/" would mean the root.
  if (!folder.empty() && std::string_view(kSeparators).find(folder.back()) == std::string::npos)
    folder += '/';
  return folder;
}

uint64_t Digest(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  // Unsigned bytes keep non-ASCII characters from being sign-extended into the hash.
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string Hex(uint64_t value) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  return hex;
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view Cut(std::string_view text, std::size_t bytes) {
  // Past this line text[bytes] exists, so the loop may read it; a continuation byte there means
  // the cut would split a character.
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

}  // namespace names

namespace {

using namespace names;

// Every file system here takes names of 255 bytes; on Windows 255 UTF-16 units, never fewer.
constexpr std::size_t kLongestName = 255;

// ".~NAME.<unique>" + suffix beside `target`, or for a name too long for that a shorter one with
// a digest of it.
std::string SideName(const std::string& target, std::string_view unique, std::string_view suffix) {
  const std::size_t start = NameStart(target);
  const std::string_view name = std::string_view(target).substr(start);
  std::string stem = ".~" + std::string(name);
  // Counts the dot and 16 digits whatever `unique` holds, so an empty one picks the same stem.
  // With ".new", names over 232 bytes are shortened, to at most 240 in all.
  if (stem.size() + 1 + 16 + suffix.size() > kLongestName)
    stem = ".~" + std::string(Cut(name, 200)) + "~" + Hex(Digest(name));
  return target.substr(0, start) + stem + "." + std::string(unique) + std::string(suffix);
}

}  // namespace

std::string UniquePart() {
  std::random_device device;
  const uint64_t high = device(), low = device();
  // The shift binds before the XOR, and `high` is 64 bits wide, so no bits are lost.
  return Hex(high << 32 ^ low);
}

std::string TemporaryName(const std::string& target, const std::string& unique) {
  return SideName(target, unique, ".new");
}

std::string BackupName(const std::string& target, const std::string& unique) {
  return SideName(target, unique, ".old");
}

bool IsSideName(const std::string& target, const std::string& name, const std::string& suffix) {
  const std::string shape = SideName(target, "", suffix);
  const std::string_view stem = std::string_view(shape).substr(NameStart(shape));
  const std::size_t cut = stem.size() - suffix.size();  // where the unique part goes
  // For target "a" and ".new" the shape ".~a..new" has 8 bytes and cut is 4, so only 24-byte names
  // pass. This also keeps the substr calls below in range.
  if (name.size() != stem.size() + 16) return false;
  const std::string_view n(name);
  return n.substr(0, cut) == stem.substr(0, cut) && IsHex(n.substr(cut, 16)) &&
         n.substr(cut + 16) == suffix;
}

}  // namespace regfile
