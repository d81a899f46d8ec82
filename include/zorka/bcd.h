// Binary-coded decimal conversions (low byte only).
#pragma once

namespace zorka {

unsigned int _bcd2bin(unsigned char val);
unsigned char _bin2bcd(unsigned int val);

} // namespace zorka
