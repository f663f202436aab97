#include "browser/Browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace vkr {
namespace browser {

namespace {

// Waits for the children it is given, polling, on a thread that runs only while some are
// left; stopped when the library is unloaded, so no thread outlives the code it runs.
class Reaper {
public:
    ~Reaper() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void add(pid_t pid) {
        std::lock_guard<std::mutex> guard(mutex);
        children.push_back(pid);
        if (running || stopping)
            return;
        if (thread.joinable())
            thread.join(); // it has ended: running is cleared just before it returns
        thread = std::thread([this] { run(); });
        running = true;
    }

private:
    static constexpr auto kPollInterval = std::chrono::milliseconds(50);

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            for (size_t i = 0; i < children.size();) {
                pid_t r = waitpid(children[i], nullptr, WNOHANG);
                // Gone, or reaped by someone else (ECHILD): done with it.
                if (r == children[i] || (r < 0 && errno != EINTR)) {
                    children[i] = children.back();
                    children.pop_back();
                } else {
                    ++i;
                }
            }
            if (children.empty() || stopping) {
                running = false;
                return;
            }
            wake.wait_for(lock, kPollInterval);
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<pid_t> children;
    std::thread thread;
    bool running = false;
    bool stopping = false;
};

Reaper& reaper() {
    static Reaper instance;
    return instance;
}

bool isHttpsAddress(const std::string& address) {
    static const std::string scheme = "https://";
    return address.size() > scheme.size() && address.compare(0, scheme.size(), scheme) == 0 &&
           address.find('\0') == std::string::npos;
}

} // namespace

pid_t openInBrowser(const std::string& address) {
    if (!isHttpsAddress(address))
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char program[] = "xdg-open";
    std::string argument = address;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    try {
        reaper().add(pid);
    } catch (...) {
        // No thread to reap it: the child ends as a zombie of the host, nothing worse.
    }
    return pid;
}

} // namespace browser
} // namespace vkr
