// Stand-in for the system's catalog-app test until game identity lands: no
// game is the catalog app. Weak, so the real one replaces it.
extern "C" __attribute__((weak)) int system_isCatalogApp(void) { return 0; }
