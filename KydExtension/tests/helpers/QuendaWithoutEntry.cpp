// A library named like the flashware library that lacks its entry "fnK8".
extern "C" int quendaWithoutEntry() { return 46; }
