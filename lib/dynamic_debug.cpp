// Dynamic debug: call-site tables, the query language that switches sites
// on and off, the control file's read and write, and the prefixed print.
#include <zorka/bug.h>
#include <zorka/ctype.h>
#include <zorka/dynamic_debug.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/kstrtox.h>
#include <zorka/mutex.h>
#include <zorka/parser.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/string_helpers.h>

#define pr_fmt_dd ""

#ifdef ZORKA_HOST
// A host program has no such section: both ends are then NULL.
#define ZORKA_SECTION_BOUND __attribute__((weak))
#else
#define ZORKA_SECTION_BOUND
#endif

extern "C" {
extern zorka::_ddebug __start___dyndbg[] ZORKA_SECTION_BOUND;
extern zorka::_ddebug __stop___dyndbg[] ZORKA_SECTION_BOUND;
}

namespace zorka {

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "dynamic_debug."

constinit int verbose;

} // namespace zorka

#include <zorka/moduleparam.h>

namespace zorka {

module_param(verbose, int, 0644);

namespace {

constinit DEFINE_MUTEX(dyndbg_tables_lock);
constinit LIST_HEAD(ddebug_tables);
constinit bool dyndbg_ready;

constexpr int MAXWORDS = 9;
constexpr size_t USER_BUF_PAGE = 4096;
constexpr int DDEBUG_STRING_SIZE = 1024;
constexpr int PREFIX_SIZE = 64;
constexpr size_t FLAG_BUF_SIZE = 7; // five letters, or "_"

constinit char ddebug_setup_string[DDEBUG_STRING_SIZE];

#define vpr_info(fmt, ...) do { if (verbose) pr_info(pr_fmt_dd fmt, ##__VA_ARGS__); } while (0)
#define v2pr_info(fmt, ...) do { if (verbose >= 2) pr_info(pr_fmt_dd fmt, ##__VA_ARGS__); } while (0)
#define dd_err(fmt, ...) pr_err(pr_fmt_dd fmt, ##__VA_ARGS__)

struct flag_opt {
	unsigned int flag;
	char opt_char;
};

constexpr flag_opt opt_array[] = {
	{ _DPRINTK_FLAGS_PRINT, 'p' },
	{ _DPRINTK_FLAGS_INCL_MODNAME, 'm' },
	{ _DPRINTK_FLAGS_INCL_FUNCNAME, 'f' },
	{ _DPRINTK_FLAGS_INCL_LINENO, 'l' },
	{ _DPRINTK_FLAGS_INCL_TID, 't' },
	{ _DPRINTK_FLAGS_NONE, '_' },
};

// The directory this file's path ends in, to show site files relative to
// the source root.
constexpr size_t source_root_len()
{
	constexpr char self[] = __FILE__;
	constexpr char rel[] = "lib/dynamic_debug.cpp";
	size_t n = sizeof(self) - 1, r = sizeof(rel) - 1;

	return n >= r ? n - r : 0;
}

const char *trim_prefix(const char *path)
{
	size_t skip = source_root_len();

	if (!skip || strncmp(path, __FILE__, skip))
		return path;
	return path + skip;
}

const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');

	return tail ? tail + 1 : path;
}

// The letters of the set flags, in table order, or "_".
char *ddebug_describe_flags(unsigned int flags, char *buf)
{
	char *p = buf;

	for (const auto &o : opt_array)
		if (flags & o.flag)
			*p++ = o.opt_char;
	if (p == buf)
		*p++ = '_';
	*p = '\0';
	return buf;
}

void vpr_info_dq(const ddebug_query *query, const char *msg)
{
	int fmtlen = 0;

	if (!verbose)
		return;
	if (query->format) {
		fmtlen = (int)strlen(query->format);
		while (fmtlen && query->format[fmtlen - 1] == '\n')
			fmtlen--;
	}
	pr_info(pr_fmt_dd "%s: func=\"%s\" file=\"%s\" module=\"%s\" format=\"%.*s\" lineno=%u-%u\n",
		msg, query->function ? query->function : "", query->filename ? query->filename : "",
		query->module ? query->module : "", fmtlen, query->format ? query->format : "",
		query->first_lineno, query->last_lineno);
}

bool match_file(const char *pattern, const char *filename)
{
	return match_wildcard(pattern, filename) || match_wildcard(pattern, kbasename(filename)) ||
	       match_wildcard(pattern, trim_prefix(filename));
}

// Applies `modifiers` to every matching site; returns the number matched.
int ddebug_change(const ddebug_query *query, const flag_settings *modifiers)
{
	ddebug_table *dt;
	int nfound = 0;
	char flagbuf[FLAG_BUF_SIZE];

	mutex_lock(&dyndbg_tables_lock);
	list_for_each_entry(dt, &ddebug_tables, link) {
		if (query->module && !match_wildcard(query->module, dt->mod_name))
			continue;
		for (unsigned int i = 0; i < dt->num_ddebugs; i++) {
			_ddebug *dp = &dt->ddebugs[i];
			unsigned int newflags;

			if (query->filename && !match_file(query->filename, dp->filename))
				continue;
			if (query->function && !match_wildcard(query->function, dp->function))
				continue;
			if (query->format) {
				if (*query->format == '^') {
					// Anchored: the format must begin with the rest.
					if (strncmp(dp->format, query->format + 1, strlen(query->format + 1)))
						continue;
				} else if (!strstr(dp->format, query->format)) {
					continue;
				}
			}
			if (query->first_lineno && dp->lineno < query->first_lineno)
				continue;
			if (query->last_lineno && dp->lineno > query->last_lineno)
				continue;

			nfound++;
			newflags = (dp->flags & modifiers->mask) | modifiers->flags;
			if (newflags == dp->flags)
				continue;
			if ((newflags ^ dp->flags) & _DPRINTK_FLAGS_PRINT) {
				if (newflags & _DPRINTK_FLAGS_PRINT)
					static_branch_enable(&dp->key.dd_key_true);
				else
					static_branch_disable(&dp->key.dd_key_true);
			}
			v2pr_info("changed %s:%d [%s]%s =%s\n", trim_prefix(dp->filename), dp->lineno,
				  dt->mod_name, dp->function, ddebug_describe_flags(newflags, flagbuf));
			dp->flags = newflags;
		}
	}
	mutex_unlock(&dyndbg_tables_lock);

	if (!nfound && verbose)
		pr_info(pr_fmt_dd "no matches for query\n");
	return nfound;
}

// Splits `buf` in place into at most `maxwords` words: white space
// separates them, quotes keep spaces in one, '#' outside quotes ends the
// query.
int ddebug_tokenize(char *buf, char *words[], int maxwords)
{
	int nwords = 0;

	while (*buf) {
		char *end;

		buf = skip_spaces(buf);
		if (!*buf || *buf == '#')
			break;
		if (*buf == '"' || *buf == '\'') {
			char quote = *buf++;

			for (end = buf; *end && *end != quote; end++)
				;
			if (!*end) {
				dd_err("unclosed quote: %s\n", buf);
				return -EINVAL;
			}
		} else {
			for (end = buf; *end && !isspace(*end) && *end != '#'; end++)
				;
		}
		if (nwords == maxwords) {
			dd_err("too many words, legal max <=%d\n", maxwords);
			return -EINVAL;
		}
		words[nwords++] = buf;
		if (*end == '#') {
			*end = '\0';
			break;
		}
		if (*end)
			*end++ = '\0';
		buf = end;
	}

	if (verbose) {
		pr_info(pr_fmt_dd "split into words:");
		for (int i = 0; i < nwords; i++)
			pr_cont(" \"%s\"", words[i]);
		pr_cont("\n");
	}
	return nwords;
}

int parse_lineno(const char *str, unsigned int *val)
{
	if (*str == '\0') {
		*val = 0;
		return 0;
	}
	if (kstrtouint(str, 10, val) < 0) {
		dd_err("bad line-number: %s\n", str);
		return -EINVAL;
	}
	return 0;
}

int parse_linerange(ddebug_query *query, char *first)
{
	char *last = strchr(first, '-');

	if (query->first_lineno || query->last_lineno) {
		dd_err("match-spec: line used 2x\n");
		return -EINVAL;
	}
	if (last)
		*last++ = '\0';
	if (parse_lineno(first, &query->first_lineno) < 0)
		return -EINVAL;
	if (last) {
		// "a-" is open-ended.
		if (!*last)
			query->last_lineno = ~0U;
		else if (parse_lineno(last, &query->last_lineno) < 0)
			return -EINVAL;
		if (query->last_lineno < query->first_lineno) {
			dd_err("last-line:%d < 1st-line:%d\n", query->last_lineno, query->first_lineno);
			return -EINVAL;
		}
	} else {
		query->last_lineno = query->first_lineno;
	}
	vpr_info("parsed line %d-%d\n", query->first_lineno, query->last_lineno);
	return 0;
}

int check_set(const char **dest, char *src, const char *name)
{
	int rc = 0;

	if (*dest) {
		rc = -EINVAL;
		dd_err("match-spec:%s val:%s overridden by %s\n", name, *dest, src);
	}
	*dest = src;
	return rc;
}

int ddebug_parse_query(char *words[], int nwords, ddebug_query *query, const char *modname)
{
	if (nwords % 2 != 0) {
		dd_err("expecting pairs of match-spec <value>\n");
		return -EINVAL;
	}
	for (int i = 0; i < nwords; i += 2) {
		char *keyword = words[i];
		char *arg = words[i + 1];
		int rc = 0;

		if (!strcmp(keyword, "func")) {
			rc = check_set(&query->function, arg, "func");
		} else if (!strcmp(keyword, "file")) {
			char *fline;

			if (check_set(&query->filename, arg, "file"))
				return -EINVAL;
			// A ":function" or ":line-range" tail.
			fline = strchr(arg, ':');
			if (!fline)
				continue;
			*fline++ = '\0';
			if (isalpha(*fline) || *fline == '*' || *fline == '?') {
				if (check_set(&query->function, fline, "func"))
					return -EINVAL;
			} else if (parse_linerange(query, fline)) {
				return -EINVAL;
			}
		} else if (!strcmp(keyword, "module")) {
			rc = check_set(&query->module, arg, "module");
		} else if (!strcmp(keyword, "format")) {
			string_unescape_inplace(arg, STR_UNESC_SPACE | STR_UNESC_OCTAL | STR_UNESC_SPECIAL);
			rc = check_set(&query->format, arg, "format");
		} else if (!strcmp(keyword, "line")) {
			if (parse_linerange(query, arg))
				return -EINVAL;
		} else {
			dd_err("unknown keyword \"%s\"\n", keyword);
			return -EINVAL;
		}
		if (rc)
			return rc;
	}
	if (!query->module && modname)
		query->module = modname;
	vpr_info_dq(query, "parsed");
	return 0;
}

int ddebug_parse_flags(const char *str, flag_settings *modifiers)
{
	char op;

	switch (*str) {
	case '+':
	case '-':
	case '=':
		op = *str++;
		break;
	default:
		dd_err("bad flag-op %c, at start of %s\n", *str, str);
		return -EINVAL;
	}
	vpr_info("op='%c'\n", op);

	for (; *str; ++str) {
		bool known = false;

		for (const auto &o : opt_array) {
			if (*str == o.opt_char) {
				modifiers->flags |= o.flag;
				known = true;
				break;
			}
		}
		if (!known) {
			dd_err("unknown flag '%c'\n", *str);
			return -EINVAL;
		}
	}
	vpr_info("flags=0x%x\n", modifiers->flags);

	switch (op) {
	case '=': // replace
		modifiers->mask = 0;
		break;
	case '+': // add
		modifiers->mask = ~0U;
		break;
	case '-': // remove
		modifiers->mask = ~modifiers->flags;
		modifiers->flags = 0;
		break;
	}
	vpr_info("*flagsp=0x%x *maskp=0x%x\n", modifiers->flags, modifiers->mask);
	return 0;
}

int ddebug_exec_query(char *query_string, const char *modname)
{
	flag_settings modifiers = {};
	ddebug_query query = {};
	char *words[MAXWORDS];
	int nwords, nfound;

	nwords = ddebug_tokenize(query_string, words, MAXWORDS);
	if (nwords <= 0) {
		dd_err("tokenize failed\n");
		return -EINVAL;
	}
	// The flags come last, so the rest are keyword-value pairs.
	if (ddebug_parse_flags(words[nwords - 1], &modifiers)) {
		dd_err("flags parse failed\n");
		return -EINVAL;
	}
	if (ddebug_parse_query(words, nwords - 1, &query, modname)) {
		dd_err("query parse failed\n");
		return -EINVAL;
	}
	nfound = ddebug_change(&query, &modifiers);
	vpr_info_dq(&query, nfound ? "applied" : "no-match");
	return nfound;
}

char *memdup_user_nul(user_ptr<const char> src, size_t len)
{
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);

	if (!p)
		return ERR_PTR<char>(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR<char>(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

} // namespace

int ddebug_exec_queries(char *query, const char *modname)
{
	char *split;
	int i, errs = 0, exitcode = 0, nfound = 0;

	for (i = 0; query; query = split) {
		int rc;

		split = strpbrk(query, ";\n");
		if (split)
			*split++ = '\0';
		query = skip_spaces(query);
		if (!*query || *query == '#')
			continue;

		vpr_info("query %d: \"%s\"\n", i, query);
		rc = ddebug_exec_query(query, modname);
		if (rc < 0) {
			errs++;
			exitcode = rc;
		} else {
			nfound += rc;
		}
		i++;
	}
	vpr_info("processed %d queries, with %d matches, %d errs\n", i, nfound, errs);
	return exitcode ? exitcode : nfound;
}

int dynamic_debug_exec_queries(const char *query, const char *modname)
{
	char *qry;
	int rc;

	if (!query) {
		pr_err("non-null query/command string expected\n");
		return -EINVAL;
	}
	qry = kstrndup(query, USER_BUF_PAGE, GFP_KERNEL);
	if (!qry)
		return -ENOMEM;
	rc = ddebug_exec_queries(qry, modname);
	kfree(qry);
	return rc;
}

ssize_t ddebug_proc_write(user_ptr<const char> ubuf, size_t len, loff_t *offp)
{
	char *tmpbuf;
	int ret;

	if (len == 0)
		return 0;
	if (len > USER_BUF_PAGE - 1) {
		pr_warn(pr_fmt_dd "expected <%d bytes into control\n", (int)USER_BUF_PAGE);
		return -E2BIG;
	}
	tmpbuf = memdup_user_nul(ubuf, len);
	if (IS_ERR(tmpbuf))
		return PTR_ERR(tmpbuf);
	vpr_info("read %d bytes from userspace\n", (int)len);

	ret = ddebug_exec_queries(tmpbuf, nullptr);
	kfree(tmpbuf);
	if (ret < 0)
		return ret;
	*offp += len;
	return (ssize_t)len;
}

namespace {

// The header's record.
constinit char header_token;

_ddebug *ddebug_iter_first(ddebug_iter *iter)
{
	if (list_empty(&ddebug_tables)) {
		iter->table = nullptr;
		return nullptr;
	}
	iter->table = list_first_entry(&ddebug_tables, ddebug_table, link);
	iter->idx = 0;
	return iter->table->num_ddebugs ? &iter->table->ddebugs[0] : nullptr;
}

_ddebug *ddebug_iter_next(ddebug_iter *iter)
{
	if (!iter->table)
		return nullptr;
	while (++iter->idx >= iter->table->num_ddebugs) {
		if (list_is_last(&iter->table->link, &ddebug_tables)) {
			iter->table = nullptr;
			return nullptr;
		}
		iter->table = list_next_entry(iter->table, link);
		iter->idx = (unsigned int)-1;
	}
	return &iter->table->ddebugs[iter->idx];
}

} // namespace

void *ddebug_proc_start(ddebug_iter *iter, loff_t *pos) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	_ddebug *dp;
	loff_t n = *pos;

	mutex_lock(&dyndbg_tables_lock);
	if (!n)
		return &header_token;
	dp = ddebug_iter_first(iter);
	// Tables without sites are skipped.
	if (!dp && iter->table)
		dp = ddebug_iter_next(iter);
	while (dp && --n > 0)
		dp = ddebug_iter_next(iter);
	return dp;
}

void *ddebug_proc_next(ddebug_iter *iter, void *p, loff_t *pos)
{
	_ddebug *dp;

	if (p == &header_token) {
		dp = ddebug_iter_first(iter);
		if (!dp && iter->table)
			dp = ddebug_iter_next(iter);
	} else {
		dp = ddebug_iter_next(iter);
	}
	++*pos;
	return dp;
}

void ddebug_proc_stop(ddebug_iter *) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	mutex_unlock(&dyndbg_tables_lock);
}

int ddebug_proc_show(seq_buf *m, ddebug_iter *iter, void *p)
{
	char flagsbuf[FLAG_BUF_SIZE];
	char escaped[4 * 256];

	if (p == &header_token) {
		seq_buf_puts(m, "# filename:lineno [module]function flags format\n");
		return 0;
	}

	_ddebug *dp = static_cast<_ddebug *>(p);
	size_t len = strlen(dp->format);

	seq_buf_printf(m, "%s:%u [%s]%s =%s \"", trim_prefix(dp->filename), dp->lineno,
		       iter->table->mod_name, dp->function, ddebug_describe_flags(dp->flags, flagsbuf));
	// Tab, return, newline and the quote as a backslash and three octal
	// digits; long formats go in pieces.
	for (size_t done = 0; done < len;) {
		size_t piece = min(len - done, (size_t)256);
		int n = string_escape_mem(dp->format + done, piece, escaped, sizeof(escaped),
					  STR_ESC_OCTAL, "\t\r\n\"");

		seq_buf_putmem(m, escaped, (unsigned int)n);
		done += piece;
	}
	seq_buf_puts(m, "\"\n");
	return 0;
}

int ddebug_add_module(_ddebug *tab, unsigned int n, const char *name)
{
	ddebug_table *dt = (ddebug_table *)kzalloc(sizeof(*dt), GFP_KERNEL);

	if (!dt) {
		pr_err(pr_fmt_dd "error adding module: %s\n", name);
		return -ENOMEM;
	}
	// The name and the sites live as long as the module: not copied.
	dt->mod_name = name;
	dt->num_ddebugs = n;
	dt->ddebugs = tab;

	mutex_lock(&dyndbg_tables_lock);
	list_add(&dt->link, &ddebug_tables);
	mutex_unlock(&dyndbg_tables_lock);

	v2pr_info("%3u debug prints in module %s\n", n, dt->mod_name);
	return 0;
}

int ddebug_remove_module(const char *mod_name)
{
	ddebug_table *dt, *nextdt;
	int ret = -ENOENT;

	mutex_lock(&dyndbg_tables_lock);
	list_for_each_entry_safe(dt, nextdt, &ddebug_tables, link) {
		if (dt->mod_name == mod_name) {
			list_del_init(&dt->link);
			kfree(dt);
			ret = 0;
			break;
		}
	}
	mutex_unlock(&dyndbg_tables_lock);
	if (!ret)
		v2pr_info("removing module \"%s\"\n", mod_name);
	return ret;
}

namespace {

// "dyndbg" executes its value ("+p" without one) for the module;
// a failed query does not fail the load.
int ddebug_dyndbg_param_cb(char *param, char *val, const char *modname, int on_err)
{
	char *sep = strchr(param, '.');

	if (sep) {
		// "module.dyndbg" on the boot line.
		*sep = '\0';
		modname = param;
		param = sep + 1;
	}
	if (strcmp(param, "dyndbg"))
		return on_err;
	ddebug_exec_queries(val ? val : (char *)"+p", modname);
	return 0;
}

int ddebug_dyndbg_boot_param_cb(char *param, char *val, const char *, void *)
{
	vpr_info("%s=\"%s\"\n", param, val ? val : "");
	return ddebug_dyndbg_param_cb(param, val, nullptr, 0);
}

int ddebug_setup_query(char *str)
{
	if (strlen(str) >= DDEBUG_STRING_SIZE) {
		pr_warn(pr_fmt_dd "ddebug boot param string too large\n");
		return 0;
	}
	strscpy(ddebug_setup_string, str, DDEBUG_STRING_SIZE);
	return 1;
}
__setup("ddebug_query=", ddebug_setup_query);

// Applied later, by the re-parse of the command line at start-up.
int dyndbg_setup(char *)
{
	return 1;
}
__setup("dyndbg=", dyndbg_setup);

} // namespace

int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *module)
{
	vpr_info("module: %s %s=\"%s\"\n", module, param, val ? val : "");
	return ddebug_dyndbg_param_cb(param, val, module, -ENOENT);
}

extern "C" int dynamic_debug_init()
{
	_ddebug *iter, *iter_mod_start;
	const char *modname;
	int ret, n = 0, entries = 0, modct = 0;

	if (&__start___dyndbg[0] == &__stop___dyndbg[0]) {
		pr_info(pr_fmt_dd "Ignore empty _ddebug table in a CONFIG_DYNAMIC_DEBUG_CORE build\n");
		dyndbg_ready = true;
		return 0;
	}

	// One table per run of sites of the same module.
	iter = iter_mod_start = __start___dyndbg;
	modname = iter->modname;
	for (; iter < __stop___dyndbg; iter++) {
		entries++;
		if (strcmp(modname, iter->modname)) {
			modct++;
			ret = ddebug_add_module(iter_mod_start, n, modname);
			if (ret)
				return ret;
			n = 0;
			modname = iter->modname;
			iter_mod_start = iter;
		}
		n++;
	}
	ret = ddebug_add_module(iter_mod_start, n, modname);
	if (ret)
		return ret;
	modct++;

	dyndbg_ready = true;
	vpr_info("%d prdebugs in %d modules, %d KiB in ddebug tables, %d kiB in __dyndbg section\n",
		 entries, modct, (int)((modct * sizeof(ddebug_table)) >> 10),
		 (int)((entries * sizeof(_ddebug)) >> 10));

	if (ddebug_setup_string[0] != '\0') {
		pr_warn(pr_fmt_dd "ddebug_query param name is deprecated, change it to dyndbg\n");
		ret = ddebug_exec_queries(ddebug_setup_string, nullptr);
		if (ret < 0)
			pr_warn(pr_fmt_dd "Invalid ddebug boot param %s\n", ddebug_setup_string);
		else
			pr_info(pr_fmt_dd "%d changes by ddebug_query\n", ret);
	}

	// "dyndbg" and "module.dyndbg" on the boot line, now that the sites
	// are known.
	if (saved_command_line) {
		char *cmdline = kstrdup(saved_command_line, GFP_KERNEL);

		if (!cmdline)
			return -ENOMEM;
		parse_args("dyndbg params", cmdline, nullptr, 0, 0, 0, nullptr,
			   ddebug_dyndbg_boot_param_cb);
		kfree(cmdline);
	}
	return 0;
}
early_initcall(dynamic_debug_init);

namespace {

// Connection point: the "control" files of the debug and proc file
// systems (mode 0644, reading through ddebug_proc_*, writing through
// ddebug_proc_write) are created here once those file systems exist.
extern "C" int dynamic_debug_init_control()
{
	if (!dyndbg_ready)
		return -ENODEV;
	return 0;
}
fs_initcall(dynamic_debug_init_control);

// The prefix a site's flags ask for: thread, module, function, line.
char *dynamic_emit_prefix(const _ddebug *desc, char *buf)
{
	int pos_after_tid, pos = 0;

	if (likely(!(desc->flags & _DPRINTK_FLAGS_INCL_ANY)))
		return buf;
	if (desc->flags & _DPRINTK_FLAGS_INCL_TID) {
		// Connection point: "<intr> " in interrupt context and the
		// task's pid come with interrupt accounting and tasks; until
		// then every message comes from the boot context, pid 0.
		pos += snprintf(buf + pos, PREFIX_SIZE - pos, "[%d] ", 0);
	}
	pos_after_tid = pos;
	if (desc->flags & _DPRINTK_FLAGS_INCL_MODNAME)
		pos += snprintf(buf + pos, pos < PREFIX_SIZE ? PREFIX_SIZE - pos : 0, "%s:", desc->modname);
	if (desc->flags & _DPRINTK_FLAGS_INCL_FUNCNAME)
		pos += snprintf(buf + pos, pos < PREFIX_SIZE ? PREFIX_SIZE - pos : 0, "%s:", desc->function);
	if (desc->flags & _DPRINTK_FLAGS_INCL_LINENO)
		pos += snprintf(buf + pos, pos < PREFIX_SIZE ? PREFIX_SIZE - pos : 0, "%d:", desc->lineno);
	if (pos - pos_after_tid)
		pos += snprintf(buf + pos, pos < PREFIX_SIZE ? PREFIX_SIZE - pos : 0, " ");
	if (pos >= PREFIX_SIZE)
		buf[PREFIX_SIZE - 1] = '\0';
	return buf;
}

} // namespace

void __dynamic_pr_debug(_ddebug *descriptor, const char *fmt, ...)
{
	char buf[PREFIX_SIZE] = "";
	va_format vaf;
	va_list args;

	BUG_ON(!descriptor);
	BUG_ON(!fmt);

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk(KERN_DEBUG "%s%pV", dynamic_emit_prefix(descriptor, buf), &vaf);
	va_end(args);
}

} // namespace zorka
