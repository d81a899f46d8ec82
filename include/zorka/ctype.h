// Character classes (ISO 8859-1), from the table in lib/ctype.cpp.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr u8 _U = 0x01;  // upper case
constexpr u8 _L = 0x02;  // lower case
constexpr u8 _D = 0x04;  // digit
constexpr u8 _C = 0x08;  // control
constexpr u8 _P = 0x10;  // punctuation
constexpr u8 _S = 0x20;  // white space
constexpr u8 _X = 0x40;  // hex letter
constexpr u8 _SP = 0x80; // hard space

extern const u8 _ctype[256];

inline u8 __ismask(int c) { return _ctype[(u8)c]; }
inline bool isalnum(int c) { return __ismask(c) & (_U | _L | _D); }
inline bool isalpha(int c) { return __ismask(c) & (_U | _L); }
inline bool iscntrl(int c) { return __ismask(c) & _C; }
inline bool isdigit(int c) { return (unsigned)c - '0' < 10; }
inline bool isgraph(int c) { return __ismask(c) & (_P | _U | _L | _D); }
inline bool islower(int c) { return __ismask(c) & _L; }
inline bool isprint(int c) { return __ismask(c) & (_P | _U | _L | _D | _SP); }
inline bool ispunct(int c) { return __ismask(c) & _P; }
inline bool isspace(int c) { return __ismask(c) & _S; }
inline bool isupper(int c) { return __ismask(c) & _U; }
inline bool isxdigit(int c) { return __ismask(c) & (_D | _X); }
inline bool isascii(int c) { return (unsigned char)c <= 0x7f; }

inline unsigned char tolower(unsigned char c) { return isupper(c) ? c + 0x20 : c; }
inline unsigned char toupper(unsigned char c) { return islower(c) ? c - 0x20 : c; }
// Fast lower-casing for letters and digits only.
inline char _tolower(const char c) { return c | 0x20; }

} // namespace zorka
