// Windows-1251, the single-byte code page of every text the program keeps and stores.
#pragma once

#include <string>
#include <string_view>

namespace reg::cp1251 {

// UTF-8 to Windows-1251; a character the code page lacks becomes '?'.
std::string FromUtf8(std::string_view utf8);
// Windows-1251 to UTF-8 (every byte has a character; 0x98 maps to U+0098).
std::string ToUtf8(std::string_view text);
// Windows-1251 to UTF-8 into `out`, replacing what it held (a buffer reused across texts).
void ToUtf8(std::string_view text, std::string& out);
// Strict UTF-8 to Windows-1251 into `out`: false, with `out` unspecified, when `utf8` is not valid
// UTF-8 (a stray or cut-off sequence, an overlong form, a surrogate, a code point past U+10FFFF).
// A character the code page lacks becomes '?'.
bool FromValidUtf8(std::string_view utf8, std::string& out);
// Whether `utf8` is exactly the UTF-8 form of Windows-1251 `text` (ToUtf8(text) == utf8), told
// without converting either. Then FromValidUtf8(utf8) gives `text`; otherwise it may still give it
// (a character the code page lacks, where `text` holds '?').
bool SameAsUtf8(std::string_view text, std::string_view utf8);
// UTF-16 to Windows-1251, one byte per character; a character the code page lacks (a surrogate
// pair counts as one character, a lone surrogate too) becomes '?'.
std::string FromUtf16(std::u16string_view utf16);
// Windows-1251 to UTF-16, one code unit per byte, into `out`, which holds text.size() units.
void ToUtf16(std::string_view text, char16_t* out);
// Lower case of one Windows-1251 character (Latin and Cyrillic letters); others unchanged.
char ToLower(char c);

}  // namespace reg::cp1251
