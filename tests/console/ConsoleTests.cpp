#include "RunProgram.h"
#include "console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A stream over a piece of text, as standard input would deliver it.
class TextStream {
  public:
    explicit TextStream(const std::string& text) : text_(text) {
        file_ = text_.empty() ? std::tmpfile() : fmemopen(text_.data(), text_.size(), "r");
    }
    ~TextStream() {
        if (file_) std::fclose(file_);
    }
    std::FILE* get() const { return file_; }

  private:
    std::string text_;
    std::FILE* file_;
};

TEST(ConsoleAnswers, WholeNumbers) {
    struct Case {
        const char* input;
        bool read;
        int value;
    };
    const Case cases[] = {
        {"42", true, 42},
        {"  \t\r\n -7\r\n", true, -7},
        {"+3 ", true, 3},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {" \n\n ", false, 0},
        {"2.5", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {"12abc", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.input + "\"");
        TextStream in(c.input);
        ASSERT_NE(in.get(), nullptr);
        int value = 12345;
        EXPECT_EQ(console::TryReadInt(in.get(), value), c.read);
        EXPECT_EQ(value, c.read ? c.value : 12345); // left alone on failure
    }
}

TEST(ConsoleAnswers, DecimalNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* input;
        bool read;
        double value;
    };
    const Case cases[] = {
        {"113.084", true, 113.084},
        {" -0.5\n", true, -0.5},
        {"1e6", true, 1e6},
        {"7", true, 7.0},
        {"inf", true, inf},
        {"1e999", true, inf},
        {"", false, 0},
        {"113,084", false, 0},
        {"1.2.3", false, 0},
        {"mass", false, 0},
        {".", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.input + "\"");
        {
            TextStream in(c.input);
            double value = -1;
            EXPECT_EQ(console::TryReadDouble(in.get(), value), c.read);
            EXPECT_EQ(value, c.read ? c.value : -1.0);
        }
        {
            TextStream in(c.input);
            float value = -1;
            EXPECT_EQ(console::TryReadFloat(in.get(), value), c.read);
            EXPECT_EQ(value, c.read ? static_cast<float>(c.value) : -1.0f);
        }
    }
}

TEST(ConsoleAnswers, SinglePrecisionIsRoundedOnceFromTheText) {
    // 1.00000005960464477539062500001 lies just above the midpoint of 1 and 1 + 2^-23: rounded
    // straight to float it is 1 + 2^-23; through a double it becomes the midpoint and then 1.
    TextStream in("1.00000005960464477539062500001");
    float value = 0;
    ASSERT_TRUE(console::TryReadFloat(in.get(), value));
    EXPECT_EQ(value, 1.0f + 0x1p-23f);
}

TEST(ConsoleAnswers, SeveralAnswersOnOneLineAndOverSeveralLines) {
    TextStream in("3 1.5\n\n  -2\t7\n");
    int count = 0, size = 0;
    double first = 0;
    float second = 0;
    EXPECT_TRUE(console::TryReadInt(in.get(), count));
    EXPECT_TRUE(console::TryReadDouble(in.get(), first));
    EXPECT_TRUE(console::TryReadFloat(in.get(), second));
    EXPECT_TRUE(console::TryReadInt(in.get(), size));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(first, 1.5);
    EXPECT_EQ(second, -2.0f);
    EXPECT_EQ(size, 7);
    EXPECT_FALSE(console::TryReadInt(in.get(), size));
}

TEST(ConsoleKeyWait, ReturnsAtOnceWithoutATerminal) {
    // RunProgram starts the child in a new session: it has no controlling terminal.
    testsupport::ProgramRun run = testsupport::RunProgram(WAIT_FOR_KEY_PROBE_PATH, {}, "");
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Stdout, "ready\nreturned\n");
}

// Reads what the child wrote to the terminal until text appears or the time is up.
bool ReadUntil(int master, std::string& seen, const std::string& text,
               std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

TEST(ConsoleKeyWait, WaitsForOneKeyOnATerminalAndRestoresIt) {
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(WAIT_FOR_KEY_PROBE_PATH, WAIT_FOR_KEY_PROBE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    ASSERT_TRUE(ReadUntil(master, seen, "ready", std::chrono::seconds(10))) << seen;

    // The wait has begun once echo and line mode are off on the terminal.
    bool raw = false;
    for (int i = 0; i < 1000 && !raw; ++i) {
        termios settings{};
        raw = tcgetattr(master, &settings) == 0 && !(settings.c_lflag & (ECHO | ICANON));
        if (!raw) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(raw);

    // Without a key it stays waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
    EXPECT_FALSE(ReadUntil(master, seen, "returned", std::chrono::milliseconds(100))) << seen;

    // One key, no Enter: it returns, the key is not echoed, the settings are as before.
    ASSERT_EQ(write(master, "k", 1), 1);
    EXPECT_TRUE(ReadUntil(master, seen, "returned", std::chrono::seconds(10))) << seen;
    EXPECT_NE(seen.find("restored"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('k'), std::string::npos) << seen;

    if (waitpid(child, &status, WNOHANG) == 0) {
        // Give it a moment to end; never leave it behind.
        for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill(child, 0) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(master);
}

} // namespace
