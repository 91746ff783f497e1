// A tiny shared library for the loader's tests: probeValue() tells which build was loaded.
extern "C" __attribute__((visibility("default"))) int probeValue() { return PROBE_VALUE; }
