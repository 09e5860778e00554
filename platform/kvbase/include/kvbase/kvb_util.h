#pragma once

#include <cstddef>
#include <string_view>

#include "kvbase/kvb_string.h"

// A new UUID in upper-case canonical text (8-4-4-4-12).
KvbString kvbGetUUID();

// The operating-system user: the password entry of the effective user, else
// $USER, else "unknown"; at most 255 bytes, cut at a whole character.
KvbString kvbGetCurrentUser();

// UTF-8 stepping. Bytes of an invalid sequence count as one character each.
// The byte length of the character starting at text[pos] (1..4, 0 at the end).
std::size_t kvbUtf8CharLength(std::string_view text, std::size_t pos);
// The largest prefix length <= maxBytes that ends on a whole character.
std::size_t kvbUtf8CutPoint(std::string_view text, std::size_t maxBytes);
// The number of characters.
std::size_t kvbUtf8Count(std::string_view text);
// The longest prefix of at most maxChars characters, in bytes.
std::size_t kvbUtf8PrefixBytes(std::string_view text, std::size_t maxChars);
// True when the character starting at text[pos] is white space: an ASCII
// blank (space, tab, LF, VT, FF, CR) or a Unicode space separator (U+00A0,
// U+1680, U+2000-U+200A, U+202F, U+205F, U+3000). False at the end.
bool kvbUtf8IsSpace(std::string_view text, std::size_t pos);
// The code point of the character starting at text[pos], as many bytes long as
// kvbUtf8CharLength says; a byte of an invalid sequence is its own value, and
// the end gives 0.
char32_t kvbUtf8Decode(std::string_view text, std::size_t pos);
// Strict reading, for text that must be UTF-8 (an XML document): the byte
// length of the well-formed sequence starting at text[pos] (1..4), or 0 when
// there is none there (a stray or missing continuation byte, a cut sequence,
// an overlong form, a surrogate, a value past U+10FFFF, or the end). *code,
// when given, receives the code point of a well-formed sequence.
std::size_t kvbUtf8ValidLength(std::string_view text, std::size_t pos, char32_t* code = nullptr);

// Joins two path parts with a single "/".
KvbString kvbConcatPath(const KvbString& left, const KvbString& right);

// Splits path at its last separator, "/" or "\" (paths written on either
// kind of system arrive here): directory receives what comes before it
// (the separator itself when it is the first character, so a root is kept;
// empty when there is none) and fileName what comes after it (empty when the
// path ends in a separator). False, with both outputs empty, for an empty
// path.
bool kvbParsePath(const KvbString& path, KvbString& directory, KvbString& fileName);
