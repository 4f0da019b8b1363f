/*
 * Puts the running process into a known state and starts other programs in an equally known one.
 * reset_process_state raises what limits it can, and limits_problem, meant to be asked after it,
 * reports what stayed too low. Both runners build their argument and environment arrays, fork,
 * send the child through enter_clean_state into execve, and collect it with wait_for. run_tool
 * gathers the output through a pipe; run_installer lets the child write to the log descriptor,
 * usually one from open_log, and reads the end of it back with tail.
 */
#include "update_helper_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexmira::helper {

namespace {

const char *const SAFE_PATH = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Ignored signals and the blocked mask survive execve, so a child has to clear them itself before
// it starts a program.
void default_signals() {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &plain, nullptr); // SIGKILL, SIGSTOP and the C library's own refuse: no matter
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Raises the soft and hard limit to `wanted` (RLIM_INFINITY: none); where that is not allowed, the soft
// limit to the hard one.
void raise_limit(int resource, rlim_t wanted) {
    struct rlimit now {};
    if (::getrlimit(resource, &now) != 0)
        return;
    // RLIM_INFINITY is handled as a case of its own, above every number: above(RLIM_INFINITY,
    // 1024) is true, above(1024, RLIM_INFINITY) is false. A limit is therefore never lowered here.
    const auto above = [](rlim_t a, rlim_t b) { return a == RLIM_INFINITY ? b != RLIM_INFINITY : b != RLIM_INFINITY && a > b; };
    struct rlimit raised = now;
    if (above(wanted, raised.rlim_cur))
        raised.rlim_cur = wanted;
    if (above(wanted, raised.rlim_max))
        raised.rlim_max = wanted;
    if (raised.rlim_cur == now.rlim_cur && raised.rlim_max == now.rlim_max)
        return;
    // Raising the hard limit needs privilege. When the kernel refuses, the values read at the
    // start are taken again and only the soft limit moves, up to the old hard one, which any
    // process may do.
    if (::setrlimit(resource, &raised) != 0) {
        raised = now;
        raised.rlim_cur = now.rlim_max;
        ::setrlimit(resource, &raised);
    }
}

// The result points into the strings of `words`, so that vector must stay alive and unchanged
// until execve has used the pointers. The closing null is the end mark execve looks for.
std::vector<char *> pointers(std::vector<std::string> &words) {
    std::vector<char *> out;
    for (std::string &w : words)
        out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

// In a child between fork and exec: the known state of a new process (see run_installer).
void enter_clean_state(int out_fd, int err_fd) {
    default_signals();
    ::setsid();
    if (::chdir("/") != 0)
        ::_exit(127);
    ::umask(022);
    // Opened without O_CLOEXEC on purpose: should descriptor 0 be free, open returns 0 itself,
    // dup2(0, 0) changes nothing, and standard input must still survive the exec. For the others
    // dup2 clears the close-on-exec flag on the new number.
    const int null = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
        ::_exit(127);
    // Nothing else of the helper's is passed on (its descriptors are close-on-exec; this is the rest).
    ::close_range(3, ~0U, 0);
}

// One int carries three outcomes: 0 to 255 is an exit code, -1 means waitpid failed, and anything
// lower is a signal, so signal 9 gives -1 - 9 = -10. With SIGCHLD ignored the kernel would reap
// the child itself and waitpid would fail, which is one reason for reset_process_state to run
// first.
int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The last `lines` lines of the bytes from `offset` to the end of `fd`, at most `max_bytes`.
std::string tail(int fd, off_t offset, int lines, std::size_t max_bytes) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end <= offset)
        return {};
    // With offset 2000, end 10000 and max_bytes 4000 reading starts at 6000; with end 3000 it
    // starts at 2000, so nothing written before `offset` is ever shown. A first line cut by the
    // byte bound stays cut.
    const off_t from = std::max(offset, end - off_t(max_bytes));
    std::string text(std::size_t(end - from), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), from);
    text.resize(got > 0 ? std::size_t(got) : 0);
    std::size_t start = text.size();
    // The final newline closes the last line and must not count as a line break of its own. For
    // "a\nb\nc\n" and two lines the walk back stops behind the "a" line and gives "b\nc\n".
    if (start > 0 && text[start - 1] == '\n')
        --start;
    int seen = 0;
    while (start > 0 && !(text[start - 1] == '\n' && ++seen == lines))
        --start;
    return text.substr(start);
}

} // namespace

void reset_process_state() {
    // Must come before SIGPIPE is ignored, since it would set that signal back to its default too.
    default_signals();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    for (const int resource : {RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_AS, RLIMIT_DATA, RLIMIT_NPROC})
        raise_limit(resource, RLIM_INFINITY);
    raise_limit(RLIMIT_NOFILE, 1024);
}

std::string limits_problem() {
    const std::pair<int, const char *> needed[] = {{RLIMIT_FSIZE, "file size"}, {RLIMIT_CPU, "CPU time"}};
    for (const auto &[resource, name] : needed) {
        struct rlimit now {};
        // Only the soft limit counts, as it is the one the kernel enforces. A limit that cannot be
        // read is not reported.
        if (::getrlimit(resource, &now) == 0 && now.rlim_cur != RLIM_INFINITY)
            return std::string("The ") + name + " limit of this session (" + std::to_string(now.rlim_cur) +
                   ") could cut the install short and cannot be raised. Nothing was installed.";
    }
    return {};
}

bool plain_locale(const std::string &value) {
    if (value.empty() || value.size() > 64)
        return false;
    // Explicit ASCII ranges keep the answer independent of the current locale, which isalnum would
    // not.
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '@' || c == '-';
    });
}

std::vector<std::string> clean_environment(const std::vector<std::string> &extra) {
    std::vector<std::string> env{SAFE_PATH};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

int run_tool(const std::string &program, const std::vector<std::string> &arguments, std::string &output) {
    output.clear();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    // Opened before the fork so that a failure can skip it: `child` is then -1 and takes the same
    // way out as a failed fork.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = clean_environment({"LC_ALL=C"});
    // The arrays are built before the fork, which leaves the child nothing to allocate between
    // fork and exec.
    std::vector<char *> argv_p = pointers(argv);
    std::vector<char *> env_p = pointers(env);
    const pid_t child = null < 0 ? -1 : ::fork();
    if (child == 0) {
        enter_clean_state(pipe_fds[1], null);
        ::execve(program.c_str(), argv_p.data(), env_p.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    if (null >= 0)
        ::close(null);
    if (child < 0) {
        ::close(pipe_fds[0]);
        return -1;
    }
    char buffer[4096];
    // End of file comes only once every write end is closed, which is why the parent gave up its
    // own copy above.
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Output beyond 64 KiB is still read and thrown away, or the child would block on a full
        // pipe and never end. With 65000 bytes held and 4096 read, 536 are kept.
        if (output.size() < 65536)
            output.append(buffer, std::size_t(std::min<ssize_t>(got, ssize_t(65536 - output.size()))));
    }
    ::close(pipe_fds[0]);
    const int code = wait_for(child);
    return code < 0 ? -1 : code;
}

int run_installer(const std::string &program, const std::vector<std::string> &arguments,
                  const std::vector<std::string> &environment, int log_fd) {
    // The log may hold earlier runs; remembering its end here lets tail show this run only.
    const off_t start = ::lseek(log_fd, 0, SEEK_END);
    std::vector<std::string> argv{"apt-get"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment;
    std::vector<char *> argv_p = pointers(argv);
    std::vector<char *> env_p = pointers(env);
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "The package tool could not be started: %s\n", std::strerror(errno));
        return -1;
    }
    if (child == 0) {
        enter_clean_state(log_fd, log_fd);
        ::execve(program.c_str(), argv_p.data(), env_p.data());
        // Standard error is the log by now, so this text reaches the parent through tail. The
        // parent looks for it because exit code 127 alone could also come from the program itself.
        std::fprintf(stderr, "The package tool could not be started (%s): %s\n", program.c_str(),
                     std::strerror(errno));
        ::_exit(127);
    }
    const int code = wait_for(child);
    const std::string said = tail(log_fd, start, 20, 4000);
    if (!said.empty())
        std::fwrite(said.data(), 1, said.size(), stderr);
    if (code == 127 && said.find("The package tool could not be started") != std::string::npos)
        return -1;
    // Undoes the coding of wait_for: -10 is reported as signal 9.
    if (code < -1) {
        std::fprintf(stderr, "The package tool ended abnormally (signal %d).\n", -1 - code);
        return -1;
    }
    if (code < 0)
        std::fprintf(stderr, "The package tool was lost: %s\n", std::strerror(errno));
    return code;
}

int open_log(const std::string &path) {
    // Readable as well as writable because tail reads the log back through the same descriptor.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0640);
    if (fd < 0) {
        std::fprintf(stderr, "The install log %s could not be opened: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    struct stat st {};
    // The checks are made on the open descriptor, so they hold for the very file that is written
    // even if the path changes. fchmod is needed because the mode given to open applies to a new
    // file only and is narrowed by the umask.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::fchmod(fd, 0640) != 0) {
        ::close(fd);
        std::fprintf(stderr, "The install log %s is not a plain file of the administrator.\n", path.c_str());
        return -1;
    }
    return fd;
}

} // namespace vexmira::helper
