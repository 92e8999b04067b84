// necklace: the sequence isomers of a ring of given composition, rotations counted as equal, by
// Polya's theorem.
#include "Count.h"
#include "Formula.h"
#include "console.h"

#include <cstdint>
#include <string>
#include <vector>

int main() {
    using console::Prompt;
    Prompt("Calculates number of sequence isomers by Polya's theorem\n");
    Prompt("Number of monomers in the cyclic? ");
    const int n = console::ReadInt("the number of monomers in the cyclic");
    Prompt("Number of types of monomer? ");
    const int k = console::ReadInt("the number of types of monomer");
    if (!isomers::ValidNecklaceSizes(n, k)) {
        Prompt("Error. Invalid values. Exiting.\n");
        console::WaitForKey();
        return 0;
    }

    // All k - 1 counts are read before the sum is checked. The sum is 64-bit: up to 11 answers of
    // any 32-bit value cannot overflow it.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(k), 0);
    std::int64_t sum = 0;
    for (int i = 0; i + 1 < k; ++i) {
        const std::string type = std::to_string(i);
        Prompt("No. of monomer " + type + " : ");
        counts[static_cast<std::size_t>(i)] = console::ReadInt("the number of monomer " + type);
        sum += counts[static_cast<std::size_t>(i)];
    }
    if (sum > n) {
        Prompt("Too many monomers. Exiting");
        console::WaitForKey();
        return 0;
    }
    counts.back() = n - sum;
    Prompt("No. of monomer " + std::to_string(k - 1) + " : " + std::to_string(counts.back()) +
           "\n");

    Prompt("\n");
    // A composition with a negative count has no sequences: the count is 0.
    const isomers::Count isomerCount = isomers::PolyaCount(n, counts);
    Prompt("Number of isomers = " + isomers::ToDecimal(isomerCount) + "\n");
    Prompt("Any key to end...\n");
    console::WaitForKey();
    return 0;
}
