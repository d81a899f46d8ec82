// The few standard-library utilities the kernel needs, without the library.
#pragma once

namespace zorka {

template <typename T> struct remove_reference { using type = T; };
template <typename T> struct remove_reference<T &> { using type = T; };
template <typename T> struct remove_reference<T &&> { using type = T; };
template <typename T> using remove_reference_t = typename remove_reference<T>::type;

template <typename T> constexpr remove_reference_t<T> &&move(T &&t) noexcept
{
	return static_cast<remove_reference_t<T> &&>(t);
}

template <typename T> constexpr T &&forward(remove_reference_t<T> &t) noexcept
{
	return static_cast<T &&>(t);
}

template <typename T> constexpr const T &min(const T &a, const T &b) { return b < a ? b : a; }
template <typename T> constexpr const T &max(const T &a, const T &b) { return a < b ? b : a; }
template <typename T> constexpr const T &clamp(const T &v, const T &lo, const T &hi)
{
	return v < lo ? lo : (hi < v ? hi : v);
}

template <typename To, typename From> constexpr To bit_cast(const From &f) noexcept
{
	static_assert(sizeof(To) == sizeof(From));
	return __builtin_bit_cast(To, f);
}

template <typename T, typename U> constexpr bool is_same_v = false;
template <typename T> constexpr bool is_same_v<T, T> = true;

} // namespace zorka
