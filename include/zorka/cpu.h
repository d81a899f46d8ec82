// CPU hotplug exclusion.
//
// First form until CPUs can come and go: secondary CPUs are never brought up
// or taken down, so holding off hotplug takes nothing.
#pragma once

namespace zorka {

void cpus_read_lock();
void cpus_read_unlock();

} // namespace zorka
