// quorvex's side of the messages from the HDF5 reader program (formats/Hdf5Wire.h): reading the
// frames of a reply, each bounded by its kind, and forming the curve from a group's attributes
// and columns. Nothing the reader sends is trusted: a reply that breaks the format is an error.
#pragma once

#include "curve/SourceCurve.h"
#include "formats/Hdf5Wire.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Where a reply's bytes come from: the reader's pipe, or memory.
class ReplyInput {
  public:
    virtual ~ReplyInput() = default;
    // Up to n bytes appended to out; 0 at the end of the data. false with why when the bytes
    // cannot be had (a time limit, a read error).
    virtual bool Read(std::string& out, std::size_t n, std::size_t& got, std::string& why) = 0;
};

class MemoryReplyInput : public ReplyInput {
  public:
    explicit MemoryReplyInput(std::string_view bytes) : Bytes(bytes) {}
    bool Read(std::string& out, std::size_t n, std::size_t& got, std::string&) override {
        got = std::min(n, Bytes.size() - At);
        out.append(Bytes.substr(At, got));
        At += got;
        return true;
    }

  private:
    std::string_view Bytes;
    std::size_t At = 0;
};

// The reason given for a refusal (an 'F' or 'X' frame) that comes without a text.
constexpr std::string_view Hdf5NoReason = "the HDF5 reader gave no reason";

struct Hdf5GroupsReply {
    std::optional<std::string> Failure; // the file cannot be read as curves, and why
    std::vector<std::string> Groups;    // as sent
};

struct Hdf5CurveReply {
    std::optional<std::string> Failure; // the group cannot be read, and why
    std::vector<std::pair<std::string, MetaValue>> Attributes;
    struct Column {
        bool Present = false;
        std::optional<std::string> Problem; // present but not readable
        std::vector<double> Values;
    } Columns[hdf5wire::ColumnCount];
};

// A reply read to its end frame. false with why when the input ends early or fails, or the
// reply breaks the message format (why then says how).
bool ReadGroupsReply(ReplyInput& in, Hdf5GroupsReply& reply, std::string& why);
bool ReadCurveReply(ReplyInput& in, Hdf5CurveReply& reply, std::string& why);

// The curve of the group from the reader's reply: the metadata by their keys, the columns
// checked (lengths, finite values, segment numbers). false with the reason otherwise.
bool BuildHdf5Curve(Hdf5CurveReply&& reply, const std::string& groupName, SourceCurve& out,
                    std::string& reason);

// Text from a file as it may be shown: valid UTF-8 stays, a backslash becomes \\, and every
// other byte that is not UTF-8 text, or is a control character, becomes \xHH.
std::string EscapedText(std::string_view bytes);

} // namespace quorvex
