#ifndef VKR_CORE_LOGGER_H
#define VKR_CORE_LOGGER_H

#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <memory>
#include <string>

namespace vkr {

namespace logging {
// 0 switches logging off; a message of level L passes when L <= the logger's level.
using Level = int;
} // namespace logging

// Process-wide logging service: one installed instance, a lock-free queue of owned message
// texts and a worker thread that drains the queue into the subclass's sink.
//
// Lifetime: setInstance takes ownership. close uninstalls the instance; its worker keeps
// the logger alive, waits until no logMessage call can still reach it, writes every text
// still queued and only then lets the logger go. A later setInstance waits for that.
class Logger {
public:
    Logger();
    explicit Logger(logging::Level level);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

protected:
    // Starts worker() on a detached thread that holds a shared handle to this instance.
    // Called by setInstance with the instance lock held.
    virtual void startThread();

public:
    // Deletes every text still queued.
    virtual ~Logger();

protected:
    // The subclass's entry for one message passed on by logMessage; to have the worker
    // write it, push a new text onto queue.
    virtual void acceptMessage(const std::string& message) = 0;
    // Drains the queue into writeMessage until the logger is closed and nothing more can
    // arrive.
    virtual void worker();
    // Writes one queued text to the sink; the worker deletes the text afterwards.
    virtual void writeMessage(std::string* text) = 0;

public:
    virtual void setLoggingLevel(logging::Level l) { level.store(l); }
    logging::Level getLoggingLevel() const { return level.load(); }

    // Installs and takes ownership of logger. A refused logger stays the caller's.
    static void setInstance(Logger* logger);
    // The installed instance; valid only while it stays installed.
    static Logger* getInstance();
    static bool isInstanceSet();
    static void close();
    // Safe from any thread, also while another thread closes the logger.
    static void logMessage(logging::Level level, const std::string& message);
    // Local time ("%X") and milliseconds: "hh:mm:ss.mmm" in the C locale.
    static std::string nowTime();

protected:
    boost::lockfree::queue<std::string*> queue;
    std::atomic<logging::Level> level;

    static std::atomic<bool> isNotClosed;
    static std::atomic<bool> isThreadRunning;

private:
    // Pops and writes every queued text; true when it wrote any.
    bool drain();

    static std::atomic<Logger*> inst;
    static std::shared_ptr<Logger> instHandle;
    // logMessage calls in progress; the worker of a closed logger waits for zero.
    static std::atomic<int> activeCallers;
};

} // namespace vkr

#endif
