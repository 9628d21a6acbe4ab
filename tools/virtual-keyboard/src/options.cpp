/*
 * Reads the command-line arguments into ServerOptions, with one DeviceConfig per device, and then
 * fills in default names and paths and rejects clashing interface paths. parseOptions looks each
 * argument up in two tables, flags without a value and options with one. Both tables write through
 * Parser, whose device() always targets the most recently started device, so device options apply
 * to whatever --device came last. Each failure stops parsing at once and leaves a single message
 * in error, in the form "option: what was expected". finishDevices runs last, after every option
 * has been seen, because defaults such as extra interfaces' IDs depend on the final application
 * settings.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "number_text.h"

namespace vkbd {

namespace {

// Only base 16 accepts a 0x or 0X prefix, and only when digits follow it; a bare 0x is left whole
// and fails on the x. At most 16 digits pass, so 0x6C1D becomes 0x6c1d, while any decimal text
// over 16 digits is refused here before parseDigits sees it.
bool parseUnsigned(const std::string& text, int base, std::uint64_t limit, std::uint64_t& value) {
    std::string_view digits = text;
    if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    return digits.size() <= 16 && parseDigits(digits, base, limit, value);
}

// Paths are limited to printable ASCII from '!' to '~': no spaces, no control characters, no bytes
// above 0x7E.
bool validPath(const std::string& path) {
    if (path.empty()) return false;
    return std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Model and version texts may hold spaces and any non-NUL byte; only their length and NUL are
// checked.
bool validText(const std::string& text, std::size_t maxLength) {
    return text.size() <= maxLength && text.find('\0') == std::string::npos;
}

// Lower-cases byte by byte in the C locale's sense; it is used for matching "all" and for
// case-blind path comparison.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Bundles the output and the error text so each option handler can parse a value and report
// failure in one expression.
struct Parser {
    ServerOptions& out;
    std::string& error;

    // Safe because parseOptions puts one device in place before any handler runs, so out.devices
    // is never empty here.
    DeviceConfig& device() { return out.devices.back(); }

    // Always returns false, so handlers can write "return p.fail(...)" and callers treat false as
    // "error is set".
    bool fail(const std::string& option, const std::string& what) {
        error = option + ": " + what;
        return false;
    }
    bool hex(const std::string& opt, const std::string& v, std::uint64_t limit, std::uint64_t& r) {
        // The message quotes the limit in hex, e.g. "expected a hexadecimal number up to ffff" for
        // a 16-bit field.
        return parseUnsigned(v, 16, limit, r) || fail(opt, "expected a hexadecimal number up to " + hexLimit(limit));
    }
    bool dec(const std::string& opt, const std::string& v, std::uint64_t limit, std::uint64_t& r) {
        return parseUnsigned(v, 10, limit, r) || fail(opt, "expected a decimal number up to " + std::to_string(limit));
    }
    static std::string hexLimit(std::uint64_t limit) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(limit));
        return buf;
    }
    bool u16hex(const std::string& opt, const std::string& v, std::uint16_t& field) {
        std::uint64_t r;
        // The field is assigned only on success, so a rejected value keeps the default or the
        // earlier setting.
        if (!hex(opt, v, 0xFFFF, r)) return false;
        field = static_cast<std::uint16_t>(r);
        return true;
    }
    bool u8hex(const std::string& opt, const std::string& v, std::uint8_t& field) {
        std::uint64_t r;
        if (!hex(opt, v, 0xFF, r)) return false;
        field = static_cast<std::uint8_t>(r);
        return true;
    }
    bool u32dec(const std::string& opt, const std::string& v, std::uint32_t& field) {
        std::uint64_t r;
        if (!dec(opt, v, 0xFFFFFFFFu, r)) return false;
        field = static_cast<std::uint32_t>(r);
        return true;
    }
    bool commandMatch(const std::string& opt, const std::string& v, CommandMatch& match) {
        // "all", in any case, matches every command and leaves the command byte unset.
        if (lower(v) == "all") {
            match.any = true;
            return true;
        }
        std::uint8_t c;
        // u8hex has already set an error; this second fail overwrites it with a message that also
        // mentions "all".
        if (!u8hex(opt, v, c)) return fail(opt, "expected a command byte in hexadecimal, or all");
        match.command = c;
        return true;
    }
    bool pair(const std::string& opt, const std::string& v, bool hexValues, std::uint64_t limit, std::uint64_t& a,
              std::uint64_t& b) {
        // Splits at the first colon, so "1:2:3" fails because "2:3" is not a number. With hex
        // values each half may carry its own 0x prefix.
        const auto colon = v.find(':');
        const int base = hexValues ? 16 : 10;
        if (colon == std::string::npos || !parseUnsigned(v.substr(0, colon), base, limit, a) ||
            !parseUnsigned(v.substr(colon + 1), base, limit, b))
            return fail(opt, hexValues ? "expected PAGE:USAGE in hexadecimal" : "expected two decimal numbers A:B");
        return true;
    }
};

}  // namespace

const char* usageText() {
    return "Usage: virtual-keyboard [options]\n"
           "Serves simulated keyboards on 127.0.0.1 and prints \"PORT <n>\" when ready.\n"
           "\n"
           "Server:\n"
           "  --port N                 TCP port (default 0: any free port)\n"
           "  --port-file PATH         also write the port number to PATH\n"
           "  --log PATH               log every report and interface change to PATH\n"
           "  --exit-on-stdin-eof      stop when standard input reaches its end\n"
           "  --lifetime MS            stop after MS milliseconds\n"
           "  --device                 start the next device (options below apply to it)\n"
           "  --replay TRACE           play the devices of a flasher trace (ZAPLOAD_TRACE) instead;\n"
           "                           exit status 3 when the host did not do what the trace did\n"
           "  --fast                   with --replay: replies leave at once, not after their recorded delay\n"
           "  --uhid                   make the keyboards kernel HID devices through /dev/uhid\n"
           "                           (Linux; needs write access to /dev/uhid) instead of TCP\n"
           "\n"
           "Device (hexadecimal: IDs, usages, command bytes, options, check words):\n"
           "  --name NAME              prefix of the default paths (default vkbdN)\n"
           "  --path PATH              application interface path (default NAME-app)\n"
           "  --vid HEX --pid HEX      application IDs (default 6c1d 5200)\n"
           "  --usage-page HEX --usage HEX  application collection (default 8c 1)\n"
           "  --extra-collection PAGE:USAGE  one more application interface with the same IDs\n"
           "  --boot-path PATH         bootloader interface path (default NAME-boot)\n"
           "  --boot-vid HEX --boot-pid HEX  bootloader IDs (default 6c1d 5201)\n"
           "  --boot-usage-page HEX --boot-usage HEX  bootloader collection (default 8c 1)\n"
           "  --boot-delay MS          bootloader appears MS after EnterBootloader (default 1000)\n"
           "  --restart-delay MS       application returns MS after a verified FinishUpdate (default 1000)\n"
           "  --no-restart             stay in the current mode after FinishUpdate\n"
           "  --start-in-bootloader    plugged in in bootloader mode\n"
           "  --model TEXT             model, up to 10 characters (default KORVEL)\n"
           "  --version TEXT           application version, up to 20 characters (default 1.00)\n"
           "  --boot-version TEXT      bootloader version (default BL-1.00)\n"
           "  --new-version TEXT       application version after a verified update\n"
           "  --long-version-reply     GetVersion reply always spans two reports\n"
           "  --protocol-version N     application protocol version, decimal (default 1)\n"
           "  --protocol-options HEX   application protocol options (default 1)\n"
           "  --switch-needed          application asks for the bootloader\n"
           "  --boot-protocol-version N  bootloader protocol version (default 1)\n"
           "  --boot-protocol-options HEX  bootloader protocol options (default: application's)\n"
           "  --expect-check HEX       second VerifyImage word expected (default: equal to the first)\n"
           "  --save-image PATH        keep the received image in PATH\n"
           "  --layout vendor|keyboard-first|vendor-first  with --uhid: the application interface\n"
           "                           carries the vendor collection alone (default), or a boot\n"
           "                           keyboard, consumer control and the vendor collection\n"
           "  --type-every MS          with --uhid and a composite layout: a key press, a release,\n"
           "                           a media key or its release every MS and after each request\n"
           "\n"
           "Faults:\n"
           "  --silent-from-cmd HEX    no reply from the first request with this command on\n"
           "  --silent-from-request N  no reply from the Nth well-formed request on (1-based)\n"
           "  --late-ms MS             delay replies by MS\n"
           "  --late-cmd HEX|all       which replies --late-ms delays (default all)\n"
           "  --no-marker HEX|all      replies without the 0xA3 marker\n"
           "  --wrong-echo HEX|all     replies echoing command+1\n"
           "  --refuse-set-protocol    SetProtocol status byte 9 = 1\n"
           "  --refuse-verify          VerifyImage status byte 10 = 1\n"
           "  --chunk-fail INDEX:TIMES WriteData chunk INDEX (0-based) goes unanswered TIMES times\n"
           "  --vanish-after-chunks K  the device disappears when chunk K (0-based) arrives\n";
}

// Options are taken strictly in order, and a later one overwrites an earlier one for the same
// device. Example: "--vid 1 --device --vid 2" yields two devices with vendor IDs 1 and 2.
bool parseOptions(const std::vector<std::string>& args, ServerOptions& out, std::string& error) {
    // The output is reset first, so nothing from an earlier call survives, and device 0 exists
    // before any --device so that options given before it apply to that device.
    out = ServerOptions{};
    out.devices.emplace_back();
    Parser p{out, error};

    using Handler = std::function<bool(const std::string& opt, const std::string& value)>;
    // Options that take a value.
    const std::map<std::string, Handler> valued = {
        {"--port", [&](auto& o, auto& v) {
             std::uint64_t r;
             if (!p.dec(o, v, 0xFFFF, r)) return false;
             // Port 0 is accepted and stored as given.
             out.port = static_cast<std::uint16_t>(r);
             return true;
         }},
        {"--port-file", [&](auto&, auto& v) { out.portFile = v; return true; }},
        {"--log", [&](auto&, auto& v) { out.logPath = v; return true; }},
        {"--replay", [&](auto&, auto& v) { out.replayPath = v; return true; }},
        {"--lifetime", [&](auto& o, auto& v) { return p.u32dec(o, v, out.lifetimeMs); }},
        {"--name", [&](auto& o, auto& v) { return validPath(v) ? (p.device().name = v, true) : p.fail(o, "printable ASCII without spaces"); }},
        {"--path", [&](auto& o, auto& v) { return validPath(v) ? (p.device().app.path = v, true) : p.fail(o, "printable ASCII without spaces"); }},
        {"--boot-path", [&](auto& o, auto& v) { return validPath(v) ? (p.device().boot.path = v, true) : p.fail(o, "printable ASCII without spaces"); }},
        {"--vid", [&](auto& o, auto& v) { return p.u16hex(o, v, p.device().app.vendorId); }},
        {"--pid", [&](auto& o, auto& v) { return p.u16hex(o, v, p.device().app.productId); }},
        {"--usage-page", [&](auto& o, auto& v) { return p.u16hex(o, v, p.device().app.usagePage); }},
        {"--usage", [&](auto& o, auto& v) { return p.u16hex(o, v, p.device().app.usage); }},
        {"--boot-vid", [&](auto& o, auto& v) { return p.u16hex(o, v, p.device().boot.vendorId); }},
        {"--boot-pid", [&](auto& o, auto& v) { return p.u16hex(o, v, p.device().boot.productId); }},
        {"--boot-usage-page", [&](auto& o, auto& v) { return p.u16hex(o, v, p.device().boot.usagePage); }},
        {"--boot-usage", [&](auto& o, auto& v) { return p.u16hex(o, v, p.device().boot.usage); }},
        {"--extra-collection", [&](auto& o, auto& v) {
             std::uint64_t page, usage;
             if (!p.pair(o, v, true, 0xFFFF, page, usage)) return false;
             InterfaceInfo extra;
             extra.usagePage = static_cast<std::uint16_t>(page);
             extra.usage = static_cast<std::uint16_t>(usage);
             // Only page and usage are set here; path and IDs are filled in by finishDevices once
             // all options are known.
             p.device().extras.push_back(extra);
             return true;
         }},
        {"--boot-delay", [&](auto& o, auto& v) { return p.u32dec(o, v, p.device().bootDelayMs); }},
        {"--restart-delay", [&](auto& o, auto& v) {
             std::uint32_t ms;
             if (!p.u32dec(o, v, ms)) return false;
             // Stored into an optional, so a later --restart-delay undoes an earlier --no-restart
             // and the reverse.
             p.device().restartDelayMs = ms;
             return true;
         }},
        {"--model", [&](auto& o, auto& v) { return validText(v, kMaxModelLength) ? (p.device().model = v, true) : p.fail(o, "at most 10 characters"); }},
        {"--version", [&](auto& o, auto& v) { return validText(v, kMaxVersionLength) ? (p.device().version = v, true) : p.fail(o, "at most 20 characters"); }},
        {"--boot-version", [&](auto& o, auto& v) { return validText(v, kMaxVersionLength) ? (p.device().bootVersion = v, true) : p.fail(o, "at most 20 characters"); }},
        {"--new-version", [&](auto& o, auto& v) { return validText(v, kMaxVersionLength) ? (p.device().newVersion = v, true) : p.fail(o, "at most 20 characters"); }},
        {"--protocol-version", [&](auto& o, auto& v) {
             std::uint64_t r;
             if (!p.dec(o, v, 0xFFFF, r)) return false;
             p.device().protocolVersion = static_cast<std::uint16_t>(r);
             return true;
         }},
        {"--boot-protocol-version", [&](auto& o, auto& v) {
             std::uint64_t r;
             if (!p.dec(o, v, 0xFFFF, r)) return false;
             p.device().bootProtocolVersion = static_cast<std::uint16_t>(r);
             return true;
         }},
        {"--protocol-options", [&](auto& o, auto& v) { return p.u8hex(o, v, p.device().protocolOptions); }},
        {"--boot-protocol-options", [&](auto& o, auto& v) {
             std::uint8_t r;
             if (!p.u8hex(o, v, r)) return false;
             // Set only when given, so an unset value stays distinguishable from an explicit 0.
             p.device().bootProtocolOptions = r;
             return true;
         }},
        {"--expect-check", [&](auto& o, auto& v) {
             std::uint64_t r;
             if (!p.hex(o, v, 0xFFFFFFFFu, r)) return false;
             p.device().expectedCheck = static_cast<std::uint32_t>(r);
             return true;
         }},
        {"--save-image", [&](auto&, auto& v) { p.device().saveImagePath = v; return true; }},
        {"--layout", [&](auto& o, auto& v) {
             // Names must match exactly, with no case folding.
             static const std::map<std::string, ReportLayout> layouts = {
                 {"vendor", ReportLayout::VendorOnly},
                 {"keyboard-first", ReportLayout::KeyboardFirst},
                 {"vendor-first", ReportLayout::VendorFirst}};
             const auto it = layouts.find(v);
             if (it == layouts.end()) return p.fail(o, "expected vendor, keyboard-first or vendor-first");
             p.device().layout = it->second;
             return true;
         }},
        {"--type-every", [&](auto& o, auto& v) {
             if (!p.u32dec(o, v, p.device().typeEveryMs)) return false;
             // Zero is rejected after being stored, but the whole parse fails, so the stored zero
             // is never used.
             if (p.device().typeEveryMs == 0) return p.fail(o, "at least 1 ms");
             return true;
         }},
        {"--silent-from-cmd", [&](auto& o, auto& v) {
             std::uint8_t c;
             if (!p.u8hex(o, v, c)) return false;
             p.device().faults.silentFromCommand = c;
             return true;
         }},
        {"--silent-from-request", [&](auto& o, auto& v) {
             std::uint32_t n;
             if (!p.u32dec(o, v, n)) return false;
             // Requests are counted from 1, so 0 would name no request.
             if (n == 0) return p.fail(o, "requests count from 1");
             p.device().faults.silentFromRequest = n;
             return true;
         }},
        {"--late-ms", [&](auto& o, auto& v) {
             if (!p.u32dec(o, v, p.device().faults.lateMs)) return false;
             // --late-ms on its own delays every reply. With "--late-cmd 64 --late-ms 50" the
             // command is already set and only command 0x64 is delayed.
             if (!p.device().faults.late.command) p.device().faults.late.any = true;
             return true;
         }},
        {"--late-cmd", [&](auto& o, auto& v) {
             // Resets the match first, so "--late-ms 50 --late-cmd 64" also ends with only 0x64
             // delayed, not all commands.
             p.device().faults.late = CommandMatch{};
             return p.commandMatch(o, v, p.device().faults.late);
         }},
        {"--no-marker", [&](auto& o, auto& v) { return p.commandMatch(o, v, p.device().faults.noMarker); }},
        {"--wrong-echo", [&](auto& o, auto& v) { return p.commandMatch(o, v, p.device().faults.wrongEcho); }},
        {"--chunk-fail", [&](auto& o, auto& v) {
             std::uint64_t index, times;
             if (!p.pair(o, v, false, 0xFFFFFFFFu, index, times)) return false;
             // Map assignment: repeating the same INDEX keeps only the last TIMES.
             p.device().faults.chunkFailures[static_cast<std::uint32_t>(index)] = static_cast<std::uint32_t>(times);
             return true;
         }},
        {"--vanish-after-chunks", [&](auto& o, auto& v) {
             std::uint32_t k;
             if (!p.u32dec(o, v, k)) return false;
             p.device().faults.vanishAfterChunks = k;
             return true;
         }},
    };
    using Flag = std::function<void()>;
    // Flags take no value; --device is the one that starts a new device rather than changing the
    // current one.
    const std::map<std::string, Flag> flags = {
        {"--help", [&] { out.help = true; }},
        {"--exit-on-stdin-eof", [&] { out.exitOnStdinEof = true; }},
        {"--fast", [&] { out.replayFast = true; }},
        {"--uhid", [&] { out.uhid = true; }},
        {"--device", [&] { out.devices.emplace_back(); }},
        {"--no-restart", [&] { p.device().restartDelayMs.reset(); }},
        {"--start-in-bootloader", [&] { p.device().startInBootloader = true; }},
        {"--long-version-reply", [&] { p.device().longVersionReply = true; }},
        {"--switch-needed", [&] { p.device().switchNeeded = true; }},
        {"--refuse-set-protocol", [&] { p.device().faults.refuseSetProtocol = true; }},
        {"--refuse-verify", [&] { p.device().faults.refuseVerify = true; }},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasInlineValue = false;
        // Only arguments starting with "--" are split at their first '='; "--name=a=b" sets the
        // name to "a=b".
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasInlineValue = true;
        }
        if (auto f = flags.find(name); f != flags.end()) {
            // A flag is looked up before valued options, so "--fast=1" fails here rather than as
            // an unknown option.
            if (hasInlineValue) return p.fail(name, "takes no value");
            f->second();
            continue;
        }
        auto h = valued.find(name);
        if (h == valued.end()) return p.fail(name, "unknown option");
        if (!hasInlineValue) {
            if (i + 1 >= args.size()) return p.fail(name, "needs a value");
            // The next argument is taken verbatim even if it starts with "--", so "--model --fast"
            // sets the model to "--fast".
            value = args[++i];
        }
        if (!h->second(name, value)) return false;
    }
    // Checked after the loop because --fast may come before --replay.
    if (out.replayFast && out.replayPath.empty()) return p.fail("--fast", "only goes with --replay");
    // Defaults and the path clash check run only after every device's options are complete.
    return finishDevices(out.devices, error);
}

// Fills in defaults and rejects duplicate interface paths across all devices. It is public so
// other callers can give device configs the same treatment.
bool finishDevices(std::vector<DeviceConfig>& devices, std::string& error) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        DeviceConfig& d = devices[i];
        // The default name comes from the device's position: the third device becomes vkbd2, with
        // paths vkbd2-app and vkbd2-boot.
        if (d.name.empty()) d.name = "vkbd" + std::to_string(i);
        if (d.app.path.empty()) d.app.path = d.name + "-app";
        if (d.boot.path.empty()) d.boot.path = d.name + "-boot";
        for (std::size_t k = 0; k < d.extras.size(); ++k) {
            InterfaceInfo& extra = d.extras[k];
            // Extra interface paths are always generated, as vkbd2-col1, vkbd2-col2 and so on, and
            // take the application IDs as finally set, even when --vid came after
            // --extra-collection.
            extra.path = d.name + "-col" + std::to_string(k + 1);
            extra.vendorId = d.app.vendorId;
            extra.productId = d.app.productId;
        }
        // Collects application, bootloader and extra paths so all of them go through the same
        // uniqueness check.
        std::vector<const std::string*> paths{&d.app.path, &d.boot.path};
        for (const InterfaceInfo& extra : d.extras) paths.push_back(&extra.path);
        for (const std::string* path : paths) {
            // Hosts compare interface paths without regard to case.
            if (!seen.insert(lower(*path)).second) {
                error = "interface path used twice: " + *path;
                return false;
            }
        }
    }
    return true;
}

}  // namespace vkbd
