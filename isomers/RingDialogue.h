// The opening of the ringcount and ringcount3 dialogues, which differ only in their banner.
#pragma once

#include <optional>
#include <string_view>

namespace isomers {

struct RingSizes {
    int n; // monomers in the ring
    int k; // monomer types
};

// Writes the banner, asks for the ring size and the type count, and returns them. Sizes the
// counters cannot take get "Values not valid. Try again" and the key wait, and no result.
std::optional<RingSizes> AskRingSizes(std::string_view banner);

} // namespace isomers
