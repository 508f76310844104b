// A shared object that loads but is no COM server: it exports none of the
// four functions.
extern "C" __attribute__((visibility("default"))) int TestServerNoExportsAnswer() { return 42; }
