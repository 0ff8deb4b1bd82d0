#include "server/platform/jx_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

bool executable_file(const std::string &path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Only async-signal-safe calls from here until execve.
[[noreturn]] void child_fail(int report_fd, int error)
{
    ssize_t n = write(report_fd, &error, sizeof error);
    (void)n;
    _exit(127);
}

// Moves fd onto target; an fd of -1 opens /dev/null.
bool redirect(int fd, int target, int flags)
{
    if (fd < 0) {
        fd = open("/dev/null", flags);
        if (fd < 0)
            return false;
    }
    if (fd == target)
        return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

struct credentials {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
};

} // namespace

int jx_process_locate(const char *program, char *buffer, unsigned size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (!program || !*program)
        return 0;
    std::string found;
    if (std::strchr(program, '/')) {
        if (executable_file(program))
            found = program;
    } else {
        const char *path = std::getenv("PATH");
        std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string dir = list.substr(start, end - start);
            std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
            if (executable_file(candidate)) {
                found = candidate;
                break;
            }
            start = end + 1;
        }
    }
    // The child may change its directory before it runs the program.
    if (!found.empty() && found.front() != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return 0;
        found = std::string(cwd) + "/" + found;
    }
    if (found.empty() || found.size() + 1 > size)
        return 0;
    std::memcpy(buffer, found.c_str(), found.size() + 1);
    return 1;
}

pid_t jx_process_create(const jx_process_spec *launch, int *error)
{
    int dummy = 0;
    if (!error)
        error = &dummy;
    *error = 0;
    if (!launch || !launch->program || !launch->argv || !launch->argv[0]) {
        *error = EINVAL;
        return -1;
    }
    const bool own_workdir = launch->workdir && *launch->workdir;
    char path[4096] = "";
    // A program in a checked directory runs by its name there, relative to
    // the working directory when that is the directory.
    std::string in_dir;
    if (launch->exec_dir >= 0) {
        if (std::strchr(launch->program, '/') || !*launch->program) {
            *error = EINVAL;
            return -1;
        }
        in_dir = own_workdir ? launch->program : std::string("./") + launch->program;
    } else if (launch->exec_fd < 0 && !jx_process_locate(launch->program, path, sizeof path)) {
        *error = ENOENT;
        return -1;
    }
    credentials cred;
    if (geteuid() == 0 && launch->username && *launch->username) {
        passwd *pw = getpwnam(launch->username);
        if (!pw) {
            *error = ESRCH;
            return -1;
        }
        cred.change = true;
        cred.uid = pw->pw_uid;
        cred.gid = pw->pw_gid;
        cred.name = launch->username;
        if (launch->groupname && *launch->groupname) {
            group *gr = getgrnam(launch->groupname);
            if (!gr) {
                *error = ESRCH;
                return -1;
            }
            cred.gid = gr->gr_gid;
        }
    }
    static const char *const kNoEnvironment[] = {nullptr};
    const char *const *envp = launch->envp ? launch->envp : kNoEnvironment;

    // The child reports a failure before execve through this pipe; a
    // successful execve closes it without a word.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        return -1;
    }
    if (launch->admit_fd && (!launch->admit_fd(launch->admit_owner, report[0]) ||
                             !launch->admit_fd(launch->admit_owner, report[1]))) {
        close(report[0]);
        close(report[1]);
        *error = EMFILE;
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        *error = errno;
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // The daemon's handlers and blocked signals must not reach the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                signal(sig, SIG_DFL);
        close(report[0]);
        int wr = report[1];
        // Keep the report pipe above the standard streams.
        if (wr <= 2) {
            int moved = fcntl(wr, F_DUPFD_CLOEXEC, 3);
            if (moved < 0)
                child_fail(wr, errno);
            wr = moved;
        }
        // The program's descriptor and its directory's are lifted above
        // every number the moves below write to, then go right above the
        // report pipe.
        auto lift_high = [&](int fd) {
            int lifted = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, wr + 3);
            if (fd >= 0 && lifted < 0)
                child_fail(wr, errno);
            return lifted;
        };
        int program = lift_high(launch->exec_fd), dir = lift_high(launch->exec_dir);
        int in = launch->in_fd, out = launch->out_fd, err = launch->err_fd;
        // Streams given as low numbers could be overwritten by the dup2s.
        auto lift = [&](int &fd) {
            if (fd >= 0 && fd <= 2) {
                int moved = fcntl(fd, F_DUPFD, 3);
                if (moved < 0)
                    child_fail(wr, errno);
                fd = moved;
            }
        };
        lift(in);
        lift(out);
        lift(err);
        if (!redirect(in, 0, O_RDONLY) || !redirect(out, 1, O_WRONLY) || !redirect(err, 2, O_WRONLY))
            child_fail(wr, errno ? errno : EBADF);
        int next = wr + 1;
        auto place = [&](int &fd, int flags) {
            if (fd < 0)
                return;
            if (dup3(fd, next, flags) < 0)
                child_fail(wr, errno);
            fd = next++;
        };
        place(program, O_CLOEXEC);
        place(dir, O_CLOEXEC);
        // Sockets and files of the daemon stay with the daemon.
        if (wr > 3)
            close_range(3, static_cast<unsigned>(wr) - 1, 0);
        close_range(static_cast<unsigned>(next), ~0U, 0);
        if (own_workdir ? chdir(launch->workdir) != 0 : dir >= 0 && fchdir(dir) != 0)
            child_fail(wr, errno);
        if (cred.change) {
            if (launch->streams_to_user)
                for (int fd = 0; fd <= 2; ++fd) {
                    struct stat st {
                    };
                    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchown(fd, cred.uid, cred.gid) != 0)
                        child_fail(wr, errno);
                }
            // Group first: after setuid the rights to change it are gone.
            if (setgroups(0, nullptr) != 0 || setgid(cred.gid) != 0 || setuid(cred.uid) != 0)
                child_fail(wr, errno);
            if (cred.uid != 0 && setuid(0) == 0)
                child_fail(wr, EPERM);
        }
        char *const *args = const_cast<char *const *>(launch->argv);
        char *const *env = const_cast<char *const *>(envp);
        if (program >= 0) {
            execveat(program, "", args, env, AT_EMPTY_PATH);
            // ENOENT: a script, whose interpreter cannot open the closed
            // descriptor; it runs by its name in its directory.
            if (errno != ENOENT || dir < 0)
                child_fail(wr, errno);
        }
        if (dir >= 0) {
            // Beside a working directory of its own, the interpreter opens
            // the script through the directory's descriptor: kept open.
            if (own_workdir && fcntl(dir, F_SETFD, 0) != 0)
                child_fail(wr, errno);
            execveat(own_workdir ? dir : AT_FDCWD, in_dir.c_str(), args, env, AT_SYMLINK_NOFOLLOW);
        } else
            execve(path, args, env);
        child_fail(wr, errno);
    }
    close(report[1]);
    int child_error = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *error = child_error ? child_error : ECHILD;
        return -1;
    }
    return pid;
}

jx_process_state jx_process_status(pid_t pid, int *code)
{
    int dummy = 0;
    if (!code)
        code = &dummy;
    *code = 0;
    if (pid <= 0)
        return JX_PROCESS_UNKNOWN;
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return JX_PROCESS_RUNNING;
    if (rc < 0)
        return JX_PROCESS_UNKNOWN;
    if (WIFEXITED(status)) {
        *code = WEXITSTATUS(status);
        return JX_PROCESS_EXITED;
    }
    if (WIFSIGNALED(status)) {
        *code = WTERMSIG(status);
        return JX_PROCESS_SIGNALLED;
    }
    return JX_PROCESS_UNKNOWN;
}

int jx_process_kill(pid_t pid, int signal)
{
    if (pid <= 0)
        return -1;
    return kill(pid, signal) == 0 ? 0 : -1;
}

jx_process_state jx_process_wait(pid_t pid, int *code)
{
    int dummy = 0;
    if (!code)
        code = &dummy;
    *code = 0;
    if (pid <= 0)
        return JX_PROCESS_UNKNOWN;
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return JX_PROCESS_UNKNOWN;
    if (WIFEXITED(status)) {
        *code = WEXITSTATUS(status);
        return JX_PROCESS_EXITED;
    }
    if (WIFSIGNALED(status)) {
        *code = WTERMSIG(status);
        return JX_PROCESS_SIGNALLED;
    }
    return JX_PROCESS_UNKNOWN;
}

jx_process_state jx_process_end(pid_t pid, int grace_seconds, bool whole_group)
{
    if (pid <= 0)
        return JX_PROCESS_UNKNOWN;
    int code = 0;
    jx_process_state state = jx_process_status(pid, &code);
    // A group outlives its leader as long as one of its processes runs.
    const auto group_empty = [&] { return !whole_group || (kill(-pid, 0) != 0 && errno == ESRCH); };
    if (state != JX_PROCESS_RUNNING && group_empty())
        return state;
    const pid_t target = whole_group ? -pid : pid;
    kill(target, SIGTERM);
    // Checked every 50 ms, so a program that obeys at once costs no second.
    for (int i = 0; i < grace_seconds * 20; ++i) {
        // The kernel's alarm signal may cut the sleep short: sleep it out.
        timespec rest{0, 50 * 1000 * 1000};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        if (state == JX_PROCESS_RUNNING)
            state = jx_process_status(pid, &code);
        if (state != JX_PROCESS_RUNNING && group_empty())
            return state;
    }
    kill(target, SIGKILL);
    return state == JX_PROCESS_RUNNING ? jx_process_wait(pid, &code) : state;
}
