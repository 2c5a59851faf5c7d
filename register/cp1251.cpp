#include "cp1251.h"

#include <array>
#include <cstdint>
#include <cstring>

// Sixteen bytes at a time where the processor has SSSE3's byte shuffle (asked at run time).
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define REGISTER_SSSE3 1
#include <immintrin.h>
#endif

namespace reg::cp1251 {
namespace {

// Code points of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

constexpr char32_t CodePoint(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHigh[b - 0x80];
}

// Inverse of CodePoint. The search runs only for characters outside the two straight ranges:
// U+0451 is found at index 56, giving 0xB8.
constexpr char ByteFor(char32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Three bytes are the longest form needed, since CodePoint yields nothing above U+FFFF. U+2116
// becomes E2 84 96.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string FromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    // Only the lead is consumed, so the bytes after it are looked at again: a text ending in E2 84
    // gives two '?'.
    if (extra < 0 || i + extra >= utf8.size()) {  // stray or cut-off sequence
      out += '?';
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three following
    // bytes.
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += ByteFor(cp);
    i += extra + 1;
  }
  return out;
}

std::string FromUtf16(std::u16string_view utf16) {
  std::string out(utf16.size(), '\0');
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // A lone surrogate fails this test and gets its '?' from ByteFor instead.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      ++i;  // a character outside the basic plane: none of them is in the code page
      out[n++] = '?';
      continue;
    }
    out[n++] = ByteFor(unit);
  }
  out.resize(n);
  return out;
}

// Writes no terminating zero.
void ToUtf16(std::string_view text, char16_t* out) {
  for (char c : text) *out++ = static_cast<char16_t>(CodePoint(static_cast<unsigned char>(c)));
}

std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) AppendUtf8(out, CodePoint(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// The UTF-8 form of every byte: its length in the first byte, then up to three bytes.
struct Utf8Forms {
  std::array<std::array<char, 4>, 256> forms{};
  Utf8Forms() {
    for (int b = 0; b < 256; ++b) {
      std::string one;
      AppendUtf8(one, CodePoint(static_cast<unsigned char>(b)));
      forms[b][0] = static_cast<char>(one.size());
      for (std::size_t i = 0; i < one.size(); ++i) forms[b][i + 1] = one[i];
    }
  }
};

}  // namespace

void ToUtf8(std::string_view text, std::string& out) {
  static const Utf8Forms table;
  // Room for three bytes a character, because the loop writes three each time and advances by the
  // real length; the surplus is overwritten by the next character or cut off at the end. The
  // resize comes first, so `text` must not view `out`.
  out.resize(text.size() * 3);
  char* p = out.data();
  for (char c : text) {
    const auto& form = table.forms[static_cast<unsigned char>(c)];
    p[0] = form[1];
    p[1] = form[2];
    p[2] = form[3];
    p += form[0];
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

namespace {

// The byte of every two-byte sequence D0 80 .. D1 BF (U+0400..U+047F, the Cyrillic letters),
// by the lead's last bit and the second byte's six.
constexpr std::array<char, 128> kCyrillic = [] {
  std::array<char, 128> bytes{};
  // Characters the code page lacks hold '?' here, as U+0460 does.
  for (char32_t i = 0; i < 128; ++i) bytes[i] = ByteFor(0x0400 + i);
  return bytes;
}();

#ifdef REGISTER_SSSE3

// The positions of the bits of every byte, in order, then 0x80 (a shuffle's zero), and their count.
constexpr std::array<std::array<uint8_t, 8>, 256> kPositions = [] {
  std::array<std::array<uint8_t, 8>, 256> positions{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int i = 0; i < 8; ++i) {
      if (m >> i & 1) positions[m][k++] = static_cast<uint8_t>(i);
    }
    for (; k < 8; ++k) positions[m][k] = 0x80;
  }
  return positions;
}();
// The shuffle that moves bytes k..15 of a word to 0..15 - k, for each k (the rest zero).
constexpr std::array<std::array<uint8_t, 16>, 16> kShifts = [] {
  std::array<std::array<uint8_t, 16>, 16> shifts{};
  for (int k = 0; k < 16; ++k) {
    for (int i = 0; i < 16; ++i) shifts[k][i] = i + k < 16 ? static_cast<uint8_t>(i + k) : 0x80;
  }
  return shifts;
}();
constexpr std::array<uint8_t, 256> kCounts = [] {
  std::array<uint8_t, 256> counts{};
  for (int m = 0; m < 256; ++m) {
    for (int i = 0; i < 8; ++i) counts[m] += m >> i & 1;
  }
  return counts;
}();

bool HasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

// The characters of the first `left` of the bytes `v` where they are ASCII and two-byte Cyrillic
// letters А..я (D0 90 .. D1 8F, the code page's C0..FF): written at `dst`, which moves on
// (sixteen bytes may be written); returns the bytes taken, 0 where the first character is of
// another kind (or invalid). A letter whose second byte is not among them is left for the next
// call.
__attribute__((target("ssse3"))) inline int SixteenBytes(__m128i v, int left, char*& dst) {
  const int n = left < 16 ? left : 16;
  const unsigned inside = (1u << n) - 1;
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & inside;
  if (high == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    dst += n;
    return n;
  }
  const auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  const unsigned lead =
      mask(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                          _mm_set1_epi8(static_cast<char>(0xD0)))) & inside;
  const unsigned cont =
      mask(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                          _mm_set1_epi8(static_cast<char>(0x80)))) & inside;
  // Every byte above 0x7F a lead D0/D1 or a continuation, and every continuation the second
  // byte of a lead's pair (a lead in the last byte taken: its pair is left for the next call).
  const unsigned last = 1u << (n - 1);
  const unsigned leads = lead & ~last;
  if ((lead | cont) != high || cont != ((leads << 1) & inside)) return 0;
  // The letter of each lead: its last bit and the next byte's six, less 0x10 (U+0410), below 0x40.
  const __m128i next = _mm_srli_si128(v, 1);
  const __m128i offset =
      _mm_sub_epi8(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi8(1)), 6),
                                _mm_and_si128(next, _mm_set1_epi8(0x3F))),
                   _mm_set1_epi8(0x10));
  const unsigned letters =
      mask(_mm_cmpeq_epi8(_mm_and_si128(offset, _mm_set1_epi8(static_cast<char>(0xC0))),
                          _mm_setzero_si128()));
  if (leads & ~letters) return 0;
  const __m128i ascii = _mm_cmpgt_epi8(v, _mm_set1_epi8(-1));
  const __m128i bytes =
      _mm_or_si128(_mm_and_si128(ascii, v),
                   _mm_andnot_si128(ascii, _mm_add_epi8(offset, _mm_set1_epi8(static_cast<char>(0xC0)))));
  const int used = (lead & last) ? n - 1 : n;
  // The bytes of the characters, each half's moved together.
  const unsigned keep = ~cont & ((1u << used) - 1);
  const unsigned low = keep & 0xFF, upper = keep >> 8;
  const __m128i lowOrder = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPositions[low].data()));
  const __m128i upperOrder = _mm_add_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPositions[upper].data())), _mm_set1_epi8(8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(bytes, lowOrder));
  dst += kCounts[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(bytes, upperOrder));
  dst += kCounts[upper];
  return used;
}

#endif

// One character at `s` (before `end`) into `dst`, both moved on past it; false where it is no valid
// UTF-8.
inline bool OneCharacter(const unsigned char*& s, const unsigned char* end, char*& dst) {
  const unsigned char lead = *s;
  if (lead < 0x80) {
    *dst++ = static_cast<char>(lead);
    ++s;
    // The rest of a run of ASCII (digits, dates), eight bytes at a time.
    while (end - s >= 8) {
      uint64_t word;
      std::memcpy(&word, s, 8);
      if (word & 0x8080808080808080u) break;
      std::memcpy(dst, s, 8);
      s += 8;
      dst += 8;
    }
    return true;
  }
  if ((lead & 0xFE) == 0xD0 && end - s >= 2 && (s[1] & 0xC0) == 0x80) {
    *dst++ = kCyrillic[static_cast<std::size_t>((lead & 1) << 6 | (s[1] & 0x3F))];
    s += 2;
    return true;
  }
  int extra;
  char32_t cp;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (end - s <= extra) return false;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = s[k];
    if ((next & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *dst++ = cp > 0xFFFF ? '?' : ByteFor(cp);
  s += extra + 1;
  return true;
}

// The characters of `s` .. `end` written from `dst` on: the end of what was written, or null
// where the bytes are no valid UTF-8.
inline char* Characters(const unsigned char* s, const unsigned char* end, char* dst) {
  while (s < end) {
    if (!OneCharacter(s, end, dst)) return nullptr;
  }
  return dst;
}

#ifdef REGISTER_SSSE3
// The same, sixteen bytes at a time where SixteenBytes takes them (sixteen bytes may be written
// past the characters); the text is at least sixteen bytes long.
__attribute__((target("ssse3"))) char* CharactersBySixteen(const unsigned char* s,
                                                           const unsigned char* end, char* dst) {
  while (s < end) {
    int used;
    if (end - s >= 16) {
      used = SixteenBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 16, dst);
    } else {
      // The last bytes: the text's last sixteen (it has as many), moved down to the first.
      const auto left = static_cast<int>(end - s);
      const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
      const __m128i order =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShifts[static_cast<std::size_t>(16 - left)].data()));
      used = SixteenBytes(_mm_shuffle_epi8(last, order), left, dst);
    }
    if (used > 0) {
      s += used;
    } else if (!OneCharacter(s, end, dst)) {
      return nullptr;
    }
  }
  return dst;
}
#endif

}  // namespace

bool FromValidUtf8(std::string_view utf8, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* const end = s + utf8.size();
#ifdef REGISTER_SSSE3
  // (A text shorter than sixteen bytes, as a date, goes faster a character or a word at a time.)
  const bool sixteen = utf8.size() >= 16 && HasSsse3();
  out.resize(utf8.size() + (sixteen ? 16 : 0));  // (room for sixteen bytes written at once)
  char* const written =
      sixteen ? CharactersBySixteen(s, end, out.data()) : Characters(s, end, out.data());
#else
  out.resize(utf8.size());
  char* const written = Characters(s, end, out.data());
#endif
  if (!written) return false;
  out.resize(static_cast<std::size_t>(written - out.data()));
  return true;
}

namespace {

// The UTF-8 form of every byte, as FromValidUtf8 reads it back: its bytes in the order of memory
// in a 32-bit word (little-endian), the mask of those bytes in a word, and their count.
struct Form {
  uint32_t bytes, mask;
  uint32_t length;
};
constexpr std::array<Form, 256> kForms = [] {
  std::array<Form, 256> forms{};
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = CodePoint(static_cast<unsigned char>(b));
    if (cp < 0x80) {
      forms[b] = {static_cast<uint32_t>(cp), 0xFF, 1};
    } else if (cp < 0x800) {
      forms[b] = {(0xC0 | cp >> 6) | (0x80 | (cp & 0x3F)) << 8, 0xFFFF, 2};
    } else {
      forms[b] = {(0xE0 | cp >> 12) | (0x80 | (cp >> 6 & 0x3F)) << 8 | (0x80 | (cp & 0x3F)) << 16,
                  0xFFFFFF, 3};
    }
  }
  return forms;
}();

}  // namespace

bool SameAsUtf8(std::string_view text, std::string_view utf8) {
  // Every byte has a form of one to three bytes.
  if (utf8.size() < text.size() || utf8.size() > 3 * text.size()) return false;
  const char* u = utf8.data();
  const char* const end = u + utf8.size();
  std::size_t i = 0;
  // While four bytes are left, a character's form is compared with the next four bytes, masked.
  for (; i < text.size() && end - u >= 4; ++i) {
    const Form& form = kForms[static_cast<unsigned char>(text[i])];
    uint32_t four;
    std::memcpy(&four, u, 4);
    if ((four & form.mask) != form.bytes) return false;
    u += form.length;
  }
  for (; i < text.size(); ++i) {
    const Form& form = kForms[static_cast<unsigned char>(text[i])];
    if (static_cast<std::size_t>(end - u) < form.length) return false;
    uint32_t bytes = 0;
    for (uint32_t k = 0; k < form.length; ++k)
      bytes |= uint32_t{static_cast<unsigned char>(u[k])} << (8 * k);
    if (bytes != form.bytes) return false;
    u += form.length;
  }
  return u == end;
}

char ToLower(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
  if (b >= 0xC0 && b <= 0xDF) return static_cast<char>(b + 32);
  // Going through code points handles capitals whose bytes have no fixed distance to the small
  // letter: 0xA8 is U+0401, plus 0x50 is U+0451, byte 0xB8.
  const char32_t cp = CodePoint(b);
  // Cyrillic capitals outside the main block: Ђ Ѓ Љ Њ Ќ Ћ Џ Ў Ј Ґ Ё Є Ї І Ѕ.
  if (cp >= 0x0400 && cp <= 0x040F) return ByteFor(cp + 0x50);
  if (cp == 0x0490) return ByteFor(0x0491);
  return c;
}

}  // namespace reg::cp1251
