/*
 * Loads the serial-line library once, on the first call of any wrapper, through a function-local
 * static, and forwards each operation to the entry point found there. If the library cannot be
 * opened or lacks any of the five entry points, loaded stays false: OPENCOM then gives 0 and the
 * other operations do nothing.
 */
#include "Port.h"

#include <port.h>

#include <dlfcn.h>

#include <cstdio>

namespace {

struct Library
{
    decltype(&::OPENCOM) opencom = nullptr;
    decltype(&::DTR) dtr = nullptr;
    decltype(&::RTS) rts = nullptr;
    decltype(&::TXD) txd = nullptr;
    decltype(&::CLOSECOM) closecom = nullptr;
    bool loaded = false;
};

template<typename Function>
bool resolve(void *handle, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        std::fprintf(stderr, "palvrin: %s has no %s\n", Port::LibraryName, name);
    return function != nullptr;
}

Library load()
{
    Library library;
    void *handle = dlopen(Port::LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "palvrin: cannot load the serial-line library: %s\n", dlerror());
        return library;
    }
    // Stops at the first missing name, leaving the later pointers null; loaded is true only when
    // all five were found, so no null pointer is ever called.
    library.loaded = resolve(handle, "OPENCOM", library.opencom)
        && resolve(handle, "DTR", library.dtr) && resolve(handle, "RTS", library.rts)
        && resolve(handle, "TXD", library.txd) && resolve(handle, "CLOSECOM", library.closecom);
    return library;
}

// Loaded once, on first use, and kept until the process ends.
const Library &library()
{
    static const Library instance = load();
    return instance;
}

} // namespace

namespace Port {

std::int16_t OPENCOM(const char *mode)
{
    return library().loaded ? library().opencom(mode) : 0;
}

void DTR(int state)
{
    if (library().loaded)
        library().dtr(state);
}

void RTS(int state)
{
    if (library().loaded)
        library().rts(state);
}

void TXD(int state)
{
    if (library().loaded)
        library().txd(state);
}

void CLOSECOM()
{
    if (library().loaded)
        library().closecom();
}

} // namespace Port
