// ctest-label: threads
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Logger.h"
#include "core/VKRException.h"

using namespace vkr;

#if defined(__SANITIZE_THREAD__)
#define VKR_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VKR_TEST_TSAN 1
#endif
#endif

#if defined(VKR_TEST_TSAN)
// Boost.Lockfree's node free list reads the link of a node that another thread may be
// reusing; the compare-and-swap that follows discards that read (tagged pointers guard
// against ABA). The race is by design, so ThreadSanitizer is told to ignore it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::lockfree::detail::freelist_stack\n";
}
#endif

namespace {

// What a test logger saw; outlives the logger, which its worker frees.
struct Record {
    std::mutex mutex;
    std::vector<std::string> written;
    std::atomic<long> accepted{0};
    std::atomic<bool> destroyed{false};
    // acceptMessage of this text waits until the logger has been closed before queuing it.
    std::string heldText;
    std::atomic<bool> holding{false};

    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

// Queues every accepted message and records what the worker writes.
class RecordingLogger : public Logger {
public:
    explicit RecordingLogger(std::shared_ptr<Record> record) : record(std::move(record)) {}
    RecordingLogger(std::shared_ptr<Record> record, logging::Level level)
        : Logger(level), record(std::move(record)) {}
    ~RecordingLogger() override { record->destroyed.store(true); }

    void queueText(const std::string& text) { queue.push(new std::string(text)); }

    static bool workerRunning() { return isThreadRunning.load(); }

protected:
    void acceptMessage(const std::string& message) override {
        if (!record->heldText.empty() && message == record->heldText) {
            record->holding.store(true);
            while (Logger::isInstanceSet())
                sched_yield();
        }
        queue.push(new std::string(message));
        record->accepted.fetch_add(1);
    }
    void writeMessage(std::string* text) override {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->written.push_back(*text);
    }

private:
    std::shared_ptr<Record> record;
};

// Bounded wait so that a broken close fails the test instead of hanging it.
bool waitForWorkerEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RecordingLogger::workerRunning()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sched_yield();
    }
    return true;
}

// 'd' in shape stands for one digit, every other character for itself.
bool hasShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

template <typename Fn>
std::string messageOf(Fn fn) {
    try {
        fn();
    } catch (const VKRException& e) {
        return e.getMessage();
    }
    return "<no exception>";
}

class LoggerTest : public ::testing::Test {
protected:
    void TearDown() override {
        Logger::close();
        EXPECT_TRUE(waitForWorkerEnd());
    }
};

} // namespace

TEST_F(LoggerTest, NoInstance) {
    EXPECT_FALSE(Logger::isInstanceSet());
    Logger::close();
    EXPECT_FALSE(Logger::isInstanceSet());
    EXPECT_EQ(messageOf([] { Logger::getInstance(); }), "Logger: Not initialized.");
    Logger::logMessage(1, "nobody listens");
}

TEST_F(LoggerTest, InstallAndRefuseASecond) {
    auto record = std::make_shared<Record>();
    auto* logger = new RecordingLogger(record);
    Logger::setInstance(logger);
    EXPECT_TRUE(Logger::isInstanceSet());
    EXPECT_EQ(Logger::getInstance(), logger);
    EXPECT_EQ(logger->getLoggingLevel(), 3);

    auto second = std::make_unique<RecordingLogger>(std::make_shared<Record>());
    EXPECT_EQ(messageOf([&] { Logger::setInstance(second.get()); }),
              "Logger: Instance already set.");
    EXPECT_EQ(Logger::getInstance(), logger);

    EXPECT_EQ(messageOf([] { Logger::setInstance(nullptr); }), "Logger: Instance is null.");

    Logger::close();
    EXPECT_FALSE(Logger::isInstanceSet());
    EXPECT_EQ(messageOf([] { Logger::getInstance(); }), "Logger: Not initialized.");
    ASSERT_TRUE(waitForWorkerEnd());
    EXPECT_TRUE(record->destroyed.load());
}

TEST_F(LoggerTest, LevelFilterAndOrder) {
    struct Case {
        bool defaultLevel;
        logging::Level level;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, 3, {"m1", "m2", "m3"}},
        {false, 3, {"m1", "m2", "m3"}},
        {false, 1, {"m1"}},
        {false, 0, {}},
        {false, 4, {"m1", "m2", "m3", "m4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        auto record = std::make_shared<Record>();
        Logger::setInstance(c.defaultLevel ? new RecordingLogger(record)
                                           : new RecordingLogger(record, c.level));
        Logger::logMessage(1, "m1");
        Logger::logMessage(2, "m2");
        Logger::logMessage(3, "m3");
        Logger::logMessage(4, "m4");
        Logger::close();
        ASSERT_TRUE(waitForWorkerEnd());
        EXPECT_EQ(record->snapshot(), c.expected);
        EXPECT_TRUE(record->destroyed.load());
    }
}

TEST_F(LoggerTest, SetLoggingLevelChangesTheFilter) {
    auto record = std::make_shared<Record>();
    auto* logger = new RecordingLogger(record);
    Logger::setInstance(logger);
    Logger::logMessage(3, "a");
    logger->setLoggingLevel(0);
    Logger::logMessage(1, "b");
    logger->setLoggingLevel(5);
    Logger::logMessage(5, "c");
    Logger::logMessage(6, "d");
    Logger::close();
    ASSERT_TRUE(waitForWorkerEnd());
    EXPECT_EQ(record->snapshot(), (std::vector<std::string>{"a", "c"}));
}

// Texts queued right before close, and texts queued by callers racing with close, are all
// written before the worker ends; each thread's texts keep their order. Under the address
// sanitizer this also shows that no caller touches a freed logger.
TEST_F(LoggerTest, CloseLosesNothing) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto record = std::make_shared<Record>();
        Logger::setInstance(new RecordingLogger(record, 1));
        constexpr int producers = 3;
        constexpr int perProducer = 2000;
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                started.fetch_add(1);
                for (int i = 0; i < perProducer; ++i)
                    Logger::logMessage(1, std::to_string(p) + ":" + std::to_string(i));
            });
        while (started.load() < producers)
            sched_yield();
        if (round % 2 == 0) {
            for (auto& t : threads)
                t.join();
            threads.clear();
        }
        Logger::close();
        for (auto& t : threads)
            t.join();
        ASSERT_TRUE(waitForWorkerEnd());
        ASSERT_TRUE(record->destroyed.load());

        const auto written = record->snapshot();
        EXPECT_EQ(static_cast<long>(written.size()), record->accepted.load());
        if (round % 2 == 0) {
            EXPECT_EQ(written.size(), static_cast<size_t>(producers * perProducer));
        }
        std::vector<int> next(producers, 0);
        for (const auto& text : written) {
            const int p = std::stoi(text.substr(0, text.find(':')));
            const int i = std::stoi(text.substr(text.find(':') + 1));
            ASSERT_EQ(i, next[p]) << text;
            next[p] = i + 1;
        }
    }
}

// A caller already inside acceptMessage when another thread closes the logger: its text is
// still written, and the logger is not freed under it.
TEST_F(LoggerTest, CallerInsideAcceptDuringClose) {
    auto record = std::make_shared<Record>();
    record->heldText = "late";
    Logger::setInstance(new RecordingLogger(record));
    Logger::logMessage(1, "early");
    std::thread caller([] { Logger::logMessage(1, "late"); });
    while (!record->holding.load())
        sched_yield();
    Logger::close();
    caller.join();
    ASSERT_TRUE(waitForWorkerEnd());
    EXPECT_TRUE(record->destroyed.load());
    EXPECT_EQ(record->snapshot(), (std::vector<std::string>{"early", "late"}));
}

TEST_F(LoggerTest, NextInstanceWaitsForThePreviousWorker) {
    auto first = std::make_shared<Record>();
    Logger::setInstance(new RecordingLogger(first));
    for (int i = 0; i < 500; ++i)
        Logger::logMessage(1, "first " + std::to_string(i));
    Logger::close();
    auto second = std::make_shared<Record>();
    Logger::setInstance(new RecordingLogger(second));
    // The earlier logger has written everything and is gone before the new worker runs.
    EXPECT_TRUE(first->destroyed.load());
    EXPECT_EQ(first->snapshot().size(), 500u);
    Logger::logMessage(1, "second");
    Logger::close();
    ASSERT_TRUE(waitForWorkerEnd());
    EXPECT_EQ(second->snapshot(), (std::vector<std::string>{"second"}));
}

TEST(LoggerQueue, DestructorDeletesQueuedTexts) {
    auto record = std::make_shared<Record>();
    {
        RecordingLogger logger(record);
        for (int i = 0; i < 300; ++i)
            logger.queueText("never written " + std::to_string(i));
    }
    EXPECT_TRUE(record->destroyed.load());
    EXPECT_TRUE(record->snapshot().empty());
}

TEST(LoggerTime, CLocaleFormat) {
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
    const std::string t = Logger::nowTime();
    EXPECT_TRUE(hasShape(t, "dd:dd:dd.ddd")) << t;
}

// A 12-hour locale writes "%X" with an AM/PM suffix, longer than the C locale's text; the
// stamp must hold all of it. The locale is built into a scratch folder when the system
// has not generated it.
TEST(LoggerTime, LongLocaleTimeIsNotCut) {
    const char* name = "en_US.UTF-8";
    std::filesystem::path scratch;
    if (!std::setlocale(LC_TIME, name)) {
        scratch = std::filesystem::temp_directory_path() /
                  ("vkr-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
        const std::string command = "localedef -i en_US -f UTF-8 '" +
                                    (scratch / name).string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", scratch.c_str(), 1);
            std::setlocale(LC_TIME, name);
        }
    }
    const bool haveLocale = std::string(std::setlocale(LC_TIME, nullptr)) == name;
    const std::string t = haveLocale ? Logger::nowTime() : std::string();
    std::setlocale(LC_TIME, "C");
    if (!scratch.empty()) {
        ::unsetenv("LOCPATH");
        std::filesystem::remove_all(scratch);
    }
    if (!haveLocale)
        GTEST_SKIP() << "no " << name << " locale and localedef could not build it";
    EXPECT_TRUE(hasShape(t, "dd:dd:dd AM.ddd") || hasShape(t, "dd:dd:dd PM.ddd")) << t;
}
