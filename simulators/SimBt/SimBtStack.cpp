// A simulated Bluetooth stack library: the connection module only loads it to learn that the
// stack is installed.
extern "C" __attribute__((visibility("default"))) int SimBtStackPresent() { return 1; }
