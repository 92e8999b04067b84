// ringcount3: the sequence isomers of a ring of n monomers over k types, rotations and reversals
// counted as equal (the "z-z system").
#include "Count.h"
#include "Formula.h"
#include "console.h"

int main() {
    using console::Prompt;
    Prompt("z-z system\n");
    Prompt("Number of monomers in the cyclic? ");
    const int n = console::ReadInt("the number of monomers in the cyclic");
    Prompt("How many types of monomers? ");
    const int k = console::ReadInt("the number of types of monomers");
    if (!isomers::ValidRingCountSizes(n, k)) {
        Prompt("\nValues not valid. Try again\n");
        console::WaitForKey();
        return 0;
    }

    Prompt("\nWorking...\n");
    const isomers::Count total = isomers::RotationReflectionClasses(n, k);
    Prompt("Total number of isomers: " + isomers::ToDecimal(total) + "\n");
    Prompt("Press any key to end.");
    console::WaitForKey();
    return 0;
}
