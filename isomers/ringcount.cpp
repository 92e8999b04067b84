// ringcount: the sequence isomers of a ring of n monomers over k types, rotations counted as equal
// (the "x-y system"), in all and for one required composition.
#include "Count.h"
#include "Formula.h"
#include "RingDialogue.h"
#include "console.h"

#include <cstdint>
#include <string>
#include <vector>

int main() {
    using console::Prompt;
    const auto sizes = isomers::AskRingSizes("x-y system\n");
    if (!sizes) return 0;
    const int n = sizes->n;
    const int k = sizes->k;

    // The running sum is 64-bit: up to 23 answers of any 32-bit value cannot overflow it.
    std::vector<std::int64_t> required(static_cast<std::size_t>(k), 0);
    std::int64_t sum = 0;
    for (int i = 0; i + 1 < k; ++i) {
        const std::string type = std::to_string(i);
        Prompt("No. of monomer " + type + " : ");
        required[static_cast<std::size_t>(i)] = console::ReadInt("the number of monomer " + type);
        sum += required[static_cast<std::size_t>(i)];
        if (sum > n) {
            Prompt("\nError. Too many monomers. Exiting");
            console::WaitForKey();
            return 0;
        }
    }
    required.back() = n - sum;
    Prompt("No. of monomer " + std::to_string(k - 1) + " : " + std::to_string(required.back()));

    Prompt("\nWorking...\n");
    const isomers::Count total = isomers::RotationClasses(n, k);
    const isomers::Count ofRequiredMass = isomers::CompositionClasses(required);
    Prompt("Total number of isomers: " + isomers::ToDecimal(total) + "\n");
    Prompt("Number of sequence isomers of required mass: " + isomers::ToDecimal(ofRequiredMass) +
           "\n");
    Prompt("Press any key to end.");
    console::WaitForKey();
    return 0;
}
