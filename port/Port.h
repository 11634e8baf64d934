#pragma once

#include <cstdint>

// The serial-line library's operations, as the program calls them. The library is loaded by name
// the first time one of them is called; if it cannot be loaded, OPENCOM gives 0 and the reason
// goes to standard error, and the line operations do nothing.
namespace Port {

inline constexpr const char *LibraryName = "libport.so.1";

std::int16_t OPENCOM(const char *mode);
void DTR(int state);
void RTS(int state);
void TXD(int state);
void CLOSECOM();

} // namespace Port
