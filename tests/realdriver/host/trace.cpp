// SPDX-License-Identifier: GPL-3.0-or-later
#include "trace.h"

#include "marks.h"

#include <algorithm>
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

// A control transfer on the dummy bus as usbmon's text interface gives it: the setup stage of
// its submission, and its data when it goes out.
struct Setup
{
    unsigned type = 0, request = 0, value = 0, index = 0;
    std::vector<unsigned> data;
};

// The bytes of usbmon's data words ("= 80250000 000008").
std::vector<unsigned> dataBytes(std::istringstream &words)
{
    std::vector<unsigned> bytes;
    std::string word;
    while (words >> word)
        for (std::size_t i = 0; i + 1 < word.size(); i += 2)
            bytes.push_back(unsigned(std::stoul(word.substr(i, 2), nullptr, 16)));
    return bytes;
}

unsigned le32(const std::vector<unsigned> &b, std::size_t at)
{
    return b.size() < at + 4 ? 0 : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24;
}

// The 16550's LCR of a frame: data bits, parity (none odd even mark space), stop bits (1, 1.5,
// 2 as 0, 1, 2), the break kept.
unsigned lcrOf(unsigned bits, unsigned parity, unsigned stop, unsigned lcr)
{
    static const unsigned parities[] = {0x00, 0x08, 0x18, 0x28, 0x38};
    unsigned frame = bits >= 5 && bits <= 8 ? bits - 5 : 3;
    frame |= parity < 5 ? parities[parity] : 0;
    if (stop != 0)
        frame |= 0x04;
    return frame | (lcr & Uart::Break);
}

void setModem(Uart &uart, bool dtr, bool rts)
{
    uart.mcr
        = (uart.mcr & ~(Uart::Dtr | Uart::Rts)) | (dtr ? Uart::Dtr : 0) | (rts ? Uart::Rts : 0);
}

void setBreak(Uart &uart, bool on)
{
    uart.lcr = on ? uart.lcr | Uart::Break : uart.lcr & ~Uart::Break;
}

// A completed control request of a driver as the state it leaves; false for anything that moves
// no line (reads, the chips' own set-up, flow control).
bool usbmonEvent(Trace::Wire wire, const Setup &s, Uart &uart, Write &write)
{
    constexpr unsigned ClassOut = 0x21, VendorOut = 0x40, VendorInterfaceOut = 0x41;
    write.raw = s.value;
    write.request = s.request;
    switch (wire) {
    case Trace::Wire::Acm:
    case Trace::Wire::Pl2303:
        // CDC's SET_LINE_CODING, SET_CONTROL_LINE_STATE, SEND_BREAK; the PL2303 speaks them too.
        if (s.type != ClassOut)
            return false;
        if (s.request == 0x22) {
            setModem(uart, s.value & 0x01, s.value & 0x02);
            write.reg = Trace::Mcr;
        } else if (s.request == 0x23) {
            setBreak(uart, s.value != 0);
            write.reg = Trace::Lcr;
        } else if (s.request == 0x20 && s.data.size() >= 7) {
            uart.baud = le32(s.data, 0);
            uart.lcr = lcrOf(s.data[6], s.data[5], s.data[4], uart.lcr);
            write.reg = Trace::Lcr;
            write.raw = s.data[6] << 8 | s.data[5] << 4 | s.data[4];
        } else {
            return false;
        }
        break;
    case Trace::Wire::Cp210x:
        // SET_MHS with its mask bits, SET_BREAK, SET_LINE_CTL, SET_BAUDRATE.
        if (s.type != VendorInterfaceOut)
            return false;
        if (s.request == 0x07) {
            const bool dtr = s.value & 0x100 ? (s.value & 0x01) != 0 : uart.dtr();
            const bool rts = s.value & 0x200 ? (s.value & 0x02) != 0 : uart.rts();
            setModem(uart, dtr, rts);
            write.reg = Trace::Mcr;
        } else if (s.request == 0x05) {
            setBreak(uart, s.value != 0);
            write.reg = Trace::Lcr;
        } else if (s.request == 0x03) {
            uart.lcr = lcrOf(s.value >> 8, (s.value >> 4) & 0x0f, s.value & 0x0f, uart.lcr);
            write.reg = Trace::Lcr;
        } else if (s.request == 0x1e && s.data.size() >= 4) {
            uart.baud = le32(s.data, 0);
            write.reg = Trace::Baud;
            write.raw = uart.baud;
        } else {
            return false;
        }
        break;
    case Trace::Wire::Ch341:
        // Modem control 0xA4 with the bits inverted; the break, cleared bits of the register
        // pair 0x18/0x05 written through 0x9A; the frame, register 0x18 of the pair 0x25/0x18.
        if (s.type != VendorOut)
            return false;
        if (s.request == 0xa4) {
            setModem(uart, !(s.value & 0x20), !(s.value & 0x40));
            write.reg = Trace::Mcr;
        } else if (s.request == 0x9a && s.value == 0x1805) {
            setBreak(uart, (s.index & 0x4001) != 0x4001);
            write.reg = Trace::Lcr;
            write.raw = s.index;
        } else if (s.request == 0x9a && s.value == 0x1312) {
            // The rate: 48 MHz over a prescaler (bits 0-1, with bit 2) and the divisor, 0x100
            // less the index's high byte.
            const unsigned divisor = 0x100 - (s.index >> 8);
            const unsigned shift = 12 - 3 * (s.index & 0x03) - ((s.index >> 2) & 0x01);
            uart.baud = divisor ? (48000000u / (1u << shift) + divisor / 2) / divisor : 0;
            write.reg = Trace::Baud;
            write.raw = uart.baud;
        } else if (s.request == 0x9a && s.value == 0x2518) {
            // The LCR in the index's low byte: word length, stop bits, parity enabled, even,
            // mark or space.
            const unsigned lcr = s.index & 0xff;
            const unsigned parity = lcr & 0x08 ? ((lcr >> 4) & 0x03) + 1 : 0;
            uart.lcr = lcrOf((lcr & 0x03) + 5, parity, (lcr & 0x04) ? 2 : 0, uart.lcr);
            write.reg = Trace::Lcr;
            write.raw = s.index;
        } else {
            return false;
        }
        break;
    default: return false;
    }
    write.value = write.reg == Trace::Mcr ? uart.mcr : uart.lcr;
    return true;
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
    std::string line;
    // A mark is one 16-bit write: the step to the MSR, then the scenario to the SCR, in the next
    // serial_write line (another thread's events may come between them in the log).
    std::optional<unsigned> markStep;
    while (std::getline(in, line)) {
        // pid@seconds.micros:event text (QEMU 7 and 10), or the wall clock's
        // YYYY-MM-DDTHH:MM:SS.micros event text (QEMU 11), its time of day taken as the seconds.
        long long seconds = 0, micros = 0;
        unsigned pid = 0;
        int consumed = 0;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        long long second = 0;
        const bool numbered
            = std::sscanf(line.c_str(), "%u@%lld.%lld:%n", &pid, &seconds, &micros, &consumed) == 3
            && consumed > 0;
        if (!numbered) {
            if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%lld.%lldZ %n", &year, &month, &day,
                            &hour, &minute, &second, &micros, &consumed)
                    != 7
                || consumed == 0)
                continue;
            seconds = (static_cast<long long>(day) * 24 + hour) * 3600 + minute * 60LL + second;
        }
        const char *event = line.c_str() + consumed;
        unsigned reg = 0, value = 0;
        Write write;
        // QEMU 7 and 10 write "write addr 0x04 val 0x0b", QEMU 11 "[0x04] <- 0x0b".
        if (std::sscanf(event, "serial_write write addr 0x%x val 0x%x", &reg, &value) == 2
            || std::sscanf(event, "serial_write [0x%x] <- 0x%x", &reg, &value) == 2) {
            const std::optional<unsigned> step = markStep;
            markStep.reset();
            if (reg == Msr) {
                markStep = value;
                continue;
            }
            if (reg == Scr) {
                if (!step)
                    continue; // the driver's probe of the register, no mark
                value = RD_MARK(value, *step);
            } else if (wire == Wire::UsbAdapter) {
                continue; // the 16550 is there for the marks alone
            }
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
        add(write, ms, uart);
    }
    return finish("the trace at " + path, error);
}

bool Trace::loadUsbmon(const std::vector<std::string> &lines, Wire wire, std::string &error)
{
    m_wire = wire;
    // usbmon stamps in µs of CLOCK_MONOTONIC, modulo 4096 s; the marks are put the same way.
    constexpr long long Wrap = 4096LL * 1000000;
    struct Event
    {
        long long us;
        std::size_t order;
        std::optional<Setup> request; // a control request done, else a mark
        unsigned mark = 0;
    };
    std::vector<Event> events;
    std::map<std::string, Setup> pending;
    for (const std::string &line : lines) {
        std::istringstream words(line);
        std::string rd, kind;
        words >> rd >> kind;
        if (rd != "rd")
            continue;
        if (kind == "mark") {
            long long seconds = 0, micros = 0;
            unsigned mark = 0;
            if (std::sscanf(line.c_str(), "rd mark %lld.%lld %x", &seconds, &micros, &mark) == 3)
                events.push_back({(seconds * 1000000 + micros) % Wrap, events.size(), {}, mark});
            continue;
        }
        if (kind != "usbmon")
            continue;
        std::string tag, type, address;
        long long us = 0;
        words >> tag >> us >> type >> address;
        unsigned bus = 0, device = 0, endpoint = 0;
        char direction = 0;
        // Control transfers to the gadget: "Co:1:002:0"; device 1 is the root hub.
        if (std::sscanf(address.c_str(), "C%c:%u:%u:%u", &direction, &bus, &device, &endpoint) != 4
            || device == 1)
            continue;
        if (type == "S") {
            std::string s;
            Setup setup;
            unsigned length = 0;
            words >> s >> std::hex >> setup.type >> setup.request >> setup.value >> setup.index
                >> length >> std::dec >> length;
            std::string equals;
            if (words >> equals && equals == "=")
                setup.data = dataBytes(words);
            pending[tag] = setup;
        } else if (type == "C") {
            int status = -1;
            words >> status;
            auto found = pending.find(tag);
            if (found == pending.end())
                continue;
            if (status == 0 && !(found->second.type & 0x80))
                events.push_back({us, events.size(), found->second, 0});
            pending.erase(found);
        }
    }
    // In time order; a request done in the same µs as a mark came before it (marks are written
    // once a call has returned, and a control transfer on the dummy bus takes a frame).
    std::ranges::stable_sort(events, [](const Event &a, const Event &b) {
        return a.us != b.us ? a.us < b.us : (a.request.has_value() && !b.request.has_value());
    });
    Uart uart;
    for (const Event &e : events) {
        Write write;
        if (e.request && e.request->type == 0x00 && e.request->request == 0x09) {
            // SET_CONFIGURATION: a device plugged in, which drives no line yet.
            uart = Uart{};
            write.reg = Reset;
        } else if (e.request) {
            if (!usbmonEvent(wire, *e.request, uart, write))
                continue;
        } else {
            write.reg = Scr;
            write.value = write.raw = e.mark;
        }
        add(write, double(e.us) / 1e3, uart);
    }
    return finish("usbmon's record", error);
}

bool Trace::finish(const std::string &source, std::string &error) const
{
    if (all.empty()) {
        error = source + " holds no register write";
        return false;
    }
    if (!started) {
        error = source + " never shows the run's start";
        return false;
    }
    if (!duplicates.empty()) {
        error = "the mark " + markName(duplicates.begin()->first) + " was written twice";
        return false;
    }
    return true;
}

void Trace::add(Write write, double ms, const Uart &uart)
{
    if (first < 0)
        first = ms;
    write.ms = ms - first;
    write.after = uart;
    all.push_back(write);
    if (write.reg != Scr)
        return;
    if (!started) {
        started = write.value == RD_RUN;
    } else if (marks.count(write.value)) {
        ++duplicates[write.value];
    } else {
        marks[write.value] = all.size() - 1;
    }
}

std::string Trace::shown(std::size_t index) const
{
    const Write &w = all[index];
    char text[64];
    if (m_wire == Wire::Uart16550) {
        static const char *const names[8]
            = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
        std::snprintf(text, sizeof text, "%s 0x%02x", w.reg < 8 ? names[w.reg] : "?", w.raw);
    } else if (m_wire != Wire::UsbAdapter) {
        std::snprintf(text, sizeof text, "request 0x%02x value 0x%04x", w.request, w.raw);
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
    char text[16];
    std::snprintf(text, sizeof text, "%u.0x%02x", RD_MARK_SCENARIO(value), RD_MARK_STEP(value));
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
