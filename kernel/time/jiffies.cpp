// The tick counter. First form: nothing advances it until the timer tick
// exists; host tests drive it directly.
#include <zorka/jiffies.h>

namespace zorka {

constinit unsigned long jiffies = INITIAL_JIFFIES;

} // namespace zorka
