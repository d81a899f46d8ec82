// The version banner.
#include <zorka/version.h>

namespace zorka {

#ifndef ZORKA_RELEASE
#define ZORKA_RELEASE "0.1.0"
#endif

constinit const char zorka_banner[] =
	"Zorka version " ZORKA_RELEASE " (zorka@build) (clang " __clang_version__ ") #1 SMP PREEMPT " __DATE__ "\n";

} // namespace zorka
