// Carries the precompiled GoogleTest headers that every test executable uses.
