#include "console.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace console {

namespace {

// Reads the next whitespace-separated word of the stream; false at end of input.
bool ReadWord(std::FILE* in, std::string& word) {
    word.clear();
    int c;
    do {
        c = std::fgetc(in);
    } while (c != EOF &&
             (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'));
    while (c != EOF &&
           !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
        word.push_back(static_cast<char>(c));
        if (word.size() > 4096) break; // no number is this long; refuse it below
        c = std::fgetc(in);
    }
    return !word.empty();
}

[[noreturn]] void Refuse(std::string_view what, bool ended, std::string word) {
    std::fflush(stdout);
    // The refused word is shown back; control bytes in it must not reach the terminal.
    for (char& c : word)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (ended)
        std::fprintf(stderr, "\nInput ended: expected %.*s\n", static_cast<int>(what.size()),
                     what.data());
    else
        std::fprintf(stderr, "\nNot a valid answer \"%s\": expected %.*s\n", word.c_str(),
                     static_cast<int>(what.size()), what.data());
    std::exit(2);
}

} // namespace

void Prompt(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

static bool ParseInt(const std::string& word, int& value) {
    if (word.empty() || word.size() > 4096) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(word.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

static bool ParseDouble(const std::string& word, double& value) {
    if (word.empty() || word.size() > 4096) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    if (*end != '\0') return false;
    value = v;
    return true;
}

static bool ParseFloat(const std::string& word, float& value) {
    if (word.empty() || word.size() > 4096) return false;
    errno = 0;
    char* end = nullptr;
    float v = std::strtof(word.c_str(), &end);
    if (*end != '\0') return false;
    value = v;
    return true;
}

bool TryReadInt(std::FILE* in, int& value) {
    std::string word;
    return ReadWord(in, word) && ParseInt(word, value);
}

bool TryReadDouble(std::FILE* in, double& value) {
    std::string word;
    return ReadWord(in, word) && ParseDouble(word, value);
}

bool TryReadFloat(std::FILE* in, float& value) {
    std::string word;
    return ReadWord(in, word) && ParseFloat(word, value);
}

int ReadInt(std::string_view what) {
    std::string word;
    int value = 0;
    if (!ReadWord(stdin, word)) Refuse(what, true, word);
    if (!ParseInt(word, value)) Refuse(what, false, word);
    return value;
}

double ReadDouble(std::string_view what) {
    std::string word;
    double value = 0;
    if (!ReadWord(stdin, word)) Refuse(what, true, word);
    if (!ParseDouble(word, value)) Refuse(what, false, word);
    return value;
}

float ReadFloat(std::string_view what) {
    std::string word;
    float value = 0;
    if (!ReadWord(stdin, word)) Refuse(what, true, word);
    if (!ParseFloat(word, value)) Refuse(what, false, word);
    return value;
}

bool WaitForKeyOn(int fd) {
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return false;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return false;
    unsigned char key;
    ssize_t got;
    do {
        got = read(fd, &key, 1);
    } while (got < 0 && errno == EINTR);
    tcsetattr(fd, TCSANOW, &saved);
    return got == 1;
}

void WaitForKey() {
    std::fflush(stdout);
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return; // no controlling terminal: nothing to wait for
    WaitForKeyOn(fd);
    close(fd);
}

} // namespace console
