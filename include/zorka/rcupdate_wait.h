// Waiting for grace periods through callbacks.
#pragma once

#include <zorka/completion.h>
#include <zorka/rcupdate.h>

namespace zorka {

struct rcu_synchronize {
	rcu_head head;
	completion completion;
};

} // namespace zorka
