// Message-signalled interrupts, least form: the descriptor a line points
// at. MSI domains come with the PCI and platform-MSI work.
#pragma once

namespace zorka {

struct msi_desc {
	// The first interrupt number of the descriptor's range.
	unsigned int irq;
};

struct msi_msg {
	unsigned int address_lo;
	unsigned int address_hi;
	unsigned int data;
};

} // namespace zorka
