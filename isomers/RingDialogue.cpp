#include "RingDialogue.h"

#include "Formula.h"
#include "console.h"

namespace isomers {

std::optional<RingSizes> AskRingSizes(std::string_view banner) {
    console::Prompt(banner);
    console::Prompt("Number of monomers in the cyclic? ");
    const int n = console::ReadInt("the number of monomers in the cyclic");
    console::Prompt("How many types of monomers? ");
    const int k = console::ReadInt("the number of types of monomers");
    if (!ValidRingCountSizes(n, k)) {
        console::Prompt("\nValues not valid. Try again\n");
        console::WaitForKey();
        return std::nullopt;
    }
    return RingSizes{n, k};
}

} // namespace isomers
