// Runs a program of the suite as a user would from a shell: given arguments, standard input and
// working directory, it captures standard output, standard error and the exit status. The child
// gets no controlling terminal (setsid), as in CI.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    std::string Stdout;
    std::string Stderr;
    int ExitStatus = -1; // -1 when the program did not exit normally (a signal)
    int Signal = 0;
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, const std::string& workingDirectory = ".",
                      const std::vector<std::string>& extraEnvironment = {});

// A fresh empty directory under the system's temporary folder, removed by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

} // namespace testsupport
