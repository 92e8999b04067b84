// A source of the fits layer that reaches into the layer above past the include roots.
#include "../output/Planted.h"
