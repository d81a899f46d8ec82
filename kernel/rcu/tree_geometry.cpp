// The node tree's shape, computed from the CPU count at boot.
#include "rcu.h"

namespace zorka {

namespace {

int div_round_up(int a, int b) { return (a + b - 1) / b; }

// Level counts for a leaf fanout; false if the tree would not fit.
bool count_levels(unsigned int n, int leaf, rcu_geometry *g)
{
	int capacity[RCU_NUM_LVLS];
	capacity[0] = leaf;
	for (int i = 1; i < RCU_NUM_LVLS; i++)
		capacity[i] = capacity[i - 1] * RCU_FANOUT;
	if ((int)n > capacity[RCU_NUM_LVLS - 1])
		return false;
	int lvls = 1;
	while ((int)n > capacity[lvls - 1])
		lvls++;
	int total = 0;
	for (int i = 0; i < lvls; i++) {
		g->levelcnt[i] = div_round_up((int)n, capacity[lvls - 1 - i]);
		total += g->levelcnt[i];
	}
	if (total > RCU_NUM_NODES)
		return false;
	g->num_lvls = lvls;
	g->num_nodes = total;
	return true;
}

} // namespace

void rcu_compute_geometry(unsigned int n, int leaf, bool fanout_exact, rcu_geometry *g)
{
	*g = {};
	g->leaf_fanout = leaf;
	if (!(leaf == RCU_FANOUT_LEAF && n == RCU_BUILD_NR_CPUS))
		g->adjusted = true;
	if (leaf < 2 || leaf > RCU_FANOUT || !count_levels(n, leaf, g)) {
		g->rejected = leaf != RCU_FANOUT_LEAF;
		g->leaf_fanout = RCU_FANOUT_LEAF;
		// The build geometry always holds the build's CPU count.
		count_levels(n, RCU_FANOUT_LEAF, g);
	}
	leaf = g->leaf_fanout;

	// Children per node, from the leaves up.
	int cprv = (int)n;
	for (int i = g->num_lvls - 1; i >= 0; i--) {
		int ccur = g->levelcnt[i];
		if (fanout_exact)
			g->levelspread[i] = i == g->num_lvls - 1 ? leaf : RCU_FANOUT;
		else
			g->levelspread[i] = div_round_up(cprv, ccur);
		cprv = ccur;
	}

	int first[RCU_NUM_LVLS];
	for (int i = 0, idx = 0; i < g->num_lvls; i++) {
		first[i] = idx;
		idx += g->levelcnt[i];
	}
	int cpustride = 1;
	for (int i = g->num_lvls - 1; i >= 0; i--) {
		cpustride *= g->levelspread[i];
		for (int j = 0; j < g->levelcnt[i]; j++) {
			rcu_geometry::node *np = &g->nodes[first[i] + j];
			np->grplo = j * cpustride;
			np->grphi = (j + 1) * cpustride - 1;
			if (np->grphi >= (int)n)
				np->grphi = (int)n - 1;
			np->level = (u8)i;
			if (i == 0) {
				np->grpnum = 0;
				np->parent = -1;
			} else {
				np->grpnum = (u8)(j % g->levelspread[i - 1]);
				np->parent = first[i - 1] + j / g->levelspread[i - 1];
			}
		}
	}
}

} // namespace zorka
