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

bool Trace::load(const std::string &path, std::string &error)
{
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
    while (std::getline(in, line)) {
        // pid@seconds.micros:serial_write write addr 0x04 val 0x0b
        long long seconds = 0, micros = 0;
        unsigned pid = 0, reg = 0, value = 0;
        if (std::sscanf(line.c_str(), "%u@%lld.%lld:serial_write write addr 0x%x val 0x%x", &pid,
                        &seconds, &micros, &reg, &value)
            != 5)
            continue;
        const double ms = double(seconds) * 1e3 + double(micros) / 1e3;
        if (first < 0)
            first = ms;
        if (reg == Lcr)
            uart.lcr = value;
        else if (reg == Mcr)
            uart.mcr = value;
        else if (reg == 0 && (uart.lcr & Uart::Dlab))
            uart.dll = value;
        else if (reg == 1 && (uart.lcr & Uart::Dlab))
            uart.dlm = value;
        all.push_back({ms - first, reg, value, uart});
        if (reg == Scr) {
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
        error = "the trace at " + path + " holds no register write";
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
