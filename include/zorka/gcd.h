// Greatest common divisor and least common multiple (lib/math/gcd.cpp,
// lib/math/lcm.cpp).
#pragma once

namespace zorka {

unsigned long gcd(unsigned long a, unsigned long b);
// 0 when either is 0.
unsigned long lcm(unsigned long a, unsigned long b);
// As lcm, but the non-zero argument when the lcm is 0.
unsigned long lcm_not_zero(unsigned long a, unsigned long b);

} // namespace zorka
