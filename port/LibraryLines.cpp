// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibraryLines.h"

#include <port.h>

#include <dlfcn.h>

#include <cstdio>
#include <type_traits>

// A mismatch with the library's declarations is a build error, not a crash at run time.
static_assert(std::is_same_v<decltype(&::OPENCOM), LibraryLines::OpenFunction>);
static_assert(std::is_same_v<decltype(&::DTR), LibraryLines::LineFunction>);
static_assert(std::is_same_v<decltype(&::RTS), LibraryLines::LineFunction>);
static_assert(std::is_same_v<decltype(&::TXD), LibraryLines::LineFunction>);

namespace {

template<typename Function>
bool resolve(void *handle, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        std::fprintf(stderr, "palvrin: %s has no %s\n", LibraryLines::LibraryName, name);
    return function != nullptr;
}

} // namespace

bool LibraryLines::loaded()
{
    if (!m_tried) {
        m_tried = true;
        m_loaded = load();
    }
    return m_loaded;
}

bool LibraryLines::load()
{
    // Closed by unload() only: the library's own end, as it is unloaded or at the process's
    // exit, lowers the lines.
    m_handle = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        std::fprintf(stderr, "palvrin: cannot load the serial-line library: %s\n", dlerror());
        return false;
    }
    return resolve(m_handle, "OPENCOM", m_opencom) && resolve(m_handle, "DTR", m_dtr)
        && resolve(m_handle, "RTS", m_rts) && resolve(m_handle, "TXD", m_txd);
}

void LibraryLines::unload()
{
    m_tried = true; // never loaded again
    m_loaded = false;
    m_opencom = nullptr;
    m_dtr = m_rts = m_txd = nullptr;
    // The last reference: the library's destructors run now, its port's end among them.
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
}

std::int16_t LibraryLines::OPENCOM(const char *mode)
{
    return loaded() ? m_opencom(mode) : 0;
}

bool LibraryLines::DTR(int state)
{
    return loaded() && m_dtr(state) != 0;
}

void LibraryLines::RTS(int state)
{
    if (loaded())
        m_rts(state);
}

void LibraryLines::TXD(int state)
{
    if (loaded())
        m_txd(state);
}
