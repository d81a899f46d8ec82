// The restart mode and the restart-handler chain: the firmware interfaces
// register how to restart the machine here.
#include <zorka/notifier.h>
#include <zorka/reboot.h>

namespace zorka {

constinit enum reboot_mode reboot_mode = REBOOT_COLD;
constinit enum reboot_mode panic_restart_mode = REBOOT_UNDEFINED;

namespace {

constinit ATOMIC_NOTIFIER_HEAD(restart_handler_list);

} // namespace

int register_restart_handler(notifier_block *nb)
{
	return atomic_notifier_chain_register(&restart_handler_list, nb);
}

int unregister_restart_handler(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_list, nb);
}

void do_kernel_restart(char *cmd)
{
	atomic_notifier_call_chain(&restart_handler_list, reboot_mode, cmd);
}

} // namespace zorka
