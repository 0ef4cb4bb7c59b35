// "nolist.ocx": a shared object without a class list.

extern "C" __attribute__((visibility("default"))) int NotAClassLibrary() { return 1; }
