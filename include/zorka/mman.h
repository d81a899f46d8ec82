// Committed-memory accounting: the pages private writable mappings may come
// to need, checked against the overcommit policy before they are charged.
#pragma once

#include <zorka/percpu_counter.h>
#include <zorka/types.h>

namespace zorka {

constexpr int OVERCOMMIT_GUESS = 0;
constexpr int OVERCOMMIT_ALWAYS = 1;
constexpr int OVERCOMMIT_NEVER = 2;

struct mm_struct;

extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern percpu_counter vm_committed_as;
extern s32 vm_committed_as_batch;
// Pages of swap; none until swap exists.
extern unsigned long total_swap_pages;

// The strict policy's limit in pages.
unsigned long vm_commit_limit();
// The exact committed pages (at least 0).
unsigned long vm_memory_committed();
// Charges `pages`; 0, or -ENOMEM (and no charge) when the policy refuses.
// `mm` is the charging address space, if any; its total mapped pages
// (`total_vm`) limit the user reserve.
[[nodiscard]] int __vm_enough_memory(mm_struct *mm, long pages, bool cap_sys_admin,
				     unsigned long mm_total_vm = 0);
inline void vm_unacct_memory(long pages) { percpu_counter_add_batch(&vm_committed_as, -pages, vm_committed_as_batch); }
void mm_compute_batch(int overcommit_policy);
void sync_overcommit_as();
// The settings' write paths (the sysctl handlers call these once they
// have parsed a value).
int overcommit_policy_set(int policy);
void overcommit_ratio_set(int ratio);
void overcommit_kbytes_set(unsigned long kbytes);

} // namespace zorka
