// Early cpio lookup over archives made by GNU cpio -H newc at run time.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "host_test.h"

#include <zorka/ktest_case.h>
#include <zorka/printk.h>

#include "earlycpio_cases.h"
#include "host_oracle.h"
#include "test_seed.h"

namespace {

// A tree of files with random contents (sizes around the 4-byte padding),
// a directory and a symbolic link, archived by cpio.
struct archive {
	scratch_dir dir;
	std::map<std::string, std::string> files;
	std::string bytes;

	explicit archive(uint64_t seed)
	{
		std::mt19937_64 rng(seed);
		EXPECT_EQ(std::system(("mkdir -p " + dir.file("t/kernel/firmware/sub")).c_str()), 0);
		for (int i = 0; i < 12; i++) {
			std::string name = "kernel/firmware/" + std::string(i % 3 ? "" : "sub/") + "f" + std::to_string(i);
			std::string data(i < 8 ? (size_t)i : rng() % 3000, '\0');
			for (auto &c : data)
				c = (char)rng();
			files[name] = data;
			dir.write("t/" + name, data);
		}
		EXPECT_EQ(std::system(("ln -s f1 " + dir.file("t/kernel/firmware/link")).c_str()), 0);
		int status;
		run_command("cd " + dir.file("t") + " && find . -path ./. -o -print | sed 's,^\\./,,' | LC_ALL=C sort | "
			    "cpio --quiet -o -H newc > ../a.cpio", &status);
		EXPECT_EQ(status, 0);
		bytes = dir.read("a.cpio");
	}
};

} // namespace

TEST(earlycpio, finds_every_file_of_a_cpio_archive)
{
	archive a(zorka_test_seed(0xc810));
	ASSERT_GT(a.bytes.size(), 110U);
	for (const auto &[name, data] : a.files) {
		zorka::cpio_data cd = zorka::find_cpio_data(name.c_str(), a.bytes.data(), a.bytes.size(), nullptr);
		ASSERT_TRUE(cd.data != nullptr) << name;
		EXPECT_EQ(std::string((const char *)cd.data, cd.size), data) << name;
		EXPECT_STREQ(cd.name, "");
	}

	// Walking with the next offset lists each file under the prefix once,
	// never the directory or the link.
	std::map<std::string, std::string> seen;
	long off = 0, next;
	for (;;) {
		zorka::cpio_data cd = zorka::find_cpio_data("kernel/firmware/", a.bytes.data() + off,
							    a.bytes.size() - off, &next);
		if (!cd.data)
			break;
		seen["kernel/firmware/" + std::string(cd.name)] = std::string((const char *)cd.data, cd.size);
		off += next;
	}
	EXPECT_EQ(seen, a.files);
}

// Every truncation of the archive, copied to a heap block of exactly that
// size: nothing is read past the end, and whatever is found lies inside.
TEST(earlycpio, truncated_archives_are_rejected_safely)
{
	archive a(zorka_test_seed(0xc811));
	const std::string last = a.files.rbegin()->first;
	for (size_t cut = 0; cut < a.bytes.size(); cut += cut < 4096 ? 1 : 7) {
		std::unique_ptr<char[]> buf(new char[cut ? cut : 1]);
		memcpy(buf.get(), a.bytes.data(), cut);
		for (const auto &[name, data] : a.files) {
			zorka::cpio_data cd = zorka::find_cpio_data(name.c_str(), buf.get(), cut, nullptr);
			if (!cd.data)
				continue;
			ASSERT_LE((const char *)cd.data + cd.size, buf.get() + cut) << name << " cut " << cut;
			ASSERT_EQ(std::string((const char *)cd.data, cd.size), data) << name << " cut " << cut;
		}
	}
}

TEST(earlycpio, long_remainder_is_truncated_with_a_warning)
{
	alignas(4) static char buf[512];
	size_t len = 0;
	earlycpio_cases::add_entry(buf, &len, "070701", 0100644, "fw/a-rather-long-file-name.bin", "z", 1);
	zorka_test::klog_clear();
	zorka::cpio_data cd = zorka::find_cpio_data("fw/", buf, len, nullptr);
	ASSERT_TRUE(cd.data != nullptr);
	EXPECT_STREQ(cd.name, "a-rather-long-fil"); // 17 characters and the NUL
	EXPECT_EQ(zorka_test::klog(),
		  "File fw/a-rather-long-file-name.bin exceeding MAX_CPIO_FILE_NAME [18]\n");
}
