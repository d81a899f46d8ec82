// Out-of-line user copies.
//
// Least form: no user address space exists yet, so a user address is an
// ordinary kernel address and the copy cannot fault. The range check, pointer
// hardening, access window and fault fix-ups come with the real user-access
// primitives.
#include <zorka/string.h>
#include <zorka/uaccess.h>

namespace zorka {

unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	memcpy(to, (const void *)from.addr(), n);
	return 0;
}

unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	memcpy((void *)to.addr(), from, n);
	return 0;
}

} // namespace zorka
