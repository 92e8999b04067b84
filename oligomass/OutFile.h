// A file that is replaced only when complete: the text goes to a temporary file beside the
// target, and Commit flushes it to disk and renames it over the target. Until then an existing
// target is left exactly as it was; on any failure the temporary file is removed. A target that
// is not a lone regular file (a hard link, a symbolic link, a FIFO, a device) is instead emptied
// when opened and written in place.
#pragma once

#include "MassTable.h"

#include <string>

namespace oligomass {

class ReplacingFile : public ByteSink {
  public:
    explicit ReplacingFile(std::string target);
    ~ReplacingFile() override; // removes the temporary file unless committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file beside the target (mode 0666 less the umask).
    bool Open();
    // Writes all of data, retrying short writes and interruptions.
    bool Write(const char* data, std::size_t size) override;
    // Flushes to disk, closes and renames over the target; every step is checked.
    bool Commit();
    // Closes and removes the temporary file; harmless when nothing is open.
    void Abandon();

    // errno of the first failure, 0 when there was none.
    int Error() const { return error_; }
    const std::string& TemporaryPath() const { return temporary_; }

  private:
    bool Fail();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool inPlace_ = false; // writing into the target itself: no temporary file, no rename
    int error_ = 0;
};

} // namespace oligomass
