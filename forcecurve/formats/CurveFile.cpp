#include "formats/CurveFile.h"
#include "formats/StoredValues.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {

OpenStatus CurveFile::Open(const std::string& path, std::string& reason) {
    path_ = path;
    format_ = nullptr;
    source_.reset();
    next_ = 0;
    // Opened without waiting, so a named pipe nobody writes to does not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return OpenStatus::OpenError;
    }
    struct stat info {};
    const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    if (directory) {
        reason = std::strerror(EISDIR);
        return OpenStatus::OpenError;
    }
    format_ = DetectFormat(path, reason);
    if (format_ == nullptr) return OpenStatus::Refused;
    source_ = format_->Open(path, reason);
    if (!source_) return OpenStatus::Refused;
    if (const std::string hold = source_->HoldExperiment(); !hold.empty() && !acceptHold_) {
        reason = path + ": the file holds a " + hold +
                 " experiment, not force-distance curves (--viscoelastic power-law fits it)";
        source_.reset();
        return OpenStatus::Refused;
    }
    // A source that can go to its last curve directly can also be shared.
    randomAccess_ = source_->CurveCount() > 0 && source_->Seek(0);
    return OpenStatus::Opened;
}

bool CurveFile::Seek(std::size_t index, std::string& reason) {
    if (!source_) return false;
    if (source_->Seek(index)) {
        next_ = index;
        return true;
    }
    if (index < next_) {
        // Only forward: open the file again and read up to the curve.
        const std::string path = path_;
        if (Open(path, reason) != OpenStatus::Opened) return false;
    }
    while (next_ < index) {
        SourceCurve skipped;
        std::string ignored;
        if (source_->Next(skipped, ignored) == SourceStep::End) break;
        ++next_;
    }
    next_ = index;
    return true;
}

std::unique_ptr<CurveFile> CurveFile::Clone(std::string& reason) const {
    if (!source_ || !randomAccess_) {
        reason = "the file's curves can only be read in order";
        return nullptr;
    }
    std::unique_ptr<CurveSource> source = source_->Clone(reason);
    if (!source) return nullptr;
    auto copy = std::make_unique<CurveFile>();
    copy->path_ = path_;
    copy->format_ = format_;
    copy->source_ = std::move(source);
    copy->randomAccess_ = true;
    copy->acceptHold_ = acceptHold_;
    return copy;
}

SourceStep CurveFile::Next(ForceCurve& curve, std::string& reason, const Calibration& given,
                           bool keepUnanalysable) {
    if (!source_) return SourceStep::End;
    // A calibration that replaces the file's is applied to the raw signal.
    if (given.ReplaceSpring || given.ReplaceSensitivity) source_->PreferRawSignal();
    SourceCurve read;
    const SourceStep step = source_->Next(read, reason);
    if (step == SourceStep::End) return step;
    const std::size_t index = next_++;
    if (step == SourceStep::Refused) return step;
    // Whatever a reader computed, a value that is not finite never reaches the analysis.
    if (!StoredValuesFinite(read, reason)) return SourceStep::Refused;
    read.File = path_;
    read.Index = index;
    if (read.FormatKey.empty()) read.FormatKey = std::string(format_->Key);
    if (!MapToAnalysis(std::move(read), given, curve, reason, keepUnanalysable, acceptHold_))
        return SourceStep::Refused;
    curve.Origin.OneOfSeveral = CurveCount() > 1 || index > 0;
    return SourceStep::Curve;
}

} // namespace quorvex
