// SPDX-License-Identifier: GPL-3.0-or-later
#include "trace.h"

#include "marks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string Uart::format() const
{
    static const char parity[] = {'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S'};
    std::string text;
    text += char('5' + (lcr & 0x03));
    text += parity[(lcr >> 3) & 0x07];
    text += (lcr & 0x04) ? "2" : "1";
    return text;
}

namespace {

// FTDI vendor requests, as usb_serial_handle_control logs them (request type in the high byte).
constexpr unsigned SetModemControl = 0x4001; // bit 8: DTR given, bit 0: its level; 9 and 1 RTS
constexpr unsigned SetData = 0x4004;         // data bits, parity, stop bits, bit 14 break

// The adapter's data format as the 16550's LCR would hold it.
unsigned lcrOfData(unsigned value)
{
    static const unsigned parity[] = {0x00, 0x08, 0x18, 0x28, 0x38}; // none odd even mark space
    const unsigned bits = value & 0xff;
    unsigned lcr = bits >= 5 && bits <= 8 ? bits - 5 : 3;
    const unsigned p = (value >> 8) & 0x07;
    lcr |= p < 5 ? parity[p] : 0;
    if (((value >> 11) & 0x07) == 2)
        lcr |= 0x04;
    if (value & 0x4000)
        lcr |= Uart::Break;
    return lcr;
}

// A control request or reset of the adapter, as the state it leaves; false for anything else
// (status polls, resets of the FIFOs, flow control, latency).
bool adapterEvent(const char *event, Uart &uart, Write &write)
{
    unsigned bus = 0, address = 0, request = 0, value = 0;
    if (std::sscanf(event, "usb_serial_handle_control dev %u:%u got control 0x%x, value 0x%x", &bus,
                    &address, &request, &value)
        == 4) {
        if (request == SetModemControl) {
            if (value & 0x100)
                uart.mcr = (uart.mcr & ~Uart::Dtr) | (value & 0x01 ? Uart::Dtr : 0);
            if (value & 0x200)
                uart.mcr = (uart.mcr & ~Uart::Rts) | (value & 0x02 ? Uart::Rts : 0);
            write.reg = Trace::Mcr;
            write.value = uart.mcr;
        } else if (request == SetData) {
            uart.lcr = lcrOfData(value);
            write.reg = Trace::Lcr;
            write.value = uart.lcr;
        } else {
            return false;
        }
        write.raw = value;
        return true;
    }
    if (std::sscanf(event, "usb_serial_set_baud dev %u:%u baud rate %u", &bus, &address, &value)
        == 3) {
        uart.baud = value;
        write.reg = Trace::Baud;
        write.value = write.raw = value;
        return true;
    }
    if (std::sscanf(event, "usb_serial_reset dev %u:%u", &bus, &address) == 2) {
        // A bus reset, as on every plug: a freshly powered adapter drives no line.
        uart = Uart{};
        write.reg = Trace::Reset;
        return true;
    }
    return false;
}

} // namespace

bool Trace::load(const std::string &path, Wire wire, std::string &error)
{
    m_wire = wire;
    std::ifstream in(path);
    if (!in) {
        error = "no trace at " + path;
        return false;
    }
    Uart uart;
    double first = -1;
    std::string line;
    bool started = false;
    bool previousWasRunA = false;
    std::string firstLine; // shown when nothing in it could be read: another QEMU's wording
    while (std::getline(in, line)) {
        if (firstLine.empty())
            firstLine = line;
        // pid@seconds.micros:event text
        long long seconds = 0, micros = 0;
        unsigned pid = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%u@%lld.%lld:%n", &pid, &seconds, &micros, &consumed) != 3
            || consumed == 0)
            continue;
        const char *event = line.c_str() + consumed;
        unsigned reg = 0, value = 0;
        Write write;
        // QEMU 7 and 10 write "write addr 0x04 val 0x0b", QEMU 11 "[0x04] <- 0x0b".
        if (std::sscanf(event, "serial_write write addr 0x%x val 0x%x", &reg, &value) == 2
            || std::sscanf(event, "serial_write [0x%x] <- 0x%x", &reg, &value) == 2) {
            if (wire == Wire::UsbAdapter && reg != Scr)
                continue; // the 16550 is there for the marks alone
            if (reg == Lcr)
                uart.lcr = value;
            else if (reg == Mcr)
                uart.mcr = value;
            else if (reg == 0 && (uart.lcr & Uart::Dlab))
                uart.dll = value;
            else if (reg == 1 && (uart.lcr & Uart::Dlab))
                uart.dlm = value;
            if (wire == Wire::Uart16550)
                uart.baud = uart.divisor() ? 115200 / uart.divisor() : 0;
            write.reg = reg;
            write.value = write.raw = value;
        } else if (wire != Wire::UsbAdapter || !adapterEvent(event, uart, write)) {
            continue;
        }
        const double ms = double(seconds) * 1e3 + double(micros) / 1e3;
        if (first < 0)
            first = ms;
        write.ms = ms - first;
        write.after = uart;
        all.push_back(write);
        if (write.reg == Scr) {
            if (started) {
                if (marks.count(value))
                    ++duplicates[value];
                else
                    marks[value] = all.size() - 1;
            } else if (previousWasRunA && value == RD_RUN_B) {
                started = true;
            }
            previousWasRunA = value == RD_RUN_A;
        } else {
            previousWasRunA = false;
        }
    }
    if (all.empty()) {
        error = "the trace at " + path + " holds no register write (its first line: \""
            + firstLine.substr(0, 200) + "\")";
        return false;
    }
    if (!started) {
        error = "the trace at " + path + " never shows the run's start";
        return false;
    }
    if (!duplicates.empty()) {
        error = "the mark " + markName(duplicates.begin()->first) + " was written twice";
        return false;
    }
    return true;
}

std::string Trace::shown(std::size_t index) const
{
    const Write &w = all[index];
    char text[64];
    if (m_wire == Wire::Uart16550) {
        static const char *const names[8]
            = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
        std::snprintf(text, sizeof text, "%s 0x%02x", w.reg < 8 ? names[w.reg] : "?", w.raw);
    } else if (w.reg == Mcr) {
        std::snprintf(text, sizeof text, "request 0x%04x value 0x%03x", SetModemControl, w.raw);
    } else if (w.reg == Lcr) {
        std::snprintf(text, sizeof text, "request 0x%04x value 0x%04x", SetData, w.raw);
    } else {
        std::snprintf(text, sizeof text, "event 0x%x value %u", w.reg, w.raw);
    }
    return text;
}

std::optional<std::size_t> Trace::mark(unsigned value) const
{
    auto found = marks.find(value);
    if (found == marks.end())
        return std::nullopt;
    return found->second;
}

std::string Trace::markName(unsigned value) const
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::vector<std::size_t> Trace::between(std::size_t from, std::size_t to, int reg) const
{
    std::vector<std::size_t> found;
    for (std::size_t i = from + 1; i < to && i < all.size(); ++i)
        if (reg < 0 || all[i].reg == unsigned(reg))
            found.push_back(i);
    return found;
}

bool GuestOut::load(const std::string &path, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "no guest output at " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
        std::istringstream words(line);
        std::string rd, what;
        words >> rd >> what;
        if (rd != "rd")
            continue;
        if (what == "done") {
            done = true;
        } else if (what == "fatal") {
            problems.push_back(line);
        } else if (what == "exit") {
            // "rd exit <command...> <status>"
            const auto space = line.rfind(' ');
            if (line.substr(space + 1) != "0")
                problems.push_back("driver failed: " + line.substr(8));
        } else if (what.size() > 1 && what[0] == 's') {
            const int scenario = std::atoi(what.c_str() + 1);
            std::string key;
            words >> key;
            std::string value;
            std::getline(words, value);
            if (!value.empty() && value[0] == ' ')
                value.erase(0, 1);
            values[{scenario, key}].push_back(value);
        }
    }
    return true;
}

std::vector<std::string> GuestOut::all(int scenario, const std::string &key) const
{
    auto found = values.find({scenario, key});
    return found == values.end() ? std::vector<std::string>{} : found->second;
}

std::optional<std::string> GuestOut::one(int scenario, const std::string &key) const
{
    auto v = all(scenario, key);
    if (v.size() != 1)
        return std::nullopt;
    return v.front();
}

std::optional<long> GuestOut::number(int scenario, const std::string &key) const
{
    auto v = one(scenario, key);
    if (!v)
        return std::nullopt;
    char *end = nullptr;
    long n = std::strtol(v->c_str(), &end, 10);
    if (end == v->c_str() || *end)
        return std::nullopt;
    return n;
}
