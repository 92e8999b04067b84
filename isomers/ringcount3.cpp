// ringcount3: the sequence isomers of a ring of n monomers over k types, rotations and reversals
// counted as equal (the "z-z system").
#include "Count.h"
#include "Formula.h"
#include "RingDialogue.h"
#include "console.h"

int main() {
    using console::Prompt;
    const auto sizes = isomers::AskRingSizes("z-z system\n");
    if (!sizes) return 0;
    const int n = sizes->n;
    const int k = sizes->k;

    Prompt("\nWorking...\n");
    const isomers::Count total = isomers::RotationReflectionClasses(n, k);
    Prompt("Total number of isomers: " + isomers::ToDecimal(total) + "\n");
    Prompt("Press any key to end.");
    console::WaitForKey();
    return 0;
}
