// The curve source over a JPK archive: it indexes the archive's members when it opens, then reads
// each curve's members once, in index order; its clones share the archive.
#pragma once

#include "formats/Format.h"
#include "formats/JpkArchive.h"

#include <memory>
#include <string>

namespace quorvex::jpk {

// The source over the archive whose directory common holds; null with reason set when the
// archive is no JPK file or holds no force-distance curves.
std::unique_ptr<CurveSource> OpenJpkArchive(std::shared_ptr<JpkArchive> common,
                                            std::string& reason);

} // namespace quorvex::jpk
