// A reference model of an XArray (a std::map of aligned extents) and a
// checker that walks the whole tree and compares it with the model.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include <zorka/xarray.h>

// Fixed default seed; ZORKA_TEST_SEED overrides it.
inline unsigned long test_seed()
{
	const char *s = std::getenv("ZORKA_TEST_SEED");
	return s ? std::strtoul(s, nullptr, 0) : 20240611;
}

struct xa_extent {
	unsigned int order;
	void *entry; // XA_ZERO_ENTRY for a reserved index
	unsigned int marks;
};

struct xa_model {
	std::map<unsigned long, xa_extent> extents; // by first index
	using iter = std::map<unsigned long, xa_extent>::iterator;

	static unsigned long last_of(unsigned long start, unsigned int order)
	{
		return order >= 64 ? ~0UL : start + ((1UL << order) - 1);
	}

	bool covers(iter it, unsigned long index) const
	{
		return index >= it->first && index <= last_of(it->first, it->second.order);
	}

	iter containing(unsigned long index)
	{
		auto it = extents.upper_bound(index);
		if (it == extents.begin())
			return extents.end();
		--it;
		return covers(it, index) ? it : extents.end();
	}

	static void *visible(void *entry) { return zorka::xa_is_zero(entry) ? nullptr : entry; }

	void *load(unsigned long index)
	{
		auto it = containing(index);
		return it == extents.end() ? nullptr : visible(it->second.entry);
	}

	int order(unsigned long index)
	{
		auto it = containing(index);
		return it == extents.end() ? 0 : (int)it->second.order;
	}

	bool get_mark(unsigned long index, zorka::xa_mark_t mark)
	{
		auto it = containing(index);
		return it != extents.end() && (it->second.marks >> mark & 1);
	}

	void set_mark(unsigned long index, zorka::xa_mark_t mark)
	{
		auto it = containing(index);
		if (it != extents.end())
			it->second.marks |= 1U << mark;
	}

	void clear_mark(unsigned long index, zorka::xa_mark_t mark)
	{
		auto it = containing(index);
		if (it != extents.end())
			it->second.marks &= ~(1U << mark);
	}

	void *store(unsigned long index, void *entry)
	{
		auto it = containing(index);
		if (it == extents.end()) {
			if (entry)
				extents[index] = {0, entry, 0};
			return nullptr;
		}
		void *old = it->second.entry;
		if (entry)
			it->second.entry = entry;
		else
			extents.erase(it);
		return visible(old);
	}

	void *erase(unsigned long index) { return store(index, nullptr); }

	int insert(unsigned long index, void *entry)
	{
		if (containing(index) != extents.end())
			return -EBUSY;
		extents[index] = {0, entry ? entry : XA_ZERO_ENTRY, 0};
		return 0;
	}

	void *cmpxchg(unsigned long index, void *old, void *entry)
	{
		auto it = containing(index);
		void *curr = it == extents.end() ? nullptr : it->second.entry;
		if (curr == old)
			store(index, entry);
		return visible(curr);
	}

	// One aligned block: a bigger extent around it takes the new entry;
	// otherwise the block replaces whatever lies inside, keeping its marks.
	void store_block(unsigned long start, unsigned int order, void *entry)
	{
		auto it = containing(start);
		if (it != extents.end() && it->second.order > order) {
			if (entry)
				it->second.entry = entry;
			else
				extents.erase(it);
			return;
		}
		unsigned long last = last_of(start, order);
		unsigned int marks = 0;
		for (it = extents.lower_bound(start); it != extents.end() && it->first <= last;) {
			marks |= it->second.marks;
			it = extents.erase(it);
		}
		if (entry)
			extents[start] = {order, entry, marks};
	}

	void store_range(unsigned long first, unsigned long last, void *entry)
	{
		for (unsigned long index = first;;) {
			unsigned int align = index ? __builtin_ctzl(index) : 64;
			unsigned long span = last - index;
			unsigned int fit = span == ~0UL ? 64 : 63 - __builtin_clzl(span + 1);
			unsigned int order = align < fit ? align : fit;
			store_block(index, order, entry);
			if (order == 64 || last - index < (1UL << order))
				break;
			index += 1UL << order;
		}
	}

	bool matches(iter it, zorka::xa_mark_t filter)
	{
		if (zorka::xa_is_zero(it->second.entry))
			return false;
		return filter >= zorka::XA_MAX_MARKS || (it->second.marks >> filter & 1);
	}

	// The first extent reaching into [start, max] that passes the filter.
	iter find(unsigned long start, unsigned long max, zorka::xa_mark_t filter)
	{
		auto it = containing(start);
		if (it == extents.end())
			it = extents.lower_bound(start);
		for (; it != extents.end() && it->first <= max; ++it)
			if (matches(it, filter))
				return it;
		return extents.end();
	}

	iter find_after(iter prev, unsigned long max, zorka::xa_mark_t filter)
	{
		for (auto it = std::next(prev); it != extents.end() && it->first <= max; ++it)
			if (matches(it, filter))
				return it;
		return extents.end();
	}

	std::vector<void *> extract(unsigned long start, unsigned long max, unsigned int n,
				    zorka::xa_mark_t filter)
	{
		std::vector<void *> out;
		for (auto it = find(start, max, filter); it != extents.end() && out.size() < n;
		     it = find_after(it, max, filter))
			out.push_back(it->second.entry);
		return out;
	}

	// Lowest index in [min, max] no extent covers (~0UL if none).
	unsigned long lowest_free(unsigned long min, unsigned long max, bool zero_busy)
	{
		for (unsigned long i = min; i <= max; i++) {
			auto it = containing(i);
			if (it == extents.end() && !(zero_busy && i == 0))
				return i;
			if (it != extents.end())
				i = last_of(it->first, it->second.order);
			if (i == ~0UL)
				break;
		}
		return ~0UL;
	}
};

// Walks the tree: parent links, offsets, shifts, counts, siblings, marks
// (a node's bit is set iff something below carries the mark; in an
// allocating array mark 0 is set exactly on the free slots) and the
// array's summary bits, and compares every entry with the model. With
// `strict`, no node may be empty and the tree is as low as it can be.
class xa_checker {
public:
	xa_checker(const zorka::xarray *xa, xa_model &model, bool strict)
		: xa_(xa), model_(model), strict_(strict),
		  track_free_(xa->xa_flags & zorka::XA_FLAGS_TRACK_FREE),
		  zero_busy_(xa->xa_flags & zorka::XA_FLAGS_ZERO_BUSY) {}

	void check()
	{
		using namespace zorka;
		void *head = xa_->xa_head;
		unsigned int summary = 0;

		if (!head) {
			ASSERT_TRUE(model_.extents.empty());
		} else if (!xa_is_node(head)) {
			ASSERT_EQ(model_.extents.size(), 1u);
			auto &e = *model_.extents.begin();
			ASSERT_EQ(e.first, 0UL);
			ASSERT_EQ(e.second.order, 0u);
			ASSERT_EQ(e.second.entry, head);
			summary = e.second.marks;
		} else {
			xa_node *top = xa_to_node(head);
			ASSERT_EQ(top->parent, nullptr);
			ASSERT_NO_FATAL_FAILURE(summary = walk(top, top->shift, 0));
			ASSERT_EQ(seen_, model_.extents.size()) << "entries missing from the tree";
			if (strict_)
				ASSERT_EQ(top->shift, lowest_height()) << "tree taller than needed";
		}

		for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
			bool want = summary >> mark & 1;
			if (track_free_ && mark == XA_FREE_MARK && !xa_is_node(head))
				want = !head && !(xa_->xa_flags & XA_FLAGS_ZERO_BUSY);
			ASSERT_EQ(xa_marked(xa_, mark), want) << "summary bit of mark " << mark;
		}
	}

private:
	unsigned int lowest_height()
	{
		unsigned int need = 0;
		unsigned long hi = 0;
		for (auto &[start, e] : model_.extents) {
			if (e.order)
				need = std::max(need, e.order - e.order % zorka::XA_CHUNK_SHIFT);
			hi = std::max(hi, xa_model::last_of(start, e.order));
		}
		unsigned int shift = 0;
		while (shift < 60 && (hi >> shift) > zorka::XA_CHUNK_MASK)
			shift += zorka::XA_CHUNK_SHIFT;
		return std::max(need, shift);
	}

	// Returns the marks present below the node.
	unsigned int walk(zorka::xa_node *node, unsigned int shift, unsigned long base)
	{
		using namespace zorka;
		EXPECT_EQ(node->shift, shift);
		EXPECT_EQ(node->array, xa_);
		unsigned int count = 0, values = 0, below = 0;

		for (unsigned int k = 0; k < XA_CHUNK_SIZE; k++) {
			void *e = node->slots[k];
			unsigned long index = base + ((unsigned long)k << shift);
			unsigned int slot_marks = 0;
			for (xa_mark_t m = 0; m <= XA_MARK_MAX; m++)
				slot_marks |= (unsigned int)((node->marks[m][0] >> k) & 1) << m;
			unsigned int want_marks = 0;

			if (!e) {
				if (track_free_)
					want_marks = 1U << XA_FREE_MARK;
			} else if (index == 0 && xa_is_zero(e) && zero_busy_ && !model_.extents.count(0)) {
				// The zero entry an index-0-busy array keeps at 0 once it has nodes.
				count++;
			} else if (xa_is_sibling(e)) {
				unsigned long canon = xa_to_sibling(e);
				EXPECT_LT(canon, k);
				for (unsigned long j = canon + 1; j < k; j++)
					EXPECT_EQ(node->slots[j], e) << "sibling run broken at " << j;
				count++;
				values += xa_is_value(node->slots[canon]);
			} else if (xa_is_node(e) && shift) {
				xa_node *child = xa_to_node(e);
				EXPECT_EQ(child->parent, node);
				EXPECT_EQ(child->offset, k);
				if (strict_)
					EXPECT_GT(child->count, 0) << "empty node left in the tree";
				want_marks = walk(child, shift - XA_CHUNK_SHIFT, index);
				count++;
			} else {
				EXPECT_FALSE(xa_is_retry(e) || xa_is_node(e)) << "stray internal entry at " << index;
				unsigned int sibs = 0;
				while (k + sibs + 1 < XA_CHUNK_SIZE && node->slots[k + sibs + 1] == xa_mk_sibling(k))
					sibs++;
				unsigned int group = sibs + 1;
				EXPECT_EQ(group & (group - 1), 0u) << "group of " << group << " at " << index;
				EXPECT_EQ(k % group, 0u);
				unsigned int order = shift + __builtin_ctz(group);
				auto it = model_.extents.find(index);
				if (it == model_.extents.end()) {
					ADD_FAILURE() << "unexpected entry " << e << " at " << index;
				} else {
					EXPECT_EQ(it->second.order, order) << "at " << index;
					EXPECT_EQ(it->second.entry, e) << "at " << index;
					want_marks = track_free_ ? 0 : it->second.marks;
				}
				seen_++;
				count++;
				values += xa_is_value(e);
			}
			EXPECT_EQ(slot_marks, want_marks) << "marks of slot " << k << " at " << index
							  << " (shift " << shift << ")";
			below |= slot_marks;
		}
		EXPECT_EQ(node->count, count) << "count of node at " << base << " shift " << shift;
		EXPECT_EQ(node->nr_values, values) << "nr_values of node at " << base;
		return below;
	}

	const zorka::xarray *xa_;
	xa_model &model_;
	bool strict_;
	bool track_free_;
	bool zero_busy_;
	size_t seen_ = 0;
};

inline void check_xarray(const zorka::xarray *xa, xa_model &model, bool strict)
{
	xa_checker checker(xa, model, strict);
	checker.check();
	ASSERT_FALSE(::testing::Test::HasFailure());
}
