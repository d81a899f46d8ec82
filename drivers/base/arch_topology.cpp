// CPU topology, least form (see <zorka/topology.h>).
#include <zorka/topology.h>

namespace zorka {

constinit struct cpu_topology cpu_topology[NR_CPUS] = {};

} // namespace zorka
