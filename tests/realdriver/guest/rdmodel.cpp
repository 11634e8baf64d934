// SPDX-License-Identifier: GPL-3.0-or-later
// A USB serial chip played on the dummy bus through FunctionFS, for the kernel's own driver of
// it on the bus's host side: a vendor interface with the chip's endpoints, and a table of the
// control requests its driver sends at probe, open, close and for the lines, with the answer
// each gets. It logs every request, and every change of DTR and RTS it decodes, with the
// guest's monotonic time; a request that is not in the table is stalled and logged as such.
//   rdmodel CHIP FFS-DIRECTORY READY-FILE
// READY-FILE is made once the descriptors are written, so that the gadget may be bound.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// A request of the table: matched on its type, and on its number and value where given.
struct Request
{
    std::uint8_t type;
    std::optional<std::uint8_t> request;
    std::optional<std::uint16_t> value;
    std::vector<std::uint8_t> answer; // for a read: what the chip gives, else zeros
    const char *what;
};

// How a chip shows DTR and RTS in a request, if that request sets them.
struct Lines
{
    bool dtr, rts;
};
using Decode = std::optional<Lines> (*)(const usb_ctrlrequest &);

struct Chip
{
    const char *name;
    std::vector<Request> requests;
    Decode decode;
    int interruptIn; // 1 when the chip has an interrupt endpoint for its status
};

constexpr std::uint8_t VendorIn = USB_DIR_IN | USB_TYPE_VENDOR | USB_RECIP_DEVICE;
constexpr std::uint8_t VendorOut = USB_DIR_OUT | USB_TYPE_VENDOR | USB_RECIP_DEVICE;

// The CH340/CH341: vendor requests to the device; modem control 0xA4 carries the lines
// inverted, DTR in bit 5, RTS in bit 6.
std::optional<Lines> ch341Lines(const usb_ctrlrequest &r)
{
    if (r.bRequestType != VendorOut || r.bRequest != 0xa4)
        return std::nullopt;
    const unsigned value = r.wValue;
    return Lines{!(value & 0x20), !(value & 0x40)};
}

constexpr std::uint8_t ClassOut = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr std::uint8_t ClassIn = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr std::uint8_t InterfaceOut = USB_DIR_OUT | USB_TYPE_VENDOR | USB_RECIP_INTERFACE;
constexpr std::uint8_t InterfaceIn = USB_DIR_IN | USB_TYPE_VENDOR | USB_RECIP_INTERFACE;

// The PL2303: CDC's SET_CONTROL_LINE_STATE, DTR in bit 0, RTS in bit 1.
std::optional<Lines> pl2303Lines(const usb_ctrlrequest &r)
{
    if (r.bRequestType != ClassOut || r.bRequest != 0x22)
        return std::nullopt;
    return Lines{(r.wValue & 0x01) != 0, (r.wValue & 0x02) != 0};
}

// The CP210x: SET_MHS, each line's level with a bit that says it is given.
std::optional<Lines> cp210xLines(const usb_ctrlrequest &r)
{
    if (r.bRequestType != InterfaceOut || r.bRequest != 0x07)
        return std::nullopt;
    static Lines now{false, false};
    if (r.wValue & 0x100)
        now.dtr = (r.wValue & 0x01) != 0;
    if (r.wValue & 0x200)
        now.rts = (r.wValue & 0x02) != 0;
    return now;
}

const Chip chips[] = {
    {"ch341",
     {
         {VendorIn, 0x5f, std::nullopt, {0x30, 0x00}, "version"},
         {VendorOut, 0xa1, std::nullopt, {}, "serial initialisation"},
         {VendorOut, 0x9a, std::nullopt, {}, "register write"},
         {VendorIn, 0x95, 0x0706, {0xff, 0xee}, "modem status"},
         {VendorIn, 0x95, 0x0005, {0x01, 0x00}, "break register: break supported"},
         {VendorIn, 0x95, 0x1805, {0x01, 0x40}, "break and line control registers"},
         {VendorIn, 0x95, 0x2518, {0xc3, 0x00}, "line control register"},
         {VendorOut, 0xa4, std::nullopt, {}, "modem control"},
     },
     ch341Lines,
     1},
    // A PL2303TA: the vendor reads of its start-up sequence (0x8484, 0x8383, the type's 0x8080)
    // and writes, then CDC's line coding, control line state and break.
    {"pl2303",
     {
         {VendorIn, 0x01, std::nullopt, {0x00}, "vendor read"},
         {VendorOut, 0x01, std::nullopt, {}, "vendor write"},
         {ClassIn, 0x21, std::nullopt, {0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x08}, "GET_LINE"},
         {ClassOut, 0x20, std::nullopt, {}, "SET_LINE"},
         {ClassOut, 0x22, std::nullopt, {}, "SET_CONTROL"},
         {ClassOut, 0x23, std::nullopt, {}, "BREAK"},
     },
     pl2303Lines,
     1},
    // A CP2102: its part number, then the interface's requests: each GET_ answered with zeros
    // (line control, flow, modem and communication status), each SET_ taken.
    {"cp210x",
     {
         {VendorIn, 0xff, 0x370b, {0x02}, "GET_PARTNUM: CP2102"},
         {InterfaceIn, std::nullopt, std::nullopt, {}, "GET_ request"},
         {InterfaceOut, std::nullopt, std::nullopt, {}, "SET_ request"},
     },
     cp210xLines,
     0},
};

long long nowMicros()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char *format, ...)
{
    const long long us = nowMicros();
    std::printf("%lld.%06lld ", us / 1000000, us % 1000000);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

template<typename T>
void put(std::vector<std::uint8_t> &out, const T &value)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// One vendor interface with bulk in and out, and an interrupt in where the chip has one, at
// full and high speed; all control requests of the device come to this function.
std::vector<std::uint8_t> descriptors(const Chip &chip)
{
    const auto endpoints = static_cast<std::uint8_t>(2 + chip.interruptIn);
    usb_interface_descriptor interface = {};
    interface.bLength = sizeof interface;
    interface.bDescriptorType = USB_DT_INTERFACE;
    interface.bNumEndpoints = endpoints;
    interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    interface.iInterface = 1;
    std::vector<std::uint8_t> speeds[2];
    for (int speed = 0; speed < 2; ++speed) {
        std::vector<std::uint8_t> &out = speeds[speed];
        put(out, interface);
        const std::uint8_t addresses[] = {USB_DIR_IN | 2, USB_DIR_OUT | 2, USB_DIR_IN | 1};
        for (int e = 0; e < endpoints; ++e) {
            usb_endpoint_descriptor_no_audio ep{};
            ep.bLength = sizeof ep;
            ep.bDescriptorType = USB_DT_ENDPOINT;
            ep.bEndpointAddress = addresses[e];
            const bool interrupt = e == 2;
            ep.bmAttributes = interrupt ? USB_ENDPOINT_XFER_INT : USB_ENDPOINT_XFER_BULK;
            ep.wMaxPacketSize = static_cast<__le16>(interrupt ? 8 : speed == 0 ? 64 : 512);
            ep.bInterval = interrupt ? 1 : 0;
            put(out, ep);
        }
    }
    usb_functionfs_descs_head_v2 head{};
    head.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
    head.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP
        | FUNCTIONFS_CONFIG0_SETUP;
    const std::uint32_t count = 1u + endpoints;
    std::vector<std::uint8_t> all;
    put(all, head);
    put(all, count);
    put(all, count);
    all.insert(all.end(), speeds[0].begin(), speeds[0].end());
    all.insert(all.end(), speeds[1].begin(), speeds[1].end());
    const auto length = static_cast<std::uint32_t>(all.size());
    std::memcpy(all.data() + offsetof(usb_functionfs_descs_head_v2, length), &length,
                sizeof length);
    return all;
}

// One string, the interface's name, in US English.
std::vector<std::uint8_t> strings(const Chip &chip)
{
    usb_functionfs_strings_head head{};
    head.magic = FUNCTIONFS_STRINGS_MAGIC;
    head.str_count = 1;
    head.lang_count = 1;
    std::vector<std::uint8_t> all;
    put(all, head);
    const std::uint16_t english = 0x0409;
    put(all, english);
    all.insert(all.end(), chip.name, chip.name + std::strlen(chip.name) + 1);
    const auto length = static_cast<std::uint32_t>(all.size());
    std::memcpy(all.data() + offsetof(usb_functionfs_strings_head, length), &length, sizeof length);
    return all;
}

const Request *find(const Chip &chip, const usb_ctrlrequest &r)
{
    for (const Request &entry : chip.requests)
        if (entry.type == r.bRequestType && (!entry.request || *entry.request == r.bRequest)
            && (!entry.value || *entry.value == r.wValue))
            return &entry;
    return nullptr;
}

// Answers one setup: a read with the table's bytes, a write by taking its data; stalled (a
// transfer the other way) when the table does not know it.
void answer(int ep0, const Chip &chip, const usb_ctrlrequest &r, std::optional<Lines> &lines)
{
    const Request *entry = find(chip, r);
    const bool in = (r.bRequestType & USB_DIR_IN) != 0;
    logLine("request %02x %02x %04x %04x %u %s", r.bRequestType, r.bRequest, r.wValue, r.wIndex,
            r.wLength, entry ? entry->what : "unknown: stalled");
    std::uint8_t buffer[256] = {};
    const std::size_t length = r.wLength < sizeof buffer ? r.wLength : sizeof buffer;
    if (!entry) {
        ssize_t ignored = in ? ::read(ep0, buffer, 0) : ::write(ep0, buffer, 0);
        (void)ignored;
        return;
    }
    if (in) {
        const bool given = !entry->answer.empty();
        const std::size_t size = given ? entry->answer.size() : length;
        const std::size_t n = size < length ? size : length;
        if (::write(ep0, given ? entry->answer.data() : buffer, n) < 0)
            logLine("answer failed: %s", std::strerror(errno));
        return;
    }
    if (::read(ep0, buffer, length) < 0)
        logLine("data stage failed: %s", std::strerror(errno));
    if (const auto now = chip.decode(r);
        now && (!lines || now->dtr != lines->dtr || now->rts != lines->rts)) {
        logLine("lines dtr=%d rts=%d", now->dtr, now->rts);
        lines = now;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: rdmodel CHIP FFS-DIRECTORY READY-FILE\n");
        return 2;
    }
    const Chip *chip = nullptr;
    for (const Chip &c : chips)
        if (std::strcmp(c.name, argv[1]) == 0)
            chip = &c;
    if (!chip) {
        std::fprintf(stderr, "rdmodel: no model of %s\n", argv[1]);
        return 2;
    }
    const std::string ep0Path = std::string(argv[2]) + "/ep0";
    const int ep0 = ::open(ep0Path.c_str(), O_RDWR);
    const auto descs = descriptors(*chip);
    const auto strs = strings(*chip);
    if (ep0 < 0 || ::write(ep0, descs.data(), descs.size()) != static_cast<ssize_t>(descs.size())
        || ::write(ep0, strs.data(), strs.size()) != static_cast<ssize_t>(strs.size())) {
        std::fprintf(stderr, "rdmodel: %s cannot take the descriptors: %s\n", ep0Path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const int ready = ::open(argv[3], O_WRONLY | O_CREAT, 0644);
    if (ready >= 0)
        ::close(ready);
    std::optional<Lines> lines;
    for (;;) {
        usb_functionfs_event events[4];
        const ssize_t n = ::read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            logLine("ep0 read failed: %s", std::strerror(errno));
            return 1;
        }
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) {
            const usb_functionfs_event &e = events[i];
            switch (e.type) {
            case FUNCTIONFS_SETUP: answer(ep0, *chip, e.u.setup, lines); break;
            case FUNCTIONFS_ENABLE: logLine("enabled"); break;
            case FUNCTIONFS_DISABLE: logLine("disabled"); break;
            default: break;
            }
        }
    }
}
