// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The line state the scenarios read, in the 16550's terms: the 16550's registers as the guest
// last wrote them, or the USB adapter's state as its control requests last set it, translated.
struct Uart
{
    unsigned lcr = 0, mcr = 0, dll = 0, dlm = 0;
    unsigned baud = 0; // from the divisor, or from the adapter's own baud request

    static constexpr unsigned Dtr = 0x01, Rts = 0x02, Out2 = 0x08; // MCR
    static constexpr unsigned Break = 0x40, Dlab = 0x80;           // LCR

    bool dtr() const { return mcr & Dtr; }
    bool rts() const { return mcr & Rts; }
    bool brk() const { return lcr & Break; }
    unsigned divisor() const { return dlm << 8 | dll; }
    // "8N1" from the LCR's format bits.
    std::string format() const;
};

// What reached the wire: a register write of the 16550, or a control request to the adapter.
struct Write
{
    double ms = 0; // host time, from the trace's first write
    unsigned reg = 0, value = 0;
    unsigned raw = 0;     // as written: the register's byte, or the request's value
    unsigned request = 0; // on the dummy bus, the control request's bRequest
    Uart after;           // the state once this write is done
};

// A boot's trace, -msg timestamp=on: every register write of the 16550 (serial_write), and on
// the USB boot every control request to the emulated FTDI adapter (usb_serial_handle_control),
// with the state each leaves. The 16550's scratch register carries the step marks on both.
class Trace
{
public:
    enum class Wire {
        Uart16550,  // the 16550's register writes are the wire
        UsbAdapter, // the adapter's requests are; the 16550 only carries the marks
        // On the dummy bus, judged by usbmon in the guest: the control requests of one driver
        Acm,
        Ch341,
        Cp210x,
        Pl2303,
    };
    static constexpr unsigned Thr = 0, Ier = 1, Lcr = 3, Mcr = 4, Msr = 6, Scr = 7;
    static constexpr unsigned Baud = 0x100;  // the adapter's rate set, in `baud`
    static constexpr unsigned Reset = 0x101; // the adapter reset, as on every plug

    bool load(const std::string &path, Wire wire, std::string &error);
    // The dummy bus's boots: usbmon's control transfers ("rd usbmon <line>") and the marks with
    // their guest times ("rd mark <seconds> <mark>"), as the guest output gives them.
    bool loadUsbmon(const std::vector<std::string> &lines, Wire wire, std::string &error);

    Wire wire() const { return m_wire; }
    const std::vector<Write> &writes() const { return all; }
    // Index of a step mark written after the run began, if the guest wrote it.
    std::optional<std::size_t> mark(unsigned value) const;
    std::string markName(unsigned value) const;
    double ms(std::size_t index) const { return all[index].ms; }
    // The state just before the write at `index` (the state a mark sees).
    Uart before(std::size_t index) const { return index ? all[index - 1].after : Uart{}; }
    // Writes strictly between two indexes, of one register (or all with reg < 0).
    std::vector<std::size_t> between(std::size_t from, std::size_t to, int reg = -1) const;
    // How a write shows in a figure: "MCR 0x0b", "request 0x4001 value 0x303".
    std::string shown(std::size_t index) const;

private:
    // One write into the trace, timed from the first; a mark once the run has begun.
    void add(Write write, double ms, const Uart &uart);
    bool finish(const std::string &source, std::string &error) const;

    Wire m_wire = Wire::Uart16550;
    std::vector<Write> all;
    std::map<unsigned, std::size_t> marks;
    std::map<unsigned, int> duplicates;
    bool started = false; // the run's mark seen
    double first = -1;    // the first write's time
};

// The guest drivers' report lines, "rd s<N> <key> <value>", and the run's own lines.
class GuestOut
{
public:
    bool load(const std::string &path, std::string &error);

    // Every value reported for a key, in order.
    std::vector<std::string> all(int scenario, const std::string &key) const;
    // The one value of a key, if reported exactly once.
    std::optional<std::string> one(int scenario, const std::string &key) const;
    std::optional<long> number(int scenario, const std::string &key) const;

    bool done = false;                 // init reached its end
    std::vector<std::string> problems; // fatal lines, drivers that failed
    std::vector<std::string> lines;    // everything, for a failure's context

private:
    std::map<std::pair<int, std::string>, std::vector<std::string>> values;
};
