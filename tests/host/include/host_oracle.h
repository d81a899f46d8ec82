// Host tools as oracles: run a command, get its standard output, in a
// scratch directory that is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

class scratch_dir {
public:
	scratch_dir()
	{
		char tmpl[] = "/tmp/zorka-test-XXXXXX";
		const char *d = mkdtemp(tmpl);
		if (d)
			path_ = d;
	}
	~scratch_dir()
	{
		if (!path_.empty())
			(void)std::system(("rm -rf '" + path_ + "'").c_str());
	}
	bool ok() const { return !path_.empty(); }
	const std::string &path() const { return path_; }
	std::string file(const std::string &name) const { return path_ + "/" + name; }

	void write(const std::string &name, const std::string &bytes) const
	{
		std::ofstream f(file(name), std::ios::binary);
		f.write(bytes.data(), (std::streamsize)bytes.size());
	}
	std::string read(const std::string &name) const
	{
		std::ifstream f(file(name), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	}

private:
	std::string path_;
};

// Standard output of `cmd`; exit status into *status.
inline std::string run_command(const std::string &cmd, int *status)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p) {
		*status = -1;
		return out;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	*status = pclose(p);
	return out;
}
