// Placeholder so the numeric library has a source until its routines land.
