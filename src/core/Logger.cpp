#include "core/Logger.h"

#include <sched.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "core/VKRException.h"

namespace vkr {

namespace {

constexpr std::size_t queueCapacity = 200;

// Serialises setInstance and close; logMessage never takes it.
std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

} // namespace

std::atomic<Logger*> Logger::inst{nullptr};
std::shared_ptr<Logger> Logger::instHandle;
std::atomic<bool> Logger::isNotClosed{true};
std::atomic<bool> Logger::isThreadRunning{false};
std::atomic<int> Logger::activeCallers{0};

Logger::Logger() : queue(queueCapacity), level(3) {}

Logger::Logger(logging::Level l) : queue(queueCapacity), level(l) {}

Logger::~Logger() {
    std::string* text = nullptr;
    while (queue.pop(text))
        delete text;
}

void Logger::startThread() {
    std::shared_ptr<Logger> self = instHandle;
    if (self.get() != this)
        throw VKRException("Logger: Not initialized.");
    std::thread([self]() mutable {
        try {
            self->worker();
        } catch (...) {
            // A failing sink must not take the process down.
        }
        self.reset();
        isThreadRunning.store(false);
    }).detach();
}

bool Logger::drain() {
    bool wrote = false;
    std::string* text = nullptr;
    while (queue.pop(text)) {
        std::unique_ptr<std::string> owned(text);
        wrote = true;
        try {
            writeMessage(owned.get());
        } catch (...) {
            // A text the sink refuses is dropped; the others are still written.
        }
    }
    return wrote;
}

void Logger::worker() {
    for (;;) {
        if (drain())
            continue;
        if (!isNotClosed.load())
            break;
        sched_yield();
    }
    // Closed: close cleared the instance before the flag, so no new logMessage call can
    // reach this logger. Texts pushed by calls still in progress are written too.
    while (activeCallers.load() != 0) {
        drain();
        sched_yield();
    }
    drain();
}

void Logger::setInstance(Logger* logger) {
    if (!logger)
        throw InvalidArgumentException("Logger: Instance is null.");
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (inst.load())
        throw VKRException("Logger: Instance already set.");
    instHandle.reset(logger);
    inst.store(logger);
    // The worker of an earlier instance ends after it has written its last text.
    bool expected = false;
    while (!isThreadRunning.compare_exchange_weak(expected, true)) {
        expected = false;
        sched_yield();
    }
    isNotClosed.store(true);
    try {
        logger->startThread();
    } catch (...) {
        inst.store(nullptr);
        instHandle.reset();
        isThreadRunning.store(false);
        throw;
    }
}

Logger* Logger::getInstance() {
    Logger* l = inst.load();
    if (!l)
        throw VKRException("Logger: Not initialized.");
    return l;
}

bool Logger::isInstanceSet() { return inst.load() != nullptr; }

void Logger::close() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (!inst.load())
        return;
    // Order matters: once the worker sees the flag cleared, no caller can find the instance.
    inst.store(nullptr);
    isNotClosed.store(false);
    instHandle.reset();
}

void Logger::logMessage(logging::Level messageLevel, const std::string& message) {
    struct CallerGuard {
        CallerGuard() { activeCallers.fetch_add(1); }
        ~CallerGuard() { activeCallers.fetch_sub(1); }
    } guard;
    Logger* l = inst.load();
    if (!l)
        return;
    const logging::Level current = l->level.load();
    if (current != 0 && messageLevel <= current)
        l->acceptMessage(message);
}

std::string Logger::nowTime() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::time_t seconds = tv.tv_sec;
    std::tm local{};
    localtime_r(&seconds, &local);
    // "%X" is eight characters in the C locale but longer in others ("11:52:04 PM"):
    // grow the buffer until the whole text fits.
    std::vector<char> buffer(32);
    std::size_t length = 0;
    while ((length = std::strftime(buffer.data(), buffer.size(), "%X", &local)) == 0 &&
           buffer.size() < 1024)
        buffer.resize(buffer.size() * 2);
    const std::string time(buffer.data(), length);
    const long millis = static_cast<long>(tv.tv_usec) / 1000;
    const int n = std::snprintf(nullptr, 0, "%s.%03ld", time.c_str(), millis);
    std::string result(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(result.data(), result.size() + 1, "%s.%03ld", time.c_str(), millis);
    return result;
}

} // namespace vkr
