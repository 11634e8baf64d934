// SPDX-License-Identifier: GPL-3.0-or-later
#include "judging.h"

#include <cstdarg>
#include <cstdio>

// Formats into a 1024-byte buffer, so vsnprintf cuts any longer failure or figure at 1023
// characters.
std::string text(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string hex(unsigned v)
{
    // Pads to at least two hex digits: 11 gives "0x0b", 0x1ff gives "0x1ff".
    return text("0x%02x", v);
}

std::vector<Edge> edges(const Trace &trace, std::size_t from, std::size_t to, unsigned reg,
                        unsigned mask)
{
    // Any register other than Trace::Mcr is read as the LCR.
    const auto bit
        = [reg, mask](const Uart &u) { return ((reg == Trace::Mcr ? u.mcr : u.lcr) & mask) != 0; };
    std::vector<Edge> found;
    // The starting level is the bit as it stood before write from + 1, so only changes after it
    // count. Repeated writes of the same level add no edge.
    bool level = bit(trace.before(from + 1));
    for (std::size_t i : trace.between(from, to)) {
        const bool high = bit(trace.writes()[i].after);
        if (high != level)
            found.push_back({i, high});
        level = high;
    }
    return found;
}

std::optional<std::size_t> loweredAfter(const Trace &trace, std::size_t from, std::size_t to)
{
    std::size_t low = 0;
    bool isLow = false;
    for (std::size_t i : trace.between(from, to)) {
        const Uart &u = trace.writes()[i].after;
        if (u.dtr() || u.rts()) {
            isLow = false; // raised again: only the last lowering counts
        } else if (!isLow) {
            // Keeps where the final low stretch begins. For example, with lines low at write 5,
            // high at 7 and low at 9, the result is 9.
            isLow = true;
            low = i;
        }
    }
    if (!isLow)
        return std::nullopt;
    return low;
}

std::optional<std::size_t> firstRaise(const Trace &trace, std::size_t from, std::size_t to)
{
    // Only MCR writes are looked at, so an LCR write never counts as a raise.
    for (std::size_t i : trace.between(from, to, Trace::Mcr))
        if (trace.writes()[i].after.mcr & (Uart::Dtr | Uart::Rts))
            return i;
    return std::nullopt;
}

std::size_t raisesIn(const Trace &trace, std::size_t from, std::size_t to)
{
    std::size_t raises = 0;
    // Counts every MCR write that leaves either line high, not just changes. Two writes that both
    // keep DTR high count as 2.
    for (std::size_t i : trace.between(from, to, Trace::Mcr))
        if (trace.writes()[i].after.mcr & (Uart::Dtr | Uart::Rts))
            ++raises;
    return raises;
}

double highMs(const Trace &trace, std::size_t from, std::size_t to)
{
    double total = 0;
    bool level = trace.before(from + 1).dtr();
    double since = trace.ms(from);
    for (std::size_t i : trace.between(from, to)) {
        const bool high = trace.writes()[i].after.dtr();
        if (high && !level)
            since = trace.ms(i);
        if (!high && level)
            total += trace.ms(i) - since;
        level = high;
    }
    // A stretch still high at the end is closed at `to`. For example, DTR high at 10 ms, low at 30
    // ms and high again at 50 ms, with `to` at 60 ms, gives 20 + 10 = 30 ms.
    return level ? total + trace.ms(to) - since : total;
}

std::optional<double> onAfter(const Scenario &s, std::size_t from, std::size_t to)
{
    // Measured from the mark at `from` to DTR's first rising edge; a fall before it is passed
    // over.
    for (const auto &e : edges(s.trace, from, to, Trace::Mcr, Uart::Dtr))
        if (e.high)
            return s.ms(from, e.index);
    return std::nullopt;
}

std::size_t requests(const Scenario &s, std::size_t from, std::size_t to)
{
    // Counts MCR and LCR writes together, whichever bits they touch.
    return s.trace.between(from, to, Trace::Mcr).size()
        + s.trace.between(from, to, Trace::Lcr).size();
}

std::string shownValue(const Scenario &s, std::size_t index)
{
    // Shows the raw request value on USB and the written register value on the 16550.
    return s.usb() ? hex(s.trace.writes()[index].raw) : hex(s.trace.writes()[index].value);
}

void levelsAt(Scenario &s, std::size_t at, bool dtr, const std::string &when)
{
    const Uart u = s.trace.before(at);
    // Only DTR's level is chosen by the caller; RTS must always be low and break clear.
    s.check(u.dtr() == dtr && !u.rts() && !u.brk(),
            when + ": DTR " + (u.dtr() ? "high" : "low") + ", RTS " + (u.rts() ? "high" : "low")
                + (u.brk() ? ", break" : "") + "; expected DTR " + (dtr ? "high" : "low")
                + ", RTS low");
}

void saidExactly(Scenario &s, const std::string &key, const std::vector<std::string> &expected,
                 const std::string &meaning)
{
    const auto lines = s.out.all(s.number, key);
    std::string got;
    for (const auto &l : lines)
        got += "\n        \"" + l + "\"";
    std::string wanted;
    for (const auto &l : expected)
        wanted += "\n        \"" + l + "\"";
    // Compares the lines as whole vectors, so their order and count must match too.
    s.check(lines == expected,
            meaning + ": the library said" + (got.empty() ? " nothing" : got) + "\n      instead of"
                + (wanted.empty() ? " nothing" : wanted));
}

void reportedText(Scenario &s, const std::string &key, const std::string &expected,
                  const std::string &meaning)
{
    const auto value = s.out.one(s.number, key);
    // A missing report also fails, and is shown as "(not reported)".
    s.check(value && *value == expected,
            meaning + ": " + key + " is " + value.value_or("(not reported)") + ", not " + expected);
}
